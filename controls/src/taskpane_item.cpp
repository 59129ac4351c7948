/*
 * Implements the base widget for task pane items, which draws itself into an image and then puts
 * that image on screen, together with its border margins and colour table. Changes to the border
 * or background reach the item through callbacks. Painting takes what lies behind the item from
 * its ancestors, either as the whole background or as a bitmap for the background object to use,
 * with hooks before and after. Mouse and context menu events are accepted or ignored here and
 * passed on to the Fire functions.
 */
#include "controls/taskpane_item.h"

#include "controls/src/gradient_raster.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QVariant>

#include <stdexcept>

namespace varnis::controls {

// --- TmxBorder ---------------------------------------------------------------

namespace {
// Published index (1 Top, 2 Bottom, 3 Left, 4 Right) to storage slot.
int BorderSlot(int index) {
  // The slots follow SetBorders: left, top, right, bottom. Bottom is therefore index 2 but slot 3,
  // and an unknown index gives -1, which Margin reads as 0 and SetMargin ignores.
  switch (index) {
    case 1: return 1;
    case 2: return 3;
    case 3: return 0;
    case 4: return 2;
    default: return -1;
  }
}
}  // namespace

uint16_t TmxBorder::Margin(int index) const {
  const int slot = BorderSlot(index);
  return slot < 0 ? 0 : margins_[slot];
}

void TmxBorder::SetMargin(int index, uint16_t value) {
  const int slot = BorderSlot(index);
  if (slot < 0) return;
  margins_[slot] = value;
  Changed();
}

void TmxBorder::SetBorders(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom) {
  margins_ = {left, top, right, bottom};
  Changed();
}

void TmxBorder::Assign(const TmxBorder& source) {
  // Only the margins are copied; OnChange stays that of the target and is raised for it.
  margins_ = source.margins_;
  Changed();
}

void TmxBorder::Changed() {
  if (OnChange) OnChange(*this);
}

// --- TmxCustomXPColors -------------------------------------------------------

TColor TmxCustomXPColors::Color(int index) const {
  // Unlike the border, a bad index throws here instead of being ignored.
  if (index < 0 || index >= kSlotCount) throw std::out_of_range("TmxXPColors: colour index out of range");
  return slots_[index];
}

void TmxCustomXPColors::SetColor(int index, TColor color) {
  if (index < 0 || index >= kSlotCount) throw std::out_of_range("TmxXPColors: colour index out of range");
  // Setting the same colour again raises no change, which spares the listeners needless work.
  if (slots_[index] == color) return;
  slots_[index] = color;
  Changed();
}

void TmxCustomXPColors::SetUseShadow(bool value) {
  if (value == use_shadow_) return;
  use_shadow_ = value;
  Changed();
}

void TmxCustomXPColors::Assign(const TmxCustomXPColors& source) {
  for (int i = 0; i < 12; ++i) slots_[i] = source.Color(i);
  use_shadow_ = source.UseShadow();
  Changed();
}

void TmxCustomXPColors::SetDefaults() {
  // The slots are written directly, so OnChange is not raised.
  slots_ = {0x800000, 0x000000, 0x808080, 0xD8ACB0, 0xC08080, 0x000000, 0x800000,
            0x000000, 0xD1ADAD, 0x800000, 0x000000, 0xFFFFFF, 0xFFFFFF};
  use_shadow_ = true;
}

void TmxCustomXPColors::Changed() {
  if (OnChange) OnChange(*this);
}

// --- PaintParentImage --------------------------------------------------------

void PaintParentImage(QWidget* item, QImage& canvas) {
  QWidget* ancestor = item->parentWidget();
  if (ancestor == nullptr || canvas.isNull()) return;
  int dx = 0, dy = 0;
  // Transparent task pane items have no background of their own to offer, so the search climbs
  // past them and adds up their positions. An item at (10, 5) in a transparent one at (20, 30)
  // lies at (30, 35) in the next ancestor. It stops at an item with a background, at one without a
  // parent, or at another kind of widget.
  while (auto* t = dynamic_cast<TmxCustomTaskPaneItem*>(ancestor)) {
    if (t->Background().Style() != TmxBackgroundStyle::btTransparent || t->parentWidget() == nullptr) break;
    dx += t->x();
    dy += t->y();
    ancestor = t->parentWidget();
  }
  const int ox = item->x() + dx, oy = item->y() + dy;
  const QRect itemInAncestor(ox, oy, item->width(), item->height());

  // Qt paints with a fourth byte of 0xFF; the work images want 0 there, so
  // the rendering goes through an opaque copy.
  raster::EnsureFormat32(canvas);
  const bool workImage = canvas.format() == QImage::Format_ARGB32;
  QImage target = workImage ? canvas.convertToFormat(QImage::Format_RGB32) : canvas;
  if (workImage) {
    for (int y = 0; y < target.height(); ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(target.scanLine(y));
      for (int x = 0; x < target.width(); ++x) row[x] |= 0xFF000000u;
    }
  }

  const QRect source = itemInAncestor & ancestor->rect();
  if (!source.isEmpty()) {
    // Without the DrawChildren flag the ancestor's children are left out, so the item is not
    // painted again from within its own paint. The offset matters when the item sticks out at the
    // left or top: at x = -5 the source starts at 0 and is drawn at 5.
    ancestor->render(&target, source.topLeft() - itemInAncestor.topLeft(), QRegion(source),
                     QWidget::DrawWindowBackground);
  }
  for (QObject* child : ancestor->children()) {
    if (!child->isWidgetType() || child == item) continue;
    QWidget* control = static_cast<QWidget*>(child);
    // Only child widgets marked as graphic controls count as part of the picture behind the item.
    // Visibility is asked relative to the ancestor, so it also holds while the ancestor is not
    // shown.
    if (!control->property(kGraphicControlProperty).toBool() || !control->isVisibleTo(ancestor)) continue;
    if (!control->geometry().intersects(itemInAncestor)) continue;
    control->render(&target, control->pos() - itemInAncestor.topLeft(), QRegion(control->rect()),
                    QWidget::RenderFlags());
  }

  if (workImage) {
    // The pixels are copied back into the caller's image, and the fourth byte is cleared again
    // afterwards.
    raster::CopyRect(canvas, 0, 0, target, TRect(0, 0, target.width(), target.height()));
    for (int y = 0; y < canvas.height(); ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(canvas.scanLine(y));
      for (int x = 0; x < canvas.width(); ++x) row[x] &= 0x00FFFFFFu;
    }
  } else {
    // target shared its pixels with canvas until painting detached it, so the result has to be
    // handed back.
    canvas = std::move(target);
  }
}

// --- TmxCustomTaskPaneItem ---------------------------------------------------

TmxCustomTaskPaneItem::TmxCustomTaskPaneItem(QWidget* parent)
    : QWidget(parent),
      background_(std::make_unique<TmxBackground>()),
      border_(std::make_unique<TmxBorder>()) {
  // The control paints every pixel itself; nothing is erased first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Moves over the item are reported also while no button is held.
  setMouseTracking(true);
  border_->OnChange = [this](TmxPersistent&) { ParameterChanged(); };
  background_->SetOnChangeParameter([this](TmxPersistent&) { ParameterChanged(); });
  // The layout gets a callback and not a rectangle, so it can ask for the area inside the margins
  // as it is at that moment.
  layout_ = new TAlignLayout(this, [this] { return AdjustClientRect(); });
}

TmxCustomTaskPaneItem::~TmxCustomTaskPaneItem() {
  // Children are destroyed after this object's members: neither the layout
  // nor the notifications may reach a half-destroyed item.
  delete layout_;
  border_->OnChange = nullptr;
  background_->SetOnChangeParameter(nullptr);
}

void TmxCustomTaskPaneItem::SetOptions(TmxTaskPaneOptions options) {
  if (options == options_) return;
  options_ = options;
  UpdateItem();
}

TRect TmxCustomTaskPaneItem::AdjustClientRect() const {
  // With a width of 200 and margins of 5 left and 10 right, the area runs from 5 to 190.
  return TRect(Border().Left(), Border().Top(), width() - Border().Right(), height() - Border().Bottom());
}

void TmxCustomTaskPaneItem::UpdateItem() { RefreshItem(); }

void TmxCustomTaskPaneItem::Realign() { layout_->Realign(); }

void TmxCustomTaskPaneItem::RefreshItem() {
  Realign();
  update();
  for (QObject* child : children()) {
    // Child items may show this item's surface as their own background, so they have to be
    // repainted along with it.
    if (auto* item = dynamic_cast<TmxCustomTaskPaneItem*>(child)) item->update();
  }
}

// The order decides what covers what: the surroundings or the background come first, and
// AfterPaint draws over them. BeforeBackground runs only when the style is not transparent.
void TmxCustomTaskPaneItem::Paint(QImage& canvas) {
  BeforePaint(canvas);
  if (background_->Style() == TmxBackgroundStyle::btTransparent) {
    PaintParentImage(this, canvas);
  } else {
    // What lies behind is captured on every paint, also when the background
    // is opaque, so that a later AlphaBlend change needs no other path.
    background_->BehindBitmap() = raster::NewBitmap32(width(), height());
    PaintParentImage(this, background_->BehindBitmap());
    BeforeBackground(canvas);
    background_->Draw(canvas, GetBackgroundRect());
  }
  AfterPaint(canvas);
}

QImage TmxCustomTaskPaneItem::RenderImage() {
  // At least one pixel each way, because a QImage of zero size is null and cannot be painted on.
  QImage canvas(std::max(width(), 1), std::max(height(), 1), QImage::Format_RGB32);
  canvas.fill(Qt::black);
  Paint(canvas);
  return canvas;
}

void TmxCustomTaskPaneItem::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  const QImage canvas = RenderImage();
  QPainter painter(this);
  painter.drawImage(0, 0, canvas);
}

void TmxCustomTaskPaneItem::resizeEvent(QResizeEvent* event) {
  update();
  QWidget::resizeEvent(event);
  if (OnResize) OnResize();
}

void TmxCustomTaskPaneItem::mousePressEvent(QMouseEvent* event) {
  // Accepting keeps Qt from passing the event on to the parent widget, which could otherwise raise
  // its own mouse events for the same press.
  event->accept();
  FireMouseDown(*event);
}

void TmxCustomTaskPaneItem::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  FireDoubleClick(*event);
}

void TmxCustomTaskPaneItem::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  FireMouseMove(*event);
}

void TmxCustomTaskPaneItem::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // Qt sends the release to the widget that got the press even if the pointer has moved off it, so
  // the position is tested here; a click needs it inside.
  FireMouseUp(*event, rect().contains(event->position().toPoint()));
}

void TmxCustomTaskPaneItem::contextMenuEvent(QContextMenuEvent* event) {
  // An ignored event travels on to the parent widget, which can then offer its own menu.
  if (FireContextPopup(OnContextPopup, *event)) event->accept();
  else event->ignore();
}

}  // namespace varnis::controls
