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

namespace varnis::controls {

using varnis::platform::ToQColor;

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
    if (++row == 3) closeColumn(i + 1);
  }
  closeColumn(items.size());
  out.width = items.empty() ? 0 : x - kRibbonButtonGap;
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
  button->setToolButtonStyle(large ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonTextBesideIcon);
  button->setIconSize(large ? QSize(32, 32) : QSize(16, 16));
  button->setDefaultAction(action);
  button->setFocusPolicy(Qt::NoFocus);
  buttons_.push_back(button);
  large_.push_back(large);
  // A command that appears or disappears changes the group's width.
  QObject::connect(action, &QAction::changed, this, [this] {
    Relayout();
    if (auto* tab = dynamic_cast<TRibbonTab*>(parentWidget())) tab->Relayout();
  });
  Relayout();
  return button;
}

void TRibbonGroup::Relayout() {
  std::vector<TRibbonItemSize> sizes;
  std::vector<QToolButton*> shown;
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    QToolButton* button = buttons_[i];
    if (button->defaultAction() != nullptr && !button->defaultAction()->isVisible()) continue;
    const int hinted = button->sizeHint().width();
    sizes.push_back({large_[i], large_[i] ? std::max(hinted, 44) : hinted});
    shown.push_back(button);
  }
  const TRibbonGroupLayout layout = LayoutRibbonGroup(sizes);
  for (std::size_t i = 0; i < shown.size(); ++i)
    shown[i]->setGeometry(layout.bounds[i].Offset(kRibbonGroupPadding, kRibbonGroupPadding).ToQRect());
  const int captionWidth = fontMetrics().horizontalAdvance(caption_) + 12;
  resize(std::max(layout.width + 2 * kRibbonGroupPadding, captionWidth), kRibbonGroupHeight);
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
  painter.drawText(strip, Qt::AlignCenter, caption_);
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
  int x = 3;
  for (TRibbonGroup* group : groups_) {
    if (group->isHidden()) continue;
    group->Relayout();
    group->move(x, 3);
    x += group->width() + 3;
  }
}

void TRibbonTab::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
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
  pages_->setVisible(!shrunk);
  setFixedHeight(PreferredHeight());
  PlaceParts();
  updateGeometry();
}

bool TRibbon::SetColorSchemeName(const QString& name) {
  const TSkin* skin = FindSkin(name);
  if (skin == nullptr) return false;
  schemeName_ = skin->name;
  ApplyColors(*skin);
  return true;
}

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
  painter.drawLine(0, height() - 1, width(), height() - 1);
}

}  // namespace varnis::controls
