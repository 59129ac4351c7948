// The swap that puts a rebuilt table (optimise, alteration) in place of the
// old one, made safe against other processes and against a process that
// dies half-way.
//
// A journal file beside the table ("<table>.swj") says what is going on;
// the swapping process holds it open exclusively from the start of the
// rebuild until the last file has its final name. Every open of the table
// looks for it first (SettleTableSwap): while its owner lives the open is
// refused as "in use" (11013), so no one meets the table half-swapped or
// makes files beside it; once its owner has died, the opener finishes the
// swap from what the journal and the files say:
//   - still building: the working files go, the old table stays;
//   - swapping: every old file not yet set aside moves aside, every new one
//     not yet in place moves in, then the set-aside files go (or stay as
//     the backup). Each step can be repeated, so a death during recovery is
//     recovered in turn.
// The journal is written in one piece before any file of the swap exists
// and changes state by one in-place write of four bytes.
//
// One TTableSwap belongs to one thread; the table's shared object must be
// closed (or held by the swapping cursor only) while it runs.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "engine/core/engine_file.h"

namespace korvex {

class TDataDirectory;

// The journal's extension; never one of a table's.
inline constexpr std::string_view kSwapJournalExtension = ".swj";

// True when a swap journal stands beside the table `key` of the database.
bool TableSwapPending(TDataDirectory& database, std::string_view key);
// Finishes a swap whose process died; raises 11013 (naming the table) while
// a living process swaps. Nothing when no journal is there.
void SettleTableSwap(TDataDirectory& database, std::string_view key);

// What a journal holds: where the table, the rebuilt table and the old
// files are (paths without extension), which of the three files (data,
// index, BLOB) the old and the new table have, and how far the swap came.
struct TTableSwapPlan {
  char Phase = 'B';  // 'B' building the new table, 'S' swapping the files
  bool KeepBackup = false;
  bool CallersTable = false;  // the rebuilt table is not the swap's to remove
  std::array<bool, 3> OldKinds{};
  std::array<bool, 3> NewKinds{};
  std::string TableBase;
  std::string WorkBase;       // the rebuilt table in the table's database
  std::string ElsewhereBase;  // where it was made, when elsewhere; else empty
  std::string AsideBase;      // the old files' name without a backup
};

class TTableSwap {
 public:
  // Begins the swap of table `key` (settling one a dead process left):
  // picks the names and writes the journal. `keepBackup`: the old files end
  // under the backup extensions (older backups go), else they are deleted.
  TTableSwap(TDataDirectory& database, std::string key, bool keepBackup);
  // Unless swapped: moves back what moved, removes the working files it
  // owns and the journal. Never raises; what it cannot undo stays for the
  // next open to finish.
  ~TTableSwap();
  TTableSwap(const TTableSwap&) = delete;
  TTableSwap& operator=(const TTableSwap&) = delete;

  // The name (table key, no extension) under which the rebuilt table may be
  // made in the table's own database; its files belong to the swap.
  const std::string& WorkKey() const { return workKey_; }
  // The rebuilt table is made in another folder: `base` is its path without
  // extension. Its files belong to the swap. Call before they exist.
  void BuildElsewhere(std::string base);
  // The rebuilt table is one the caller owns, `key` in the table's own
  // database: it is never removed, and put back when the swap fails.
  void UseCallersTable(std::string_view key);
  // Puts the complete, closed rebuilt table in place of the old one. On a
  // failure the old table is put back and the error raised; when even that
  // fails, the journal stays for the next open to finish the swap.
  void Swap();

 private:
  void WriteJournal();
  void WriteState();

  TDataDirectory& database_;
  std::string key_;
  std::string workKey_;
  TTableSwapPlan plan_;
  TEngineFile journal_;
  bool done_ = false;
};

}  // namespace korvex
