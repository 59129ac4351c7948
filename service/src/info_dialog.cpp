/*
 * Keeps the contact data per product and country, draws a default title picture and runs a
 * frameless window that works either as a timed splash screen or as an info box with an OK button.
 * TInfoDialog2 holds the settings; its Build deletes the old window and fills a new
 * TfrmInfoDialog2 from them, after which Show or ShowModal places it and starts the timer. OK
 * button, timer, click and Escape meet in OkOrTimer, which closes at once or remembers the wish
 * until SetFormCanClose(true). ShowModal needs a window to have been built earlier, for example by
 * Show, and otherwise returns 0.
 */
#include "service/info_dialog.h"

#include "base/dialogs.h"
#include "base/paths.h"
#include "controls/container.h"
#include "controls/url_label.h"
#include "controls/version_label.h"
#include "platform/core/tcolor.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace varnis::service {

using controls::TmxContainer;
using controls::TURLLabel;
using controls::TVersionLabel;
using controls::TVersionResources;

namespace {

// The size in pixels at 96 dpi. The default picture and the fixed child positions are laid out for
// these numbers, so a change here means moving those as well.
constexpr int kWidth = 450;
constexpr int kHeight = 300;
const char kTestStrip[] = "T E S T - V E R S I O N";
const char kBetaStrip[] = "B E T A - V E R S I O N";

// palette() hands out a copy, so the changed one must be set back on the widget to take effect.
void SetTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  widget->setPalette(palette);
}

QLabel* PlainLabel(QWidget* parent, const QString& text, QRect bounds) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(bounds);
  return label;
}

}  // namespace

// --- contact table --------------------------------------------------------------

const QStringList& ContactTable() {
  // Built on the first call and then kept, so callers may hold on to the returned reference.
  static const QStringList table = [] {
    QStringList lines;
    // Each line reads key=info;order;support;phone. KELDRA3 with country 41 gives the key
    // KELDRA341, while the mail parts use the product in lower case. LookupContact picks the parts
    // by position, so their order must stay as it is.
    auto group = [&](const char* product, std::initializer_list<const char*> countries) {
      for (const char* country : countries) {
        const QString c = QString::fromLatin1(country);
        const QString p = QString::fromLatin1(product).toLower();
        // One mailbox per product and country at the maker or its partner.
        lines << QStringLiteral("%1%2=info-%3-%2@%4;bestellung-%3-%2@%4;support-%3-%2@%4;+%2 30 123456-%2")
                     .arg(QString::fromLatin1(product), c, p, QString::fromLatin1(kContactMailDomain));
      }
      // Carries no '=', so ValueOf passes over it, as it does over the closing "." line.
      lines << QStringLiteral("-");
    };
    group("VARNIS2", {"49"});
    group("KELDRA3", {"39", "41", "43", "44", "49", "423", "59"});
    group("VARNIS3", {"49"});
    group("KELDRA4", {"49", "39", "41", "43", "44", "423", "59"});
    group("TASQUIN2", {"49", "39", "41", "43", "44", "423", "59"});
    group("MORVELD2", {"49", "39", "41", "43", "44", "423", "59"});
    lines << QStringLiteral(".");
    return lines;
  }();
  return table;
}

// Compares the text before the first '=' with the key, ignoring case, and returns the rest of the
// first matching line. An empty result means that no row was found; callers test for that.
QString TContactLookup::ValueOf(const QString& key) const {
  for (const QString& line : table_) {
    const int eq = line.indexOf(QLatin1Char('='));
    // eq is -1 without a '=' and 0 with an empty key; both are skipped.
    if (eq > 0 && line.left(eq).compare(key, Qt::CaseInsensitive) == 0) return line.mid(eq + 1);
  }
  return {};
}

// Empty codes take the values of the previous lookup. If the product has no row for the country,
// the row for 49 is tried, and after that the general mailbox is returned. KELDRA3 with 33
// therefore yields the KELDRA3 row of 49.
QString TContactLookup::LookupContact(QString productCode, QString countryCode, int entry) {
  if (productCode.isEmpty()) productCode = lastProduct_;
  if (countryCode.isEmpty()) countryCode = lastCountry_;
  QString text;
  QString value = ValueOf(productCode + countryCode);
  if (value.isEmpty()) {
    countryCode = QStringLiteral("49");
    value = ValueOf(productCode + countryCode);
    if (value.isEmpty())
      text = QStringLiteral("info_49@") + QString::fromLatin1(kContactMailDomain);
  }
  if (!value.isEmpty()) {
    if (value.contains(QLatin1Char(';'))) {
      const QStringList entries = value.split(QLatin1Char(';'));
      // A position outside the row falls back to the first entry: with four entries, 4 and -1 both
      // give entry 0.
      text = entry >= 0 && entry < entries.size() ? entries[entry] : entries[0];
    } else {
      text = value;
    }
  }
  // Stored after the fallback, so a lookup that had to switch to 49 leaves 49 as the remembered
  // country.
  lastProduct_ = productCode;
  lastCountry_ = countryCode;
  return text;
}

// --- default picture ----------------------------------------------------------

QImage DefaultInfoPicture() {
  QImage image(kWidth, kHeight, QImage::Format_RGB888);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Light sky above, a dark band for the white software text, a light
  // strip for the status text and the gauge.
  QLinearGradient sky(0, 0, 0, 200);
  sky.setColorAt(0, QColor(232, 241, 252));
  sky.setColorAt(1, QColor(150, 190, 235));
  p.fillRect(QRect(0, 0, kWidth, 200), sky);
  // The gradient runs over the same 200 to 250 as the rectangle filled with it, so both end
  // colours are reached at its edges.
  QLinearGradient band(0, 200, 0, 250);
  band.setColorAt(0, QColor(40, 90, 160));
  band.setColorAt(1, QColor(24, 60, 120));
  p.fillRect(QRect(0, 200, kWidth, 50), band);
  p.fillRect(QRect(0, 250, kWidth, 50), QColor(236, 242, 250));
  // A crane over a building site.
  p.setPen(QPen(QColor(230, 160, 20), 4));
  p.drawLine(400, 200, 400, 40);
  p.drawLine(340, 46, 446, 46);
  p.setPen(QPen(QColor(90, 90, 90), 1));
  p.drawLine(430, 46, 430, 110);
  // Both blocks end at y = 200 (150 + 50 and 170 + 30), standing on the upper edge of the dark
  // band.
  p.fillRect(330, 150, 50, 50, QColor(120, 135, 160));
  p.fillRect(280, 170, 40, 30, QColor(150, 160, 180));
  QFont font(QStringLiteral("DejaVu Sans"), 28, QFont::Bold);
  p.setFont(font);
  p.setPen(QColor(21, 66, 139));
  p.drawText(QRect(20, 8, 300, 44), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Varnis 4"));
  return image;
}

// --- TfrmInfoDialog2 ------------------------------------------------------------

TfrmInfoDialog2::TfrmInfoDialog2(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmInfoDialog2"));
  // Its own name among the program's windows (an untitled window takes the
  // program's title).
  setWindowTitle(QStringLiteral("Info"));
  // Finishing the dialog also deletes it, so the setters of TInfoDialog2 test window_ before they
  // use it.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlag(Qt::FramelessWindowHint);
  resize(kWidth, kHeight);

  imgPicture = new QLabel(this);
  imgPicture->setGeometry(0, 0, kWidth, kHeight);
  imgPicture->setScaledContents(true);
  // Lets clicks on the picture reach the dialog's own mousePressEvent instead of ending at the
  // label.
  imgPicture->setAttribute(Qt::WA_TransparentForMouseEvents);

  lblVersion1 = new TVersionLabel(this);
  lblVersion1->SetAutoSize(false);
  lblVersion1->SetVersionResource(TVersionResources::vrFileVersion);
  lblVersion1->SetInfoPrefix(QStringLiteral("v"));
  lblVersion1->setGeometry(300, 8, 140, 18);
  lblVersion1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  vlblKommentar = new TVersionLabel(this);
  vlblKommentar->SetVersionResource(TVersionResources::vrComments);
  vlblKommentar->hide();

  lblSoftwareText = new QLabel(this);
  QFont big = font();
  big.setPointSize(16);
  big.setBold(true);
  lblSoftwareText->setFont(big);
  // Spans y = 214 to 244, inside the dark band of the default picture, because Build colours this
  // text white.
  lblSoftwareText->setGeometry(16, 214, 300, 30);

  mxcVersionKind = new TmxContainer(this);
  mxcVersionKind->setGeometry(0, 52, kWidth, 24);
  lblVersionKind = new QLabel(mxcVersionKind);
  lblVersionKind->setGeometry(0, 0, kWidth, 24);
  lblVersionKind->setAlignment(Qt::AlignCenter);
  QFont bold = font();
  bold.setBold(true);
  lblVersionKind->setFont(bold);
  mxcVersionKind->hide();

  mxcInfo = new TmxContainer(this);
  mxcInfo->setGeometry(16, 84, 418, 118);
  mxcInfo->SetFrame(platform::RGB(94, 94, 94));
  mxcInfo->Background().SetColor(platform::clWhite);
  // 200 of 255 lets the picture shine through a little; Build copies this value to the
  // version-kind strip.
  mxcInfo->Background().SetAlphaBlend(200);
  PlainLabel(mxcInfo, QStringLiteral("Programm"), QRect(10, 8, 80, 18));
  PlainLabel(mxcInfo, QStringLiteral("Version"), QRect(10, 30, 80, 18));
  PlainLabel(mxcInfo, QStringLiteral("Kontakt"), QRect(10, 52, 80, 18));
  lblProductName = new TVersionLabel(mxcInfo);
  lblProductName->SetVersionResource(TVersionResources::vrProductName);
  lblProductName->SetShowInfoPrefix(false);
  lblProductName->move(96, 8);
  lblFileVersion = new TVersionLabel(mxcInfo);
  lblFileVersion->SetVersionResource(TVersionResources::vrFileVersion);
  lblFileVersion->SetShowInfoPrefix(false);
  lblFileVersion->move(96, 30);
  URLHomepage = new TURLLabel(mxcInfo);
  URLHomepage->setGeometry(96, 52, 300, 18);
  URLEMail = new TURLLabel(mxcInfo);
  URLEMail->setGeometry(96, 72, 300, 18);
  lblTelefon = PlainLabel(mxcInfo, QString(), QRect(96, 92, 300, 18));

  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setGeometry(358, 212, 76, 26);
  QObject::connect(btnOK, &QPushButton::clicked, this, [this] { OkOrTimer(); });

  lblStatus = PlainLabel(this, QStringLiteral("Lade Daten..."), QRect(8, 256, 434, 20));
  Gauge = new QProgressBar(this);
  Gauge->setGeometry(0, kHeight - 21, kWidth, 21);
  Gauge->setRange(0, 100);
  Gauge->setValue(0);
  Gauge->setTextVisible(false);
  Gauge->setStyleSheet(QStringLiteral(
      "QProgressBar { border: 1px solid #5e5e5e; background: #ffffff; }"
      "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
      " stop:0 #9fd0ff, stop:1 #1f64c0); }"));

  // The timer repeats until it is stopped. A timeout while closing is not allowed just records the
  // wish again.
  WaitTime = new QTimer(this);
  QObject::connect(WaitTime, &QTimer::timeout, this, [this] { OkOrTimer(); });
}

TfrmInfoDialog2::~TfrmInfoDialog2() = default;

// Allowing the close also carries out a request that came in while it was forbidden, so this call
// can finish the dialog.
void TfrmInfoDialog2::SetFormCanClose(bool value) {
  canClose_ = value;
  if (value && closePending_) OkOrTimer();
}

// The common end of button, timer, click and Escape. While canClose_ is false nothing closes; the
// request is kept in closePending_ for SetFormCanClose.
void TfrmInfoDialog2::OkOrTimer() {
  if (canClose_) {
    WaitTime->stop();
    accept();
  } else {
    closePending_ = true;
  }
}

void TfrmInfoDialog2::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Escape counts only while the OK button can be used, so it does not end a timed splash
    // screen, where Build hides that button.
    if (btnOK->isVisible() && btnOK->isEnabled()) OkOrTimer();
    return;  // never the dialog's own reject
  }
  QDialog::keyPressEvent(event);
}

void TfrmInfoDialog2::mousePressEvent(QMouseEvent* event) {
  // A click on the picture acts like the OK button.
  OkOrTimer();
  QDialog::mousePressEvent(event);
}

void TfrmInfoDialog2::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // GetIsVisible reads this property; done clears it again.
  setProperty("isVisible", true);
}

void TfrmInfoDialog2::closeEvent(QCloseEvent* event) {
  // A close from outside (the window manager) obeys FormCanClose as well.
  if (!canClose_) {
    // Ignoring the event keeps the window open, and the pending mark lets a later
    // SetFormCanClose(true) close it.
    closePending_ = true;
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

// Accept and reject both pass through here, so timer, gauge and the visible mark are reset
// whichever way the dialog ends.
void TfrmInfoDialog2::done(int result) {
  WaitTime->stop();
  Gauge->setRange(0, 100);  // stops a running busy animation
  setProperty("isVisible", false);
  QDialog::done(result);
}

// --- TInfoDialog2 -------------------------------------------------------------------

TInfoDialog2::TInfoDialog2(QObject* parent) : QObject(parent), titleBitmap_(DefaultInfoPicture()) {
  // Presets from the program's own version data; SetVersionFlags replaces both.
  testVersion_ = base::GetOwnVersionField(7) == 1;
  betaVersion_ = base::GetOwnVersionField(6) == 1;
}

TInfoDialog2::~TInfoDialog2() {
  // Build creates the window without a parent, so no other widget deletes it for us.
  if (window_) delete window_.data();
}

// A deep copy, so later changes to the caller's pixels do not show up in the title picture.
void TInfoDialog2::SetTitleBitmap(const QImage& bitmap) { titleBitmap_ = bitmap.copy(); }

void TInfoDialog2::SetVersionFlags(bool test, bool beta) {
  testVersion_ = test;
  betaVersion_ = beta;
}

// An empty text is replaced by the strip of the current flags, test before beta. The flags must
// therefore be set first; Build calls this again to catch flags that were changed afterwards.
void TInfoDialog2::SetInfoCaption(const QString& text) {
  infoCaption_ = text;
  if (infoCaption_.isEmpty()) {
    if (testVersion_) infoCaption_ = QString::fromLatin1(kTestStrip);
    else if (betaVersion_) infoCaption_ = QString::fromLatin1(kBetaStrip);
  }
}

// Remembered here for the next Build and passed on to a window that already exists.
void TInfoDialog2::SetFormCanClose(bool value) {
  formCanClose_ = value;
  if (window_) window_->SetFormCanClose(value);
}

// Makes a fresh window from the stored settings each time, so changes made since the last one take
// effect. It neither shows the window nor starts its timer; Show and ShowModal do that afterwards.
void TInfoDialog2::Build() {
  homePage_ = QString::fromLatin1(kContactHomePage);
  contactMail_ = QString::fromLatin1(kContactMail);
  contactPhone_ = QString::fromLatin1(kContactPhone);
  // Filled in only when empty, and kept from then on for the contact getters too.
  if (productCode_.isEmpty()) productCode_ = QApplication::applicationName();
  if (countryCode_.isEmpty()) countryCode_ = QStringLiteral("49");

  if (window_) delete window_.data();
  auto* w = new TfrmInfoDialog2();
  window_ = w;
  everBuilt_ = true;
  w->setWindowFlag(Qt::WindowStaysOnTopHint, stayOnTop_);
  // Exactly 0 selects the info box with button, panel and links. With 3000 those parts are hidden
  // and the timer ends the window after three seconds; a negative value gives neither the parts
  // nor a timer.
  const bool infoMode = waitTime_ == 0;
  // A zero interval would fire continuously: 0 means no timer.
  w->WaitTime->setInterval(waitTime_ > 0 ? waitTime_ : 0);
  if (waitTime_ <= 0) w->WaitTime->stop();
  for (QWidget* part : {static_cast<QWidget*>(w->btnOK), static_cast<QWidget*>(w->mxcInfo),
                        static_cast<QWidget*>(w->URLHomepage), static_cast<QWidget*>(w->URLEMail)}) {
    part->setVisible(infoMode);
    part->setEnabled(infoMode);
  }
  w->SetFormCanClose(formCanClose_);
  // Only the width follows the screen resolution: at 120 dpi it is 450 * 120 / 96 = 562 after
  // integer division, while the height stays 300.
  const int width = kWidth * w->logicalDpiX() / 96;
  w->resize(width, kHeight);
  w->imgPicture->setGeometry(0, 0, width, kHeight);
  w->imgPicture->setPixmap(QPixmap::fromImage(titleBitmap_));

  UpdateStatus();

  // Step 4: only a row of exactly this product and country replaces the
  // defaults (the lookup's fallbacks do not).
  if (!contacts_.ValueOf(productCode_ + countryCode_).isEmpty()) {
    contactMail_ = contacts_.LookupContact(productCode_, countryCode_, 0);
    contactPhone_ = contacts_.LookupContact(productCode_, countryCode_, 3);
  }
  w->URLEMail->setText(contactMail_);
  w->lblTelefon->setText(contactPhone_);
  w->URLHomepage->setText(homePage_);
  w->URLHomepage->SetURL(QStringLiteral("http://") + homePage_);
  w->URLEMail->SetURL(QStringLiteral("mailto:") + contactMail_ + QStringLiteral("?subject=") +
                      w->lblProductName->text() + QStringLiteral(" - Info ") + QStringLiteral("&body=") +
                      QStringLiteral("Version:") + w->lblFileVersion->text());
  w->URLHomepage->SetURLColor(platform::clBlue);
  w->URLEMail->SetURLColor(platform::clBlue);

  // Texts dark grey, links blue, the software text white.
  w->lblSoftwareText->setText(softwareText_);
  // Grey goes to all labels first; the special colours must follow, or this loop would overwrite
  // them.
  for (QLabel* label : w->findChildren<QLabel*>()) SetTextColor(label, QColor(94, 94, 94));
  SetTextColor(w->lblSoftwareText, Qt::white);
  SetTextColor(w->URLHomepage, QColor(0, 0, 255));
  SetTextColor(w->URLEMail, QColor(0, 0, 255));

  // The version-kind strip: white with the info panel's transparency and
  // grey text, or the opaque test or beta strip.
  controls::TmxBackground& strip = w->mxcVersionKind->Background();
  strip.SetColor(platform::clWhite);
  strip.SetAlphaBlend(w->mxcInfo->Background().AlphaBlend());
  SetTextColor(w->lblVersionKind, QColor(128, 128, 128));
  // Turns an empty caption into the strip text of a test or beta version before the label is
  // filled.
  SetInfoCaption(infoCaption_);
  w->lblVersionKind->setText(infoCaption_);
  w->mxcVersionKind->setVisible(!infoCaption_.isEmpty());
  // A test or beta flag wins over a caption set by the caller: colour and text are replaced and
  // the strip turns opaque. With both flags set, the test strip is shown.
  if (testVersion_ || betaVersion_) {
    w->mxcVersionKind->show();
    strip.SetAlphaBlend(255);
    strip.SetColor(testVersion_ ? platform::clYellow : platform::clLime);
    SetTextColor(w->lblVersionKind, testVersion_ ? QColor(128, 128, 0) : QColor(0, 128, 0));
    w->lblVersionKind->setText(QString::fromLatin1(testVersion_ ? kTestStrip : kBetaStrip));
  }
}

void TInfoDialog2::Show() {
  Build();
  TfrmInfoDialog2* w = window_;
  if (QScreen* screen = QGuiApplication::primaryScreen())
    w->move(base::CenteredPosition(w->size(), screen->availableGeometry()));
  w->show();
  // Started only once the window is up, so building it does not use up the display time.
  if (waitTime_ > 0) w->WaitTime->start();
}

// Returns 0 without opening anything as long as no window was ever built. Otherwise it builds a
// new one, replacing any still open, and blocks until that is finished.
int TInfoDialog2::ShowModal() {
  if (!everBuilt_) return 0;
  Build();
  TfrmInfoDialog2* w = window_;
  if (QScreen* screen = QGuiApplication::primaryScreen())
    w->move(base::CenteredPosition(w->size(), screen->availableGeometry()));
  if (waitTime_ > 0) w->WaitTime->start();
  base::SetModalPopupParent(*w);
  return w->exec();
}

// Brings captions, gauge and the close permission into the existing window; without a window it
// does nothing. An empty gauge caption hides both gauge and status text.
void TInfoDialog2::UpdateStatus() {
  TfrmInfoDialog2* w = window_;
  if (w == nullptr) return;
  w->lblVersionKind->setText(infoCaption_);
  w->lblStatus->setText(gaugeCaption_);
  const bool gauge = !gaugeCaption_.isEmpty();
  w->Gauge->setVisible(gauge);
  w->lblStatus->setVisible(gauge);
  // While the gauge shows work in progress, the window may not close.
  if (gauge) formCanClose_ = false;
  // If a close request is pending and closing is allowed, the window closes within this call.
  w->SetFormCanClose(formCanClose_);
  w->update();
}

// The gauge runs from 0 to 100; QProgressBar ignores values outside its range.
void TInfoDialog2::SetProgress(int position) {
  if (window_) window_->Gauge->setValue(position);
}

// Overrides a running gauge: permission is given first, because OkOrTimer would otherwise only
// note the request.
void TInfoDialog2::ForceFormClose() {
  formCanClose_ = true;
  if (window_) {
    window_->SetFormCanClose(true);
    window_->OkOrTimer();
  }
}

// Runs the event loop for up to two rounds of 50 ms, so a window about to close can do so before
// the answer. Other events are handled meanwhile and may delete the window, hence the new test of
// window_ in each round and at the end.
bool TInfoDialog2::GetIsVisible() {
  for (int step = 0; step < 2; ++step) {
    if (!window_ || !window_->property("isVisible").toBool()) break;
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    QObject::connect(window_.data(), &QDialog::finished, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return window_ && window_->property("isVisible").toBool();
}

// The numbers are positions in a contact row: 0 info, 1 order, 2 support, 3 telephone. Each call
// also updates the codes remembered by the lookup.
QString TInfoDialog2::GetInfoEMail() { return contacts_.LookupContact(productCode_, countryCode_, 0); }
QString TInfoDialog2::GetOrderEMail() { return contacts_.LookupContact(productCode_, countryCode_, 1); }
QString TInfoDialog2::GetSupportEMail() { return contacts_.LookupContact(productCode_, countryCode_, 2); }
QString TInfoDialog2::GetTelefon() { return contacts_.LookupContact(productCode_, countryCode_, 3); }

}  // namespace varnis::service
