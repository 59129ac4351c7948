// TfraOrtelHelp: the context-help panel that the main window docks (its
// instance is named "ghHaupt"). F1 over any control shows, from the help
// database (help_database.h), the text bound to that control or to the
// nearest of its parents, else to its form.
//
// How the main window uses it (in this order, once, at start-up):
//   auto* help = new TfraOrtelHelp(dockPanel);        // the dock owns it
//   help->setObjectName("ghHaupt");
//   help->AddApplicationImages(mainMenuPictures);      // "idx:" 0..
//   help->AddApplicationImages(treePictures);          // then these
//   help->ProgramTitle = "Varnis 4.0";
//   help->FollowMouse = false;
//   help->OpenHelpDatabase(sysDataPath + "varnis4.oth");
//   help->SetEditMode(hasSwitch("-HELPEDIT"));
//   help->InstallHelpKey(mainWindow);                  // F1 -> ShowHelpAtCursor
// ProgramFolder (where "nohelp.txt" switches the help off for the run) is the
// program's own folder unless the caller sets it before opening.
//
// Controls are named by their objectName, forms by their top-level window's
// objectName; the context entries (HelpIdx) key on these names. Widgets
// without a name, and Qt's own inner widgets (names beginning with "qt_"),
// take no part in a path: F1 over a tree's viewport counts as F1 over the
// tree. A tool button that shows a named action (toolbars, the ribbon)
// stands for that action: the path is the action's name and the form's name.
//
// States: closed (before OpenHelpDatabase, after "nohelp.txt" or a failed
// creation: nothing is shown, the first F1 switches help off), open, and off
// (after the first failed lookup, for the rest of the run: nothing new is
// shown and the mouse is no longer followed).
//
// GUI thread only.
#pragma once

#include "help/help_database.h"
#include "help/help_images.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QComboBox;
class QLabel;
class QScrollArea;
class QShortcut;
class QStandardItemModel;
class QTabWidget;
class QTableView;
class QTimer;
class QToolBar;

namespace varnis::controls {
class TmxContainer;
}

namespace varnis::help {

class THelpTextView;

// The name of the file in the program folder that switches help off.
inline constexpr char kNoHelpFileName[] = "nohelp.txt";

// The welcome text that a help database without texts gets as its text 1
// (headline and mini-HTML), for the program called `programTitle`.
QString WelcomeCaption(const QString& programTitle);
QString WelcomeText(const QString& programTitle);

// The context path of `control`: "|" + name for the control and each named
// parent outward, ending with its form's name ("|bedSuche|pnlSearchLine|
// mxcClient|frmHaupt"). Nothing for no control. When the walk reaches
// `stopAt` (the help frame), the answer is empty and *reachedStop is set.
QString ContextPathOf(const QWidget* control, const QWidget* stopAt = nullptr,
                      bool* reachedStop = nullptr);

// The name that identifies `control` for the "same control again" rule: the
// name of the control or of its nearest named parent (names as in
// ContextPathOf).
QString ContextNameOf(const QWidget* control);

class TfraOrtelHelp : public QWidget {
 public:
  explicit TfraOrtelHelp(QWidget* parent = nullptr);
  ~TfraOrtelHelp() override;
  TfraOrtelHelp(const TfraOrtelHelp&) = delete;
  TfraOrtelHelp& operator=(const TfraOrtelHelp&) = delete;

  // Set by the main window before opening.
  QString ProgramTitle;
  bool FollowMouse = false;
  std::string ProgramFolder;

  // Opens the help file (creating it with its schema when missing) and shows
  // the start help. See the states above.
  void OpenHelpDatabase(const std::string& fileName);
  void SetEditMode(bool value);
  bool EditMode() const { return editMode_; }

  // F1: the control under the mouse pointer.
  void ShowHelpAtCursor();
  // The same for a point in global coordinates.
  void ShowHelpAt(const QPoint& globalPos);
  // An application shortcut for F1 on `window` that calls ShowHelpAtCursor.
  // The window owns the shortcut.
  QShortcut* InstallHelpKey(QWidget* window);

  // Looks a context path up, innermost control first, then each parent, then
  // the form itself, and shows the help found. True when an entry was found.
  bool LocateContextHelp(const QString& path);
  // Shows the text bound to form and control, or the text with ID helpId
  // when helpId >= 0; with empty names and -1, the help of the active form.
  void ShowHelp(QString searchText1, QString searchText2, std::int64_t helpId);
  // (Re)runs the help text query and answers its row count.
  int QueryHelp(const QString& searchText1, const QString& searchText2, std::int64_t helpId);

  void SetMouseTracking(bool enable);
  bool MouseTracking() const;

  void AddApplicationImages(const QList<QImage>& pictures);
  QString ConvertImageReferences(const QString& text);
  void LoadUsedImages();
  void SaveUsedImages();

  // --- Search ---------------------------------------------------------------
  // Searches all help texts for the words of `text` (split at every blank)
  // and shows the results page with "Suche ergab %d Treffer". Nothing for an
  // empty text.
  void SearchHelp(const QString& text);
  // Opens hit `row` of the results: its sequence when it starts one, else
  // its help text.
  void OpenSearchHit(int row);
  const std::vector<THelpSearchHit>& SearchHits() const { return searchHits_; }

  // --- Sequences and the FAQ menu -------------------------------------------
  // Opens the steps of sequence seqId at step 1 and answers their number.
  int OpenSequence(std::int64_t seqId);
  // Shows the next (+1), previous (-1) or current (0) step.
  void StepSequence(int delta);
  void CloseSequence();
  // Rebuilds the FAQ menu from the sequence starts and positions on seqId
  // (0: the one positioned before, else the first).
  void FillFAQList(std::int64_t seqId);
  // Opens the FAQ entry `index` (its sequence at its current step).
  void OpenFAQEntry(int index);
  int SeqPosition() const { return seqPosition_; }
  const std::vector<THelpSeqStep>& SequenceSteps() const { return seqSteps_; }
  const std::vector<THelpSearchHit>& FAQEntries() const { return seqStarts_; }
  std::int64_t CurrentSequenceStart() const { return seqStartId_; }

  // --- Links and attached files -----------------------------------------------
  // Follows a link of a help text: "menu:FORM:COMMAND", "helpcontext:N",
  // "helpid:N", "blobid:N" (":" or "." between the elements). A "menu" link
  // triggers the named command (an action owned by the form) only when its
  // name is in MenuCommands.
  void FollowLink(const QString& anchor);
  // The elements of a link; false for an empty text.
  static bool SplitAnchor(const QString& text, QStringList& list);
  // The first top-level window named `name` (case ignored).
  static QWidget* FindFormByName(const QString& name);
  // The first object owned directly by `owner` named `name` (case ignored).
  static QObject* FindComponentByName(QObject* owner, const QString& name);
  // Extracts attached file objectId into TempFolder and shows it (pictures)
  // or hands it to the desktop opener (documents of the allowed list). A
  // refused name or file raises EHelpAttachmentError.
  void OpenHelpObject(std::int64_t objectId);
  void RememberTempFile(const QString& path);
  const QStringList& TempFiles() const { return tempFiles_; }
  // The picture window, when one is open.
  QWidget* PictureWindow() const;

  // The commands that "menu" links may trigger (action names, case
  // ignored): commands that open dialogs and pages, never ones that change
  // or delete data. Empty: no menu link does anything.
  QStringList MenuCommands;
  // Shows a topic of the program's manual ("helpcontext" links); the
  // manual's ShowContextHelp unless replaced.
  std::function<void(int)> OpenContextTopic;
  // Where attached files are extracted (the private temporary folder).
  QString TempFolder;

  // --- State, for the main window, the editor and tests ----------------------
  static bool CreateHelpDatabase(const std::string& fileName) {
    return help::CreateHelpDatabase(fileName);
  }
  bool IsOpen() const { return db_.IsOpen(); }
  bool HelpOff() const { return helpOff_; }
  bool EventsEnabled() const { return eventsEnabled_; }
  const std::string& HelpFileName() const { return helpFileName_; }
  const QString& LastControlName() const { return lastControlName_; }
  QString Headline() const;
  // The mini-HTML text shown.
  const QString& HelpText() const { return shownText_; }
  THelpDatabase& Database() { return db_; }
  THelpImageList& ApplicationImages() { return ilApplication_; }
  THelpImageList& HelpTextImages() { return ilHelpText_; }

 private:
  void BuildForm();
  void CloseSearchTab();
  void FollowMouseTick();
  void ShowSearchHits();
  void FitSearchRows();
  void SearchTextChanged();

  THelpDatabase db_;
  THelpImageList ilApplication_;
  THelpImageList ilHelpText_;
  bool editMode_ = false;
  bool eventsEnabled_ = false;
  bool helpOff_ = false;
  bool destroying_ = false;
  std::string helpFileName_;
  QString lastControlName_;
  QString shownText_;

  // The open help text query: its arguments and rows.
  bool queryOpen_ = false;
  QString querySearchText1_;
  QString querySearchText2_;
  std::vector<THelpTextRow> queryRows_;

  // The form's parts; the widget tree owns them.
  QToolBar* barOrtelHelp_ = nullptr;
  QAction* bsFAQ_ = nullptr;
  QAction* bbBack_ = nullptr;
  QAction* bbNext_ = nullptr;
  QAction* bbCloseSeqHelp_ = nullptr;
  QComboBox* bcSearchText_ = nullptr;
  QToolBar* tbEdit_ = nullptr;
  QAction* bbEdit_ = nullptr;
  QTabWidget* pcOrtelHelp_ = nullptr;
  QWidget* tsContextHelp_ = nullptr;
  QWidget* tsSearchResult_ = nullptr;
  controls::TmxContainer* mxcSeqHelp_ = nullptr;
  QLabel* lblSeqHeadline_ = nullptr;
  THelpTextView* htmlSeqHelpText_ = nullptr;
  controls::TmxContainer* mxcContextHelp_ = nullptr;
  QLabel* lblHeadLine_ = nullptr;
  QScrollArea* sbContextHelp_ = nullptr;
  THelpTextView* htmlHelpText_ = nullptr;
  QLabel* lblSearchResult_ = nullptr;
  QTableView* dbgSearchHelp_ = nullptr;
  QTimer* timCheckMousePos_ = nullptr;
  QStandardItemModel* searchModel_ = nullptr;
  QPointer<QWidget> frmPopHelp_;

  std::vector<THelpSearchHit> searchHits_;
  std::vector<THelpSeqStep> seqSteps_;
  std::vector<THelpSearchHit> seqStarts_;
  std::int64_t seqStartId_ = 0;
  int seqPosition_ = 0;
  QStringList tempFiles_;
};

}  // namespace varnis::help
