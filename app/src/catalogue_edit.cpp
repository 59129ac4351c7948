/*
 * Numbers and stores catalogue records and addresses, and keeps the in-memory caches in step with
 * the database tables. ProposeOrderNumber works out level, parent and order number from a request;
 * SaveCatalogueRecord then writes the record with its details to the tables and mirrors them in
 * the caches. The writes run in a transaction with a TCacheGuard around it, so a failure rolls
 * back the tables first and the caches after. PasteGKBranch repeats proposal and save for a whole
 * branch inside one outer transaction, and clears the caches itself if a later record fails.
 */
#include "app/catalogue_edit.h"

#include <array>
#include <cstdio>
#include <map>

#include "app/catalogue_tables.h"
#include "app/data_module.h"
#include "app/globals.h"

namespace varnis::app {

namespace {

using platform::TFieldValue;
using platform::TMemoryTable;

// Packs red into the lowest byte and blue into the third, so Rgb(255, 198, 191) gives 0xBFC6FF.
// Each value must lie in 0 to 255, or it spills into its neighbour's byte.
constexpr platform::TColor Rgb(int r, int g, int b) {
  return static_cast<platform::TColor>(r | (g << 8) | (b << 16));
}

// Pads the table's own number to six digits and puts OwnDBNumber in front: 42 becomes "000042"
// behind the prefix. A seven-digit number keeps all its digits, so the length of an ID is not
// fixed.
std::string OwnID(int64_t aid) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%6.6lld", static_cast<long long>(aid));
  return OwnDBNumber + buffer;
}

// Undoes the cache changes of a failed save (unless dismissed) and
// restores the caches' orders and bound controls however the save ends.
class TCacheGuard {
 public:
  // Remembers the index of each cache before anyone changes it. The guard holds bare pointers, so
  // the caches must outlive it.
  explicit TCacheGuard(std::vector<TMemoryTable*> caches) : caches_(std::move(caches)) {
    for (TMemoryTable* cache : caches_) {
      indexes_.push_back(cache->IndexName());
      cache->DisableControls();
    }
  }
  ~TCacheGuard() {
    // The undo has to come before the loop, because it switches the caches to the "ID" index and
    // the loop then puts the remembered one back.
    if (!done_) undo.Undo();
    for (size_t i = 0; i < caches_.size(); ++i) {
      // An exception leaving a destructor would end the program, and would also keep the remaining
      // caches from being restored.
      try {
        caches_[i]->SetIndexName(indexes_[i]);
      } catch (...) {
        // The order is the view's; the data is what matters here.
      }
      caches_[i]->EnableControls();
    }
  }
  // Call this only once the write has gone through; until then the destructor takes the recorded
  // cache changes back.
  void Done() { done_ = true; }
  TCacheUndo undo;

 private:
  std::vector<TMemoryTable*> caches_;
  // Runs parallel to caches_: entry i is the index name that caches_[i] had at the start.
  std::vector<std::string> indexes_;
  bool done_ = false;
};

// Runs `write` in one transaction of the data module's database.
void InTransaction(TdmDB& db, const std::function<void()>& write) {
  // Joining a running transaction leaves commit and rollback to whoever started it. PasteGKBranch
  // depends on this: its many saves succeed or fail as one.
  if (db.dbSiGe.InTransaction()) {
    write();  // the caller's transaction
    return;
  }
  db.dbSiGe.StartTransaction();
  try {
    write();
  } catch (...) {
    // A second exception from the rollback is swallowed so that the throw below still passes on
    // the first one.
    try {
      db.dbSiGe.Rollback();
    } catch (...) {
      // The write's failure is the one to report.
    }
    throw;
  }
  db.dbSiGe.Commit();
}

// Copies the fields `names` of the table's current record into the cache's
// current record (which is being edited or appended).
void CopyFields(korvex::TKORVEXTable& from, TMemoryTable& to, const std::vector<const char*>& names) {
  // A field the cache does not have is skipped, so one list of names can serve caches with fewer
  // fields.
  for (const char* name : names)
    if (platform::TField* field = to.FindField(name)) field->SetValue(from.FieldByName(name).Value());
}

}  // namespace

const char* const kLevelFullMessage =
    "Die höchste Ordnungsziffer für diese Ebene ist\r\n"
    "erreicht! Sie können keine weiteren Datensätze an\r\n"
    "dieser Stelle speichern. Bitte ändern Sie bestehende\r\n"
    "Ordnungsziffern entsprechend ab, daß die oberen\r\n"
    "Ziffern wieder frei werden.";

// The position in the list is the level number, and also the edit mode that creates a new record
// on that level. FirstPart and LastPart say which parts of the order number belong to the level; 0
// marks the level that is numbered by a letter instead. The lists are static, so references to
// them stay valid.
const std::vector<TEditLevel>& EditLevels(bool hazard) {
  static const std::vector<TEditLevel> gk = {
      {'D', 1, 1, "Bitte Datenbankname eingeben...", Rgb(192, 192, 192), "Datenbank"},
      {'G', 2, 3, "Bitte Gewerkstext eingeben...", Rgb(255, 255, 191), "Gewerk"},
      {'T', 4, 4, "Bitte Tätigkeitstext eingeben...", Rgb(183, 219, 255), "Tätigkeit"},
      {'E', 5, 5, "Bitte Gefahrentext eingeben...", Rgb(255, 198, 191), "Gefährdung"},
      {'L', 0, 0, "Bitte Lösungstext eingeben...", Rgb(200, 255, 191), "Lösung"},
  };
  // One level more than above: 'A' and 'B' own parts 2 and 3 separately, where 'G' covers both.
  // From there on the level numbers differ, so 'E' is 3 in one catalogue and 4 in the other.
  static const std::vector<TEditLevel> un = {
      {'D', 1, 1, "Bitte Datenbankname eingeben...", Rgb(192, 192, 192), "Datenbank"},
      {'A', 2, 2, "Bitte Anlagentext eingeben...", Rgb(255, 255, 191), "Anlage"},
      {'B', 3, 3, "Bitte Bauteiltext eingeben...", Rgb(255, 228, 193), "Bauteil"},
      {'R', 4, 4, "Bitte Arbeitstext eingeben...", Rgb(183, 219, 255), "Arbeit"},
      {'E', 5, 5, "Bitte Gefahrentext eingeben...", Rgb(255, 198, 191), "Gefährdung"},
      {'L', 0, 0, "Bitte Lösungstext eingeben...", Rgb(200, 255, 191), "Lösung"},
  };
  return hazard ? gk : un;
}

// Looks only at the first character of the code. Empty and unknown codes give -1, which callers
// must handle before using the result as an index.
int EditLevelOf(std::string_view tt, bool hazard) {
  if (tt.empty()) return -1;
  const std::vector<TEditLevel>& levels = EditLevels(hazard);
  for (size_t i = 0; i < levels.size(); ++i)
    if (levels[i].TT == tt[0]) return static_cast<int>(i);
  return -1;
}

// Follows directly on the levels: the modes 0 to 4 or 0 to 5 create records, so editing is 5 or 6.
// A mode means nothing without its hazard flag, since 7 is pasting in one catalogue only.
int EditModeOf(bool hazard) { return hazard ? 5 : 6; }
int PasteModeOf(bool hazard) { return hazard ? 7 : 8; }

// ---- TEditOrderNumber ----------------------------------------------------------------------------

void TEditOrderNumber::SetOZ(std::string_view text) {
  if (hazard_) {
    gk_.SetOZ(text);
    gk_.UpdateOZ();
  } else {
    un_.SetOZ(text);
    un_.UpdateOZ();
  }
}

// Parts count from 1. A part outside the list, including 0, throws std::out_of_range from at().
int TEditOrderNumber::Part(int part) const {
  if (hazard_) {
    const std::array<int32_t, 5> parts{gk_.Part1, gk_.Part2, gk_.Part3, gk_.Part4, gk_.Part5};
    return parts.at(static_cast<size_t>(part - 1));
  }
  const std::array<int32_t, 7> parts{un_.Part1, un_.Part2, un_.Part3, un_.Part4, un_.Part5, un_.Part6, un_.Part7};
  return parts.at(static_cast<size_t>(part - 1));
}

// Goes through the setters rather than the fields, picked from a table of member pointers. The
// index is not checked, so the part must be 1 to 5 in both catalogues.
void TEditOrderNumber::SetPart(int part, int value) {
  if (hazard_) {
    void (TSiGeOZTemp::*setters[])(int32_t) = {&TSiGeOZTemp::SetPart1, &TSiGeOZTemp::SetPart2, &TSiGeOZTemp::SetPart3,
                                               &TSiGeOZTemp::SetPart4, &TSiGeOZTemp::SetPart5};
    (gk_.*setters[part - 1])(value);
  } else {
    void (TUnterOZTemp::*setters[])(int32_t) = {&TUnterOZTemp::SetPart1, &TUnterOZTemp::SetPart2,
                                                &TUnterOZTemp::SetPart3, &TUnterOZTemp::SetPart4,
                                                &TUnterOZTemp::SetPart5};
    (un_.*setters[part - 1])(value);
  }
}

void TEditOrderNumber::SetLetter(char letter) {
  if (hazard_) {
    gk_.SetLetter(letter);
  } else {
    un_.SetLetter(letter);
  }
}

// Moves the number to the next sibling on the level. Letters run '0' to 'a', 'c' to 'd', and 'z'
// throws. Numbered levels raise only their last part, so 'G' counts in part 3 and leaves part 2
// alone.
void TEditOrderNumber::IncrementLevel(const TEditLevel& level) {
  try {
    if (level.FirstPart == 0) {
      const char letter = Letter();
      if (letter == '0') {
        SetLetter('a');
      } else if (letter >= 'z') {
        throw EOrderNumberFull(kLevelFullMessage);
      } else {
        SetLetter(letter < 'a' ? 'a' : static_cast<char>(letter + 1));
      }
    } else {
      SetPart(level.LastPart, Part(level.LastPart) + 1);
    }
  } catch (const EOrderNumberFull&) {
    // Whatever text the exception carried, it leaves here with the one message meant for the user.
    throw EOrderNumberFull(kLevelFullMessage);
  }
}

// A number taken from a deeper or neighbouring record may still carry lower parts. For 'T', which
// ends at part 4, this zeroes part 5 and resets the letter to '0'. The lettered level has nothing
// below it.
void TEditOrderNumber::ClearBelow(const TEditLevel& level) {
  if (level.FirstPart == 0) return;
  for (int part = level.LastPart + 1; part <= 5; ++part) SetPart(part, 0);
  SetLetter('0');
}

// Rebuilds the string from the parts first, so changes made through SetPart and SetLetter are in
// the result.
std::string TEditOrderNumber::OZ() {
  if (hazard_) {
    gk_.UpdateOZ();
    return gk_.OZ;
  }
  un_.UpdateOZ();
  return un_.OZ;
}

// ---- Proposal --------------------------------------------------------------------------------------

TEditProposal ProposeOrderNumber(TdmDB& db, const TEditRequest& request, TEditOrderNumber& oz) {
  const bool hazard = request.Hazard;
  const std::vector<TEditLevel>& levels = EditLevels(hazard);
  TEditProposal p;
  p.IsNew = request.EditMode < EditModeOf(hazard);
  p.IsEdit = request.EditMode == EditModeOf(hazard);
  // Editing a record whose ID starts with "9" counts as an edit and a copy at once, so it gets a
  // new number further down instead of keeping its own.
  p.IsCopy = !p.IsNew && (request.EditMode == PasteModeOf(hazard) || request.RecordID.starts_with("9"));
  p.ParentID = request.ParentID;
  p.Level = p.IsNew ? request.EditMode : EditLevelOf(request.SourceTT, hazard);
  // An unknown level code falls back to the database level, which keeps the index into levels
  // valid.
  if (p.Level < 0 || p.Level >= static_cast<int>(levels.size())) p.Level = 0;

  // The source number is the starting point; a plain edit keeps it apart from the clearing of
  // lower parts.
  oz.SetOZ(request.SourceOZ);
  if (!(p.IsEdit && !p.IsCopy)) {
    // FindNextOZ. A new database looks at the highest database of all
    // tables; every other level at the last child of the parent (the node
    // itself when it has none). The database search is for a database
    // record only: a new trade under an empty database looks below that
    // database, not at the highest one.
    if (levels[p.Level].TT == 'D') {
      const std::string last = hazard ? db.FindLastGKOZ("0", "", "") : db.FindLastUNOZ("0", "", "");
      oz.SetOZ(last);
      // New databases start above 50: if the highest is 12, part 1 is raised to 50 and the
      // increment makes it 51. With 57 the next is simply 58.
      if (oz.Part(1) < 50) oz.SetPart(1, 50);
    } else {
      const std::string last = hazard ? db.FindLastGKOZ(request.ParentID, request.TableSuffix, request.SourceOZ)
                                      : db.FindLastUNOZ(request.ParentID, request.TableSuffix, request.SourceOZ);
      // With no number found, the source number stays and the increment counts from there.
      if (!last.empty()) oz.SetOZ(last);
    }
  }
  const TEditLevel& level = levels[p.Level];
  // Must come before ClearBelow, which wipes the lower parts of the sibling the number was taken
  // from.
  if (p.IsNew || p.IsCopy) oz.IncrementLevel(level);
  oz.ClearBelow(level);
  // The parent "0" marks a database record, and SaveCatalogueRecord tests for it.
  if (level.TT == 'D') p.ParentID = "0";
  return p;
}

// ---- Cache undo ------------------------------------------------------------------------------------

void TCacheUndo::Keep(TMemoryTable& cache) {
  // Takes a snapshot of the current record, so it has to be called before the record is edited or
  // deleted.
  Entry entry{&cache, cache.FieldByName("ID").Value(), {}};
  for (int i = 0; i < cache.FieldCount(); ++i) entry.values.push_back(cache.Fields(i).Value());
  entries_.push_back(std::move(entry));
}

// An entry without values stands for an appended record, which Undo removes instead of restoring.
void TCacheUndo::Appended(TMemoryTable& cache, const TFieldValue& id) { entries_.push_back({&cache, id, {}}); }

void TCacheUndo::Undo() noexcept {
  // Newest change first, so a row appended after others were deleted is gone before those come
  // back. Each entry has its own try, so one failure does not stop the rest.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    try {
      TMemoryTable& cache = *it->cache;
      // The failure may have come in the middle of an edit or append; the half-filled row is
      // dropped before the cache is searched.
      if (cache.State() != platform::TDataSetState::dsBrowse) cache.Cancel();
      cache.SetIndexName("ID");
      const bool found = cache.Locate("ID", {it->id}, 0);
      // An appended record that cannot be found was never posted, and there is nothing to take
      // back.
      if (it->values.empty()) {
        if (found) cache.Delete();
        continue;
      }
      // A record still present was edited and is overwritten; a missing one was deleted and is
      // appended again.
      if (found) {
        cache.Edit();
      } else {
        cache.Append();
      }
      for (int i = 0; i < cache.FieldCount() && i < static_cast<int>(it->values.size()); ++i)
        cache.Fields(i).SetValue(it->values[static_cast<size_t>(i)]);
      cache.Post();
    } catch (...) {
      // Best effort: put back what can be put back.
    }
  }
  entries_.clear();
}

// ---- Save ------------------------------------------------------------------------------------------

void SaveCatalogueRecord(TdmDB& db, TCatalogueSave& save) {
  // Checked before any table is opened, so a refusal leaves everything untouched. The letter is
  // the fifteenth and last character; '0', the value for "no letter", is refused too.
  if (save.RecordTT == "L" && (save.OZ.size() != 15 || save.OZ[14] < 'a' || save.OZ[14] > 'z'))
    throw EOrderNumberFull("Der Buchstabe einer Lösung muss zwischen a und z liegen.");
  korvex::TKORVEXTable& table = save.Hazard ? db.tblGKCustom : db.tblUNCustom;
  TMemoryTable& cache = save.Hazard ? db.kbmGK : db.kbmUN;
  const bool provisions = save.Hazard && save.RecordTT == "E";
  const bool rules = save.Hazard && save.RecordTT == "L";
  // Without details this still refers to the provisions table, but then it is neither opened nor
  // written.
  korvex::TKORVEXTable& detailTable = rules ? db.tblRGCustom : db.tblBECustom;
  TMemoryTable& detailCache = rules ? db.kbmRG : db.kbmBE;
  const bool details = provisions || rules;

  std::vector<korvex::TKORVEXTable*> tables = {&table};
  if (details) tables.push_back(&detailTable);
  auto closeTables = [&] {
    for (korvex::TKORVEXTable* t : tables) t->CloseQuietly();
  };
  std::vector<TMemoryTable*> caches = {&cache};
  if (details) caches.push_back(&detailCache);

  // Kept apart from savedID because the record may get a new ID; save.RecordID itself changes only
  // after success.
  const std::string sourceID = save.RecordID;
  std::string savedID;
  try {
    for (korvex::TKORVEXTable* t : tables) {
      t->Close();
      t->SetIndexName("");
      t->Open();
    }
    // Built outside the transaction and inside the try: on a failure the rollback runs first, then
    // the guard's undo, then the tables are closed.
    TCacheGuard guard(caches);
    InTransaction(db, [&] {
      // The record: edited where it stands, or appended (the table numbers
      // it) and then filled.
      if (!(save.InPlace && table.Locate("ID", {TFieldValue(sourceID)}, 0))) {
        // Posting the empty row makes the table assign AID, from which the ID is built after the
        // row is reopened for editing.
        table.Append();
        table.Post();
      }
      table.Edit();
      savedID = OwnID(table.FieldByName("AID").AsInteger());
      table.FieldByName("ID").SetAsString(savedID);
      table.FieldByName("OZ").SetAsString(save.OZ);
      table.FieldByName("PID").SetAsString(save.ParentID);
      table.FieldByName("TT").SetAsString(save.RecordTT);
      table.FieldByName("TEXTDAT").SetAsString(save.Text);
      table.FieldByName("TEXTMEMO").SetAsString(save.Memo);
      if (!save.Hazard) {
        table.FieldByName("USB").SetAsBoolean(false);
        table.FieldByName("OID").SetAsString(sourceID);
      }
      table.Post();
      // Runs inside the transaction and before the cache is touched, so an exception from the hook
      // rolls the record back.
      if (save.AfterRecord) save.AfterRecord();

      // The cache's record.
      const std::vector<const char*> recordFields =
          save.Hazard ? std::vector<const char*>{"ID", "AID", "PID", "TT", "OZ", "TEXTDAT", "TEXTMEMO"}
                      : std::vector<const char*>{"ID", "AID", "PID", "TT", "OZ", "TEXTDAT", "TEXTMEMO", "USB", "OID"};
      cache.SetIndexName("ID");
      if (save.InPlace && cache.Locate("ID", {TFieldValue(sourceID)}, 0)) {
        guard.undo.Keep(cache);
        cache.Edit();
      } else {
        cache.Append();
        // Recorded before the fields are filled, so a failure while copying or posting is covered
        // as well.
        guard.undo.Appended(cache, TFieldValue(savedID));
      }
      CopyFields(table, cache, recordFields);
      cache.Post();

      // Leaves only the lambda; InTransaction still commits.
      if (!details) return;
      // The details: the record's old rows go, the dialog's rows come in
      // their order, with the IDs the table gives them.
      detailTable.SetFilterText("PID = " + QuoteText(savedID));
      detailTable.SetFiltered(true);
      detailTable.First();
      while (!detailTable.Eof()) detailTable.Delete();
      // The new rows are posted once before they have a PID, so the filter on PID must be off by
      // then.
      detailTable.SetFiltered(false);
      detailTable.SetFilterText("");
      detailCache.SetIndexName("ID");
      // Searches afresh after each deletion until no row with this PID is left; each row is kept
      // first so that Undo can append it again.
      while (detailCache.Locate("PID", {TFieldValue(savedID)}, 0)) {
        guard.undo.Keep(detailCache);
        detailCache.Delete();
      }
      const std::vector<const char*> detailFields =
          rules ? std::vector<const char*>{"ID", "AID", "PID", "RGW", "ORD", "BGVLink"}
                : std::vector<const char*>{"ID", "AID", "PID", "BES", "BGVLink"};
      for (const TDetailRow& row : save.Details) {
        detailTable.Append();
        detailTable.Post();
        detailTable.Edit();
        const std::string id = OwnID(detailTable.FieldByName("AID").AsInteger());
        detailTable.FieldByName("ID").SetAsString(id);
        detailTable.FieldByName("PID").SetAsString(savedID);
        if (rules) {
          detailTable.FieldByName("RGW").SetAsString(row.A);
          detailTable.FieldByName("ORD").SetAsString(row.B);
        } else {
          detailTable.FieldByName("BES").SetAsString(row.A);
        }
        detailTable.FieldByName("BGVLink").SetAsString(row.Link);
        detailTable.Post();
        detailCache.Append();
        guard.undo.Appended(detailCache, TFieldValue(id));
        CopyFields(detailTable, detailCache, detailFields);
        detailCache.Post();
      }
    });
    // Reached only when InTransaction returned normally. Inside an outer transaction nothing is
    // committed yet, which is why PasteGKBranch does its own cleaning.
    guard.Done();
  } catch (...) {
    closeTables();
    throw;
  }
  closeTables();
  save.RecordID = savedID;
  if (save.ParentID == "0") db.AddDBName(save.Text, "CUSTOM", OwnDBNumber);
}

// ---- Branch paste ----------------------------------------------------------------------------------

std::vector<TDetailRow> DetailRowsOf(TMemoryTable& table, bool rules, const std::string* pid) {
  // Without a pid every row is taken, otherwise only that record's. A closed table gives an empty
  // list, and reading moves the table's current record.
  std::vector<TDetailRow> rows;
  if (!table.Active()) return rows;
  for (table.First(); !table.Eof(); table.Next()) {
    if (pid != nullptr && table.FieldByName("PID").AsString() != *pid) continue;
    TDetailRow row;
    row.A = table.FieldByName(rules ? "RGW" : "BES").AsString();
    if (rules) row.B = table.FieldByName("ORD").AsString();
    row.Link = table.FieldByName("BGVLink").AsString();
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string PasteGKBranch(TdmDB& db, const TEditRequest& root, const std::function<void()>& afterRecord) {
  struct Pasted {
    std::string ID, OZ;
  };
  // Maps each copied record to its new ID and number, so its children can be hung below the new
  // parent.
  std::map<std::string, Pasted> pasted;  // by the copied record's ID
  std::vector<std::string> saved;        // the new IDs, in order
  std::string first;
  // The records to paste, read before anything is written.
  struct Copied {
    std::string ID, PID, TT, Text, Memo;
  };
  std::vector<Copied> records;
  TMemoryTable& copy = db.kbmGKCopy;
  for (copy.First(); !copy.Eof(); copy.Next()) {
    records.push_back({copy.FieldByName("ID").AsString(), copy.FieldByName("PID").AsString(),
                       copy.FieldByName("TT").AsString(), copy.FieldByName("TEXTDAT").AsString(),
                       copy.FieldByName("TEXTMEMO").AsString()});
  }
  copy.First();
  try {
    InTransaction(db, [&] {
      for (size_t i = 0; i < records.size(); ++i) {
        const Copied& record = records[i];
        TEditRequest request = root;
        // The first record goes where the caller's request says; later ones follow their own
        // parent. This needs parents to stand before their children in the buffer, as CopyTree
        // writes them.
        if (i > 0) {
          const auto parent = pasted.find(record.PID);
          if (parent == pasted.end()) continue;  // not below the root: not part of the branch
          request.SourceTT = record.TT;
          request.ParentID = parent->second.ID;
          // The parent's number serves when it has no child yet: the first 'T' below a new 'G'
          // counts part 4 from 0 to 1.
          request.SourceOZ = parent->second.OZ;
          request.TableSuffix = "CUSTOM";
        }
        request.EditMode = PasteModeOf(true);
        request.RecordID = record.ID;
        TEditOrderNumber oz(true);
        const TEditProposal proposal = ProposeOrderNumber(db, request, oz);
        TCatalogueSave save;
        save.Hazard = true;
        save.RecordID = record.ID;
        save.ParentID = proposal.ParentID;
        save.RecordTT = std::string(1, EditLevels(true)[static_cast<size_t>(proposal.Level)].TT);
        save.OZ = oz.OZ();
        save.Text = record.Text;
        save.Memo = record.Memo;
        // Details are looked up under the copied record's old ID; the save gives them the new one.
        if (save.RecordTT == "E") save.Details = DetailRowsOf(db.kbmBECopy, false, &record.ID);
        if (save.RecordTT == "L") save.Details = DetailRowsOf(db.kbmRGCopy, true, &record.ID);
        save.AfterRecord = afterRecord;
        SaveCatalogueRecord(db, save);
        saved.push_back(save.RecordID);
        pasted[record.ID] = {save.RecordID, save.OZ};
        if (i == 0) first = save.RecordID;
      }
    });
  } catch (...) {
    // The tables are rolled back; the caches lose what came in.
    TCacheGuard guard({&db.kbmGK, &db.kbmBE, &db.kbmRG});
    // The guard has no changes recorded here; it only keeps the controls quiet and restores the
    // indexes.
    guard.Done();
    // Each finished save dismissed its own undo, so its rows must be removed by ID. The record
    // that failed was already undone by its own guard.
    for (const std::string& id : saved) {
      for (auto [cache, field] : {std::pair{&db.kbmBE, "PID"}, std::pair{&db.kbmRG, "PID"}, std::pair{&db.kbmGK, "ID"}}) {
        try {
          cache->SetIndexName("ID");
          while (cache->Locate(field, {TFieldValue(id)}, 0)) cache->Delete();
        } catch (...) {
          // Best effort; the tables hold nothing of the paste.
        }
      }
    }
    throw;
  }
  return first;
}

// ---- Addresses ------------------------------------------------------------------------------------

const std::vector<const char*>& AddressFields() {
  // The order is a contract: SaveAddress matches values to fields by position, and the editor
  // fills its values by walking this list.
  static const std::vector<const char*> fields = {
      "COMPANY_NAME", "COMPANY_NAME2", "STREET",    "POBOX", "POZIP",     "COUNTRY", "ZIP",
      "CITY",         "TEL_BUSINESS",  "FAX",       "TEL_PRIVAT", "TEL_MOBIL", "EMAIL1", "HOMEPAGE"};
  return fields;
}

// Returns false when the ID is not a number or no such address exists; a failed write throws
// instead.
bool SaveAddress(TdmDB& db, const std::string& addressId, const std::vector<std::string>& values, double now) {
  korvex::TKORVEXTable& table = db.tblADortel;
  const std::vector<const char*>& fields = AddressFields();
  int64_t id = 0;
  try {
    id = std::stoll(addressId);
  } catch (...) {
    return false;
  }
  bool saved = false;
  try {
    table.Close();
    table.SetIndexName("");
    table.Open();
    if (table.Locate("ID", {TFieldValue(id)}, 0)) {
      TCacheGuard guard({&db.kbmADTemp, &db.kbmAD});
      InTransaction(db, [&] {
        table.Edit();
        // Stops at the shorter list, so fields without a value keep what they hold.
        for (size_t i = 0; i < fields.size() && i < values.size(); ++i) table.FieldByName(fields[i]).SetAsString(values[i]);
        table.FieldByName("MODIFY_DATE").SetAsFloat(now);
        table.Post();
        std::vector<const char*> cached(fields.begin(), fields.end());
        cached.push_back("MODIFY_DATE");
        for (TMemoryTable* cache : {&db.kbmADTemp, &db.kbmAD}) {
          // A cache that is closed or does not hold the address is passed over; the table's change
          // stands regardless.
          if (!cache->Active()) continue;
          cache->SetIndexName("ID");
          if (!cache->Locate("ID", {TFieldValue(id)}, 0)) continue;
          guard.undo.Keep(*cache);
          cache->Edit();
          CopyFields(table, *cache, cached);
          cache->Post();
        }
      });
      guard.Done();
      saved = true;
    }
  } catch (...) {
    table.CloseQuietly();
    throw;
  }
  table.Close();
  return saved;
}

}  // namespace varnis::app
