/*
 * Checks the title panels from bare arithmetic up to painted pixels. Geometry functions are
 * compared with worked rectangles, while the paint tests set properties, call RenderImage and
 * inspect the resulting image, so no window has to be shown. Expectations about text come from the
 * metrics of the panel's own fonts and are ranges, because the exact glyphs vary between systems.
 * The last test follows the icon as its source switches between custom, form and application, and
 * it has to restore the application icon that it replaces.
 */
#include "controls/title_panel.h"

#include "platform/ui/qt_color.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include <gtest/gtest.h>

namespace varnis::controls {
namespace {

using varnis::platform::ToQRgb;

// The ground of the dialog panels by default. qRgb sets alpha to 255, so comparing against it also
// demands an opaque pixel.
const QRgb kWhite = qRgb(255, 255, 255);

// Makes a one-coloured icon whose edges can be found to the pixel. The format holds the colour
// value as it is, so pixel() gives back exactly what was passed in.
QImage Solid(int w, int h, QRgb color) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(color);
  return image;
}

// Bounding box of the pixels in rows [top, bottom) that differ from ground.
QRect InkBox(const QImage& image, int top, int bottom, QRgb ground) {
  // Starts as a null rectangle, which a union replaces with the other operand, so an area without
  // ink returns an empty box. Pixels at (3, 5) and (7, 9) give a box of 5 by 5 whose right() is 7.
  QRect box;
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != ground) box |= QRect(x, y, 1, 1);
  return box;
}

TEST(TitlePanelGeometry, IconAndCaptionRectangles) {
  // The icon keeps 8 pixels from the right edge and is centred vertically: 400 - 32 - 8 = 360 and
  // (60 - 32) / 2 = 14. In the next case (61 - 16) / 2 = 22.5 is cut to 22.
  EXPECT_EQ(TitlePanelIconPosition(TRect(0, 0, 400, 60), 32, 32), QPoint(360, 14));
  EXPECT_EQ(TitlePanelIconPosition(TRect(0, 0, 200, 61), 16, 16), QPoint(176, 22));
  // With an icon the caption ends 8 pixels before it, at 360 - 8 = 352. Without one it ends 8
  // pixels before the panel edge, at 392.
  EXPECT_EQ(TitlePanelExCaptionRect(TRect(0, 0, 400, 60), true, 32, 28, 32),
            TRect(28, 32, 352, 60));
  EXPECT_EQ(TitlePanelExCaptionRect(TRect(0, 0, 400, 60), false, 0, 28, 32),
            TRect(28, 32, 392, 60));
  // The buffer is no larger than the second size: a width of 2000 is cut to 800, while a height of
  // 60 stays. A panel that is smaller in both directions keeps its own size.
  EXPECT_EQ(TitlePanelExBufferSize(QSize(2000, 60), QSize(800, 600)), QSize(800, 60));
  EXPECT_EQ(TitlePanelExBufferSize(QSize(400, 60), QSize(800, 600)), QSize(400, 60));
}

TEST(TitlePanelDefaults, SizesColoursAndPositions) {
  TCustomTitlePanel custom;
  EXPECT_EQ(custom.size(), QSize(200, 38));
  EXPECT_EQ(custom.Color(), varnis::platform::clGray);
  EXPECT_EQ(custom.IconType(), TIconType::itCustom);

  TDialogTitlePanel panel;
  EXPECT_EQ(panel.size(), QSize(200, 60));
  EXPECT_EQ(panel.Color(), varnis::platform::clWhite);
  // The paint tests below count from these default positions, 17, 11 for the title and 28, 32 for
  // the caption, so changing a default means changing their numbers too.
  EXPECT_EQ(QPoint(panel.TitleLeft(), panel.TitleTop()), QPoint(17, 11));
  EXPECT_EQ(QPoint(panel.CaptionLeft(), panel.CaptionTop()), QPoint(28, 32));
  TDialogTitlePanelEx ex;
  EXPECT_EQ(ex.size(), QSize(200, 60));
  EXPECT_EQ(ex.Color(), varnis::platform::clWhite);
}

TEST(TitlePanelPaint, GroundEtchedLineAndIcon) {
  TDialogTitlePanel panel;
  panel.resize(400, 60);
  panel.SetIcon(Solid(32, 32, qRgb(255, 0, 0)));
  const QImage image = panel.RenderImage();
  ASSERT_EQ(image.size(), QSize(400, 60));
  // The icon covers columns 360 to 391 and rows 14 to 45. Two opposite corners are checked inside,
  // and their direct neighbours outside must still be ground, which catches a shift by a single
  // pixel.
  EXPECT_EQ(image.pixel(360, 14), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(391, 45), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(359, 14), kWhite);
  EXPECT_EQ(image.pixel(392, 45), kWhite);
  EXPECT_EQ(image.pixel(360, 13), kWhite);
  // The etched line takes the last two rows, shadow above highlight, over the full width. Row 57
  // just above it must still be ground, and this is why the text checks stop at row 58.
  for (int x : {0, 199, 399}) {
    EXPECT_EQ(image.pixel(x, 58), ToQRgb(varnis::platform::clBtnShadow)) << x;
    EXPECT_EQ(image.pixel(x, 59), ToQRgb(varnis::platform::clBtnHighlight)) << x;
  }
  EXPECT_EQ(image.pixel(5, 57), kWhite);
}

TEST(TitlePanelPaint, TitleAndCaptionAtTheirTextCells) {
  TDialogTitlePanel panel;
  panel.resize(400, 60);
  panel.SetTitle("Titel");
  panel.SetCaption("Beschreibung");
  const QFontMetrics title(panel.TitleFont());
  const QFontMetrics caption(panel.font());
  // Row 32 divides the two searches for ink. A title font too tall for the 21 rows from 11 to 32
  // would spill into the caption's half and make both boxes meaningless.
  ASSERT_LE(11 + title.height(), 32) << "the test needs the two text cells apart";
  const QImage image = panel.RenderImage();

  // No icon is set, so any ink here is text. The left edge may lie 1 pixel before or 3 after the
  // nominal position, as glyphs have side bearings and smoothed edges.
  const QRect t = InkBox(image, 0, 32, kWhite);
  ASSERT_FALSE(t.isEmpty());
  EXPECT_GE(t.left(), 17 - 1);
  EXPECT_LE(t.left(), 17 + 3);
  EXPECT_LE(t.right(), 17 + title.horizontalAdvance("Titel"));
  EXPECT_GE(t.top(), 11);
  EXPECT_LT(t.bottom(), 11 + title.height());

  // Stops before the etched line, which would otherwise count as ink and stretch the box over the
  // full width.
  const QRect c = InkBox(image, 32, 58, kWhite);
  ASSERT_FALSE(c.isEmpty());
  EXPECT_GE(c.left(), 28 - 1);
  EXPECT_LE(c.left(), 28 + 3);
  EXPECT_LE(c.right(), 28 + caption.horizontalAdvance("Beschreibung"));
  EXPECT_LT(c.bottom(), 32 + caption.height());

  // Moving the title moves its ink by the same amount.
  panel.SetTitleLeft(40);
  panel.SetTitleTop(5);
  // The offsets are 40 - 17 = 23 and 5 - 11 = -6. Comparing whole boxes shows that the text was
  // moved without being changed in size.
  EXPECT_EQ(InkBox(panel.RenderImage(), 0, 32, kWhite), t.translated(23, -6));
}

// The same text as title and as caption: the title is written bold and so
// leaves more ink.
TEST(TitlePanelPaint, TitleStandsOutInBold) {
  TDialogTitlePanel panel;
  panel.resize(400, 60);
  EXPECT_TRUE(panel.TitleFont().bold());
  EXPECT_FALSE(panel.font().bold());
  // The size must be equal, otherwise a larger title font could leave more ink without being bold.
  EXPECT_EQ(panel.TitleFont().pointSizeF(), panel.font().pointSizeF());
  panel.SetTitle("Ankündigung");
  panel.SetCaption("Ankündigung");
  const QImage image = panel.RenderImage();
  // Counts the pixels in rows [top, bottom) that are not pure ground, so smoothed edges count in
  // full.
  auto ink = [&](int top, int bottom) {
    int count = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = 0; x < image.width(); ++x) count += image.pixel(x, y) != kWhite;
    return count;
  };
  // Demands over a quarter more ink: with 100 caption pixels the title needs at least 126. The
  // product is formed before the division, because 5 / 4 alone would be 1 in integers.
  EXPECT_GT(ink(0, 32), ink(32, 58) * 5 / 4);
}

TEST(TitlePanelPaint, PlainCaptionStaysOnOneLine) {
  TDialogTitlePanel panel;
  panel.resize(200, 60);
  panel.SetCaption(QString("Ein langer Text ").repeated(6));
  const QImage image = panel.RenderImage();
  const int lineBottom = 32 + QFontMetrics(panel.font()).height();
  // Makes sure that rows remain between the text line and the etched line. With none left, the
  // emptiness check would pass without looking at anything.
  ASSERT_LT(lineBottom, 58);
  EXPECT_TRUE(InkBox(image, lineBottom, 58, kWhite).isEmpty());
  // Cut at the right edge: ink reaches the last columns.
  EXPECT_GE(InkBox(image, 32, lineBottom, kWhite).right(), 190);
}

TEST(TitlePanelPaint, ExCaptionWrapsBeforeTheIcon) {
  TDialogTitlePanelEx panel;
  panel.resize(400, 60);
  // Moves the caption up from its default of 32, since only the rows above 58 are free and two
  // lines have to fit.
  panel.SetCaptionTop(20);
  panel.SetIcon(Solid(32, 32, qRgb(255, 0, 0)));
  panel.SetCaption(QString("Wort ").repeated(40));
  const QImage image = panel.RenderImage();
  const int lineHeight = QFontMetrics(panel.font()).height();
  // Nothing right of 352 but the icon.
  for (int y = 20; y < 58; ++y) {
    for (int x = 352; x < 400; ++x) {
      // The icon starts above the rows examined here, so its upper part is not visited. Every
      // other pixel from column 352 on must be ground, including the 8 columns between text and
      // icon.
      const bool icon = x >= 360 && x < 392 && y >= 14 && y < 46;
      ASSERT_EQ(image.pixel(x, y), icon ? qRgb(255, 0, 0) : kWhite) << x << "," << y;
    }
  }
  // A second line below the first.
  EXPECT_FALSE(InkBox(image, 20 + lineHeight, 58, kWhite).isEmpty());
  // The text area runs from 28 to 352. Ink beyond 300 shows that the first line was filled before
  // it wrapped.
  EXPECT_GE(InkBox(image, 20, 20 + lineHeight, kWhite).right(), 300);
}

TEST(TitlePanelPaint, ExStretchesItsBitmap) {
  TDialogTitlePanelEx panel;
  panel.resize(400, 60);
  // Four pixels of different colours stretched to 400 by 60 give four blocks of 200 by 30. The
  // samples on both sides of columns 199/200 and rows 29/30 must be pure colours, so the scaling
  // may not blend neighbours.
  QImage bitmap(2, 2, QImage::Format_RGB32);
  bitmap.setPixel(0, 0, qRgb(255, 0, 0));
  bitmap.setPixel(1, 0, qRgb(0, 255, 0));
  bitmap.setPixel(0, 1, qRgb(0, 0, 255));
  bitmap.setPixel(1, 1, qRgb(255, 255, 0));
  panel.SetBitmap(bitmap);
  bitmap.fill(qRgb(0, 0, 0));  // the panel keeps its own copy
  const QImage image = panel.RenderImage();
  EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(199, 29), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(200, 0), qRgb(0, 255, 0));
  EXPECT_EQ(image.pixel(399, 29), qRgb(0, 255, 0));
  EXPECT_EQ(image.pixel(0, 30), qRgb(0, 0, 255));
  // The bottom sample is taken at row 57 because the etched line is painted over the bitmap in the
  // two rows below.
  EXPECT_EQ(image.pixel(399, 57), qRgb(255, 255, 0));
  EXPECT_EQ(image.pixel(399, 58), ToQRgb(varnis::platform::clBtnShadow));
}

TEST(TitlePanelIcon, IconTypeTakesFormOrApplicationIcon) {
  // The window icon belongs to the whole application, so it is kept here and put back at the end.
  const QIcon previous = QApplication::windowIcon();
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(Solid(32, 32, qRgb(0, 0, 255)))));

  QWidget form;
  // The form is the parent and deletes the panel.
  auto* panel = new TDialogTitlePanel(&form);
  panel->SetIcon(Solid(16, 16, qRgb(0, 255, 0)));
  // A form without an icon of its own changes nothing.
  panel->SetIconType(TIconType::itForm);
  EXPECT_EQ(panel->IconType(), TIconType::itCustom);
  EXPECT_EQ(panel->Icon().size(), QSize(16, 16));

  panel->SetIconType(TIconType::itApplication);
  EXPECT_EQ(panel->IconType(), TIconType::itApplication);
  ASSERT_EQ(panel->Icon().size(), QSize(32, 32));
  EXPECT_EQ(panel->Icon().pixel(5, 5), qRgb(0, 0, 255));

  // Setting an icon directly also switches the type back to custom.
  panel->SetIcon(Solid(16, 16, qRgb(0, 255, 0)));
  EXPECT_EQ(panel->IconType(), TIconType::itCustom);

  form.setWindowIcon(QIcon(QPixmap::fromImage(Solid(32, 32, qRgb(255, 0, 255)))));
  panel->SetIconType(TIconType::itForm);
  EXPECT_EQ(panel->IconType(), TIconType::itForm);
  EXPECT_EQ(panel->Icon().pixel(5, 5), qRgb(255, 0, 255));

  // Going back to custom changes only the type. The form's icon stays, and the earlier green one
  // does not return.
  panel->SetIconType(TIconType::itCustom);
  EXPECT_EQ(panel->IconType(), TIconType::itCustom);
  EXPECT_EQ(panel->Icon().pixel(5, 5), qRgb(255, 0, 255));
  QApplication::setWindowIcon(previous);
}

}  // namespace
}  // namespace varnis::controls
