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
#include "controls/taskpane_label.h"
#include "controls/title_panel.h"
#include "controls/url_label.h"
#include "controls/version_label.h"
#include "platform/core/date_time.h"
#include "platform/core/program.h"

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QTreeView>

#include <clocale>
#include <cstdio>

using namespace varnis;
using namespace varnis::controls;

namespace {

// A small picture for the image button and the title panel.
QImage Symbol(QColor fill, int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(fill);
  p.setPen(QPen(Qt::black, 1));
  p.drawEllipse(2, 2, size - 5, size - 5);
  p.drawLine(size / 2, 6, size / 2, size - 8);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  platform::SetProgramBaseName("Varnis4");
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setFont(QFont("DejaVu Sans", 9));
  base::InitSmartDateEntry();

  QWidget form;
  form.resize(640, 520);
  form.setAutoFillBackground(true);

  auto* title = new TDialogTitlePanelEx(&form);
  title->setGeometry(0, 0, 640, 64);
  title->SetTitle("Ankündigung");
  title->SetCaption("Vorankündigung an die zuständige Behörde: Angaben zur Baustelle");
  title->SetIcon(Symbol(QColor(255, 215, 103), 32));

  auto* body = new TmxContainer(&form);
  body->setGeometry(0, 64, 640, 456);
  base::StyleGradientContainer(*body);

  auto* heading = new TmxTaskPaneLabel(body);
  heading->setGeometry(16, 12, 300, 20);
  heading->SetCaption("Gefährdungskatalog");

  auto* line = new TmxTaskPaneLine(body);
  line->setGeometry(16, 34, 608, 11);
  line->SetBeginColor(platform::RGB(0, 84, 227));
  line->SetEndColor(platform::RGB(255, 255, 255));

  TImageList images(24, 24);
  images.Add(Symbol(QColor(120, 180, 255), 24));
  auto* imageButton = new TmxImageButton(body);
  imageButton->setGeometry(16, 56, 32, 32);
  imageButton->SetNormal(&images);
  imageButton->SetImageIndex(0);

  auto* yes = new TdxfColorButton(body);
  yes->setGeometry(64, 52, 72, 72);
  yes->SetColor(platform::RGB(0, 160, 0));
  yes->SetCaption({"Ja"});
  yes->SetGroupIndex(1);
  yes->SetDown(true);
  auto* no = new TdxfColorButton(body);
  no->setGeometry(144, 52, 72, 72);
  no->SetColor(platform::RGB(200, 0, 0));
  no->SetCaption({"Nein"});
  no->SetGroupIndex(1);

  auto* url = new TURLLabel(body);
  url->setGeometry(240, 56, 300, 20);
  url->setText("info@ortelan.example");
  url->SetURL("mailto:info@ortelan.example");

  auto* version = new TVersionLabel(body);
  version->setGeometry(240, 80, 300, 20);
  version->SetInfoPrefix("Version ");
  version->SetShowInfoPrefix(true);
  version->SetVersionResource(TVersionResources::vrFileVersion);

  auto* date = new base::TSmartDateEdit(body);
  date->setGeometry(240, 104, 120, 24);
  date->SetDate(platform::EncodeDate(2026, 12, 17));

  auto* memo = new TAMemo(body);
  memo->setGeometry(16, 140, 296, 300);
  memo->setPlainText(
      "Absturz von Personen bei Arbeiten an Dachkanten.\n\n"
      "Maßnahme: Seitenschutz nach DIN EN 13374 anbringen; "
      "Öffnungen sicher abdecken und kennzeichnen.");

  QStandardItemModel model;
  auto* trade = new QStandardItem("001 Gerüstbau");
  auto* activity = new QStandardItem("001.001 Auf- und Abbau");
  activity->appendRow(new QStandardItem("Absturz"));
  trade->appendRow(activity);
  model.appendRow(trade);
  model.appendRow(new QStandardItem("002 Dachdeckerarbeiten"));
  model.setHorizontalHeaderLabels({"Gewerk / Tätigkeit"});
  auto* tree = new QTreeView(body);
  tree->setGeometry(328, 140, 296, 300);
  tree->setModel(&model);
  tree->expandAll();

  form.show();
  QApplication::processEvents();
  QImage shot(form.size(), QImage::Format_ARGB32);
  shot.fill(Qt::white);
  form.render(&shot);
  if (!shot.save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
