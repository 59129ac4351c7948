// Renders a form with every visual component into a PNG file, so a person
// can look at what the controls draw:
//   QT_QPA_PLATFORM=offscreen varnis_controls_demo out.png
// (scripts/controls-screenshot.sh builds and runs it).
#include "base/date_entry.h"
#include "base/date_entry_edit.h"
#include "base/dialog_style.h"
#include "controls/align_layout.h"
#include "controls/amemo.h"
#include "controls/color_button.h"
#include "controls/container.h"
#include "controls/image_button.h"
#include "controls/ribbon.h"
#include "controls/taskpane_label.h"
#include "controls/title_panel.h"
#include "controls/url_label.h"
#include "controls/version_label.h"
#include "platform/core/date_time.h"
#include "platform/core/program.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStandardItemModel>
#include <QTreeView>

#include <clocale>
#include <cstdio>

using namespace varnis;
using namespace varnis::controls;

namespace {

// A small picture for the image button and the title panel.
QImage Symbol(QColor fill, int size) {
  // A new QImage holds uninitialised pixels, so it is cleared before painting. The clearing uses
  // full transparency because the corners outside the circle stay unpainted and must let the
  // control's background through.
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(fill);
  p.setPen(QPen(Qt::black, 1));
  // The inset leaves room for the one-pixel outline and its smoothing. For size 32 the circle
  // spans 2 to 29, and the stroke below runs down x = 16 from y = 6 to y = 24.
  p.drawEllipse(2, 2, size - 5, size - 5);
  p.drawLine(size / 2, 6, size / 2, size - 8);
  return image;
}

// A background picture: a sky fading into a hill with a path across it.
QImage Landscape(int width, int height) {
  // This format has no alpha, and its memory starts undefined. The sky therefore fills the whole
  // rectangle first, and the hill and the path are painted over it.
  QImage image(width, height, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, height);
  sky.setColorAt(0, QColor(196, 222, 246));
  sky.setColorAt(1, QColor(255, 255, 255));
  p.fillRect(image.rect(), sky);
  QPainterPath hill;
  // Heights count from the top edge. At 144 x 96 the hill's outline starts at y = 72 on the left
  // and ends at y = 52.8 on the right, then closes along the bottom edge.
  hill.moveTo(0, height * 0.75);
  hill.cubicTo(width * 0.3, height * 0.45, width * 0.6, height * 0.9, width, height * 0.55);
  hill.lineTo(width, height);
  hill.lineTo(0, height);
  hill.closeSubpath();
  p.fillPath(hill, QColor(168, 206, 150));
  p.setPen(QPen(QColor(230, 214, 170), 3));
  p.drawLine(QPointF(width * 0.15, height), QPointF(width * 0.55, height * 0.7));
  return image;
}

// The header's picture: white on the left, where title and caption stand,
// warming towards the right.
QImage HeaderPicture(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient ground(0, 0, width, 0);
  ground.setColorAt(0, QColor(255, 255, 255));
  // The second white stop keeps the ground flat before the warming begins: at width 640 it is pure
  // white up to x = 352.
  ground.setColorAt(0.55, QColor(255, 255, 255));
  ground.setColorAt(1, QColor(255, 226, 160));
  p.fillRect(image.rect(), ground);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(255, 200, 90), 2));
  // Five rings with radii 40 to 120 share a centre 20 pixels from the right edge. In the 640 x 64
  // header that is (620, 32), so even the smallest ring is cut off by the image's edges.
  for (int r = 40; r <= 120; r += 20) p.drawEllipse(QPoint(width - 20, height / 2), r, r);
  return image;
}

// Tells a control the mouse is over it, so that it shows its hover look.
void Hover(QWidget* widget) {
  const QPointF inside(2, 2);
  // The event wants the same point in widget, window and screen coordinates. sendEvent delivers it
  // before returning and doesn't take ownership, so a local event object is enough.
  QEnterEvent enter(inside, widget->mapTo(widget->window(), inside),
                    widget->mapToGlobal(inside));
  QApplication::sendEvent(widget, &enter);
}

// A small caption over a group of controls.
TmxTaskPaneLabel* GroupCaption(QWidget* parent, int x, int y, int width, const QString& text) {
  auto* label = new TmxTaskPaneLabel(parent);
  label->setGeometry(x, y, width, 18);
  label->SetCaption(text);
  return label;
}

// A ribbon with two tabs, large and small buttons, a disabled command and a
// quick-access bar, in the default skin.
int RenderRibbon(const char* file) {
  // The ribbon and the actions are children of this local form, which deletes them on return. A
  // QApplication must already exist, so this runs only from main.
  QWidget form;
  form.resize(640, 150);
  auto* ribbon = new TRibbon(&form);
  ribbon->setGeometry(0, 0, 640, ribbon->PreferredHeight());
  TRibbonTab* start = ribbon->AddTab("ritStart", "Start");
  ribbon->AddTab("ritHelp", "Service und Hilfe");
  std::vector<QAction*> actions;
  auto action = [&](const char* text, QColor colour) {
    // The literals hold UTF-8 text with umlauts, hence the explicit conversion. An ampersand in a
    // text marks the mnemonic letter of the command.
    auto* a = new QAction(QIcon(QPixmap::fromImage(Symbol(colour, 32))), QString::fromUtf8(text), &form);
    actions.push_back(a);
    return a;
  };
  TRibbonGroup* send = start->AddGroup("Übergabe an Keldra");
  send->AddLargeButton(action("Übergabe", QColor(0, 120, 215)));
  send->AddSmallButton(action("Mit Gewerk", QColor(0, 160, 0)));
  TRibbonGroup* edit = start->AddGroup("Bearbeiten");
  edit->AddLargeButton(action("&Editieren", QColor(230, 160, 0)));
  edit->AddSmallButton(action("&Kopieren", QColor(120, 120, 120)));
  edit->AddSmallButton(action("&Einfügen", QColor(120, 120, 120)));
  QAction* remove = action("&Löschen", QColor(200, 0, 0));
  remove->setEnabled(false);
  edit->AddSmallButton(remove);
  ribbon->AddQuickAccess(action("Aufklappen", QColor(0, 120, 215)));
  ribbon->AddQuickAccess(action("Zuklappen", QColor(0, 120, 215)));
  ribbon->SetColorSchemeName("Blue");
  form.show();
  QApplication::processEvents();
  // White goes in first because the image starts undefined and render may leave pixels untouched.
  QImage shot(form.size(), QImage::Format_ARGB32);
  shot.fill(Qt::white);
  form.render(&shot);
  // The file name's suffix picks the image format. The result serves directly as the exit code: 0
  // when written, 1 when not.
  return shot.save(QString::fromLocal8Bit(file)) ? 0 : 1;
}

}  // namespace

// Exit codes: 2 for a missing argument, 1 when an image can't be written, 0 on success.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png [RIBBON.png]\n", argv[0]);
    return 2;
  }
  platform::SetProgramBaseName("Varnis4");
  QApplication app(argc, argv);
  // On Unix the QApplication constructor adopts the user's locale, so this has to follow it.
  // Otherwise a German locale would make the C library read and write decimals with a comma.
  std::setlocale(LC_NUMERIC, "C");
  // Set before any widget exists, so that all of them start out with the same font.
  QApplication::setFont(QFont("DejaVu Sans", 9));
  base::InitSmartDateEntry();

  QWidget form;
  form.resize(640, 520);
  form.setAutoFillBackground(true);

  auto* title = new TDialogTitlePanelEx(&form);
  title->setGeometry(0, 0, 640, 64);
  title->SetTitle("Ankündigung");
  // Drawn at exactly the panel's size, 640 x 64.
  title->SetBitmap(HeaderPicture(640, 64));
  title->SetCaption("Vorankündigung an die zuständige Behörde: Angaben zur Baustelle");
  title->SetIcon(Symbol(QColor(255, 215, 103), 32));

  auto* body = new TmxContainer(&form);
  // The body starts where the title panel ends: 64 + 456 gives the form's height of 520. Positions
  // of the body's children count from its own corner, so y = 56 there is y = 120 in the form.
  body->setGeometry(0, 64, 640, 456);
  base::StyleGradientContainer(*body);

  auto* heading = new TmxTaskPaneLabel(body);
  heading->setGeometry(16, 12, 300, 20);
  heading->SetCaption("Gefährdungskatalog");

  auto* line = new TmxTaskPaneLine(body);
  line->setGeometry(16, 34, 608, 11);
  line->SetBeginColor(platform::RGB(0, 84, 227));
  line->SetEndColor(platform::RGB(255, 255, 255));

  // The buttons only refer to these lists, so they must live until the form has been rendered. As
  // locals of main they do.
  TImageList images(24, 24);
  images.Add(Symbol(QColor(120, 180, 255), 24));
  TImageList hotImages(24, 24);
  hotImages.Add(Symbol(QColor(255, 190, 60), 24));
  TImageList disabledImages(24, 24);
  disabledImages.Add(Symbol(QColor(200, 200, 200), 24));
  auto imageButton = [&](int x, int y) {
    auto* button = new TmxImageButton(body);
    button->setGeometry(x, y, 32, 32);
    button->SetNormal(&images);
    button->SetHot(&hotImages);
    button->SetDisabled(&disabledImages);
    // A button starts with index -1, which shows no image. Each list holds one image, so 0 is the
    // only index that draws, whichever list the state selects.
    button->SetImageIndex(0);
    return button;
  };
  imageButton(16, 56);

  auto* yes = new TdxfColorButton(body);
  yes->setGeometry(64, 52, 72, 72);
  yes->SetColor(platform::RGB(0, 160, 0));
  yes->SetCaption({"Ja"});
  // Both buttons carry group index 1, and only this one is put down, so the picture shows a
  // pressed and a released button side by side.
  yes->SetGroupIndex(1);
  yes->SetDown(true);
  auto* no = new TdxfColorButton(body);
  no->setGeometry(144, 52, 72, 72);
  no->SetColor(platform::RGB(200, 0, 0));
  no->SetCaption({"Nein"});
  no->SetGroupIndex(1);

  auto urlLabel = [&](int x, int y) {
    auto* url = new TURLLabel(body);
    url->setGeometry(x, y, 150, 20);
    url->setText("info@ortelan.example");
    url->SetURL("info@ortelan.example");
    return url;
  };
  urlLabel(240, 56);

  // Texts of the program's own version block, as the information window
  // shows them; the prefix is set after the field, which brings its own.
  auto versionLabel = [&](int x, int y, TVersionResources resource, const QString& prefix) {
    auto* version = new TVersionLabel(body);
    version->move(x, y);
    version->SetVersionResource(resource);
    // With an empty prefix the call is skipped, so the label keeps the one its field brought. The
    // short file version below relies on this.
    if (!prefix.isEmpty()) version->SetInfoPrefix(prefix);
    return version;
  };
  versionLabel(240, 80, TVersionResources::vrProductName, "Programm:");
  versionLabel(240, 98, TVersionResources::vrFileVersion, "Version:");
  versionLabel(240, 116, TVersionResources::vrCompanyName, "Hersteller:");
  versionLabel(440, 88, TVersionResources::vrShortFileVersion, "");

  auto* date = new base::TSmartDateEdit(body);
  date->setGeometry(440, 56, 120, 24);
  // A fixed date keeps the picture the same whatever day the program runs.
  date->SetDate(platform::EncodeDate(2026, 12, 17));

  // The same controls in their other states.
  auto* statesLine = new TmxTaskPaneLine(body);
  statesLine->setGeometry(16, 150, 608, 11);
  statesLine->SetBeginColor(platform::RGB(0, 84, 227));
  statesLine->SetEndColor(platform::RGB(255, 255, 255));

  GroupCaption(body, 16, 164, 184, "Maus darüber");
  // This button and the next label are kept in variables because their hover look is triggered
  // only after the form is shown.
  auto* hotButton = imageButton(16, 188);
  auto* hotUrl = urlLabel(56, 194);

  GroupCaption(body, 216, 164, 248, "Gesperrt");
  imageButton(216, 188)->setEnabled(false);
  auto* disabledNo = new TdxfColorButton(body);
  disabledNo->setGeometry(256, 184, 56, 56);
  disabledNo->SetColor(platform::RGB(200, 0, 0));
  disabledNo->SetCaption({"Nein"});
  disabledNo->setEnabled(false);
  urlLabel(320, 190)->setEnabled(false);
  auto* disabledDate = new base::TSmartDateEdit(body);
  disabledDate->setGeometry(320, 214, 110, 24);
  disabledDate->SetDate(platform::EncodeDate(2026, 12, 17));
  disabledDate->setEnabled(false);

  GroupCaption(body, 480, 164, 144, "Bildhintergrund");
  auto* picture = new TmxContainer(body);
  picture->setGeometry(480, 186, 144, 96);
  picture->Background().SetBitmap(Landscape(144, 96));
  // A container paints a solid colour by default, so the bitmap needs this style to be chosen as
  // well.
  picture->Background().SetStyle(TmxBackgroundStyle::btBitmap);
  picture->SetLineColor(platform::RGB(94, 94, 94));
  // The first | joins two single lines into a set and the others add to that set: 1, 2, 4 and 8
  // give 15, all four sides.
  picture->SetLines(TmxBorderLine::blLeft | TmxBorderLine::blRight | TmxBorderLine::blTop |
                    TmxBorderLine::blBottom);
  // A child of the picture container, so its position is relative to that: (8, 6) here is (488,
  // 256) in the form.
  auto* onPicture = new TmxTaskPaneLabel(picture);
  onPicture->setGeometry(8, 6, 128, 18);
  onPicture->SetCaption("Baustelle");

  auto* memo = new TAMemo(body);
  memo->setGeometry(16, 296, 296, 144);
  memo->setPlainText(
      "Absturz von Personen bei Arbeiten an Dachkanten.\n\n"
      "Maßnahme: Seitenschutz nach DIN EN 13374 anbringen; "
      "Öffnungen sicher abdecken und kennzeichnen.");

  // The view doesn't own its model, so the model has to outlive the rendering. The model in turn
  // owns the items appended to it.
  QStandardItemModel model;
  auto* trade = new QStandardItem("001 Gerüstbau");
  auto* activity = new QStandardItem("001.001 Auf- und Abbau");
  activity->appendRow(new QStandardItem("Absturz"));
  trade->appendRow(activity);
  model.appendRow(trade);
  model.appendRow(new QStandardItem("002 Dachdeckerarbeiten"));
  model.setHorizontalHeaderLabels({"Gewerk / Tätigkeit"});
  auto* tree = new QTreeView(body);
  tree->setGeometry(328, 296, 296, 144);
  tree->setModel(&model);
  // Expands the rows present now, so it comes after the model is filled and attached.
  tree->expandAll();

  form.show();
  // Lets the events that showing the form has queued run, so the controls are laid out before they
  // get the hover event and are rendered.
  QApplication::processEvents();
  Hover(hotButton);
  Hover(hotUrl);
  QApplication::processEvents();
  QImage shot(form.size(), QImage::Format_ARGB32);
  shot.fill(Qt::white);
  form.render(&shot);
  // A failure here ends the run before the ribbon picture is attempted.
  if (!shot.save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  // The ribbon is drawn only when a second file name is given, and its result then becomes the
  // exit code.
  return argc > 2 ? RenderRibbon(argv[2]) : 0;
}
