// Database backup and restore (database.h): the backup file's layout, what
// a restore may write, and how restored tables take their old ones' place.
//
// Backup file, little-endian:
//   16     signature: the writing engine's signature digest
//   8      engine version, four decimals (4.29 is 42900)
//   8      time of the backup (days since 1899-12-30, a double)
//   1 + n  description
//   4      table count
//   per table 1 + n: its key
//   per table, in the same order:
//     1 + n data file name, 4 BLOB field count, 8 data size, data stream;
//     1 + n index file name, 8 index size, index stream;
//     with BLOB fields: 1 + n BLOB file name, 8 BLOB size, BLOB stream.
// A stream (compressed_stream.h) holds exactly the stated size, the file's
// logical end; the backup ends after the last table.

#include "engine/core/database.h"

#include "engine/core/compressed_stream.h"
#include "engine/core/data_table.h"
#include "engine/core/engine.h"
#include "engine/core/engine_file.h"
#include "engine/core/file_registry.h"
#include "engine/core/lock_file.h"
#include "engine/core/src/work_file.h"
#include "engine/support/engine_error.h"
#include "engine/support/locale.h"
#include "engine/support/md5.h"
#include "platform/core/byte_codec.h"
#include "platform/core/clock.h"
#include "platform/core/format_settings.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <utility>

namespace korvex {

namespace {

constexpr int64_t kBackupEngineVersion = 42900;  // 4.29
constexpr int32_t kSignatureSize = 16;

// Runs an action when the scope ends, whatever happens; its failure is
// ignored (the scope's own error, if any, is the one that counts).
template <typename Action>
class AtScopeEnd {
 public:
  explicit AtScopeEnd(Action action) : action_(std::move(action)) {}
  ~AtScopeEnd() {
    try {
      action_();
    } catch (...) {
    }
  }
  AtScopeEnd(const AtScopeEnd&) = delete;
  AtScopeEnd& operator=(const AtScopeEnd&) = delete;

 private:
  Action action_;
};

std::string NowText() {
  return varnis::platform::FormatDateTime("c", varnis::platform::CurrentClock().Now());
}

std::string WithoutPath(std::string_view name) {
  const size_t delimiter = name.find_last_of("/\\");
  return std::string(delimiter == std::string_view::npos ? name : name.substr(delimiter + 1));
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view ending) {
  return text.size() > ending.size() &&
         SameTextIgnoringCase(text.substr(text.size() - ending.size()), ending);
}

void PutText(std::string& out, std::string_view text, std::string_view fileName) {
  // A length byte: a longer text cannot be written.
  if (text.size() > 255) RaiseError(KORVEX_WRITEERR, {.table = fileName});
  out.push_back(static_cast<char>(text.size()));
  out.append(text);
}

void WriteAll(TEngineFile& file, const std::string& bytes) {
  if (!bytes.empty()) file.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Reads the backup file; every short read raises 9217 naming it.
class BackupReader {
 public:
  explicit BackupReader(TEngineFile& file) : file_(file) {}

  std::string Bytes(int32_t count) {
    std::string bytes(static_cast<size_t>(count), '\0');
    if (count > 0) file_.Read(bytes.data(), count, /*acceptShort=*/false);
    return bytes;
  }
  uint8_t Byte() { return static_cast<uint8_t>(Bytes(1)[0]); }
  uint32_t Fixed32() { return varnis::platform::DecodeFixed32(Raw(Bytes(4))); }
  uint64_t Fixed64() { return varnis::platform::DecodeFixed64(Raw(Bytes(8))); }
  std::string Text() { return Bytes(Byte()); }
  bool AtEnd() { return Left() == 0; }
  int64_t Left() { return file_.GetSize() - file_.Seek(1, 0); }

 private:
  static const uint8_t* Raw(const std::string& bytes) {
    return reinterpret_cast<const uint8_t*>(bytes.data());
  }
  TEngineFile& file_;
};

struct TBackupHeader {
  std::string Description;
  double DateTime = 0;
  std::vector<std::string> TableNames;
};

// Reads the header; a signature other than the engine's digest and the
// default signature's digest raises 12036.
TBackupHeader ReadBackupHeader(BackupReader& reader, TDataEngine& engine,
                               std::string_view backupName, std::string_view databaseName) {
  const std::string signature = reader.Bytes(kSignatureSize);
  TMD5Digest digest{};
  std::copy(signature.begin(), signature.end(), digest.begin());
  if (!MD5DigestsEqual(digest, engine.EngineSignatureDigest()) &&
      !MD5DigestsEqual(digest, MD5DigestOfString(kDefaultEngineSignature)))
    RaiseError(KORVEX_BADSIGNATURE, {.database = databaseName, .table = backupName});
  TBackupHeader header;
  reader.Fixed64();  // version: every version so far has this layout
  header.DateTime = std::bit_cast<double>(reader.Fixed64());
  header.Description = reader.Text();
  const uint32_t count = reader.Fixed32();
  // A name is a table key of one byte at least behind its length byte: a
  // count the rest of the file cannot hold is refused before any name is
  // read.
  const auto refuse = [&] { RaiseError(KORVEX_BADSIGNATURE, {.database = databaseName, .table = backupName}); };
  if (count > reader.Left() / 2) refuse();
  for (uint32_t i = 0; i < count; ++i) {
    header.TableNames.push_back(reader.Text());
    const size_t size = header.TableNames.back().size();
    if (size == 0 || size > kMaxTableKeyLength) refuse();
  }
  return header;
}

// A stored file name a restore may write: the table's key (no folder part,
// no "..", no control characters, at most a key's length) followed by the
// engine's extension of the file's kind.
bool IsStorableName(std::string_view name, std::string_view extension) {
  if (!EndsWithIgnoringCase(name, extension)) return false;
  if (name.size() - extension.size() > kMaxTableKeyLength) return false;
  if (name.find("..") != std::string_view::npos) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
}

std::string StemOf(std::string_view name, std::string_view extension) {
  return std::string(name.substr(0, name.size() - extension.size()));
}


}  // namespace

// ---- Hooks ----------------------------------------------------------------------------

void TDataDirectory::SetOnProgress(void* context, TDatabaseProgressRoutine routine) {
  progressContext_ = context;
  progressRoutine_ = routine;
}

void TDataDirectory::SetOnLog(void* context, TDatabaseLogRoutine routine) {
  logContext_ = context;
  logRoutine_ = routine;
}

void TDataDirectory::DoProgress(std::string_view fileName, int32_t percent) {
  if (progressRoutine_ == nullptr) return;
  if (IsRemote()) {
    progressRoutine_(progressContext_, std::string(fileName), percent);
    return;
  }
  const std::string name = WithoutPath(fileName);
  const TDataEngine& engine = Engine();
  const std::pair<const std::string*, const char*> kinds[] = {
      {&engine.TableDataExtension, " (data)"},
      {&engine.TableIndexExtension, " (indexes)"},
      {&engine.TableBlobExtension, " (BLOBs)"},
  };
  for (const auto& [extension, label] : kinds) {
    if (!EndsWithIgnoringCase(name, *extension)) continue;
    progressRoutine_(progressContext_, StemOf(name, *extension) + label, percent);
    return;
  }
}

void TDataDirectory::DoLog(const std::string& text) {
  if (logRoutine_ != nullptr) logRoutine_(logContext_, text);
}

// ---- Backup ----------------------------------------------------------------------------

bool TDataDirectory::GetBackupInfo(std::string_view backupFileName, std::string& description,
                                   std::vector<std::string>& tableNames, double& dateTime) {
  if (IsRemote()) return RemoteGetBackupInfo(backupFileName, description, tableNames, dateTime);
  try {
    TEngineFile file(FileRegistryOf(Engine()));
    file.SetFileName(std::string(backupFileName));
    file.ReadOnly = true;
    file.Open();
    BackupReader reader(file);
    TBackupHeader header = ReadBackupHeader(reader, Engine(), backupFileName, name_);
    description = std::move(header.Description);
    tableNames = std::move(header.TableNames);
    dateTime = header.DateTime;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TDataDirectory::Backup(std::string_view backupFileName, std::string_view description,
                            const std::vector<std::string>& tableNames, uint8_t compression,
                            bool progressWanted, bool logWanted) {
  if (IsRemote())
    return RemoteBackup(backupFileName, description, tableNames, compression, progressWanted, logWanted);
  const std::string target(backupFileName);
  TFileRegistry& files = FileRegistryOf(Engine());
  TEngineFile out(files);
  bool created = false;
  try {
    CommitIfActive();
    DoLog("Backup of database " + name_ + " started at " + NowText());
    locks_->LockTransaction();
    AtScopeEnd unlock([this] { locks_->UnlockTransaction(); });

    // The backup is written beside the target and takes its name when
    // complete: a failure never leaves a partial file or costs an older
    // backup of that name.
    const std::string work = WorkFileBeside(files, target);
    out.SetFileName(work);
    try {
      out.CreateNewShared();
    } catch (const EKORVEXEngineError& e) {
      RaiseError(e.ErrorCode(), {.table = target});
    }
    created = true;
    DoLog("Backup file " + target + " created");

    std::vector<std::string> keys;
    for (const std::string& name : tableNames) keys.push_back(TableKey(name, Engine().TableDataExtension));
    std::string header;
    header.append(reinterpret_cast<const char*>(Engine().EngineSignatureDigest().data()), kSignatureSize);
    varnis::platform::PutFixed64(header, static_cast<uint64_t>(kBackupEngineVersion));
    varnis::platform::PutFixed64(header,
                                 std::bit_cast<uint64_t>(varnis::platform::CurrentClock().Now()));
    PutText(header, description, target);
    varnis::platform::PutFixed32(header, static_cast<uint32_t>(keys.size()));
    for (const std::string& key : keys) PutText(header, key, target);
    WriteAll(out, header);

    for (const std::string& key : keys) {
      DoLog("Starting backup of table " + key);
      TDataTable& table = OpenTable(key, key, /*readStructure=*/true, /*uncounted=*/false,
                                    false, false, false, /*exclusive=*/false);
      AtScopeEnd close([this, &table] { CloseTable(table, false, false, false, false); });
      // No process writes while the transaction lock is held; what another
      // wrote before is read afresh.
      table.CheckForChanges();
      const auto store = [&](TBufferedFile& file, std::string_view kind,
                             std::optional<uint32_t> blobFieldCount) {
        const std::string name = WithoutPath(file.FileName());
        const int64_t size = file.FileEnd();
        std::string part;
        PutText(part, name, target);
        if (blobFieldCount) varnis::platform::PutFixed32(part, *blobFieldCount);
        varnis::platform::PutFixed64(part, static_cast<uint64_t>(size));
        WriteAll(out, part);
        DoLog("Backing up table " + key + std::string(kind) + std::to_string(size) + " bytes");
        CopyToStream(file, size, out, compression, GetProgressStep(),
                     [this, &name](std::string_view, int percent) { DoProgress(name, percent); });
      };
      store(table.DataFile(), " (data) ", table.DataFile().GetBlobFieldCount());
      store(table.IndexFile(), " (index) ", std::nullopt);
      if (table.HasBlobFields()) store(table.BlobFile(), " (BLOBs) ", std::nullopt);
      DoLog("Backup of table " + key + " completed");
    }

    out.Flush();
    out.Close();
    ReplaceWithWorkFile(files, work, target);
    created = false;
    DoLog("Backup of database " + name_ + " completed at " + NowText());
    return true;
  } catch (const std::exception& e) {
    if (created) {
      out.Close();
      try {
        out.Delete();
      } catch (...) {
      }
    }
    DoLog("Error during backup of database " + name_ + " - " + e.what());
    return false;
  }
}


// ---- Restore ---------------------------------------------------------------------------

// One table of a restore: its files written under work names, waiting to
// take their stored names.
struct TDataDirectory::TRestoreTable {
  struct Part {
    std::string Work;
    std::string StoredName;
  };
  std::string Key;
  std::vector<Part> Parts;
};

void TDataDirectory::CheckRestoreTarget(std::string_view key) {
  CheckWritable(key);
  if (TDataTable* table = FindTable(key)) {
    if (table->OpenCount() > 0 || table->InTransaction()) RaiseInUse(key);
    CloseKeptTable(*table);
    FreeTable(*table);
  }
  const TDataEngine& engine = Engine();
  for (const std::string* extension :
       {&engine.TableDataExtension, &engine.TableIndexExtension, &engine.TableBlobExtension}) {
    TEngineFile file(FileRegistryOf(Engine()));
    file.SetFileName(directory_ + std::string(key) + *extension);
    file.InMemory = IsMemory();
    if (!file.Exists()) continue;
    // Refused with 11013 while another session or process has it open.
    file.Exclusive = true;
    file.Open();
  }
}

void TDataDirectory::PlaceRestoredTable(TRestoreTable& table) {
  CheckRestoreTarget(table.Key);
  TFileRegistry& files = FileRegistryOf(Engine());
  const bool memory = IsMemory();
  std::vector<std::pair<std::string, std::string>> moved;
  // Errors name the table's file, never a work name.
  const auto move = [&](const std::string& from, const std::string& to, const std::string& named) {
    const int32_t result = files.RenameFile(from, memory, to);
    if (result < 0) RaiseError(static_cast<uint16_t>(-result), {.table = named});
    moved.emplace_back(from, to);
  };
  std::vector<std::string> asides;
  try {
    const TDataEngine& engine = Engine();
    for (const std::string* extension :
         {&engine.TableDataExtension, &engine.TableIndexExtension, &engine.TableBlobExtension}) {
      const std::string old = directory_ + table.Key + *extension;
      if (!files.FileExists(old, memory)) continue;
      asides.push_back(files.GetUniqueFileName(directory_, kWorkExtension, memory));
      if (asides.back().empty()) RaiseError(KORVEX_WRITEERR, {.table = old});
      move(old, asides.back(), old);
    }
    for (const TRestoreTable::Part& part : table.Parts) {
      const std::string name = directory_ + part.StoredName;
      move(part.Work, name, name);
    }
  } catch (...) {
    for (auto step = moved.rbegin(); step != moved.rend(); ++step)
      files.RenameFile(step->second, memory, step->first);
    throw;
  }
  table.Parts.clear();
  for (const std::string& aside : asides) files.DeleteFile(aside, memory);
}

bool TDataDirectory::Restore(std::string_view backupFileName,
                             const std::vector<std::string>& tableNames, bool progressWanted,
                             bool logWanted) {
  if (IsRemote()) return RemoteRestore(backupFileName, tableNames, progressWanted, logWanted);
  const std::string source(backupFileName);
  TFileRegistry& files = FileRegistryOf(Engine());
  const bool memory = IsMemory();
  std::vector<TRestoreTable> restored;
  const auto dropWork = [&files, memory](TRestoreTable& table) {
    for (const TRestoreTable::Part& part : table.Parts) files.DeleteFile(part.Work, memory);
    table.Parts.clear();
  };
  try {
    CommitIfActive();
    DoLog("Restore of database " + name_ + " started at " + NowText());
    {
      locks_->LockTransaction();
      AtScopeEnd unlockTransaction([this] { locks_->UnlockTransaction(); });
      TEngineFile in(files);
      in.SetFileName(source);
      // Shared and read-only, so that a backup on a medium this process
      // cannot write restores too; a backup never writes an existing file
      // in place, and replacing one is refused while it is open here.
      in.ReadOnly = true;
      in.Open();
      DoLog("Backup file " + source + " read");
      locks_->LockDatabaseWrite();
      AtScopeEnd unlockWrite([this] { locks_->UnlockDatabaseWrite(); });

      BackupReader reader(in);
      const TBackupHeader header = ReadBackupHeader(reader, Engine(), source, name_);
      const TDataEngine& engine = Engine();
      std::vector<std::string> keys;
      for (const std::string& name : tableNames) keys.push_back(TableKey(name, engine.TableDataExtension));
      const auto listed = [&keys](std::string_view key) {
        return std::any_of(keys.begin(), keys.end(),
                           [key](const std::string& k) { return SameTableKey(k, key); });
      };
      // Tables in use are refused before anything is written.
      for (const std::string& key : keys)
        if (std::any_of(header.TableNames.begin(), header.TableNames.end(),
                        [&key](const std::string& stored) { return SameTableKey(stored, key); }))
          CheckRestoreTarget(key);

      const auto invalid = [this, &source]() -> void {
        RaiseError(KORVEX_BADSIGNATURE, {.database = name_, .table = source});
      };
      const auto readSize = [&]() {
        const auto size = static_cast<int64_t>(reader.Fixed64());
        if (size < 0 || (engine.MaxTableFileSize > 0 && size > engine.MaxTableFileSize)) invalid();
        return size;
      };
      for (size_t i = 0; i < header.TableNames.size(); ++i) {
        const std::string dataName = reader.Text();
        const uint32_t blobFields = reader.Fixed32();
        const int64_t dataSize = readSize();
        if (!IsStorableName(dataName, engine.TableDataExtension)) {
          DoLog("The backup file " + source + " holds the invalid file name " + dataName);
          invalid();
        }
        const std::string key = StemOf(dataName, engine.TableDataExtension);
        TRestoreTable* table = nullptr;
        if (listed(key)) {
          // A table stored twice: the later copy counts.
          for (TRestoreTable& earlier : restored)
            if (SameTableKey(earlier.Key, key)) dropWork(earlier);
          std::erase_if(restored, [&key](const TRestoreTable& t) { return SameTableKey(t.Key, key); });
          table = &restored.emplace_back();
          table->Key = key;
          DoLog("Starting restore of table " + key);
        }
        const auto part = [&](const std::string& storedName, const std::string& extension,
                              int64_t size, std::string_view kind) {
          // Every file of the entry belongs to its table and to no other.
          if (!IsStorableName(storedName, extension) || StemOf(storedName, extension) != key) {
            DoLog("The backup file " + source + " holds the invalid file name " + storedName);
            invalid();
          }
          if (table == nullptr) {
            SkipInStream(in, size);
            return;
          }
          const std::string work = files.GetUniqueFileName(directory_, kWorkExtension, memory);
          if (work.empty()) RaiseError(KORVEX_WRITEERR, {.table = directory_ + storedName});
          TEngineFile file(files);
          file.SetFileName(work);
          file.InMemory = memory;
          file.CreateNewShared();
          table->Parts.push_back({work, storedName});
          DoLog("Restoring table " + key + std::string(kind) + std::to_string(size) + " bytes");
          CopyFromStream(file, in, GetProgressStep(),
                         [this, &storedName](std::string_view, int percent) {
                           DoProgress(storedName, percent);
                         },
                         size);
          file.Flush();
          file.Close();
        };
        part(dataName, engine.TableDataExtension, dataSize, " (data) ");
        const std::string indexName = reader.Text();
        part(indexName, engine.TableIndexExtension, readSize(), " (indexes) ");
        if (blobFields > 0) {
          const std::string blobName = reader.Text();
          part(blobName, engine.TableBlobExtension, readSize(), " (BLOBs) ");
        }
      }
      // Whatever follows the last table is damage, not a part of the backup.
      if (!reader.AtEnd()) invalid();

      for (TRestoreTable& table : restored) {
        PlaceRestoredTable(table);
        DoLog("Restore of table " + table.Key + " completed");
      }
    }
    DoLog("Restore of database " + name_ + " completed at " + NowText());
    return true;
  } catch (const std::exception& e) {
    for (TRestoreTable& table : restored) dropWork(table);
    DoLog("Error during restore of database " + name_ + " - " + e.what());
    return false;
  }
}

}  // namespace korvex
