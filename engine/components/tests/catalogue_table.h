// The catalogue's hazard table (ID, AID autoincrement, PID, TT, OZ,
// TEXTDAT, TEXTMEMO memo) for the data-set tests, made through a cursor in
// an open database, and a data set that opens a table of a database by
// name.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/components/cursor_data_set.h"
#include "engine/components/database_component.h"
#include "engine/core/data_cursor.h"
#include "engine/core/table_file_header.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

namespace korvex::testing_util {

inline TFieldDesc CatalogueField(uint16_t number, std::string_view name, uint8_t type, uint8_t subtype,
                                 uint16_t length) {
  TFieldDesc field;
  varnis::platform::EncodeFixed16(&field.Bytes()[kFieldDescNumberOffset], number);
  EncodeShortText(&field.Bytes()[kFieldDescNameOffset], 60, name);
  field.SetType(type);
  field.SetSubtype(subtype);
  field.SetDeclaredSize(length);
  return field;
}

// Creates the table `name` with the hazard catalogue's columns, the
// primary index on ID and the case-insensitive index "OZ" on OZ.
inline void CreateCatalogueTable(TKORVEXDatabase& database, std::string_view name) {
  TDataCursor cursor(*database.EngineDatabase(), false);
  cursor.SetTableName(name);
  cursor.Modes.Exclusive = true;
  TDataCursor::TTableCreation creation;
  creation.Fields = {CatalogueField(1, "ID", kFieldString, kSubtypeFixedText, 12),
                     CatalogueField(2, "AID", kFieldInteger, kSubtypeAutoInc, 0),
                     CatalogueField(3, "PID", kFieldString, kSubtypeFixedText, 12),
                     CatalogueField(4, "TT", kFieldString, kSubtypeFixedText, 1),
                     CatalogueField(5, "OZ", kFieldString, kSubtypeFixedText, 15),
                     CatalogueField(6, "TEXTDAT", kFieldString, kSubtypeFixedText, 215),
                     CatalogueField(7, "TEXTMEMO", kFieldBlob, kSubtypeMemo, 0)};
  EncodeShortText(&creation.Fields[5].Bytes()[kFieldDescDescriptionOffset], 100, "Gef\xE4hrdung");
  creation.Indexes[0].SetFieldCount(1);
  creation.Indexes[0].SetFieldNumber(0, 1);
  creation.Indexes[0].SetUnique(true);
  creation.Indexes[1].SetName("OZ");
  creation.Indexes[1].SetFieldCount(1);
  creation.Indexes[1].SetFieldNumber(0, 5);
  creation.Indexes[1].SetCaseInsensitive(true);
  creation.SecondaryIndexCount = 1;
  creation.IndexPageSize = 4096;
  creation.BlobBlockSize = 512;
  cursor.CreateTable(creation);
}

// A data set over one table of a database, in the order of its primary
// index.
class TTableDataSet : public TKORVEXDataSet {
 public:
  TTableDataSet(TKORVEXDatabase& database, std::string name) : database_(database), name_(std::move(name)) {}
  ~TTableDataSet() override { CloseQuietly(); }

  using TKORVEXDataSet::MarkCursorMoved;

 protected:
  std::unique_ptr<TDataCursor> CreateCursor() override {
    auto cursor = std::make_unique<TDataCursor>(*database_.EngineDatabase(), false);
    cursor->SetTableName(name_);
    cursor->OpenCursor();
    return cursor;
  }

 private:
  TKORVEXDatabase& database_;
  std::string name_;
};

}  // namespace korvex::testing_util
