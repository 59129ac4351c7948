// TRibbon: the command bar of a main window: an application button with its
// menu, a quick-access bar, a row of tabs and, under the tabs, the groups of
// the active tab with their large and small buttons and captions.
//
// Buttons are QToolButtons that show a QAction (setDefaultAction), so the
// ribbon, menus, context menus and keyboard shortcuts share one command:
// its caption, icon, tool tip, enabled, checked and visible state follow the
// action wherever it appears. A large button shows a 32-pixel icon over its
// caption and takes the group's full height; small buttons show a 16-pixel
// icon beside the caption and stack three to a column. Where each goes is
// computed by LayoutRibbonGroup, a pure function.
//
// Groups are task-pane containers (container.h) painted with the skin's
// title gradient and frame; the ribbon's own ground is the skin's face. The
// colours come from the skin named by SetColorSchemeName (skin.h); an
// unknown name keeps the current colours.
//
// When the groups of a tab are wider than the tab, they are reduced from
// the right: a reduced group first shows its large buttons as small ones
// (icon beside the caption, stacked by three), then every button as its
// icon alone, with the caption in its tool tip (ReduceRibbonGroups decides
// the steps). A group's caption is shortened with "..." when the group is
// narrower than its caption. The steps are undone as the tab grows.
//
// Shrinking (SetShrunk) hides the groups so that only the top row with the
// tabs remains; the ribbon's height follows. Tabs may be hidden
// (SetTabVisible); the active tab then moves to the first visible one.
//
// The ribbon does not own the actions it shows. GUI thread only; the widget
// tree owns the ribbon, its tabs, groups and buttons.
#pragma once

#include "controls/container.h"
#include "controls/geometry.h"

#include <QString>
#include <QWidget>

#include <array>
#include <vector>

class QAction;
class QMenu;
class QStackedWidget;
class QTabBar;
class QToolBar;
class QToolButton;

namespace varnis::controls {

struct TSkin;

// Sizes of the ribbon's parts, in pixels.
inline constexpr int kRibbonTopRowHeight = 26;
inline constexpr int kRibbonButtonRowHeight = 22;      // one small button
inline constexpr int kRibbonGroupContentHeight = 3 * kRibbonButtonRowHeight;
inline constexpr int kRibbonGroupCaptionHeight = 16;
inline constexpr int kRibbonGroupPadding = 3;          // inside the frame, each side
inline constexpr int kRibbonGroupHeight =
    kRibbonGroupContentHeight + kRibbonGroupCaptionHeight + 2 * kRibbonGroupPadding;
inline constexpr int kRibbonGroupAreaHeight = kRibbonGroupHeight + 6;
inline constexpr int kRibbonButtonGap = 2;

// One button of a group for the layout: large or small, and its width.
struct TRibbonItemSize {
  bool large = false;
  int width = 0;
};

// Where each button of a group goes, relative to the group's content area
// (which starts at 0, 0 and is kRibbonGroupContentHeight high), and the
// width the content needs. Buttons go left to right in order; a large one
// takes a column of its own and the full height; a run of small ones fills
// columns of three from the top, each column as wide as its widest button.
// Columns are kRibbonButtonGap apart.
struct TRibbonGroupLayout {
  std::vector<TRect> bounds;
  int width = 0;
};
TRibbonGroupLayout LayoutRibbonGroup(const std::vector<TRibbonItemSize>& items);

// How far a group is reduced to fit the width of its tab.
enum class TRibbonReduction { kNone = 0, kSmallButtons = 1, kIconsOnly = 2 };
inline constexpr int kRibbonReductionSteps = 3;
inline constexpr int kRibbonGroupGap = 3;  // before each group and at the left

// The reduction of each group: widths[g][r] is group g's width at reduction
// r. Starting unreduced, the rightmost group that can still be reduced is
// reduced one step until the groups with their gaps (kRibbonGroupGap before
// each) fit `available`, or nothing can be reduced any more.
std::vector<TRibbonReduction> ReduceRibbonGroups(
    const std::vector<std::array<int, kRibbonReductionSteps>>& widths, int available);

class TRibbonGroup : public TmxContainer {
 public:
  TRibbonGroup(const QString& caption, QWidget* parent);

  const QString& Caption() const { return caption_; }
  QToolButton* AddLargeButton(QAction* action);
  QToolButton* AddSmallButton(QAction* action);
  const std::vector<QToolButton*>& Buttons() const { return buttons_; }
  TColor CaptionColor() const { return captionColor_; }
  void SetCaptionColor(TColor color);

  // Places the buttons and takes the width they need.
  void Relayout();
  void SetReduction(TRibbonReduction reduction);
  TRibbonReduction Reduction() const { return reduction_; }

 protected:
  void AfterPaint(QImage& canvas) override;

 private:
  QToolButton* AddButton(QAction* action, bool large);

  QString caption_;
  std::vector<QToolButton*> buttons_;
  std::vector<bool> large_;
  TRibbonReduction reduction_ = TRibbonReduction::kNone;
  TColor captionColor_ = 0x8B4215;
};

// One page of groups.
class TRibbonTab : public QWidget {
 public:
  TRibbonTab(const QString& name, const QString& caption, QWidget* parent);

  const QString& Caption() const { return caption_; }
  TRibbonGroup* AddGroup(const QString& caption);
  const std::vector<TRibbonGroup*>& Groups() const { return groups_; }
  // Places the groups side by side from the left, reduced as far as the
  // tab's width asks.
  void Relayout();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QString caption_;
  std::vector<TRibbonGroup*> groups_;
  bool relayouting_ = false;
};

class TRibbon : public QWidget {
 public:
  explicit TRibbon(QWidget* parent = nullptr);

  TRibbonTab* AddTab(const QString& name, const QString& caption);
  int TabCount() const { return static_cast<int>(tabs_.size()); }
  TRibbonTab* Tab(int index) const { return tabs_.at(static_cast<std::size_t>(index)); }
  TRibbonTab* FindTab(const QString& name) const;

  void SetTabVisible(TRibbonTab* tab, bool visible);
  bool IsTabVisible(TRibbonTab* tab) const;
  void SetActiveTab(TRibbonTab* tab);
  TRibbonTab* ActiveTab() const;

  // The quick-access bar beside the application button.
  void AddQuickAccess(QAction* action);
  QToolBar* QuickAccessBar() const { return quickAccess_; }
  // The menu of the application button (created empty).
  QMenu* ApplicationMenu() const { return appMenu_; }
  QToolButton* ApplicationButton() const { return appButton_; }

  // Hides or shows the groups.
  void SetShrunk(bool shrunk);
  bool Shrunk() const { return shrunk_; }

  // Takes the colours of the named skin; an unknown name changes nothing and
  // answers false.
  bool SetColorSchemeName(const QString& name);
  const QString& ColorSchemeName() const { return schemeName_; }
  void ApplyColors(const TSkin& skin);

  // The ribbon's height: the top row, plus the group area unless shrunk.
  int PreferredHeight() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceParts();
  int IndexOf(const TRibbonTab* tab) const;

  QToolButton* appButton_;
  QMenu* appMenu_;
  QToolBar* quickAccess_;
  QTabBar* tabBar_;
  QStackedWidget* pages_;
  std::vector<TRibbonTab*> tabs_;
  bool shrunk_ = false;
  QString schemeName_;
  TColor face_ = 0xF6F6F6;
  TColor line_ = 0x808080;
};

}  // namespace varnis::controls
