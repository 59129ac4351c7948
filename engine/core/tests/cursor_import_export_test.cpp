// Delimited text into and out of real tables: the import's rules line by
// line (a table of cases, each with the records it leaves), lines across
// chunk boundaries and a line too long for a chunk, the export's texts and
// refusals, and a round trip of a table with every field type.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/tests/cursor_core_fixture.h"
#include "engine/support/bcd.h"
#include "engine/support/engine_error.h"
#include "engine/support/literals.h"
#include "platform/core/byte_codec.h"
#include "platform/testing/test_env.h"

namespace korvex {
namespace {

using testing::MakeField;
using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;
using varnis::platform::EncodeFixed64;
using varnis::testing::ReadFileBytes;

// Field values in their stored forms.
using Bytes = std::vector<uint8_t>;
// The cast to uint16_t keeps the two's complement bits, so -32768 is stored as 0x8000. The same
// two bytes also serve booleans (0 or 1) and word fields, whose 65535 is passed in as the int16_t
// with all bits set.
Bytes Int16(int16_t v) {
  Bytes b(2);
  EncodeFixed16(b.data(), static_cast<uint16_t>(v));
  return b;
}
// Four stored bytes, used for integers and also for dates, as a day number, and times, as
// milliseconds.
Bytes Int32(int32_t v) {
  Bytes b(4);
  EncodeFixed32(b.data(), static_cast<uint32_t>(v));
  return b;
}
// Eight stored bytes; Float() below sends its bit pattern through here as well.
Bytes Int64(int64_t v) {
  Bytes b(8);
  EncodeFixed64(b.data(), static_cast<uint64_t>(v));
  return b;
}
// The bits are kept and the number is not converted: 2.5 becomes 0x4004000000000000, where a
// numeric cast would store 2 and lose the fraction.
Bytes Float(double v) { return Int64(std::bit_cast<int64_t>(v)); }
// Bytes over their whole size (zeros included).
Bytes Text(const std::string& bytes) { return Bytes(bytes.begin(), bytes.end()); }
// The closing zero is needed because SetFieldValue gets a pointer without a length, so nothing
// else marks where the text ends.
Bytes ZeroText(const std::string& text) {
  Bytes b(text.begin(), text.end());
  b.push_back(0);
  return b;
}
// A wide text from Latin-1 characters (each one UTF-16 unit).
Bytes Wide(const std::string& text) {
  // Two bytes per character and two more that stay zero as the closing unit: five characters make
  // 12 bytes.
  Bytes b(2 * text.size() + 2, 0);
  // Going through unsigned char matters where char is signed: 0xFC would otherwise be
  // sign-extended and stored as 0xFFFC instead of 0x00FC.
  for (size_t i = 0; i < text.size(); ++i) EncodeFixed16(b.data() + 2 * i, static_cast<unsigned char>(text[i]));
  return b;
}
// The places passed here should match the declared scale of the field the value goes into; the
// round trip uses 2 for both.
Bytes Bcd(int places, Currency value) {
  Bytes b(kBcdSize);
  CurrencyToBCD(places, b.data(), value);
  return b;
}

// Shared ground for the import, export and round trip suites: it makes a table, fills it, turns
// column names into descriptors and collects progress reports. Tables and text files lie in the
// fixture's directory.
class ImportExportFixture : public testing::CursorFixture {
 protected:
  // The table, open; `uniqueField` (when not 0) gets a unique index.
  std::unique_ptr<TDataCursor> Create(const std::string& name, std::vector<TFieldDesc> fields,
                                      int16_t uniqueField = 0) {
    // The cursor is the caller's, and the table is reached through it. A test that needs two
    // tables, such as the round trip, holds two cursors at once.
    auto cursor = std::make_unique<TDataCursor>(*database_, false);
    cursor->SetTableName(name);
    // Set before CreateTable, which leaves the table open with the modes the cursor has by then.
    cursor->Modes.Exclusive = true;
    TDataCursor::TTableCreation creation;
    creation.Fields = std::move(fields);
    // Slot 1 is the first secondary index, as number 0 belongs to the primary one. The slot counts
    // only through SecondaryIndexCount, so both have to be set together.
    if (uniqueField != 0) {
      creation.Indexes[1].SetName("Unique");
      creation.Indexes[1].SetUnique(true);
      creation.Indexes[1].SetFieldCount(1);
      creation.Indexes[1].SetFieldNumber(0, uniqueField);
      creation.SecondaryIndexCount = 1;
    }
    // The callers append or import straight away without opening the table themselves, so creation
    // must not close it again.
    creation.LeaveOpen = true;
    creation.BlobBlockSize = 512;
    creation.IndexPageSize = 1024;
    cursor->CreateTable(creation);
    return cursor;
  }

  // Appends a record with the given values by field position (nullopt:
  // NULL; fields beyond the list keep their initial values) and, when
  // given, a memo text.
  void Append(TDataCursor& cursor, const std::vector<std::optional<Bytes>>& values, int memoField = 0,
              const std::string& memo = {}) {
    // InitRecord gives the buffer its initial values, and the loop then overwrites fields from the
    // first on. For CITY this makes a difference: a list that ends before it leaves "Bonn", while
    // a nullopt at its place turns the default into NULL.
    std::vector<uint8_t> record(cursor.RecordSize(), 0);
    cursor.InitRecord(record.data());
    // The list counts from 0 and fields from 1, so values[2] goes to field 3.
    for (size_t i = 0; i < values.size(); ++i)
      cursor.SetFieldValue(static_cast<int>(i + 1), record.data(), values[i] ? values[i]->data() : nullptr, false,
                           false);
    // The memo is opened and written through the same record buffer that AppendRecord takes below,
    // so this has to be done before the append. A memoField of 0 means no memo.
    if (memoField != 0) {
      uint32_t size = 0;
      cursor.OpenBlob(memoField, record.data(), TDataCursor::kBlobModeWrite, false, true, size);
      cursor.PutBlob(memoField, record.data(), 0, reinterpret_cast<const uint8_t*>(memo.data()),
                     static_cast<uint32_t>(memo.size()), false);
    }
    // The buffer is local and ends with this call, so a test looks at the result by reading the
    // table.
    cursor.AppendRecord(record.data(), false, true, false, false, false);
  }

  // The cursor's descriptors of the named fields ("" stands for a skipped
  // column).
  static std::vector<const TFieldDesc*> Columns(TDataCursor& cursor, const std::vector<std::string>& names) {
    // The list owns nothing: its pointers lead to descriptors the cursor holds. They are to be
    // used while that cursor is open; a test that closes it first has to copy the descriptors it
    // still needs. The order of the names is the order of the columns in the text.
    std::vector<const TFieldDesc*> columns;
    for (const std::string& name : names)
      columns.push_back(name.empty() ? nullptr : &cursor.GetFieldDescByName(name));
    return columns;
  }

  // Gives a name in the test directory without making the file, unlike dir_.Write. The tests for a
  // missing file and for a refused export depend on that.
  std::string Path(const std::string& name) const { return dir_.File(name); }

  // The cursor's progress reports go into `reported`.
  static void Record(TDataCursor& cursor, std::vector<int32_t>& reported) {
    // The lambda captures nothing, so that it can be passed as a plain function, and the vector
    // travels as the context pointer. `reported` must therefore outlive any call that may report
    // progress.
    cursor.SetProgressCallback(&reported, [](void* context, int32_t percent) {
      static_cast<std::vector<int32_t>*>(context)->push_back(percent);
    });
  }
};

// ---- Import -------------------------------------------------------------------------------------

// kunden: ID integer, NAME string(20), CITY string(20) default "Bonn",
// BORN date, NOTE memo.
std::vector<TFieldDesc> CustomerFields() {
  // CITY is built apart from the others because its default has to be written into the
  // descriptor's bytes before the descriptor is copied into the list.
  TFieldDesc city = MakeField(3, "CITY", kFieldString, 0, 20, 0, 0);
  EncodeShortText(&city.Bytes()[kFieldDescDefaultOffset], 100, "Bonn");
  return {MakeField(1, "ID", kFieldInteger, 0, 0, 0, 0), MakeField(2, "NAME", kFieldString, 0, 20, 0, 0), city,
          MakeField(4, "BORN", kFieldDate, 0, 0, 0, 0), MakeField(5, "NOTE", kFieldBlob, kSubtypeMemo, 0, 0, 0)};
}

// Each record as "ID|NAME|CITY|BORN", NULL as "-", in RecordID order.
std::vector<std::string> Rows(TDataCursor& cursor) {
  // Works for tables whose first four fields are those of CustomerFields; the memo is left out of
  // the text. It moves the cursor to the beginning and reads until no further record is delivered,
  // so the cursor's place is lost.
  std::vector<std::string> rows;
  std::vector<uint8_t> record(cursor.RecordSize());
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == TDataCursor::kRecordDelivered) {
    std::string row;
    for (int field = 1; field <= 4; ++field) {
      // Made anew and zeroed for each field, so no bytes of the field before can show up behind a
      // shorter text. 32 bytes hold the longest value here, a string of 20 with its zero.
      std::array<uint8_t, 32> value{};
      bool isNull = false;
      cursor.GetFieldValue(field, record.data(), value.data(), isNull);
      if (field > 1) row += '|';
      if (isNull) {
        // A text that is itself "-" would look the same as NULL, so the cases do not use one.
        row += '-';
      } else if (field == 1) {
        row += std::to_string(static_cast<int32_t>(varnis::platform::DecodeFixed32(value.data())));
      } else if (field == 4) {
        // Dates are shown in one fixed form whatever format the import was given, so 5 March 2024
        // reads "2024-03-05".
        row += DayNumberToEngineText(static_cast<int32_t>(varnis::platform::DecodeFixed32(value.data())));
      } else {
        row += reinterpret_cast<const char*>(value.data());
      }
    }
    rows.push_back(row);
  }
  return rows;
}

// One row of the import table, filled by position: the order of the members is the order of the
// values in the list below, and new members belong at the end with a default.
struct ImportCase {
  const char* name;
  std::string text;
  std::vector<std::string> fields;
  char delimiter = ',';
  bool headers = false;
  // What the table holds afterwards (failed or not).
  std::vector<std::string> rows;
  // 0 stands for an import that ends without an error; then the returned count is checked as well.
  uint16_t code = 0;
  // Left empty when a case does not compare the text, as for the header name the table lacks,
  // where the code alone is checked.
  std::string message = {};
  // Compared in every case. It stays 0 on success and for errors that name no line, such as a bad
  // delimiter or an unknown header name.
  int32_t line = 0;
};

class CursorImport : public ImportExportFixture {};

// Runs each case against a table and a text file of its own, so records left by one case cannot
// appear in the next.
TEST_F(CursorImport, CaseTable) {
  // An empty value leaves a field as InitRecord set it: NAME becomes NULL while CITY becomes
  // "Bonn". Limits are passed by the least where that is simple: the long text has 21 characters
  // for a field of 20. The case with the zero byte gives its length explicitly, because a string
  // made from the bare literal would end at that zero.
  const std::vector<ImportCase> cases = {
      {"two lines, the last without CR LF", "1,Smith\r\n2,Jones", {"ID", "NAME"}, ',', false,
       {"1|Smith|Bonn|-", "2|Jones|Bonn|-"}},
      {"three values for two fields", "1,Smith,x\r\n", {"ID", "NAME"}, ',', false, {}, KORVEX_IMPORTERROR,
       "Invalid number of fields in import data", 1},
      {"doubled quote inside single quotes", "1,'O''Brien'\r\n", {"ID", "NAME"}, ',', false,
       {"1|O'Brien|Bonn|-"}},
      {"header names map the columns", "NAME;ID\r\nSmith;7\r\n", {}, ';', true, {"7|Smith|Bonn|-"}},
      {"an empty value keeps the initial value", "1,,K\xF6ln\r\n2,Jones,\r\n", {"ID", "NAME", "CITY"}, ',',
       false, {"1|-|K\xF6ln|-", "2|Jones|Bonn|-"}},
      {"CR without LF", "1,Smith\rx", {"ID", "NAME"}, ',', false, {}, KORVEX_IMPORTERROR,
       "Expected \n but instead found x in import data", 1},
      {"unterminated quote", "1,'Smith\r\n", {"ID", "NAME"}, ',', false, {}, KORVEX_IMPORTERROR,
       "Expected ' but instead found 'Smith in import data", 1},
      {"a value that does not convert; earlier records stay", "1,A\r\n2,B\r\nx3,C\r\n", {"ID", "NAME"}, ',', false,
       {"1|A|Bonn|-", "2|B|Bonn|-"}, KORVEX_IMPORTERROR, "Invalid expression x3 found in import data", 3},
      {"a date in the date format", "1,2024-03-05\r\n", {"ID", "BORN"}, ',', false, {"1|-|Bonn|2024-03-05"}},
      {"a skipped column", "1,zzz,Smith\r\n", {"ID", "", "NAME"}, ',', false, {"1|Smith|Bonn|-"}},
      {"a memo column stays NULL", "1,text\r\n", {"ID", "NOTE"}, ',', false, {"1|-|Bonn|-"}},
      {"empty lines add nothing", "1,A\r\n\r\n2,B\r\n", {"ID", "NAME"}, ',', false, {"1|A|Bonn|-", "2|B|Bonn|-"}},
      {"a line of only a delimiter adds a record", ",\r\n", {"ID", "NAME"}, ',', false, {"-|-|Bonn|-"}},
      {"a header name the table lacks", "NAME;AGE\r\n", {}, ';', true, {}, KORVEX_OUTOFRANGE},
      {"no fields and no header", "1,A\r\n", {}, ',', false, {}, KORVEX_IMPORTERROR,
       "No fields specified in import data"},
      {"an empty header line", "\r\n1,A\r\n", {}, ',', true, {}, KORVEX_IMPORTERROR,
       "No fields specified in import data", 1},
      {"an empty file with a header line expected", "", {"ID", "NAME"}, ',', true, {}},
      {"a given list keeps its columns under a header line", "X,Y\r\n1,A\r\n", {"ID", "NAME"}, ',', true,
       {"1|A|Bonn|-"}},
      {"a text longer than its field", "1,abcdefghijklmnopqrstu\r\n", {"ID", "NAME"}, ',', false, {},
       KORVEX_IMPORTERROR, "The value abcdefghijklmnopqrstu does not fit the field NAME in import data", 1},
      {"a number beyond its field", "99999999999,A\r\n", {"ID", "NAME"}, ',', false, {}, KORVEX_IMPORTERROR,
       "Invalid expression 99999999999 found in import data", 1},
      {"text after a closing quote", "1,'Smith'x\r\n", {"ID", "NAME"}, ',', false, {}, KORVEX_IMPORTERROR,
       "Expected , but instead found x in import data", 1},
      {"a line break of LF alone", "1,A\n2,B\r\n", {"ID", "NAME"}, ',', false, {}, KORVEX_IMPORTERROR,
       "Missing \r in import data", 1},
      {"a zero byte inside the file", std::string("1,A\r\n2,B\0\r\n3,C\r\n", 15), {"ID", "NAME"}, ',', false,
       {"1|A|Bonn|-"}, KORVEX_IMPORTERROR, "Invalid expression  found in import data", 2},
      {"a quote as delimiter", "1\"A\r\n", {"ID", "NAME"}, '"', false, {}, KORVEX_IMPORTERROR,
       "Invalid delimiter in import data"},
  };
  // Numbers the cases from 1, giving kunden1, kunden2 and so on.
  int n = 0;
  for (const ImportCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table = "kunden" + std::to_string(++n);
    auto cursor = Create(table, CustomerFields());
    const std::string file = dir_.Write(table + ".txt", c.text);
    // An empty list of names gives an empty list of columns, which leaves the mapping to the
    // header line or, without one, is an error.
    const std::vector<const TFieldDesc*> columns = Columns(*cursor, c.fields);
    uint16_t code = 0;
    std::string message;
    int32_t line = 0;
    // Starts at -1 so that an import which returns 0, as the empty file does, can be told from one
    // that did not return at all.
    int32_t appended = -1;
    try {
      // The same formats serve all cases; of these only the date format has a visible effect, in
      // the BORN case.
      appended = cursor->ImportTable(file, c.delimiter, columns, "yyyy-mm-dd", "hh:mm:ss.zzz ampm", '.', c.headers,
                                     false);
    } catch (const EKORVEXEngineError& e) {
      code = e.ErrorCode();
      message = e.ErrorMessage();
      line = e.ErrorLine();
    }
    // Code, line and rows are compared after success and failure alike, so an unexpected error
    // shows up here as a code other than 0.
    EXPECT_EQ(code, c.code);
    if (!c.message.empty()) EXPECT_EQ(message, c.message);
    EXPECT_EQ(line, c.line);
    // The table began empty, so the number of imported records must equal the number of rows found
    // in it.
    if (c.code == 0) EXPECT_EQ(appended, static_cast<int32_t>(c.rows.size()));
    // Also read after an error. An import is not taken back as a whole: in the case of "x3" the
    // two records before the bad line remain.
    EXPECT_EQ(Rows(*cursor), c.rows);
  }
}

// Lines of about 250 bytes: a skipped third column carries a filler.
std::string FilledLines(int first, int count) {
  std::string text;
  for (int i = first; i < first + count; ++i)
    text += std::to_string(i) + ",\"Kunde " + std::to_string(i) + "\"," + std::string(230, 'f') + "\r\n";
  return text;
}

// Checks that line counting goes on from one chunk to the next and does not start again at 1.
TEST_F(CursorImport, ErrorsNameTheTableAndALineInALaterChunk) {
  auto cursor = Create("kunden", CustomerFields());
  const int good = 300;  // the bad line lies in the second chunk
  std::string text = FilledLines(1, good);
  // 300 lines come to 74184 bytes, more than one chunk of 65536 and less than two. If the chunk
  // size grew past that, the test would no longer reach a second chunk, and this assertion would
  // tell.
  ASSERT_GT(text.size(), TDataCursor::kTextChunkSize);
  text += "5,'open\r\n";
  const std::string file = dir_.Write("kunden.txt", text);
  // The empty name skips the filler, which would not fit any string field of this table.
  const std::vector<const TFieldDesc*> columns = Columns(*cursor, {"ID", "NAME", ""});
  try {
    cursor->ImportTable(file, ',', columns, "yyyy-mm-dd", "hh:mm", '.', false, false);
    // FAIL leaves the test function, so the count after the handlers is checked only when the
    // import did raise an error.
    FAIL() << "no error";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_IMPORTERROR);
    EXPECT_EQ(e.ErrorTableName(), "kunden");
    EXPECT_EQ(e.ErrorLine(), good + 1);
    // In "5,'open" the digit is column 1, the comma 2 and the opening quote 3: the error points to
    // where the unclosed text begins, not to the end of the line.
    EXPECT_EQ(e.ErrorColumn(), 3);
  }
  // All good lines from both chunks were appended before the error and stay.
  EXPECT_EQ(cursor->GetRecordCount(), good);
}

// Checks that a line cut by a chunk's end is put together again, neither lost nor split into two
// records, and that progress is reported along the way.
TEST_F(CursorImport, LinesAcrossChunksAllArriveWithProgress) {
  auto cursor = Create("kunden", CustomerFields());
  const int lines = 800;  // three chunks and a part
  const std::string text = FilledLines(1, lines);
  // 800 lines are 198184 bytes against 196608 for three chunks, so a fourth read gets a rest of
  // about 1600 bytes.
  ASSERT_GT(text.size(), 3 * TDataCursor::kTextChunkSize);
  const std::string file = dir_.Write("kunden.txt", text);
  session_->SetProgressSteps(4);  // steps of 25 percent
  std::vector<int32_t> reported;
  // Has to be set before the import starts, or the first reports are lost.
  Record(*cursor, reported);
  const std::vector<const TFieldDesc*> columns = Columns(*cursor, {"ID", "NAME", ""});
  EXPECT_EQ(cursor->ImportTable(file, ',', columns, "yyyy-mm-dd", "hh:mm", '.', false, false), lines);
  const std::vector<std::string> rows = Rows(*cursor);
  // An assertion, as the loop below indexes rows up to this count.
  ASSERT_EQ(rows.size(), static_cast<size_t>(lines));
  // Line i must be row i - 1, so this checks the order and both values, not just the number of
  // records. It stops at the first difference instead of printing hundreds.
  for (int i = 1; i <= lines; ++i) ASSERT_EQ(rows[i - 1], std::to_string(i) + "|Kunde " + std::to_string(i) + "|Bonn|-");
  // After each chunk, at least a step on; 100 at the end.
  ASSERT_GE(reported.size(), 3u);
  // The chunks end at roughly 33, 66 and 99 percent, so the first report already lies beyond one
  // step of 25.
  EXPECT_GE(reported[0], 25);
  // The last report is left out by i + 1: from about 99 to 100 is less than a step, yet the end
  // must still be reported.
  for (size_t i = 1; i + 1 < reported.size(); ++i) EXPECT_GE(reported[i], reported[i - 1] + 25);
  EXPECT_EQ(reported.back(), 100);
}

// A line has to fit into one chunk as a whole; this one cannot, and the import must say so instead
// of reading on without end.
TEST_F(CursorImport, ALineLongerThanAChunkFailsNamingItsLine) {
  auto cursor = Create("kunden", CustomerFields());
  std::string text = "1,A\r\n2,B\r\n3,'" + std::string(TDataCursor::kTextChunkSize + 10, 'x') + "'\r\n4,D\r\n";
  const std::string file = dir_.Write("kunden.txt", text);
  const std::vector<const TFieldDesc*> columns = Columns(*cursor, {"ID", "NAME"});
  try {
    cursor->ImportTable(file, ',', columns, "yyyy-mm-dd", "hh:mm", '.', false, false);
    FAIL() << "no error";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_IMPORTERROR);
    // The text is too long for NAME as well, so the message also shows that the length of the line
    // is judged before its values are.
    EXPECT_EQ(e.ErrorMessage(), "Line 3 is longer than 65536 bytes in import data");
    EXPECT_EQ(e.ErrorLine(), 3);
  }
  // The lines before it are in the table, nothing after it.
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"1|A|Bonn|-", "2|B|Bonn|-"}));
}

// A record that parses but cannot be appended keeps the append's own error code, so callers can
// tell a key violation from bad text.
TEST_F(CursorImport, AnAppendsErrorPassesUnchangedAndTheTableKeepsItsRecords) {
  auto cursor = Create("kunden", CustomerFields(), 1);
  // Takes the ID that the second line of the file brings again; field 1 has the unique index.
  Append(*cursor, {Int32(1), ZeroText("Alt")});
  const std::string file = dir_.Write("kunden.txt", "2,B\r\n1,Doppelt\r\n3,C\r\n");
  const std::vector<const TFieldDesc*> columns = Columns(*cursor, {"ID", "NAME"});
  EXPECT_EQ(testing::RaisedCode([&] {
              cursor->ImportTable(file, ',', columns, "yyyy-mm-dd", "hh:mm", '.', false, false);
            }),
            KORVEX_KEYVIOL);
  // ID 2 went in before the violation and stays, ID 3 was not reached, and the old record with ID
  // 1 keeps its name "Alt".
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"1|Alt|Bonn|-", "2|B|Bonn|-"}));
}

// The caller gets the system's reason for the failed open and not KORVEX_IMPORTERROR, which is
// kept for faults in the text.
TEST_F(CursorImport, AMissingFileIsTheOperatingSystemsErrorAndChangesNothing) {
  auto cursor = Create("kunden", CustomerFields());
  Append(*cursor, {Int32(1), ZeroText("A")});
  const std::vector<const TFieldDesc*> columns = Columns(*cursor, {"ID", "NAME"});
  EXPECT_EQ(testing::RaisedCode([&] {
              cursor->ImportTable(Path("missing.txt"), ',', columns, "yyyy-mm-dd", "hh:mm", '.', false, false);
            }),
            KORVEX_OSENOENT);
  // The record from before the call is still there, and no empty one was added.
  EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"1|A|Bonn|-"}));
}

// Export and import must both look at the cursor's state before they touch the file system.
TEST_F(CursorImport, AClosedCursorIsRefusedBeforeAnyFile) {
  auto cursor = Create("kunden", CustomerFields());
  std::vector<const TFieldDesc*> columns = Columns(*cursor, {"ID"});
  // The descriptor is copied while the cursor is open and the list is pointed at the copy, so the
  // arguments remain valid after CloseCursor and the closed cursor is the one thing wrong with the
  // calls.
  const TFieldDesc id = *columns[0];
  columns[0] = &id;
  cursor->CloseCursor();
  const std::string file = Path("kunden.txt");
  EXPECT_EQ(testing::RaisedCode([&] {
              cursor->ExportTable(file, ',', columns, "yyyy-mm-dd", "hh:mm", '.', false, false);
            }),
            KORVEX_TABLEOPEN);
  // A refused export must not leave even an empty file.
  EXPECT_FALSE(std::filesystem::exists(file));
  // The file does not exist here either. Getting KORVEX_TABLEOPEN and not KORVEX_OSENOENT proves
  // that the cursor is checked first.
  EXPECT_EQ(testing::RaisedCode([&] {
              cursor->ImportTable(file, ',', columns, "yyyy-mm-dd", "hh:mm", '.', false, false);
            }),
            KORVEX_TABLEOPEN);
}

// ---- Export -------------------------------------------------------------------------------------

struct ExportCase {
  // Filled by position like ImportCase, and shown through SCOPED_TRACE when a check fails.
  const char* name;
  std::vector<std::string> fields;
  char delimiter = ',';
  char decimal = '.';
  bool headers = false;
  std::string text;  // the file's bytes
  // 0 for an export that succeeds; any other value also means that the older file must still be
  // there.
  uint16_t code = 0;
  // Compared in each case, unlike the import's: on success the message must be empty.
  std::string message = {};
};

class CursorExport : public ImportExportFixture {};

// All cases share one table, since an export only reads it; each writes to a file of its own.
TEST_F(CursorExport, CaseTable) {
  std::vector<TFieldDesc> fields = CustomerFields();
  // A float is needed for the cases about the decimal separator, as no customer field has one.
  fields.push_back(MakeField(6, "RATE", kFieldFloat, 0, 0, 0, 0));
  auto cursor = Create("kunden", fields);
  // CITY is given as NULL on purpose, which overrides its default: the line exported for it is
  // "Smith" in quotes and then nothing after the delimiter.
  Append(*cursor, {Int32(1), ZeroText("Smith"), std::nullopt, std::nullopt, std::nullopt, Float(2.5)}, 5,
         "a memo's text");
  // The quotes inside the name must be doubled in the file, and RATE is NULL so that a number
  // column has an empty value too.
  Append(*cursor, {Int32(2), ZeroText("Say \"hi\""), ZeroText("K\xF6ln"), Int32(EngineTextToDayNumber("2024-03-05")),
                   std::nullopt, std::nullopt});
  const std::vector<ExportCase> cases = {
      {"a NULL date and a memo are empty values", {"ID", "NAME", "BORN", "NOTE"}, ',', '.', false,
       "1,\"Smith\",,\r\n2,\"Say \"\"hi\"\"\",2024-03-05,\r\n"},
      {"a header line of the names", {"NAME", "CITY"}, ';', '.', true,
       "NAME;CITY\r\n\"Smith\";\r\n\"Say \"\"hi\"\"\";\"K\xF6ln\"\r\n"},
      {"a skipped column is empty", {"ID", "", "RATE"}, ';', ',', false, "1;;2,5\r\n2;;\r\n"},
      {"a decimal separator that is the delimiter", {"ID", "RATE"}, ',', ',', false, "", KORVEX_EXPORTERROR,
       "Error exporting data value for the field RATE"},
      {"an empty field list", {}, ',', '.', false, "", KORVEX_EXPORTERROR, "No fields specified for export data"},
      {"a line break as delimiter", {"ID"}, '\n', '.', false, "", KORVEX_EXPORTERROR, "Invalid delimiter"},
  };
  // Numbers the output files, so no case finds the file of another.
  int n = 0;
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An older file of the name is replaced only by a complete export.
    const std::string file = dir_.Write("export" + std::to_string(++n) + ".txt", "older\r\n");
    const std::vector<const TFieldDesc*> columns = Columns(*cursor, c.fields);
    uint16_t code = 0;
    std::string message;
    // -1 tells an export that threw from one that returned a count.
    int32_t written = -1;
    try {
      written = cursor->ExportTable(file, c.delimiter, columns, "yyyy-mm-dd", "hh:mm:ss", c.decimal, c.headers,
                                    false);
    } catch (const EKORVEXEngineError& e) {
      code = e.ErrorCode();
      message = e.ErrorMessage();
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(message, c.message);
    if (c.code == 0) {
      // Counts records, so the header line of the second case does not make it 3.
      EXPECT_EQ(written, 2);
      EXPECT_EQ(ReadFileBytes(file), c.text);
      // A complete export has walked the cursor to its end. The next case still gets both records,
      // so an export starts from the first one itself.
      EXPECT_TRUE(cursor->Eof());
    } else {
      // The failed export must leave the bytes of the older file alone, neither emptied nor partly
      // overwritten.
      EXPECT_EQ(ReadFileBytes(file), "older\r\n");
    }
    // Looks through the directory after failures as well as successes, so a work file must be gone
    // on both ways out.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      EXPECT_NE(entry.path().extension(), ".tmp") << "a work file was left behind";
  }
}

// Values whose text would be read back differently must stop the export with the name of their
// field.
TEST_F(CursorExport, ValuesTheTextCannotCarryAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::optional<Bytes>> values;
    // The field the message has to name; it shows that the refusal comes from the intended value
    // and not from a neighbour.
    const char* field;
  };
  // Trailing zeros of a bytes field are mere filling and may be dropped, but in "ab", zero, "cd"
  // the part after the zero would be lost. The explicit length of 8 keeps the zeros in the value
  // and matches the field's size.
  const std::vector<Case> cases = {
      {"a line break in a string", {Int32(1), ZeroText("two\r\nlines")}, "NAME"},
      {"the delimiter in bytes", {Int32(1), std::nullopt, Text(std::string("a,b\0\0\0\0\0", 8))}, "CODE"},
      {"bytes after a zero byte", {Int32(1), std::nullopt, Text(std::string("ab\0cd\0\0\0", 8))}, "CODE"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table = "codes" + std::to_string(++n);
    // A fresh table per case, so the refused record is the only one in it.
    auto cursor = Create(table, {MakeField(1, "ID", kFieldInteger, 0, 0, 0, 0),
                                 MakeField(2, "NAME", kFieldString, 0, 20, 0, 0),
                                 MakeField(3, "CODE", kFieldBytes, 0, 8, 0, 0)});
    Append(*cursor, c.values);
    const std::vector<const TFieldDesc*> columns = Columns(*cursor, {"ID", "NAME", "CODE"});
    try {
      cursor->ExportTable(Path(table + ".txt"), ',', columns, "yyyy-mm-dd", "hh:mm", '.', false, false);
      // Unlike FAIL this does not leave the function, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const EKORVEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), KORVEX_EXPORTERROR);
      EXPECT_EQ(e.ErrorMessage(), std::string("Error exporting data value for the field ") + c.field);
    }
  }
}

// ---- Round trip ---------------------------------------------------------------------------------

// Every field type, money, autoinc, a wide and a fixed-length text.
std::vector<TFieldDesc> EveryTypeFields() {
  // The place in this list is also the place in the value lists of FillEveryType. Whoever adds or
  // moves a field has to change those lists, the index of Preis below and the two float positions
  // there.
  std::vector<TFieldDesc> fields = {
      MakeField(1, "Nr", kFieldInteger, kSubtypeAutoInc, 0, 0, 0),
      MakeField(2, "Name", kFieldString, 0, 40, 0, 0),
      MakeField(3, "Geboren", kFieldDate, 0, 0, 0, 0),
      MakeField(4, "Notiz", kFieldBlob, kSubtypeMemo, 0, 0, 0),
      MakeField(5, "Aktiv", kFieldBoolean, 0, 0, 0, 0),
      MakeField(6, "Klein", kFieldSmallInt, 0, 0, 0, 0),
      MakeField(7, "Menge", kFieldInteger, 0, 0, 0, 0),
      MakeField(8, "Gewicht", kFieldFloat, 0, 0, 0, 0),
      MakeField(9, "Preis", kFieldBcd, 0, 0, 0, 0),
      MakeField(10, "Kennung", kFieldBytes, 0, 6, 0, 0),
      MakeField(11, "Beginn", kFieldTime, 0, 0, 0, 0),
      MakeField(12, "Erfasst", kFieldTimestamp, 0, 0, 0, 0),
      MakeField(13, "Wort", kFieldWord, 0, 0, 0, 0),
      MakeField(14, "Roh", kFieldVarBytes, 0, 8, 0, 0),
      MakeField(15, "Gross", kFieldLargeInt, 0, 0, 0, 0),
      MakeField(16, "Betrag", kFieldFloat, kSubtypeMoney, 0, 0, 0),
      MakeField(17, "Weit", kFieldString, kSubtypeWideText, 12, 0, 0),
      MakeField(18, "Fest", kFieldString, kSubtypeFixedText, 6, 0, 0),
  };
  // Index 8 is field 9, Preis; its two places match the Bcd(2, ...) values.
  fields[8].SetDeclaredScale(2);
  return fields;
}

// One text format, used for both directions: what the export writes with it the import must read
// with it.
struct RoundTrip {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits or
  // underscores.
  const char* name;
  char delimiter;
  char decimal;
  const char* dateFormat;
  const char* timeFormat;
  // True gives the import the column list, and the header line is then passed over; false gives it
  // an empty list, so the names in the header find the columns.
  bool listOnImport;
};

class CursorRoundTrip : public ImportExportFixture, public ::testing::WithParamInterface<RoundTrip> {
 protected:
  // Appends four records to a table made from EveryTypeFields.
  void FillEveryType(TDataCursor& cursor);
};

// The values sit at the edges where a trip through text tends to lose something: extreme numbers,
// quotes and delimiters inside strings, zeros that are not NULL, and floats with many digits.
void CursorRoundTrip::FillEveryType(TDataCursor& cursor) {
  // These helpers turn readable text into the stored form: days and times of day as 32-bit
  // numbers, a timestamp as milliseconds in a double, a boolean as two bytes.
  const auto day = [](const char* text) { return Int32(EngineTextToDayNumber(text)); };
  const auto ms = [](const char* text) { return Int32(EngineTextToTimeMs(text)); };
  const auto stamp = [](const char* text) { return Float(static_cast<double>(EngineTextToTimestampMs(text))); };
  const auto boolean = [](bool v) { return Int16(v ? 1 : 0); };
  // -9007199254740993 is one beyond what a double can hold exactly, so an import that went through
  // a double would give ...992. The name contains quotes, a comma and a semicolon, two of which
  // are delimiters in the formats below. String literals are split after \xDF because the
  // following "e" would be taken as another hex digit.
  Append(cursor,
                 {std::nullopt, ZeroText("J\xFCrgen \"Bube\" M\xFCller, Stra\xDF" "e; 7"), day("1961-07-30"),
                  std::nullopt, boolean(true), Int16(-32768), Int32(2147483647), Float(123456789.12345679), Bcd(2, 1999900),
                  Text(std::string("AB-C\0\0", 6)), ms("14:05:09.007"), stamp("2024-03-05 23:59:59.999"), Int16(static_cast<int16_t>(65535)),
                  Text(std::string("xyz\0\0\0\0\0", 8)), Int64(-9007199254740993LL), Float(19.99), Wide("Gr\xFC\xDF" "e"),
                  ZeroText("ab  ")},
                 4, "the memo goes nowhere");
  // Zero, false and midnight must come back as values and not as NULL, which an empty text would
  // give. The name mixes both kinds of quotes with doubled delimiters.
  Append(cursor, {std::nullopt, ZeroText("'\xC4rger' ,,\"\""), day("2000-02-29"), std::nullopt, boolean(false),
                          Int16(7), Int32(-1), Float(-0.25), Bcd(2, -50000), Text(std::string("zz\0\0\0\0", 6)), ms("00:00:00.000"),
                          stamp("1899-12-30 12:00:00.000"), Int16(0), Text(std::string("a\0\0\0\0\0\0\0", 8)),
                          Int64(0), Float(0), Wide("x"), ZeroText("\xF6")});
  // Every value at its initial NULL but the autoinc number.
  Append(cursor, {});
  // Floats whose shortest exact text needs 16 or 17 digits.
  std::vector<std::optional<Bytes>> floats(16);
  // Index 7 is field 8, Gewicht. The sum is 0.30000000000000004, 17 digits; written with 15 it
  // would come back as 0.3.
  floats[7] = Float(0.1 + 0.2);
  // Index 15 is field 16, the money field: it must keep all sixteen digits of 0.3333333333333333
  // and not be rounded to money.
  floats[15] = Float(1.0 / 3.0);
  Append(cursor, floats);
}

// Exports a table and imports the text into an empty one of the same structure, then compares the
// two field by field in stored form, so a difference that a display format would hide still
// counts.
TEST_P(CursorRoundTrip, ExportThenImportGivesEqualRecords) {
  const RoundTrip& p = GetParam();
  auto source = Create("quelle", EveryTypeFields());
  FillEveryType(*source);
  auto target = Create("ziel", EveryTypeFields());

  std::vector<const TFieldDesc*> columns;
  // Bound by reference, so the addresses are those of the source's own descriptors and not of a
  // loop copy. With listOnImport the same list goes to the target, which has equal fields.
  for (const TFieldDesc& field : source->FieldDescs()) columns.push_back(&field);
  const std::string file = Path("quelle.txt");
  // Four steps over four records: each record is a quarter, so the expected reports are exact.
  session_->SetProgressSteps(4);
  std::vector<int32_t> reported;
  Record(*source, reported);
  ASSERT_EQ(source->ExportTable(file, p.delimiter, columns, p.dateFormat, p.timeFormat, p.decimal, true, false), 4);
  EXPECT_EQ(reported, (std::vector<int32_t>{25, 50, 75, 100}));
  // Empty, so that the import has to take its columns from the header line.
  std::vector<const TFieldDesc*> none;
  ASSERT_EQ(target->ImportTable(file, p.delimiter, p.listOnImport ? columns : none, p.dateFormat, p.timeFormat,
                                p.decimal, true, false),
            4);

  std::vector<uint8_t> a(source->RecordSize()), b(target->RecordSize());
  source->SetToBegin();
  target->SetToBegin();
  int records = 0;
  // Both tables are read in step. A target that ends early stops the test here, before stale bytes
  // in `b` could be compared.
  while (source->GetNextRecord(a.data()) == TDataCursor::kRecordDelivered) {
    ASSERT_EQ(target->GetNextRecord(b.data()), TDataCursor::kRecordDelivered);
    ++records;
    for (int field = 1; field <= source->FieldCount(); ++field) {
      SCOPED_TRACE("record " + std::to_string(records) + ", field " + std::to_string(field));
      // The whole arrays are compared below, so they must start as zeros; otherwise bytes behind a
      // short value would decide the result.
      std::array<uint8_t, 1100> va{}, vb{};
      bool nullA = false, nullB = false;
      source->GetFieldValue(field, a.data(), va.data(), nullA);
      target->GetFieldValue(field, b.data(), vb.data(), nullB);
      if (source->GetFieldDesc(field).Type() == kFieldBlob) {
        // The first record has a memo in the source, so its NULL state differs between the tables
        // and the general check below would fail.
        EXPECT_TRUE(nullB);  // a BLOB travels as an empty value
        continue;
      }
      EXPECT_EQ(nullA, nullB);
      // For NULL only the flags count; the bytes are then not compared.
      if (!nullA) EXPECT_EQ(va, vb);
    }
  }
  EXPECT_EQ(records, 4);
  // The loop ends with the source, so a surplus record in the target would otherwise go unseen.
  EXPECT_NE(target->GetNextRecord(b.data()), TDataCursor::kRecordDelivered);
}

// The formats differ in delimiter, decimal separator and order of the date, and the second one
// takes the way with a column list. All have the full year and milliseconds, without which dates
// and times could not come back equal.
INSTANTIATE_TEST_SUITE_P(Formats, CursorRoundTrip,
                         ::testing::Values(RoundTrip{"Defaults", ',', '.', "yyyy-mm-dd", "hh:mm:ss.zzz ampm", false},
                                           RoundTrip{"German", ';', ',', "dd.mm.yyyy", "hh:mm:ss.zzz", true},
                                           RoundTrip{"Tabs", '\t', '.', "mm/dd/yyyy", "hh:mm:ss.zzz", false}),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvex
