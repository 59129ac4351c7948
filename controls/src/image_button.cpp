/*
 * Draws and runs a small picture button, with images taken from lists of equally sized pictures.
 * Property setters record a change and ask for a repaint; paintEvent then works out list, position
 * and size through UpdateLayout before it draws. The hot and pressed flags choose the background
 * and whether the image is raised. An attached action feeds enabled state, tooltip, visibility and
 * image index into the button, and Click goes to OnClick or, without one, to the action.
 */
#include "controls/image_button.h"

#include "platform/ui/qt_color.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariant>

namespace varnis::controls {

using varnis::platform::ToQColor;

// --- TImageList --------------------------------------------------------------

TImageList::TImageList(int width, int height, QObject* parent)
    : QObject(parent), width_(std::max(width, 0)), height_(std::max(height, 0)) {}

// Stretches a picture of another size without keeping its proportions, so that width_ and height_
// hold for every entry. Returns the new entry's index.
int TImageList::Add(const QImage& image) {
  QImage img = image.convertToFormat(QImage::Format_ARGB32);
  if (img.width() != width_ || img.height() != height_) img = img.scaled(width_, height_);
  images_.push_back(std::move(img));
  return Count() - 1;
}

const QImage& TImageList::Image(int index) const {
  // The function returns a reference, so a bad index gets this shared null image; paintEvent tests
  // for it with isNull.
  static const QImage kNone;
  return index >= 0 && index < Count() ? images_[static_cast<size_t>(index)] : kNone;
}

void TImageList::Draw(QPainter& painter, int x, int y, int index) const {
  if (index < 0 || index >= Count()) return;
  painter.drawImage(x, y, images_[static_cast<size_t>(index)]);
}

// --- TmxGraphicControl -------------------------------------------------------

TmxGraphicControl::TmxGraphicControl(QWidget* parent) : QWidget(parent) {
  setProperty(kGraphicControlProperty, true);
  // Moves over the control are reported also while no button is held.
  setMouseTracking(true);
}

// --- TmxCustomButton ---------------------------------------------------------

TmxCustomButton::TmxCustomButton(QWidget* parent) : TmxGraphicControl(parent) {
  resize(25, 25);
  colors_.SetBackground(0xC0C0C0);
  colors_.SetFocusedBackground(0xD8ACB0);
  colors_.SetPressedBackground(0xC7879F);
  colors_.SetBorderColor(0x800000);
  colors_.SetShadowColor(0x000000);
  colors_.SetUseShadow(true);
  // Set last, so the colours chosen above do not ask for repaints.
  colors_.OnChange = [this](TmxPersistent&) { update(); };
}

TmxCustomButton::~TmxCustomButton() {
  // The handler captures this; clearing it keeps a late colour change from reaching a button that
  // is being destroyed.
  colors_.OnChange = nullptr;
  QObject::disconnect(action_changed_);
}

void TmxCustomButton::SetAutoSize(bool value) {
  if (value == auto_size_) return;
  auto_size_ = value;
  update();
}

void TmxCustomButton::SetAlignment(TAlignment value) {
  if (value == alignment_) return;
  alignment_ = value;
  update();
}

void TmxCustomButton::SetMargin(int value) {
  if (value == margin_) return;
  margin_ = value;
  update();
}

void TmxCustomButton::SetImageIndex(int value) {
  if (value == image_index_) return;
  image_index_ = value;
  update();
}

// List 0 is the normal one, 1 serves the disabled state and 2 the hot state; CalcLayout falls back
// to 0 where one is missing.
TImageList* TmxCustomButton::GetImageList(int index) const {
  return index >= 0 && index <= 2 ? lists_[index].data() : nullptr;
}

void TmxCustomButton::SetImageList(int index, TImageList* list) {
  if (index < 0 || index > 2) return;
  lists_[index] = list;
  update();
}

void TmxCustomButton::SetTransparent(bool value) {
  if (value == transparent_) return;
  transparent_ = value;
  update();
}

void TmxCustomButton::SetFramed(bool value) {
  if (value == framed_) return;
  framed_ = value;
  update();
}

void TmxCustomButton::SetAction(QAction* action, bool checkDefaults) {
  // The old connection goes first, or the previous action would keep changing this button.
  QObject::disconnect(action_changed_);
  action_ = action;
  if (action == nullptr) return;
  action_changed_ = QObject::connect(action, &QAction::changed, this, [this] { ActionChange(false); });
  ActionChange(checkDefaults);
}

// With checkDefaults set, the action fills in only what still looks untouched, such as an empty
// tooltip; a button already disabled stays so. Later changes of the action arrive with false and
// overwrite the button's values.
void TmxCustomButton::ActionChange(bool checkDefaults) {
  QAction* action = action_;
  if (action == nullptr) return;
  if (!checkDefaults || isEnabled()) setEnabled(action->isEnabled());
  if (!checkDefaults || toolTip().isEmpty()) setToolTip(action->toolTip());
  // Qt sets this attribute on an explicit show or hide, which tells a button hidden on purpose
  // from one that has not been shown yet.
  if (!checkDefaults || !isHidden() || !testAttribute(Qt::WA_WState_ExplicitShowHide)) {
    // Only hide, or show again what was hidden: showing a button that has no
    // parent would open it as a window.
    if (!action->isVisible()) {
      hide();
    } else if (isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide)) {
      show();
    }
  }
  // An image index of 0 counts as not yet set.
  const QVariant index = action->property("imageIndex");
  if (index.isValid() && (!checkDefaults || image_index_ == 0)) SetImageIndex(index.toInt());
}

void TmxCustomButton::Click() {
  if (OnClick) {
    OnClick();
  } else if (action_ != nullptr) {
    action_->trigger();
  }
}

// Also stores current_list_ and image_rect_ for paintEvent. A left-aligned 16 by 16 image with
// margin 3 gives 3 + 16 + 3 = 22 each way, and 24 when IsImageOnly() is false, the case in which
// paintEvent can shift the image.
QSize TmxCustomButton::CalcLayout() {
  TImageList* list = lists_[0];
  if (hot_ && isEnabled() && lists_[2] != nullptr) list = lists_[2];
  if (!isEnabled() && lists_[1] != nullptr) list = lists_[1];
  current_list_ = list;
  const bool hasImage = list != nullptr && image_index_ >= 0;
  const int iw = hasImage ? list->Width() : 0, ih = hasImage ? list->Height() : 0;
  const int cw = width(), ch = height();
  int x = margin_;
  if (alignment_ == TAlignment::taRightJustify) x = cw - iw - margin_;
  if (alignment_ == TAlignment::taCenter) x = (cw - iw) / 2;
  const int y = (ch - ih) / 2;
  int w = x + iw + margin_, h = ih + 2 * margin_;
  if (!IsImageOnly()) {
    w += 2;
    h += 2;
  }
  image_rect_ = TRect(x, y, std::min(x + iw, cw - margin_), std::min(y + ih, ch - margin_));
  return QSize(w, h);
}

void TmxCustomButton::UpdateLayout() {
  const QSize preferred = CalcLayout();
  int w = preferred.width(), h = preferred.height();
  const TAlign align = GetAlign(this);
  // A docked button keeps the dimension its alignment governs: height at the left or right, width
  // at the top or bottom, both for alClient.
  if (align == TAlign::alLeft || align == TAlign::alRight || align == TAlign::alClient) h = height();
  if (align == TAlign::alTop || align == TAlign::alBottom || align == TAlign::alClient) w = width();
  if (auto_size_ && (w != width() || h != height())) {
    setGeometry(x(), y(), std::max(w, 0), std::max(h, 0));
    // The image position depends on the button's size, so it is worked out again after resizing.
    CalcLayout();
  }
}

void TmxCustomButton::paintEvent(QPaintEvent*) {
  UpdateLayout();
  QPainter painter(this);
  TRect client(0, 0, width(), height());
  const TColor brush = hot_ ? colors_.FocusedBackground()
                            : pressed_ ? colors_.PressedBackground() : colors_.Background();
  if (!transparent_) painter.fillRect(client.ToQRect(), ToQColor(brush));
  if (framed_) {
    const QColor frame = ToQColor(colors_.BorderColor());
    painter.fillRect(QRect(client.left, client.top, client.Width(), 1), frame);
    painter.fillRect(QRect(client.left, client.bottom - 1, client.Width(), 1), frame);
    painter.fillRect(QRect(client.left, client.top, 1, client.Height()), frame);
    painter.fillRect(QRect(client.right - 1, client.top, 1, client.Height()), frame);
    client = client.Inflate(-1, -1);
  }
  TImageList* list = current_list_;
  if (list == nullptr || image_index_ < 0 || list->Width() <= 0 || list->Height() <= 0) return;
  const int shift = IsImageOnly() ? 0 : 1;
  // Only a hot, enabled and unpressed button shows the raised image; otherwise it is drawn lower
  // and further right by shift.
  if (pressed_ || !hot_ || !isEnabled()) {
    list->Draw(painter, image_rect_.left + shift, image_rect_.top + shift, image_index_);
    return;
  }
  if (colors_.UseShadow()) {
    const QImage& image = list->Image(image_index_);
    if (!image.isNull()) {
      // The image's shape in the shadow colour, one pixel down and right.
      QImage shadow(image.size(), QImage::Format_ARGB32);
      const QRgb colour = varnis::platform::ToQRgb(colors_.ShadowColor());
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          // Each pixel must be written, since the new image starts uninitialised. Any alpha above
          // 0 gives the full shadow colour, so half-transparent edges cast it too.
          shadow.setPixel(x, y, qAlpha(image.pixel(x, y)) != 0 ? colour : 0u);
        }
      }
      painter.drawImage(image_rect_.left + 1, image_rect_.top + 1, shadow);
    }
  }
  list->Draw(painter, image_rect_.left, image_rect_.top, image_index_);
}

// Every press and release, of any button, sets the pressed state after the
// mouse events have run.
void TmxCustomButton::mousePressEvent(QMouseEvent* event) {
  event->accept();
  FireMouseDown(*event);
  pressed_ = true;
  update();
}

// Qt sends this in place of the second press, so the pressed state has to be set here too.
void TmxCustomButton::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  FireDoubleClick(*event);
  pressed_ = true;
  update();
}

void TmxCustomButton::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  FireMouseMove(*event);
}

void TmxCustomButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // Only a left-button release over the button after a left press there
  // clicks it; released outside, it only stops being pressed.
  FireMouseUp(*event, rect().contains(event->position().toPoint()));
  pressed_ = false;
  update();
}

void TmxCustomButton::contextMenuEvent(QContextMenuEvent* event) {
  // An ignored event goes on to the parent widget.
  if (FireContextPopup(OnContextPopup, *event)) event->accept();
  else event->ignore();
}

void TmxCustomButton::enterEvent(QEnterEvent* event) {
  TmxGraphicControl::enterEvent(event);
  hot_ = true;
  if (isEnabled()) update();
}

void TmxCustomButton::leaveEvent(QEvent* event) {
  TmxGraphicControl::leaveEvent(event);
  hot_ = false;
  if (isEnabled()) update();
}

void TmxCustomButton::changeEvent(QEvent* event) {
  TmxGraphicControl::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) {
    // Starts again without the hot look; a button enabled under the pointer turns hot at the next
    // enter event.
    hot_ = false;
    update();
  }
}

void TmxCustomButton::resizeEvent(QResizeEvent* event) {
  TmxGraphicControl::resizeEvent(event);
  update();
}

TmxCustomImageButton::TmxCustomImageButton(QWidget* parent) : TmxCustomButton(parent) {
  // Square, from the height the base constructor set: 25 by 25.
  resize(height(), height());
  Colors().SetUseShadow(false);
  transparent_ = true;
  framed_ = false;
}

}  // namespace varnis::controls
