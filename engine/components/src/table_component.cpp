// The by-name data set and the table component: binding, opening, index
// selection, definitions and master/detail.
#include "engine/components/table_component.h"

#include <algorithm>

#include "engine/components/database_component.h"
#include "engine/components/engine_component.h"
#include "engine/components/engine_text.h"
#include "engine/components/session_component.h"
#include "engine/components/src/component_names.h"
#include "engine/components/src/engine_boundary.h"
#include "engine/core/database.h"
#include "platform/core/database_error.h"

namespace korvex {

using varnis::platform::EDatabaseError;
using varnis::platform::TDataSet;
using varnis::platform::TField;
using varnis::platform::TIndexDef;
using varnis::platform::TIndexOptions;

namespace {

// Turns backslashes into forward slashes, so both spellings of a path compare as equal and the
// table name can be split at '/' alone.
std::string Slashed(std::string_view name) {
  std::string text(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace

// ---- TKORVEXDBDataSet ------------------------------------------------------------------

TKORVEXDBDataSet::~TKORVEXDBDataSet() {
  CloseQuietly();
  if (database_ != nullptr) {
    // Reduces the flags still set to flag 0 alone, so clearing that one brings the count of uses
    // to nothing and releases the database. With flags 0 and 3 set, usage_ is 9; clearing only
    // flag 0 would leave 8 and keep the database.
    usage_ = 1;
    try {
      SetUsageFlag(0, false);
    } catch (...) {
      database_ = nullptr;
    }
  }
}

void TKORVEXDBDataSet::CheckInactive() const {
  if (Active()) throw EDatabaseError("Cannot perform this operation on an open dataset");
}

void TKORVEXDBDataSet::SetDatabaseName(std::string_view name) {
  const std::string value = Slashed(name);
  if (value == databaseName_) return;
  CheckInactive();
  Disconnect();
  // Disconnect may leave the database in use under another flag; the name must not change while
  // database_ still points to the old one.
  if (database_ != nullptr) throw EDatabaseError("Cannot perform this operation on an open database");
  databaseName_ = value;
}

void TKORVEXDBDataSet::SetSessionName(std::string_view name) {
  if (name == sessionName_) return;
  CheckInactive();
  Disconnect();
  sessionName_ = name;
}

// Each bit of usage_ is one reason to hold the database: flag 3 is the bit of value 8. The first
// flag set opens the database and registers this data set, and the last one cleared undoes both.
// Returns the flag's previous state, or false for a number outside 0 to 15, which the 16-bit mask
// cannot hold.
bool TKORVEXDBDataSet::SetUsageFlag(int flag, bool value) {
  if (flag < 0 || flag > 15) return false;
  const auto bit = static_cast<uint16_t>(1u << flag);
  const bool previous = (usage_ & bit) != 0;
  if (value == previous) return previous;
  if (value) {
    if (usage_ == 0) {
      TKORVEXEngine& engine = GetEngineComponent();
      // A database component made before its session joins that session
      // now, when the session has no database of the name.
      if (!sessionName_.empty() && !databaseName_.empty()) {
        TKORVEXSession* named = engine.FindSession(sessionName_);
        if (named != nullptr && named->FindDatabase(databaseName_) == nullptr) {
          if (TKORVEXDatabase* waiting = engine.DefaultSession().FindDatabase(databaseName_);
              waiting != nullptr && !waiting->Temporary())
            waiting->ResolveSession(true);
        }
      }
      TKORVEXSession& session = engine.GetSession(sessionName_);
      TKORVEXDatabase& database = session.OpenDatabase(databaseName_);
      database.RegisterClient(*this);
      // The pointer and the bit are set only after opening and registering succeeded, so a failure
      // leaves no flag set.
      database_ = &database;
    }
    usage_ |= bit;
    return previous;
  }
  usage_ &= static_cast<uint16_t>(~bit);
  if (usage_ == 0 && database_ != nullptr) {
    TKORVEXDatabase* database = database_;
    // Cleared before the calls below, so that a call back into this data set no longer finds the
    // database.
    database_ = nullptr;
    database->UnregisterClient(*this);
    // A database that closes its data sets is released by that close.
    if (!database->Closing() && database->Session() != nullptr) database->Session()->CloseDatabase(*database);
  }
  return previous;
}

// Flag 0 stands for the open data set itself. It is set first because creating the cursor needs a
// connected database, and cleared again if opening fails.
void TKORVEXDBDataSet::InternalOpen() {
  SetUsageFlag(0, true);
  try {
    TKORVEXDataSet::InternalOpen();
  } catch (...) {
    SetUsageFlag(0, false);
    throw;
  }
}

void TKORVEXDBDataSet::InternalClose() {
  try {
    TKORVEXDataSet::InternalClose();
  } catch (...) {
    // The database is released even if closing fails, otherwise its use count would stay too high
    // and it would not close.
    SetUsageFlag(0, false);
    throw;
  }
  SetUsageFlag(0, false);
}

// Throws instead of returning null, so callers can use the result without a test.
TDataDirectory& TKORVEXDBDataSet::EngineDirectory() const {
  TDataDirectory* directory = database_ != nullptr ? database_->EngineDatabase() : nullptr;
  if (directory == nullptr) throw EDatabaseError("Cannot perform this operation on a closed database");
  return *directory;
}

// ---- Master link -----------------------------------------------------------------------

class TKORVEXTable::TMasterLink final : public varnis::platform::TDataLink {
 public:
  explicit TMasterLink(TKORVEXTable& table) : table_(table) {}

 protected:
  // Turns the master's events into range changes: while it is active the detail follows its
  // record, and once it closes the range is lifted.
  void ActiveChanged() override {
    if (Active()) {
      table_.MasterChanged();
    } else {
      table_.MasterDisabled();
    }
  }
  void DataSetScrolled(int) override { table_.MasterChanged(); }
  void RecordChanged(TField* field) override {
    // A change to one particular field is passed over; only a change without a named field moves
    // the range.
    if (field == nullptr) table_.MasterChanged();
  }
  void DataSetChanged() override { table_.MasterChanged(); }

 private:
  TKORVEXTable& table_;
};

// ---- TKORVEXTable ----------------------------------------------------------------------

TKORVEXTable::TKORVEXTable() : masterLink_(std::make_unique<TMasterLink>(*this)) {}

TKORVEXTable::~TKORVEXTable() {
  // Unlinked before closing, so the master can no longer call into a table that is being
  // destroyed. The close is done here and not left to the base destructor, where virtual calls no
  // longer reach this class.
  masterLink_->SetDataSet(nullptr);
  CloseQuietly();
}

std::string TKORVEXTable::EngineVersion() const { return std::string(kEngineVersionText); }

// A name with a path also sets the database: "data\sales\orders" gives database "data/sales/" and
// table "orders". The database is set first, so if it refuses the change the table name stays as
// it was.
void TKORVEXTable::SetTableName(std::string_view name) {
  const std::string value = Slashed(name);
  if (value == tableName_) return;
  CheckInactive();
  const size_t slash = value.rfind('/');
  if (slash != std::string::npos) {
    SetDatabaseName(value.substr(0, slash + 1));
    tableName_ = value.substr(slash + 1);
  } else {
    tableName_ = value;
  }
}

void TKORVEXTable::SetExclusive(bool on) {
  if (on == exclusive_) return;
  CheckInactive();
  exclusive_ = on;
}

void TKORVEXTable::SetReadOnly(bool on) {
  if (on == readOnly_) return;
  CheckInactive();
  readOnly_ = on;
}

// CreateCursor copies the cursor's own read-only state into readOnly_, so this also covers a table
// the engine opened read-only.
bool TKORVEXTable::GetCanModify() { return TKORVEXDataSet::GetCanModify() && !readOnly_; }

bool TKORVEXTable::Exists() {
  if (Active()) return true;
  if (tableName_.empty()) return false;
  // Must come before Database() is used, since that pointer is not tested for null.
  TUsage usage(*this, 3);
  TDataDirectory* directory = Database()->EngineDatabase();
  if (directory == nullptr) return false;
  const std::string name = ToEngineShortText(tableName_, "the table name");
  return CallEngine([&] { return directory->TableExists(name, false, false); });
}

// Builds a cursor that is named and has its modes set but is not open; the caller owns it and
// opens it. The database must already be connected, or EngineDirectory throws.
std::unique_ptr<TDataCursor> TKORVEXTable::NewCursor(bool exclusive, bool readOnly) {
  if (tableName_.empty()) throw EDatabaseError("Missing table name");
  auto cursor = std::make_unique<TDataCursor>(EngineDirectory(), false);
  cursor->SetTableName(ToEngineShortText(tableName_, "the table name"));
  cursor->Modes.Exclusive = exclusive;
  cursor->Modes.ReadOnly = readOnly;
  return cursor;
}

std::unique_ptr<TDataCursor> TKORVEXTable::CreateCursor() {
  if (tableName_.empty()) throw EDatabaseError("Missing table name");
  // Definitions read from an earlier cursor may no longer fit the table, so they are marked for
  // reading again.
  IndexDefs().SetUpdated(false);
  std::unique_ptr<TDataCursor> cursor = NewCursor(exclusive_, readOnly_);
  CallEngine([&] { cursor->OpenCursor(); });
  // The cursor may have been opened read-only although that was not asked for; the property then
  // shows what was obtained.
  readOnly_ = cursor->IsReadOnly();
  if (indexByFields_) {
    // The index is given by its fields, so the definitions are needed to find its name. They are
    // read from the new cursor, which has not yet been returned to the caller.
    ReadIndexDefs(*cursor);
    StoreIndexName(ResolveIndexName());
  } else {
    StoreIndexName(indexText_);
  }
  return cursor;
}

void TKORVEXTable::InternalInitFieldDefs() {
  if (Cursor() != nullptr) {
    TKORVEXDataSet::InternalInitFieldDefs();
    return;
  }
  TUsage usage(*this, 4);
  // A closed table is read through a short-lived cursor, opened without exclusive use even when
  // the table is set to exclusive.
  std::unique_ptr<TDataCursor> cursor = NewCursor(false, readOnly_);
  CallEngine([&] { cursor->OpenCursor(); });
  FieldDefs().BeginUpdate();
  FieldDefs().Clear();
  AddFieldDefsOf(*cursor, false);
  FieldDefs().EndUpdate();
  CallEngine([&] { cursor->CloseCursor(); });
}

void TKORVEXTable::UpdateIndexDefs() {
  if (IndexDefs().Updated()) return;
  if (Cursor() != nullptr) {
    ReadIndexDefs(*Cursor());
    return;
  }
  TUsage usage(*this, 5);
  // Index definitions name their fields through FieldDefs, so those are filled first.
  if (FieldDefs().Count() == 0) InternalInitFieldDefs();
  std::unique_ptr<TDataCursor> cursor = NewCursor(false, readOnly_);
  CallEngine([&] { cursor->OpenCursor(); });
  ReadIndexDefs(*cursor);
  CallEngine([&] { cursor->CloseCursor(); });
}

void TKORVEXTable::ReadIndexDefs(TDataCursor& cursor) {
  if (FieldDefs().Count() == 0) {
    FieldDefs().BeginUpdate();
    AddFieldDefsOf(cursor, false);
    FieldDefs().EndUpdate();
  }
  auto fieldName = [&](int number) -> std::string {
    // These two negative numbers have no entry in FieldDefs and get fixed names. Any other unknown
    // number gives an empty name.
    if (number == -1) return "RecordID";
    if (number == -2) return "RecordHash";
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      if (FieldDefs().Items(i).FieldNo() == number) return FieldDefs().Items(i).Name();
    }
    return {};
  };
  IndexDefs().BeginUpdate();
  IndexDefs().Clear();
  const int secondary = cursor.GetSecondaryIndexCount();
  // Index 0 is the primary one and the secondary ones follow, hence the "<=": with 2 secondary
  // indexes n runs over 0, 1 and 2.
  for (int n = 0; n <= secondary; ++n) {
    const TIndexDesc& d = CallEngine([&]() -> const TIndexDesc& { return cursor.GetIndexDesc(n); });
    TIndexOptions options = n == 0 ? varnis::platform::ixPrimary : 0;
    if (d.Unique()) options |= varnis::platform::ixUnique;
    if (d.CaseInsensitive()) options |= varnis::platform::ixCaseInsensitive;
    std::vector<std::string> fields;
    std::vector<std::string> descending;
    for (int i = 0; i < d.FieldCount(); ++i) {
      std::string name = fieldName(d.FieldNumber(i));
      // A field without a definition is left out, so the index is listed with the fields that
      // could be named.
      if (name.empty()) continue;
      // Copied here before the next line moves the name away.
      if (d.FieldDescending(i)) descending.push_back(name);
      fields.push_back(std::move(name));
    }
    // Compression is capped at 3 before the cast, so a larger number such as 5 is listed as 3.
    TIndexDef& def = IndexDefs().Add(FromEngineText(d.Name()), JoinNameList(fields), options, JoinNameList(descending),
                                     static_cast<varnis::platform::TIndexCompression>(std::min<uint8_t>(d.Compression(), 3)),
                                     d.NoKeyStatistics());
    if (d.Descending()) def.SetOptions(def.Options() | varnis::platform::ixDescending);
  }
  IndexDefs().EndUpdate();
  IndexDefs().SetUpdated(true);
}

std::string TKORVEXTable::ResolveIndexName() {
  if (!indexByFields_) return indexText_;
  TIndexDef& def = IndexDefs().GetIndexForFields(indexText_);
  return def.Name();
}

// Selects an index by name or by field list. On a closed table the choice is only stored for the
// next opening; on an open one it takes effect at once, and a failure puts the old choice back.
void TKORVEXTable::ChangeIndex(std::string_view text, bool byFields) {
  if (Active()) CheckBrowseMode();
  if (text == indexText_ && byFields == indexByFields_) return;
  const std::string oldText = indexText_;
  const bool oldKind = indexByFields_;
  indexText_ = text;
  indexByFields_ = byFields;
  if (!Active()) return;
  try {
    UpdateIndexDefs();
    SwitchToIndex(ResolveIndexName());
  } catch (...) {
    indexText_ = oldText;
    indexByFields_ = oldKind;
    throw;
  }
  // Range values belong to the fields of the current index, so the master's range is set again
  // after the switch and before moving to the first record.
  ApplyMasterRange();
  First();
}

// ---- Master/detail -----------------------------------------------------------------------

TDataSet* TKORVEXTable::MasterSource() const { return masterLink_->DataSet(); }

void TKORVEXTable::SetMasterSource(TDataSet* master) {
  if (master == this) throw EDatabaseError("Circular data links are not allowed");
  masterLink_->SetDataSet(master);
}

void TKORVEXTable::SetMasterFields(std::string_view fields) { masterFields_ = fields; }

// Resolves the names in masterFields_ in their order. The list is empty when there is no master or
// it is closed, which the callers take as no link to apply.
std::vector<const TField*> TKORVEXTable::MasterFieldList() const {
  std::vector<const TField*> fields;
  TDataSet* master = masterLink_->DataSet();
  if (master == nullptr || !master->Active()) return fields;
  for (const std::string& name : SplitNameList(masterFields_)) fields.push_back(&master->FieldByName(name));
  return fields;
}

// The values are matched by position: the first master field limits the first index field, and so
// on. With no linked fields the present range stays as it is.
void TKORVEXTable::ApplyMasterRange() {
  const std::vector<const TField*> fields = MasterFieldList();
  if (fields.empty()) return;
  SetRangeValues(fields);
  ApplyRangeToCursor();
}

void TKORVEXTable::BindFields() {
  TKORVEXDataSet::BindFields();
  // Done after the base call, as the range needs the fields to be bound. This gives a detail table
  // its range as it opens.
  ApplyMasterRange();
}

void TKORVEXTable::InternalInitRecord() {
  TKORVEXDataSet::InternalInitRecord();
  const std::vector<const TField*> fields = MasterFieldList();
  for (size_t i = 0; i < fields.size(); ++i) {
    // A new detail record starts with the master's values in the index fields, so it falls inside
    // the current range: a master value of 7 goes into the first index field. The index must
    // therefore begin with the linking fields, in the same order.
    WriteFieldValue(*Cursor(), GetIndexField(static_cast<int>(i)), NewRecordBuffer(), fields[i]->Value(), false);
  }
}

void TKORVEXTable::MasterChanged() {
  if (!Active() || MasterFieldList().empty()) return;
  // Comes before the range moves, so that an edit in progress is dealt with while its record is
  // still the current one.
  CheckBrowseMode();
  ApplyMasterRange();
  First();
}

void TKORVEXTable::MasterDisabled() {
  // Without an active master there is nothing to follow, so the range is removed.
  if (Active()) CancelRange();
}

}  // namespace korvex
