// Placement of children, border lines, transparency and blending of the
// task-pane containers, labels and lines.
#include "base/dialog_style.h"
#include "controls/align_layout.h"
#include "controls/container.h"
#include "controls/image_button.h"
#include "controls/taskpane_label.h"

#include "platform/core/tcolor.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

namespace varnis::controls {
namespace {

using varnis::platform::RGB;
using varnis::platform::ResetSystemColors;
using varnis::platform::SetSystemColor;

// A form whose every pixel tells where it is.
QRgb Pattern(int x, int y) { return qRgb(x & 0xFF, y & 0xFF, (x * 7 + y * 3) & 0xFF); }

class PatternForm : public QWidget {
 public:
  PatternForm() { resize(200, 150); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QImage image(size(), QImage::Format_RGB32);
    for (int y = 0; y < height(); ++y)
      for (int x = 0; x < width(); ++x) image.setPixel(x, y, Pattern(x, y));
    QPainter(this).drawImage(0, 0, image);
  }
};

TEST(AlignBounds, StripsAreTakenInAlignmentOrder) {
  const TRect client(6, 6, 94, 74);
  const std::vector<TAlignItem> items = {
      {TAlign::alClient, Bounds(0, 0, 5, 5)},     // what is left
      {TAlign::alLeft, Bounds(0, 0, 10, 3)},      // after top and bottom
      {TAlign::alTop, Bounds(0, 30, 7, 8)},       // second from the top (larger Top)
      {TAlign::alTop, Bounds(0, 0, 7, 5)},        // first from the top
      {TAlign::alBottom, Bounds(0, 0, 7, 4)},
      {TAlign::alRight, Bounds(0, 0, 12, 3)},
      {TAlign::alNone, Bounds(3, 4, 5, 6)},       // keeps its bounds
  };
  const std::vector<TRect> out = AlignBounds(client, items);
  EXPECT_EQ(out[3], TRect(6, 6, 94, 11));
  EXPECT_EQ(out[2], TRect(6, 11, 94, 19));
  EXPECT_EQ(out[4], TRect(6, 70, 94, 74));
  EXPECT_EQ(out[1], TRect(6, 19, 16, 70));
  EXPECT_EQ(out[5], TRect(82, 19, 94, 70));
  EXPECT_EQ(out[0], TRect(16, 19, 82, 70));
  EXPECT_EQ(out[6], Bounds(3, 4, 5, 6));
}

TEST(ContainerLayout, ChildrenSitInsideTheBorderPlusOnePixel) {
  TmxContainer container;
  container.show();  // a shown container realigns on every resize at once
  QWidget* child = new QWidget(&container);
  child->show();  // children added to a shown widget start hidden in Qt
  SetAlign(child, TAlign::alClient);
  EXPECT_EQ(TRect::FromQRect(child->geometry()), TRect(6, 6, 44, 44));

  QWidget* top = new QWidget(&container);
  top->resize(10, 8);
  top->show();
  SetAlign(top, TAlign::alTop);
  EXPECT_EQ(TRect::FromQRect(top->geometry()), TRect(6, 6, 44, 14));
  EXPECT_EQ(TRect::FromQRect(child->geometry()), TRect(6, 14, 44, 44));

  container.Border().SetTop(10);  // a border change realigns at once
  EXPECT_EQ(TRect::FromQRect(top->geometry()), TRect(6, 11, 44, 19));
  container.resize(80, 50);
  EXPECT_EQ(TRect::FromQRect(child->geometry()), TRect(6, 19, 74, 44));
  top->hide();  // hidden children take no room
  EXPECT_EQ(TRect::FromQRect(child->geometry()), TRect(6, 11, 74, 44));
}

TEST(ContainerPaint, BorderLinesInTheLineColour) {
  PatternForm form;
  TmxContainer* c = new TmxContainer(&form);
  c->setGeometry(10, 10, 100, 50);
  c->Background().SetColor(RGB(240, 240, 240));
  c->SetLineColor(RGB(0, 0, 200));
  c->SetLines(TmxBorderLine::blTop | TmxBorderLine::blBottom);
  QImage img = c->RenderImage();
  const QRgb line = qRgb(0, 0, 200), fill = qRgb(240, 240, 240);
  for (int x : {0, 50, 99}) {
    EXPECT_EQ(img.pixel(x, 0), line) << x;
    EXPECT_EQ(img.pixel(x, 49), line) << x;
    EXPECT_EQ(img.pixel(x, 1), fill) << x;
  }
  EXPECT_EQ(img.pixel(0, 25), fill);

  c->SetLines(TmxBorderLine::blLeft | TmxBorderLine::blRight);
  img = c->RenderImage();
  EXPECT_EQ(img.pixel(0, 0), line);
  EXPECT_EQ(img.pixel(99, 49), line);
  EXPECT_EQ(img.pixel(50, 0), fill);
  EXPECT_EQ(BorderLineSegment(TmxBorderLine::blBottom, 100, 50), (TLineSegment{-5, 49, 105, 49}));
}

TEST(ContainerPaint, NestedTransparentItemsShowTheForm) {
  PatternForm form;
  TmxContainer* outer = new TmxContainer(&form);
  outer->setGeometry(10, 20, 120, 90);
  outer->Background().SetStyle(TmxBackgroundStyle::btTransparent);
  TmxContainer* inner = new TmxContainer(outer);
  inner->setGeometry(30, 7, 60, 40);
  inner->Background().SetStyle(TmxBackgroundStyle::btTransparent);
  TmxTaskPaneLabel* label = new TmxTaskPaneLabel(inner);
  label->setGeometry(5, 6, 30, 20);
  label->SetPen(TmxPen{0, 0});  // no underline, no caption: only what lies behind

  const QImage img = label->RenderImage();
  for (auto [x, y] : {std::pair{0, 0}, {29, 19}, {13, 7}}) {
    EXPECT_EQ(img.pixel(x, y), Pattern(10 + 30 + 5 + x, 20 + 7 + 6 + y)) << x << "," << y;
  }
  // A windowless sibling on the form that overlaps shows too.
  TImageList list(4, 4);
  QImage red(4, 4, QImage::Format_ARGB32);
  red.fill(qRgb(255, 0, 0));
  list.Add(red);
  TmxImageButton* button = new TmxImageButton(&form);
  button->setGeometry(40, 30, 10, 10);
  button->SetNormal(&list);
  button->SetImageIndex(0);
  const QImage withButton = outer->RenderImage();
  // Image at (2, 3) inside the button: margin 2, centred vertically.
  EXPECT_EQ(withButton.pixel(40 + 2 - 10, 30 + 3 - 20), qRgb(255, 0, 0));
  EXPECT_EQ(withButton.pixel(0, 0), Pattern(10, 20));
  delete button;
}

TEST(ContainerPaint, AlphaBlendOverTheParent) {
  PatternForm form;
  TmxContainer* c = new TmxContainer(&form);
  c->setGeometry(20, 30, 60, 40);
  c->Background().SetColor(RGB(200, 100, 50));
  QImage img = c->RenderImage();
  EXPECT_EQ(img.pixel(10, 10), qRgb(200, 100, 50));

  c->Background().SetAlphaBlend(128);
  img = c->RenderImage();
  for (auto [x, y] : {std::pair{0, 0}, {10, 10}, {59, 39}}) {
    const uint32_t behind = Pattern(20 + x, 30 + y) & 0x00FFFFFF;
    const uint32_t expected = BlendPixel(behind, 0x00C86432, 255 - 128) | 0xFF000000u;
    EXPECT_EQ(img.pixel(x, y), expected) << x << "," << y;
  }
}

TEST(ContainerStyle, TitlePanelStyleIsASkinGradientWithAFullFrame) {
  SetSystemColor(15, 0x000001);  // body
  SetSystemColor(16, 0x000002);  // head
  SetSystemColor(18, 0x000003);  // line
  TmxContainer container;
  base::StyleGradientContainer(container);
  ResetSystemColors();
  const auto& background = container.Background();
  EXPECT_EQ(background.Style(), TmxBackgroundStyle::btGradient);
  EXPECT_EQ(background.Gradient().BeginColor(), 0x000001u);
  EXPECT_EQ(background.Gradient().EndColor(), 0x000002u);
  EXPECT_EQ(background.Gradient().DrawStyle(), TmxGradientStyle::gtTopToBottom);
  EXPECT_EQ(container.LineColor(), 0x000003u);
  EXPECT_EQ(container.Lines(), TmxBorderLine::blLeft | TmxBorderLine::blRight | TmxBorderLine::blTop |
                                   TmxBorderLine::blBottom);
}

TEST(TaskPaneLabel, AutoSizeFollowsTheTextAndTheUnderline) {
  TmxTaskPaneLabel label;
  label.SetCaption(QStringLiteral("Gefährdung"));
  label.SetAutoSize(true);
  const QFontMetrics fm(label.Font());
  const QRect text = fm.boundingRect(QRect(0, 0, 1 << 20, 1 << 20), Qt::AlignLeft | Qt::TextShowMnemonic,
                                     QStringLiteral("Gefährdung"));
  EXPECT_EQ(label.width(), text.width());
  EXPECT_EQ(label.height(), text.height() + 1 + 1);  // Distance 1 + pen width 1

  label.SetCaption(QString());
  EXPECT_EQ(label.height(), 2);
  label.SetAutoSize(false);
  label.resize(60, 20);
  label.SetLayout(TTextLayout::tlTop);
  // Empty caption: the navy underline still runs on row 0 + Distance.
  const QImage img = label.RenderImage();
  EXPECT_EQ(img.pixel(0, 1), qRgb(0, 0, 128));
  EXPECT_EQ(img.pixel(59, 1), qRgb(0, 0, 128));
}

TEST(TaskPaneLine, EdgeColoursDriveTheGradient) {
  PatternForm form;
  TmxTaskPaneLine* line = new TmxTaskPaneLine(&form);
  line->move(10, 10);
  EXPECT_EQ(line->BeginColor(), 0xFFEFDBu);
  line->SetBeginColor(RGB(0, 0, 0));
  line->SetEndColor(RGB(0, 0, 255));
  EXPECT_EQ(line->Background().Gradient().EndColor(), RGB(0, 0, 255));
  EXPECT_EQ(line->EdgeColor(7), 0xFFFFFFu);
  const QImage img = line->RenderImage();
  // Inside the margins the 90 pixel wide gradient: its first column shows
  // entry 3 (bands 1 to 3 start at x = 0), two steps of 255 / 255 from black.
  EXPECT_EQ(img.pixel(5, 5), qRgb(0, 0, 2));
  EXPECT_EQ(img.pixel(2, 2), Pattern(12, 12));   // the margins show the form
  EXPECT_EQ(img.pixel(50, 6), Pattern(60, 16));  // one row high band at y = 5
}

}  // namespace
}  // namespace varnis::controls
