/*
 * Builds a ribbon out of tabs, groups and tool buttons and narrows the groups until they fit.
 * TRibbon keeps its tab list, the tab bar and the page stack in the same order, so one index
 * addresses all three. A tab measures its groups at each reduction step, lets ReduceRibbonGroups
 * choose the steps and then moves the groups into a row. A group places its buttons through
 * LayoutRibbonGroup and sizes itself from the result; a changed action runs the same path from its
 * group up to the tab.
 */
#include "controls/ribbon.h"

#include "controls/skin.h"
#include "platform/ui/qt_color.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <limits>

namespace varnis::controls {

using varnis::platform::ToQColor;

// Large items take the full height, small ones are stacked up to three high in columns. With a
// large item 50 wide followed by small ones of 20, 30 and 25, the column starts at 50 plus one gap
// and is 30 wide.
TRibbonGroupLayout LayoutRibbonGroup(const std::vector<TRibbonItemSize>& items) {
  TRibbonGroupLayout out;
  out.bounds.resize(items.size());
  int x = 0;
  // The open column of small buttons: its first item, its row and width.
  std::size_t columnStart = 0;
  int row = -1;
  int columnWidth = 0;
  auto closeColumn = [&](std::size_t end) {
    if (row < 0) return;
    // The widest button is known only once the column closes, so the right edges are evened out
    // here rather than when the buttons are placed.
    for (std::size_t i = columnStart; i < end; ++i) out.bounds[i].right = x + columnWidth;
    x += columnWidth + kRibbonButtonGap;
    row = -1;
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TRibbonItemSize& item = items[i];
    if (item.large) {
      closeColumn(i);
      out.bounds[i] = Bounds(x, 0, item.width, kRibbonGroupContentHeight);
      x += item.width + kRibbonButtonGap;
      continue;
    }
    if (row < 0) {
      columnStart = i;
      row = 0;
      columnWidth = 0;
    }
    out.bounds[i] = Bounds(x, row * kRibbonButtonRowHeight, item.width, kRibbonButtonRowHeight);
    columnWidth = std::max(columnWidth, item.width);
    // The end index is exclusive: i + 1 takes in this third item, while a large item closes the
    // column with its own index and stays out of it.
    if (++row == 3) closeColumn(i + 1);
  }
  closeColumn(items.size());
  // x stands one gap past the last item, and that trailing gap does not belong to the group.
  out.width = items.empty() ? 0 : x - kRibbonButtonGap;
  return out;
}

// Width is given up from the right: the last group runs through all its steps before its left
// neighbour starts. Groups of 100 and 80 need 180 plus three gaps; if that is too much, the 80 is
// replaced by that group's next width and the sum is tried again.
std::vector<TRibbonReduction> ReduceRibbonGroups(
    const std::vector<std::array<int, kRibbonReductionSteps>>& widths, int available) {
  std::vector<int> steps(widths.size(), 0);
  auto total = [&] {
    int sum = kRibbonGroupGap;
    for (std::size_t g = 0; g < widths.size(); ++g) sum += widths[g][static_cast<std::size_t>(steps[g])] + kRibbonGroupGap;
    return sum;
  };
  while (total() > available) {
    std::size_t g = widths.size();
    while (g > 0 && steps[g - 1] == kRibbonReductionSteps - 1) --g;
    // With each group at its last step, or no groups at all, the loop has to end here even though
    // the row is still too wide.
    if (g == 0) break;
    ++steps[g - 1];
  }
  std::vector<TRibbonReduction> out;
  for (int step : steps) out.push_back(static_cast<TRibbonReduction>(step));
  return out;
}

// --- TRibbonGroup -------------------------------------------------------------

TRibbonGroup::TRibbonGroup(const QString& caption, QWidget* parent)
    : TmxContainer(parent), caption_(caption) {
  setObjectName(caption);
  resize(40, kRibbonGroupHeight);
  SetTopToBottomGradient(0xFFEFE3, 0xFFD2AF);
  SetFrame(0xCF9365);
}

QToolButton* TRibbonGroup::AddLargeButton(QAction* action) { return AddButton(action, true); }
QToolButton* TRibbonGroup::AddSmallButton(QAction* action) { return AddButton(action, false); }

QToolButton* TRibbonGroup::AddButton(QAction* action, bool large) {
  auto* button = new QToolButton(this);
  button->setAutoRaise(true);
  button->setDefaultAction(action);
  button->setFocusPolicy(Qt::NoFocus);
  buttons_.push_back(button);
  large_.push_back(large);
  // Both vectors must hold the new button first, because SetReduction indexes them in parallel.
  // The call gives the button the style of the group's present reduction.
  SetReduction(reduction_);
  // A command that appears or disappears changes the group's width.
  QObject::connect(action, &QAction::changed, this, [this] {
    Relayout();
    if (auto* tab = dynamic_cast<TRibbonTab*>(parentWidget())) tab->Relayout();
  });
  Relayout();
  return button;
}

void TRibbonGroup::SetReduction(TRibbonReduction reduction) {
  reduction_ = reduction;
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    QToolButton* button = buttons_[i];
    // A large button is large only while the group is unreduced. At the steps after that it looks
    // like a small one, with its text beside the icon until kIconsOnly drops the text as well.
    const bool large = large_[i] && reduction == TRibbonReduction::kNone;
    button->setToolButtonStyle(large ? Qt::ToolButtonTextUnderIcon
                               : reduction == TRibbonReduction::kIconsOnly ? Qt::ToolButtonIconOnly
                                                                           : Qt::ToolButtonTextBesideIcon);
    button->setIconSize(large ? QSize(32, 32) : QSize(16, 16));
  }
  Relayout();
}

void TRibbonGroup::Relayout() {
  std::vector<TRibbonItemSize> sizes;
  std::vector<QToolButton*> shown;
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    QToolButton* button = buttons_[i];
    // Buttons of invisible actions take no room, so sizes and shown match each other by index but
    // not buttons_.
    if (button->defaultAction() != nullptr && !button->defaultAction()->isVisible()) continue;
    const bool large = large_[i] && reduction_ == TRibbonReduction::kNone;
    const int hinted = button->sizeHint().width();
    // A large button with a hint of 30 still gets 44; small ones keep their hint.
    sizes.push_back({large, large ? std::max(hinted, 44) : hinted});
    shown.push_back(button);
  }
  const TRibbonGroupLayout layout = LayoutRibbonGroup(sizes);
  for (std::size_t i = 0; i < shown.size(); ++i)
    shown[i]->setGeometry(layout.bounds[i].Offset(kRibbonGroupPadding, kRibbonGroupPadding).ToQRect());
  // A fully reduced group gives up the width of its caption (shortened).
  const int captionWidth = fontMetrics().horizontalAdvance(caption_) + 12;
  const int contentWidth = layout.width + 2 * kRibbonGroupPadding;
  // With a caption needing 72 and contents of 50, the group is 72 wide until kIconsOnly, where it
  // falls to 50 and AfterPaint elides the caption.
  resize(reduction_ == TRibbonReduction::kIconsOnly ? std::max(contentWidth, 24) : std::max(contentWidth, captionWidth),
         kRibbonGroupHeight);
  update();
}

void TRibbonGroup::SetCaptionColor(TColor color) {
  captionColor_ = color;
  update();
}

void TRibbonGroup::AfterPaint(QImage& canvas) {
  QPainter painter(&canvas);
  painter.setFont(font());
  painter.setPen(ToQColor(captionColor_));
  const QRect strip(0, height() - kRibbonGroupCaptionHeight - 1, width(), kRibbonGroupCaptionHeight);
  painter.drawText(strip, Qt::AlignCenter, painter.fontMetrics().elidedText(caption_, Qt::ElideRight, width() - 4));
}

// --- TRibbonTab ---------------------------------------------------------------

TRibbonTab::TRibbonTab(const QString& name, const QString& caption, QWidget* parent)
    : QWidget(parent), caption_(caption) {
  setObjectName(name);
}

TRibbonGroup* TRibbonTab::AddGroup(const QString& caption) {
  auto* group = new TRibbonGroup(caption, this);
  groups_.push_back(group);
  Relayout();
  return group;
}

void TRibbonTab::Relayout() {
  if (relayouting_) return;  // the groups' own relayouts come back here
  relayouting_ = true;
  std::vector<TRibbonGroup*> shown;
  std::vector<std::array<int, kRibbonReductionSteps>> widths;
  for (TRibbonGroup* group : groups_) {
    // This asks isHidden() and not isVisible(), because no group is visible while the tab itself
    // is off screen, and the row would then come out empty.
    if (group->isHidden()) continue;
    std::array<int, kRibbonReductionSteps> w{};
    for (int r = 0; r < kRibbonReductionSteps; ++r) {
      // Each step is really applied, as the width depends on the buttons' size hints in that
      // style. The group is left at the last step, so the chosen one must be set again below.
      group->SetReduction(static_cast<TRibbonReduction>(r));
      w[static_cast<std::size_t>(r)] = group->width();
    }
    shown.push_back(group);
    widths.push_back(w);
  }
  // A tab not shown yet has no width of its own: it is laid out unreduced
  // until it shows.
  const std::vector<TRibbonReduction> reductions =
      ReduceRibbonGroups(widths, isVisible() ? width() : std::numeric_limits<int>::max());
  int x = kRibbonGroupGap;
  for (std::size_t g = 0; g < shown.size(); ++g) {
    shown[g]->SetReduction(reductions[g]);
    shown[g]->move(x, 3);
    x += shown[g]->width() + kRibbonGroupGap;
  }
  relayouting_ = false;
}

void TRibbonTab::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Relayout();
}

// The tab counts as visible by now, so this pass uses its real width and can reduce groups that
// were laid out in full before.
void TRibbonTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Relayout();
}

// --- TRibbon ------------------------------------------------------------------

TRibbon::TRibbon(QWidget* parent) : QWidget(parent) {
  appButton_ = new QToolButton(this);
  appButton_->setObjectName(QStringLiteral("ApplicationButton"));
  appButton_->setText(QStringLiteral("Menü"));
  appButton_->setPopupMode(QToolButton::InstantPopup);
  appButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  appMenu_ = new QMenu(appButton_);
  appButton_->setMenu(appMenu_);

  quickAccess_ = new QToolBar(this);
  quickAccess_->setObjectName(QStringLiteral("QuickAccess"));
  quickAccess_->setIconSize(QSize(16, 16));
  quickAccess_->setToolButtonStyle(Qt::ToolButtonIconOnly);

  tabBar_ = new QTabBar(this);
  tabBar_->setDrawBase(false);
  tabBar_->setExpanding(false);
  tabBar_->setFocusPolicy(Qt::NoFocus);

  pages_ = new QStackedWidget(this);
  QObject::connect(tabBar_, &QTabBar::currentChanged, pages_, [this](int index) {
    if (index >= 0 && index < pages_->count()) pages_->setCurrentIndex(index);
  });
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setFixedHeight(PreferredHeight());
}

TRibbonTab* TRibbon::AddTab(const QString& name, const QString& caption) {
  auto* tab = new TRibbonTab(name, caption, pages_);
  tabs_.push_back(tab);
  // The page goes in before the bar's tab: the first addTab makes the bar emit currentChanged, and
  // the handler ignores an index that has no page yet.
  pages_->addWidget(tab);
  tabBar_->addTab(caption);
  PlaceParts();
  return tab;
}

TRibbonTab* TRibbon::FindTab(const QString& name) const {
  for (TRibbonTab* tab : tabs_)
    if (tab->objectName() == name) return tab;
  return nullptr;
}

int TRibbon::IndexOf(const TRibbonTab* tab) const {
  const auto it = std::find(tabs_.begin(), tabs_.end(), tab);
  return it == tabs_.end() ? -1 : static_cast<int>(it - tabs_.begin());
}

void TRibbon::SetTabVisible(TRibbonTab* tab, bool visible) {
  const int index = IndexOf(tab);
  if (index < 0) return;
  tabBar_->setTabVisible(index, visible);
  // If the hidden tab is still the current one, the first visible tab from the left takes over.
  // With none left, the current index stays as it is.
  if (!visible && tabBar_->currentIndex() == index)
    for (int i = 0; i < TabCount(); ++i)
      if (tabBar_->isTabVisible(i)) {
        tabBar_->setCurrentIndex(i);
        break;
      }
  PlaceParts();
}

bool TRibbon::IsTabVisible(TRibbonTab* tab) const {
  const int index = IndexOf(tab);
  return index >= 0 && tabBar_->isTabVisible(index);
}

void TRibbon::SetActiveTab(TRibbonTab* tab) {
  const int index = IndexOf(tab);
  // A hidden tab, or one that is not in this ribbon, leaves the selection unchanged.
  if (index >= 0 && tabBar_->isTabVisible(index)) tabBar_->setCurrentIndex(index);
}

TRibbonTab* TRibbon::ActiveTab() const {
  const int index = tabBar_->currentIndex();
  return index < 0 ? nullptr : tabs_[static_cast<std::size_t>(index)];
}

void TRibbon::AddQuickAccess(QAction* action) {
  quickAccess_->addAction(action);
  PlaceParts();
}

void TRibbon::SetShrunk(bool shrunk) {
  if (shrunk == shrunk_) return;
  shrunk_ = shrunk;
  // Only the pages go; the top row with the tab bar stays, and PreferredHeight drops the group
  // area to match.
  pages_->setVisible(!shrunk);
  setFixedHeight(PreferredHeight());
  PlaceParts();
  updateGeometry();
}

bool TRibbon::SetColorSchemeName(const QString& name) {
  const TSkin* skin = FindSkin(name);
  if (skin == nullptr) return false;
  // The skin's own spelling is kept, so asking for "blue" stores "Blue". An unknown name has
  // returned before this and changes nothing.
  schemeName_ = skin->name;
  ApplyColors(*skin);
  return true;
}

// The colours reach the groups that exist at this moment. A group added later starts with the
// colours of its constructor until a scheme is applied again.
void TRibbon::ApplyColors(const TSkin& skin) {
  face_ = skin.face;
  line_ = skin.line;
  for (TRibbonTab* tab : tabs_)
    for (TRibbonGroup* group : tab->Groups()) {
      group->SetCaptionColor(skin.titleText);
      group->SetTopToBottomGradient(skin.body, skin.head);
      group->SetFrame(skin.line);
      group->UpdateItem();
    }
  update();
}

int TRibbon::PreferredHeight() const {
  return kRibbonTopRowHeight + (shrunk_ ? 0 : kRibbonGroupAreaHeight);
}

QSize TRibbon::sizeHint() const { return QSize(600, PreferredHeight()); }

// Lays the top row out from left to right. With an application button of 48, the quick access bar
// starts at 2 + 48 + 4 = 54; if it is empty it takes no width and is hidden, and the tab bar
// starts at 54 + 8 = 62.
void TRibbon::PlaceParts() {
  const int rowHeight = kRibbonTopRowHeight - 2;
  int x = 2;
  const int appWidth = std::max(appButton_->sizeHint().width(), 48);
  appButton_->setGeometry(x, 1, appWidth, rowHeight);
  x += appWidth + 4;
  const int quickWidth = quickAccess_->actions().isEmpty() ? 0 : quickAccess_->sizeHint().width();
  quickAccess_->setGeometry(x, 1, quickWidth, rowHeight);
  quickAccess_->setVisible(quickWidth > 0);
  x += quickWidth + 8;
  tabBar_->setGeometry(x, kRibbonTopRowHeight - tabBar_->sizeHint().height(),
                       std::max(0, width() - x), tabBar_->sizeHint().height());
  pages_->setGeometry(0, kRibbonTopRowHeight, width(), kRibbonGroupAreaHeight);
}

void TRibbon::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceParts();
}

void TRibbon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), ToQColor(face_));
  painter.setPen(ToQColor(line_));
  painter.drawLine(0, kRibbonTopRowHeight - 1, width(), kRibbonTopRowHeight - 1);
  // While the ribbon is shrunk its height is that of the top row, so this line falls on the one
  // above.
  painter.drawLine(0, height() - 1, width(), height() - 1);
}

}  // namespace varnis::controls
