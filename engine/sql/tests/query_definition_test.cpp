// The statements that define and maintain tables, run against real tables:
// the structures CREATE TABLE, ALTER TABLE and CREATE INDEX make, the rows
// that survive each change, IF [NOT] EXISTS, the rows affected, and the
// errors.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/core/table_file_header.h"
#include "engine/sql/tests/sql_test_database.h"

namespace korvex::sql_test {
namespace {

// Runs definition and maintenance statements and compares the table before and after through three
// views: its structure as a short text, its rows as joined strings, and digests of its files.
// Statements go through Exec, through ErrorOf when a failure is expected, or through LosingExec
// when the loss of data is to be agreed to. The helpers that read a table open their own cursor
// and close it again, because an open cursor keeps most of these statements from getting the table
// to themselves. The last test runs statements against a stand-alone database view that acts as a
// server session and records the rights asked for.
class DefinitionTest : public SqlDatabase {
 protected:
  // Runs a statement; the rows affected.
  int32_t Exec(std::string_view sql) { return Run(sql).rowsAffected; }

  // Runs a statement whose statement has a data-lost callback that lets
  // every record go; the number of times it was asked.
  int LosingExec(std::string_view sql) {
    // Handed to the callback as its context, because a lambda used as a plain function pointer
    // cannot capture it.
    int asked = 0;
    QueryRun run;
    run.statement = Prepare(sql);
    // The callback belongs to the prepared statement, so it has to be set between Prepare and
    // Execute.
    run.statement->SetDataLostCallback(&asked, [](void* context, TDataLostCause, const std::string&,
                                                 bool& continueOn, bool&) {
      ++*static_cast<int*>(context);
      // This is the consent; the counter shows that the statement really asked for it.
      continueOn = true;
    });
    Execute(run);
    return asked;
  }

  // Gives 0 when the statement runs without an error, and otherwise the engine's code, with the
  // text in message if one is passed.
  uint16_t ErrorOf(std::string_view sql, std::string* message = nullptr) {
    return CodeOf([&] { Run(sql); }, message);
  }

  bool Exists(std::string_view table) { return database_->TableExists(table, false, false); }

  // The rows come in the order of the primary index, or in record order while that index is on
  // RecordID. Tests use this to see that a new key took effect.
  std::vector<std::string> TableRows(const std::string& table) {
    TDataCursor cursor(*database_, false);
    cursor.SetTableName(table);
    cursor.OpenCursor();
    std::vector<std::string> rows = ReadRows(cursor);
    cursor.CloseCursor();
    return rows;
  }

  // The structure of a table: "name:type(size)" of each field in order,
  // then the key fields of the primary index (P), of each secondary index
  // (name, u when unique) and of the text index (T).
  std::string Structure(const std::string& table) {
    TDataCursor cursor(*database_, false);
    cursor.SetTableName(table);
    cursor.OpenCursor();
    std::ostringstream out;
    for (int i = 1; i <= cursor.GetFieldCount(); ++i) {
      // Fields are numbered from 1, and the same numbers appear in the key lists below.
      const TFieldDesc& field = cursor.GetTableFieldDescByIndex(i);
      out << (i > 1 ? "," : "") << DecodeShortText(field.Bytes().data() + kFieldDescNameOffset, 60) << ':'
          << int(field.Type());
      // Types without a declared length show only their number: an INTEGER column a gives "a:6", a
      // VARCHAR(10) column b gives "b:1(10)".
      if (field.DeclaredSize() != 0) out << '(' << field.DeclaredSize() << ')';
    }
    // A descending field gets a "d", so the key (b DESC, a) over fields a, b reads "2d 1". The
    // number -1 stands for RecordID, which is not a field of the table.
    auto keys = [&](const TIndexDesc& index) {
      std::string text;
      for (int f = 0; f < index.FieldCount(); ++f)
        text += (f > 0 ? " " : "") + std::to_string(index.FieldNumber(f)) + (index.FieldDescending(f) ? "d" : "");
      return text;
    };
    // Index 0 is the primary one and the secondary ones follow from 1. A table made without a key
    // still has a primary index, on RecordID, shown as "P:-1".
    out << " P:" << keys(cursor.GetIndexDesc(0));
    for (int i = 1; i <= cursor.GetSecondaryIndexCount(); ++i) {
      const TIndexDesc& index = cursor.GetIndexDesc(i);
      out << " " << index.Name() << (index.Unique() ? "u" : "") << ":" << keys(index);
    }
    // The text index has a number of its own outside the secondary count, and is listed only when
    // it covers at least one field.
    if (cursor.GetIndexDesc(kTextIndexNumber).FieldCount() > 0) out << " T:" << keys(cursor.GetIndexDesc(kTextIndexNumber));
    cursor.CloseCursor();
    return out.str();
  }

  // The table files of the database folder (not the backups) with a
  // digest of their bytes.
  std::map<std::string, size_t> Files() {
    std::map<std::string, size_t> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string extension = entry.path().extension().string();
      // Other extensions are passed over, so exported text files and backups do not disturb a
      // comparison.
      if (extension != ".dat" && extension != ".idx" && extension != ".blb") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      // Digests are compared only within one run of the program, which is all that std::hash
      // promises to keep stable.
      files[entry.path().filename().string()] = std::hash<std::string>{}(bytes.str());
    }
    return files;
  }

  // Two people share the age 30, which is what makes a unique key on age fail later. There is no
  // primary key, so the rows keep the order in which they were appended.
  void MakePeople() {
    CreateTable("people", {{"id"}, {"name", kFieldString, 10}, {"age"}});
    AppendRows("people", {{"1", "Ann", "30"}, {"2", "Bob", "41"}, {"3", "Cyd", "30"}});
  }
};

// ---- CREATE TABLE -------------------------------------------------------------------

TEST_F(DefinitionTest, CreateTableBuildsFieldsAndIndexes) {
  // In the expected texts 6 is INTEGER, 1 is VARCHAR and 3 is MEMO. A "u" after an index name
  // marks it unique, so "au:1" is the unique index a on field 1.
  const struct {
    const char* sql;
    const char* structure;
  } kCases[] = {
      {"CREATE TABLE t (a INTEGER, b VARCHAR(10))", "a:6,b:1(10) P:-1"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (RecordID))", "a:6 P:-1"},
      // A column's UNIQUE becomes the primary index when no PRIMARY KEY is written...
      {"CREATE TABLE t (a INTEGER UNIQUE, b INTEGER)", "a:6,b:6 P:1"},
      // ...but a PRIMARY KEY takes slot 0 wherever it stands.
      {"CREATE TABLE t (a INTEGER UNIQUE, b INTEGER, c INTEGER UNIQUE, PRIMARY KEY (b DESC, a))",
       "a:6,b:6,c:6 P:2d 1 au:1 cu:3"},
      {"CREATE TABLE t (a INTEGER UNIQUE, b INTEGER PRIMARY KEY)", "a:6,b:6 P:2 au:1"},
      {"CREATE TABLE t (a VARCHAR(20), b MEMO, TEXT INDEX (a, b) STOP WORDS 'the a an')",
       "a:1(20),b:3 P:-1 T:1 2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sql);
    Exec(c.sql);
    EXPECT_EQ(Structure("t"), c.structure);
    TDataCursor cursor(*database_, false);
    cursor.SetTableName("t");
    cursor.OpenCursor();
    // Only the text-index case has stop words, and its list 'the a an' must be split into three.
    if (std::string_view(c.sql).find("STOP WORDS") != std::string_view::npos)
      EXPECT_EQ(cursor.GetStopWords().Count(), 3);
    // Has to be closed before the DROP below, which needs the table to itself.
    cursor.CloseCursor();
    Exec("DROP TABLE t");
  }
}

// The application creates its table this way at every start.
TEST_F(DefinitionTest, ApplicationTableCreatedTwiceKeepsItsMemo) {
  const std::string create =
      "create table if not exists \"GKCUSTOM\"\r\n(\r\nID char(12),\r\nAID autoinc,\r\nPID char(12),\r\n"
      "TT char(1),\r\nOZ char(15),\r\nTEXTDAT char(215),\r\nTEXTMEMO memo\r\n)";
  QueryRun first = Run(create);
  // Long enough to make a cut memo noticeable; the "!" added at the end shows whether the last
  // character survived.
  const std::string memo(3000, 'm');
  // The NULL in the autoinc column lets the table assign the number, which is read back as 1.
  AppendRows("GKCUSTOM", {{"K1", std::nullopt, "P1", "A", "01.02", "text", memo + "!"}});
  Execute(first);  // the same statement again
  Exec(create);    // and a new one
  EXPECT_EQ(Rows("SELECT ID, AID, TEXTMEMO FROM GKCUSTOM"),
            (std::vector<std::string>{"K1|1|" + memo + "!"}));
  TDataCursor cursor(*database_, false);
  cursor.SetTableName("GKCUSTOM");
  cursor.OpenCursor();
  const TFieldDesc& field = cursor.GetFieldDescByName("TEXTMEMO");
  EXPECT_EQ(field.Type(), kFieldBlob);
  EXPECT_EQ(field.Subtype(), kSubtypeMemo);
  cursor.CloseCursor();
  // Matches only if the comparison reads the memo through to its final character.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM GKCUSTOM WHERE TEXTMEMO LIKE '%m!'"), (std::vector<std::string>{"1"}));
}

// ---- ALTER TABLE --------------------------------------------------------------------

TEST_F(DefinitionTest, AlterTableKeepsTheRows) {
  MakePeople();
  // The steps build on each other: each one starts from the table the previous one left. AT 99
  // lies past the last column and simply appends. In step three age moves from place 4 to the
  // front, turning c, id, name, age, d into age, c, id, who, d.
  const struct {
    const char* sql;
    const char* structure;
    std::vector<std::string> rows;
  } kSteps[] = {
      {"ALTER TABLE people ADD c INTEGER AT 1", "c:6,id:6,name:1(10),age:6 P:-1",
       {"NULL|1|Ann|30", "NULL|2|Bob|41", "NULL|3|Cyd|30"}},
      {"ALTER TABLE people ADD IF NOT EXISTS c INTEGER, ADD d VARCHAR(3) AT 99", "c:6,id:6,name:1(10),age:6,d:1(3) P:-1",
       {"NULL|1|Ann|30|NULL", "NULL|2|Bob|41|NULL", "NULL|3|Cyd|30|NULL"}},
      {"ALTER TABLE people REDEFINE age AT 1, REDEFINE name who VARCHAR(20)", "age:6,c:6,id:6,who:1(20),d:1(3) P:-1",
       {"30|NULL|1|Ann|NULL", "41|NULL|2|Bob|NULL", "30|NULL|3|Cyd|NULL"}},
      // A dropped column of NULLs loses nothing: no consent is needed.
      {"ALTER TABLE people DROP c, DROP IF EXISTS nothing", "age:6,id:6,who:1(20),d:1(3) P:-1",
       {"30|1|Ann|NULL", "41|2|Bob|NULL", "30|3|Cyd|NULL"}},
      {"ALTER TABLE people ADD PRIMARY KEY (id DESC)", "age:6,id:6,who:1(20),d:1(3) P:2d",
       {"30|3|Cyd|NULL", "41|2|Bob|NULL", "30|1|Ann|NULL"}},
      {"ALTER TABLE people DROP PRIMARY KEY, ADD PRIMARY KEY (who)", "age:6,id:6,who:1(20),d:1(3) P:3",
       {"30|1|Ann|NULL", "41|2|Bob|NULL", "30|3|Cyd|NULL"}},
      {"ALTER TABLE people REDEFINE PRIMARY KEY (age, id)", "age:6,id:6,who:1(20),d:1(3) P:1 2",
       {"30|1|Ann|NULL", "30|3|Cyd|NULL", "41|2|Bob|NULL"}},
      {"ALTER TABLE people DROP PRIMARY KEY", "age:6,id:6,who:1(20),d:1(3) P:-1",
       {"30|1|Ann|NULL", "41|2|Bob|NULL", "30|3|Cyd|NULL"}},
  };
  // The row order follows the key: (id DESC) lists 3, 2, 1, while (age, id) lists 30/1, 30/3,
  // 41/2. Dropping the key brings back the original order, so no step may renumber the records.
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.sql);
    // Changing a structure counts no rows as affected, even though every row is rewritten in its
    // new shape.
    EXPECT_EQ(Exec(step.sql), 0);
    EXPECT_EQ(Structure("people"), step.structure);
    EXPECT_EQ(TableRows("people"), step.rows);
  }
  // The last autoinc value is kept with the table and can be set even though it has no autoinc
  // column here.
  EXPECT_EQ(Exec("ALTER TABLE people DESCRIPTION 'staff' LAST AUTOINC 50"), 0);
  TDataCursor cursor(*database_, false);
  cursor.SetTableName("people");
  cursor.OpenCursor();
  EXPECT_EQ(cursor.GetDescription(), "staff");
  EXPECT_EQ(cursor.GetLastAutoInc(), 50);
  EXPECT_EQ(cursor.GetIndexPageSize(), 1024u);  // kept from the table
  cursor.CloseCursor();
}

// Nothing is lost without the caller's consent: without a data-lost
// callback the statement fails and the table stays as it was.
TEST_F(DefinitionTest, LosingChangesNeedTheDataLostCallback) {
  MakePeople();
  // Each case runs twice: first without a callback, where it must fail, then with consent. For the
  // keys on age, Ann and Cyd both have 30; the first row stays and Cyd goes.
  const struct {
    const char* sql;
    uint16_t code;
    std::vector<std::string> rowsAfterConsent;
  } kCases[] = {
      {"ALTER TABLE people DROP age", KORVEX_SQLEXEC, {"1|Ann", "2|Bob", "3|Cyd"}},
      {"ALTER TABLE people REDEFINE name VARCHAR(2)", KORVEX_SQLEXEC, {"1|An|30", "2|Bo|41", "3|Cy|30"}},
      {"ALTER TABLE people ADD PRIMARY KEY (age)", KORVEX_KEYVIOL, {"1|Ann|30", "2|Bob|41"}},
      {"CREATE UNIQUE INDEX byAge ON people (age)", KORVEX_KEYVIOL, {"1|Ann|30", "2|Bob|41"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sql);
    // Taken before the refused run, so that even a change of a single byte in a table file would
    // show.
    const auto before = Files();
    const std::string structure = Structure("people");
    std::string message;
    const uint16_t code = ErrorOf(c.sql, &message);
    EXPECT_NE(code, 0) << message;
    if (c.code != 0) EXPECT_EQ(code, c.code) << message;
    EXPECT_EQ(Files(), before);
    EXPECT_EQ(Structure("people"), structure);
    // Lost or shortened values are reported with this text; duplicate keys have their own code and
    // are not held to it.
    if (c.code == KORVEX_SQLEXEC) EXPECT_NE(message.find("and no data-lost handler agreed to the loss"), std::string::npos) << message;
    EXPECT_GE(LosingExec(c.sql), 1);
    EXPECT_EQ(TableRows("people"), c.rowsAfterConsent);
    // The consented run has really changed the table, so the next case needs a fresh one.
    Exec("DROP TABLE people");
    MakePeople();
  }
  std::string message;
  ErrorOf("ALTER TABLE people DROP age", &message);
  EXPECT_NE(message.find("Dropping column age would lose its values"), std::string::npos) << message;
}

// A column that holds only NULLs loses nothing when it goes.
TEST_F(DefinitionTest, DroppingAColumnOfNullsNeedsNoDataLostCallback) {
  CreateTable("people", {{"id"}, {"name", kFieldString, 10}, {"note", kFieldBlob, 0, 0, kSubtypeMemo}, {"age"}});
  // age and note are NULL in both rows, while name still holds "Ann" in one of them.
  AppendRows("people", {{"1", "Ann", std::nullopt, std::nullopt}, {"2", std::nullopt, std::nullopt, std::nullopt}});
  // No callback is set, so the statement would fail here if it saw anything to lose.
  Exec("ALTER TABLE people DROP age, DROP note");
  EXPECT_EQ(TableRows("people"), (std::vector<std::string>{"1|Ann", "2|NULL"}));
  std::string message;
  // A single value in the column is enough to require consent, and the refusal leaves both rows as
  // they were.
  EXPECT_EQ(ErrorOf("ALTER TABLE people DROP name", &message), KORVEX_SQLEXEC) << message;
  EXPECT_EQ(TableRows("people"), (std::vector<std::string>{"1|Ann", "2|NULL"}));
}

// A text-index parameter written alone keeps the table's other ones.
TEST_F(DefinitionTest, AlterTextIndexKeepsTheParametersNotWritten) {
  Exec("CREATE TABLE t (a VARCHAR(20), b MEMO, TEXT INDEX (a) STOP WORDS 'x y' SPACE CHARS '-')");
  AppendRows("t", {{"one-two", "three"}});
  // Names a new column list and include characters but neither stop words nor space characters;
  // those two must come from the existing index.
  Exec("ALTER TABLE t TEXT INDEX (a, b) INCLUDE CHARS '#'");
  EXPECT_EQ(Structure("t"), "a:1(20),b:3 P:-1 T:1 2");
  TDataCursor cursor(*database_, false);
  cursor.SetTableName("t");
  cursor.OpenCursor();
  EXPECT_EQ(cursor.GetStopWords().Items(), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(cursor.GetSpaceChars().test('-'));
  EXPECT_TRUE(cursor.GetIncludeChars().test('#'));
  cursor.CloseCursor();
  // The hit depends on '-' still separating words, so that "one-two" is indexed as two of them
  // after the change.
  EXPECT_EQ(Rows("SELECT a FROM t WHERE TEXTSEARCH('two' IN a)"), (std::vector<std::string>{"one-two"}));
}

TEST_F(DefinitionTest, AlterThatChangesNothingLeavesTheFiles) {
  MakePeople();
  const auto before = Files();
  // Both clauses turn out to have nothing to do, and the statement must then not rewrite the table
  // at all.
  Exec("ALTER TABLE people ADD IF NOT EXISTS age INTEGER, DROP IF EXISTS nothing");
  Exec("ALTER TABLE IF EXISTS missing ADD a INTEGER");
  EXPECT_EQ(Files(), before);
}

// ---- Indexes ------------------------------------------------------------------------

TEST_F(DefinitionTest, CreateAndDropIndexes) {
  MakePeople();
  Exec("CREATE NOCASE INDEX byName ON people (name DESC, RecordID)");
  // The existing index is recognised by its name alone: this one asks for age, yet byName stays on
  // name.
  Exec("CREATE INDEX IF NOT EXISTS byName ON people (age)");
  // The trailing -1 is the RecordID column of the index.
  EXPECT_EQ(Structure("people"), "id:6,name:1(10),age:6 P:-1 byName:2d -1");
  EXPECT_EQ(ErrorOf("CREATE INDEX byName ON people (age)"), 10027);

  // IF NOT EXISTS of an existing index never needs the table to itself.
  TDataCursor other(*database_, false);
  other.SetTableName("people");
  // Stays open through the loop below, so that the table is in use by someone else.
  other.OpenCursor();
  Exec("CREATE INDEX IF NOT EXISTS byName ON people (age)");
  // Everything else that changes the table needs it to itself.
  for (const char* sql : {"CREATE INDEX byAge ON people (age)", "DROP INDEX people.byName", "DROP TABLE people",
                          "ALTER TABLE people ADD x INTEGER", "EMPTY TABLE people", "OPTIMIZE TABLE people",
                          "RENAME TABLE people TO staff", "REPAIR TABLE people", "EXPORT TABLE people EXCLUSIVE TO x"}) {
    SCOPED_TRACE(sql);
    std::string message;
    // One code for every refused statement: the table could not be had exclusively.
    EXPECT_EQ(ErrorOf(sql, &message), 11013) << message;
  }
  // The statements that follow change the table and would be refused while this cursor is open.
  other.CloseCursor();

  // The table has no primary key yet, so with IF EXISTS this has nothing to drop and raises no
  // error.
  Exec("DROP INDEX IF EXISTS people.PRIMARY");
  Exec("DROP INDEX IF EXISTS people.nothing");
  Exec("DROP INDEX people.byName");
  Exec("ALTER TABLE people ADD PRIMARY KEY (id)");
  // Without an index name nothing is dropped: not the primary index either.
  std::string message;
  EXPECT_EQ(ErrorOf("DROP INDEX people", &message), KORVEX_INVALIDINDEXNAME) << message;
  Exec("DROP INDEX IF EXISTS people");
  EXPECT_EQ(Structure("people"), "id:6,name:1(10),age:6 P:1");
  // The word selects the primary index in either case, upper or lower. Afterwards the table is
  // back on RecordID, shown as "P:-1".
  Exec("DROP INDEX people.primary");
  EXPECT_EQ(Structure("people"), "id:6,name:1(10),age:6 P:-1");
  EXPECT_EQ(TableRows("people"), (std::vector<std::string>{"1|Ann|30", "2|Bob|41", "3|Cyd|30"}));
}

// A prepared ALTER TABLE or CREATE INDEX means its columns by name in the
// table as it is when it runs: run again, or after another statement
// changed the table (which renumbers the fields), it moves no values.
TEST_F(DefinitionTest, PreparedStatementsFollowTheTableAsItIsWhenRun) {
  // Moving b to the front turns a, b into b, a. A statement that had remembered field 2 for b
  // would then work on a; the expected "P:1" and "byB:1" show that the name was looked up again.
  const struct {
    const char* prepared;
    const char* between;  // run after the preparation, before the first run
    // Earlier runs must succeed; only the last is checked against code. With 2 the first run adds
    // c, and the second meets a column that already exists.
    int runs;
    uint16_t code;  // of the last run
    const char* structure;
    std::vector<std::string> rows;
  } kCases[] = {
      {"ALTER TABLE t ADD c INTEGER AT 1", "", 2, 11949, "c:6,a:6,b:6 P:-1", {"NULL|1|2"}},
      {"ALTER TABLE t ADD IF NOT EXISTS c INTEGER AT 1", "", 2, 0, "c:6,a:6,b:6 P:-1", {"NULL|1|2"}},
      {"ALTER TABLE t ADD d INTEGER", "ALTER TABLE t REDEFINE b AT 1", 1, 0, "b:6,a:6,d:6 P:-1", {"2|1|NULL"}},
      {"ALTER TABLE t REDEFINE a VARCHAR(4)", "ALTER TABLE t REDEFINE b AT 1", 1, 0, "b:6,a:1(4) P:-1", {"2|1"}},
      {"ALTER TABLE t ADD PRIMARY KEY (b)", "ALTER TABLE t REDEFINE b AT 1", 1, 0, "b:6,a:6 P:1", {"2|1"}},
      {"CREATE INDEX byB ON t (b)", "ALTER TABLE t REDEFINE b AT 1", 1, 0, "b:6,a:6 P:-1 byB:1", {"2|1"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.prepared);
    Exec("CREATE TABLE t (a INTEGER, b INTEGER)");
    AppendRows("t", {{"1", "2"}});
    // Prepared while the table still has its first layout, and kept so that the same statement can
    // be executed repeatedly.
    QueryRun run;
    run.statement = Prepare(c.prepared);
    if (*c.between != 0) Exec(c.between);
    // Executes one time fewer than runs says, outside CodeOf, so an error here fails the test at
    // once.
    for (int i = 1; i < c.runs; ++i) Execute(run);
    std::string message;
    EXPECT_EQ(CodeOf([&] { Execute(run); }, &message), c.code) << message;
    EXPECT_EQ(Structure("t"), c.structure);
    EXPECT_EQ(TableRows("t"), c.rows);
    Exec("DROP TABLE t");
  }
}

// ---- Table operations ---------------------------------------------------------------

TEST_F(DefinitionTest, TableOperationsAndRowsAffected) {
  MakePeople();
  const std::vector<std::string> people = {"1|Ann|30", "2|Bob|41", "3|Cyd|30"};
  const std::string file = dir_.path() + "/people.txt";
  EXPECT_EQ(Exec("EXPORT TABLE people TO \"" + file + "\""), 3);
  // Binary mode keeps the carriage return, which the expected first line then contains; getline
  // removes only the line feed.
  std::ifstream in(file, std::ios::binary);
  std::string firstLine;
  std::getline(in, firstLine);
  EXPECT_EQ(firstLine, "1,\"Ann\",30\r");  // every field, in table order

  Exec("CREATE TABLE copy (id INTEGER, name VARCHAR(10), age INTEGER)");
  EXPECT_EQ(Exec("IMPORT TABLE copy FROM \"" + file + "\""), 3);
  EXPECT_EQ(TableRows("copy"), people);
  EXPECT_EQ(Exec("EXPORT TABLE copy TO \"" + file + "\" COLUMNS (age, id)"), 3);
  // Appends to the three rows already there, so copy now holds six. The file has no name column,
  // which leaves NULL in the new rows.
  EXPECT_EQ(Exec("IMPORT TABLE copy FROM \"" + file + "\" COLUMNS (age, id)"), 3);
  EXPECT_EQ(TableRows("copy").back(), "3|NULL|30");

  // With headers the columns go by the header's names, not by position.
  const std::string headed = dir_.path() + "/headed.txt";
  // The temporary stream is destroyed at the end of the statement, so the file is complete and
  // closed before the import opens it.
  std::ofstream(headed, std::ios::binary) << "age,name,id\r\n52,\"Dee\",4\r\n";
  Exec("CREATE TABLE byName (id INTEGER, name VARCHAR(10), age INTEGER)");
  EXPECT_EQ(Exec("IMPORT TABLE byName FROM \"" + headed + "\" WITH HEADERS"), 1);
  EXPECT_EQ(TableRows("byName"), (std::vector<std::string>{"4|Dee|52"}));
  // Opening the stream again replaces the old content. The header now names a column the table
  // does not have, and the import must fail without adding a row.
  std::ofstream(headed, std::ios::binary) << "age,nothing\r\n52,1\r\n";
  std::string message;
  EXPECT_NE(ErrorOf("IMPORT TABLE byName FROM \"" + headed + "\" WITH HEADERS", &message), 0);
  EXPECT_NE(message.find("nothing"), std::string::npos) << message;
  EXPECT_EQ(TableRows("byName"), (std::vector<std::string>{"4|Dee|52"}));

  std::vector<int32_t> progress;
  QueryRun optimize;
  optimize.statement = Prepare("OPTIMIZE TABLE copy NOBACKUP");
  optimize.statement->SetProgressCallback(&progress, [](void* context, int32_t percent) {
    static_cast<std::vector<int32_t>*>(context)->push_back(percent);
  });
  Execute(optimize);
  // The three original rows and the three imported by column list.
  EXPECT_EQ(optimize.rowsAffected, 6);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  QueryRun empty = Run("EMPTY TABLE copy");
  EXPECT_EQ(empty.rowsAffected, 6);
  EXPECT_TRUE(TableRows("copy").empty());
  // The count belongs to each run and does not carry over: the first run removed six rows, the
  // second finds none.
  Execute(empty);  // the same statement again
  EXPECT_EQ(empty.rowsAffected, 0);

  std::vector<std::string> log;
  // All three statements write to the same log, so the check after the loop asks only that at
  // least one of them reported something.
  for (const char* sql : {"VERIFY TABLE people", "REPAIR TABLE people FORCEINDEXREBUILD", "UPGRADE TABLE people"}) {
    SCOPED_TRACE(sql);
    QueryRun run;
    run.statement = Prepare(sql);
    run.statement->SetLogCallback(&log, [](void* context, const std::string& text) {
      static_cast<std::vector<std::string>*>(context)->push_back(text);
    });
    Execute(run);
    EXPECT_EQ(run.rowsAffected, 0);
  }
  EXPECT_FALSE(log.empty());

  // A table of another database: the in-memory one.
  Exec("CREATE TABLE \"Memory\\scratch\" (a INTEGER, b INTEGER, PRIMARY KEY (a, b))");
  // The file was last written with the columns age and id, so they land by position in a and b.
  // The key (a, b) then orders the rows 30/1, 30/3, 41/2.
  EXPECT_EQ(Exec("IMPORT TABLE \"Memory\\scratch\" FROM \"" + file + "\""), 3);
  EXPECT_EQ(Rows("SELECT a, b FROM \"Memory\\scratch\""), (std::vector<std::string>{"30|1", "30|3", "41|2"}));
  Exec("DROP TABLE \"Memory\\scratch\"");
  EXPECT_TRUE(CodeOf([&] { Run("SELECT a FROM \"Memory\\scratch\""); }) != 0);

  Exec("RENAME TABLE people TO staff");
  EXPECT_FALSE(Exists("people"));
  EXPECT_EQ(TableRows("staff"), people);
  Exec("DROP TABLE staff");
  EXPECT_FALSE(Exists("staff"));
}

TEST_F(DefinitionTest, IfExistsOnAMissingTableDoesNothing) {
  // The import and export name a file the test never creates, so the missing table has to be
  // noticed before the file matters.
  const char* const kStatements[] = {
      "DROP TABLE IF EXISTS missing",       "RENAME TABLE IF EXISTS missing TO other",
      "EMPTY TABLE IF EXISTS missing",      "OPTIMIZE TABLE IF EXISTS missing",
      "VERIFY TABLE IF EXISTS missing",     "REPAIR TABLE IF EXISTS missing",
      "UPGRADE TABLE IF EXISTS missing",    "EXPORT TABLE IF EXISTS missing TO \"x.txt\"",
      "IMPORT TABLE IF EXISTS missing FROM \"x.txt\"", "ALTER TABLE IF EXISTS missing DROP a",
  };
  for (const char* sql : kStatements) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Exec(sql), 0);
  }
  EXPECT_TRUE(Files().empty());
}

TEST_F(DefinitionTest, Errors) {
  MakePeople();
  Exec("CREATE TABLE keyed (a INTEGER, PRIMARY KEY (a))");
  // One column more than the 1024 allowed. The index list below (32 against 31) and the index
  // columns (129 against 128) also go over their limits by exactly one.
  std::string columns;
  for (int i = 1; i <= 1025; ++i) columns += (i > 1 ? ", c" : "c") + std::to_string(i) + " INTEGER";
  std::string uniques;
  for (int i = 1; i <= 32; ++i) uniques += (i > 1 ? ", u" : "u") + std::to_string(i) + " INTEGER UNIQUE";
  // Repeats the same column, which is enough because the limit is on the number of entries.
  std::string indexColumns = "id";
  for (int i = 1; i <= 128; ++i) indexColumns += ", id";
  const struct {
    std::string sql;
    uint16_t code;
    const char* message;  // a part of the message
  } kCases[] = {
      {"CREATE TABLE people (a INTEGER)", KORVEX_TABLEEXISTS, "The table 'people' already exists"},
      {"CREATE TABLE n (a INTEGER, PRIMARY KEY (x))", 11949,
       "Expected column name but instead found x in CREATE TABLE SQL statement"},
      {"CREATE TABLE n (a INTEGER PRIMARY KEY, PRIMARY KEY (a))", 11949, "More than one primary key not allowed"},
      {"CREATE TABLE n (" + columns + ")", 11949, "Maximum number of columns (1024) exceeded"},
      {"CREATE TABLE n (" + uniques + ")", 11949, "Maximum number of indexes (31) exceeded"},
      {"CREATE TABLE n (a VARCHAR(5) DEFAULT '" + std::string(101, 'x') + "')", 11949,
       "The default value of the column a is longer than 100 characters"},
      {"CREATE INDEX i ON people (" + indexColumns + ")", 11949, "Maximum number of index columns (128) exceeded"},
      {"CREATE INDEX i ON people (nothing)", 11949,
       "Expected column name but instead found nothing in CREATE INDEX SQL statement"},
      {"ALTER TABLE people ADD age INTEGER", 11949, "Duplicate age column not allowed in ALTER TABLE SQL statement"},
      {"ALTER TABLE people DROP x", 11949, "Expected column name but instead found x in ALTER TABLE SQL statement"},
      {"ALTER TABLE people REDEFINE x INTEGER", 11949, "Expected column name but instead found x"},
      {"ALTER TABLE keyed ADD PRIMARY KEY (a)", 11949,
       "Cannot REDEFINE an existing primary index using the ADD keyword in ALTER TABLE SQL statement"},
      {"ALTER TABLE people ADD x INTEGER UNIQUE", 11949, "Use ADD PRIMARY KEY"},
      {"ALTER TABLE missing ADD a INTEGER", KORVEX_OSENOENT, ""},
      {"DROP TABLE missing", KORVEX_OSENOENT, ""},
      {"DROP INDEX people.nothing", KORVEX_INVALIDINDEXNAME, "nothing"},
      {"OPTIMIZE TABLE people ON nothing", KORVEX_INVALIDINDEXNAME, "nothing"},
      {"EXPORT TABLE people TO \"x.txt\" COLUMNS (id, nothing)", KORVEX_OUTOFRANGE, "nothing"},
  };
  for (const auto& c : kCases) {
    // Shortened because the statements with generated lists run to thousands of characters.
    SCOPED_TRACE(c.sql.substr(0, 80));
    std::string message;
    EXPECT_EQ(ErrorOf(c.sql, &message), c.code) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  // Several of the failing statements create n, and none of them may leave a table behind.
  EXPECT_FALSE(Exists("n"));
  EXPECT_EQ(TableRows("people"), (std::vector<std::string>{"1|Ann|30", "2|Bob|41", "3|Cyd|30"}));
}

// A statement of a server session: the user's rights are asked for on the
// table's database, and file names of the client stay inside its folder.
class ServerView : public TSqlDatabase {
 public:
  // Keeps only a reference, so the directory has to outlive this object.
  explicit ServerView(TDataDirectory& directory) : directory_(directory) {}
  std::string GetDisplayName() const override { return directory_.GetDisplayName(); }
  bool IsServerSession() const override { return true; }
  bool IsMemoryDatabase() const override { return false; }
  std::string GetDatabaseName() const override { return directory_.Name(); }
  void CheckDatabaseRight(std::string_view, TDatabaseRight right) override {
    // Recorded before the refusal, so a denied right also appears in the list.
    asked.push_back(right);
    // A plain standard exception, which lets the tests tell this refusal from the engine's own
    // errors.
    if (right == denied) throw std::runtime_error("right refused");
  }
  TDataDirectory* Directory() const override { return &directory_; }

  std::vector<TDatabaseRight> asked;
  // One right at a time is refused and all the others are granted; a test changes this between
  // statements.
  TDatabaseRight denied = TDatabaseRight::kDrop;

 private:
  TDataDirectory& directory_;
};

TEST_F(DefinitionTest, ServerSessionChecksRightsAndRefusesFiles) {
  MakePeople();
  ServerView server(*database_);
  // Builds a new statement on the server view for each call, while the test looks at the results
  // directly through database_.
  auto run = [&](std::string_view sql) {
    TQueryStatement statement(server);
    statement.Prepare(sql, 1, 1);
    TDataCursor* cursor = nullptr;
    std::string plan;
    statement.Execute(cursor, 0, nullptr, nullptr, false, plan);
  };
  // A SELECT that keeps its result as a table makes one: the create right.
  server.denied = TDatabaseRight::kCreate;
  EXPECT_THROW(run("SELECT * INTO kept FROM people"), std::runtime_error);
  EXPECT_FALSE(Exists("kept"));
  server.denied = TDatabaseRight::kDrop;
  server.asked.clear();
  run("CREATE TABLE made (a INTEGER)");
  EXPECT_TRUE(Exists("made"));
  EXPECT_THROW(run("DROP TABLE made"), std::runtime_error);
  EXPECT_TRUE(Exists("made"));
  // The refused DROP was asked for as well, so both rights are listed in the order of the
  // statements.
  EXPECT_EQ(server.asked, (std::vector<TDatabaseRight>{TDatabaseRight::kCreate, TDatabaseRight::kDrop}));
  // A relative name is written into the database's folder and read back.
  server.asked.clear();
  run("EXPORT TABLE people TO \"out.txt\"");
  EXPECT_TRUE(std::filesystem::exists(database_->Directory() + "out.txt"));
  // Reading the table and making a file are separate rights, asked for in this order.
  EXPECT_EQ(server.asked, (std::vector<TDatabaseRight>{TDatabaseRight::kRead, TDatabaseRight::kCreate}));
  run("IMPORT TABLE people FROM \"out.txt\"");
  // The import adds the three exported rows to the three already there.
  EXPECT_EQ(TableRows("people").size(), 6u);
  // Names that reach out of the folder are refused before any file is made.
  const std::string absolute = dir_.path() + "/absolute.txt";
  // Carries the name of the test's own folder, so the file looked for in the parent folder is not
  // confused with another one there.
  const std::string beside = std::filesystem::path(dir_.path()).filename().string() + ".beside.txt";
  // The last name starts inside the folder: "sub/.." leads back to it and the second ".." leaves
  // it, so looking only at the beginning of a name would miss it.
  for (const std::string& name : {absolute, "../" + beside, "sub/../../" + beside}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(CodeOf([&] { run("EXPORT TABLE people TO \"" + name + "\""); }), KORVEX_OSEACCES);
  }
  EXPECT_FALSE(std::filesystem::exists(absolute));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_.path()).parent_path() / beside));
  // An export never takes the place of a table file.
  EXPECT_EQ(CodeOf([&] { run("EXPORT TABLE people TO \"made.dat\""); }), KORVEX_OSEACCES);
  EXPECT_TRUE(Exists("made"));
}

}  // namespace
}  // namespace korvex::sql_test
