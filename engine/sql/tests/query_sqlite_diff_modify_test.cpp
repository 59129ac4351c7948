// INSERT, UPDATE and DELETE against SQLite 3: sequences of statements run on
// the seeded corpus of both engines (sqlite_diff_support.h); after every
// statement both report the same number of rows changed and both tables
// hold the same rows: the changed table after every statement, both tables
// after every sequence, compared whole (every column, every row).
//
// Each step is written twice where the dialects differ: the engine's
// statement and SQLite's. The differences are the engine's rules that the
// SELECT differential lists (two-valued logic, the empty text is NULL) and
// these of its own:
//   - a boolean is written TRUE and FALSE, in SQLite 1 and 0;
//   - a date constant is a text in the engine, a day number in SQLite;
//   - a text longer than its column is refused by the engine unless only
//     blanks lie past the width, and a stored text loses its trailing
//     blanks (SQLite keeps them; its form trims with RTRIM);
//   - IN matches a NULL value with a NULL element (the = rule).
// Wide texts take part in no expression of the engine, so no statement
// assigns the WIDE column; it is compared like every other column.
// UPDATE and DELETE with joins: SQLite's UPDATE ... FROM takes one joined
// row per target row, so the joins here match at most one; a DELETE over
// several tables is an IN (SELECT ...) in SQLite, and the last one matches
// several joined rows per deleted row. A target joined to itself reads the
// table as it was, like SQLite's IN (SELECT ...) on the same table.
// Every sequence also runs inside START TRANSACTION ... COMMIT.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/sql/tests/sqlite_diff_support.h"

namespace korvex::sql_test {
namespace {

struct Step {
  std::string korvex;
  std::string sqlite;  // empty: the same text
};

struct Sequence {
  const char* table;  // the table its statements change
  std::vector<Step> steps;
};

std::string Day(const char* text) { return std::to_string(EngineTextToDayNumber(text)); }

std::vector<Sequence> Sequences() {
  return {
      {"AUFTRAG",
       {
           {"UPDATE AUFTRAG SET CITY = KUNDEN.CITY, QTY = KUNDEN.RANK FROM AUFTRAG INNER JOIN KUNDEN "
            "ON AUFTRAG.KID = KUNDEN.ID WHERE KUNDEN.QTY > 0",
            "UPDATE AUFTRAG SET CITY = KUNDEN.CITY, QTY = KUNDEN.RANK FROM KUNDEN WHERE AUFTRAG.KID = KUNDEN.ID AND "
            "KUNDEN.QTY > 0"},
           {"UPDATE AUFTRAG SET KID = KID + 1 FROM AUFTRAG, KUNDEN WHERE AUFTRAG.KID = KUNDEN.ID AND "
            "KUNDEN.ACTIVE = TRUE",
            "UPDATE AUFTRAG SET KID = KID + 1 FROM KUNDEN WHERE AUFTRAG.KID = KUNDEN.ID AND KUNDEN.ACTIVE = 1"},
           {"DELETE FROM AUFTRAG INNER JOIN KUNDEN ON AUFTRAG.KID = KUNDEN.ID WHERE KUNDEN.NAME LIKE 'M%'",
            "DELETE FROM AUFTRAG WHERE KID IN (SELECT ID FROM KUNDEN WHERE NAME LIKE 'M%')"},
           {"DELETE FROM AUFTRAG LEFT OUTER JOIN KUNDEN ON AUFTRAG.KID = KUNDEN.ID WHERE KUNDEN.ID IS NULL",
            "DELETE FROM AUFTRAG WHERE KID IS NULL OR KID NOT IN (SELECT ID FROM KUNDEN)"},
           {"DELETE FROM KUNDEN, AUFTRAG WHERE KUNDEN.ID = AUFTRAG.KID AND AUFTRAG.QTY > 0",
            "DELETE FROM KUNDEN WHERE ID IN (SELECT KID FROM AUFTRAG WHERE QTY > 0)"},
       }},
      {"AUFTRAG",
       {
           {"INSERT INTO AUFTRAG VALUES (41, 5, 'Bonn', 7)", ""},
           {"INSERT INTO AUFTRAG (QTY, ONR) VALUES (9, 42)", ""},
           {"INSERT INTO AUFTRAG (ONR, CITY) VALUES (43, 'eine lange Stadt   ')",
            "INSERT INTO AUFTRAG (ONR, CITY) VALUES (43, RTRIM('eine lange Stadt   '))"},
           {"UPDATE AUFTRAG SET QTY = QTY * 2 WHERE KID < 30", ""},
           {"DELETE FROM AUFTRAG WHERE CITY = 'Bonn'", ""},
           {"INSERT INTO AUFTRAG SELECT ONR + 100, KID, CITY, QTY FROM AUFTRAG WHERE QTY > 200", ""},
           {"UPDATE AUFTRAG SET CITY = 'K\xF6ln', KID = KID + 1000 WHERE KID IN (SELECT ID FROM KUNDEN WHERE QTY > "
            "20000)",
            ""},
           {"DELETE FROM AUFTRAG WHERE KID IN (SELECT KID FROM AUFTRAG WHERE QTY < 100)",
            "DELETE FROM AUFTRAG WHERE KID IN (SELECT KID FROM AUFTRAG WHERE QTY < 100) OR (KID IS NULL AND "
            "EXISTS (SELECT 1 FROM AUFTRAG WHERE QTY < 100 AND KID IS NULL))"},
           {"UPDATE AUFTRAG SET ONR = QTY, QTY = ONR WHERE ONR BETWEEN 10 AND 30", ""},
           {"DELETE FROM AUFTRAG WHERE ONR > 100", ""},
           {"INSERT INTO AUFTRAG (ONR, KID, CITY) SELECT ID, QTY, CITY FROM KUNDEN WHERE NAME LIKE 'M%'", ""},
           {"INSERT INTO AUFTRAG (ONR, KID, CITY, QTY) SELECT ID + 500, RANK, CITY || '-', QTY * 2 FROM KUNDEN "
            "WHERE QTY BETWEEN 0 AND 5000",
            "INSERT INTO AUFTRAG (ONR, KID, CITY, QTY) SELECT ID + 500, RANK, COALESCE(CITY, '') || '-', QTY * 2 "
            "FROM KUNDEN WHERE QTY BETWEEN 0 AND 5000"},
           {"INSERT INTO AUFTRAG (ONR, KID, QTY) SELECT ID + 600, RANK * 2, QTY FROM KUNDEN WHERE QTY < 0", ""},
           {"DELETE FROM AUFTRAG", ""},
       }},
      {"KUNDEN",
       {
           {"UPDATE KUNDEN SET NAME = CITY, CITY = NAME WHERE ID <= 20", ""},
           {"UPDATE KUNDEN SET RANK = RANK + 1, BIG = BIG - 7, PRICE = PRICE / 2, AMOUNT = AMOUNT * 3, "
            "BORN = BORN + 1 WHERE ACTIVE = TRUE",
            "UPDATE KUNDEN SET RANK = RANK + 1, BIG = BIG - 7, PRICE = PRICE / 2, AMOUNT = AMOUNT * 3, "
            "BORN = BORN + 1 WHERE ACTIVE = 1"},
           {"DELETE FROM KUNDEN WHERE NAME LIKE 'M%'", ""},
           {"INSERT INTO KUNDEN (ID, NAME, CITY, QTY, NOTE, PIC) SELECT ID + 1000, CITY, NAME, QTY, NOTE, PIC "
            "FROM KUNDEN WHERE QTY > 10000",
            ""},
           {"UPDATE KUNDEN SET NOTE = NULL, PIC = NULL WHERE ID > 1000 AND ID < 1030", ""},
           {"UPDATE KUNDEN SET NOTE = NAME WHERE RANK > 100", ""},
           {"INSERT INTO KUNDEN (ID, BORN, ACTIVE, NAME) VALUES (2000, '1999-12-31', FALSE, 'Zo\xEB')",
            "INSERT INTO KUNDEN (ID, BORN, ACTIVE, NAME) VALUES (2000, " + Day("1999-12-31") + ", 0, 'Zo\xEB')"},
           {"UPDATE KUNDEN SET CITY = NAME, QTY = STOCK WHERE QTY < 0", ""},
           {"DELETE FROM KUNDEN WHERE QTY IN (SELECT QTY FROM KUNDEN WHERE ID > 1000 AND ID < 2000)", ""},
           {"UPDATE KUNDEN SET STOCK = STOCK + 1 WHERE CITY IN ('Bonn', 'Berlin') AND STOCK < 60000", ""},
           {"UPDATE KUNDEN SET QTY = KUNDEN.QTY + 1 FROM KUNDEN INNER JOIN KUNDEN K2 ON K2.RANK = KUNDEN.ID",
            "UPDATE KUNDEN SET QTY = QTY + 1 WHERE ID IN (SELECT RANK FROM KUNDEN)"},
           {"UPDATE KUNDEN SET ID = KUNDEN.ID + 1 FROM KUNDEN INNER JOIN KUNDEN K2 ON K2.ID = KUNDEN.ID - 1 "
            "WHERE KUNDEN.ID < 40",
            "UPDATE KUNDEN SET ID = ID + 1 WHERE ID < 40 AND ID - 1 IN (SELECT ID FROM KUNDEN)"},
           {"DELETE FROM KUNDEN, KUNDEN K2 WHERE KUNDEN.ID = K2.ID + 1 AND KUNDEN.ID > 50",
            "DELETE FROM KUNDEN WHERE ID > 50 AND ID IN (SELECT ID + 1 FROM KUNDEN)"},
           {"DELETE FROM KUNDEN WHERE BORN < '1960-01-01'", "DELETE FROM KUNDEN WHERE BORN < " + Day("1960-01-01")},
       }},
  };
}

class ModifyDifferential : public SqliteDifferential {
 protected:
  // The table (every column, every row) as sorted row texts of each engine.
  void ExpectSameTable(const std::string& table, const std::string& after) {
    std::vector<Kind> kinds;
    for (const auto& c : table == "KUNDEN" ? CustomerColumns() : OrderColumns())
      kinds.push_back({c.column.type, c.column.subtype, c.column.size});
    std::vector<std::string> engine = EngineRows("SELECT * FROM " + table);
    std::vector<std::string> sqlite = SqliteRows("SELECT * FROM " + table, kinds);
    std::sort(engine.begin(), engine.end());
    std::sort(sqlite.begin(), sqlite.end());
    EXPECT_EQ(engine, sqlite) << table << " after " << after;
  }

  // Runs the step on both; the rows changed must agree.
  void RunStep(const Step& step) {
    int32_t engineRows = -1;
    try {
      engineRows = Run(step.korvex).rowsAffected;
    } catch (const EKORVEXEngineError& e) {
      ADD_FAILURE() << step.korvex << ": " << e.what();
    }
    sqlite_.Exec(step.sqlite.empty() ? step.korvex : step.sqlite);
    const std::vector<std::string> changes = SqliteRows("SELECT changes()", {Kind{kFieldInteger}});
    EXPECT_EQ(std::to_string(engineRows), changes.empty() ? "" : changes.front()) << step.korvex;
  }

  void RunSequence(const Sequence& sequence, bool inTransaction) {
    if (inTransaction) {
      Run("START TRANSACTION");
      sqlite_.Exec("BEGIN");
    }
    for (const Step& step : sequence.steps) {
      RunStep(step);
      ExpectSameTable(sequence.table, step.korvex);
    }
    if (inTransaction) {
      Run("COMMIT");
      sqlite_.Exec("COMMIT");
    }
    ExpectSameTable("KUNDEN", "the sequence");
    ExpectSameTable("AUFTRAG", "the sequence");
  }
};

TEST_F(ModifyDifferential, SequencesLeaveTheSameTables) {
  for (const Sequence& sequence : Sequences()) {
    SCOPED_TRACE(sequence.table);
    RunSequence(sequence, false);
  }
}

TEST_F(ModifyDifferential, SequencesInATransactionLeaveTheSameTables) {
  for (const Sequence& sequence : Sequences()) {
    SCOPED_TRACE(sequence.table);
    RunSequence(sequence, true);
  }
}

}  // namespace
}  // namespace korvex::sql_test
