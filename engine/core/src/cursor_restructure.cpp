// Table alteration: AlterTable chooses between copying every record into a
// new table, rebuilding only the changed indexes and writing only the
// descriptors, and carries each record and value over or reports it lost.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/src/table_swap.h"
#include "engine/core/session.h"
#include "engine/core/table_limits.h"
#include "engine/core/src/cursor_record_fields.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_files.h"
#include "engine/support/value_convert.h"
#include "platform/core/win1252.h"

namespace korvex {

namespace {

namespace rf = recordfields;

constexpr int64_t RoundToEight(int64_t size) { return (size + 7) / 8 * 8; }
// Holds the stored form of any field and any converted value.
constexpr size_t kValueBufferSize = 1100;
// The work table holds the records in the clear when the table is not
// encrypted: only its owner may open its files.
constexpr uint32_t kWorkFileMode = 0600;

// The position of the descriptor that carries the field number; -1 when
// none does.
int PositionOfNumber(const std::vector<TFieldDesc>& fields, uint16_t number) {
  for (size_t i = 0; i < fields.size(); ++i)
    if (FieldNumberOf(fields[i]) == number) return static_cast<int>(i);
  return -1;
}

bool IsWideText(const TFieldDesc& field) {
  return field.Type() == kFieldString && field.Subtype() == kSubtypeWideText;
}

bool HasBlobField(const std::vector<TFieldDesc>& fields) {
  return std::any_of(fields.begin(), fields.end(), [](const TFieldDesc& f) { return f.Type() == kFieldBlob; });
}

// How a value went into its new field.
enum class Carried : uint8_t { kKept, kCut, kLost };

Carried FitOf(ValueFit fit) {
  if (fit == ValueFit::kWrapped) return Carried::kLost;
  return fit == ValueFit::kCut ? Carried::kCut : Carried::kKept;
}

Carried Worse(Carried a, Carried b) { return std::max(a, b); }

// A wide text (UTF-16 code units, little-endian) as a Windows-1252 text;
// nothing when a character has no place in the code page.
std::optional<std::string> NarrowText(const uint8_t* units, size_t bytes) {
  std::string text;
  for (size_t at = 0; at + 1 < bytes; at += 2) {
    const char16_t unit = static_cast<char16_t>(units[at] | (units[at + 1] << 8));
    if (unit == 0) break;
    const int byte = varnis::platform::UnicodeToWin1252(unit);
    if (byte < 0 || (unit >= 0xD800 && unit <= 0xDFFF)) return std::nullopt;
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

// Converts the stored value in `value` (the old field's form at its start)
// into the new field's form in place. Between a wide text and any other
// type the value goes through its Windows-1252 text, which every other
// type reads and writes; a field of the same form keeps its bytes and a
// wide text its UTF-16 units.
Carried ConvertStoredValue(const TFieldDesc& from, const TFieldDesc& to, std::vector<uint8_t>& value) {
  value.resize(kValueBufferSize, 0);
  if (from.Type() == to.Type() && from.Subtype() == to.Subtype() && from.StorageSize() == to.StorageSize() &&
      from.StorageScale() == to.StorageScale())
    return Carried::kKept;
  if (IsWideText(from) && IsWideText(to)) {
    // Whole units only; cut when a unit that is not zero does not fit.
    const auto dropped = value.begin() + static_cast<std::ptrdiff_t>((to.StorageSize() - 1u) / 2 * 2);
    const bool cut = std::any_of(dropped, value.end(), [](uint8_t byte) { return byte != 0; });
    std::fill(dropped, value.end(), 0);
    return cut ? Carried::kCut : Carried::kKept;
  }
  ValueFit fit = ValueFit::kExact;
  if (!IsWideText(from) && !IsWideText(to)) {
    if (!ConvertFieldValue(from.Type(), from.StorageSize(), from.StorageScale(), to.Type(), to.StorageSize(),
                           to.StorageScale(), value.data(), value.size(), &fit))
      return Carried::kLost;
    return FitOf(fit);
  }
  Carried carried = Carried::kKept;
  std::string text;
  if (IsWideText(from)) {
    const std::optional<std::string> narrow = NarrowText(value.data(), from.StorageSize());
    if (!narrow) return Carried::kLost;
    text = *narrow;
  } else {
    constexpr int32_t kTextSize = kMaxStringLength + 1;
    if (!ConvertFieldValue(from.Type(), from.StorageSize(), from.StorageScale(), kFieldString, kTextSize, 0,
                           value.data(), value.size(), &fit))
      return Carried::kLost;
    carried = FitOf(fit);
    const char* chars = reinterpret_cast<const char*>(value.data());
    text.assign(chars, strnlen(chars, kTextSize));
  }
  std::fill(value.begin(), value.end(), 0);
  if (IsWideText(to)) {
    const size_t room = (to.StorageSize() - 1u) / 2;
    if (text.size() > room) {
      text.resize(room);
      carried = Worse(carried, Carried::kCut);
    }
    for (size_t i = 0; i < text.size(); ++i) {
      const char32_t unit = varnis::platform::Win1252ToUnicode(static_cast<unsigned char>(text[i]));
      value[i * 2] = static_cast<uint8_t>(unit & 0xFF);
      value[i * 2 + 1] = static_cast<uint8_t>(unit >> 8);
    }
    return carried;
  }
  std::memcpy(value.data(), text.data(), text.size());
  if (!ConvertFieldValue(kFieldString, static_cast<int32_t>(text.size()) + 1, 0, to.Type(), to.StorageSize(),
                         to.StorageScale(), value.data(), value.size(), &fit))
    return Carried::kLost;
  return Worse(carried, FitOf(fit));
}

std::exception_ptr CaptureError(uint16_t code, const ErrorItems& items) {
  try {
    RaiseError(code, items);
  } catch (...) {
    return std::current_exception();
  }
}

// The end of a stopped alteration: the error of the loss that was refused,
// as it is when nobody was asked, else as a stop.
[[noreturn]] void RaiseStop(const std::exception_ptr& stop, bool asked) {
  try {
    std::rethrow_exception(stop);
  } catch (const EKORVEXEngineError& error) {
    if (!asked) throw;
    throw TDataCursor::EAlterationStopped(error.Context());
  }
}

}  // namespace

// ---- Choosing the way -------------------------------------------------------------------------

void TDataCursor::AlterTable(TTableAlteration& alteration) {
  if (IsRemote()) return RemoteAlterTable(alteration);
  CommitPendingTransaction();
  CheckClosed();
  CheckExclusive();
  CheckWritable();
  alteration.IndexPageSize = RoundToEight(alteration.IndexPageSize);
  alteration.BlobBlockSize = RoundBlobBlockSize(alteration.BlobBlockSize);
  ValidateStructure(alteration.LocaleId, alteration.Encrypted, /*allowComputed=*/false, alteration.Indexes,
                    alteration.SecondaryIndexCount, alteration.Fields, alteration.BlobBlockSize,
                    alteration.IndexPageSize, alteration.Password);
  if (directory_ == nullptr) RaiseTableError(KORVEX_TABLEOPEN, "The cursor has no database");
  // Slots past the secondary indexes take no part.
  for (int slot = alteration.SecondaryIndexCount + 1; slot < kTextIndexNumber; ++slot)
    alteration.Indexes[static_cast<size_t>(slot)] = TIndexDesc{};
  OpenCursor();
  try {
    RunAlteration(alteration);
  } catch (...) {
    try {
      CloseCursor();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  CloseCursor();
}

TDataCursor::AlterationWay TDataCursor::ChooseAlterationWay(const TTableAlteration& alteration) {
  const std::string password = alteration.Encrypted ? alteration.Password : std::string();
  bool full = alteration.Encrypted != Data().IsEncrypted() || password != Shared().GetPassword() ||
              alteration.IndexPageSize != GetIndexPageSize() || alteration.BlobBlockSize != GetBlobBlockSize() ||
              alteration.LocaleId != GetLocaleID() || alteration.Fields.size() != fields_.size();
  for (size_t i = 0; !full && i < fields_.size(); ++i)
    full = FieldDescriptorChanged(fields_[i], alteration.Fields[i]);
  if (full) return AlterationWay::kFullRestructure;

  bool rebuild = alteration.SecondaryIndexCount != GetSecondaryIndexCount() ||
                 alteration.StopWords->Items() != GetStopWords().Items() ||
                 alteration.SpaceChars != GetSpaceChars() || alteration.IncludeChars != GetIncludeChars();
  for (int i = 0; !rebuild && i <= alteration.SecondaryIndexCount; ++i)
    rebuild = IndexDescriptorChanged(GetIndexDesc(i), alteration.Indexes[static_cast<size_t>(i)], alteration.Fields);
  rebuild = rebuild || IndexDescriptorChanged(GetIndexDesc(kTextIndexNumber), alteration.Indexes[kTextIndexNumber],
                                              alteration.Fields);
  return rebuild ? AlterationWay::kIndexRebuild : AlterationWay::kDescriptorUpdate;
}

void TDataCursor::RunAlteration(TTableAlteration& alteration) {
  LoadTextIndexParams();
  if (alteration.LastAutoInc == -1) alteration.LastAutoInc = GetLastAutoInc();
  if (!alteration.StopWords) alteration.StopWords = GetStopWords();
  alteration.StopWords->SetLocaleID(alteration.LocaleId);
  if (alteration.SpaceChars.none()) alteration.SpaceChars = GetSpaceChars();
  if (alteration.IncludeChars.none()) alteration.IncludeChars = GetIncludeChars();

  const AlterationWay way = ChooseAlterationWay(alteration);
  if (way == AlterationWay::kDescriptorUpdate) {
    WriteAlteredDescriptors(alteration);
    return;
  }
  // Work files of a table in the clear stay in the session's private
  // folder; an encrypted table's may go into its own database when the
  // engine asks for that.
  TDataSession& session = GetSession();
  TDataDirectory* temp = directory_;
  const bool inDatabase =
      directory_->IsMemory() || (alteration.Encrypted && directory_->Engine().CreateTempTablesInDatabase);
  if (!inDatabase) {
    const std::string folder = session.GetPrivateDir();
    temp = &session.OpenDirectory(folder, folder, false, false, false);
  }
  try {
    if (way == AlterationWay::kIndexRebuild)
      RebuildChangedIndexes(alteration, *temp);
    else
      RestructureTable(alteration, *temp);
  } catch (...) {
    if (!inDatabase) session.CloseDirectory(temp);
    throw;
  }
  if (!inDatabase) session.CloseDirectory(temp);
}

// ---- Losses and progress ------------------------------------------------------------------------

bool TDataCursor::AskDataLost(TDataLostCause cause, const std::string& context, std::exception_ptr error,
                              bool& stopAsking, std::exception_ptr& stop) {
  // Nothing is lost without someone having agreed to it.
  if (!dataLost_.Assigned()) {
    stop = std::move(error);
    return false;
  }
  bool continueOn = true;
  if (!stopAsking) DoDataLost(cause, context, continueOn, stopAsking);
  if (continueOn) return true;
  stop = std::move(error);
  return false;
}

void TDataCursor::ReportStepProgress(int32_t slot, int32_t slots, int32_t& reported) {
  if (slots <= 0) return;
  const int32_t step = std::max<int32_t>(GetProgressStep(), 1);
  const int32_t percent = static_cast<int32_t>(int64_t{slot} * 100 / slots);
  if (percent >= reported + step) {
    DoProgress(percent);
    reported = percent;
  }
}

// ---- Full restructure ---------------------------------------------------------------------------

void TDataCursor::RestructureTable(TTableAlteration& alteration, TDataDirectory& temp) {
  TDataSession& session = GetSession();
  TDataEngine& engine = directory_->Engine();
  // Taken while this cursor holds the table exclusively: from then on no
  // one opens it until the new table stands, and a death half-way is
  // finished by the next open.
  TTableSwap swap(*directory_, TableName(), !alteration.NoBackup && !directory_->IsMemory());
  const std::string workName =
      &temp == directory_ ? swap.WorkKey() + engine.TableDataExtension : temp.GetTempTableName();
  const std::string workKey = TableKey(workName, engine.TableDataExtension);
  if (&temp != directory_) swap.BuildElsewhere(temp.Directory() + workKey);
  const bool asked = dataLost_.Assigned();

  // The new table is made with its fields numbered 1..n already (index
  // field references follow), so that its keys are right from the start;
  // the old fields find theirs by the numbers the caller gave.
  std::vector<int> targets(fields_.size());
  for (size_t i = 0; i < fields_.size(); ++i) targets[i] = PositionOfNumber(alteration.Fields, FieldNumberOf(fields_[i]));
  TTableCreation creation;
  creation.LocaleId = alteration.LocaleId;
  creation.UserMajorVersion = alteration.UserMajorVersion;
  creation.UserMinorVersion = alteration.UserMinorVersion;
  creation.LeaveOpen = true;
  creation.Fields = alteration.Fields;
  creation.Indexes = alteration.Indexes;
  creation.SecondaryIndexCount = alteration.SecondaryIndexCount;
  RenumberFields(creation.Fields, creation.Indexes);
  creation.StopWords = alteration.StopWords;
  creation.SpaceChars = alteration.SpaceChars;
  creation.IncludeChars = alteration.IncludeChars;
  creation.LastAutoInc = alteration.LastAutoInc;
  creation.BlobBlockSize = alteration.BlobBlockSize;
  creation.IndexPageSize = alteration.IndexPageSize;
  creation.Description = alteration.Description;
  creation.Password = alteration.Password;
  creation.Encrypted = alteration.Encrypted;
  // The files are there, empty and the owner's only, before a byte of a
  // record goes into them; making the table then keeps their mode.
  creation.Overwrite = true;
  if (!temp.IsMemory()) {
    const std::string base = temp.Directory() + workKey;
    std::vector<std::string> names{base + engine.TableDataExtension, base + engine.TableIndexExtension};
    if (HasBlobField(creation.Fields)) names.push_back(base + engine.TableBlobExtension);
    for (const std::string& name : names)
      if (!CreateEmptyDiskFile(name, kWorkFileMode)) RaiseError(KORVEX_WRITEERR, {.table = name});
  }

  const bool addedPassword = alteration.Encrypted && !session.PasswordExists(alteration.Password);
  const auto dropWorkTable = [&]() noexcept {
    try {
      temp.DeleteTable(workKey);
    } catch (...) {
      // Nothing of it may be left that a later name could meet; a file
      // that cannot go stays under its unused name.
    }
    if (addedPassword) session.RemovePassword(alteration.Password);
  };

  bool stopped = false;
  std::exception_ptr stop;
  {
    auto target = std::make_unique<TDataCursor>(temp, false);
    target->SetTableName(workName);
    target->SetDisplayName(GetDisplayName());
    target->Modes.Exclusive = true;
    target->Modes.KeepRecordIDs = true;
    target->Modes.NoTriggers = true;
    target->Modes.AlterationWorkTable = true;
    try {
      target->CreateTable(creation);
      bool stopAsking = false;
      stopped = !CopyRecordsInto(*target, targets, stopAsking, stop);
      if (!stopped) {
        if (target->GetLastAutoInc() < alteration.LastAutoInc) target->SetLastAutoInc(alteration.LastAutoInc);
        target->SetLastRecordID(GetLastRecordID());
        target->FlushBuffers(true, false, true, true, true);
      }
      target->CloseCursor();
    } catch (...) {
      try {
        target->CloseCursor();
      } catch (...) {
      }
      target.reset();
      dropWorkTable();
      throw;
    }
  }
  if (stopped) {
    dropWorkTable();
    RaiseStop(stop, asked);
  }

  // The old table is released before its files move. The new files may be
  // used by whoever could use the old ones. Closing forgets the progress
  // callback, which still hears of the swap.
  const auto progress = progress_;
  CloseCursor();
  directory_->CloseUnusedTables();
  if (!temp.IsMemory()) {
    const std::string oldData = directory_->Directory() + TableName() + engine.TableDataExtension;
    for (const std::string* extension :
         {&engine.TableDataExtension, &engine.TableIndexExtension, &engine.TableBlobExtension})
      if (FileExistsOnDisk(temp.Directory() + workKey + *extension))
        CopyDiskFileMode(oldData, temp.Directory() + workKey + *extension);
  }
  try {
    swap.Swap();
  } catch (...) {
    // The swap removes the new table unless it may be all that is left.
    if (addedPassword) session.RemovePassword(alteration.Password);
    throw;
  }
  if (addedPassword) session.RemovePassword(alteration.Password);
  if (progress.Assigned()) progress.Proc(progress.Context, 100);
}

bool TDataCursor::CopyRecordsInto(TDataCursor& target, const std::vector<int>& targets, bool& stopAsking,
                                  std::exception_ptr& stop) {
  std::vector<uint8_t> oldRecord;
  std::vector<uint8_t> newRecord(target.RecordSize(), 0);
  int32_t reported = 0;
  // The slot count is read again each time round.
  for (int32_t slot = 1; slot <= static_cast<int32_t>(Data().UnitCount()); ++slot) {
    ReadRecord(slot, oldRecord, true);
    if (GetRecordStatus(oldRecord.data()) != kRecordDeleted) {
      target.InitRecord(newRecord.data());
      if (!CarryFieldValues(target, targets, oldRecord.data(), newRecord.data(), stopAsking, stop)) {
        target.FreeAllBlobs(true);
        return false;
      }
      SetRecordID(newRecord.data(), GetRecordID(oldRecord.data()));
      try {
        target.AppendRecord(newRecord.data(), false, true, false, false, false);
      } catch (const EKORVEXEngineError& error) {
        target.FreeAllBlobs(true);
        const uint16_t code = error.ErrorCode();
        TDataLostCause cause = TDataLostCause::dlUnknown;
        std::string context;
        if (code == KORVEX_KEYVIOL) {
          cause = TDataLostCause::dlKeyViolation;
          context = error.ErrorIndexName();
        } else if (code == KORVEX_MINVALERR || code == KORVEX_MAXVALERR || code == KORVEX_REQDERR) {
          cause = TDataLostCause::dlValidityCheckFail;
          context = error.ErrorFieldName();
        }
        if (!AskDataLost(cause, context, std::current_exception(), stopAsking, stop)) return false;
      }
    }
    // 100 comes once the new table is in place.
    if (slot < static_cast<int32_t>(Data().UnitCount()))
      ReportStepProgress(slot, static_cast<int32_t>(Data().UnitCount()), reported);
  }
  return true;
}

bool TDataCursor::CarryFieldValues(TDataCursor& target, const std::vector<int>& targets, const uint8_t* oldRecord,
                                   uint8_t* newRecord, bool& stopAsking, std::exception_ptr& stop) {
  const std::vector<TFieldDesc>& newFields = target.FieldDescs();
  std::vector<uint8_t> value;
  std::vector<uint8_t> contents;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const TFieldDesc& from = fields_[i];
    const std::string name = rf::Name(from);
    // The error that stops the copy when nobody agrees to a loss; its
    // message says which loss it was, so that callers can tell it from a
    // field definition refused as invalid.
    const auto lost = [&](TDataLostCause cause) {
      const std::string what(cause == TDataLostCause::dlFieldDeletion ? kLossByDeletion : kLossByConversion);
      return AskDataLost(cause, name,
                         CaptureError(KORVEX_INVALIDFLDTYPE, {.database = GetDatabaseName(),
                                                              .table = GetDisplayName(),
                                                              .field = name,
                                                              .message = what}),
                         stopAsking, stop);
    };
    const uint8_t* oldSlot = oldRecord + rf::Offset(from);
    if (targets[i] < 0) {
      // Dropping a NULL loses nothing.
      if (oldSlot[0] != 0 && !lost(TDataLostCause::dlFieldDeletion)) return false;
      continue;
    }
    const TFieldDesc& to = newFields[static_cast<size_t>(targets[i])];
    uint8_t* newSlot = newRecord + rf::Offset(to);
    if (oldSlot[0] == 0) {
      std::memset(newSlot, 0, to.StorageSize() + 1u);
      continue;
    }
    if (from.Type() == kFieldBlob) {
      if (to.Type() != kFieldBlob) {
        if (!lost(TDataLostCause::dlFieldConversion)) return false;
        continue;
      }
      ReadBlobContents(from, oldRecord, contents);
      const int field = targets[i] + 1;
      uint32_t size = 0;
      target.OpenBlob(field, newRecord, kBlobModeWrite, true, true, size);
      target.TruncateBlob(field, newRecord, 0, true);
      if (!contents.empty())
        target.PutBlob(field, newRecord, 0, contents.data(), static_cast<uint32_t>(contents.size()), true);
      continue;
    }
    value.assign(oldSlot + 1, oldSlot + 1 + from.StorageSize());
    const Carried carried = ConvertStoredValue(from, to, value);
    if (carried != Carried::kKept) {
      // A cut text keeps what fits; any other lost value keeps what the new
      // record began with (its default or NULL).
      if (!lost(TDataLostCause::dlFieldConversion)) return false;
      if (carried == Carried::kLost) continue;
    }
    newSlot[0] = 1;
    std::memcpy(newSlot + 1, value.data(), to.StorageSize());
  }
  return true;
}

// ---- Index rebuild ------------------------------------------------------------------------------

void TDataCursor::ClearIndexTree(int indexNumber) {
  const int32_t root = Index().GetRootPage(indexNumber);
  if (root == 0) return;
  SwitchIndex(indexNumber);
  FreePageTree(root);
}

void TDataCursor::RebuildChangedIndexes(TTableAlteration& alteration, TDataDirectory& temp) {
  const bool asked = dataLost_.Assigned();
  const int oldCount = GetSecondaryIndexCount();
  const int newCount = alteration.SecondaryIndexCount;
  BackupIndexFile(temp);

  std::vector<int> changed;
  bool textChanged = false;
  bool stopped = false;
  std::exception_ptr stop;
  std::vector<int32_t> leftOut;
  try {
    SelectIndexOrOrder(kPrimaryIndexNumber);
    for (int n = oldCount; n > newCount; --n) DropIndexAt(n, false, true);
    for (int i = 0; i <= std::min(oldCount, newCount); ++i) {
      const TIndexDesc& updated = alteration.Indexes[static_cast<size_t>(i)];
      if (!IndexDescriptorChanged(GetIndexDesc(i), updated, alteration.Fields)) continue;
      ClearIndexTree(i);
      Index().SetIndexDescriptor(i, updated);
      changed.push_back(i);
    }
    for (int i = oldCount + 1; i <= newCount; ++i) {
      Index().AddIndex(alteration.Indexes[static_cast<size_t>(i)]);
      changed.push_back(i);
    }
    const TIndexDesc& text = alteration.Indexes[kTextIndexNumber];
    textChanged = alteration.StopWords->Items() != GetStopWords().Items() ||
                  alteration.SpaceChars != GetSpaceChars() || alteration.IncludeChars != GetIncludeChars() ||
                  IndexDescriptorChanged(GetIndexDesc(kTextIndexNumber), text, alteration.Fields);
    if (textChanged) {
      ClearIndexTree(kTextIndexNumber);
      Index().SetIndexDescriptor(kTextIndexNumber, text);
      // The words are cut by the new parameters.
      SetTextIndexParams(*alteration.StopWords, alteration.SpaceChars, alteration.IncludeChars);
    }
    SelectIndexOrOrder(kPrimaryIndexNumber);
    if (!changed.empty() || textChanged) {
      std::vector<uint8_t> record;
      int32_t reported = 0;
      bool stopAsking = false;
      for (int32_t slot = 1; slot <= static_cast<int32_t>(Data().UnitCount()) && !stopped; ++slot) {
        ReadRecord(slot, record, true);
        if (GetRecordStatus(record.data()) != kRecordDeleted &&
            !AddRebuiltKeys(record.data(), slot, changed, textChanged, stopAsking, stop, stopped) && !stopped)
          leftOut.push_back(slot);
        ReportStepProgress(slot, static_cast<int32_t>(Data().UnitCount()), reported);
      }
      SelectIndexOrOrder(kPrimaryIndexNumber);
      if (!stopped && reported != 100) DoProgress(100);
    }
  } catch (...) {
    paramsDirty_ = paramsLoaded_ = false;
    RestoreIndexBackup(&temp);
    throw;
  }
  if (stopped) {
    paramsDirty_ = paramsLoaded_ = false;
    RestoreIndexBackup(&temp);
    RaiseStop(stop, asked);
  }

  // The copy of the old index file is kept beside the table or deleted; it
  // never stays in the work folder, and keeping it cannot fail an
  // alteration that is complete.
  const auto finishBackup = [&](bool keep) noexcept {
    try {
      RestoreIndexFile(temp, /*keepCurrent=*/true, /*deleteBackup=*/!keep);
      return;
    } catch (...) {
    }
    try {
      RestoreIndexFile(temp, /*keepCurrent=*/true, /*deleteBackup=*/true);
    } catch (...) {
      // A copy that cannot go stays under its backup name.
    }
  };
  try {
    // Only now does the data file change: the records left out go, with
    // the keys the unchanged indexes hold for them.
    std::vector<uint8_t> record;
    TKeyBuffer key{};
    for (const int32_t slot : leftOut) {
      ReadRecord(slot, record, true);
      for (int i = 0; i <= Index().GetIndexCount(); ++i) {
        if (std::find(changed.begin(), changed.end(), i) != changed.end()) continue;
        SwitchIndex(i);
        BuildKey(record.data(), key.data());
        DeleteKey(key.data());
      }
      if (!textChanged) TextIndexRemoveRecord(record.data(), slot);
      SelectIndexOrOrder(kPrimaryIndexNumber);
      FreeRecordSlot(slot);
      DecTableRecordCount();
    }
    WriteAlteredDescriptors(alteration);
    if (textChanged) SaveTextIndexParams();
  } catch (...) {
    finishBackup(!alteration.NoBackup);
    throw;
  }
  finishBackup(!alteration.NoBackup);
}

bool TDataCursor::AddRebuiltKeys(const uint8_t* record, int32_t number, const std::vector<int>& changed,
                                 bool textChanged, bool& stopAsking, std::exception_ptr& stop, bool& stopped) {
  TKeyBuffer key{};
  std::vector<int> inserted;
  bool words = false;
  try {
    for (const int i : changed) {
      if (!IsIndexUnique(i)) continue;
      SwitchIndex(i);
      BuildKey(record, key.data());
      if (KeyExists(key.data())) RaiseKeyViolation();
    }
    for (const int i : changed) {
      SwitchIndex(i);
      BuildKey(record, key.data());
      InsertKey(key.data(), number);
      inserted.push_back(i);
    }
    if (textChanged) {
      words = true;
      TextIndexBuildRecord(record, number);
    }
    return true;
  } catch (const EKORVEXEngineError& error) {
    // Only a key violation may cost the record; any other error ends the
    // rebuild, whose caller puts the index file back.
    if (error.ErrorCode() != KORVEX_KEYVIOL) throw;
    const std::exception_ptr failure = std::current_exception();
    // The record leaves the rebuilt indexes without a key.
    for (const int i : inserted) {
      SwitchIndex(i);
      BuildKey(record, key.data());
      DeleteKey(key.data());
    }
    if (words) TextIndexRemoveRecord(record, number);
    if (!AskDataLost(TDataLostCause::dlKeyViolation, error.ErrorIndexName(), failure, stopAsking, stop))
      stopped = true;
    return false;
  }
}

// ---- Descriptors and options ------------------------------------------------------------------

void TDataCursor::WriteAlteredDescriptors(const TTableAlteration& alteration) {
  for (size_t i = 0; i < alteration.Fields.size(); ++i)
    Data().UpdateFieldDesc(static_cast<int>(i) + 1, alteration.Fields[i]);
  for (int i = 0; i <= alteration.SecondaryIndexCount; ++i)
    Index().SetIndexNameAndFields(i, alteration.Indexes[static_cast<size_t>(i)]);
  Index().SetIndexNameAndFields(kTextIndexNumber, alteration.Indexes[kTextIndexNumber]);
  SetTableAttributes(alteration.LocaleId, alteration.UserMajorVersion, alteration.LastAutoInc,
                     static_cast<uint32_t>(alteration.BlobBlockSize), static_cast<uint32_t>(alteration.IndexPageSize),
                     alteration.Description, alteration.Password, alteration.Encrypted,
                     alteration.UserMinorVersion);
  FlushBuffers(true, false, true, true, false);
}

// ---- Table options ------------------------------------------------------------------------------

std::string TDataCursor::GetDescription() {
  TTableFileHeader header;
  std::string password;
  GetDataHeader(header, password);
  return header.GetText(kDataDescriptionOffset, kDataDescriptionMax);
}

double TDataCursor::GetLastUpdated() {
  TTableFileHeader header;
  std::string password;
  GetDataHeader(header, password);
  return header.GetF64(kDataLastUpdateOffset) + kLastUpdateBias;
}

bool TDataCursor::IsEncrypted() {
  TTableFileHeader header;
  std::string password;
  GetDataHeader(header, password);
  return header.GetU8(kDataEncryptedOffset) != 0;
}

std::string TDataCursor::GetPassword() {
  TTableFileHeader header;
  std::string password;
  GetDataHeader(header, password);
  return password;
}

}  // namespace korvex
