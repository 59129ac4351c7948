// Editing own catalogue entries: the levels of the two catalogues, the order
// number a new record is proposed, and the save of one record into the
// user's own tables and the memory caches.
//
// Own entries live in the tables GKCUSTOM, BECUSTOM and RGCUSTOM (hazard
// catalogue with its provisions and rules) and UNCUSTOM (documentation
// catalogue); delivered records (IDs beginning with "9") are never written:
// editing one saves an own copy. A saved record appears in the caches at
// once, so the trees show it without a reload.
//
// Every save runs in one engine transaction: the record, its provisions or
// rules, and the caches change together or not at all. A failure rolls the
// tables back, undoes what was already done to the caches and reaches the
// caller as the exception it was.
//
// An order number never runs past its format: a part above its maximum (99,
// 999) or a letter outside a..z is refused (EOrderNumberFull, with the
// German level-full message of kLevelFullMessage for a full level).
//
// The edit dialogs (edit_dialogs.h) and the main window's editing commands
// (catalogue_editor.h) build on this; it holds no user interface.
// User-interface thread only (the data module is).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/order_numbers.h"
#include "platform/core/memory_table.h"
#include "platform/core/tcolor.h"

namespace varnis::app {

class TdmDB;

// The message when a level has no free order number left.
extern const char* const kLevelFullMessage;

// One level of a catalogue as the edit dialogs know it.
struct TEditLevel {
  char TT;                   // "D", "G", "T", "E", "L" / "D", "A", "B", "R", "E", "L"
  int FirstPart;             // first order-number part it sets (1..5), 0 for the letter
  int LastPart;              // last part it sets
  const char* EmptyMessage;  // when its text is empty
  platform::TColor Panel;    // panel colour, $00BBGGRR
  const char* Name;          // in the paste refusal ("Gewerk")
};

// Hazard catalogue: D, G, T, E, L; documentation catalogue: D, A, B, R, E, L.
const std::vector<TEditLevel>& EditLevels(bool hazard);
// The level index of a TT (-1 for an unknown or empty TT).
int EditLevelOf(std::string_view tt, bool hazard);

// An order number of either catalogue in parts, over TSiGeOZTemp and
// TUnterOZTemp. Parts 1 to 5 are the ones the dialogs edit; parts 6 and 7
// of a documentation OZ are carried along.
class TEditOrderNumber {
 public:
  explicit TEditOrderNumber(bool hazard) : hazard_(hazard) {}
  bool Hazard() const { return hazard_; }
  // Lenient: 0 for a part that is not a number.
  void SetOZ(std::string_view text);
  int Part(int part) const;
  // Raises EOrderNumberFull for a value outside 0..PartMaximum.
  void SetPart(int part, int value);
  static int PartMaximum(bool hazard, int part) { return hazard && part > 1 ? 999 : 99; }
  int PartMaximum(int part) const { return PartMaximum(hazard_, part); }
  char Letter() const { return hazard_ ? gk_.Letter : un_.Letter; }
  // Raises EOrderNumberFull past "z".
  void SetLetter(char letter);
  // Applies a level's increment for a new record: the level's last part + 1,
  // for the solution "a" after "0", else the next letter. Raises
  // EOrderNumberFull (kLevelFullMessage) when the level is full.
  void IncrementLevel(const TEditLevel& level);
  // The parts below a level become 0, the letter "0" (not for a solution).
  void ClearBelow(const TEditLevel& level);
  std::string OZ();

 private:
  bool hazard_;
  TSiGeOZTemp gk_;
  TUnterOZTemp un_;
};

// What the dialogs compute when they are shown.
struct TEditProposal {
  bool IsNew = false;   // EditMode below the edit mode
  bool IsEdit = false;  // EditMode is the edit mode
  bool IsCopy = false;  // not new, and a paste or a delivered record
  int Level = -1;       // index into EditLevels
  std::string ParentID;
};

// The inputs of a proposal (the dialogs' input fields).
struct TEditRequest {
  bool Hazard = true;
  int EditMode = 0;  // new 0..4 (5 levels) / 0..5; edit 5 / 6; paste 7 / 8
  std::string SourceTT, SourceOZ, RecordID, ParentID, TableSuffix;
};
int EditModeOf(bool hazard);   // 5 or 6
int PasteModeOf(bool hazard);  // 7 or 8

// FindNextOZ and the level set-up: sets `oz` to the order number the dialog
// proposes. Raises EOrderNumberFull when the level has no free number.
TEditProposal ProposeOrderNumber(TdmDB& db, const TEditRequest& request, TEditOrderNumber& oz);

// One provision row (A = BES) or rule row (A = RGW, B = ORD); Link = BGVLink.
struct TDetailRow {
  std::string A, B, Link;
};

// The provision rows (BES, BGVLink) or rule rows (RGW, ORD, BGVLink) of a
// memory table (a selection or a copy buffer); with `pid` only those that
// hang on it. Moves the table's cursor.
std::vector<TDetailRow> DetailRowsOf(platform::TMemoryTable& table, bool rules, const std::string* pid = nullptr);

// One record to save.
struct TCatalogueSave {
  bool Hazard = true;
  bool InPlace = false;  // an own record edited where it stands
  std::string RecordID;  // in: the edited or source record; out: the saved one
  std::string ParentID, RecordTT, OZ, Text, Memo;
  std::vector<TDetailRow> Details;  // provisions of a hazard "E", rules of a solution "L"
  // Called inside the transaction after the record is written, before its
  // details; a test throws there to prove that nothing stays written.
  std::function<void()> AfterRecord;
};

// Writes the record into the own table and its details (a hazard's
// provisions, a solution's rules, nothing for other levels or the
// documentation catalogue) and mirrors them into the caches, all or
// nothing. A database record is listed by AddDBName. Sets RecordID. Inside
// a transaction the caller started, the caller commits or rolls back.
void SaveCatalogueRecord(TdmDB& db, TCatalogueSave& save);

// Pastes the branch in the copy buffers (kbmGKCopy in tree order, its root
// first; the provisions and rules in kbmBECopy and kbmRGCopy) as own
// records: the root where `root` says (a paste request of the root's TT),
// every further record below the pasted copy of its parent, each numbered
// after the last child there and saved with its provisions or rules through
// SaveCatalogueRecord. One transaction for the whole branch: a failure (a
// full level, a database error, `afterRecord` throwing) leaves tables and
// caches as they were. Returns the ID of the pasted root.
std::string PasteGKBranch(TdmDB& db, const TEditRequest& root, const std::function<void()>& afterRecord = {});

// The fourteen address fields the address dialog edits, in its order.
const std::vector<const char*>& AddressFields();

// Writes the values (in AddressFields' order) into the address `addressId`
// of the delivered address table, stamps MODIFY_DATE with `now` and mirrors
// the record into the caches kbmADTemp and kbmAD, in one transaction.
// Returns false (nothing written) when the table has no such address.
bool SaveAddress(TdmDB& db, const std::string& addressId, const std::vector<std::string>& values, double now);

// Undo log of cache changes: what a failed save puts back.
class TCacheUndo {
 public:
  TCacheUndo() = default;
  TCacheUndo(const TCacheUndo&) = delete;
  TCacheUndo& operator=(const TCacheUndo&) = delete;
  // The current record of `cache` is to be changed or deleted.
  void Keep(platform::TMemoryTable& cache);
  // A record with this ID was appended.
  void Appended(platform::TMemoryTable& cache, const platform::TFieldValue& id);
  // Puts every cache back, the last change first (errors are swallowed:
  // the save's own failure is the one to report).
  void Undo() noexcept;

 private:
  struct Entry {
    platform::TMemoryTable* cache;
    platform::TFieldValue id;
    std::vector<platform::TFieldValue> values;  // empty: appended
  };
  std::vector<Entry> entries_;
};

}  // namespace varnis::app
