// The program's manual and the five calls that show it.
//
// The manual is a Qt Help collection, "varnis4.qhc" with its "varnis4.qch",
// built from the German HTML pages of help/manual/ and lying in the program
// folder. It is shown in the program's help browser window
// (frmHelpBrowser): contents, index and full-text search on the left, the
// page on the right. Help context numbers are the ids of the manual's
// keywords (kHelpContext... below).
//
// A window or control carries its help context as the integer property
// "helpContext" (kHelpContextProperty); 0 or none means it has none.
//
// Start-up: the program calls THtmlHelp::Default().Initialize with the
// collection's path once. When the collection is missing or cannot be read,
// the user is warned once (kManualMissingWarning) and every call afterwards
// does nothing and answers nullptr. The collection is copied into the
// user's cache folder first, so that the search index can be written even
// when the program folder is read-only.
//
// Every call answers the help browser window, or nullptr when nothing was
// shown. ShowContextHelp follows the fall-back rule of the F1 key and the
// "Hilfe" buttons of the dialogs:
//   1. context 0: the focused control's help context, when it has one;
//   2. a context above 0 opens its page;
//   3. failing that, the form's help context, and failing that the contents.
//
// GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QHelpEngine;
class QUrl;

namespace varnis::help {

inline constexpr char kManualCollectionName[] = "varnis4.qhc";
inline constexpr char kHelpContextProperty[] = "helpContext";  // also service::kHelpContextPropertyName

// Help contexts: the pages of the manual.
inline constexpr int kHelpContextMainWindow = 10000;
inline constexpr int kHelpContextHazardCatalogue = 10100;
inline constexpr int kHelpContextDocumentation = 10200;
inline constexpr int kHelpContextAddresses = 10300;
inline constexpr int kHelpContextSymbols = 10400;
inline constexpr int kHelpContextSearch = 10500;
inline constexpr int kHelpContextContextHelp = 10600;
inline constexpr int kHelpContextAssistants = 20000;
inline constexpr int kHelpContextOptions = 30000;
inline constexpr int kHelpContextService = 40000;
// The service dialogs' own contexts (the order assistant's pages are 1010
// to 1040, the version check 4000).
inline constexpr int kHelpContextDiagnosis = 3000;

extern const char* const kManualMissingWarning;

// The help browser window: a top-level window the manual owns.
class THelpBrowser;

class THtmlHelp {
 public:
  using TWarning = std::function<void(const QString& message)>;

  THtmlHelp();
  ~THtmlHelp();
  THtmlHelp(const THtmlHelp&) = delete;
  THtmlHelp& operator=(const THtmlHelp&) = delete;

  // The program's one instance. It is finalized when the application object
  // goes (a post routine), so its window never outlives it.
  static THtmlHelp& Default();

  // Binds the collection; the first call only (later calls answer what the
  // first found). `warn` shows the warning; by default a message box.
  bool Initialize(const QString& collectionFile, TWarning warn = {});
  // Closes the browser and forgets the collection.
  void Finalize();
  bool Available() const { return engine_ != nullptr; }

  QWidget* ShowHelpContents();
  QWidget* ShowHelpIndex();
  QWidget* ShowHelpSearch();
  QWidget* ShowHelpContext(int context);
  QWidget* ShowContextHelp(const QWidget* form, int contextId);

  // The browser window when it exists, and the address of its page.
  QWidget* Browser() const;
  QUrl CurrentPage() const;

 private:
  THelpBrowser* EnsureBrowser();

  bool initialized_ = false;
  std::unique_ptr<QHelpEngine> engine_;
  std::unique_ptr<THelpBrowser> browser_;
};

// The calls on THtmlHelp::Default(), for the windows and dialogs.
QWidget* ShowHelpContents();
QWidget* ShowHelpIndex();
QWidget* ShowHelpSearch();
QWidget* ShowHelpContext(int context);
QWidget* ShowContextHelp(const QWidget* form, int contextId);

}  // namespace varnis::help
