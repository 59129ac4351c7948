// The splash and info window.
//
// TInfoDialog2 is the component the main window holds; it builds and shows
// a borderless 450 x 300 picture window, TfrmInfoDialog2. At start-up the
// window is the splash screen: a gauge and a status text while the data
// module loads, closing by itself WaitTime ms after it was shown but never
// before the data module allows it (FormCanClose). Later the main window's
// info command shows it as the info window: WaitTime 0, no gauge, an info
// panel with product name, version and contact links and an OK button.
//
// Each Show or ShowModal builds a new window, which frees itself when it
// closes; the component keeps a guarded pointer to it. A WaitTime of 0 means
// no timer at all (a QTimer of 0 ms would fire continuously).
//
// The contact table answers the maker's addresses by product and country
// code (LookupContact). Its addresses, the default web address, mail and
// phone are the installation's configuration data (kContact* below).
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace varnis::controls {
class TmxContainer;
class TURLLabel;
class TVersionLabel;
}  // namespace varnis::controls

namespace varnis::service {

// Configuration data of the installation.
inline constexpr char kContactHomePage[] = "www.ortelan.example";
inline constexpr char kContactMail[] = "info@ortelan.example";
inline constexpr char kContactPhone[] = "+49 (0)30 123456-0";
inline constexpr char kContactMailDomain[] = "ortelan.example";

// The contact table: "key=value" lines, the key a product code followed by a
// country code, the value "info mail;order mail;support mail;phone". Lines
// without "=" only separate groups.
const QStringList& ContactTable();

// Looks addresses up in a contact table and remembers the codes of the last
// lookup: an empty product or country code stands for the previous one.
class TContactLookup {
 public:
  explicit TContactLookup(QStringList table = ContactTable()) : table_(std::move(table)) {}

  // Entry 0 info mail, 1 order mail, 2 support mail, 3 phone. An unknown
  // country falls back to "49"; an unknown product gives the fallback info
  // address "info_49@" + the mail domain.
  QString LookupContact(QString productCode, QString countryCode, int entry);
  // The value of a key (any case); empty when the table has none.
  QString ValueOf(const QString& key) const;

 private:
  QStringList table_;
  QString lastProduct_;
  QString lastCountry_;
};

class TfrmInfoDialog2;

class TInfoDialog2 : public QObject {
 public:
  explicit TInfoDialog2(QObject* parent = nullptr);
  ~TInfoDialog2() override;

  // The picture (450 x 300 by default); a copy is kept.
  const QImage& TitleBitmap() const { return titleBitmap_; }
  void SetTitleBitmap(const QImage& bitmap);

  int WaitTime() const { return waitTime_; }
  void SetWaitTime(int ms) { waitTime_ = ms; }
  const QString& InfoCaption() const { return infoCaption_; }
  // An empty text becomes the test or beta strip text of such a build.
  void SetInfoCaption(const QString& text);
  const QString& SoftwareText() const { return softwareText_; }
  void SetSoftwareText(const QString& text) { softwareText_ = text; }
  const QString& GaugeCaption() const { return gaugeCaption_; }
  void SetGaugeCaption(const QString& text) { gaugeCaption_ = text; }
  bool StayOnTop() const { return stayOnTop_; }
  void SetStayOnTop(bool value) { stayOnTop_ = value; }

  bool FormCanClose() const { return formCanClose_; }
  // Hands the value to the window; true closes a window whose close is
  // pending.
  void SetFormCanClose(bool value);

  // Pre-release and private-build flags of the program's version block,
  // read at creation; tests may set them.
  bool TestVersion() const { return testVersion_; }
  bool BetaVersion() const { return betaVersion_; }
  void SetVersionFlags(bool test, bool beta);

  QString ProductCode() const { return productCode_; }
  void SetProductCode(const QString& code) { productCode_ = code; }
  QString CountryCode() const { return countryCode_; }
  void SetCountryCode(const QString& code) { countryCode_ = code; }

  // Builds a window and shows it without blocking, centred on the screen.
  void Show();
  // Builds a window and shows it modally; its result. 0 without showing
  // anything when no window was ever built.
  int ShowModal();
  // Copies the captions and FormCanClose into the window and repaints it.
  void UpdateStatus();
  // The gauge's position (0..100) while the splash shows it.
  void SetProgress(int position);
  // FormCanClose := true, then closes the window.
  void ForceFormClose();

  // Whether the window is shown; while it is, waits up to about 0.1 s for
  // it to close (in steps of 50 ms, processing events).
  bool GetIsVisible();
  // The window now, or nullptr.
  TfrmInfoDialog2* Window() const { return window_; }

  QString GetInfoEMail();
  QString GetOrderEMail();
  QString GetSupportEMail();
  QString GetTelefon();

 private:
  void Build();

  QImage titleBitmap_;
  int waitTime_ = 3000;
  QString infoCaption_;
  QString softwareText_ = QStringLiteral("Software für ...");
  QString gaugeCaption_;
  bool stayOnTop_ = true;
  bool formCanClose_ = true;
  bool testVersion_ = false;
  bool betaVersion_ = false;
  bool everBuilt_ = false;
  QString productCode_;
  QString countryCode_;
  QString homePage_, contactMail_, contactPhone_;
  TContactLookup contacts_;
  QPointer<TfrmInfoDialog2> window_;
};

// The window. Its parts are public for the component and for tests.
class TfrmInfoDialog2 : public QDialog {
 public:
  explicit TfrmInfoDialog2(QWidget* parent = nullptr);
  ~TfrmInfoDialog2() override;

  bool FormCanClose() const { return canClose_; }
  // true closes the window at once when a close is pending.
  void SetFormCanClose(bool value);
  bool ClosePending() const { return closePending_; }
  // The OK button and the timer: close when allowed, else note it.
  void OkOrTimer();

  QLabel* imgPicture;
  controls::TVersionLabel* lblVersion1;
  controls::TVersionLabel* vlblKommentar;
  QLabel* lblSoftwareText;
  QProgressBar* Gauge;
  QLabel* lblStatus;
  controls::TmxContainer* mxcVersionKind;
  QLabel* lblVersionKind;
  controls::TmxContainer* mxcInfo;
  controls::TVersionLabel* lblProductName;
  controls::TVersionLabel* lblFileVersion;
  QLabel* lblTelefon;
  controls::TURLLabel* URLHomepage;
  controls::TURLLabel* URLEMail;
  QPushButton* btnOK;
  QTimer* WaitTime;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void done(int result) override;

 private:
  bool canClose_ = true;
  bool closePending_ = false;
};

// The default picture of the window: 450 x 300 pixels.
QImage DefaultInfoPicture();

}  // namespace varnis::service
