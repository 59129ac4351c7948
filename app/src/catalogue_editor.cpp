// The engine's headers come before any Qt header: Qt defines "slots" as a
// macro, a name the engine uses.
#include "app/data_module.h"

#include "app/catalogue_editor.h"

#include "app/catalogue_model.h"
#include "app/globals.h"
#include "app/main_window.h"
#include "base/debug_log.h"
#include "controls/amemo.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTreeView>

namespace varnis::app {

namespace {

using base::TMsgDlgBtn;
using base::TMsgDlgType;
using platform::TFieldValue;
using platform::TMemoryTable;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The waiting cursor while the window catches up with a change.
class TWaitCursor {
 public:
  // Qt stacks override cursors, so each set needs exactly one restore; the destructor guarantees
  // it on early returns and exceptions.
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  // A copy would restore the cursor a second time.
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Closes `target`, gives it the structure of `source` and copies the rows
// (all of them, or only the current one).
void FillBuffer(TMemoryTable& source, TMemoryTable& target, bool currentOnly, bool anew = true) {
  // With anew false the rows are added to what the buffer already holds, which CopyTree uses to
  // collect a branch.
  if (anew) {
    target.Close();
    target.CopyStructure(source);
    target.Open();
  }
  // The target has been emptied by now, so an empty source leaves an open buffer without rows
  // rather than an old copy.
  if (!source.Active() || source.IsEmpty()) return;
  auto copy = [&] {
    target.Append();
    // Fields are matched by name, not position; one that the source lacks stays as the append left
    // it.
    for (int i = 0; i < target.FieldCount(); ++i)
      if (const platform::TField* from = source.FindField(target.Fields(i).FieldName()))
        target.Fields(i).SetValue(from->Value());
    target.Post();
  };
  if (currentOnly) {
    copy();
    return;
  }
  // Leaves the source standing at its end, so callers that care about its current record must move
  // it back.
  for (source.First(); !source.Eof(); source.Next()) copy();
}

}  // namespace

QModelIndex NodeOnLevel(const TCatalogueTreeModel& model, QModelIndex node, int level) {
  while (node.isValid() && model.Level(node) > level) node = node.parent();
  while (node.isValid() && model.Level(node) < level && model.rowCount(node) > 0) node = model.index(0, 0, node);
  // May be shallower than asked: for level 3 from a level 1 node whose first child has no
  // children, the result is that child on level 2. Callers compare levels again to tell a sibling
  // from a parent.
  return node;
}

TCatalogueEditor::TCatalogueEditor(TfrmHaupt& window, TdmDB& db, TEditorHooks hooks)
    : QObject(&window), w_(window), db_(db), hooks_(std::move(hooks)) {
  // Done once here, so Ask can call the prompts without testing whether they were supplied.
  hooks_.Prompts = hooks_.Prompts.WithDefaults();
  // The numbers are positions in EditLevels(true), so action and level table must keep the same
  // order.
  const std::pair<QAction*, int> gk[] = {{w_.acGKDBNew, 0}, {w_.acGKGewNew, 1}, {w_.acGKTatNew, 2},
                                         {w_.acGKGefNew, 3}, {w_.acGKLosNew, 4}};
  // The mode is captured by value, because the loop variable is gone when the action fires.
  for (const auto& [action, mode] : gk)
    QObject::connect(action, &QAction::triggered, this, [this, m = mode] { EditGKRecord(m); });
  // Same scheme for the other catalogue, with one more level.
  const std::pair<QAction*, int> un[] = {{w_.acUNDBNew, 0},  {w_.acUNAnlNew, 1}, {w_.acUNBauNew, 2},
                                         {w_.acUNArbNew, 3}, {w_.acUNGefNew, 4}, {w_.acUNLosNew, 5}};
  for (const auto& [action, mode] : un)
    QObject::connect(action, &QAction::triggered, this, [this, m = mode] { EditUNRecord(m); });
  QObject::connect(w_.acdxEditEdit, &QAction::triggered, this, [this] {
    // Page 0 is the hazard catalogue; the numbers 5 and 6 match EditModeOf for each.
    if (w_.PageIndex() == 0) {
      EditGKRecord(5);
    } else {
      EditUNRecord(6);
    }
  });
  QObject::connect(w_.acdxEditCopy, &QAction::triggered, this, [this] { Copy(); });
  QObject::connect(w_.acdxEditPaste, &QAction::triggered, this, [this] { Paste(); });
  QObject::connect(w_.acdxEditDelete, &QAction::triggered, this, [this] { Delete(); });
  QObject::connect(w_.bbADREdit, &QAction::triggered, this, [this] { EditAddress(); });
  QObject::connect(w_.bbCopyTree, &QAction::triggered, this, [this] { CopyTree(); });
  QObject::connect(w_.bbPasteTree, &QAction::triggered, this, [this] { PasteTree(); });
}

int TCatalogueEditor::Ask(const QString& text, TMsgDlgType type, base::TMsgDlgButtons buttons) {
  return hooks_.Prompts.Ask(text, type, buttons);
}

// Shared by single and branch paste. The level is the position counted from 0, with the database
// as 0, and the name is UTF-8 because it may hold umlauts.
QString TCatalogueEditor::PasteRefusal(const std::string& text, int level, const char* name) {
  return QStringLiteral(
             "Der einzufügende Datensatz kann nur in der selben oder\r\n"
             "darüberliegenden Ebene eingefügt werden, aus der er kopiert wurde.\r\n"
             "Kopierter Datensatz:\r\n\r\n%1\r\n\r\nist aus Ebene %2 = %3")
      .arg(Q(text))
      .arg(level)
      .arg(QString::fromUtf8(name));
}

// Does nothing when the ID is not in the tree, so the current selection stays.
void TCatalogueEditor::FocusNode(QTreeView* tree, const QString& id) {
  auto* model = dynamic_cast<TCatalogueTreeModel*>(tree->model());
  if (model == nullptr) return;
  const QModelIndex node = model->IndexOfId(id);
  if (!node.isValid()) return;
  tree->setCurrentIndex(node);
  tree->scrollTo(node);
}

void TCatalogueEditor::EditRecord(bool hazard, int Mode) {
  QTreeView* tree = hazard ? w_.cxDBSiGeGK : w_.cxDBUnterUN;
  auto* model = dynamic_cast<TCatalogueTreeModel*>(tree->model());
  if (model == nullptr) return;
  QModelIndex node = tree->currentIndex();
  if (!node.isValid()) return;
  const int lastNew = hazard ? 4 : 5;
  const int editMode = EditModeOf(hazard);
  const int pasteMode = PasteModeOf(hazard);
  const std::vector<TEditLevel>& levels = EditLevels(hazard);
  TMemoryTable& cache = hazard ? db_.kbmGK : db_.kbmUN;
  TMemoryTable& copy = hazard ? db_.kbmGKCopy : db_.kbmUNCopy;

  // For a new record the node moves to that level, giving a sibling to number after. If the branch
  // ends earlier, the node stays above and later serves as parent.
  if (Mode <= lastNew) node = NodeOnLevel(*model, node, Mode);
  std::string copyTT;
  int copyLevel = 0;
  if (Mode == pasteMode) {
    copyTT = copy.FieldByName("TT").AsString();
    // An unknown level code is treated as the database level, so it stays a valid index.
    copyLevel = std::max(EditLevelOf(copyTT, hazard), 0);
    const int nodeLevel = model->Level(node);
    // A copy fits on its own level or directly below the selected node. For a level 3 copy, nodes
    // on level 3 and 2 are accepted; others are refused.
    if (copyLevel == nodeLevel + 1) {
      node = NodeOnLevel(*model, node, copyLevel);
    } else if (copyLevel != nodeLevel) {
      Ask(PasteRefusal(copy.FieldByName("TEXTDAT").AsString(), copyLevel, levels[static_cast<size_t>(copyLevel)].Name),
          TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK});
      return;
    }
  }
  auto text = [&](const char* field) { return model->Text(node, QLatin1String(field)).toStdString(); };
  const std::string id = text("ID");
  // Only plain editing asks; pasting next to such a record or creating one below it goes ahead.
  // After OK the dialog opens in edit mode, and ProposeOrderNumber treats the "9" ID as a copy.
  if (!PreRelease && id.starts_with("9") && Mode == editMode &&
      Ask(QStringLiteral("Die Original-Datensätze können nicht editiert werden!\r\n"
                         "Sie können nun eine Kopie des ausgewählten Satzes anlegen."),
          TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}) != base::mrOk)
    return;

  std::unique_ptr<TCatalogueEditDialog> dialog;
  // texts and labels run in step with the level list, so a level number indexes all three. The
  // first label is null because the database name comes from CurrentDBName.
  std::vector<std::string*> texts;  // the level texts, the database first
  std::vector<QLabel*> labels;
  if (hazard) {
    auto* gk = new TfrmGKEdit(db_, hooks_.Prompts, &w_);
    dialog.reset(gk);
    texts = {&gk->DBName, &gk->GewerkText, &gk->TaetigText, &gk->GefahrText, &gk->LoesungText};
    labels = {nullptr, w_.lblSiGeGewerk, w_.lblSiGeTaetig, w_.lblSiGeGefahr, w_.lblSiGeLoesung};
    gk->TableSuffix = db_.GetGKTableSuffix(id);
    w_.DetermineGKDatabase();
  } else {
    auto* un = new TfrmUNEdit(db_, hooks_.Prompts, &w_);
    dialog.reset(un);
    texts = {&un->DBName, &un->AnlageText, &un->BauteilText, &un->ArbeitText, &un->GefahrText, &un->LoesungText};
    labels = {nullptr, w_.lblUnterAnlage, w_.lblUnterBauteil, w_.lblUnterArbeit, w_.lblUnterGefahr,
              w_.lblUnterLoesung};
    un->TableSuffix = db_.GetUNTableSuffix(id);
    w_.DetermineUNDatabase();
  }
  TCatalogueEditDialog& d = *dialog;
  d.DBName = CurrentDBName;
  // Starts at 1 to step over that null label.
  for (size_t i = 1; i < labels.size(); ++i) *texts[i] = labels[i]->text().toStdString();
  d.EditMode = Mode;
  d.SourceOZ = text("OZ");
  d.RecordID = id;
  d.RecordTT = text("TT");
  const int nodeLevel = model->Level(node);
  if (Mode == pasteMode) {
    // When pasting, level and contents come from the copy buffer, while number, ID and table
    // suffix come from the selected node.
    d.SourceTT = copyTT;
    d.MemoText = copy.FieldByName("TEXTMEMO").AsString();
    *texts[static_cast<size_t>(copyLevel)] = copy.FieldByName("TEXTDAT").AsString();
    // A node above the copy's level becomes the parent; a node on the same level is a sibling, so
    // its parent is taken.
    d.ParentID = nodeLevel < copyLevel ? id : text("PID");
  } else {
    d.SourceTT = text("TT");
    d.MemoText = cache.Lookup("ID", {TFieldValue(id)}, "TEXTMEMO").AsString();
    // Creating in mode 2 from a level 1 node without children makes that node the parent. With a
    // node on level 2, or when editing, the node's own parent is used.
    d.ParentID = nodeLevel >= Mode || Mode > lastNew ? text("PID") : id;
  }
  // Remembered before the dialog runs, since a save that fails inside it can leave the tree
  // without a current node.
  const QString focused = model->Text(tree->currentIndex(), QStringLiteral("ID"));
  if (d.Execute() != QDialog::Accepted) {
    // A failed save put the caches back; the tree keeps its node.
    if (!tree->currentIndex().isValid()) FocusNode(tree, focused);
    return;
  }
  TWaitCursor wait;
  FocusNode(tree, Q(d.RecordID));
  // The hook is optional and is called only after an accepted dialog.
  if (hooks_.WriteChangeStamp) hooks_.WriteChangeStamp();
}

void TCatalogueEditor::EditAddress() {
  auto* tableModel = [&]() -> TCatalogueTableModel* {
    // The table view shows a sorting proxy, so the model with the data sits one step behind it.
    auto* proxy = qobject_cast<QSortFilterProxyModel*>(w_.dxDBAddrAD->model());
    return proxy == nullptr ? nullptr : dynamic_cast<TCatalogueTableModel*>(proxy->sourceModel());
  }();
  auto* proxy = qobject_cast<QSortFilterProxyModel*>(w_.dxDBAddrAD->model());
  auto* treeModel = dynamic_cast<TCatalogueTreeModel*>(w_.cxDBAddrAT->model());
  // A null proxy also makes tableModel null, so this test covers the use of proxy below.
  if (tableModel == nullptr || treeModel == nullptr) return;
  // Row numbers in the view follow its sorting and filtering and must be translated before the
  // source model is asked.
  const QModelIndex row = proxy->mapToSource(w_.dxDBAddrAD->currentIndex());
  if (!row.isValid()) return;
  const QString addressId = tableModel->Text(row.row(), QStringLiteral("ID"));
  const QModelIndex node = w_.cxDBAddrAT->currentIndex();

  TfrmADEdit dialog(db_, hooks_.Prompts, &w_);
  dialog.AddressID = addressId.toStdString();
  dialog.NodeID = treeModel->Text(node, QStringLiteral("ID")).toStdString();
  dialog.NodeParentID = treeModel->Text(node, QStringLiteral("PID")).toStdString();
  // The current values: the address's record as the card shows it.
  for (const char* field : AddressFields())
    dialog.Values.push_back(db_.kbmAD.Lookup("ID", {TFieldValue(int64_t{addressId.toLongLong()})}, field).AsString());
  if (dialog.Execute() != QDialog::Accepted) return;
  TWaitCursor wait;
  FocusNode(w_.cxDBAddrAT, Q(dialog.NodeID));
  // Nothing saved, nothing changed: no stamp.
  if (dialog.Saved && hooks_.WriteChangeStamp) hooks_.WriteChangeStamp();
}

void TCatalogueEditor::Copy() {
  const bool hazard = w_.PageIndex() == 0;
  QTreeView* tree = hazard ? w_.cxDBSiGeGK : w_.cxDBUnterUN;
  auto* model = dynamic_cast<TCatalogueTreeModel*>(tree->model());
  const QModelIndex node = tree->currentIndex();
  // MoveCacheTo is tested last and has a purpose beyond the test: the copies below take the
  // cache's current record, which must be the selected node.
  if (model == nullptr || !node.isValid() || !model->MoveCacheTo(node)) return;
  if (hazard) {
    // The details are copied whole, the record itself as a single row. This also replaces whatever
    // an earlier copy left in the buffers.
    FillBuffer(db_.kbmBETemp, db_.kbmBECopy, false);
    FillBuffer(db_.kbmRGTemp, db_.kbmRGCopy, false);
    FillBuffer(db_.kbmGK, db_.kbmGKCopy, true);
  } else {
    FillBuffer(db_.kbmUN, db_.kbmUNCopy, true);
  }
}

void TCatalogueEditor::Paste() {
  if (w_.PageIndex() == 0) {
    // The detail buffers must be open but may be empty, since a record need not have details; only
    // the record buffer needs a row.
    if (db_.kbmGKCopy.Active() && db_.kbmBECopy.Active() && db_.kbmRGCopy.Active() && !db_.kbmGKCopy.IsEmpty())
      EditGKRecord(PasteModeOf(true));
  } else if (db_.kbmUNCopy.Active() && !db_.kbmUNCopy.IsEmpty()) {
    EditUNRecord(PasteModeOf(false));
  }
}

namespace {

// Appends the rows of `cache` whose PID is `pid` (located through `index`)
// to `buffer`.
void AppendRowsOf(TMemoryTable& cache, const char* index, const std::string& pid, TMemoryTable& buffer) {
  // The index has to keep equal PIDs together, because the loop below stops at the first row with
  // another PID.
  cache.SetIndexName(index);
  if (!cache.Locate("PID", {TFieldValue(pid)}, 0)) return;
  for (; !cache.Eof() && cache.FieldByName("PID").AsString() == pid; cache.Next()) {
    buffer.Append();
    for (int i = 0; i < buffer.FieldCount(); ++i)
      if (const platform::TField* from = cache.FindField(buffer.Fields(i).FieldName()))
        buffer.Fields(i).SetValue(from->Value());
    buffer.Post();
  }
}

}  // namespace

// Works on the hazard catalogue only, like PasteTree.
void TCatalogueEditor::CopyTree() {
  if (w_.PageIndex() != 0) return;
  auto* model = dynamic_cast<TCatalogueTreeModel*>(w_.cxDBSiGeGK->model());
  const QModelIndex node = w_.cxDBSiGeGK->currentIndex();
  if (model == nullptr || !node.isValid()) return;
  // All three buffers are emptied up front, because the rows are then added one record at a time.
  for (auto [source, buffer] : {std::pair{&db_.kbmGK, &db_.kbmGKCopy}, std::pair{&db_.kbmBE, &db_.kbmBECopy},
                                std::pair{&db_.kbmRG, &db_.kbmRGCopy}}) {
    buffer->Close();
    buffer->CopyStructure(*source);
    buffer->Open();
  }
  // The focused node and everything below it, in tree order (read from the
  // tree first: the caches must not change under the walk); each record
  // from the cache with a hazard's provisions and a solution's rules.
  std::vector<std::pair<std::string, std::string>> branch;  // ID, TT
  // A std::function, so that the lambda can call itself. The node is noted before its children,
  // and PasteGKBranch needs that order to find each parent already pasted.
  std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& n) {
    branch.emplace_back(model->Text(n, QStringLiteral("ID")).toStdString(),
                        model->Text(n, QStringLiteral("TT")).toStdString());
    for (int r = 0; r < model->rowCount(n); ++r) walk(model->index(r, 0, n));
  };
  walk(node);
  for (const auto& [id, tt] : branch) {
    // Locate makes the record current and FillBuffer adds just that row; an ID missing from the
    // cache is left out.
    if (db_.kbmGK.Locate("ID", {TFieldValue(id)}, 0)) FillBuffer(db_.kbmGK, db_.kbmGKCopy, true, false);
    if (tt == "E") AppendRowsOf(db_.kbmBE, "PIDBES", id, db_.kbmBECopy);
    if (tt == "L") AppendRowsOf(db_.kbmRG, "PIDRGWORD", id, db_.kbmRGCopy);
  }
  // The searches moved the cache's current record, so it is set back to the focused node.
  model->MoveCacheTo(node);
  // The first row is the root of the branch, from which PasteTree reads the level.
  db_.kbmGKCopy.First();
}

void TCatalogueEditor::PasteTree() {
  if (w_.PageIndex() != 0 || !db_.kbmGKCopy.Active() || !db_.kbmBECopy.Active() || !db_.kbmRGCopy.Active() ||
      db_.kbmGKCopy.IsEmpty())
    return;
  QTreeView* tree = w_.cxDBSiGeGK;
  auto* model = dynamic_cast<TCatalogueTreeModel*>(tree->model());
  QModelIndex target = tree->currentIndex();
  if (model == nullptr || !target.isValid()) return;
  TMemoryTable& copy = db_.kbmGKCopy;
  copy.First();
  const std::string tt = copy.FieldByName("TT").AsString();
  // A level code the catalogue does not know never fits.
  const int known = EditLevelOf(tt, true);
  // The levels here run from 0 to 4, so 9 equals neither the target's level nor the one below it
  // and ends in the refusal.
  const int level = known < 0 ? 9 : known;
  const int targetLevel = model->Level(target);
  // Same rule as for a single paste: the copied level itself or the one directly above it.
  if (level == targetLevel + 1) {
    target = NodeOnLevel(*model, target, level);
  } else if (level != targetLevel) {
    Ask(PasteRefusal(copy.FieldByName("TEXTDAT").AsString(), level, known < 0 ? "" : EditLevels(true)[static_cast<size_t>(known)].Name),
        TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK});
    return;
  }
  auto text = [&](const char* field) { return model->Text(target, QLatin1String(field)).toStdString(); };
  TEditRequest root;
  root.Hazard = true;
  root.EditMode = PasteModeOf(true);
  root.SourceTT = tt;
  root.SourceOZ = text("OZ");
  // The copied root's ID, not the target's; number and table suffix describe the place it goes to.
  root.RecordID = copy.FieldByName("ID").AsString();
  root.TableSuffix = db_.GetGKTableSuffix(text("ID"));
  // If the target is still above the copied level, it had no child there and becomes the parent
  // itself.
  root.ParentID = model->Level(target) < level ? text("ID") : text("PID");
  const QString focused = model->Text(tree->currentIndex(), QStringLiteral("ID"));
  std::string first;
  try {
    // Lives only inside the try, so the normal cursor is back before a handler shows its message.
    TWaitCursor wait;
    // Returns the new root's ID for the focus. PasteFault is called after each record's table
    // write, within the transaction.
    first = PasteGKBranch(db_, root, PasteFault);
  } catch (const EOrderNumberFull&) {
    // The paste has changed the caches and taken the changes back, so the old node is selected
    // again before the message appears.
    FocusNode(tree, focused);
    Ask(QString::fromUtf8(kLevelFullMessage), TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK});
    return;
  } catch (const std::exception& e) {
    FocusNode(tree, focused);
    base::DebugLog(std::string("Einfügen fehlgeschlagen: ") + e.what());
    Ask(QStringLiteral("Der Zweig konnte nicht eingefügt werden; es wurde nichts geändert.\n\n%1")
            .arg(QString::fromUtf8(e.what())),
        TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
    return;
  }
  // Selects the new root of the branch rather than the record pasted last.
  FocusNode(tree, Q(first));
  if (hooks_.WriteChangeStamp) hooks_.WriteChangeStamp();
}

void TCatalogueEditor::Delete() {
  // With the cursor in the search field the delete action empties that field and leaves the
  // records alone.
  if (w_.bedSuche->hasFocus()) {
    w_.bedSuche->clear();
    return;
  }
  const int page = w_.PageIndex();
  // Other pages have no catalogue tree to delete from.
  if (page != 0 && page != 1) return;
  const bool hazard = page == 0;
  // The detail controls of the page: their rows and texts are deleted only
  // in the edit dialog.
  std::vector<QWidget*> details =
      hazard ? std::vector<QWidget*>{w_.dxDBSiGeBE, w_.dxDBSiGeRG, w_.dxSiGeGKMemoDB, w_.dxSiGeGKMemoGEW,
                                     w_.dxSiGeGKMemoTAT, w_.dxSiGeGKMemoGEF, w_.dxSiGeGKMemoLOS}
             : std::vector<QWidget*>{w_.dxUnterUNMemoDB, w_.dxUnterUNMemoANL, w_.dxUnterUNMemoBAU,
                                     w_.dxUnterUNMemoARB, w_.dxUnterUNMemoGEF, w_.dxUnterUNMemoLOS};
  QWidget* focus = QApplication::focusWidget();
  for (QWidget* widget : details) {
    // The focus often sits in an inner widget of a control, so descendants count as well.
    if (focus != nullptr && (focus == widget || widget->isAncestorOf(focus))) {
      Ask(QStringLiteral("Bestimmungen, Regelwerke, Ordnungsnummern und\r\n"
                         "Infotexte können nur beim Editieren des jeweiligen\r\n"
                         "Datensatzes gelöscht werden."),
          TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK});
      return;
    }
  }
  DeleteNode(hazard);
}

void TCatalogueEditor::DeleteNode(bool hazard) {
  QTreeView* tree = hazard ? w_.cxDBSiGeGK : w_.cxDBUnterUN;
  auto* model = dynamic_cast<TCatalogueTreeModel*>(tree->model());
  const QModelIndex node = tree->currentIndex();
  if (model == nullptr || !node.isValid()) return;
  auto text = [&](const char* field) { return model->Text(node, QLatin1String(field)).toStdString(); };
  // Copied as strings before anything is deleted, because the node index may no longer be valid
  // afterwards.
  const std::string id = text("ID"), oz = text("OZ"), tt = text("TT"), pid = text("PID");
  if (!PreRelease && id.starts_with("9")) {
    Ask(QStringLiteral("Die Original-Datensätze können nicht gelöscht werden!"), TMsgDlgType::mtInformation,
        {TMsgDlgBtn::mbOK});
    return;
  }
  const QString question = QStringLiteral(
                               "Wollen Sie den ausgewählten Datensatz wirklich löschen?\r\n\r\n>> %1 <<\r\n\r\n"
                               "Beachten Sie bitte, daß ALLE nachfolgenden Datensätze\r\n"
                               "des ausgwählten Zweiges gelöscht werden!")
                               .arg(Q(text("TextDat")));
  // Only an explicit OK goes on; any other answer leaves the branch in place.
  if (Ask(question, TMsgDlgType::mtWarning, {TMsgDlgBtn::mbNo, TMsgDlgBtn::mbOK}) != base::mrOk) return;
  TWaitCursor wait;
  try {
    if (hazard) {
      // Tables before cache: if the table deletion throws, the cache still shows the branch that
      // is still stored.
      db_.DeleteGKBranch(id, oz, tt);
      db_.DeleteGKBranchCache(oz, tt);
    } else {
      db_.DeleteUNBranch(oz, tt);
      db_.DeleteUNBranchCache(oz, tt);
    }
  } catch (const std::exception& e) {
    base::DebugLog(std::string("Löschen fehlgeschlagen: ") + e.what());
    Ask(QString::fromUtf8(e.what()), TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
    return;
  }
  if (hooks_.WriteChangeStamp) hooks_.WriteChangeStamp();
  // The deleted node cannot take the focus, so its parent does. If no node has that ID, the
  // selection stays as the tree left it.
  FocusNode(tree, Q(pid));
}

}  // namespace varnis::app
