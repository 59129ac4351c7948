// TfrmEditHelp ("Hilfe bearbeiten"): the tool with which help texts are
// written and bound to the program's windows and controls. It opens from the
// help frame's "Bearbeiten" button (edit mode, switch "-helpedit") and works
// directly on the frame's help database and picture lists; every row is
// written when it is posted (the navigator's check mark).
//
// Pages: help texts (mini-HTML in a source view with a live preview,
// TOT_HTMLEditor), context entries (a tree of the chosen window's named
// widgets and actions), sequences, attached files.
//
// At most one editor exists (ShowHelpEditor); it frees itself when closed.
// GUI thread only.
#pragma once

#include "help/help_database.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStandardItemModel;
class QTabWidget;
class QTableView;
class QToolBar;
class QAction;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace varnis::help {

class TfraOrtelHelp;
class THelpImageList;
class THelpTextView;

// The picture palette: for each of `count` pictures the line "<BR>" first
// when its number is divisible by 3, then "<IMG src=\"idx:N\"> NNN " (the
// number with three digits); lines end with "\n".
QString PaletteHtml(int count);

// The mini-HTML editor: formatting buttons over the source on the left, a
// live preview of it on the right (pictures from `pictures`), OK and Cancel.
// A formatting button puts its tags around the selected source text (the
// selection stays on that text) or, with nothing selected, inserts them
// with the caret between them: "Fett" <B></B>, "Kursiv" <I></I>,
// "Unterstrichen" <U></U>, "Verweis" <A href="helpid:"></A>, "Bild"
// <IMG src="idx:"> (the selection or the caret is the picture's number) and
// "Zeilenumbruch" <BR>.
class TOT_HTMLEditor : public QDialog {
 public:
  TOT_HTMLEditor(const THelpImageList* application, const THelpImageList* pictures,
                 QWidget* parent = nullptr);
  void SetHTML(const QString& html);
  // The source lines joined without separators.
  QString GetHTML() const;
  THelpTextView* Preview() const { return preview_; }
  QPlainTextEdit* Source() const { return source_; }
  // What a formatting button does, on the source's selection.
  void WrapSelection(const QString& open, const QString& close);

 private:
  QPlainTextEdit* source_;
  THelpTextView* preview_;
};

class TfrmEditHelp : public QWidget {
 public:
  explicit TfrmEditHelp(TfraOrtelHelp* helpFrame, QWidget* parent = nullptr);
  ~TfrmEditHelp() override;

  TfraOrtelHelp* HelpFrame;

  // The state of the row the navigator edits on the current page.
  enum class TState { dsBrowse, dsEdit, dsInsert };
  TState State() const { return state_; }

  // The navigator.
  void Insert();
  void Edit();
  void Post();
  void Cancel();
  void Delete();

  // Page 1: help texts. Puts an edited text (from TOT_HTMLEditor) through
  // the picture conversion into the preview; EditHelpText runs the dialog.
  void EditHelpText();
  void AcceptEditedHtml(const QString& html);
  void SelectHelp(std::int64_t id);
  std::int64_t CurrentHelpId() const;

  // Page 2: context entries.
  void FillFormList();
  void SelectForm(const QString& name);
  void FillComponentTree(QWidget* form);
  void ChooseTreeNode(QTreeWidgetItem* node);
  QTreeWidgetItem* FindTreeNode(const QString& name) const;
  void SetContextHelpId(std::int64_t helpId);
  const THelpIdxRow& ContextRow() const { return idxRow_; }

  // Page 3: sequences.
  void NewSequence();
  void AddToSequence();
  void RemoveFromSequence();
  void MoveStep(int delta);
  void SelectSequence(std::int64_t seqId);
  void SelectStep(int row);

  // Page 4: attached files.
  void AttachFile(const QString& path);
  void ExecuteObject();
  const THelpObject& ObjectRow() const { return objRow_; }
  void SelectObject(std::int64_t id);

  QTabWidget* Pages() const { return pcEditHelp_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void BuildForm();
  QWidget* BuildTextPage();
  QWidget* BuildContextPage();
  QWidget* BuildSequencePage();
  QWidget* BuildObjectPage();
  void PageChanged();
  void BeginEdit(bool inserting);
  void LoadHelp();
  void LoadContexts();
  void LoadSequences();
  void LoadObjects();
  void ShowCurrentHelp();
  void ShowCurrentContext();
  void ShowCurrentObject();
  void ContextTyped();

  THelpDatabase& Db();

  TState state_ = TState::dsBrowse;
  bool loading_ = false;
  std::vector<THelpTextRow> helpRows_;
  std::vector<THelpIdxRow> idxRows_;
  std::vector<THelpObject> objRows_;
  THelpIdxRow idxRow_;
  THelpObject objRow_;
  bool objChanged_ = false;
  QString editedText_;

  QToolBar* dbnEditHelp_ = nullptr;
  QTabWidget* pcEditHelp_ = nullptr;
  // Page 1
  THelpTextView* htmlImageList_ = nullptr;
  QTableView* dbgOrtelHelp_ = nullptr;
  QStandardItemModel* helpModel_ = nullptr;
  QLineEdit* cxDBTextEdit1_ = nullptr;
  QPushButton* btnEditHelpText_ = nullptr;
  THelpTextView* htmlHelpText_ = nullptr;
  // Page 2
  QComboBox* icForms_ = nullptr;
  QTreeWidget* tvComponents_ = nullptr;
  QTreeView* dbgHelpIdx_ = nullptr;
  QStandardItemModel* idxModel_ = nullptr;
  QTabWidget* pcContext_ = nullptr;
  QPlainTextEdit* cxDBMemo1_ = nullptr;
  QPlainTextEdit* cxDBMemo2_ = nullptr;
  QComboBox* cxDBLookupComboBox1_ = nullptr;
  // Page 3
  QTableView* dbgSeqHelp_ = nullptr;
  QTableView* dbgSeqStart_ = nullptr;
  QTableView* dbgSeqList_ = nullptr;
  QStandardItemModel* seqHelpModel_ = nullptr;
  QStandardItemModel* seqStartModel_ = nullptr;
  QStandardItemModel* seqListModel_ = nullptr;
  // Page 4
  QLineEdit* edtDescription_ = nullptr;
  QLineEdit* edtFileName_ = nullptr;
  QPushButton* btnExecuteObject_ = nullptr;
  QLabel* lblZipFile_ = nullptr;
  QTableView* dbgHelpObj_ = nullptr;
  QStandardItemModel* objModel_ = nullptr;
};

// Shows the one editor for `frame`, creating it on the first call.
TfrmEditHelp* ShowHelpEditor(TfraOrtelHelp* frame);
// The open editor, if any.
TfrmEditHelp* OpenHelpEditor();

}  // namespace varnis::help
