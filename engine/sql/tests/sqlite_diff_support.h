// The SQLite side of the differential tests of the SQL engine: a SQLite 3
// database in memory, a seeded corpus of two tables (every column type,
// umlauts, NULLs) written to both engines, and the rows of both written as
// the same texts.
//
// Values in SQLite: texts as UTF-8 (the corpus keeps to ASCII and the
// letters from 0xC0 up, whose UTF-8 forms sort like the single bytes),
// dates as day numbers, times as milliseconds of the day, timestamps as
// day number x 86,400,000 + milliseconds (the engine's stored forms, so
// date arithmetic agrees), decimals as REAL, booleans as 0 and 1, bytes as
// BLOBs. Rows read back from SQLite are written in the engine's literal
// forms by the column's engine type, so a row is compared as one text.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/tests/sql_test_database.h"
#include "engine/support/literals.h"

namespace korvex::sql_test {

// ---- Texts -------------------------------------------------------------------------------

// Windows-1252 (as far as the corpus uses it: ASCII and 0xC0 up, which are
// Latin-1) to UTF-8 and back.
inline std::string Utf8Of(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

inline std::string Latin1Of(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b >= 0xC0 && i + 1 < utf8.size()) {
      out.push_back(static_cast<char>(((b & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
      ++i;
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  return out;
}

inline std::string Quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out + "'";
}

// ---- The SQLite side ---------------------------------------------------------------------------

// One value of a SQLite result, kept as SQLite gave it.
struct SqliteValue {
  int type = SQLITE_NULL;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;  // text (UTF-8) or BLOB
};

class SqliteDatabase {
 public:
  SqliteDatabase() {
    EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    Exec("PRAGMA case_sensitive_like = ON");
  }
  ~SqliteDatabase() { sqlite3_close(db_); }
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Texts of the statement are Windows-1252, like the engine's.
  void Exec(const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, Utf8Of(sql).c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (message != nullptr ? message : "");
    sqlite3_free(message);
  }

  // Runs a statement with the values bound to its "?" in order; returns the
  // rows, or sets `error`.
  std::vector<std::vector<SqliteValue>> Query(const std::string& sql, const std::vector<SqliteValue>& binds,
                                              std::string* error) {
    std::vector<std::vector<SqliteValue>> rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, Utf8Of(sql).c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      *error = sqlite3_errmsg(db_);
      return rows;
    }
    for (size_t i = 0; i < binds.size(); ++i) {
      const SqliteValue& v = binds[i];
      const int at = static_cast<int>(i + 1);
      switch (v.type) {
        case SQLITE_INTEGER: sqlite3_bind_int64(statement, at, v.integer); break;
        case SQLITE_FLOAT: sqlite3_bind_double(statement, at, v.real); break;
        case SQLITE_TEXT:
          sqlite3_bind_text(statement, at, v.bytes.data(), int(v.bytes.size()), SQLITE_TRANSIENT);
          break;
        case SQLITE_BLOB:
          sqlite3_bind_blob(statement, at, v.bytes.data(), int(v.bytes.size()), SQLITE_TRANSIENT);
          break;
        default: sqlite3_bind_null(statement, at); break;
      }
    }
    int rc = 0;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      std::vector<SqliteValue>& row = rows.emplace_back();
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        SqliteValue& v = row.emplace_back();
        v.type = sqlite3_column_type(statement, c);
        if (v.type == SQLITE_INTEGER) v.integer = sqlite3_column_int64(statement, c);
        if (v.type == SQLITE_FLOAT) v.real = sqlite3_column_double(statement, c);
        if (v.type == SQLITE_TEXT || v.type == SQLITE_BLOB) {
          const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, c));
          v.bytes.assign(data != nullptr ? data : "", static_cast<size_t>(sqlite3_column_bytes(statement, c)));
        }
      }
    }
    if (rc != SQLITE_DONE) *error = sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

// ---- The corpus ------------------------------------------------------------------------------------

// What a column or an expression is, for both sides: the engine type of
// its values decides how SQLite's values are written as text.
struct Kind {
  uint8_t type = kFieldInteger;
  uint8_t subtype = kSubtypeNone;
  uint16_t size = 0;  // bytes: the declared length
};

inline bool IsTextKind(const Kind& k) {
  return k.type == kFieldString || (k.type == kFieldBlob && k.subtype == kSubtypeMemo);
}

// A SQLite value in the engine's literal form of the kind.
inline std::string EngineText(const Kind& kind, const SqliteValue& v) {
  if (v.type == SQLITE_NULL) return "NULL";
  const double real = v.type == SQLITE_INTEGER ? static_cast<double>(v.integer) : v.real;
  const int64_t integer = v.type == SQLITE_FLOAT ? std::llround(v.real) : v.integer;
  switch (kind.type) {
    case kFieldString:
    case kFieldBlob:
      if (kind.type == kFieldBlob && kind.subtype != kSubtypeMemo) return v.bytes;
      // The engine holds an empty text as NULL.
      return v.bytes.empty() ? "NULL" : Latin1Of(v.bytes);
    case kFieldBoolean: return BooleanToEngineText(integer != 0);
    case kFieldFloat: return FloatToEngineText(real);
    case kFieldBcd: return CurrencyToEngineText(std::llround(real * 10000.0));
    case kFieldDate: return DayNumberToEngineText(static_cast<int32_t>(integer));
    case kFieldTime: return TimeMsToEngineText(static_cast<int32_t>(integer));
    case kFieldTimestamp: return TimestampMsToEngineText(integer);
    case kFieldBytes:
    case kFieldVarBytes: {
      std::string bytes = v.bytes;
      bytes.resize(std::max<size_t>(bytes.size(), kind.size), '\0');
      return HexOf(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    default: return std::to_string(integer);
  }
}

// An engine value text as SQLite holds the value.
inline SqliteValue SqliteValueOf(const Kind& kind, const Value& text) {
  SqliteValue v;
  if (!text) return v;
  switch (kind.type) {
    case kFieldString:
      v.type = SQLITE_TEXT;
      v.bytes = Utf8Of(*text);
      break;
    case kFieldBlob:
      v.type = kind.subtype == kSubtypeMemo ? SQLITE_TEXT : SQLITE_BLOB;
      v.bytes = kind.subtype == kSubtypeMemo ? Utf8Of(*text) : *text;
      break;
    case kFieldFloat:
    case kFieldBcd:
      v.type = SQLITE_FLOAT;
      v.real = EngineTextToFloat(*text);
      break;
    case kFieldTimestamp:
      v.type = SQLITE_FLOAT;
      v.real = static_cast<double>(EngineTextToTimestampMs(*text));
      break;
    case kFieldBytes:
    case kFieldVarBytes: {
      v.type = SQLITE_BLOB;
      const std::vector<uint8_t> bytes = BytesOfHex(*text);
      v.bytes.assign(bytes.begin(), bytes.end());
      break;
    }
    default:
      v.type = SQLITE_INTEGER;
      if (kind.type == kFieldBoolean) v.integer = EngineTextToBoolean(*text) ? 1 : 0;
      else if (kind.type == kFieldDate) v.integer = EngineTextToDayNumber(*text);
      else if (kind.type == kFieldTime) v.integer = EngineTextToTimeMs(*text);
      else v.integer = std::stoll(*text);
      break;
  }
  return v;
}

inline const char* SqliteTypeName(const Kind& kind) {
  switch (kind.type) {
    case kFieldString: return "TEXT";
    case kFieldBlob: return kind.subtype == kSubtypeMemo ? "TEXT" : "BLOB";
    case kFieldFloat:
    case kFieldBcd:
    case kFieldTimestamp: return "REAL";
    case kFieldBytes:
    case kFieldVarBytes: return "BLOB";
    default: return "INTEGER";
  }
}

// Names with umlauts, case pairs, the LIKE characters and a quote.
inline const std::vector<std::string> kNames = {
    "M\xFCller", "M\xF6ller", "Mueller", "\xC4rger", "\xD6zdemir", "Stra\xDF" "e", "Strasse", "Zo\xEB", "zander",
    "Anna",      "anna",      "Bernd",   "\xDC" "bel", "O'Brien", "a_b",          "50%",     "Lund", "LUND"};
inline const std::vector<std::string> kCities = {"Berlin", "K\xF6ln",  "M\xFCnchen",
                                                  "D\xFCsseldorf", "Bonn", "\xC9vian"};
inline const std::vector<std::string> kNotes = {"erste Notiz", "Gr\xFC\xDF" "e aus K\xF6ln", "kurz", "Rechnung offen",
                                         "l\xE4ngere Notiz mit Umlauten \xE4\xF6\xFC"};

struct CorpusColumn {
  Column column;
  std::function<std::string(std::mt19937&, int row)> value;  // engine literal text
};

inline int64_t Uniform(std::mt19937& random, int64_t low, int64_t high) {
  return std::uniform_int_distribution<int64_t>(low, high)(random);
}

template <typename T>
inline const T& PickOf(std::mt19937& random, const std::vector<T>& items) {
  return items[static_cast<size_t>(Uniform(random, 0, static_cast<int64_t>(items.size()) - 1))];
}

inline std::string HexBytes(std::mt19937& random, int count) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(Uniform(random, 1, 255)));
  return HexOf(bytes.data(), bytes.size());
}

inline std::string CentsText(int64_t cents) {
  return CurrencyToEngineText(cents * 100);
}

inline const int32_t kFirstDay = EngineTextToDayNumber("1940-01-01");
inline const int32_t kLastDay = EngineTextToDayNumber("2010-12-31");

inline std::string TimeText(std::mt19937& random) {
  const int64_t seconds = Uniform(random, 0, 86399);
  const int64_t ms = Uniform(random, 0, 3) == 0 ? Uniform(random, 1, 999) : 0;
  return TimeMsToEngineText(static_cast<int32_t>(seconds * 1000 + ms));
}

// The customers: one column of every type.
inline std::vector<CorpusColumn> CustomerColumns() {
  return {
      {{"ID", kFieldInteger}, [](std::mt19937&, int row) { return std::to_string(row + 1); }},
      {{"NAME", kFieldString, 20}, [](std::mt19937& r, int) { return PickOf(r, kNames); }},
      {{"CITY", kFieldString, 16}, [](std::mt19937& r, int) { return PickOf(r, kCities); }},
      {{"NOTE", kFieldBlob, 0, 0, kSubtypeMemo}, [](std::mt19937& r, int) { return PickOf(r, kNotes); }},
      {{"ACTIVE", kFieldBoolean}, [](std::mt19937& r, int) { return BooleanToEngineText(Uniform(r, 0, 1) == 1); }},
      {{"RANK", kFieldSmallInt}, [](std::mt19937& r, int) { return std::to_string(Uniform(r, -300, 300)); }},
      {{"QTY", kFieldInteger}, [](std::mt19937& r, int) { return std::to_string(Uniform(r, -2000, 50000)); }},
      {{"STOCK", kFieldWord}, [](std::mt19937& r, int) { return std::to_string(Uniform(r, 0, 65535)); }},
      {{"BIG", kFieldLargeInt},
       [](std::mt19937& r, int) { return std::to_string(Uniform(r, -5'000'000'000'000, 5'000'000'000'000)); }},
      {{"PRICE", kFieldFloat}, [](std::mt19937& r, int) { return FloatToEngineText(Uniform(r, -4000, 4000) / 4.0); }},
      {{"AMOUNT", kFieldBcd, 0, 2}, [](std::mt19937& r, int) { return CentsText(Uniform(r, -100000, 100000)); }},
      {{"BORN", kFieldDate},
       [](std::mt19937& r, int) {
         return DayNumberToEngineText(static_cast<int32_t>(Uniform(r, kFirstDay, kLastDay)));
       }},
      {{"START", kFieldTime}, [](std::mt19937& r, int) { return TimeText(r); }},
      {{"STAMP", kFieldTimestamp},
       [](std::mt19937& r, int) {
         return DayNumberToEngineText(static_cast<int32_t>(Uniform(r, kFirstDay, kLastDay))) + " " + TimeText(r);
       }},
      {{"CODE", kFieldBytes, 4}, [](std::mt19937& r, int) { return HexBytes(r, 4); }},
      {{"TAG", kFieldVarBytes, 8},
       [](std::mt19937& r, int) { return HexBytes(r, static_cast<int>(Uniform(r, 1, 8))); }},
      {{"WIDE", kFieldString, 12, 0, kSubtypeWideText}, [](std::mt19937& r, int) { return PickOf(r, kNames); }},
      {{"PIC", kFieldBlob}, [](std::mt19937& r, int) { return "pic-" + std::to_string(Uniform(r, 1, 99)); }},
  };
}

// The orders, for IN (SELECT ...): customer numbers beyond the customers
// and NULL among them.
inline std::vector<CorpusColumn> OrderColumns() {
  return {
      {{"ONR", kFieldInteger}, [](std::mt19937&, int row) { return std::to_string(row + 1); }},
      {{"KID", kFieldInteger}, [](std::mt19937& r, int) { return std::to_string(Uniform(r, 1, 90)); }},
      {{"CITY", kFieldString, 16}, [](std::mt19937& r, int) { return PickOf(r, kCities); }},
      {{"QTY", kFieldInteger}, [](std::mt19937& r, int) { return std::to_string(Uniform(r, 1, 500)); }},
  };
}

inline constexpr int kCustomerRows = 80;
inline constexpr int kOrderRows = 40;
inline constexpr uint32_t kSeed = 2112;

// ---- The fixture ----------------------------------------------------------------------------------------------

class SqliteDifferential : public SqlDatabase {
 protected:
  void SetUp() override {
    // Indexes, so that conditions are answered from index ranges as well
    // as record by record.
    Fill("KUNDEN", CustomerColumns(), kCustomerRows, kSeed,
         {{"ByName", {"NAME"}},
          {"ByNameNoCase", {"NAME"}, false, true},
          {"ByCity", {"CITY"}, false, false, true},
          {"ByQty", {"QTY"}},
          {"ByAmount", {"AMOUNT"}}, {"ByBorn", {"BORN"}}, {"ByStamp", {"STAMP"}, false, false, true}});
    Fill("AUFTRAG", OrderColumns(), kOrderRows, kSeed + 1, {{"ByCustomer", {"KID"}}});
  }

  // The same seeded rows in both databases; about one value in seven is
  // NULL (never the first column).
  void Fill(const std::string& table, const std::vector<CorpusColumn>& columns, int count, uint32_t seed,
            const std::vector<Index>& indexes) {
    std::vector<sql_test::Column> engineColumns;
    std::string create = "CREATE TABLE " + table + " (";
    std::string insert = "INSERT INTO " + table + " VALUES (";
    for (size_t i = 0; i < columns.size(); ++i) {
      engineColumns.push_back(columns[i].column);
      const Kind kind{columns[i].column.type, columns[i].column.subtype, columns[i].column.size};
      create += (i > 0 ? ", " : "") + columns[i].column.name + " " + SqliteTypeName(kind);
      insert += i > 0 ? ", ?" : "?";
    }
    CreateTable(table, engineColumns, indexes);
    sqlite_.Exec(create + ")");
    std::mt19937 random(seed);
    std::vector<Row> rows;
    for (int r = 0; r < count; ++r) {
      Row row;
      std::vector<SqliteValue> binds;
      for (size_t i = 0; i < columns.size(); ++i) {
        const Kind kind{columns[i].column.type, columns[i].column.subtype, columns[i].column.size};
        const std::string text = columns[i].value(random, r);
        const sql_test::Value value = i > 0 && Uniform(random, 0, 6) == 0 ? std::nullopt : sql_test::Value(text);
        row.push_back(value);
        binds.push_back(SqliteValueOf(kind, value));
      }
      std::string error;
      sqlite_.Query(insert + ")", binds, &error);
      EXPECT_EQ(error, "") << table;
      rows.push_back(row);
    }
    AppendRows(table, rows);
  }

  // SQLite's rows of a statement as the engine writes them.
  std::vector<std::string> SqliteRows(const std::string& sql, const std::vector<Kind>& kinds) {
    std::string error;
    const auto rows = sqlite_.Query(sql, {}, &error);
    EXPECT_EQ(error, "") << sql;
    std::vector<std::string> texts;
    for (const auto& row : rows) {
      std::string text;
      for (size_t c = 0; c < row.size() && c < kinds.size(); ++c)
        text += (c > 0 ? "|" : "") + EngineText(kinds[c], row[c]);
      texts.push_back(text);
    }
    return texts;
  }

  // The engine's rows, or the error as a row.
  std::vector<std::string> EngineRows(const std::string& sql, bool live = false) {
    try {
      return Rows(sql, {}, {.requestLive = live});
    } catch (const EKORVEXEngineError& e) {
      return {std::string("error ") + e.what()};
    } catch (const std::exception& e) {
      return {std::string("exception ") + e.what()};
    }
  }

  SqliteDatabase sqlite_;
};

}  // namespace korvex::sql_test
