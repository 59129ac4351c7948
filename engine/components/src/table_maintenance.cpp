// The table component's operations on the table as a whole: descriptors
// from the definitions, create, alter, upgrade, delete, and the transfers.
#include <algorithm>

#include "engine/components/database_component.h"
#include "engine/components/engine_text.h"
#include "engine/components/params.h"
#include "engine/components/src/component_names.h"
#include "engine/components/src/engine_boundary.h"
#include "engine/components/table_component.h"
#include "engine/core/table_file_header.h"
#include "engine/core/table_structure.h"
#include "platform/core/byte_codec.h"
#include "platform/core/database_error.h"

namespace korvex {

using varnis::platform::EDatabaseError;
using varnis::platform::TFieldDef;
using varnis::platform::TFieldDefs;
using varnis::platform::TIndexDef;

namespace {

// Secondary indexes occupy slots 1 to 30 of the descriptor array and the text index has slot 31,
// so a higher limit alone would let a secondary index run into the text slot.
constexpr int kMaxSecondaryIndexes = 30;
constexpr int kTextIndexSlot = 31;
// Must stay within 255, because IndexDescOf stores the field count in eight bits.
constexpr size_t kMaxIndexFields = 128;

// Converts to the engine's text first and cuts afterwards, so length counts engine bytes and not
// UTF-8 bytes. A longer text is shortened without an error.
void PutText(TFieldDesc& d, size_t offset, size_t length, std::string_view text, std::string_view what) {
  EncodeShortText(&d.Bytes()[offset], length, ToEngineText(text, what).substr(0, length));
}

// Takes the field number as it stands in the definition, so CreateTable and AlterTable have to
// number the fields before the descriptors are built.
TFieldDesc FieldDescOf(const TFieldDef& def) {
  TFieldDesc d;
  varnis::platform::EncodeFixed16(&d.Bytes()[kFieldDescNumberOffset], static_cast<uint16_t>(def.FieldNo()));
  PutText(d, kFieldDescNameOffset, 60, def.Name(), "the field name");
  PutText(d, kFieldDescDescriptionOffset, 100, def.Description(), "the field description");
  const auto [type, subtype] = EngineTypeOf(def.DataType());
  d.SetType(type);
  d.SetSubtype(subtype);
  using varnis::platform::TFieldType;
  // Only these types carry a size or scale from the definition. The others keep what the new
  // descriptor holds, and a GUID gets 38 whatever Size() says.
  switch (def.DataType()) {
    case TFieldType::ftString:
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString: d.SetDeclaredSize(static_cast<uint16_t>(def.Size())); break;
    case TFieldType::ftGuid: d.SetDeclaredSize(38); break;
    // For a BCD field the definition's Size() is the number of decimals, so it goes to the scale
    // and not to the declared size.
    case TFieldType::ftBCD: d.SetDeclaredScale(static_cast<uint8_t>(def.Size())); break;
    default: break;
  }
  d.Bytes()[kFieldDescRequiredOffset] = def.Required() ? 1 : 0;
  // The enumerator's own number is stored, so reordering that enumeration would change what the
  // engine receives.
  d.Bytes()[kFieldDescCharCaseOffset] = static_cast<uint8_t>(def.CharCase());
  PutText(d, kFieldDescMinimumOffset, 100, def.MinValue(), "the minimum value");
  PutText(d, kFieldDescMaximumOffset, 100, def.MaxValue(), "the maximum value");
  PutText(d, kFieldDescDefaultOffset, 100, def.DefaultValue(), "the default value");
  d.Bytes()[kFieldDescCompressionOffset] = def.Compression();
  return d;
}

// The two system fields are not among the definitions and have fixed negative numbers. They are
// compared exactly, case included, before the lookup by name.
int16_t FieldNumberOf(const TFieldDefs& fields, const std::string& name) {
  if (name == "RecordID") return -1;
  if (name == "RecordHash") return -2;
  return static_cast<int16_t>(fields.Find(name).FieldNo());
}

// Translates an index given by field names into one given by field numbers, keeping the order of
// keys. The table's own indexes and the full-text index both come through here.
TIndexDesc IndexDescOf(const TFieldDefs& fields, const std::string& name, const std::vector<std::string>& keys,
                       const std::vector<std::string>& descending, varnis::platform::TIndexOptions options,
                       uint8_t compression, bool noKeyStatistics) {
  // Checked before anything is stored, since the count is narrowed to eight bits and each key
  // takes a position in the descriptor.
  if (keys.size() > kMaxIndexFields) {
    throw EDatabaseError("The index '" + name + "' has " + std::to_string(keys.size()) + " fields; at most " +
                         std::to_string(kMaxIndexFields) + " are allowed");
  }
  TIndexDesc d;
  d.SetName(ToEngineShortText(name, "the index name"));
  d.SetDescending((options & varnis::platform::ixDescending) != 0);
  d.SetCaseInsensitive((options & varnis::platform::ixCaseInsensitive) != 0);
  d.SetUnique((options & varnis::platform::ixUnique) != 0);
  d.SetCompression(compression);
  d.SetFieldCount(static_cast<uint8_t>(keys.size()));
  for (size_t i = 0; i < keys.size(); ++i) d.SetFieldNumber(static_cast<int>(i), FieldNumberOf(fields, keys[i]));
  for (const std::string& name : descending) {
    FieldNumberOf(fields, name);  // an unknown name raises
    const auto at = std::find(keys.begin(), keys.end(), name);
    // The mark goes to the position in the key, not to the field number: with keys A, B, C and
    // descending C, position 2 is marked. A known field that is not a key is passed over.
    if (at != keys.end()) d.SetFieldDescending(static_cast<int>(at - keys.begin()), true);
  }
  d.SetNoKeyStatistics(noKeyStatistics);
  return d;
}

// Holds one bit per engine byte value. The cast to unsigned char keeps characters above 127 from
// becoming negative and then huge bit positions.
CharSet CharSetOf(std::string_view text, std::string_view what) {
  CharSet set;
  for (const char c : ToEngineText(text, what)) set.set(static_cast<unsigned char>(c));
  return set;
}

// The descriptors both CreateTable and AlterTable hand to the engine.
struct TStructure {
  std::vector<TFieldDesc> Fields;
  TIndexDescs Indexes{};
  int SecondaryIndexCount = 0;
  std::optional<TLocaleStringList> StopWords;
  CharSet SpaceChars;
  CharSet IncludeChars;
};

// Reads the field numbers but does not assign them, so the callers number the fields first. It
// raises before any cursor exists, which leaves the table untouched when a definition is bad.
TStructure BuildStructure(TFieldDefs& fields, varnis::platform::TIndexDefs& indexes, const TTableMaintenanceOptions& options) {
  TStructure s;
  for (int i = 0; i < fields.Count(); ++i) s.Fields.push_back(FieldDescOf(fields.Items(i)));
  // The primary index goes first.
  std::vector<const TIndexDef*> order;
  for (int i = 0; i < indexes.Count(); ++i) order.push_back(&indexes.Items(i));
  // Moves a primary index found later to the front and keeps the others in order: A, B, P becomes
  // P, A, B. Once a primary is in front, the next one met raises.
  for (size_t i = 1; i < order.size(); ++i) {
    if ((order[i]->Options() & varnis::platform::ixPrimary) == 0) continue;
    if ((order[0]->Options() & varnis::platform::ixPrimary) != 0)
      throw EDatabaseError("Only one primary index allowed per table");
    const TIndexDef* primary = order[i];
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(i));
    order.insert(order.begin(), primary);
  }
  const bool hasPrimary = !order.empty() && (order[0]->Options() & varnis::platform::ixPrimary) != 0;
  const int secondary = static_cast<int>(order.size()) - (hasPrimary ? 1 : 0);
  if (secondary > kMaxSecondaryIndexes) {
    throw EDatabaseError("A table has at most " + std::to_string(kMaxSecondaryIndexes) + " secondary indexes, not " +
                         std::to_string(secondary));
  }
  // Slot 0 belongs to the primary index. Without one it stays at its default and the secondary
  // indexes still start at slot 1, so 30 of them end at slot 30, just before the text index.
  int slot = hasPrimary ? 0 : 1;
  for (const TIndexDef* def : order) {
    s.Indexes[static_cast<size_t>(slot++)] =
        IndexDescOf(fields, def->Name(), SplitNameList(def->Fields()), SplitNameList(def->DescFields()), def->Options(),
                    static_cast<uint8_t>(def->Compression()), def->NoKeyStatistics());
  }
  s.SecondaryIndexCount = secondary;
  const std::vector<std::string> textFields = SplitNameList(options.TextIndexFields);
  if (!textFields.empty()) {
    // The text index is not counted in SecondaryIndexCount. With options 0 and no descending
    // fields it is ascending, case-sensitive and not unique.
    s.Indexes[kTextIndexSlot] = IndexDescOf(fields, "Sys Text", textFields, {}, 0, 3, true);
  }
  // An absent list and an empty one stay distinct: without a list StopWords has no value, while an
  // empty list gives a value with no words.
  if (options.TextIndexStopWords) {
    s.StopWords.emplace();
    for (const std::string& word : *options.TextIndexStopWords) s.StopWords->Add(ToEngineText(word, "a stop word"));
  }
  s.SpaceChars = CharSetOf(options.TextIndexSpaceChars, "the space characters");
  s.IncludeChars = CharSetOf(options.TextIndexIncludeChars, "the include characters");
  return s;
}

// Cuts after the conversion, so the limit applies to the engine's bytes. The secrecy is handed on
// to the conversion.
std::string ShortOption(std::string_view text, std::string_view what, TTextSecrecy secrecy) {
  return ToEngineText(text, what, secrecy).substr(0, kEngineShortTextMax);
}

// What a creation and an alteration take alike.
template <typename Description>
void FillCommon(Description& d, const TTableMaintenanceOptions& options, TStructure& s) {
  d.LocaleId = options.Locale;
  d.UserMajorVersion = options.UserMajorVersion;
  d.UserMinorVersion = options.UserMinorVersion;
  d.Encrypted = options.Encrypted;
  d.Password = ShortOption(options.Password, "the table password", TTextSecrecy::kSecret);
  d.Description = ShortOption(options.Description, "the table description", TTextSecrecy::kPlain);
  d.IndexPageSize = options.IndexPageSize;
  d.BlobBlockSize = options.BlobBlockSize;
  // Moved out, as the fields are below, so one TStructure can fill only one description.
  d.StopWords = std::move(s.StopWords);
  d.SpaceChars = s.SpaceChars;
  d.IncludeChars = s.IncludeChars;
  d.Fields = std::move(s.Fields);
  d.Indexes = s.Indexes;
  d.SecondaryIndexCount = s.SecondaryIndexCount;
}

}  // namespace

// Creates the table from FieldDefs and IndexDefs. The component stays closed, and an existing
// table is not overwritten because Overwrite is false.
void TKORVEXTable::CreateTable(const TTableMaintenanceOptions& options) {
  CheckInactive();
  TUsage usage(*this, 3);
  // Numbers the fields 1, 2, 3 in definition order and replaces any numbers they had, unlike
  // AlterTable.
  for (int i = 0; i < FieldDefs().Count(); ++i) FieldDefs().Items(i).SetFieldNo(i + 1);
  TStructure s = BuildStructure(FieldDefs(), IndexDefs(), options);
  // Declared after usage, so the cursor is destroyed first and the database is handed back only
  // when no cursor needs it.
  std::unique_ptr<TDataCursor> cursor = NewCursor(true, false);
  TDataCursor::TTableCreation c;
  FillCommon(c, options, s);
  // The default of -1 cannot seed a new table and becomes 0. AlterTable passes the negative value
  // on unchanged.
  c.LastAutoInc = options.LastAutoIncValue < 0 ? 0 : options.LastAutoIncValue;
  c.Overwrite = false;
  CallEngine([&] { cursor->CreateTable(c); });
  // Reached only on success. It marks the definitions as out of date, so UpdateIndexDefs reads
  // them from the table again.
  IndexDefs().SetUpdated(false);
}

// Changes the table to match FieldDefs and IndexDefs, in which existing fields keep their numbers
// and new ones carry 0.
void TKORVEXTable::AlterTable(const TTableMaintenanceOptions& options) {
  CheckInactive();
  TUsage usage(*this, 3);
  // The highest number must be known before any is given out, or a new field could take one that a
  // later field already has. Numbers 1, 4, 0, 0 become 1, 4, 5, 6.
  int highest = 0;
  for (int i = 0; i < FieldDefs().Count(); ++i) highest = std::max(highest, FieldDefs().Items(i).FieldNo());
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    if (FieldDefs().Items(i).FieldNo() == 0) FieldDefs().Items(i).SetFieldNo(++highest);
  }
  TStructure s = BuildStructure(FieldDefs(), IndexDefs(), options);
  std::unique_ptr<TDataCursor> cursor = NewCursor(true, false);
  TDataCursor::TTableAlteration a;
  FillCommon(a, options, s);
  a.LastAutoInc = options.LastAutoIncValue;
  a.NoBackup = options.NoBackup;
  // These flags tell the engine which callbacks exist, so they have to agree with the
  // registrations below.
  a.ProgressAssigned = static_cast<bool>(OnAlterProgress);
  a.DataLostAssigned = static_cast<bool>(OnDataLost);
  // Without a data-lost handler the engine refuses to drop any record.
  if (OnAlterProgress) cursor->SetProgressCallback(this, &ProgressTrampoline<&TKORVEXDataSet::OnAlterProgress>);
  // The callbacks get a pointer to this component and are set on the private cursor, so they last
  // no longer than this operation.
  if (OnDataLost) cursor->SetDataLostCallback(this, &DataLostTrampoline);
  CallEngine([&] { cursor->AlterTable(a); });
  IndexDefs().SetUpdated(false);
}

// Needs no definitions: neither FieldDefs nor IndexDefs is read or marked here.
void TKORVEXTable::UpgradeTable() {
  CheckInactive();
  TUsage usage(*this, 3);
  std::unique_ptr<TDataCursor> cursor = NewCursor(true, false);
  if (OnUpgradeProgress)
    cursor->SetSteppedProgressCallback(this, &SteppedProgressTrampoline<&TKORVEXDataSet::OnUpgradeProgress>);
  if (OnUpgradeLog) cursor->SetLogCallback(this, &LogTrampoline<&TKORVEXDataSet::OnUpgradeLog>);
  // The two flags repeat which callbacks were registered above and must follow the same
  // conditions.
  CallEngine([&] { cursor->UpgradeTable(static_cast<bool>(OnUpgradeProgress), static_cast<bool>(OnUpgradeLog)); });
}

// Uses an exclusive, writable cursor that is never opened. The definitions in the component are
// left as they are.
void TKORVEXTable::DeleteTable() {
  CheckInactive();
  TUsage usage(*this, 3);
  std::unique_ptr<TDataCursor> cursor = NewCursor(true, false);
  CallEngine([&] { cursor->DeleteTable(); });
}

template <typename Transfer>
void TKORVEXTable::OnCursorOf(Transfer&& transfer) {
  // An open table lends its own cursor, which stays open afterwards. No usage flag is needed,
  // because the open cursor already holds the database.
  if (Cursor() != nullptr) {
    transfer(*Cursor());
    return;
  }
  TUsage usage(*this, 3);
  // Not exclusive, and read-only when the component is, so a transfer follows the table's ReadOnly
  // setting.
  std::unique_ptr<TDataCursor> cursor = NewCursor(false, readOnly_);
  CallEngine([&] { cursor->OpenCursor(); });
  try {
    transfer(*cursor);
  } catch (...) {
    // The close may fail too, and its exception would replace the one in flight, so it is
    // swallowed before the rethrow.
    try {
      cursor->CloseCursor();
    } catch (...) {
      // The transfer's failure is the one to report.
    }
    throw;
  }
  // After a successful transfer a failing close is reported, unlike in the handler above.
  CallEngine([&] { cursor->CloseCursor(); });
}

// The lambda holds the arguments by reference, which is enough because OnCursorOf runs it before
// returning.
void TKORVEXTable::ImportTable(const std::string& fileName, char delimiter, bool readHeaders,
                               const std::vector<std::string>& fields, const std::string& dateFormat,
                               const std::string& timeFormat, char decimalSeparator) {
  OnCursorOf([&](TDataCursor& cursor) {
    ImportFromFile(cursor, fileName, delimiter, readHeaders, fields, dateFormat, timeFormat, decimalSeparator);
  });
}

void TKORVEXTable::ExportTable(const std::string& fileName, char delimiter, bool writeHeaders,
                               const std::vector<std::string>& fields, const std::string& dateFormat,
                               const std::string& timeFormat, char decimalSeparator) {
  OnCursorOf([&](TDataCursor& cursor) {
    ExportToFile(cursor, fileName, delimiter, writeHeaders, fields, dateFormat, timeFormat, decimalSeparator);
  });
}

// Works on an open or a closed table alike, since OnCursorOf supplies the cursor. The same holds
// for SaveToStream.
void TKORVEXTable::LoadFromStream(const std::vector<uint8_t>& stream) {
  OnCursorOf([&](TDataCursor& cursor) { LoadCursorFromStream(cursor, stream); });
}

void TKORVEXTable::SaveToStream(std::vector<uint8_t>& stream) {
  OnCursorOf([&](TDataCursor& cursor) { SaveCursorToStream(cursor, stream); });
}

}  // namespace korvex
