// The ribbon: group layout arithmetic, commands shared through actions,
// shrinking, hidden tabs, skin colours read back from the painted groups;
// the skins and the screen tips.
#include "base/dialog_style.h"
#include "controls/ribbon.h"
#include "controls/screen_tip.h"
#include "controls/skin.h"
#include "platform/core/tcolor.h"
#include "platform/ui/qt_color.h"

#include <QAction>
#include <QMenu>
#include <QPixmap>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>

#include <cstdlib>

#include <gtest/gtest.h>

namespace varnis::controls {
namespace {

using platform::RGB;
using platform::ToQRgb;

// Sums the differences of the three channels and ignores alpha. The result runs from 0 for equal
// colours to 765 for black against white, so a limit of 6 means about 2 per channel.
int Distance(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

TEST(LayoutRibbonGroup, LargeButtonsTakeColumnsAndSmallOnesStackByThree) {
  // Each item is a pair of large flag and width, and bounds holds the expected rectangles in item
  // order. An empty group has no bounds and no width.
  struct Case {
    const char* name;
    std::vector<TRibbonItemSize> items;
    std::vector<TRect> bounds;
    int width;
  };
  // Heights are given in rows, so the table holds for whatever value the constant has: a large
  // button covers three rows and a small one covers one.
  const int h = kRibbonButtonRowHeight;
  // In the mixed row, columns are 2 pixels apart. The large button ends at 40, so the small ones
  // start at 42 and all take 50, the widest of 30, 50 and 20. The fourth small button starts at 92
  // + 2 = 94 and ends at 104, and the last large one covers 106 to 150. The total width of 150 has
  // no gap after the last column.
  const Case cases[] = {
      {"empty", {}, {}, 0},
      {"one large", {{true, 40}}, {Bounds(0, 0, 40, 3 * h)}, 40},
      {"smalls share their widest width",
       {{false, 30}, {false, 50}, {false, 20}},
       {Bounds(0, 0, 50, h), Bounds(0, h, 50, h), Bounds(0, 2 * h, 50, h)},
       50},
      {"a fourth small opens a column; a large closes one",
       {{true, 40}, {false, 30}, {false, 50}, {false, 20}, {false, 10}, {true, 44}},
       {Bounds(0, 0, 40, 3 * h), Bounds(42, 0, 50, h), Bounds(42, h, 50, h), Bounds(42, 2 * h, 50, h),
        Bounds(94, 0, 10, h), Bounds(106, 0, 44, 3 * h)},
       150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TRibbonGroupLayout layout = LayoutRibbonGroup(c.items);
    EXPECT_EQ(layout.bounds, c.bounds);
    EXPECT_EQ(layout.width, c.width);
  }
}

// Builds one ribbon for the widget tests: three tabs, with a single group on the first that holds
// one large button and a column of three small ones.
class RibbonTest : public ::testing::Test {
 protected:
  // The order of the tabs matters to the test that hides tabs, because it expects the first one
  // still visible to take over. The copy command goes into both the group and the quick access
  // bar, so one action has two buttons to keep in step.
  void SetUp() override {
    start_ = ribbon_.AddTab("ritStart", "Start");
    help_ = ribbon_.AddTab("ritHelp", "Service und Hilfe");
    test_ = ribbon_.AddTab("ritTest", "Testversion");
    edit_ = start_->AddGroup("Bearbeiten");
    editAction_.setText("&Editieren");
    copyAction_.setText("&Kopieren");
    pasteAction_.setText("&Einfügen");
    deleteAction_.setText("&Löschen");
    edit_->AddLargeButton(&editAction_);
    edit_->AddSmallButton(&copyAction_);
    edit_->AddSmallButton(&pasteAction_);
    edit_->AddSmallButton(&deleteAction_);
    ribbon_.AddQuickAccess(&copyAction_);
    ribbon_.resize(700, ribbon_.PreferredHeight());
  }

  // Finds the button through its default action, so it still works when the text or style of the
  // button changes. It searches only edit_ and returns nullptr for a command that has no button
  // there.
  QToolButton* ButtonOf(QAction* action) {
    for (QToolButton* b : edit_->Buttons())
      if (b->defaultAction() == action) return b;
    return nullptr;
  }

  // Members are destroyed in reverse order, so the actions go before the ribbon, and Qt detaches a
  // destroyed action from the widgets that use it. The fixture never deletes the tab and group
  // pointers it receives.
  TRibbon ribbon_;
  TRibbonTab* start_ = nullptr;
  TRibbonTab* help_ = nullptr;
  TRibbonTab* test_ = nullptr;
  TRibbonGroup* edit_ = nullptr;
  QAction editAction_, copyAction_, pasteAction_, deleteAction_;
};

TEST_F(RibbonTest, ButtonsFollowTheirCommands) {
  QToolButton* copy = ButtonOf(&copyAction_);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->text(), "Kopieren");  // the accelerator sign is not shown
  // Only the action is changed here. Both of its buttons must follow without being touched
  // themselves.
  copyAction_.setEnabled(false);
  EXPECT_FALSE(copy->isEnabled());
  // widgetForAction returns null for an action the bar does not hold, hence the assertion before
  // the pointer is used.
  QWidget* quick = ribbon_.QuickAccessBar()->widgetForAction(&copyAction_);
  ASSERT_NE(quick, nullptr);
  EXPECT_FALSE(quick->isEnabled());

  int clicks = 0;
  QObject::connect(&editAction_, &QAction::triggered, [&] { ++clicks; });
  // Clicking the button has to reach the slot through the action, and exactly once. A second
  // connection between button and action would count 2.
  ButtonOf(&editAction_)->click();
  EXPECT_EQ(clicks, 1);
}

TEST_F(RibbonTest, LargeButtonFillsTheGroupAndSmallOnesStack) {
  // QRect::right() is the last column inside the rectangle, so the expected left edge below adds 1
  // before the gap. Delete is the third small button and therefore sits two rows below copy, in
  // the same column.
  const QRect large = ButtonOf(&editAction_)->geometry();
  EXPECT_EQ(large.top(), kRibbonGroupPadding);
  EXPECT_EQ(large.height(), kRibbonGroupContentHeight);
  const QRect copy = ButtonOf(&copyAction_)->geometry();
  const QRect del = ButtonOf(&deleteAction_)->geometry();
  EXPECT_EQ(copy.left(), large.right() + 1 + kRibbonButtonGap);
  EXPECT_EQ(del.top(), copy.top() + 2 * kRibbonButtonRowHeight);
  EXPECT_EQ(del.left(), copy.left());
}

// The group must lay itself out again during setVisible, as no events are processed between the
// change and the checks. With the large button gone, the small column moves to the left padding.
TEST_F(RibbonTest, AHiddenCommandNarrowsItsGroup) {
  const int before = edit_->width();
  editAction_.setVisible(false);
  EXPECT_LT(edit_->width(), before);
  EXPECT_EQ(ButtonOf(&copyAction_)->geometry().left(), kRibbonGroupPadding);
  editAction_.setVisible(true);
  EXPECT_EQ(edit_->width(), before);
}

TEST(ReduceRibbonGroups, RightmostGroupsGiveWayFirstStepByStep) {
  using R = TRibbonReduction;
  // Each inner array gives the width of one group at full size, with small buttons and with icons
  // only, in that order.
  const std::vector<std::array<int, kRibbonReductionSteps>> widths = {{100, 60, 30}, {200, 120, 50}, {80, 50, 20}};
  // Gaps: one before each group and one at the right: 4 * 3 = 12.
  struct Case {
    int available;
    std::vector<R> expected;
  };
  // The rows come in pairs around a limit: an exact fit keeps the layout, and one pixel less
  // forces the next step. Full size needs 100 + 200 + 80 + 12 = 392. At 391 the last group drops
  // to 50, making 362. At 361 it drops to 20, making 332, and only then does the middle group
  // shrink, which gives 252. Below the minimum of 30 + 50 + 20 + 12 = 112 everything stays at
  // icons only, as with 10.
  const Case cases[] = {
      {392, {R::kNone, R::kNone, R::kNone}},
      {391, {R::kNone, R::kNone, R::kSmallButtons}},
      {362, {R::kNone, R::kNone, R::kSmallButtons}},
      {361, {R::kNone, R::kNone, R::kIconsOnly}},
      {252, {R::kNone, R::kSmallButtons, R::kIconsOnly}},
      {251, {R::kNone, R::kIconsOnly, R::kIconsOnly}},
      {142, {R::kSmallButtons, R::kIconsOnly, R::kIconsOnly}},
      {141, {R::kIconsOnly, R::kIconsOnly, R::kIconsOnly}},
      {10, {R::kIconsOnly, R::kIconsOnly, R::kIconsOnly}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.available);
    EXPECT_EQ(ReduceRibbonGroups(widths, c.available), c.expected);
  }
  EXPECT_TRUE(ReduceRibbonGroups({}, 0).empty());
}

// Shrinks and widens the same ribbon, so the reduction has to be worked out afresh at each size
// and must not stick at the narrowest one.
TEST_F(RibbonTest, GroupsReduceToFitTheTabAndGrowBack) {
  // Every command gets an icon, because at the last reduction step the icon is all that a button
  // shows.
  QPixmap glyph(32, 32);
  glyph.fill(Qt::darkGreen);
  QAction more[6];
  TRibbonGroup* wide = start_->AddGroup("Zwischenablage und noch mehr");
  for (QAction& a : more) {
    a.setText(QStringLiteral("Ein recht langer Befehlstext"));
    wide->AddLargeButton(&a);
  }
  for (QAction* a : {&editAction_, &copyAction_, &pasteAction_, &deleteAction_, &more[0], &more[1], &more[2],
                     &more[3], &more[4], &more[5]})
    a->setIcon(QIcon(glyph));
  ribbon_.show();
  // Reads the geometry anew at each call. The right edge of a QRect is inclusive, so fitting the
  // tab means strictly less than its width.
  auto rightEdge = [&] {
    int right = 0;
    for (TRibbonGroup* g : start_->Groups()) right = std::max(right, g->geometry().right());
    return right;
  };
  // Six long captions cannot stand side by side in 400 pixels. How far the group shrinks depends
  // on the font, so the check below only asks that it is no longer at full size.
  ribbon_.resize(400, ribbon_.PreferredHeight());
  EXPECT_LT(rightEdge(), start_->width());
  EXPECT_NE(wide->Reduction(), TRibbonReduction::kNone);
  // Reduced, a large command is a small button beside its caption or an
  // icon alone; it still runs its command.
  const QToolButton* reduced = wide->Buttons().front();
  EXPECT_NE(reduced->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
  EXPECT_EQ(reduced->height(), kRibbonButtonRowHeight);
  EXPECT_EQ(reduced->defaultAction(), &more[0]);

  // This width has ample room for both groups, so each returns to full size and the large button
  // has its text under the icon again.
  ribbon_.resize(3000, ribbon_.PreferredHeight());
  EXPECT_EQ(wide->Reduction(), TRibbonReduction::kNone);
  EXPECT_EQ(edit_->Reduction(), TRibbonReduction::kNone);
  EXPECT_EQ(wide->Buttons().front()->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
}

// The height must change within SetShrunk itself, since it is read straight afterwards.
// isVisibleTo asks whether the group would be visible if the ribbon were, so the answer does not
// depend on the ribbon's own window.
TEST_F(RibbonTest, ShrinkHidesTheGroupsAndRestoreShowsThem) {
  ribbon_.show();
  const int full = ribbon_.height();
  EXPECT_EQ(full, kRibbonTopRowHeight + kRibbonGroupAreaHeight);
  ribbon_.SetShrunk(true);
  EXPECT_TRUE(ribbon_.Shrunk());
  EXPECT_EQ(ribbon_.height(), kRibbonTopRowHeight);
  EXPECT_FALSE(edit_->isVisibleTo(&ribbon_));
  ribbon_.SetShrunk(false);
  EXPECT_EQ(ribbon_.height(), full);
  EXPECT_TRUE(edit_->isVisibleTo(&ribbon_));
}

TEST_F(RibbonTest, HidingTheActiveTabActivatesTheFirstVisibleOne) {
  ribbon_.SetActiveTab(test_);
  EXPECT_EQ(ribbon_.ActiveTab(), test_);
  // Hiding a tab that is not active comes first, so that when the active one goes, help_ is the
  // only candidate left although it is second in order.
  ribbon_.SetTabVisible(start_, false);
  ribbon_.SetTabVisible(test_, false);
  EXPECT_FALSE(ribbon_.IsTabVisible(test_));
  EXPECT_EQ(ribbon_.ActiveTab(), help_);
  ribbon_.SetActiveTab(test_);  // a hidden tab cannot be activated
  EXPECT_EQ(ribbon_.ActiveTab(), help_);
  EXPECT_EQ(ribbon_.FindTab("ritHelp"), help_);
  EXPECT_EQ(ribbon_.FindTab("none"), nullptr);
}

TEST_F(RibbonTest, GroupsArePaintedInTheSkinColours) {
  for (const char* name : {"Blue", "Green", "Black"}) {
    SCOPED_TRACE(name);
    // The lower-case name shows that the lookup ignores case, while ColorSchemeName must still
    // report the spelling stored in the skin.
    ASSERT_TRUE(ribbon_.SetColorSchemeName(QString(name).toLower()));
    const TSkin& skin = *FindSkin(name);
    EXPECT_EQ(ribbon_.ColorSchemeName(), skin.name);
    // Rendering into an image allows exact pixel checks without showing a window. The left column
    // at half height belongs to the frame, and the two samples near the right edge lie just inside
    // its top and bottom.
    const QImage image = edit_->RenderImage();
    EXPECT_EQ(image.pixel(0, image.height() / 2), ToQRgb(skin.line));             // frame
    // Inside the frame the gradient's first and last bands are within a
    // step of its ends.
    EXPECT_LE(Distance(image.pixel(image.width() - 3, 1), ToQRgb(skin.body)), 6);
    EXPECT_LE(Distance(image.pixel(image.width() - 3, image.height() - 2), ToQRgb(skin.head)), 6);
    EXPECT_EQ(edit_->CaptionColor(), skin.titleText);
  }
  // An unknown name is refused and leaves the scheme as it was, which is Black from the last pass
  // of the loop.
  EXPECT_FALSE(ribbon_.SetColorSchemeName("Purple"));
  EXPECT_EQ(ribbon_.ColorSchemeName(), "Black");
}

TEST(Skins, RegistryLookupAndSystemColours) {
  EXPECT_EQ(FindSkin("bLuE")->name, "Blue");
  EXPECT_EQ(FindSkin("Purple"), nullptr);
  const QStringList names = SkinNames();
  EXPECT_TRUE(names.contains("Blue"));
  // The user skin can be looked up by name but is left out of the list of names.
  EXPECT_FALSE(names.contains(kUserSkinName, Qt::CaseInsensitive));
  EXPECT_NE(FindSkin(kUserSkinName), nullptr);

  const TSkin& green = *FindSkin("Green");
  ApplySkinColors(green);
  EXPECT_EQ(base::SkinHeadColor(), green.head);
  EXPECT_EQ(base::SkinBodyColor(), green.body);
  EXPECT_EQ(base::SkinLineColor(), green.line);
  EXPECT_EQ(base::SkinSelectionColor(), green.selection);
  EXPECT_EQ(base::SkinTitleTextColor(), green.titleText);
  // ApplySkinColors changes colours shared by the whole process, so they are put back for later
  // tests. The comparisons use EXPECT, so a mismatch does not skip this line.
  platform::ResetSystemColors();
}

TEST(ScreenTips, RichTextWithEscapedTextsAndARefreshedFooter) {
  // Declared before the actions and so destroyed after them, which keeps the tips alive for as
  // long as an action may refer to them.
  TScreenTipRepository repository;
  // The last argument says whether the tip uses the footer. The title and text contain markup
  // characters and line breaks, which must come out as &lt;, &amp; and <br>.
  const TScreenTip* tip = repository.Add("A <b>", "one\r\n\r\ntwo & three", true);
  const TScreenTip* bare = repository.Add("Bare", "", false);
  EXPECT_EQ(repository.Count(), 2);
  QAction action, other;
  repository.Assign(&action, tip);
  repository.Assign(&other, bare);
  EXPECT_EQ(repository.TipOf(&action), tip);
  EXPECT_TRUE(action.toolTip().contains("<b><u>A &lt;b&gt;</u></b>"));
  EXPECT_TRUE(action.toolTip().contains("one<br><br>two &amp; three"));
  // The tip asks for a footer, but none is set yet, so there is no dividing rule either.
  EXPECT_FALSE(action.toolTip().contains("<hr>"));
  // Setting the footer has to rewrite the tool tips of actions that were assigned earlier. No
  // second Assign is needed.
  repository.SetFooter("Hotline: 0800");
  EXPECT_TRUE(action.toolTip().contains("Hotline: 0800"));
  EXPECT_FALSE(other.toolTip().contains("Hotline"));  // not using the footer
}

}  // namespace
}  // namespace varnis::controls
