#include "engine/core/src/table_swap.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/file_registry.h"
#include "engine/support/engine_error.h"

namespace korvex {

namespace {

constexpr size_t kKindCount = 3;
// The journal's first line: the phase and the new table's files, the one
// part written again in place.
constexpr size_t kStateLength = 4;

struct Kinds {
  std::array<const std::string*, kKindCount> extension;
  std::array<const std::string*, kKindCount> backupExtension;
};

Kinds KindsOf(const TDataEngine& engine) {
  return {{&engine.TableDataExtension, &engine.TableIndexExtension, &engine.TableBlobExtension},
          {&engine.TableDataBackupExtension, &engine.TableIndexBackupExtension,
           &engine.TableBlobBackupExtension}};
}

// The disk or memory files of one database, by full name.
class Files {
 public:
  explicit Files(TDataDirectory& database)
      : registry_(FileRegistryOf(database.Engine())), inMemory_(database.IsMemory()) {}
  bool Exists(const std::string& name) { return registry_.FileExists(name, inMemory_); }
  void Move(const std::string& from, const std::string& to) {
    TEngineFile file(registry_);
    file.SetFileName(from);
    file.InMemory = inMemory_;
    file.Rename(to);
  }
  void Remove(const std::string& name) {
    if (!Exists(name)) return;
    TEngineFile file(registry_);
    file.SetFileName(name);
    file.InMemory = inMemory_;
    file.Delete();
  }
  // Removes what it can; a file that cannot go stays.
  void RemoveQuietly(const std::string& name) noexcept {
    try {
      Remove(name);
    } catch (...) {
    }
  }

 private:
  TFileRegistry& registry_;
  bool inMemory_;
};

std::string JournalName(TDataDirectory& database, std::string_view key) {
  return database.Directory() + std::string(key) + std::string(kSwapJournalExtension);
}

std::string AsideName(const TTableSwapPlan& plan, const Kinds& kinds, size_t kind) {
  return plan.KeepBackup ? plan.TableBase + *kinds.backupExtension[kind]
                         : plan.AsideBase + *kinds.extension[kind];
}

// A table name in the database that no file of a table and no other name
// in `taken` has: files that an earlier failure could not delete keep
// their names.
std::string UnusedTableName(TDataDirectory& database, const std::vector<std::string>& taken) {
  TDataEngine& engine = database.Engine();
  Files files(database);
  const Kinds kinds = KindsOf(engine);
  const std::string base = TableKey(database.GetTempTableName(), engine.TableDataExtension);
  for (int n = 0;; ++n) {
    const std::string name = n == 0 ? base : base + "_" + std::to_string(n);
    bool unused = true;
    for (const std::string& other : taken) unused = unused && !SameTableKey(other, name);
    for (size_t kind = 0; kind < kKindCount; ++kind)
      unused = unused && !files.Exists(database.Directory() + name + *kinds.extension[kind]);
    if (unused) return name;
  }
}

std::string KindsText(const std::array<bool, 3>& kinds) {
  std::string text;
  for (const bool there : kinds) text += there ? '1' : '0';
  return text;
}

// The plan a journal's text holds; false for a text that is not complete
// (its writer died before it stood, so nothing of the swap happened).
bool ParseJournal(const std::string& text, TTableSwapPlan& plan) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) return false;
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() != 9 || lines.back() != "end" || lines[0].size() != kStateLength) return false;
  const auto value = [&](size_t line, std::string_view name, std::string& out) {
    if (lines[line].compare(0, name.size(), name) != 0 || lines[line].size() <= name.size() ||
        lines[line][name.size()] != '=')
      return false;
    out = lines[line].substr(name.size() + 1);
    return true;
  };
  const auto kinds = [](std::string_view text, std::array<bool, 3>& out) {
    if (text.size() != kKindCount) return false;
    for (size_t kind = 0; kind < kKindCount; ++kind) {
      if (text[kind] != '0' && text[kind] != '1') return false;
      out[kind] = text[kind] == '1';
    }
    return true;
  };
  std::string backup, callers, old;
  if (!value(1, "backup", backup) || !value(2, "callers", callers) || !value(3, "old", old) ||
      !value(4, "table", plan.TableBase) || !value(5, "work", plan.WorkBase) ||
      !value(6, "elsewhere", plan.ElsewhereBase) || !value(7, "aside", plan.AsideBase))
    return false;
  plan.Phase = lines[0][0];
  plan.KeepBackup = backup == "1";
  plan.CallersTable = callers == "1";
  if (!kinds(old, plan.OldKinds)) return false;
  if (plan.Phase == 'S') return kinds(std::string_view(lines[0]).substr(1), plan.NewKinds);
  return plan.Phase == 'B';
}

// Brings the files from any point of the swap to the new table in place:
// old files still under the table's name step aside (replacing older
// backups) and new ones not yet in place move in. Every step looks at the
// files first, so the whole can run again after a death.
void MoveNewTableIn(Files& files, const TTableSwapPlan& plan, const Kinds& kinds) {
  for (size_t kind = 0; kind < kKindCount; ++kind) {
    const std::string table = plan.TableBase + *kinds.extension[kind];
    const std::string work = plan.WorkBase + *kinds.extension[kind];
    const std::string aside = AsideName(plan, kinds, kind);
    // Until the new file has moved in, what has the table's name is old.
    const bool oldStillThere = files.Exists(table) && (!plan.NewKinds[kind] || files.Exists(work));
    if (plan.KeepBackup && (oldStillThere || !plan.OldKinds[kind])) files.Remove(aside);
    if (oldStillThere) files.Move(table, aside);
  }
  for (size_t kind = 0; kind < kKindCount; ++kind) {
    const std::string work = plan.WorkBase + *kinds.extension[kind];
    if (plan.NewKinds[kind] && files.Exists(work)) files.Move(work, plan.TableBase + *kinds.extension[kind]);
  }
}

// Without a backup the old files go once the new ones are in place.
void RemoveOldTable(Files& files, const TTableSwapPlan& plan, const Kinds& kinds) {
  if (!plan.KeepBackup)
    for (size_t kind = 0; kind < kKindCount; ++kind) files.Remove(AsideName(plan, kinds, kind));
}

// The opposite while the old files are all still there: the new ones go
// back to the working name and the old ones to the table's.
void UndoSwap(Files& files, const TTableSwapPlan& plan, const Kinds& kinds) {
  for (size_t kind = 0; kind < kKindCount; ++kind) {
    const std::string table = plan.TableBase + *kinds.extension[kind];
    const std::string work = plan.WorkBase + *kinds.extension[kind];
    if (plan.NewKinds[kind] && !files.Exists(work) && files.Exists(table)) files.Move(table, work);
  }
  for (size_t kind = 0; kind < kKindCount; ++kind) {
    const std::string table = plan.TableBase + *kinds.extension[kind];
    const std::string aside = AsideName(plan, kinds, kind);
    if (plan.OldKinds[kind] && !files.Exists(table) && files.Exists(aside)) files.Move(aside, table);
  }
}

// The rebuilt table's files that belong to the swap go.
void RemoveWork(Files& files, const TTableSwapPlan& plan, const Kinds& kinds) {
  for (size_t kind = 0; kind < kKindCount; ++kind) {
    if (!plan.ElsewhereBase.empty()) files.RemoveQuietly(plan.ElsewhereBase + *kinds.extension[kind]);
    if (!plan.CallersTable) files.RemoveQuietly(plan.WorkBase + *kinds.extension[kind]);
  }
}

[[noreturn]] void RaiseTableInUse(TDataDirectory& database, std::string_view key) {
  const std::string name = database.GetDisplayName();
  RaiseError(KORVEX_OSEACCES, {.database = name, .table = key});
}

}  // namespace

bool TableSwapPending(TDataDirectory& database, std::string_view key) {
  return Files(database).Exists(JournalName(database, key));
}

void SettleTableSwap(TDataDirectory& database, std::string_view key) {
  Files files(database);
  const std::string name = JournalName(database, key);
  if (!files.Exists(name)) return;
  TEngineFile journal(FileRegistryOf(database.Engine()));
  journal.SetFileName(name);
  journal.InMemory = database.IsMemory();
  journal.Exclusive = true;
  try {
    journal.Open();
  } catch (const EKORVEXEngineError& error) {
    if (error.ErrorCode() == KORVEX_OSENOENT) return;  // its swap just ended
    RaiseTableInUse(database, key);
  }
  std::string text(static_cast<size_t>(std::max<int64_t>(journal.GetSize(), 0)), '\0');
  journal.Seek(0, 0);
  text.resize(static_cast<size_t>(journal.Read(text.data(), static_cast<int32_t>(text.size()), true)));
  TTableSwapPlan plan;
  const Kinds kinds = KindsOf(database.Engine());
  try {
    if (ParseJournal(text, plan)) {
      if (plan.Phase == 'S') {
        MoveNewTableIn(files, plan, kinds);
        RemoveOldTable(files, plan, kinds);
      } else {
        RemoveWork(files, plan, kinds);
      }
    }
  } catch (...) {
    journal.Close();
    throw;
  }
  journal.Close();
  // Another opener may have taken it in between and finishes the same way.
  files.RemoveQuietly(name);
}

TTableSwap::TTableSwap(TDataDirectory& database, std::string key, bool keepBackup)
    : database_(database), key_(std::move(key)), journal_(FileRegistryOf(database.Engine())) {
  SettleTableSwap(database_, key_);
  const Kinds kinds = KindsOf(database_.Engine());
  Files files(database_);
  plan_.KeepBackup = keepBackup;
  plan_.TableBase = database_.Directory() + key_;
  for (size_t kind = 0; kind < kKindCount; ++kind)
    plan_.OldKinds[kind] = files.Exists(plan_.TableBase + *kinds.extension[kind]);
  workKey_ = UnusedTableName(database_, {key_});
  plan_.WorkBase = database_.Directory() + workKey_;
  plan_.AsideBase = database_.Directory() + UnusedTableName(database_, {key_, workKey_});
  journal_.SetFileName(JournalName(database_, key_));
  journal_.InMemory = database_.IsMemory();
  journal_.Exclusive = true;
  try {
    journal_.CreateNew();
  } catch (const EKORVEXEngineError& error) {
    if (error.ErrorCode() == KORVEX_OSEACCES) RaiseTableInUse(database_, key_);
    throw;
  }
  try {
    WriteJournal();
  } catch (...) {
    journal_.Close();
    files.RemoveQuietly(journal_.FileName());
    throw;
  }
}

TTableSwap::~TTableSwap() {
  if (done_) return;
  Files files(database_);
  if (plan_.Phase == 'S') {
    // Swap could not put the old table back: the next open finishes.
    journal_.Close();
    return;
  }
  if (plan_.ElsewhereBase.empty() && !plan_.CallersTable) {
    try {
      database_.ReleaseTable(workKey_);
    } catch (...) {
    }
  }
  RemoveWork(files, plan_, KindsOf(database_.Engine()));
  journal_.Close();
  files.RemoveQuietly(journal_.FileName());
}

void TTableSwap::BuildElsewhere(std::string base) {
  plan_.ElsewhereBase = std::move(base);
  WriteJournal();
}

void TTableSwap::UseCallersTable(std::string_view key) {
  workKey_ = std::string(key);
  plan_.WorkBase = database_.Directory() + workKey_;
  plan_.CallersTable = true;
  WriteJournal();
}

void TTableSwap::WriteJournal() {
  std::string text = plan_.Phase + (plan_.Phase == 'S' ? KindsText(plan_.NewKinds) : std::string("---")) + "\n";
  text += std::string("backup=") + (plan_.KeepBackup ? "1" : "0") + "\n";
  text += std::string("callers=") + (plan_.CallersTable ? "1" : "0") + "\n";
  text += "old=" + KindsText(plan_.OldKinds) + "\n";
  text += "table=" + plan_.TableBase + "\n";
  text += "work=" + plan_.WorkBase + "\n";
  text += "elsewhere=" + plan_.ElsewhereBase + "\n";
  text += "aside=" + plan_.AsideBase + "\nend\n";
  journal_.Seek(0, 0);
  journal_.Write(nullptr, 0);
  journal_.Write(text.data(), static_cast<int32_t>(text.size()));
  journal_.Flush();
}

void TTableSwap::WriteState() {
  const std::string state =
      plan_.Phase + (plan_.Phase == 'S' ? KindsText(plan_.NewKinds) : std::string("---"));
  journal_.Seek(0, 0);
  journal_.Write(state.data(), static_cast<int32_t>(state.size()));
  journal_.Flush();
}

void TTableSwap::Swap() {
  const Kinds kinds = KindsOf(database_.Engine());
  Files files(database_);
  // Kept shared objects would hold the files open.
  database_.ReleaseTable(key_);
  if (plan_.ElsewhereBase.empty()) database_.ReleaseTable(workKey_);
  if (!plan_.ElsewhereBase.empty()) {
    // Into the table's folder first (a copy when the folders lie on
    // different file systems), still while building: a death here costs
    // only the working files.
    for (size_t kind = 0; kind < kKindCount; ++kind) {
      const std::string from = plan_.ElsewhereBase + *kinds.extension[kind];
      if (files.Exists(from)) files.Move(from, plan_.WorkBase + *kinds.extension[kind]);
    }
  }
  for (size_t kind = 0; kind < kKindCount; ++kind)
    plan_.NewKinds[kind] = files.Exists(plan_.WorkBase + *kinds.extension[kind]);
  plan_.Phase = 'S';
  try {
    WriteState();
    MoveNewTableIn(files, plan_, kinds);
  } catch (...) {
    try {
      UndoSwap(files, plan_, kinds);
      plan_.Phase = 'B';
      WriteState();
    } catch (...) {
      // The journal says how to finish; the first error is the one to report.
    }
    throw;
  }
  done_ = true;
  try {
    RemoveOldTable(files, plan_, kinds);
  } catch (const EKORVEXEngineError&) {
    // The new table stands; the journal stays so that the next open
    // removes what is left of the old one.
    journal_.Close();
    return;
  }
  journal_.Close();
  files.RemoveQuietly(journal_.FileName());
}

}  // namespace korvex
