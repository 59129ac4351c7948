// The cursor's side of table structures: the checks naming its table, the
// creation of a table, the data header of an open or closed table, and the
// attributes that table alteration writes.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/engine_file.h"
#include "engine/core/file_registry.h"
#include "engine/core/fulltext_words.h"
#include "engine/core/session.h"
#include "engine/core/table_limits.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"

namespace korvex {

namespace {

// The names a cursor's structure errors carry, kept alive for the call.
class CursorNames {
 public:
  // Both names are copied into the object. A temporary of this class lives until the end of the
  // full expression, so the names passed to a check remain valid until that check returns or
  // raises.
  explicit CursorNames(const TDataCursor& cursor)
      : table_(cursor.GetDisplayName()), database_(cursor.GetDatabaseName()) {}
  operator TStructureNames() const { return {table_, database_}; }

 private:
  std::string table_;
  std::string database_;
};

// Rounds up to a multiple of eight by integer division: 4096 stays 4096, and 4097 becomes 4104 / 8
// * 8 = 4104.
constexpr int64_t RoundToEight(int64_t size) { return (size + 7) / 8 * 8; }

// The digest is copied out of the header bytes so that it can be compared with the session's
// passwords; the header holds this check value where a password is needed to open the table.
TMD5Digest PasswordCheckOf(const TTableFileHeader& header) {
  TMD5Digest check{};
  std::memcpy(check.data(), header.Bytes().data() + kDataPasswordCheckOffset, check.size());
  return check;
}

}  // namespace

// ---- Checks naming the cursor's table -------------------------------------------------------

void TDataCursor::ValidateStructure(uint32_t localeId, bool encrypted, bool allowComputed, TIndexDescs& indexes,
                                    int secondaryCount, std::vector<TFieldDesc>& fields, int64_t blobBlockSize,
                                    int64_t indexPageSize, std::string_view password) const {
  // The namespace has to be written out here and in the members below, because inside the class
  // the plain name finds the member and hides the free function.
  korvex::ValidateStructure(CursorNames(*this), localeId, encrypted, allowComputed, indexes, secondaryCount, fields,
                            blobBlockSize, indexPageSize, password);
}

void TDataCursor::ValidateFieldDefinitions(bool assignOffsets, bool allowComputed,
                                           std::vector<TFieldDesc>& fields) const {
  korvex::ValidateFieldDefinitions(CursorNames(*this), assignOffsets, allowComputed, fields);
}

void TDataCursor::ValidateIndexDefinitions(int64_t indexPageSize, TIndexDescs& indexes, int secondaryCount,
                                           const std::vector<TFieldDesc>& fields) const {
  korvex::ValidateIndexDefinitions(CursorNames(*this), indexPageSize, indexes, secondaryCount, fields);
}

bool TDataCursor::IndexDescriptorChanged(const TIndexDesc& current, const TIndexDesc& updated,
                                         const std::vector<TFieldDesc>& newFields) const {
  // The cursor's own fields_ serve as the current side of the comparison, so this has to be called
  // before they are replaced by the new ones.
  return korvex::IndexDescriptorChanged(CursorNames(*this), current, updated, fields_, newFields);
}

void TDataCursor::RenumberFields(std::vector<TFieldDesc>& fields, TIndexDescs& indexes) const {
  korvex::RenumberFields(CursorNames(*this), fields, indexes);
}

// The fields are taken by value and checked as a local copy. A failed check or a record that grows
// too big therefore raises before the cursor's own descriptors are touched.
void TDataCursor::SetFieldDescriptors(std::vector<TFieldDesc> fields) {
  ValidateFieldDefinitions(/*assignOffsets=*/false, /*allowComputed=*/true, fields);
  // Computed values go behind the stored record.
  uint32_t size = table_ != nullptr ? Data().RecordSize() : recordSize_;
  bool computed = false;
  for (TFieldDesc& field : fields) {
    if (field.Bytes()[kFieldDescComputedOffset] == 0) continue;
    // The sum is tested before the offset is written. With a stored record of 100 bytes, computed
    // fields of 4 and 8 bytes get the offsets 100 and 105, and the record grows to 114 bytes.
    if (size + 1u + field.StorageSize() > kMaxRecordSize) RaiseTableError(KORVEX_RECTOOBIG);
    varnis::platform::EncodeFixed16(field.Bytes().data() + kFieldDescRecordOffsetOffset, static_cast<uint16_t>(size));
    size += 1u + field.StorageSize();
    computed = true;
  }
  FreeFieldDescriptors();
  fields_ = std::move(fields);
  recordSize_ = static_cast<uint16_t>(size);
  hasComputed_ = computed;
  // An open cursor's record buffers must match the new size, since computed values are placed
  // behind the stored bytes.
  if (open_)
    for (std::vector<uint8_t>* buffer : {&record_, &beforeImage_, &newImage_, &workRecord_}) buffer->resize(size);
}

// Both argument checks run before anything changes. The two lists go by position: entry i of the
// expressions belongs to field i and is null unless that field is computed.
void TDataCursor::SetFieldDescriptors(std::vector<TFieldDesc> fields, std::vector<TExpTree> expressions) {
  if (fields.size() != expressions.size())
    throw std::invalid_argument("SetFieldDescriptors: one expression entry per field");
  for (size_t i = 0; i < fields.size(); ++i) {
    const bool computed = fields[i].Bytes()[kFieldDescComputedOffset] != 0;
    if (computed != (expressions[i] != nullptr))
      throw std::invalid_argument("SetFieldDescriptors: a tree for each computed field and for no other");
  }
  // The parameter is empty after this move, so the loop below reads fields_, whose computed
  // entries now have their offsets. It builds two lists parallel to fields_, with null entries for
  // the stored fields.
  SetFieldDescriptors(std::move(fields));
  computedExpressions_.clear();
  computedValues_.clear();
  for (size_t i = 0; i < fields_.size(); ++i) {
    computedValues_.push_back(expressions[i] != nullptr ? ComputedValueNode(fields_[i]) : nullptr);
    computedExpressions_.push_back(std::move(expressions[i]));
  }
}

// ---- Creation ------------------------------------------------------------------------------

void TDataCursor::CreateTable(TTableCreation& creation) {
  if (IsRemote()) return RemoteCreateTable(creation);
  CheckClosed();
  CommitPendingTransaction();
  CheckExclusive();
  CheckWritable();
  // Both sizes are rounded before the validation, so the limits are tested on the values that go
  // into the new table.
  creation.BlobBlockSize = RoundBlobBlockSize(creation.BlobBlockSize);
  creation.IndexPageSize = RoundToEight(creation.IndexPageSize);
  ValidateStructure(creation.LocaleId, creation.Encrypted, /*allowComputed=*/false, creation.Indexes,
                    creation.SecondaryIndexCount, creation.Fields, creation.BlobBlockSize, creation.IndexPageSize,
                    creation.Password);
  if (directory_ == nullptr) RaiseTableError(KORVEX_TABLEOPEN, "The cursor has no database");
  TDataDirectory& database = *directory_;
  if (!creation.Overwrite && database.TableExists(TableName(), false, Modes.TemporaryFiles))
    RaiseTableError(KORVEX_TABLEEXISTS);

  TTableDefinition definition;
  // The fields and indexes are copied only now, because the validation has just filled in their
  // offsets, sizes and counts.
  definition.Fields = creation.Fields;
  // The primary index lies in front of the secondary ones, hence the extra entry: a count of 2
  // copies slots 0 to 2. The validation has already limited the count. The text index has a
  // separate slot and is copied on its own.
  definition.Indexes.assign(creation.Indexes.begin(), creation.Indexes.begin() + creation.SecondaryIndexCount + 1);
  definition.TextIndex = creation.Indexes[kTextIndexNumber];
  TTableOptions& options = definition.Options;
  options.LocaleId = creation.LocaleId;
  options.UserMajorVersion = creation.UserMajorVersion;
  options.UserMinorVersion = creation.UserMinorVersion;
  options.Description = creation.Description;
  options.IndexPageSize = static_cast<uint32_t>(creation.IndexPageSize);
  options.BlobBlockSize = static_cast<uint32_t>(creation.BlobBlockSize);
  options.LastAutoInc = creation.LastAutoInc;
  if (creation.Encrypted) definition.Password = creation.Password;

  // From here on the cursor holds the new table: any failure closes it.
  AttachTable(database.CreateTable(TableName(), definition, Modes.TemporaryFiles));
  try {
    OpenCursor(/*inRequest=*/false, /*tableAttached=*/true);
    TLocaleStringList stopWords;
    CharSet spaceChars, includeChars;
    GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
    // The defaults are loaded first and replaced one by one. A stop word list that is present
    // replaces the default even when it is empty, whereas a character set without any members
    // leaves the default in place.
    if (creation.StopWords) stopWords = *creation.StopWords;
    if (creation.SpaceChars.any()) spaceChars = creation.SpaceChars;
    if (creation.IncludeChars.any()) includeChars = creation.IncludeChars;
    SetTextIndexParams(stopWords, spaceChars, includeChars);
    if (!creation.LeaveOpen) CloseCursor();
  } catch (...) {
    try {
      CloseCursor();
    } catch (...) {
      // The first failure is the one to report.
    }
    // The inner handler has ended by now, so this passes on the failure that started the clean-up,
    // not one from CloseCursor.
    throw;
  }
}

// ---- Data header and attributes ----------------------------------------------------------------

void TDataCursor::GetDataHeader(TTableFileHeader& header, std::string& password) {
  password.clear();
  TDataSession& session = GetSession();
  if (open_) {
    // A remote cursor's table holds the server's header and the counts of
    // its last cursor state.
    header.Bytes() = Data().CopyHeader();
    // When the session knows no matching password, the caller gets the header with an empty
    // password and no error.
    if (Data().IsEncrypted())
      if (const TDataPassword* known = session.FindPasswordByCheck(PasswordCheckOf(header)))
        password = known->Password();
    return;
  }
  if (IsRemote()) return RemoteGetDataHeader(header, password);
  TDataDirectory& database = *directory_;
  TDataEngine& engine = database.Engine();
  TEngineFile file(FileRegistryOf(engine));
  file.SetFileName(database.Directory() + TableName() +
                   (Modes.TemporaryFiles ? engine.TableDataTempExtension : engine.TableDataExtension));
  file.InMemory = database.IsMemory();
  file.Open();
  int32_t read = 0;
  {
    // The lock covers the seek and the read together, and the block releases it before the file is
    // described further or closed.
    EngineFileIOLock io(file);
    if (file.Seek(0, 0) != 0) RaiseTableError(KORVEX_READERR);
    read = file.Read(header.Bytes().data(), static_cast<int32_t>(kTableFileHeaderSize), /*acceptShort=*/true);
  }
  // An older version (0..5) is described as the upgrade would convert it.
  if (read > static_cast<int32_t>(kHeaderVersionOffset) && header.Version() < kTableFileVersion) {
    DescribeOldTable(file, header);
    return;
  }
  file.Close();
  if (read < static_cast<int32_t>(kTableFileHeaderSize)) RaiseTableError(KORVEX_READERR);
  CheckTableFileHeader(header, engine.EngineSignatureDigest(), GetDisplayName(), GetDatabaseName());
  if (header.GetU8(kDataEncryptedOffset) == 0) return;
  const TMD5Digest check = PasswordCheckOf(header);
  const TDataPassword* known = session.FindPasswordByCheck(check);
  // Asks again until the session holds a password whose check matches the header. Entering another
  // password only repeats the loop; a false result from DoPassword ends it with an error.
  while (known == nullptr) {
    if (!session.DoPassword()) RaiseTableError(KORVEX_NOTSUFFTABLERIGHTS);
    known = session.FindPasswordByCheck(check);
  }
  password = known->Password();
}

// Gathers the values into one options object and hands it to the table's data file in a single
// call. It needs a local cursor with a table.
void TDataCursor::SetTableAttributes(uint32_t localeId, uint16_t userMajorVersion, int32_t lastAutoInc,
                                     uint32_t blobBlockSize, uint32_t indexPageSize, std::string_view description,
                                     std::string_view password, bool encrypted, uint16_t userMinorVersion) {
  RequireLocal();
  TDataTable& table = Shared();
  TTableOptions options;
  options.LocaleId = localeId;
  options.UserMajorVersion = userMajorVersion;
  options.UserMinorVersion = userMinorVersion;
  options.Encrypted = encrypted;
  // The options carry a check value derived from the password, not the password itself. Without
  // encryption the password argument is ignored and the check keeps its initial value.
  if (encrypted) options.PasswordCheck = table.MakePasswordCheck(password);
  options.Description = std::string(description);
  options.IndexPageSize = indexPageSize;
  options.BlobBlockSize = blobBlockSize;
  options.LastAutoInc = lastAutoInc;
  table.DataFile().SetTableOptions(options);
}

}  // namespace korvex
