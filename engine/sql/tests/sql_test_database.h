// The database of the SQL tests: a started engine with short lock retries,
// a session and a database in a temporary folder; tables made from compact
// column lists, rows appended from value texts, and statements prepared and
// executed with their result rows read back as texts.
//
// Value texts are the engine's literal forms (literals.h): "12", "1.5",
// "2024-03-01", "13:45", "2024-03-01 13:45", "True"; std::nullopt is
// NULL. Texts are Windows-1252 ("M\xFCller"); a wide-text column takes and
// shows them as Latin-1 characters. Bytes and varbytes are written and shown
// as hex digits. A memo holds the text as it is.
//
// A result row reads as its visible columns joined by "|", NULL as "NULL":
// "7|M\xFCller|NULL".
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/field_descriptors.h"
#include "engine/core/session.h"
#include "engine/core/tests/database_peer.h"
#include "engine/core/tests/table_files_test_util.h"
#include "engine/sql/query_statement.h"
#include "engine/support/bcd.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "engine/support/literals.h"
#include "engine/support/value_convert.h"
#include "platform/core/byte_codec.h"
#include "platform/testing/test_env.h"

namespace korvex::sql_test {

using Value = std::optional<std::string>;
using Row = std::vector<Value>;

// One column of a test table. size: declared length (string, bytes,
// varbytes); scale: decimals of a BCD.
struct Column {
  std::string name;
  uint8_t type = kFieldInteger;
  uint16_t size = 0;
  uint8_t scale = 0;
  uint8_t subtype = kSubtypeNone;
};

// A secondary index by column names; descending: every column descends.
struct Index {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
  bool noCase = false;
  bool descending = false;
};

// A statement parameter: its type and value text.
struct Param {
  uint8_t type = kFieldInteger;
  Value value;
  uint16_t size = 0;  // declared length of a string
  uint8_t scale = 0;
  uint8_t subtype = kSubtypeNone;
};

// The figures of one run of a statement; the statement stays with it, so
// that its result cursor can still be read.
struct QueryRun {
  std::unique_ptr<TQueryStatement> statement;
  TDataCursor* cursor = nullptr;
  std::vector<std::string> rows;
  std::string plan;
  int32_t rowsAffected = 0;
  bool live = false;
};

// The options of a run.
struct RunOptions {
  bool requestLive = false;
  int32_t maxRowCount = -1;
  bool wantPlan = false;
};

// ---- Value texts <-> stored forms ----

inline std::string HexOf(const uint8_t* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 15]);
  }
  return text;
}

inline std::vector<uint8_t> BytesOfHex(std::string_view hex) {
  std::vector<uint8_t> bytes;
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  return bytes;
}

// The stored form of a value text for a field of the type (at least
// `storageSize` bytes, zero-filled behind the value).
inline std::vector<uint8_t> StoredValue(uint8_t type, uint8_t subtype, int32_t storageSize, int32_t scale,
                                        const std::string& text) {
  std::vector<uint8_t> buffer(std::max<size_t>(static_cast<size_t>(storageSize), text.size() + 64) + 1024, 0);
  if (type == kFieldString && subtype == kSubtypeWideText) {
    for (size_t i = 0; i < text.size(); ++i)
      varnis::platform::EncodeFixed16(buffer.data() + 2 * i, static_cast<unsigned char>(text[i]));
    return buffer;
  }
  if (type == kFieldBytes || type == kFieldVarBytes) {
    const std::vector<uint8_t> bytes = BytesOfHex(text);
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
    return buffer;
  }
  if (type == kFieldBcd) {
    CurrencyToBCD(scale, buffer.data(), EngineTextToCurrency(text));
    return buffer;
  }
  std::memcpy(buffer.data(), text.data(), text.size());
  if (type == kFieldString) return buffer;
  const int32_t textSize = static_cast<int32_t>(text.size()) + 1;
  EXPECT_TRUE(ConvertFieldValue(kFieldString, textSize, 0, type, storageSize, scale, buffer.data(), buffer.size()))
      << "no " << int(type) << " value: " << text;
  return buffer;
}

// The text of a stored value.
inline std::string ValueText(uint8_t type, uint8_t subtype, int32_t storageSize, int32_t scale,
                             const uint8_t* value) {
  if (type == kFieldString && subtype == kSubtypeWideText) {
    std::string text;
    for (int32_t i = 0; i + 1 < storageSize; i += 2) {
      const uint16_t unit = varnis::platform::DecodeFixed16(value + i);
      if (unit == 0) break;
      text.push_back(static_cast<char>(unit));
    }
    return text;
  }
  if (type == kFieldString)
    return std::string(reinterpret_cast<const char*>(value), strnlen(reinterpret_cast<const char*>(value),
                                                                      static_cast<size_t>(storageSize)));
  if (type == kFieldBytes || type == kFieldVarBytes) return HexOf(value, static_cast<size_t>(storageSize));
  if (type == kFieldBcd) return CurrencyToEngineText(BCDToCurrency(value));
  std::vector<uint8_t> buffer(static_cast<size_t>(storageSize) + 1024, 0);
  std::memcpy(buffer.data(), value, static_cast<size_t>(storageSize));
  if (!ConvertFieldValue(type, storageSize, scale, kFieldString, 600, 0, buffer.data(), buffer.size()))
    return "<bad " + std::to_string(type) + ">";
  return std::string(reinterpret_cast<const char*>(buffer.data()));
}

// ---- The fixture ----

class SqlDatabase : public ::testing::Test {
 protected:
  SqlDatabase() {
    testing::UseShortLockRetries(engine_);
    engine_.Startup(kDefaultLockFileName, TServerSettings{});
    session_ = &engine_.CreateSession();
    session_->SetLockRetryCount(2);
    session_->SetLockWaitTime(0);
    database_ = &session_->OpenDirectory("db", dir_.path(), true, false, false);
  }

  // Creates the table with the default primary index (RecordID) and the
  // given secondary indexes.
  void CreateTable(const std::string& name, const std::vector<Column>& columns,
                   const std::vector<Index>& indexes = {}) {
    TDataCursor cursor(*database_, false);
    cursor.SetTableName(name);
    cursor.Modes.Exclusive = true;
    TDataCursor::TTableCreation creation;
    for (size_t i = 0; i < columns.size(); ++i) {
      const Column& c = columns[i];
      TFieldDesc field = testing::MakeField(static_cast<int16_t>(i + 1), c.name, c.type, c.subtype, c.size, 0, 0);
      field.SetDeclaredScale(c.scale);
      creation.Fields.push_back(field);
    }
    for (size_t i = 0; i < indexes.size(); ++i) {
      TIndexDesc& index = creation.Indexes[i + 1];
      index.SetName(indexes[i].name);
      index.SetUnique(indexes[i].unique);
      index.SetCaseInsensitive(indexes[i].noCase);
      index.SetDescending(indexes[i].descending);
      index.SetFieldCount(static_cast<uint8_t>(indexes[i].columns.size()));
      for (size_t f = 0; f < indexes[i].columns.size(); ++f) {
        index.SetFieldNumber(static_cast<int>(f), ColumnNumber(columns, indexes[i].columns[f]));
        index.SetFieldDescending(static_cast<int>(f), indexes[i].descending);
      }
    }
    creation.SecondaryIndexCount = static_cast<int>(indexes.size());
    creation.BlobBlockSize = 512;
    creation.IndexPageSize = 1024;
    cursor.CreateTable(creation);
  }

  // Appends rows; each row gives the values of the first columns in order
  // (columns beyond it keep their defaults).
  void AppendRows(const std::string& table, const std::vector<Row>& rows) {
    TDataCursor cursor(*database_, false);
    cursor.SetTableName(table);
    cursor.OpenCursor();
    std::vector<uint8_t> record(cursor.RecordSize(), 0);
    for (const Row& row : rows) {
      cursor.InitRecord(record.data());
      for (size_t i = 0; i < row.size(); ++i) {
        const int field = static_cast<int>(i + 1);
        const TFieldDesc& desc = cursor.GetFieldDesc(field);
        if (!row[i]) {
          cursor.SetFieldValue(field, record.data(), nullptr, false, false);
        } else if (desc.Type() == kFieldBlob) {
          uint32_t size = 0;
          cursor.OpenBlob(field, record.data(), TDataCursor::kBlobModeWrite, false, true, size);
          cursor.PutBlob(field, record.data(), 0, reinterpret_cast<const uint8_t*>(row[i]->data()),
                         static_cast<uint32_t>(row[i]->size()), false);
        } else {
          const std::vector<uint8_t> value =
              StoredValue(desc.Type(), desc.Subtype(), desc.StorageSize(), desc.StorageScale(), *row[i]);
          cursor.SetFieldValue(field, record.data(), value.data(), false, false);
        }
      }
      cursor.AppendRecord(record.data(), false, true, false, false, false);
    }
    cursor.CloseCursor();
  }

  // The rows of a cursor from its first on, as texts (see the file's head).
  static std::vector<std::string> ReadRows(TDataCursor& cursor) {
    std::vector<std::string> rows;
    std::vector<uint8_t> record(cursor.RecordSize(), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      std::string row;
      const int count = cursor.GetFieldCount();
      bool first = true;
      for (int field = 1; field <= count; ++field) {
        const TFieldDesc& desc = cursor.GetFieldDesc(field);
        if (desc.Bytes()[kFieldDescHiddenOffset] != 0) continue;
        if (!first) row += "|";
        first = false;
        row += FieldText(cursor, field, record);
      }
      rows.push_back(row);
    }
    return rows;
  }

  // Prepares and executes the statement once; fails the test on an error.
  QueryRun Run(std::string_view sql, const std::vector<Param>& params = {}, const RunOptions& options = {}) {
    QueryRun run;
    run.statement = Prepare(sql, options);
    Execute(run, params, options.wantPlan);
    return run;
  }

  // The result rows of a SELECT.
  std::vector<std::string> Rows(std::string_view sql, const std::vector<Param>& params = {},
                                const RunOptions& options = {}) {
    return Run(sql, params, options).rows;
  }

  // A prepared statement with the options' live request and row limit.
  std::unique_ptr<TQueryStatement> Prepare(std::string_view sql, const RunOptions& options = {}) {
    auto statement = std::make_unique<TQueryStatement>(*database_);
    statement->SetRequestLive(options.requestLive);
    statement->SetMaxRowCount(options.maxRowCount);
    statement->Prepare(sql, 1, 1);
    return statement;
  }

  // Runs run.statement (again) with the parameters and reads the result.
  static void Execute(QueryRun& run, const std::vector<Param>& params = {}, bool wantPlan = false) {
    std::vector<TFieldDesc> descriptors(params.size());
    std::vector<const TFieldDesc*> pointers;
    std::vector<uint8_t> data;
    std::vector<std::string> blobs(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      const Param& p = params[i];
      TFieldDesc& d = descriptors[i];
      d.SetType(p.type);
      d.SetSubtype(p.subtype);
      d.SetDeclaredSize(p.size);
      d.SetDeclaredScale(p.scale);
      ComputeFieldSize(d);
      ComputeFieldScale(d);
      const size_t offset = data.size();
      varnis::platform::EncodeFixed16(&d.Bytes()[kFieldDescRecordOffsetOffset], static_cast<uint16_t>(offset));
      pointers.push_back(&d);
      if (p.type == kFieldBlob) {
        blobs[i] = p.value.value_or("");
        data.resize(offset + 1 + 4 + sizeof(uintptr_t), 0);
        data[offset] = p.value ? 1 : 0;
        varnis::platform::EncodeFixed32(data.data() + offset + 1, static_cast<uint32_t>(blobs[i].size()));
        const uintptr_t address = reinterpret_cast<uintptr_t>(blobs[i].data());
        std::memcpy(data.data() + offset + 5, &address, sizeof address);
        continue;
      }
      data.resize(offset + 1 + d.StorageSize(), 0);
      data[offset] = p.value ? 1 : 0;
      if (p.value) {
        const std::vector<uint8_t> value = StoredValue(p.type, p.subtype, d.StorageSize(), p.scale, *p.value);
        std::memcpy(data.data() + offset + 1, value.data(), d.StorageSize());
      }
    }
    run.cursor = nullptr;
    run.plan.clear();
    run.statement->Execute(run.cursor, static_cast<uint16_t>(params.size()), pointers.data(), data.data(), wantPlan,
                           run.plan);
    run.rowsAffected = run.statement->RowsAffected();
    run.live = run.statement->ResultIsLive();
    run.rows = run.cursor != nullptr ? ReadRows(*run.cursor) : std::vector<std::string>{};
  }

  // The engine error code an action raises (0: none) and its message.
  template <typename Action>
  static uint16_t CodeOf(Action&& action, std::string* message = nullptr) {
    try {
      action();
    } catch (const EKORVEXEngineError& e) {
      if (message != nullptr) *message = e.what();
      return e.ErrorCode();
    }
    return 0;
  }

  varnis::testing::TempDir dir_;
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* database_ = nullptr;

 private:
  static int16_t ColumnNumber(const std::vector<Column>& columns, const std::string& name) {
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i].name == name) return static_cast<int16_t>(i + 1);
    ADD_FAILURE() << "no column " << name;
    return 0;
  }

  static std::string FieldText(TDataCursor& cursor, int field, std::vector<uint8_t>& record) {
    const TFieldDesc& desc = cursor.GetFieldDesc(field);
    std::vector<uint8_t> value(static_cast<size_t>(desc.StorageSize()) + 16, 0);
    bool isNull = false;
    cursor.GetFieldValue(field, record.data(), value.data(), isNull);
    if (isNull) return "NULL";
    if (desc.Type() == kFieldBlob) {
      uint32_t size = 0;
      cursor.OpenBlob(field, record.data(), TDataCursor::kBlobModeRead, false, false, size);
      std::string text(size, '\0');
      uint32_t read = 0;
      if (size > 0) cursor.GetBlob(field, record.data(), 0, reinterpret_cast<uint8_t*>(text.data()), size, read, false);
      cursor.FreeBlob(field, record.data(), false);
      text.resize(read);
      return text;
    }
    return ValueText(desc.Type(), desc.Subtype(), desc.StorageSize(), desc.StorageScale(), value.data());
  }
};

}  // namespace korvex::sql_test
