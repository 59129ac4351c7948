// Single-table SELECTs against SQLite 3: a seeded corpus of two tables
// (every column type, umlauts, NULLs) is written to both engines, and
// generated statements run on both must give the same rows.
//
// The statements are generated twice from one description: in the engine's
// dialect and in SQLite's. SQLite's text follows the engine's own rules
// wherever the two dialects differ on purpose, so that the rows can be
// compared at all; every such rule is one entry of kEngineRules below, and
// the test EngineRulesDifferFromPlainSql shows for each that the plain SQL
// form really answers differently.
//
// The corpus, SQLite's database and the fixture are in sqlite_diff_support.h.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/sql/tests/sqlite_diff_support.h"

namespace korvex::sql_test {
namespace {

// ---- The engine's rules in SQLite's dialect ------------------------------------------------

// Where the engine deliberately answers otherwise than plain SQL. Each rule
// comes with a statement it decides: in the engine's dialect, in plain SQL
// for SQLite (which answers otherwise), and in the form by the engine's
// rule that the generated statements use (which answers alike). `kinds`
// gives the engine type of each selected column (see KindsOf).
struct EngineRule {
  const char* rule;
  const char* korvex;
  const char* plainSqlite;
  const char* ruledSqlite;  // null: no SQLite form, see `engineError` and `orderOnly`
  const char* kinds;
  const char* engineError = nullptr;  // the engine refuses the statement with this message
  bool orderOnly = false;             // the same rows in another order
};

const EngineRule kEngineRules[] = {
    {"Two-valued logic: a comparison never yields NULL; = holds for two NULLs and fails for one, <> is its "
     "opposite, > and < fail on any NULL, so NOT (x > c) holds where x is NULL.",
     "SELECT ID FROM KUNDEN WHERE NOT (QTY > 1000)", "SELECT ID FROM KUNDEN WHERE NOT (QTY > 1000)",
     "SELECT ID FROM KUNDEN WHERE NOT COALESCE(QTY > 1000, 0)", "i"},
    {"Two-valued logic: x = NULL holds where x is NULL.", "SELECT ID FROM KUNDEN WHERE BORN = NULL",
     "SELECT ID FROM KUNDEN WHERE BORN = NULL", "SELECT ID FROM KUNDEN WHERE BORN IS NULL", "i"},
    {"A NULL text orders as the empty text: NAME < 'B' holds where NAME is NULL.",
     "SELECT ID FROM KUNDEN WHERE NAME < 'B'", "SELECT ID FROM KUNDEN WHERE NAME < 'B'",
     "SELECT ID FROM KUNDEN WHERE COALESCE(NAME, '') < 'B'", "i"},
    {"'' is the NULL text: NAME = '' holds where NAME is NULL (an empty text is stored as NULL, and a text result "
     "of length 0 is NULL).",
     "SELECT ID FROM KUNDEN WHERE NAME = ''", "SELECT ID FROM KUNDEN WHERE NAME = ''",
     "SELECT ID FROM KUNDEN WHERE NAME IS NULL", "i"},
    {"LIKE with a NULL value is FALSE, so NOT LIKE holds where the value is NULL.",
     "SELECT ID FROM KUNDEN WHERE NAME NOT LIKE 'M%'", "SELECT ID FROM KUNDEN WHERE NAME NOT LIKE 'M%'",
     "SELECT ID FROM KUNDEN WHERE NOT COALESCE(NAME LIKE 'M%', 0)", "i"},
    {"IN compares by the = rule: a NULL tested value matches a NULL element.",
     "SELECT ID FROM KUNDEN WHERE AMOUNT IN (NULL, 1.5)", "SELECT ID FROM KUNDEN WHERE AMOUNT IN (NULL, 1.5)",
     "SELECT ID FROM KUNDEN WHERE AMOUNT IS NULL OR AMOUNT IS 1.5", "i"},
    {"NOT IN (SELECT ...) holds unless the sub-query has a row equal by the = rule; a NULL among the sub-query's "
     "values does not make it fail for every row.",
     "SELECT ID FROM KUNDEN WHERE CITY NOT IN (SELECT CITY FROM AUFTRAG WHERE CITY IS NULL OR CITY = 'Bonn')",
     "SELECT ID FROM KUNDEN WHERE CITY NOT IN (SELECT CITY FROM AUFTRAG WHERE CITY IS NULL OR CITY = 'Bonn')",
     "SELECT ID FROM KUNDEN WHERE NOT EXISTS (SELECT 1 FROM AUFTRAG WHERE (CITY IS NULL OR CITY = 'Bonn') "
     "AND AUFTRAG.CITY IS KUNDEN.CITY)",
     "i"},
    {"A boolean column as a condition counts NULL as FALSE, so NOT ACTIVE holds where ACTIVE is NULL.",
     "SELECT ID FROM KUNDEN WHERE NOT ACTIVE", "SELECT ID FROM KUNDEN WHERE NOT ACTIVE",
     "SELECT ID FROM KUNDEN WHERE NOT COALESCE(ACTIVE, 0)", "i"},
    {"The division of two integers is a float.", "SELECT ID, QTY / 4 FROM KUNDEN", "SELECT ID, QTY / 4 FROM KUNDEN",
     "SELECT ID, CAST(QTY AS REAL) / 4 FROM KUNDEN", "if"},
    {"The text functions read a NULL text as the empty text: LENGTH(NULL) is 0.",
     "SELECT ID, LENGTH(NAME) FROM KUNDEN", "SELECT ID, LENGTH(NAME) FROM KUNDEN",
     "SELECT ID, COALESCE(LENGTH(NAME), 0) FROM KUNDEN", "ii"},
    {"Concatenation ignores NULL: NAME || CITY is CITY where NAME is NULL.", "SELECT ID, NAME || CITY FROM KUNDEN",
     "SELECT ID, NAME || CITY FROM KUNDEN", "SELECT ID, COALESCE(NAME, '') || COALESCE(CITY, '') FROM KUNDEN", "is"},
    {"UPPER maps every letter of the character set; SQLite's maps only ASCII letters.",
     "SELECT ID, UPPER(CITY) FROM KUNDEN", "SELECT ID, UPPER(CITY) FROM KUNDEN",
     "SELECT ID, REPLACE(REPLACE(UPPER(CITY), '\xF6', '\xD6'), '\xFC', '\xDC') FROM KUNDEN", "is"},
    {"Integer arithmetic whose result does not fit its type raises an error; SQLite goes on in floating point.",
     "SELECT ID, QTY * 100000 FROM KUNDEN", "SELECT ID, QTY * 100000 FROM KUNDEN", nullptr, "ii",
     "Integer overflow"},
    {"Texts sort by the locale's collation (LOCALE CODE, else the first table's locale): in German \xC4rger comes "
     "among the A; SQLite's BINARY collation compares the bytes.",
     "SELECT ID, NAME FROM KUNDEN WHERE NAME IS NOT NULL ORDER BY NAME, ID LOCALE CODE 1031",
     "SELECT ID, NAME FROM KUNDEN WHERE NAME IS NOT NULL ORDER BY NAME, ID", nullptr, "is", nullptr, true},
};

// ---- Statements in both dialects -----------------------------------------------------------------------

// One expression or condition in the engine's dialect and in SQLite's
// (written by the engine's rules), with the kind of its value.
struct Both {
  std::string korvex;
  std::string sqlite;
  Kind kind;
};

class StatementGenerator {
 public:
  explicit StatementGenerator(uint32_t seed) : random_(seed) {}

  // A SELECT over the customers; `sqlite` gets SQLite's form, `kinds` the
  // kinds of the select items. Every statement selects ID first.
  std::string Select(std::string& sqlite, std::vector<Kind>& kinds, bool& ordered) {
    std::vector<Both> items = {Column("ID")};
    for (int64_t i = 0, n = Uniform(random_, 1, 4); i < n; ++i) items.push_back(Chance(50) ? AnyColumn() : Value());
    std::string korvexTail, sqliteTail;
    if (Chance(80)) {
      const Both where = Condition(2);
      korvexTail += " WHERE " + where.korvex;
      sqliteTail += " WHERE " + where.sqlite;
    }
    ordered = Chance(60);
    if (ordered) {
      // A key of one or two columns, then ID, so that the order is total.
      // The engine orders by result columns: a key not selected is added.
      std::string korvexOrder, sqliteOrder;
      for (int64_t i = 0, n = Uniform(random_, 1, 2); i < n; ++i) {
        const Both key = OrderColumn();
        if (std::none_of(items.begin(), items.end(), [&](const Both& b) { return b.korvex == key.korvex; }))
          items.push_back(key);
        const char* direction = Chance(40) ? " DESC" : "";
        // By name or by the column's number.
        std::string korvexKey = key.korvex, sqliteKey = key.sqlite;
        if (Chance(30)) {
          const auto at =
              std::find_if(items.begin(), items.end(), [&](const Both& b) { return b.korvex == key.korvex; });
          korvexKey = sqliteKey = std::to_string(at - items.begin() + 1);
        }
        korvexOrder += korvexKey + direction + ", ";
        sqliteOrder += sqliteKey + direction + ", ";
      }
      korvexTail += " ORDER BY " + korvexOrder + "ID";
      sqliteTail += " ORDER BY " + sqliteOrder + "ID";
      if (Chance(35)) {
        const std::string n = std::to_string(Uniform(random_, 1, 12));
        korvexTail += " TOP " + n;
        sqliteTail += " LIMIT " + n;
      }
    }
    std::string korvexList, sqliteList;
    kinds.clear();
    for (const Both& item : items) {
      korvexList += (korvexList.empty() ? "" : ", ") + item.korvex;
      sqliteList += (sqliteList.empty() ? "" : ", ") + item.sqlite;
      kinds.push_back(item.kind);
    }
    sqlite = "SELECT " + sqliteList + " FROM KUNDEN" + sqliteTail;
    return "SELECT " + korvexList + " FROM KUNDEN" + korvexTail;
  }

 private:
  bool Chance(int percent) { return Uniform(random_, 0, 99) < percent; }
  int64_t Pick(int64_t n) { return Uniform(random_, 0, n - 1); }

  static Both Column(const std::string& name) {
    for (const CorpusColumn& c : CustomerColumns()) {
      if (c.column.name == name) return {name, name, {c.column.type, c.column.subtype, c.column.size}};
    }
    ADD_FAILURE() << name;
    return {};
  }

  // Any column; in conditions not WIDE: wide texts take part in no
  // expression.
  Both AnyColumn(bool inCondition = false) {
    static const std::vector<CorpusColumn> columns = CustomerColumns();
    for (;;) {
      const std::string& name = columns[static_cast<size_t>(Pick(static_cast<int64_t>(columns.size())))].column.name;
      if (!(inCondition && name == "WIDE")) return Column(name);
    }
  }

  Both OrderColumn() {
    static const std::vector<std::string> names = {"NAME", "CITY", "ACTIVE", "RANK", "QTY",   "STOCK",
                                                   "BIG",  "PRICE", "AMOUNT", "BORN", "START", "STAMP"};
    return Column(PickOf(random_, names));
  }

  // A literal of the column's kind, taken from the values the corpus uses.
  Both Literal(const std::string& column) {
    static const std::vector<CorpusColumn> columns = CustomerColumns();
    for (const CorpusColumn& c : columns) {
      if (c.column.name != column) continue;
      const std::string text = c.value(random_, static_cast<int>(Pick(kCustomerRows)));
      const Kind kind{c.column.type, c.column.subtype, c.column.size};
      return LiteralOf(kind, text);
    }
    ADD_FAILURE() << column;
    return {};
  }

  static Both LiteralOf(const Kind& kind, const std::string& text) {
    const SqliteValue v = SqliteValueOf(kind, text);
    switch (kind.type) {
      case kFieldString:
      case kFieldBlob:
      case kFieldDate:
      case kFieldTime:
      case kFieldTimestamp: {
        std::string sqlite;
        if (v.type == SQLITE_TEXT) sqlite = Quoted(Latin1Of(v.bytes));
        else if (v.type == SQLITE_FLOAT) sqlite = FloatToEngineText(v.real);
        else sqlite = std::to_string(v.integer);
        return {Quoted(text), sqlite, kind};
      }
      case kFieldBoolean: return {text == "True" ? "TRUE" : "FALSE", text == "True" ? "1" : "0", kind};
      default: return {text, text, kind};
    }
  }

  // A computed value: arithmetic and the text functions both dialects have.
  Both Value() {
    switch (Pick(20)) {
      case 0: return {"QTY + RANK", "QTY + RANK", {kFieldInteger}};
      case 1: return {"QTY * 3", "QTY * 3", {kFieldInteger}};
      case 2: return {"BIG - QTY", "BIG - QTY", {kFieldLargeInt}};
      case 3: return {"QTY / 4", "CAST(QTY AS REAL) / 4", {kFieldFloat}};
      case 4: return {"QTY MOD 7", "QTY % 7", {kFieldInteger}};
      case 5: return {"PRICE * 2 + 1", "PRICE * 2 + 1", {kFieldFloat}};
      case 6: return {"AMOUNT + 1", "AMOUNT + 1", {kFieldBcd}};
      case 7: return {"UPPER(CITY)", "NULLIF(" + SqliteCase("UPPER", "CITY") + ", '')", {kFieldString}};
      case 8: return {"SUBSTRING(NAME FROM 2 FOR 3)", "NULLIF(SUBSTR(NAME, 2, 3), '')", {kFieldString}};
      case 9: return {"LENGTH(NAME)", "COALESCE(LENGTH(NAME), 0)", {kFieldInteger}};
      // Never NULL, even when empty (the result column then holds NULL).
      case 10: return {"NAME || CITY", "COALESCE(NAME, '') || COALESCE(CITY, '')", {kFieldString}};
      case 11: return {"BORN + 30", "BORN + 30", {kFieldDate}};
      case 12: return {"LOWER(NAME)", "NULLIF(" + SqliteCase("LOWER", "NAME") + ", '')", {kFieldString}};
      case 13: return {"POS('e' IN NAME)", "COALESCE(INSTR(NAME, 'e'), 0)", {kFieldInteger}};
      case 14: return {"REPLACE('e' WITH 'E' IN NAME)", "NULLIF(REPLACE(NAME, 'e', 'E'), '')", {kFieldString}};
      case 15: return {"LEFT(CITY FOR 2)", "NULLIF(SUBSTR(CITY, 1, 2), '')", {kFieldString}};
      case 16: return {"ABS(RANK) - QTY", "ABS(RANK) - QTY", {kFieldInteger}};
      case 17: return {"COALESCE(NAME, CITY)", "COALESCE(NAME, CITY)", {kFieldString}};
      case 18: return {"ROUND(PRICE / 3 TO 2)", "ROUND(PRICE / 3, 2)", {kFieldFloat}};
      default: {
        const Both c = Comparison();
        return {"CASE WHEN " + c.korvex + " THEN 'ja' ELSE 'nein' END",
                "CASE WHEN " + c.sqlite + " THEN 'ja' ELSE 'nein' END", {kFieldString}};
      }
    }
  }

  // UPPER and LOWER by the engine's rule: SQLite maps only ASCII
  // letters, so the corpus's other letters are mapped one by one.
  static std::string SqliteCase(const std::string& function, const std::string& x) {
    std::string out = function + "(" + x + ")";
    for (const char small : std::string("\xE4\xE9\xEB\xF6\xFC")) {
      const char capital = static_cast<char>(static_cast<unsigned char>(small) - 0x20);
      const std::string from(1, function == "UPPER" ? small : capital);
      const std::string to(1, function == "UPPER" ? capital : small);
      out = "REPLACE(" + out + ", '" + from + "', '" + to + "')";
    }
    return out;
  }


  // A comparison by the engine's rules in SQLite's dialect.
  static std::string Compared(const std::string& op, const Both& a, const Both& b) {
    const std::string& x = a.sqlite;
    const std::string& y = b.sqlite;
    if (op == "=") return "(" + x + " IS " + y + ")";
    if (op == "<>") return "(" + x + " IS NOT " + y + ")";
    if (IsTextKind(a.kind)) return "(COALESCE(" + x + ", '') " + op + " COALESCE(" + y + ", ''))";
    if (op == ">=" || op == "<=")
      return "COALESCE(" + x + " " + op + " " + y + ", " + x + " IS NULL AND " + y + " IS NULL)";
    return "COALESCE(" + x + " " + op + " " + y + ", 0)";
  }

  Both Comparison() {
    static const std::vector<std::string> names = {"NAME", "CITY", "RANK", "QTY",  "STOCK", "BIG",  "PRICE",
                                                   "AMOUNT", "BORN", "START", "STAMP", "ACTIVE"};
    static const std::vector<std::string> ops = {"=", "<>", "<", ">", "<=", ">="};
    const std::string name = PickOf(random_, names);
    const Both column = Column(name);
    // Booleans are compared for equality only.
    const bool equality = name == "ACTIVE";
    const std::string op = equality ? ops[static_cast<size_t>(Pick(2))] : PickOf(random_, ops);
    Both other;
    switch (Pick(6)) {
      case 0: {
        // Another column of a comparable type.
        static const std::vector<std::string> numbers = {"RANK", "QTY", "STOCK", "BIG", "PRICE", "AMOUNT"};
        const bool number = std::find(numbers.begin(), numbers.end(), name) != numbers.end();
        if (number) other = Column(PickOf(random_, numbers));
        else if (name == "NAME" || name == "CITY") other = Column(name == "NAME" ? "CITY" : "NAME");
        // A date against a timestamp: the date at its midnight.
        else if (name == "BORN")
          return {"BORN " + op + " STAMP",
                  Compared(op, {"BORN", "(BORN * 86400000.0)", {kFieldDate}}, Column("STAMP")), {kFieldBoolean}};
        else other = Literal(name);
        break;
      }
      case 1: other = Value(); if (other.kind.type != column.kind.type || equality) other = Literal(name); break;
      default: other = Literal(name); break;
    }
    return {column.korvex + " " + op + " " + other.korvex, Compared(op, column, other), {kFieldBoolean}};
  }

  Both Condition(int depth) {
    if (depth > 0 && Chance(45)) {
      const Both a = Condition(depth - 1);
      switch (Pick(3)) {
        case 0: {
          const Both b = Condition(depth - 1);
          return {"(" + a.korvex + ") AND (" + b.korvex + ")", "(" + a.sqlite + ") AND (" + b.sqlite + ")"};
        }
        case 1: {
          const Both b = Condition(depth - 1);
          return {"(" + a.korvex + ") OR (" + b.korvex + ")", "(" + a.sqlite + ") OR (" + b.sqlite + ")"};
        }
        default: return {"NOT (" + a.korvex + ")", "NOT (" + a.sqlite + ")"};
      }
    }
    switch (Pick(10)) {
      case 0:
      case 1:
      case 2: return Comparison();
      case 8: {
        // Case-insensitive: the optimizer's compare node, answered by the
        // case-insensitive index where it can.
        const Both name = Literal("NAME");
        const char* op = Chance(50) ? " = " : " <> ";
        return {"UPPER(NAME)" + std::string(op) + "UPPER(" + name.korvex + ")",
                "(" + SqliteCase("UPPER", "NAME") + (op[1] == '=' ? " IS " : " IS NOT ") +
                    SqliteCase("UPPER", name.sqlite) + ")"};
      }
      case 3: return Like();
      case 4: return Between();
      case 5: return InList();
      case 6: return InSelect();
      case 7: {
        const Both c = AnyColumn(true);
        const bool negated = Chance(40);
        return {c.korvex + (negated ? " IS NOT NULL" : " IS NULL"),
                "(" + c.sqlite + (negated ? " IS NOT NULL)" : " IS NULL)")};
      }
      default:
        return Chance(50) ? Both{"ACTIVE", "COALESCE(ACTIVE, 0)"} : Both{"NOT ACTIVE", "NOT COALESCE(ACTIVE, 0)"};
    }
  }

  Both Like() {
    static const std::vector<std::string> patterns = {"M%", "M\xFC%", "%er", "%e%", "_nna", "%", "%%", "a\\_b",
                                                      "Stra%e", "K\xF6ln", "%o%n", "__", "50%", "%ll%"};
    static const std::vector<std::string> columns = {"NAME", "CITY", "NOTE"};
    const std::string column = PickOf(random_, columns);
    const std::string pattern = PickOf(random_, patterns);
    const bool negated = Chance(30);
    const bool escaped = pattern.find('\\') != std::string::npos;
    const std::string escape = escaped ? " ESCAPE '\\'" : "";
    // Now and then both sides upper-cased, which the case-insensitive index
    // may answer.
    const bool upper = column == "NAME" && Chance(25);
    const std::string korvexValue = upper ? "UPPER(NAME)" : column;
    const std::string korvexPattern = upper ? "UPPER(" + Quoted(pattern) + ")" : Quoted(pattern);
    const std::string sqliteValue = upper ? SqliteCase("UPPER", "NAME") : column;
    const std::string sqlitePattern = upper ? SqliteCase("UPPER", Quoted(pattern)) : Quoted(pattern);
    const std::string like = "COALESCE(" + sqliteValue + " LIKE " + sqlitePattern + escape + ", 0)";
    return {korvexValue + (negated ? " NOT LIKE " : " LIKE ") + korvexPattern + escape,
            negated ? "NOT " + like : like};
  }

  Both Between() {
    static const std::vector<std::string> names = {"NAME", "RANK", "QTY", "PRICE", "AMOUNT", "BORN", "STAMP"};
    const std::string name = PickOf(random_, names);
    const Both column = Column(name);
    Both low = Literal(name), high = Literal(name);
    const bool negated = Chance(30);
    const std::string inside = "(" + Compared(">=", column, low) + " AND " + Compared("<=", column, high) + ")";
    return {name + (negated ? " NOT BETWEEN " : " BETWEEN ") + low.korvex + " AND " + high.korvex,
            negated ? "NOT " + inside : inside};
  }

  Both InList() {
    static const std::vector<std::string> names = {"NAME", "CITY", "RANK", "QTY", "AMOUNT", "BORN"};
    const std::string name = PickOf(random_, names);
    const Both column = Column(name);
    std::string korvex, sqlite;
    for (int64_t i = 0, n = Uniform(random_, 1, 4); i < n; ++i) {
      const Both item = Chance(12) ? Both{"NULL", "NULL", column.kind} : Literal(name);
      korvex += (korvex.empty() ? "" : ", ") + item.korvex;
      sqlite += (sqlite.empty() ? "" : " OR ") + ("(" + name + " IS " + item.sqlite + ")");
    }
    const bool negated = Chance(30);
    return {name + (negated ? " NOT IN (" : " IN (") + korvex + ")", (negated ? "NOT (" : "(") + sqlite + ")"};
  }

  Both InSelect() {
    const bool byCity = Chance(40);
    const std::string threshold = std::to_string(Uniform(random_, 1, 500));
    const std::string tested = byCity ? "CITY" : "ID";
    const std::string column = byCity ? "CITY" : "KID";
    const std::string where = "QTY > " + threshold;
    const bool negated = Chance(30);
    const std::string exists = "EXISTS (SELECT 1 FROM AUFTRAG WHERE " + where + " AND AUFTRAG." + column +
                               " IS KUNDEN." + tested + ")";
    return {tested + (negated ? " NOT IN" : " IN") + " (SELECT " + column + " FROM AUFTRAG WHERE " + where + ")",
            negated ? "NOT " + exists : exists};
  }

  std::mt19937 random_;
};

// The kinds of a rule's columns: i integer, l largeint, f float, c decimal,
// s string, d date, b boolean.
std::vector<Kind> KindsOf(std::string_view letters) {
  std::vector<Kind> kinds;
  for (const char letter : letters) {
    switch (letter) {
      case 'l': kinds.push_back({kFieldLargeInt}); break;
      case 'f': kinds.push_back({kFieldFloat}); break;
      case 'c': kinds.push_back({kFieldBcd}); break;
      case 's': kinds.push_back({kFieldString}); break;
      case 'd': kinds.push_back({kFieldDate}); break;
      case 'b': kinds.push_back({kFieldBoolean}); break;
      default: kinds.push_back({kFieldInteger}); break;
    }
  }
  return kinds;
}

TEST_F(SqliteDifferential, EngineRulesDifferFromPlainSql) {
  for (const EngineRule& r : kEngineRules) {
    SCOPED_TRACE(r.rule);
    const std::vector<Kind> kinds = KindsOf(r.kinds);
    const std::vector<std::string> engine = EngineRows(r.korvex);
    std::vector<std::string> plain = SqliteRows(r.plainSqlite, kinds);
    // The corpus reaches every rule: plain SQL answers otherwise.
    EXPECT_NE(engine, plain) << r.korvex;
    if (r.engineError != nullptr) {
      ASSERT_EQ(engine.size(), 1u);
      EXPECT_NE(engine[0].find(r.engineError), std::string::npos) << engine[0];
    } else if (r.orderOnly) {
      std::vector<std::string> sorted = engine;
      std::sort(sorted.begin(), sorted.end());
      std::sort(plain.begin(), plain.end());
      EXPECT_EQ(sorted, plain);
    } else {
      EXPECT_EQ(engine, SqliteRows(r.ruledSqlite, kinds)) << r.korvex;
    }
  }
}

TEST_F(SqliteDifferential, TheCorpusReadsBackAlikeFromBothEngines) {
  std::vector<Kind> kinds;
  std::string korvexList, sqliteList;
  for (const CorpusColumn& c : CustomerColumns()) {
    kinds.push_back({c.column.type, c.column.subtype, c.column.size});
    korvexList += (korvexList.empty() ? "" : ", ") + c.column.name;
  }
  EXPECT_EQ(EngineRows("SELECT " + korvexList + " FROM KUNDEN ORDER BY ID"),
            SqliteRows("SELECT " + korvexList + " FROM KUNDEN ORDER BY ID", kinds));
}

// Every second statement asks for a live result, which the engine gives
// where it can (a filtered cursor on the table), so that both kinds of
// result meet the same rows.
TEST_F(SqliteDifferential, GeneratedSelectsGiveTheSameRows) {
  StatementGenerator generator(kSeed);
  int failures = 0, rows = 0, empty = 0;
  constexpr int kStatements = 60;
  for (int i = 0; i < kStatements && failures < 10; ++i) {
    std::string sqlite;
    std::vector<Kind> kinds;
    bool ordered = false;
    const std::string korvex = generator.Select(sqlite, kinds, ordered);
    std::vector<std::string> expected = SqliteRows(sqlite, kinds);
    std::vector<std::string> actual = EngineRows(korvex, i % 2 == 1);
    rows += static_cast<int>(expected.size());
    empty += expected.empty() ? 1 : 0;
    if (!ordered) {
      std::sort(expected.begin(), expected.end());
      std::sort(actual.begin(), actual.end());
    }
    if (actual != expected) {
      ++failures;
      size_t at = 0;
      while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
      ADD_FAILURE() << korvex << "\n  SQLite: " << sqlite << "\n  engine rows " << actual.size() << ", SQLite rows "
                    << expected.size() << "; first difference at row " << at
                    << "\n  engine: " << (at < actual.size() ? actual[at] : "-")
                    << "\n  SQLite: " << (at < expected.size() ? expected[at] : "-");
    }
  }
  std::printf("[ corpus   ] %d statements, %d rows, %d without rows\n", kStatements, rows, empty);
}

}  // namespace
}  // namespace korvex::sql_test
