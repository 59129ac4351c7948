// SELECT statements end to end through TQueryStatement on a real database:
// WHERE with and without an index, ORDER BY by an index and by a temporary
// one, TOP, computed columns, parameters, IN (SELECT ...), live and canned
// results, the maximum row count and the plan text.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "engine/core/data_table.h"
#include "engine/sql/tests/sql_test_database.h"

namespace korvex::sql_test {
namespace {

using ::testing::ElementsAre;

class SelectTest : public SqlDatabase {};

// The fixture itself: every column type written from its text and read
// back through a table cursor.
TEST_F(SelectTest, FixtureRoundTripsEveryColumnType) {
  CreateTable("alltypes",
              {{"S", kFieldString, 10},
               {"W", kFieldString, 8, 0, kSubtypeWideText},
               {"D", kFieldDate},
               {"M", kFieldBlob, 0, 0, kSubtypeMemo},
               {"B", kFieldBoolean},
               {"SI", kFieldSmallInt},
               {"I", kFieldInteger},
               {"F", kFieldFloat},
               {"N", kFieldBcd, 0, 2},
               {"BY", kFieldBytes, 2},
               {"T", kFieldTime},
               {"TS", kFieldTimestamp},
               {"WO", kFieldWord},
               {"L", kFieldLargeInt}},
              {{"ByS", {"S"}}});
  AppendRows("alltypes", {{"M\xFCller", "\xC4rger", "2024-03-01", "long text", "True", "-7", "42", "1.5", "12.25",
                           "0AFF", "13:45:00", "2024-03-01 13:45:00", "65535", "9000000000"},
                          {std::nullopt, std::nullopt, std::nullopt, std::nullopt}});
  TDataCursor cursor(*database_, false);
  cursor.SetTableName("alltypes");
  cursor.OpenCursor();
  const std::vector<std::string> rows = ReadRows(cursor);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0],
            "M\xFCller|\xC4rger|2024-03-01|long text|True|-7|42|1.5|12.25|0AFF|13:45|2024-03-01 13:45|65535|"
            "9000000000");
  EXPECT_EQ(rows[1].substr(0, 20), "NULL|NULL|NULL|NULL|");
}

// A long IN list over an indexed column builds its key ranges one
// constant at a time (the ranges of every constant held at once cost the
// square of the list), and a record is tested against the list by a search
// in its sorted items; the same list over an unindexed column agrees, also
// for NOT IN. (The benchmark's in_list rows time 100,000 constants.)
TEST_F(SelectTest, LongInListsOverIndexedAndUnindexedColumns) {
  CreateTable("numbers", {{"K", kFieldInteger}, {"U", kFieldInteger}}, {{"ByK", {"K"}}});
  std::vector<Row> rows;
  for (int i = 1; i <= 2000; ++i) rows.push_back({std::to_string(i), std::to_string(i)});
  AppendRows("numbers", rows);
  std::string list;
  for (int i = 2; i <= 2000; i += 2) list += (list.empty() ? "" : ", ") + std::to_string(i);
  for (const char* column : {"K", "U"}) {
    SCOPED_TRACE(column);
    const std::string where = std::string(column) + " IN (" + list + ")";
    EXPECT_THAT(Rows("SELECT COUNT(*), MIN(K), MAX(K) FROM numbers WHERE " + where), ElementsAre("1000|2|2000"));
    EXPECT_THAT(Rows("SELECT COUNT(*) FROM numbers WHERE " + std::string(column) + " NOT IN (" + list + ")"),
                ElementsAre("1000"));
  }
}

// A long IN list answers as the walk over a short one does: NULL items,
// items of other numeric types than the column, texts in the locale's
// order, and a parameter among the items, whose new value counts in the
// next run. Each list is asked short and with 20 items no row holds.
TEST_F(SelectTest, LongInListsAnswerAsShortOnes) {
  CreateTable("mixed", {{"I", kFieldInteger}, {"F", kFieldFloat}, {"S", kFieldString, 10}});
  AppendRows("mixed",
             {{"1", "1.5", "\xC4pfel"}, {"7", "7", "Birne"}, {"40", "40.25", "apfel"}, {std::nullopt, std::nullopt, std::nullopt}});
  std::string numbers, texts;
  for (int i = 0; i < 20; ++i) {
    numbers += ", " + std::to_string(1000 + i);
    texts += ", 'Frucht" + std::to_string(i) + "'";
  }
  struct Case {
    std::string where;  // ends before the list's closing parenthesis
    const std::string& filler;
    const char* rows;
  };
  const std::vector<Case> cases = {
      {"I IN (7, NULL", numbers, "NULL,7"},
      {"I IN (7", numbers, "7"},
      {"I NOT IN (7", numbers, "NULL,1,40"},
      {"I IN (7.0, 40.25, 1.5", numbers, "7"},
      {"F IN (7, 40.25, 1", numbers, "7,40"},
      {"I IN (5000000000, 40", numbers, "40"},
      {"S IN ('Birne', 'apfel', 'Zitrone'", texts, "7,40"},
  };
  const auto found = [&](const std::string& where) {
    std::string ids;
    for (const std::string& row : Rows("SELECT I FROM mixed WHERE " + where + " ORDER BY I"))
      ids += (ids.empty() ? "" : ",") + row;
    return ids;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(found(c.where + ")"), c.rows);
    EXPECT_EQ(found(c.where + c.filler + ")"), c.rows);
  }
  QueryRun run = Run("SELECT I FROM mixed WHERE I IN (?" + numbers + ")", {{kFieldInteger, "7"}});
  EXPECT_THAT(run.rows, ElementsAre("7"));
  Execute(run, {{kFieldInteger, "40"}});
  EXPECT_THAT(run.rows, ElementsAre("40"));
}

// people: ID, NAME (index ByName), AGE (no index), NOTE memo; ages 30,
// 40, NULL, 25, 40.
class PeopleTest : public SqlDatabase {
 protected:
  PeopleTest() {
    CreateTable("people",
                {{"ID", kFieldInteger}, {"NAME", kFieldString, 20}, {"AGE", kFieldInteger},
                 {"NOTE", kFieldBlob, 0, 0, kSubtypeMemo}},
                {{"ByName", {"NAME"}}});
    AppendRows("people", {{"1", "Anna", "30", "erste"},
                          {"2", "Bert", "40", std::nullopt},
                          {"3", "Cora", std::nullopt, "dritte"},
                          {"4", "Dirk", "25"},
                          {"5", "Emil", "40"}});
    CreateTable("orders", {{"OID", kFieldInteger}, {"PID", kFieldInteger}, {"QTY", kFieldInteger}},
                {{"ByPid", {"PID"}}});
    AppendRows("orders", {{"10", "1", "5"}, {"11", "1", "7"}, {"12", "4", "1"}, {"13", std::nullopt, "9"}});
  }

  // The plan with every figure that depends on time replaced by "T".
  static std::string Masked(std::string plan) {
    return std::regex_replace(plan, std::regex("in [0-9.e-]+ seconds"), "in T seconds");
  }
};

TEST_F(PeopleTest, WhereWithAndWithoutAnIndex) {
  struct Case {
    const char* sql;
    std::vector<std::string> rows;
    const char* planLine;  // the verdict on the condition
  };
  const Case cases[] = {
      {"SELECT ID FROM people WHERE NAME = 'Cora'", {"3"}, "is OPTIMIZED, covers 1 rows or index keys"},
      {"SELECT ID FROM people WHERE NAME >= 'C'", {"3", "4", "5"}, "is OPTIMIZED"},
      {"SELECT ID FROM people WHERE AGE = 40", {"2", "5"}, "is UN-OPTIMIZED and will be applied to each candidate row"},
      // One condition over one table is one filter, answered in part by
      // the index.
      {"SELECT ID FROM people WHERE AGE < 35 AND NAME <> 'Anna'", {"4"}, "is PARTIALLY-OPTIMIZED"},
      {"SELECT ID FROM people WHERE AGE IS NULL", {"3"}, "UN-OPTIMIZED"},
      {"SELECT ID FROM people WHERE NOTE = 'dritte'", {"3"}, "UN-OPTIMIZED"},
      {"SELECT ID FROM people WHERE 1 = 0", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    QueryRun run = Run(c.sql, {}, {.wantPlan = true});
    EXPECT_EQ(run.rows, c.rows);
    EXPECT_EQ(run.rowsAffected, static_cast<int32_t>(c.rows.size()));
    EXPECT_FALSE(run.live);
    EXPECT_NE(run.plan.find(c.planLine), std::string::npos) << run.plan;
  }
}

TEST_F(PeopleTest, OrderByAnIndexOrATemporaryIndexAndTop) {
  struct Case {
    const char* sql;
    RunOptions options;
    std::vector<std::string> rows;
    bool live;
    const char* planLine;
  };
  const Case cases[] = {
      {"SELECT NAME FROM people ORDER BY NAME", {.requestLive = true}, {"Anna", "Bert", "Cora", "Dirk", "Emil"},
       true, "Result set will be ordered by the secondary index ByName for the table people"},
      {"SELECT ID, AGE FROM people ORDER BY AGE DESC, ID", {}, {"2|40", "5|40", "1|30", "4|25", "3|NULL"}, false,
       "AGE DESC"},
      {"SELECT ID, NAME FROM people ORDER BY NAME DESC", {}, {"5|Emil", "4|Dirk", "3|Cora", "2|Bert", "1|Anna"},
       false, "NAME DESC"},
      // TOP with a temporary index keeps the first rows of the order.
      {"SELECT ID, AGE FROM people WHERE AGE IS NOT NULL ORDER BY AGE TOP 2", {}, {"4|25", "1|30"}, false, ""},
      {"SELECT ID, AGE FROM people ORDER BY AGE DESC TOP 3", {.requestLive = true}, {"2|40", "5|40", "1|30"},
       false, ""},
      {"SELECT NAME FROM people ORDER BY NAME TOP 2", {}, {"Anna", "Bert"}, false, ""},
      {"SELECT ID FROM people TOP 2", {.requestLive = true}, {"1", "2"}, false, ""},
      {"SELECT ID FROM people TOP 0", {}, {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    RunOptions options = c.options;
    options.wantPlan = true;
    QueryRun run = Run(c.sql, {}, options);
    EXPECT_EQ(run.rows, c.rows);
    EXPECT_EQ(run.live, c.live);
    EXPECT_NE(run.plan.find(c.planLine), std::string::npos) << run.plan;
  }
}

TEST_F(PeopleTest, TopKeepsTheFirstRowsOfATemporaryOrder) {
  CreateTable("keys", {{"K", kFieldInteger}});
  AppendRows("keys", {{"3"}, {"1"}, {"2"}, {"1"}, {"0"}});
  EXPECT_THAT(Rows("SELECT K FROM keys ORDER BY K TOP 2"), ElementsAre("0", "1"));
  EXPECT_THAT(Rows("SELECT K FROM keys ORDER BY K DESC TOP 3"), ElementsAre("3", "2", "1"));
  // Many rows with equal keys: the rows that arrived first stay among the
  // equal ones at the cut.
  CreateTable("many", {{"ID", kFieldInteger}, {"K", kFieldInteger}});
  std::vector<Row> rows;
  std::vector<std::pair<int, int>> model;
  uint32_t seed = 12345;
  for (int id = 1; id <= 150; ++id) {
    seed = seed * 1103515245u + 12345u;
    const int k = static_cast<int>((seed >> 16) % 40);
    rows.push_back({std::to_string(id), std::to_string(k)});
    model.emplace_back(k, id);
  }
  AppendRows("many", rows);
  std::sort(model.begin(), model.end());
  for (int top : {1, 7, 149, 150, 200}) {
    SCOPED_TRACE(top);
    std::vector<std::string> expected;
    for (size_t i = 0; i < model.size() && i < static_cast<size_t>(top); ++i)
      expected.push_back(std::to_string(model[i].first) + "|" + std::to_string(model[i].second));
    EXPECT_EQ(Rows("SELECT K, ID FROM many ORDER BY K TOP " + std::to_string(top)), expected);
  }
  // A descending index delivers a descending order.
  CreateTable("down", {{"K", kFieldInteger}}, {{"KDown", {"K"}, false, false, true}});
  AppendRows("down", {{"3"}, {"1"}, {"2"}});
  QueryRun run = Run("SELECT K FROM down ORDER BY K DESC", {}, {.requestLive = true, .wantPlan = true});
  EXPECT_TRUE(run.live);
  EXPECT_THAT(run.rows, ElementsAre("3", "2", "1"));
  EXPECT_NE(run.plan.find("ordered by the secondary index KDown"), std::string::npos) << run.plan;
}

TEST_F(PeopleTest, ComputedColumns) {
  EXPECT_THAT(Rows("SELECT ID * 10 AS X, UPPER(NAME), AGE + 1 FROM people WHERE ID <= 3"),
              ElementsAre("10|ANNA|31", "20|BERT|41", "30|CORA|NULL"));
  EXPECT_THAT(Rows("SELECT NAME + '!' FROM people WHERE AGE > 35 ORDER BY 1 DESC"), ElementsAre("Emil!", "Bert!"));
  // A live request with computed columns still answers with their values.
  EXPECT_THAT(Rows("SELECT ID, ID + 100 FROM people WHERE ID > 3", {}, {.requestLive = true}),
              ElementsAre("4|104", "5|105"));
}

TEST_F(PeopleTest, ParametersTakeTheirValuesAtEveryRun) {
  QueryRun run{Prepare("SELECT ID FROM people WHERE AGE = ? OR NAME = ?")};
  ASSERT_EQ(run.statement->ParamCount(), 2);
  Execute(run, {{kFieldInteger, "40"}, {kFieldString, "Anna", 20}});
  EXPECT_THAT(run.rows, ElementsAre("1", "2", "5"));
  Execute(run, {{kFieldInteger, "25"}, {kFieldString, "Nobody", 20}});
  EXPECT_THAT(run.rows, ElementsAre("4"));
  // A NULL value equals NULL (two-valued logic); extra values are not used.
  Execute(run, {{kFieldInteger, std::nullopt}, {kFieldString, std::nullopt, 20}, {kFieldInteger, "1"}});
  EXPECT_THAT(run.rows, ElementsAre("3"));
  // A parameter of another type than the column is brought into it.
  EXPECT_THAT(Rows("SELECT NAME FROM people WHERE ID = ?", {{kFieldFloat, "3"}}), ElementsAre("Cora"));
  EXPECT_THAT(Rows("SELECT ID FROM people WHERE NOTE = ?", {{kFieldBlob, "dritte", 0, 0, kSubtypeMemo}}),
              ElementsAre("3"));
}

TEST_F(PeopleTest, InAndNotInSubQueries) {
  struct Case {
    const char* sql;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"SELECT ID FROM people WHERE ID IN (SELECT PID FROM orders)", {"1", "4"}},
      {"SELECT ID FROM people WHERE ID NOT IN (SELECT PID FROM orders)", {"2", "3", "5"}},
      {"SELECT ID FROM people WHERE ID IN (SELECT PID FROM orders WHERE QTY > 5)", {"1"}},
      {"SELECT ID FROM people WHERE AGE > 26 AND ID IN (SELECT PID FROM orders)", {"1"}},
      {"SELECT ID FROM people WHERE ID + 6 IN (SELECT OID FROM orders)", {"4", "5"}},
      {"SELECT ID FROM people WHERE AGE IN (SELECT QTY FROM orders)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Rows(c.sql), c.rows);
    EXPECT_EQ(Rows(c.sql, {}, {.requestLive = true}), c.rows);
  }
  // The sub-query's filter is built once per run and written once in the
  // plan; a second run builds it again.
  QueryRun run = Run("SELECT ID FROM people WHERE ID IN (SELECT PID FROM orders)", {}, {.wantPlan = true});
  Execute(run, {}, true);
  EXPECT_THAT(run.rows, ElementsAre("1", "4"));
  size_t sections = 0;
  for (size_t at = run.plan.find("Sub-Query Execution"); at != std::string::npos;
       at = run.plan.find("Sub-Query Execution", at + 1))
    ++sections;
  EXPECT_EQ(sections, 2u) << run.plan;
}

TEST_F(PeopleTest, LiveAndCannedResults) {
  // Live: the table's own cursor with the condition as its filter, also
  // when the condition reads a column the result does not show.
  QueryRun live = Run("SELECT NAME FROM people WHERE AGE = 40", {}, {.requestLive = true, .maxRowCount = 0});
  EXPECT_TRUE(live.live);
  EXPECT_TRUE(live.statement->ResultOnSourceCursor());
  EXPECT_THAT(live.rows, ElementsAre("Bert", "Emil"));
  Execute(live, {}, true);
  EXPECT_NE(live.plan.find("Result set will be live\r\n\r\nResult set will consist of one or more rows\r\n\r\n"
                           "Result set will be ordered by the primary index for the table people"),
            std::string::npos)
      << live.plan;
  EXPECT_THAT(live.rows, ElementsAre("Bert", "Emil"));
  EXPECT_EQ(live.rowsAffected, 2);
  EXPECT_THAT(Rows("SELECT * FROM people WHERE NAME = 'Dirk'", {}, {.requestLive = true}),
              ElementsAre("4|Dirk|25|NULL"));
  {
    // The live result counts as a cursor of its table while it lives.
    TDataCursor other(*database_, false);
    other.SetTableName("people");
    other.OpenCursor();
    const int16_t before = other.Table().CursorCount();
    {
      QueryRun again = Run("SELECT NAME FROM people", {}, {.requestLive = true});
      EXPECT_EQ(other.Table().CursorCount(), before + 1);
    }
    EXPECT_EQ(other.Table().CursorCount(), before);
  }
  // MaxRowCount limits a canned result only.
  EXPECT_THAT(Rows("SELECT ID FROM people", {}, {.maxRowCount = 2}), ElementsAre("1", "2"));
  EXPECT_THAT(Rows("SELECT ID FROM people", {}, {.maxRowCount = 0}), ElementsAre());
  // A canned result run twice holds the rows of the second run only.
  QueryRun canned = Run("SELECT ID, NOTE FROM people WHERE NOTE IS NOT NULL");
  EXPECT_THAT(canned.rows, ElementsAre("1|erste", "3|dritte"));
  AppendRows("people", {{"6", "Fritz", "50", "neu"}});
  Execute(canned);
  EXPECT_THAT(canned.rows, ElementsAre("1|erste", "3|dritte", "6|neu"));
  EXPECT_EQ(canned.cursor, canned.statement->GetResultCursor());
}

TEST_F(PeopleTest, PlanSkeleton) {
  QueryRun run = Run("SELECT ID, NAME FROM people WHERE NAME = 'Cora' AND AGE IS NULL ORDER BY ID", {},
                     {.wantPlan = true});
  EXPECT_THAT(run.rows, ElementsAre("3|Cora"));
  const std::string rule(80, '=');
  const std::string expected =
      rule + "\r\nSQL statement (Executed with 4.29 Build 1)\r\n" + rule +
      "\r\n\r\nSELECT ID, NAME FROM people WHERE NAME = 'Cora' AND AGE IS NULL ORDER BY ID\r\n\r\n"
      "Tables Involved\r\n---------------\r\n\r\npeople (people) table opened shared, has 5 rows\r\n\r\n"
      "Result Set Generation\r\n---------------------\r\n\r\nResult set will be canned\r\n\r\n"
      "Result set will consist of one or more rows\r\n\r\n"
      "Result set will be ordered by the following column(s) using a case-sensitive \r\ntemporary index:\r\n\r\n"
      "ID ASC\r\n\r\n"
      "WHERE Clause Execution\r\n----------------------\r\n\r\n"
      "The expression:\r\n\r\nNAME = 'Cora' AND AGE IS NULL \r\n\r\n"
      "is PARTIALLY-OPTIMIZED, covers 1 rows or index keys, costs 108 bytes, and will \r\n"
      "be applied to the people table (people) before any joins\r\n\r\n" +
      rule + "\r\n>>>>> 1 rows affected in T seconds\r\n" + rule;
  EXPECT_EQ(Masked(run.plan), expected);
  // A second run with the plan returns the lines of both runs.
  Execute(run, {}, true);
  EXPECT_EQ(Masked(run.plan), expected + "\r\n" + expected);
  // Runs without a plan add nothing.
  Execute(run, {}, false);
  EXPECT_TRUE(run.plan.empty());
}

TEST_F(PeopleTest, PlanLinesOfALongLivedStatementStayBounded) {
  QueryRun run = Run("SELECT ID FROM people WHERE ID = 1", {}, {.wantPlan = true});
  const size_t one = run.statement->PlanLines().size();
  for (int i = 0; i < 30; ++i) Execute(run, {}, true);
  EXPECT_EQ(run.statement->PlanLines().size(), 8 * one);
  EXPECT_THAT(run.rows, ElementsAre("1"));
}

TEST_F(PeopleTest, TransactionsAndIdentity) {
  EXPECT_EQ(Run("START TRANSACTION").rows.size(), 0u);
  EXPECT_TRUE(database_->InTransaction());
  std::string message;
  EXPECT_EQ(CodeOf([&] { Run("START TRANSACTION"); }, &message), KORVEX_SQLEXEC);
  const std::string name = database_->GetDisplayName();
  EXPECT_NE(message.find("Transaction already in progress for " + name + " database"), std::string::npos)
      << message;
  Run("COMMIT");
  EXPECT_FALSE(database_->InTransaction());
  EXPECT_EQ(CodeOf([&] { Run("ROLLBACK"); }, &message), KORVEX_SQLEXEC);
  EXPECT_NE(message.find("No transaction in progress for " + name + " database"), std::string::npos) << message;
  QueryRun identity = Run("SELECT @@IDENTITY");
  EXPECT_EQ(identity.rows.size(), 1u);
}

TEST_F(PeopleTest, SaveResultCopiesTheRows) {
  for (bool live : {false, true}) {
    SCOPED_TRACE(live);
    QueryRun run = Run("SELECT ID, NAME FROM people WHERE AGE >= 30", {}, {.requestLive = live});
    ASSERT_EQ(run.live, live);
    run.statement->SaveResult(dir_.path(), live ? "saved_live" : "saved", false);
    TDataCursor saved(*database_, false);
    saved.SetTableName(live ? "saved_live" : "saved");
    saved.OpenCursor();
    EXPECT_THAT(ReadRows(saved), ElementsAre("1|Anna", "2|Bert", "5|Emil"));
  }
}

TEST_F(PeopleTest, ProgressReachesOneHundredAndAbortKeepsTheRowsMade) {
  struct Progress {
    std::vector<uint16_t> reported;
    bool abortAtFirst = false;
  };
  auto report = [](void* context, uint16_t percent, bool& abort) {
    auto& progress = *static_cast<Progress*>(context);
    progress.reported.push_back(percent);
    abort = progress.abortAtFirst;
  };
  CreateTable("empty", {{"A", kFieldInteger}});
  Progress progress;
  QueryRun run{Prepare("SELECT A FROM empty")};
  run.statement->SetQueryProgressCallback(&progress, report);
  Execute(run);
  EXPECT_THAT(progress.reported, ElementsAre(100));

  Progress aborting{.abortAtFirst = true};
  QueryRun people{Prepare("SELECT ID FROM people")};
  people.statement->SetQueryProgressCallback(&aborting, report);
  Execute(people);
  ASSERT_EQ(aborting.reported.size(), 1u);
  EXPECT_LT(aborting.reported[0], 100);
  EXPECT_FALSE(people.rows.empty());
  EXPECT_LT(people.rows.size(), 5u);
}

// A canned result's index holds 127 ORDER BY items besides the RecordID; a
// longer ORDER BY is refused at preparation instead of ordering by a part.
TEST_F(PeopleTest, OrderByLongerThanTheResultIndexIsRefused) {
  auto sql = [](int items) {
    std::string text = "SELECT ID";
    for (int i = 0; i < items; ++i) text += ", ID * 0 AS C" + std::to_string(i);
    text += " FROM people ORDER BY C0";
    for (int i = 1; i < items; ++i) text += ", C" + std::to_string(i);
    return text + ", ID DESC";
  };
  std::string message;
  EXPECT_EQ(CodeOf([&] { Prepare(sql(127)); }, &message), KORVEX_SQLPARSE);
  EXPECT_NE(message.find("Maximum number of ORDER BY columns (127) exceeded"), std::string::npos) << message;
  std::vector<std::string> ids;
  for (const std::string& row : Rows(sql(126))) ids.push_back(row.substr(0, row.find('|')));
  EXPECT_THAT(ids, ElementsAre("5", "4", "3", "2", "1"));
}

// A preparation that fails after the tables were opened lets go of them at
// once: another cursor then opens the table exclusively.
TEST_F(PeopleTest, AFailedPreparationReleasesItsTables) {
  QueryRun failed{std::make_unique<TQueryStatement>(*database_)};
  for (const char* sql : {"SELECT NOPE FROM people", "SELECT ID FROM people WHERE ID IN (SELECT NOPE FROM orders)"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(CodeOf([&] { failed.statement->Prepare(sql, 1, 1); }), KORVEX_SQLPARSE);
    for (const char* table : {"people", "orders"}) {
      TDataCursor cursor(*database_, false);
      cursor.SetTableName(table);
      cursor.Modes.Exclusive = true;
      EXPECT_EQ(CodeOf([&] { cursor.OpenCursor(); }), 0) << table;
    }
  }
  failed.statement->Prepare("SELECT ID FROM people WHERE AGE = 40", 1, 1);
  Execute(failed);
  EXPECT_THAT(failed.rows, ElementsAre("2", "5"));
}

// SELECT ... INTO replaces its table when it runs, not when it is prepared:
// a statement that is only prepared leaves an existing table as it was.
TEST_F(PeopleTest, IntoReplacesItsTableOnlyWhenRun) {
  auto files = [&] {
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::ifstream in(entry.path(), std::ios::binary);
      contents[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return contents;
  };
  auto tableRows = [&](const char* table) {
    TDataCursor cursor(*database_, false);
    cursor.SetTableName(table);
    cursor.OpenCursor();
    return ReadRows(cursor);
  };
  const auto before = files();
  {
    auto statement = Prepare("SELECT ID, NAME INTO orders FROM people WHERE AGE = 40");
    ASSERT_NE(statement->GetResultCursor(), nullptr);
    EXPECT_EQ(statement->GetResultCursor()->GetFieldCount(), 2);
    EXPECT_EQ(files(), before);
  }
  EXPECT_EQ(files(), before);
  EXPECT_EQ(tableRows("orders").size(), 4u);
  QueryRun run{Prepare("SELECT ID, NAME INTO orders FROM people WHERE AGE = 40")};
  Execute(run);
  EXPECT_THAT(run.rows, ElementsAre("2|Bert", "5|Emil"));
  Execute(run);
  EXPECT_THAT(run.rows, ElementsAre("2|Bert", "5|Emil"));
  run.statement.reset();
  EXPECT_THAT(tableRows("orders"), ElementsAre("2|Bert", "5|Emil"));
}

// The row limit keeps the first rows of the result in its order, also when
// a temporary index makes that order; TOP and the limit, the smaller wins.
TEST_F(PeopleTest, MaxRowCountKeepsTheFirstRowsOfTheOrderedResult) {
  struct Case {
    const char* sql;
    int32_t maxRowCount;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"SELECT ID FROM people ORDER BY ID DESC", 2, {"5", "4"}},
      {"SELECT ID FROM people ORDER BY ID DESC TOP 3", 2, {"5", "4"}},
      {"SELECT ID FROM people ORDER BY ID DESC TOP 1", 2, {"5"}},
      {"SELECT DISTINCT AGE FROM people ORDER BY AGE DESC", 2, {"40", "30"}},
      {"SELECT NAME FROM people ORDER BY NAME DESC", 1, {"Emil"}},
      {"SELECT ID FROM people", 2, {"1", "2"}},
      // An index in the wanted order: the source order is the result's.
      {"SELECT NAME FROM people ORDER BY NAME TOP 4", 2, {"Anna", "Bert"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Rows(c.sql, {}, {.maxRowCount = c.maxRowCount}), c.rows);
  }
}

TEST_F(PeopleTest, RefusedStatements) {
  struct Case {
    const char* sql;
    uint16_t code;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT ID FROM people WHERE ID IN (SELECT PID FROM orders WHERE QTY = people.AGE)", KORVEX_SQLPARSE,
       "refer to the outer query"},
      {"SELECT ID FROM people WHERE ID IN (SELECT PID FROM orders WHERE QTY = AGE)", KORVEX_SQLPARSE,
       "refer to the outer query"},
      {"SELECT NAME FROM people HAVING COUNT(ID) > 1", KORVEX_SQLPARSE,
       "A GROUP BY clause must exist in order to use the HAVING clause"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string message;
    EXPECT_EQ(CodeOf([&] { Prepare(c.sql); }, &message), c.code);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  // A statement whose preparation failed does not run.
  QueryRun failed{std::make_unique<TQueryStatement>(*database_)};
  EXPECT_EQ(CodeOf([&] { failed.statement->Prepare("SELECT NOPE FROM people", 1, 1); }), KORVEX_SQLPARSE);
  EXPECT_EQ(CodeOf([&] { Execute(failed); }), KORVEX_SQLEXEC);
  EXPECT_THAT(Rows("SELECT ID FROM people WHERE ID = 1"), ElementsAre("1"));
}

}  // namespace
}  // namespace korvex::sql_test
