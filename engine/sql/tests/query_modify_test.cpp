// INSERT, UPDATE and DELETE and the transaction statements: rows affected,
// the statement's own transaction and its commit interval, abort, the
// sub-queries that read the statement's own table, texts refused when longer than their
// columns, key-moving updates, the errors of preparation, and a second
// process that must not see uncommitted rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/sql/tests/sql_test_database.h"

namespace korvex::sql_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class ModifyTest : public SqlDatabase {
 protected:
  // The rows a statement changed.
  int32_t Changed(std::string_view sql) { return Run(sql).rowsAffected; }

  // A row comes back as one string, its values joined by "|" and NULL spelled out, as in
  // "2|two|NULL". Without an order the sequence of rows would be open, so a caller passes more
  // columns where A alone leaves ties.
  std::vector<std::string> Table(const std::string& name, const std::string& order = "A") {
    return Rows("SELECT * FROM " + name + " ORDER BY " + order);
  }

  // B is A + 1 in each row, so "A IN (SELECT B FROM t)" picks the rows 2 and 3, and row 1 is the
  // one left out.
  void MakePairs(const std::vector<Index>& indexes = {}) {
    CreateTable("t", {{"A", kFieldInteger}, {"B", kFieldInteger}}, indexes);
    AppendRows("t", {{"1", "2"}, {"2", "3"}, {"3", "4"}});
  }
};

TEST_F(ModifyTest, StatementsChangeRowsAndCountThem) {
  CreateTable("t", {{"A", kFieldInteger}, {"B", kFieldString, 10}, {"C", kFieldFloat}});
  CreateTable("u", {{"X", kFieldInteger}, {"Y", kFieldString, 20}});
  AppendRows("u", {{"10", "ten"}, {"20", "twenty"}, {"30", std::nullopt}});
  struct Case {
    const char* sql;
    int32_t rows;
    std::vector<std::string> after;
  };
  // Each case starts from the rows the one before left, so their order matters. The update to A +
  // 1 turns 1, 2, 20, 30 into 2, 3, 21, 31, and the DELETE then removes A = 2 and the row whose B
  // is NULL. The INSERT from t into itself adds two rows and stops: it does not read its own.
  const Case cases[] = {
      {"INSERT INTO t VALUES (1, 'one', 1.5)", 1, {"1|one|1.5"}},
      {"INSERT INTO t (B, A) VALUES ('two', 2)", 1, {"1|one|1.5", "2|two|NULL"}},
      {"INSERT INTO t (A, B) SELECT X, Y FROM u WHERE X > 10", 2,
       {"1|one|1.5", "2|two|NULL", "20|twenty|NULL", "30|NULL|NULL"}},
      {"UPDATE t SET C = A * 2 WHERE A >= 20", 2,
       {"1|one|1.5", "2|two|NULL", "20|twenty|40", "30|NULL|60"}},
      {"UPDATE t SET B = UPPER(B), A = A + 1", 4,
       {"2|ONE|1.5", "3|TWO|NULL", "21|TWENTY|40", "31|NULL|60"}},
      {"DELETE FROM t WHERE B IS NULL OR A = 2", 2, {"3|TWO|NULL", "21|TWENTY|40"}},
      {"INSERT INTO t SELECT * FROM t", 2, {"3|TWO|NULL", "3|TWO|NULL", "21|TWENTY|40", "21|TWENTY|40"}},
      {"DELETE FROM t", 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const QueryRun run = Run(c.sql);
    EXPECT_EQ(run.rowsAffected, c.rows);
    EXPECT_FALSE(run.statement->Aborted());
    EXPECT_THAT(Table("t"), ElementsAreArray(c.after));
  }
}

TEST_F(ModifyTest, InsertSelectReadsLiveAndCannedSources) {
  CreateTable("t", {{"A", kFieldInteger}, {"B", kFieldString, 10}});
  CreateTable("u", {{"X", kFieldInteger}, {"Y", kFieldString, 20}});
  AppendRows("u", {{"1", "one"}, {"2", std::nullopt}, {"3", "three"}});
  struct Case {
    const char* sql;
    bool live;
    std::vector<std::string> after;
  };
  // The first two read u and can pass on its rows live. The third reads its own target, so its
  // result is a copy: 10 gives 11 and 30 gives 31, while a live read could meet the new 11 and go
  // on to 12. The NULL of row 2 joined with '!' gives '!'.
  const Case cases[] = {
      {"INSERT INTO t SELECT X * 10, Y FROM u WHERE X <> 2", true, {"10|one", "30|three"}},
      {"INSERT INTO t (B, A) SELECT Y || '!', X FROM u WHERE X = 2", true, {"2|!", "10|one", "30|three"}},
      {"INSERT INTO t SELECT A + 1, B FROM t WHERE A > 5", false, {"2|!", "10|one", "11|one", "30|three", "31|three"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const QueryRun run = Run(c.sql);
    EXPECT_EQ(run.statement->Query().SubQueries.front()->ResultIsLive != 0, c.live);
    EXPECT_THAT(Table("t"), ElementsAreArray(c.after));
  }
}

TEST_F(ModifyTest, SubQueryOnTheTargetSeesTheTableAsItWas) {
  // Whatever the indexes, the IN list is the table before the statement.
  const std::vector<std::vector<Index>> indexings = {
      {}, {{"ByA", {"A"}}}, {{"ByB", {"B"}}}, {{"ByA", {"A"}, true}, {"ByB", {"B"}, true}}};
  for (const auto& indexes : indexings) {
    SCOPED_TRACE(indexes.size());
    MakePairs(indexes);
    // The list is 2, 3, 4. Were it read again after the row 2|3 had gone, 3 would be missing and
    // the row with A = 3 would stay.
    EXPECT_EQ(Changed("DELETE FROM t WHERE A IN (SELECT B FROM t)"), 2);
    EXPECT_THAT(Table("t"), ElementsAre("1|2"));
    Run("DELETE FROM t");
    AppendRows("t", {{"1", "2"}, {"2", "3"}, {"3", "4"}});
    EXPECT_EQ(Changed("UPDATE t SET A = A + 10 WHERE A IN (SELECT B FROM t)"), 2);
    EXPECT_THAT(Table("t"), ElementsAre("1|2", "12|3", "13|4"));
    // The rows with A > 5 are 12 and 13, so NOT IN leaves only 1|2, which goes in with its columns
    // swapped as 2|1.
    EXPECT_EQ(Changed("INSERT INTO t SELECT B, A FROM t WHERE A NOT IN (SELECT A FROM t WHERE A > 5)"), 1);
    EXPECT_THAT(Table("t"), ElementsAre("1|2", "2|1", "12|3", "13|4"));
    database_->DeleteTable("t");
  }
}

TEST_F(ModifyTest, ParametersTakeTheirValuesAtEveryRun) {
  CreateTable("t", {{"A", kFieldInteger}, {"S", kFieldString, 10}, {"D", kFieldDate}});
  QueryRun insert{Prepare("INSERT INTO t VALUES (?, ?, ?)")};
  Execute(insert, {{kFieldInteger, "1"}, {kFieldString, "one", 10}, {kFieldDate, "2024-01-02"}});
  Execute(insert, {{kFieldInteger, "2"}, {kFieldString, std::nullopt, 10}, {kFieldDate, std::nullopt}});
  QueryRun update{Prepare("UPDATE t SET S = ? WHERE A = ?")};
  Execute(update, {{kFieldString, "eins", 10}, {kFieldInteger, "1"}});
  EXPECT_EQ(update.rowsAffected, 1);
  Execute(update, {{kFieldString, "zwei", 10}, {kFieldInteger, "2"}});
  // Still 1 rather than 2: the count belongs to the last run and is not added up.
  EXPECT_EQ(update.rowsAffected, 1);
  EXPECT_THAT(Table("t"), ElementsAre("1|eins|2024-01-02", "2|zwei|NULL"));
}

TEST_F(ModifyTest, PlanOfAChange) {
  MakePairs({{"ByA", {"A"}}});
  const QueryRun run = Run("UPDATE t SET B = 0 WHERE A >= 2", {}, {.wantPlan = true});
  for (const char* line : {"UPDATE t SET B = 0 WHERE A >= 2", "Tables Involved", "WHERE Clause Execution",
                           ">>>>> 2 rows affected in"}) {
    EXPECT_NE(run.plan.find(line), std::string::npos) << line << "\n" << run.plan;
  }
}

TEST_F(ModifyTest, JoinedTablesChooseTheRows) {
  CreateTable("t", {{"A", kFieldInteger}, {"B", kFieldInteger}});
  CreateTable("u", {{"X", kFieldInteger}, {"Y", kFieldInteger}}, {{"ByX", {"X"}}});
  AppendRows("t", {{"1", "0"}, {"2", "0"}, {"3", "0"}});
  AppendRows("u", {{"1", "10"}, {"1", "20"}, {"3", "30"}, {"4", "40"}});
  // A target row that two joined rows match is changed once per combined
  // row, the last time from the second one; both count.
  EXPECT_EQ(Changed("UPDATE t SET B = B + u.Y FROM t INNER JOIN u ON t.A = u.X"), 3);
  // Row 1 meets 10 and 20 and ends at 0 + 10 + 20 = 30, so the second change builds on the first.
  // Row 3 meets 30 once, which makes three changes.
  EXPECT_THAT(Table("t"), ElementsAre("1|30", "2|0", "3|30"));
  EXPECT_EQ(Changed("UPDATE t SET B = u.Y FROM t, u WHERE t.A = u.X AND u.Y > 15"), 2);
  EXPECT_THAT(Table("t"), ElementsAre("1|20", "2|0", "3|30"));
  // A DELETE removes such a row once.
  EXPECT_EQ(Changed("DELETE FROM t, u WHERE t.A = u.X"), 2);
  EXPECT_THAT(Table("t"), ElementsAre("2|0"));
  AppendRows("t", {{"4", "0"}, {"5", "0"}});
  // Only 4 has a partner in u now. For 2 and 5 the outer join supplies NULL for u.Y, and the
  // condition picks just these.
  EXPECT_EQ(Changed("DELETE FROM t LEFT OUTER JOIN u ON t.A = u.X WHERE u.Y IS NULL"), 2);
  EXPECT_THAT(Table("t"), ElementsAre("4|0"));
}

TEST_F(ModifyTest, TargetJoinedToItselfSeesTheTableAsItWas) {
  // As with a sub-query on the target: the joined copy is the table before
  // the statement, and a record that several rows match changes once.
  struct Case {
    const char* sql;
    int32_t rows;
    std::vector<std::string> after;
  };
  // In the third case row 1 meets three copies, row 2 two and row 3 one, six combined rows, but
  // each record changes once from its old B: 3 changes, not 6. In the last case 1 becomes 2 and 2
  // becomes 3, while 3 has no successor and stays.
  const Case cases[] = {
      {"DELETE FROM t, t t2 WHERE t.A = t2.B", 2, {"1|2"}},
      {"UPDATE t SET B = t.B + 10 FROM t INNER JOIN t t2 ON t2.B = t.A", 2, {"1|2", "2|13", "3|14"}},
      {"UPDATE t SET B = t.B + 100 FROM t, t t2 WHERE t2.A >= t.A", 3, {"1|102", "2|103", "3|104"}},
      {"UPDATE t SET A = t.A + 1 FROM t INNER JOIN t t2 ON t2.A = t.A + 1", 2, {"2|2", "3|3", "3|4"}},
  };
  const std::vector<std::vector<Index>> indexings = {{}, {{"ByA", {"A"}}}, {{"ByB", {"B"}}}};
  for (const Case& c : cases) {
    for (const auto& indexes : indexings) {
      SCOPED_TRACE(std::string(c.sql) + (indexes.empty() ? "" : " " + indexes[0].name));
      MakePairs(indexes);
      EXPECT_EQ(Changed(c.sql), c.rows);
      // Sorted by both columns, since the last case leaves two rows with A = 3.
      EXPECT_THAT(Table("t", "A, B"), ElementsAreArray(c.after));
      database_->DeleteTable("t");
    }
  }
  // Over several commit intervals.
  CreateTable("t", {{"A", kFieldInteger}, {"B", kFieldInteger}}, {{"ByB", {"B"}}});
  std::vector<Row> rows;
  for (int i = 1; i <= 200; ++i) rows.push_back({std::to_string(i), std::to_string(i + 1)});
  AppendRows("t", rows);
  // Column B holds 2 to 201, so every row but A = 1 matches. 199 deletes in steps of 7 make 28
  // full batches and 3 rows over; later batches must still find the B values of rows that earlier
  // ones have removed.
  EXPECT_EQ(Changed("DELETE FROM t, t t2 WHERE t.A = t2.B COMMIT INTERVAL 7"), 199);
  EXPECT_THAT(Table("t"), ElementsAre("1|2"));
  EXPECT_FALSE(database_->InTransaction());
}

TEST_F(ModifyTest, KeyMovingUpdateChangesEachRowOnce) {
  CreateTable("t", {{"A", kFieldInteger}, {"B", kFieldInteger}}, {{"ByA", {"A"}}});
  std::vector<Row> rows;
  for (int i = 1; i <= 50; ++i) rows.push_back({std::to_string(i), "0"});
  AppendRows("t", rows);
  // The index on A can feed the condition, and the update moves each row forward in it, so a scan
  // that met a row again would change it again. B counts the changes: a minimum and a maximum of 1
  // mean once per row.
  EXPECT_EQ(Changed("UPDATE t SET A = A + 1, B = B + 1 WHERE A >= 1"), 50);
  EXPECT_THAT(Rows("SELECT COUNT(*), MIN(A), MAX(A), MIN(B), MAX(B) FROM t"), ElementsAre("50|2|51|1|1"));
  // The right sides read the row as it was.
  EXPECT_EQ(Changed("UPDATE t SET A = B, B = A WHERE A = 2"), 1);
  // Row 2|1 becomes 1|2. Assigned one after the other, B would have taken the new A and become 1.
  EXPECT_THAT(Rows("SELECT A, B FROM t WHERE B = 2"), ElementsAre("1|2"));
}

TEST_F(ModifyTest, TextsLongerThanTheirColumnAreRefused) {
  CreateTable("t", {{"A", kFieldInteger}, {"S", kFieldString, 5}, {"N", kFieldBlob, 0, 0, kSubtypeMemo}});
  const std::string longText(600, 'x');
  Run("INSERT INTO t VALUES (1, 'abcde', 'memo')");
  Run("INSERT INTO t VALUES (2, 'xy', '" + longText + "')");
  struct Case {
    std::string sql;
    const char* message;
  };
  const Case cases[] = {
      {"INSERT INTO t VALUES (3, '1234567', 'm')",
       "A text of 7 characters is too long for column S of 5 characters in INSERT statement"},
      {"INSERT INTO t VALUES (3, '" + longText + "', 'm')",
       "A text of 600 characters is too long for column S of 5 characters in INSERT statement"},
      {"UPDATE t SET S = 'abcdef' WHERE A = 2",
       "A text of 6 characters is too long for column S of 5 characters in UPDATE statement"},
      // The first row fits, the second does not: neither changes.
      {"UPDATE t SET S = N", "A text of 600 characters is too long for column S of 5 characters in UPDATE statement"},
      {"INSERT INTO t (A, S) SELECT A + 10, N FROM t",
       "A text of 600 characters is too long for column S of 5 characters in INSERT statement"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string message;
    EXPECT_EQ(CodeOf([&] { Run(c.sql); }, &message), KORVEX_SQLEXEC);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_THAT(Rows("SELECT A, S, LENGTH(S), LENGTH(N) FROM t ORDER BY A"),
                ElementsAre("1|abcde|5|4", "2|xy|2|600"));
  }
  // Blanks beyond the width are dropped; a text that fits is kept whole.
  Run("UPDATE t SET S = 'ab   ' || '   ' WHERE A = 2");
  Run("UPDATE t SET S = N WHERE A = 1");
  EXPECT_THAT(Rows("SELECT A, S, LENGTH(S), LENGTH(N) FROM t ORDER BY A"), ElementsAre("1|memo|4|4", "2|ab|2|600"));
  // A NULL makes a memo NULL, not an empty BLOB with a value.
  Run("UPDATE t SET N = NULL WHERE A = 2");
  EXPECT_THAT(Rows("SELECT A FROM t WHERE N IS NULL"), ElementsAre("2"));
}

TEST_F(ModifyTest, ValuesThatDoNotFitAreRefused) {
  CreateTable("t", {{"A", kFieldInteger}, {"S", kFieldSmallInt}, {"D", kFieldDate}});
  struct Case {
    const char* sql;
    uint16_t code;
    const char* message;
  };
  // KORVEX_SQLEXEC goes with 70000, which parses but does not fit a small integer that ends at
  // 32767; the other cases carry the parse error. An empty message is found in every text, so in
  // those rows only the code is checked.
  const Case cases[] = {
      {"INSERT INTO t (A, S) VALUES (1, 70000)", KORVEX_SQLEXEC, "is outside the range of column S"},
      {"INSERT INTO t (A, D) VALUES (1, 'no date')", KORVEX_SQLPARSE, ""},
      {"INSERT INTO t (A, B) VALUES (1, 2)", KORVEX_SQLPARSE, "Expected column name but instead found B"},
      {"INSERT INTO t (A, S) VALUES (1)", KORVEX_SQLPARSE, "The number of columns must match match the number of values"},
      {"INSERT INTO t (A) VALUES (1, 2)", KORVEX_SQLPARSE, "The number of columns must match match the number of values"},
      {"INSERT INTO t VALUES (1, 2, '2024-01-01', 4)", KORVEX_SQLPARSE, "The number of columns must match"},
      {"INSERT INTO t (A) VALUES (A)", KORVEX_SQLPARSE, ""},
      {"UPDATE t SET X = 1", KORVEX_SQLPARSE, "Expected column name but instead found X"},
      {"UPDATE t SET t2.A = 1 FROM t, t2 WHERE t.A = t2.A", KORVEX_SQLPARSE,
       "Only columns from the table being updated can be assigned a value"},
      {"DELETE FROM t RIGHT OUTER JOIN t2 ON t.A = t2.A", KORVEX_SQLPARSE,
       "cannot be the target of a RIGHT OUTER JOIN"},
  };
  // The last two cases name t2, so it has to exist; otherwise they would fail over the missing
  // table and not with their own error.
  CreateTable("t2", {{"A", kFieldInteger}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string message;
    EXPECT_EQ(CodeOf([&] { Run(c.sql); }, &message), c.code) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  EXPECT_THAT(Table("t"), ElementsAre());
  Run("INSERT INTO t (A, D) VALUES (1, '2024-02-29')");
  EXPECT_THAT(Table("t"), ElementsAre("1|NULL|2024-02-29"));
}

TEST_F(ModifyTest, ZeroByteInsideAStatementIsRefused) {
  MakePairs();
  // The length is given because a string made from the literal alone would end at the zero byte.
  // 13 characters, the zero and 12 more make 26; 18, the 2 of the line break, the zero and 11 make
  // 32.
  const std::string sqls[] = {std::string("DELETE FROM t\0 WHERE A = 1", 26),
                              std::string("UPDATE t SET B = 0\r\n\0WHERE A = 2", 32)};
  const int32_t columns[] = {14, 1};
  for (size_t i = 0; i < std::size(sqls); ++i) {
    SCOPED_TRACE(i);
    std::string message;
    EXPECT_EQ(CodeOf([&] { Run(sqls[i]); }, &message), KORVEX_SQLPARSE);
    EXPECT_NE(message.find("Illegal zero character in SQL statement at line " + std::to_string(i + 1) +
                           ", column " + std::to_string(columns[i])),
              std::string::npos)
        << message;
  }
  // Cut at the zero, the statements would be "DELETE FROM t" and an UPDATE of every row, so the
  // untouched rows show that neither ran.
  EXPECT_THAT(Table("t"), ElementsAre("1|2", "2|3", "3|4"));
}

// ---- Transactions and commit intervals ------------------------------------------------------

class CommitIntervalTest : public ModifyTest {
 protected:
  // 1000 rows of 104 bytes each (the 25-byte header included; records are
  // padded to 8 bytes): the own transaction commits every 2 x 32768 div 104
  // = 630 rows.
  void SetUp() override {
    // Each row starts with A equal to B, which Changes() relies on, and the unique index on B is
    // what the failing update runs into.
    CreateTable("t", {{"A", kFieldInteger}, {"B", kFieldInteger}, {"S", kFieldString, 60}}, {{"ByB", {"B"}, true}});
    std::vector<Row> rows;
    for (int i = 1; i <= 1000; ++i) rows.push_back({std::to_string(i), std::to_string(i), "s"});
    AppendRows("t", rows);
    TDataCursor cursor(*database_, false);
    cursor.SetTableName("t");
    cursor.OpenCursor();
    // The tests below count on 630 rows per batch (65536 / 104 = 630.15). Another record size
    // would break them with no visible reason, so the setup stops here.
    ASSERT_EQ(cursor.GetPhysicalRecordSize(), 104);
  }

  std::string Changes() { return Rows("SELECT COUNT(*) FROM t WHERE A <> B")[0]; }
};

TEST_F(CommitIntervalTest, AbortKeepsTheCommittedBatches) {
  auto statement = Prepare("UPDATE t SET A = A + 100000");
  // Stops the run at 70 percent.
  statement->SetQueryProgressCallback(nullptr, [](void*, uint16_t percent, bool& abort) { abort = percent >= 70; });
  QueryRun run{std::move(statement)};
  Execute(run);
  EXPECT_TRUE(run.statement->Aborted());
  EXPECT_EQ(run.rowsAffected, 630);
  EXPECT_EQ(Changes(), "630");
}

TEST_F(CommitIntervalTest, AbortInTheSubQueryChangesNothing) {
  QueryRun run{Prepare("DELETE FROM t WHERE A IN (SELECT B FROM t WHERE B > 10)")};
  Execute(run);
  EXPECT_EQ(run.rowsAffected, 990);
  // The first run leaves ten rows, with B from 1 to 10. This row gives the second run something to
  // delete, so its zero rows affected are due to the abort and not to an empty list.
  AppendRows("t", {{"11", "11", "s"}});
  run.statement->SetQueryProgressCallback(nullptr, [](void*, uint16_t, bool& abort) { abort = true; });
  Execute(run);
  EXPECT_TRUE(run.statement->Aborted());
  EXPECT_EQ(run.rowsAffected, 0);
  EXPECT_THAT(Rows("SELECT COUNT(*) FROM t"), ElementsAre("11"));
}

TEST_F(CommitIntervalTest, FailureKeepsTheCommittedBatches) {
  // Row 700 would take the key of row 1000: a key violation after the
  // first batch.
  std::string message;
  // Adding 5000 keeps B unique and clear of 1000, so row 700 alone collides, with row 1000 that
  // has not been reached yet. Rows 631 to 699 were changed but not committed, and go back.
  QueryRun run{Prepare("UPDATE t SET B = CASE WHEN A = 700 THEN 1000 ELSE B + 5000 END")};
  EXPECT_EQ(CodeOf([&] { Execute(run); }, &message), KORVEX_KEYVIOL) << message;
  EXPECT_EQ(run.statement->RowsAffected(), 630);
  EXPECT_EQ(Changes(), "630");
  EXPECT_FALSE(database_->InTransaction());
}

TEST_F(CommitIntervalTest, IntervalInsideTheCallersTransaction) {
  Run("START TRANSACTION");
  EXPECT_EQ(Changed("UPDATE t SET A = A + 100000 WHERE A <= 25 COMMIT INTERVAL 10"), 25);
  // An interval commit makes its rows durable but does not leave the caller without a transaction,
  // so the ROLLBACK below still has one to end.
  EXPECT_TRUE(database_->InTransaction());
  Run("ROLLBACK");
  // The interval commits made 20 rows durable; the last 5 went back.
  EXPECT_EQ(Changes(), "20");
  // Without an interval the caller's rollback takes everything back.
  Run("START TRANSACTION");
  EXPECT_EQ(Changed("DELETE FROM t WHERE B <= 100"), 100);
  Run("ROLLBACK");
  EXPECT_THAT(Rows("SELECT COUNT(*) FROM t"), ElementsAre("1000"));
  Run("START TRANSACTION");
  EXPECT_EQ(Changed("DELETE FROM t WHERE B <= 100"), 100);
  Run("COMMIT");
  EXPECT_THAT(Rows("SELECT COUNT(*) FROM t"), ElementsAre("900"));
}

TEST_F(ModifyTest, TransactionStatementErrors) {
  const std::string name = database_->GetDisplayName();
  struct Case {
    const char* sql;
    std::string message;  // empty: runs
  };
  // The rows depend on the transaction state left by those before: the first START opens one, the
  // second is refused without closing it, and COMMIT FLUSH ends it, so the last COMMIT has nothing
  // to end.
  const Case cases[] = {
      {"COMMIT", "No transaction in progress for " + name + " database"},
      {"ROLLBACK", "No transaction in progress for " + name + " database"},
      {"START TRANSACTION", ""},
      {"START TRANSACTION", "Transaction already in progress for " + name + " database"},
      {"COMMIT FLUSH", ""},
      {"COMMIT", "No transaction in progress for " + name + " database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string message;
    EXPECT_EQ(CodeOf([&] { Run(c.sql); }, &message), c.message.empty() ? 0 : KORVEX_SQLEXEC);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

// The second process opens the folder with an engine of its own and
// answers the number of rows of t.
std::string CountInSecondProcess(const std::string& folder) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe[0]);
    std::string answer;
    try {
      TDataEngine engine;
      testing::UseShortLockRetries(engine);
      engine.Startup(kDefaultLockFileName, TServerSettings{});
      TDataDirectory& database = engine.CreateSession().OpenDirectory("peer", folder, true, false, false);
      TQueryStatement statement(database);
      statement.Prepare("SELECT COUNT(*) FROM t", 1, 1);
      TDataCursor* cursor = nullptr;
      std::string plan;
      statement.Execute(cursor, 0, nullptr, nullptr, false, plan);
      std::vector<uint8_t> record(cursor->RecordSize(), 0);
      cursor->SetToBegin();
      cursor->GetNextRecord(record.data());
      bool isNull = false;
      uint8_t value[8] = {};
      cursor->GetFieldValue(1, record.data(), value, isNull);
      answer = std::to_string(varnis::platform::DecodeFixed32(value));
    } catch (const std::exception& e) {
      // An error travels the same way as the number, so the parent's comparison shows its text in
      // place of a count.
      answer = e.what();
    }
    // The child then leaves with _exit, which skips the exit handlers and static destructors it
    // inherited; returning would carry on with the parent's tests in a second process.
    [[maybe_unused]] const ssize_t written = ::write(pipe[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string answer;
  char buffer[256];
  // read gives 0 only when no writing end is open any more, so the parent has to close its own
  // first or this loop would never end. Reading comes before waitpid, since a child blocked on a
  // full pipe would never exit.
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return answer;
}

TEST_F(ModifyTest, SecondProcessSeesOnlyCommittedRows) {
  MakePairs();
  Run("START TRANSACTION");
  Run("INSERT INTO t VALUES (7, 8)");
  EXPECT_EQ(Changed("INSERT INTO t SELECT A + 10, B FROM t"), 4);
  // The session sees its own uncommitted work: 3 rows, 1 inserted, then copies of those 4. The
  // second process still counts 3.
  EXPECT_THAT(Rows("SELECT COUNT(*) FROM t"), ElementsAre("8"));
  EXPECT_EQ(CountInSecondProcess(dir_.path()), "3");
  Run("COMMIT");
  EXPECT_EQ(CountInSecondProcess(dir_.path()), "8");
}

// ---- The application's branch deletes ------------------------------------------------------

TEST_F(ModifyTest, BranchDeleteRemovesExactlyTheBranch) {
  CreateTable("GKCUSTOM", {{"ID", kFieldInteger}, {"OZ", kFieldString, 40}}, {{"ByOZ", {"OZ"}}});
  CreateTable("RGCUSTOM", {{"ID", kFieldInteger}, {"PID", kFieldInteger}}, {{"PIDRGWORD", {"PID"}}});
  // 'A.1%' takes in A.1, A.1.1, A.10 and A.1_, which are the IDs 2, 3, 4 and 8. A.2 and B.1 do not
  // begin so, and a.1 stays because case counts.
  AppendRows("GKCUSTOM", {{"1", "A"}, {"2", "A.1"}, {"3", "A.1.1"}, {"4", "A.10"}, {"5", "A.2"}, {"6", "B.1"},
                          {"7", "a.1"}, {"8", "A.1_"}});
  AppendRows("RGCUSTOM", {{"10", "1"}, {"11", "2"}, {"12", "3"}, {"13", "3"}, {"14", "4"}, {"15", "6"}, {"16", "7"},
                          {"17", "8"}, {"18", std::nullopt}});
  // The rows of RGCUSTOM go first, while the sub-query can still look up their parents. The PIDs
  // 2, 3, 3, 4 and 8 make five; the row whose PID is NULL matches nothing and stays.
  EXPECT_EQ(Changed("delete from \"RGCUSTOM\" RGW where RGW.PID in (select GK.ID from \"GKCUSTOM\" GK "
                    "where GK.OZ like 'A.1%')"),
            5);
  EXPECT_EQ(Changed("delete from \"GKCUSTOM\" GK where GK.OZ like 'A.1%'"), 4);
  EXPECT_THAT(Table("GKCUSTOM", "ID"), ElementsAre("1|A", "5|A.2", "6|B.1", "7|a.1"));
  EXPECT_THAT(Table("RGCUSTOM", "ID"), ElementsAre("10|1", "15|6", "16|7", "18|NULL"));
}

}  // namespace
}  // namespace korvex::sql_test
