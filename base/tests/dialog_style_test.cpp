/*
 * Checks how dialog colours and fonts follow from the system colour table and the installed fonts.
 * Tests overwrite table entries, then compare what the style routines return or apply; the table
 * is program-wide, so the fixture resets it after each test. Colour values hold red in the lowest
 * byte, then green and blue.
 */
#include "base/colours.h"
#include "base/dialog_style.h"

#include <QLabel>

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace varnis::base {
namespace {

using namespace platform;

class DialogStyle : public ::testing::Test {
 protected:
  void TearDown() override { ResetSystemColors(); }
};

TEST_F(DialogStyle, ColoursAreReadFromTheColourTableAtEachCall) {
  const struct {
    const char* name;
    // Kept as a pointer so that the same routine can be called before and after the table changes.
    TColor (*routine)();
    TColor system;
  } skins[] = {
      {"selection", SkinSelectionColor, clHighlight},
      {"selection text", SkinSelectionTextColor, clHighlightText},
      {"head", SkinHeadColor, clBtnShadow},
      {"body", SkinBodyColor, clBtnFace},
      {"line", SkinLineColor, clBtnText},
      {"title text", SkinTitleTextColor, clBtnHighlight},
  };
  for (const auto& s : skins) {
    SCOPED_TRACE(s.name);
    // Resolved, never the system colour constant itself.
    EXPECT_EQ(s.routine(), ColorToRGB(s.system));
    EXPECT_EQ(s.routine() & 0xFF000000u, 0u);
    // The low byte of a system colour constant is its index in the table. A routine that
    // remembered its first answer would fail the next check.
    SetSystemColor(static_cast<int>(s.system & 0xFF), 0x00123456);
    EXPECT_EQ(s.routine(), 0x00123456u);
  }
}

TEST_F(DialogStyle, StyleColoursByIndex) {
  SetSystemColor(15, 0x00AAAAAA);  // body
  SetSystemColor(16, 0x00555555);  // head
  // 0 and 1 follow the table, 2 to 5 are fixed, and the tested indices outside that range, -1
  // included, fall back to the body colour.
  const struct {
    int index;
    TColor color;
  } cases[] = {
      {0, 0x00AAAAAA}, {1, 0x00555555}, {2, 0x009FE6FF}, {3, 0x0067D7FF}, {4, 0x007BE1FE},
      {5, 0x003C8CFB}, {6, 0x00AAAAAA}, {9, 0x00AAAAAA}, {-1, 0x00AAAAAA},
  };
  for (const auto& c : cases) EXPECT_EQ(GetStyleColor(c.index), c.color) << c.index;
  // The fixed colours as RGB: 255,230,159; 255,215,103; 254,225,123; 251,140,60.
  EXPECT_EQ(GetStyleColor(2), RGB(255, 230, 159));
  // 0x003C8CFB read from the low byte up: FB is 251, 8C is 140, 3C is 60.
  EXPECT_EQ(GetStyleColor(5), RGB(251, 140, 60));
  EXPECT_EQ(SortColumnColor(), 0x005CC0F7u);
}

TEST_F(DialogStyle, LuminanceShiftWrapsAround) {
  // A colour of luminance 120: lowering by 186 wraps to 190.
  const TColor red = 0x0000FF;
  ASSERT_EQ(RGBToHLS(red), (HLS{0, 120, 240}));
  // 120 - 186 is -66, and adding 256 gives 190. The wrap is that of a byte, not of the 0 to 240
  // scale, so values such as 246 can occur.
  EXPECT_EQ(ReduceLuminance(red, 186), HLSToRGB(0, 190, 240));
  EXPECT_EQ(ReduceLuminance(red, 20), HLSToRGB(0, 100, 240));
  EXPECT_EQ(ReduceLuminance(red, 0), red);

  // Red 100, green 150, blue 50.
  const TColor olive = 0x329664;  // hue 60, lum 94, sat 120
  EXPECT_EQ(ShiftColorHLS(olive, 200, 0, 0), HLSToRGB(4, 94, 120));    // 260 wraps to 4
  EXPECT_EQ(ShiftColorHLS(olive, 0, 0, -130), HLSToRGB(60, 94, 246));  // -10 wraps to 246
  EXPECT_EQ(ShiftColorHLS(olive, -60, 10, 10), HLSToRGB(0, 104, 130));

  // A system colour is shifted as the colour it stands for.
  SetSystemColor(13, red);
  // Entry 13 is the one behind clHighlight, so the constant and the already resolved skin colour
  // must give the same result.
  EXPECT_EQ(ReduceLuminance(clHighlight, 186), ReduceLuminance(red, 186));
  EXPECT_EQ(ReduceLuminance(SkinSelectionColor(), 186), ReduceLuminance(red, 186));
}

TEST_F(DialogStyle, DialogFontRule) {
  QFont base("Serif", 11);
  base.setBold(true);
  const struct {
    const char* name;
    bool segoe, vista;
    const char* family;
    int points;
  } cases[] = {
      {"current system with Segoe UI", true, true, "Segoe UI", 9},
      {"old system with Segoe UI", true, false, "Segoe UI", 8},
      {"no Segoe UI keeps the size", false, true, "DejaVu Sans", 11},
      {"old system without Segoe UI", false, false, "DejaVu Sans", 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QFont f = ChooseDialogFont(base, c.segoe, c.vista);
    EXPECT_EQ(f.family(), c.family);
    EXPECT_EQ(f.pointSize(), c.points);
    EXPECT_TRUE(f.bold());  // the dialog font keeps the style
  }

  // Needs DejaVu Sans on the machine that runs the test; the name is matched without regard to
  // case.
  EXPECT_TRUE(IsFontInstalled("DejaVu Sans"));
  EXPECT_TRUE(IsFontInstalled("dejavu sans"));
  QFont font = base;
  SetDialogFont(font);
  // Whether Segoe UI exists depends on the machine, so the expectation asks the same question; the
  // system always counts as current.
  EXPECT_EQ(font, ChooseDialogFont(base, IsFontInstalled("Segoe UI"), true));
}

TEST_F(DialogStyle, TitleFontIsPlainTwelvePointsInTheTitleColour) {
  QFont font("Serif", 7);
  font.setBold(true);
  font.setItalic(true);
  font.setUnderline(true);
  SetTitleFont(font);
  EXPECT_EQ(font.pointSize(), 12);
  EXPECT_FALSE(font.bold());
  EXPECT_FALSE(font.italic());
  EXPECT_FALSE(font.underline());
  QFont dialog("Serif", 7);
  SetDialogFont(dialog);
  // The family also varies with the installed fonts, so it is compared with what SetDialogFont
  // picks.
  EXPECT_EQ(font.family(), dialog.family());

  SetSystemColor(20, 0x00102030);
  QLabel label("Titel");
  SetTitleFont(label);
  EXPECT_EQ(label.font().pointSize(), 12);
  // 0x00102030 has red 0x30 in its low byte, while QColor takes red first, hence the reversed
  // order.
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0x30, 0x20, 0x10));
}

TEST_F(DialogStyle, GradientContainerGetsTheSkinColours) {
  // Records what it is given instead of painting.
  struct Panel : TGradientStylable {
    void SetTopToBottomGradient(TColor top, TColor bottom) override { gradient = {top, bottom}; }
    void SetFrame(TColor line) override { frame = line; }
    std::pair<TColor, TColor> gradient{};
    TColor frame = 0;
  } panel;
  SetSystemColor(15, 0x000001);  // body
  SetSystemColor(16, 0x000002);  // head
  SetSystemColor(18, 0x000003);  // line
  StyleGradientContainer(panel);
  // Three different values reveal a mix-up: body belongs at the top, head at the bottom.
  EXPECT_EQ(panel.gradient, (std::pair<TColor, TColor>{0x000001u, 0x000002u}));
  EXPECT_EQ(panel.frame, 0x000003u);
}

}  // namespace
}  // namespace varnis::base
