// The edit dialogs of the catalogues and the addresses.
//
// TfrmGKEdit (hazard catalogue) and TfrmUNEdit (documentation catalogue)
// create, edit, copy or paste one record: its order number (the five parts
// and the solution letter), its text, its memo and, in the hazard
// catalogue, a hazard's provisions or a solution's rules. Both share
// TCatalogueEditDialog: the caller fills the input fields, calls Execute,
// and after OK reads the output fields (RecordID is the saved record).
// Execute refuses a level without a free order number with the level-full
// message before the dialog opens. The save goes through
// SaveCatalogueRecord (catalogue_edit.h): all or nothing, and a failure is
// told to the user while the dialog stays open.
//
// TfrmADEdit edits one address of the delivered address table in place.
//
// Every question goes through TEditPrompts, so tests answer the boxes and
// drive the dialog while it is "shown". F1 and "&Hilfe" call the context
// help (service/context_help.h) with the form and context 0.
//
// The caller owns a dialog; one at a time. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "app/catalogue_edit.h"
#include "base/dialogs.h"
#include "base/message_boxes.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;

namespace varnis::app {

class TdmDB;

// How the editing asks the user; tests answer in its place.
struct TEditPrompts {
  // A message box; answers the modal result (base::mrOk, mrNo, ...).
  std::function<int(const QString& text, base::TMsgDlgType type, base::TMsgDlgButtons buttons)> Ask;
  // Shows a dialog modally and answers its result.
  std::function<int(QDialog& dialog)> Exec;
  // Message boxes of the program and QDialog::exec for what is empty.
  TEditPrompts WithDefaults() const;
};

class TCatalogueEditDialog : public QDialog {
 public:
  TCatalogueEditDialog(TdmDB& db, bool hazard, TEditPrompts prompts, QWidget* parent);
  ~TCatalogueEditDialog() override;

  // FormShow (the proposal and the level set-up) and the modal show.
  // Answers QDialog::Accepted after a save; Rejected for Cancel or a full
  // level (told to the user).
  int Execute();
  // The set-up alone; false (nothing shown yet) for a full level.
  bool FormShow();
  // The OK button: checks, then the save; the dialog closes after a save.
  void btnOKClick();

  // ---- input and output fields ----
  std::string SourceTT;
  int EditMode = 0;
  std::string DBName, TableSuffix, MemoText, RecordID, ParentID, RecordTT, SourceOZ;
  // Thrown from inside the save's transaction after the record (tests).
  std::function<void()> FaultHook;

  bool IsNew() const { return proposal_.IsNew; }
  bool IsCopy() const { return proposal_.IsCopy; }
  const TEditLevel& Level() const;
  // The order number the spin edits and the letter hold.
  std::string ComputeOZ();

  // ---- components ----
  QLabel* lblOZ;
  QSpinBox *edtOZ1, *edtOZ2, *edtOZ3, *edtOZ4, *edtOZ5;
  QLineEdit* edtOZChar;
  std::vector<QLineEdit*> LevelEdits;  // one per level, the database first
  std::vector<QLabel*> LevelLabels;
  QFrame* pnlBG;
  QPlainTextEdit* Memo;
  QPushButton *btnOK, *btnAbbruch, *btnHelp;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // The text field of a level (0: DBName).
  virtual std::string& LevelText(int level) = 0;
  // Whether Enter in the level texts saves.
  virtual bool EnterInTextSaves() const = 0;
  // The button of the empty-text warning.
  virtual base::TMsgDlgBtn EmptyTextButton() const = 0;
  // The hazard dialog's provisions and rules.
  virtual void LoadDetails() {}
  virtual void ShowDetails() {}
  virtual bool CheckDetails() { return true; }
  virtual std::vector<TDetailRow> Details() { return {}; }
  int Ask(const QString& text, base::TMsgDlgType type, base::TMsgDlgButtons buttons);
  QSpinBox* Spin(int part) const;

  TdmDB& db_;
  bool hazard_;
  TEditPrompts prompts_;
  TEditOrderNumber oz_;
  TEditProposal proposal_;
  QWidget* detailHost_;  // where the hazard dialog puts its page control

 private:
  bool RequireText();
  void SpinChanged(int part);
};

class TfrmGKEdit : public TCatalogueEditDialog {
 public:
  explicit TfrmGKEdit(TdmDB& db, TEditPrompts prompts = {}, QWidget* parent = nullptr);

  std::string GewerkText, TaetigText, GefahrText, LoesungText;
  QLineEdit *edtDBNew, *edtGewNew, *edtTatNew, *edtGefNew, *edtLosNew;
  QPlainTextEdit* dxGKMemo;
  QTabWidget* dxPage;
  QTableWidget *cxDBBE, *cxDBRG;  // the last row of each is the new-item row

  // The grid's rows without the new-item row (trimmed as they are posted).
  std::vector<TDetailRow> ProvisionRows() const;
  std::vector<TDetailRow> RuleRows() const;
  static void SetRows(QTableWidget& grid, const std::vector<TDetailRow>& rows, bool rules);

 protected:
  std::string& LevelText(int level) override;
  bool EnterInTextSaves() const override { return true; }
  base::TMsgDlgBtn EmptyTextButton() const override { return base::TMsgDlgBtn::mbRetry; }
  void LoadDetails() override;
  void ShowDetails() override;
  bool CheckDetails() override;
  std::vector<TDetailRow> Details() override;
};

class TfrmUNEdit : public TCatalogueEditDialog {
 public:
  explicit TfrmUNEdit(TdmDB& db, TEditPrompts prompts = {}, QWidget* parent = nullptr);

  std::string AnlageText, BauteilText, ArbeitText, GefahrText, LoesungText;
  QLineEdit *edtDBNew, *edtAnlNew, *edtBauNew, *edtArbNew, *edtGefNew, *edtLosNew;
  QPlainTextEdit* dxUNMemo;

 protected:
  std::string& LevelText(int level) override;
  bool EnterInTextSaves() const override { return false; }
  base::TMsgDlgBtn EmptyTextButton() const override { return base::TMsgDlgBtn::mbCancel; }
};

class TfrmADEdit : public QDialog {
 public:
  TfrmADEdit(TdmDB& db, TEditPrompts prompts = {}, QWidget* parent = nullptr);

  // Shows the values and the dialog; Accepted after OK (also when the
  // address was not found: Saved tells).
  int Execute();
  void btnOKClick();

  std::string NodeID, NodeParentID, AddressID;
  std::vector<std::string> Values;  // in AddressFields' order
  bool Saved = false;               // the address was found and written

  QLineEdit *edtCompanyName, *edtCompanyName2, *edtStreet, *edtPOBox, *edtPOZIP, *edtCountry, *edtZIP, *edtCity,
      *edtTelBusiness, *edtFax, *edtTelPrivat, *edtTelMobil, *edtURLMail, *edtURLHome;
  QPushButton *btnOK, *btnAbbruch, *btnHelp;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::vector<QLineEdit*> Edits() const;
  TdmDB& db_;
  TEditPrompts prompts_;
};

}  // namespace varnis::app
