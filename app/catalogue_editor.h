// TCatalogueEditor: the main window's editing commands.
//
// New records on every level of the hazard and the documentation
// catalogue, edit, copy, paste and delete, and the address edit of the
// developer tab. The editor moves the focused node to the level a command
// asks for, guards the delivered records (IDs beginning with "9": editing
// one saves an own copy after a question, deleting one is refused, both
// unless PreRelease), fills and shows the edit dialogs (edit_dialogs.h),
// focuses the saved node and writes the multi-user change stamp after each
// change; Cancel changes nothing and writes no stamp.
//
// Copy keeps one record (with a hazard's provisions or a solution's rules)
// in the data module's copy buffers; the system clipboard is not touched.
// Paste accepts the same level or the level below the focused node.
// CopyTree and PasteTree do the same for a whole branch of the hazard
// catalogue, without a dialog (PasteGKBranch, catalogue_edit.h).
//
// The editor connects itself to the window's commands and lives as the
// window's child. GUI thread only.
#pragma once

#include <QModelIndex>
#include <QObject>

#include <functional>
#include <string>

#include "app/edit_dialogs.h"

class QTreeView;

namespace varnis::app {

class TdmDB;
class TfrmHaupt;
class TCatalogueTreeModel;

struct TEditorHooks {
  TEditPrompts Prompts;
  // Writes the multi-user change stamp.
  std::function<void()> WriteChangeStamp;
};

class TCatalogueEditor : public QObject {
 public:
  TCatalogueEditor(TfrmHaupt& window, TdmDB& db, TEditorHooks hooks);

  // Modes: hazard 0..4 new on level D, G, T, E, L, 5 edit, 7 paste;
  // documentation 0..5 new on level D, A, B, R, E, L, 6 edit, 8 paste.
  void EditGKRecord(int Mode) { EditRecord(true, Mode); }
  void EditUNRecord(int Mode) { EditRecord(false, Mode); }
  void EditAddress();
  void Copy();
  void Paste();
  void Delete();
  // The developer commands "CopyTree" and "PasteTree" (hazard page only):
  // the focused branch into the copy buffers; the buffers' branch pasted
  // as own records onto the focused node (the level rule of Paste).
  void CopyTree();
  void PasteTree();

  // Thrown from inside the branch paste after each record (tests).
  std::function<void()> PasteFault;

  // The paste refusal for a copied record of level `level` ("Gefährdung").
  static QString PasteRefusal(const std::string& text, int level, const char* name);

 private:
  void EditRecord(bool hazard, int Mode);
  void DeleteNode(bool hazard);
  // Focuses the node of `id` and makes it visible.
  void FocusNode(QTreeView* tree, const QString& id);
  int Ask(const QString& text, base::TMsgDlgType type, base::TMsgDlgButtons buttons);

  TfrmHaupt& w_;
  TdmDB& db_;
  TEditorHooks hooks_;
};

// Moves from `node` to the level `level`: up through the parents, or down
// through first children (the deepest node reached when they run out).
QModelIndex NodeOnLevel(const TCatalogueTreeModel& model, QModelIndex node, int level);

}  // namespace varnis::app
