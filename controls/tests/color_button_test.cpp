/*
 * Checks a round colour button from its arithmetic up to its behaviour. Shading, hit area and
 * content placement are compared with worked numbers, then whole buttons are rendered to images
 * and compared with the bare face. The input tests share a panel whose two buttons start in one
 * group; they send press, move and release in the order a user would, and tell the pressed look
 * (ShownDown) from the lasting state (Down).
 */
#include "controls/color_button.h"

#include "platform/ui/qt_color.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <QLabel>

#include <gtest/gtest.h>

namespace varnis::controls {
namespace {

using varnis::platform::clBtnFace;
using varnis::platform::clGreen;
using varnis::platform::clWhite;

// Mouse input as the window system would deliver it to the button.
void SendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
  // Qt wants the button that caused the event and the buttons held after it. Press therefore
  // passes LeftButton as held, while Release passes NoButton.
  QMouseEvent event(type, pos, w->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}
void Press(QWidget* w, QPoint pos) { SendMouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton); }
void Move(QWidget* w, QPoint pos) {
  // A move is caused by no button, so SendMouse, which names the left one as the cause, cannot
  // build it; the left button is reported as held to make this a drag.
  QMouseEvent event(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}
void Release(QWidget* w, QPoint pos) { SendMouse(w, QEvent::MouseButtonRelease, pos, Qt::NoButton); }

// Counts the clicked() signals of a button.
struct ClickCounter {
  explicit ClickCounter(TdxfColorButton* b) {
    // The handler keeps a pointer to this counter, so the counter must stay alive and in place
    // until the last click.
    b->OnClick = [this] { ++count; };
  }
  int count = 0;
};

int Brightness(QRgb c) { return qRed(c) + qGreen(c) + qBlue(c); }

// A channel is c1 + (c2 - c1) * pos / max, cut off only at the end: green 128 mixed 2/5 towards 0
// is 76.8, hence 76 (0x4C). Truncating the product first would give 128 - 51 = 77.
TEST(ColorButtonShading, MixColorTruncatesEachChannel) {
  struct Case {
    const char* name;
    TColor c1, c2;
    int pos, max;
    TColor expected;
  } cases[] = {
      {"dark shade of green", clGreen, 0, 2, 5, 0x004C00},
      {"start", 0x102030, 0xFFFFFF, 0, 33, 0x102030},
      {"end", 0x102030, 0xFFFFFF, 33, 33, 0xFFFFFF},
      {"half way, truncated", 0x000000, 0xFFFFFF, 1, 2, 0x7F7F7F},
      {"falling channel", 0x0000FF, 0x000000, 1, 3, 0x0000AA},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MixColor(c.c1, c.c2, c.pos, c.max), c.expected) << c.name;
}

TEST(ColorButtonShading, RaisedFaceLightensTowardsTheUpperLeft) {
  const QImage up = RenderColorButtonFace(40, 40, clGreen, false);
  ASSERT_EQ(up.format(), QImage::Format_RGB32);
  // Outside every ellipse the plain dark shade, 60 % of green 128.
  EXPECT_EQ(up.pixel(0, 0), qRgb(0, 76, 0));
  EXPECT_EQ(up.pixel(39, 0), qRgb(0, 76, 0));
  // (8, 8) lies in the last non-empty ellipse, k = 27 of r = 28: channels
  // Trunc(dark + (255 - dark) * 27 / 33).
  EXPECT_EQ(up.pixel(8, 8), qRgb(208, 222, 208));
  // Three points down the diagonal, from upper left to lower right, must get steadily darker.
  EXPECT_GT(Brightness(up.pixel(8, 8)), Brightness(up.pixel(20, 20)));
  EXPECT_GT(Brightness(up.pixel(20, 20)), Brightness(up.pixel(32, 32)));
}

TEST(ColorButtonShading, DownFaceIsLitFromTheLowerRight) {
  const QImage down = RenderColorButtonFace(40, 40, clGreen, true);
  // The corner lies outside the shading ellipses, so it has the same dark shade as the raised
  // face.
  EXPECT_EQ(down.pixel(0, 0), qRgb(0, 76, 0));
  // Inner shading: k = 21 of r' = 22 covers (29, 29); Trunc(r' * 1.2) = 26.
  EXPECT_EQ(down.pixel(29, 29), qRgb(205, 220, 205));
  EXPECT_GT(Brightness(down.pixel(29, 29)), Brightness(down.pixel(12, 12)));
  EXPECT_NE(down, RenderColorButtonFace(40, 40, clGreen, false));
}

TEST(ColorButtonShading, SystemColoursAndTinyButtons) {
  // clBtnFace resolves to (240, 240, 240): dark shade 144.
  EXPECT_EQ(RenderColorButtonFace(20, 20, clBtnFace, false).pixel(0, 0), qRgb(144, 144, 144));
  // r = 0 leaves the plain dark fill instead of dividing by zero.
  const QImage tiny = RenderColorButtonFace(1, 1, clWhite, true);
  // The size is asserted before the pixel is read. White then gives the 60 % shade, 255 * 3 / 5 =
  // 153.
  ASSERT_EQ(tiny.size(), QSize(1, 1));
  EXPECT_EQ(tiny.pixel(0, 0), qRgb(153, 153, 153));
  // A zero width yields a null image.
  EXPECT_TRUE(RenderColorButtonFace(0, 10, clWhite, false).isNull());
}

// Columns run from 0 to 39, so x = -1 and x = 40 are the first points beyond either side.
TEST(ColorButtonArea, EllipseAroundTheButton) {
  struct Case {
    int x, y;
    bool inside;
  } cases[] = {{0, 0, false},  {39, 0, false}, {0, 39, false}, {39, 39, false},
               {20, 20, true}, {0, 20, true},  {20, 0, true},  {39, 19, true},
               {5, 5, true},   {4, 3, false},  {-1, 20, false}, {40, 20, false}};
  for (const Case& c : cases)
    EXPECT_EQ(IsInColorButtonArea(40, 40, c.x, c.y), c.inside) << c.x << "," << c.y;

  // The region and the point test must agree on every pixel of the rectangle, for a circle, a wide
  // ellipse and a tiny odd size.
  for (const QSize size : {QSize(40, 40), QSize(100, 40), QSize(7, 3)}) {
    const QRegion region = ColorButtonRegion(size.width(), size.height());
    for (int y = 0; y < size.height(); ++y)
      for (int x = 0; x < size.width(); ++x)
        ASSERT_EQ(region.contains(QPoint(x, y)),
                  IsInColorButtonArea(size.width(), size.height(), x, y))
            << size.width() << "x" << size.height() << " at " << x << "," << y;
  }
}

// Glyph, a gap of 4 and text are centred as one block. For the glyph on the left, x = (40 - 16 - 4
// - 14) / 2 = 3 and the text starts at 3 + 16 + 4 = 23. Without text the gap is dropped, so the
// glyph is at (40 - 16) / 2 = 12. A text of 45 starts at -2, as -2.5 is cut towards zero.
TEST(ColorButtonContentPosition, TableOfLayouts) {
  using L = TdxfButtonLayout;
  struct Case {
    const char* name;
    int pw, ph, M, T;
    L layout;
    bool down;
    // Glyph x and y, then text x and y.
    ColorButtonContent expected;
  } cases[] = {
      {"text only", 0, 0, 20, 14, L::dxfGlyphLeft, false, {10, 20, 10, 13}},
      {"glyph left", 16, 16, 14, 14, L::dxfGlyphLeft, false, {3, 12, 23, 13}},
      {"glyph right", 16, 16, 14, 14, L::dxfGlyphRight, false, {21, 12, 3, 13}},
      {"glyph top", 16, 16, 14, 14, L::dxfGlyphTop, false, {12, 3, 13, 23}},
      {"glyph bottom", 16, 16, 14, 14, L::dxfGlyphBottom, false, {12, 21, 13, 3}},
      {"shown down", 16, 16, 14, 14, L::dxfGlyphLeft, true, {4, 13, 24, 14}},
      {"glyph only, no gap", 16, 16, 0, 0, L::dxfGlyphLeft, false, {12, 12, 28, 20}},
      {"wider than button", 0, 0, 45, 14, L::dxfGlyphLeft, false, {-2, 20, -2, 13}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ComputeColorButtonContent(40, 40, c.pw, c.ph, c.M, c.T, c.layout, c.down),
              c.expected)
        << c.name;
}

TEST(ColorButtonContentPosition, DisabledLinesMoveByTheLayoutOffset) {
  using L = TdxfButtonLayout;
  // The block starts at 10 and is 60 wide, the line is 20 wide: 10 + (60 - 20) / 2 = 30. With true
  // as the last argument, the glyph's place makes no difference.
  EXPECT_EQ(ColorButtonLineX(10, 60, 20, L::dxfGlyphLeft, true), 30);
  EXPECT_EQ(ColorButtonLineX(10, 60, 20, L::dxfGlyphTop, true), 30);
  EXPECT_EQ(ColorButtonLineX(10, 60, 20, L::dxfGlyphLeft, false), 30);
  // Offset (60 - 20) div 2 = 20, then centred in the remaining 40 pixels.
  EXPECT_EQ(ColorButtonLineX(10, 60, 20, L::dxfGlyphTop, false), 40);
  // Worked through: 10 + 20 + (40 - 20) / 2 = 40.
  EXPECT_EQ(ColorButtonLineX(10, 60, 20, L::dxfGlyphBottom, false), 40);
  // Offset 60 - 20 = 40: the line ends at the block's right edge.
  EXPECT_EQ(ColorButtonLineX(10, 60, 20, L::dxfGlyphRight, false), 50);
}

// Bounding box of the pixels where two images differ.
QRect Difference(const QImage& a, const QImage& b) {
  // Starts as a null rectangle, which a union ignores, so equal images give an empty box. Both
  // images must have the same size.
  QRect box;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) box |= QRect(x, y, 1, 1);
  return box;
}

TEST(ColorButtonPaint, CaptionIsCentredByTheFontMetrics) {
  TdxfColorButton button;
  button.resize(40, 40);
  button.SetColor(clWhite);
  button.SetCaption({"JA"});
  const QFontMetrics fm(button.font());
  const int M = fm.horizontalAdvance("JA");
  const int L = fm.height();
  const ColorButtonContent c = ComputeColorButtonContent(40, 40, 0, 0, M, L,
                                                         TdxfButtonLayout::dxfGlyphLeft, false);
  // Both images have the same face, so the pixels that differ are the caption's.
  const QRect text = Difference(button.RenderImage(), RenderColorButtonFace(40, 40, clWhite, false));
  ASSERT_FALSE(text.isEmpty());
  // One pixel of slack on each side: the last column of the text's advance is textX + M - 1, and
  // QRect::right() is that of the last pixel inside.
  EXPECT_GE(text.left(), c.textX - 1);
  EXPECT_LE(text.right(), c.textX + M);
  EXPECT_GE(text.top(), c.textY);
  EXPECT_LT(text.bottom(), c.textY + L);
  // Centred: the margins left and right differ by little.
  EXPECT_LE(std::abs((text.left() - 0) - (39 - text.right())), 3);
}

TEST(ColorButtonPaint, GlyphLeftOfCaptionAndTransparentColour) {
  TdxfColorButton button;
  button.resize(40, 40);
  button.SetColor(clWhite);
  button.SetCaption({"JA"});
  // Red glyph whose bottom-left colour (blue) is transparent.
  QImage glyph(16, 16, QImage::Format_RGB32);
  glyph.fill(qRgb(255, 0, 0));
  for (int y = 8; y < 16; ++y)
    for (int x = 0; x < 8; ++x) glyph.setPixel(x, y, qRgb(0, 0, 255));
  button.SetGlyph(glyph);

  const int M = QFontMetrics(button.font()).horizontalAdvance("JA");
  // The same centring as in the layout table, with 4 pixels between glyph and caption.
  const int gx = (40 - 16 - 4 - M) / 2;
  const int gy = (40 - 16) / 2;
  const QImage image = button.RenderImage();
  const QImage face = RenderColorButtonFace(40, 40, clWhite, false);
  EXPECT_EQ(image.pixel(gx + 12, gy + 2), qRgb(255, 0, 0));
  // This point is in the glyph's blue quarter, so the button's face must show through.
  EXPECT_EQ(image.pixel(gx + 2, gy + 12), face.pixel(gx + 2, gy + 12));

  // Pressed, everything moves one pixel right and down.
  button.SetGroupIndex(1);
  // Down holds only in a group, which is why the group index is set first.
  button.SetDown(true);
  EXPECT_EQ(button.RenderImage().pixel(gx + 1, gy + 1), qRgb(255, 0, 0));
  // The glyph's old corner pixel is uncovered once the glyph has moved.
  EXPECT_NE(button.RenderImage().pixel(gx, gy), qRgb(255, 0, 0));
}

// A parent with buttons; clicks go to computed points.
class ColorButtonMouse : public ::testing::Test {
 protected:
  void SetUp() override {
    // Siblings of other kinds share the panel, as on a real form.
    new QLabel("Frage", &panel);
    first = new TdxfColorButton(&panel);
    // A plain widget between the two buttons, so that a search for group members among the
    // siblings meets other kinds too.
    new QWidget(&panel);
    second = new TdxfColorButton(&panel);
    for (TdxfColorButton* b : {first, second}) {
      b->resize(40, 40);
      b->SetGroupIndex(1);
    }
    second->move(50, 0);
  }
  // sendEvent hands the event straight to the button, wherever the point lies, so the button
  // itself has to turn down points outside its round area.
  static void ClickAt(TdxfColorButton* b, QPoint p) {
    Press(b, p);
    Release(b, p);
  }
  QWidget panel;
  TdxfColorButton* first = nullptr;
  TdxfColorButton* second = nullptr;
  const QPoint centre{20, 20};
  // Inside the widget's rectangle but outside the ellipse.
  const QPoint corner{1, 1};
};

TEST_F(ColorButtonMouse, CornerClickDoesNothingCentreClickPutsDown) {
  ClickCounter clicks(first);
  ClickAt(first, corner);
  EXPECT_EQ(clicks.count, 0);
  EXPECT_FALSE(first->Down());
  EXPECT_FALSE(first->ShownDown());
  ClickAt(first, centre);
  EXPECT_EQ(clicks.count, 1);
  EXPECT_TRUE(first->Down());
}

TEST_F(ColorButtonMouse, OneButtonOfTheGroupIsDown) {
  ClickAt(first, centre);
  EXPECT_TRUE(first->Down());
  ClickAt(second, centre);
  EXPECT_TRUE(second->Down());
  EXPECT_FALSE(first->Down());
  EXPECT_FALSE(first->ShownDown());
  // A second click on the button that is down leaves it down, since AllowAllUp has not been set.
  ClickAt(second, centre);
  EXPECT_TRUE(second->Down());
  // Through the property as well.
  first->SetDown(true);
  EXPECT_TRUE(first->Down());
  EXPECT_FALSE(second->Down());
  // Another group is left alone.
  second->SetGroupIndex(2);
  // With index 2 the second button has left the group, so putting it down must not raise the
  // first.
  second->SetDown(true);
  EXPECT_TRUE(first->Down());
}

TEST_F(ColorButtonMouse, UngroupedButtonIsNeverDown) {
  TdxfColorButton* b = first;
  // Index 0 means no group: the button looks pressed while held, but SetDown and a full click both
  // leave Down false.
  b->SetGroupIndex(0);
  b->SetDown(true);
  EXPECT_FALSE(b->Down());
  ClickCounter clicks(b);
  Press(b, centre);
  EXPECT_TRUE(b->ShownDown());
  Release(b, centre);
  EXPECT_EQ(clicks.count, 1);
  EXPECT_FALSE(b->Down());
  EXPECT_FALSE(b->ShownDown());
}

TEST_F(ColorButtonMouse, ReleaseOutsideChangesNothing) {
  ClickCounter clicks(first);
  // Put down beforehand, to show that an abandoned press on the first button does not raise it.
  second->SetDown(true);
  Press(first, centre);
  EXPECT_TRUE(first->ShownDown());
  // Near the lower left corner: still within the rectangle, but off the ellipse.
  Move(first, QPoint(1, 38));
  EXPECT_FALSE(first->ShownDown());  // left the round area while held
  Move(first, centre);
  EXPECT_TRUE(first->ShownDown());  // and shows pressed again on return
  // No move comes before this release, so its own position has to cancel the click although the
  // button still looks pressed.
  Release(first, QPoint(39, 0));
  EXPECT_EQ(clicks.count, 0);
  EXPECT_FALSE(first->Down());
  EXPECT_FALSE(first->ShownDown());
  EXPECT_TRUE(second->Down());
}

TEST_F(ColorButtonMouse, AllowAllUpLetsTheDownButtonGoUp) {
  // Set on the first button only; its second click then raises it and leaves the whole group up.
  first->SetAllowAllUp(true);
  ClickAt(first, centre);
  EXPECT_TRUE(first->Down());
  ClickAt(first, centre);
  EXPECT_FALSE(first->Down());
  EXPECT_FALSE(second->Down());
}

TEST_F(ColorButtonMouse, DisabledButtonDoesNotClick) {
  ClickCounter clicks(first);
  first->setEnabled(false);
  // Click is called directly, so the disabled state has to be respected there and not just in the
  // mouse handling.
  first->Click();
  EXPECT_EQ(clicks.count, 0);
  first->setEnabled(true);
  first->Click();
  EXPECT_EQ(clicks.count, 1);
}

TEST_F(ColorButtonMouse, AcceleratorOfAnyCaptionLineClicks) {
  // The accelerator is in the second line, so looking at the first line alone would miss it.
  second->SetCaption({"Ja", "&Nein"});
  ClickCounter clicks(second);
  panel.show();
  // Shortcuts fire only in the active window, so the panel is shown and activated before the key
  // is sent.
  QApplication::setActiveWindow(&panel);
  QApplication::processEvents();
  ASSERT_TRUE(panel.isActiveWindow());
  // A key press that is not spontaneous goes through the shortcut map first.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_N, Qt::AltModifier, "n");
  // The key goes to the panel, not to the button, so only the shortcut can cause the click.
  QApplication::sendEvent(&panel, &press);
  EXPECT_EQ(clicks.count, 1);
  EXPECT_FALSE(second->Down());  // a click, not a press
}

}  // namespace
}  // namespace varnis::controls
