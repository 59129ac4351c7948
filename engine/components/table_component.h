// The data sets that reach a database by name, and the table component.
//
// TKORVEXDBDataSet binds a cursor data set to a database and a session by
// their names. It holds the database only while it needs it: each activity
// (the open cursor, a table operation, reading definitions) sets a usage
// flag; the first flag set asks the session for the database (OpenDatabase,
// one use more), the last flag cleared hands it back (CloseDatabase). A
// failed operation clears its flag again, so it never keeps the database.
// Names are UTF-8; "\" counts as "/", as in the database component.
//
// TKORVEXTable opens one table of the database by TableName, selects its
// index by name (IndexName) or by its fields (IndexFieldNames), follows a
// master data set (SetMasterSource, MasterFields: the table shows the range
// of its active index that the master record's fields give) and carries
// the table's field and index definitions (FieldDefs, IndexDefs; read from
// the table, or set by the program for CreateTable and AlterTable).
//
// Table maintenance (the table must be closed; each runs on a private
// cursor and leaves the component closed): CreateTable, AlterTable,
// UpgradeTable, DeleteTable; on the open or a private cursor: ImportTable,
// ExportTable, LoadFromStream, SaveToStream. Emptying, renaming,
// optimising, verifying and repairing are SQL statements of the query
// component. Progress, log and data-loss callbacks of the engine raise the
// data set's events (cursor_data_set.h) for the one operation. Without an
// OnDataLost handler an alteration never drops a record: the first record
// that would be lost raises its engine error and the table stays as it
// was; a handler that stops the alteration (Continue cleared) ends it with
// the engine's error, the table as it was.
//
// Errors: misuse raises EDatabaseError ("Missing table name", "Cannot
// perform this operation on an open database", "Circular data links are
// not allowed", "Only one primary index allowed per table", "Das Feld '%s'
// wurde nicht gefunden", and the platform's "Cannot perform this operation
// on an open dataset"); the engine's errors pass as EKORVEXEngineError.
//
// Threads: used by the thread of its session.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/cursor_data_set.h"

namespace korvex {

class TKORVEXDatabase;

class TKORVEXDBDataSet : public TKORVEXDataSet {
 public:
  TKORVEXDBDataSet() = default;
  ~TKORVEXDBDataSet() override;

  // The name of a database component of the session, or a folder path.
  // Only while inactive; refused while the database is still held.
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(std::string_view name);
  // Empty: the default session.
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(std::string_view name);
  // The database while a usage flag is set, else null.
  TKORVEXDatabase* Database() const { return database_; }

  // Usage flags in use: 0 the open cursor, 1 a prepared statement, 3 a
  // table operation, 4 reading field definitions, 5 reading index
  // definitions. Returns the previous
  // state; flags outside 0..15 are never set.
  virtual bool SetUsageFlag(int flag, bool value);
  // Closes the data set (the database calls it when it closes).
  virtual void Disconnect() { CloseQuietly(); }

  // Maintenance on the data set's cursor (see TKORVEXTable for the table's
  // choice of cursor).
  virtual void ImportTable(const std::string& fileName, char delimiter, bool readHeaders,
                           const std::vector<std::string>& fields, const std::string& dateFormat,
                           const std::string& timeFormat, char decimalSeparator) = 0;
  virtual void ExportTable(const std::string& fileName, char delimiter, bool writeHeaders,
                           const std::vector<std::string>& fields, const std::string& dateFormat,
                           const std::string& timeFormat, char decimalSeparator) = 0;
  virtual void LoadFromStream(const std::vector<uint8_t>& stream) = 0;
  virtual void SaveToStream(std::vector<uint8_t>& stream) = 0;

 protected:
  // Holds one usage flag for a scope.
  class TUsage {
   public:
    TUsage(TKORVEXDBDataSet& owner, int flag) : owner_(owner), flag_(flag) { owner_.SetUsageFlag(flag_, true); }
    ~TUsage() { owner_.SetUsageFlag(flag_, false); }
    TUsage(const TUsage&) = delete;
    TUsage& operator=(const TUsage&) = delete;

   private:
    TKORVEXDBDataSet& owner_;
    int flag_;
  };

  void InternalOpen() override;
  void InternalClose() override;
  // The held database's engine database.
  TDataDirectory& EngineDirectory() const;
  // Raises the platform's error for an open data set.
  void CheckInactive() const;
  uint16_t UsageFlags() const { return usage_; }

 private:
  std::string databaseName_;
  std::string sessionName_;
  uint16_t usage_ = 0;
  TKORVEXDatabase* database_ = nullptr;
};

// The arguments of CreateTable and AlterTable.
struct TTableMaintenanceOptions {
  uint32_t Locale = 0;
  uint16_t UserMajorVersion = 1;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;
  std::string Description;
  int32_t IndexPageSize = 4096;
  int32_t BlobBlockSize = 512;
  int32_t LastAutoIncValue = -1;
  // Fields of the full-text index, separated by ";".
  std::string TextIndexFields;
  std::optional<std::vector<std::string>> TextIndexStopWords;
  std::string TextIndexSpaceChars;
  std::string TextIndexIncludeChars;
  // AlterTable: the previous files are deleted instead of being kept
  // under the backup extensions.
  bool NoBackup = false;
};

class TKORVEXTable : public TKORVEXDBDataSet {
 public:
  TKORVEXTable();
  ~TKORVEXTable() override;

  // Without folder and extension. Only while inactive. A name with a
  // folder sets DatabaseName to the folder (with its trailing "/") and
  // keeps the file name.
  const std::string& TableName() const { return tableName_; }
  void SetTableName(std::string_view name);
  // The active index by name ("" the primary index), or by its fields
  // (separated by ";"). One text serves both: reading the other gives "".
  std::string IndexName() const { return indexByFields_ ? std::string() : indexText_; }
  void SetIndexName(std::string_view name) { ChangeIndex(name, false); }
  std::string IndexFieldNames() const { return indexByFields_ ? indexText_ : std::string(); }
  void SetIndexFieldNames(std::string_view fields) { ChangeIndex(fields, !fields.empty()); }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool on);
  // The engine may force it on when the table opens.
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool on);
  std::string EngineVersion() const;

  // The table exists (true while open).
  bool Exists();
  // IndexDefs read from the table when not up to date.
  void UpdateIndexDefs();

  // Master/detail. A master that is this table raises "Circular data links
  // are not allowed"; null ends the link.
  varnis::platform::TDataSet* MasterSource() const;
  void SetMasterSource(varnis::platform::TDataSet* master);
  const std::string& MasterFields() const { return masterFields_; }
  void SetMasterFields(std::string_view fields);

  // Maintenance (see above).
  void CreateTable(const TTableMaintenanceOptions& options = {});
  void AlterTable(const TTableMaintenanceOptions& options);
  void UpgradeTable();
  void DeleteTable();
  void ImportTable(const std::string& fileName, char delimiter, bool readHeaders,
                   const std::vector<std::string>& fields, const std::string& dateFormat,
                   const std::string& timeFormat, char decimalSeparator) override;
  void ExportTable(const std::string& fileName, char delimiter, bool writeHeaders,
                   const std::vector<std::string>& fields, const std::string& dateFormat,
                   const std::string& timeFormat, char decimalSeparator) override;
  void LoadFromStream(const std::vector<uint8_t>& stream) override;
  void SaveToStream(std::vector<uint8_t>& stream) override;

  // The master link's fields changed or it closed.
  void MasterChanged();
  void MasterDisabled();

 protected:
  std::unique_ptr<TDataCursor> CreateCursor() override;
  void InternalInitFieldDefs() override;
  void BindFields() override;
  bool GetCanModify() override;
  // A new record of a detail takes the master's values into its index
  // fields.
  void InternalInitRecord() override;

 private:
  class TMasterLink;
  // A private cursor on the table, not opened.
  std::unique_ptr<TDataCursor> NewCursor(bool exclusive, bool readOnly);
  void ChangeIndex(std::string_view text, bool byFields);
  std::string ResolveIndexName();
  void ReadIndexDefs(TDataCursor& cursor);
  void ApplyMasterRange();
  std::vector<const varnis::platform::TField*> MasterFieldList() const;
  template <typename Transfer>
  void OnCursorOf(Transfer&& transfer);

  std::string tableName_;
  std::string indexText_;
  bool indexByFields_ = false;
  bool exclusive_ = false;
  bool readOnly_ = false;
  std::string masterFields_;
  std::unique_ptr<TMasterLink> masterLink_;
};

}  // namespace korvex
