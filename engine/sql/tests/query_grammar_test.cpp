// The grammar of every statement kind: each statement is parsed into its
// query and the query's dump (query_test_support.h) is compared with the
// expected one: kind, tables with alias, position and exclusive flag, joins,
// select list, options, set operations, sub-queries, column and index
// definitions and the maintenance options.

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "engine/sql/tests/query_test_support.h"

namespace korvex::sql_test {
namespace {

// Feeds SQL texts to a TQueryStatement and compares the printed form of the resulting query, as
// one whole string, with a hand-written expectation. Two tables share this struct: one walks
// through the grammar clause by clause, the other holds multi-line statements with CR LF line
// ends. Each table has its own test, which calls Prepare first and then reads Query(). The second
// test also removes carriage returns before it compares. Every case builds its own database and
// statement, so cases share no state and their order in the tables has no effect on the results.
struct GrammarCase {
  // Used only as the trace label of a failing case and never compared with anything. A duplicate
  // would break no test, but a failure report would then no longer point to one table entry.
  const char* name;
  // Handed to Prepare unchanged, after the C++ compiler has resolved the escapes. In "every
  // clause", [data\\t.dat] reaches the parser with one backslash and the letter t, not with a tab.
  // Columns in the expected dump must therefore be counted on the resolved text. Word order
  // matters too: JOINOPTIMIZECOSTS directly after a table name is expected as its alias, but as an
  // option once an alias x has been given. In the same way FULL JOIN gives a table called FULL and
  // an inner join.
  const char* text;
  // Must match to the last character, including the line feed before the closing delimiter and the
  // two-space indent of each nested block. The raw string has the delimiter "dump" because the
  // expected text itself contains quotes, backslashes and even a parenthesis followed by a quote,
  // which would end an undelimited raw string early. In the "import" case DELIMITER #9 is expected
  // as a real tab character after "delimiter=", so an editor that turns tabs into spaces breaks
  // that case.
  const char* dump;
};

// Several neighbouring cases differ in one detail that decides where a clause belongs. After a
// UNION, TOP 5 alone stays with the last SELECT: that part shows top=5 and its text ends in TOP 5.
// With ORDER BY 1 in front of it, both move to the whole query, and the part's text ends at "FROM
// u". Parts of a chain are not nested in each other: each hangs under the first SELECT with its
// own set number, such as 2 for UNION ALL and then 1 for UNION. Keep such pairs together when
// changing either one.
const GrammarCase kGrammarCases[] = {
    {"star",
     "select * from t",
     R"dump(kind 1 "select * from t"
flags: star
table 1 /srv/work/t as t @1:15
item "*" col=*
)dump"},
    {"select list",
     "SELECT a, b AS x, c y FROM t WHERE a = 1",
     R"dump(kind 1 "SELECT a, b AS x, c y FROM t WHERE a = 1"
flags: where
table 1 /srv/work/t as t @1:28
item "a" col=a name=a
item "b AS x" col=b name=x
item "c y" col=c name=y
where a = 1
)dump"},
    {"every clause",
     "SELECT DISTINCT t.a, COUNT(*), SUM(b) total, AVG(c) + SUM(b) FROM [data\\t.dat] x GROUP BY a, 2 HAVING COUNT(a) > 1 ORDER BY 1 DESC, x.a NOCASE TOP 5 LOCALE \"German (Germany)\" NOJOINOPTIMIZE JOINOPTIMIZECOSTS",
     R"dump(kind 1 "SELECT DISTINCT t.a, COUNT(*), SUM(b) total, AVG(c) + SUM(b) FROM [data\t.dat] x GROUP BY a, 2 HAVING COUNT(a) > 1 ORDER BY 1 DESC, x.a NOCASE TOP 5 LOCALE "German (Germany)" NOJOINOPTIMIZE JOINOPTIMIZECOSTS"
flags: distinct computed aggregates-in-expressions avg groupby having having-given orderby order-nocase nojoinoptimize joinoptimizecosts
opts: top=5 locale=1031
table 1 data/t as x @1:67
item "t.a" col=a tab=t name=a
item "COUNT(*)" col=* agg=8
item "SUM(b) total" col=b name=total agg=1
item "AVG(c) + SUM(b)" computed over
hidden "AVG(c)" col=c agg=5
hidden "SUM(b)" col=b agg=1
group "a" col=a
group "2" no=2
having COUNT(a) > 1
order "1 DESC" no=1 desc
order "x.a" col=a tab=x
)dump"},
    {"joins",
     "SELECT a FROM t LEFT OUTER JOIN u ON t.k = u.k RIGHT JOIN v AS w EXCLUSIVE ON w.k = ? INNER JOIN x ON x.k = t.k WHERE a = ?",
     R"dump(kind 1 "SELECT a FROM t LEFT OUTER JOIN u ON t.k = u.k RIGHT JOIN v AS w EXCLUSIVE ON w.k = ? INNER JOIN x ON x.k = t.k WHERE a = ?"
flags: multiple where
table 1 /srv/work/t as t @1:15
table 2 /srv/work/u as u @1:33
table 3 /srv/work/v as w @1:59 excl
table 4 /srv/work/x as x @1:98
join left u on t.k = u.k
join right w on w.k = ?
join inner x on x.k = t.k
item "a" col=a name=a
where a = ?
)dump"},
    {"joins in parentheses",
     "SELECT * FROM ((a JOIN b ON a.k = b.k) JOIN c ON b.k = c.k)",
     R"dump(kind 1 "SELECT * FROM ((a JOIN b ON a.k = b.k) JOIN c ON b.k = c.k)"
flags: star multiple
table 1 /srv/work/a as a @1:17
table 2 /srv/work/b as b @1:24
table 3 /srv/work/c as c @1:45
join inner b on a.k = b.k
join inner c on b.k = c.k
item "*" col=*
)dump"},
    {"table in parentheses",
     "SELECT * FROM (t), u EXCLUSIVE",
     R"dump(kind 1 "SELECT * FROM (t), u EXCLUSIVE"
flags: star multiple
table 1 /srv/work/t as t @1:16
table 2 /srv/work/u as u @1:20 excl
item "*" col=*
)dump"},
    {"FULL is an alias",
     "SELECT * FROM a FULL JOIN b ON a.k = b.k",
     R"dump(kind 1 "SELECT * FROM a FULL JOIN b ON a.k = b.k"
flags: star multiple
table 1 /srv/work/a as FULL @1:15
table 2 /srv/work/b as b @1:27
join inner b on a.k = b.k
item "*" col=*
)dump"},
    {"JOINOPTIMIZECOSTS is an alias",
     "SELECT * FROM t JOINOPTIMIZECOSTS",
     R"dump(kind 1 "SELECT * FROM t JOINOPTIMIZECOSTS"
flags: star
table 1 /srv/work/t as JOINOPTIMIZECOSTS @1:15
item "*" col=*
)dump"},
    {"JOINOPTIMIZECOSTS after an alias",
     "SELECT * FROM t x JOINOPTIMIZECOSTS",
     R"dump(kind 1 "SELECT * FROM t x JOINOPTIMIZECOSTS"
flags: star joinoptimizecosts
table 1 /srv/work/t as x @1:15
item "*" col=*
)dump"},
    {"set operations",
     "SELECT a FROM t UNION ALL SELECT a FROM u UNION SELECT a FROM v",
     R"dump(kind 1 "SELECT a FROM t UNION ALL SELECT a FROM u UNION SELECT a FROM v"
table 1 /srv/work/t as t @1:15
item "a" col=a name=a
part {
  kind 1 set 2 "SELECT a FROM u"
  flags: live
  table 1 /srv/work/u as u @1:41
  item "a" col=a name=a
}
part {
  kind 1 set 1 "SELECT a FROM v"
  flags: live
  table 1 /srv/work/v as v @1:63
  item "a" col=a name=a
}
)dump"},
    {"set operation parts",
     "SELECT a FROM t INTERSECT ALL (SELECT b FROM u) EXCEPT DISTINCT SELECT c FROM v",
     R"dump(kind 1 "SELECT a FROM t INTERSECT ALL (SELECT b FROM u) EXCEPT DISTINCT SELECT c FROM v"
table 1 /srv/work/t as t @1:15
item "a" col=a name=a
part {
  kind 1 set 4 "(SELECT b FROM u)"
  flags: parenthesized live
  table 1 /srv/work/u as u @1:46
  item "b" col=b name=b
}
part {
  kind 1 set 5 "SELECT c FROM v"
  flags: live
  table 1 /srv/work/v as v @1:79
  item "c" col=c name=c
}
)dump"},
    {"options of a part",
     "SELECT a FROM t UNION SELECT b FROM u TOP 5",
     R"dump(kind 1 "SELECT a FROM t UNION SELECT b FROM u TOP 5"
table 1 /srv/work/t as t @1:15
item "a" col=a name=a
part {
  kind 1 set 1 "SELECT b FROM u TOP 5"
  flags: live
  opts: top=5
  table 1 /srv/work/u as u @1:37
  item "b" col=b name=b
}
)dump"},
    {"options of the whole",
     "SELECT a FROM t UNION SELECT b FROM u ORDER BY 1 TOP 5",
     R"dump(kind 1 "SELECT a FROM t UNION SELECT b FROM u ORDER BY 1 TOP 5"
flags: orderby
opts: top=5
table 1 /srv/work/t as t @1:15
item "a" col=a name=a
order "1" no=1
part {
  kind 1 set 1 "SELECT b FROM u"
  flags: live
  table 1 /srv/work/u as u @1:37
  item "b" col=b name=b
}
)dump"},
    {"IN sub-queries",
     "SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE c IN (SELECT d FROM v)) AND e NOT IN (SELECT f FROM w UNION SELECT g FROM x)",
     R"dump(kind 1 "SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE c IN (SELECT d FROM v)) AND e NOT IN (SELECT f FROM w UNION SELECT g FROM x)"
flags: where
table 1 /srv/work/t as t @1:15
item "a" col=a name=a
where a IN SELECT b FROM u WHERE c IN (SELECT d FROM v) AND e NOT IN SELECT f FROM w UNION SELECT g FROM x
sub {
  kind 1 role 2 "SELECT b FROM u WHERE c IN (SELECT d FROM v)"
  flags: live where orderby implicit-order
  table 1 /srv/work/u as u @1:43
  item "b" col=b name=b
  where c IN SELECT d FROM v
  order "1" no=1
  sub {
    kind 1 role 2 "SELECT d FROM v"
    flags: live orderby implicit-order
    table 1 /srv/work/v as v @1:71
    item "d" col=d name=d
    order "1" no=1
  }
}
sub {
  kind 1 role 2 "SELECT f FROM w UNION SELECT g FROM x"
  flags: live orderby implicit-order
  table 1 /srv/work/w as w @1:103
  item "f" col=f name=f
  order "1" no=1
  part {
    kind 1 set 1 "SELECT g FROM x"
    flags: live
    table 1 /srv/work/x as x @1:125
    item "g" col=g name=g
  }
}
)dump"},
    {"written ORDER BY of a sub-query",
     "SELECT a FROM t WHERE a IN (SELECT b FROM u ORDER BY b)",
     R"dump(kind 1 "SELECT a FROM t WHERE a IN (SELECT b FROM u ORDER BY b)"
flags: where
table 1 /srv/work/t as t @1:15
item "a" col=a name=a
where a IN SELECT b FROM u ORDER BY b
sub {
  kind 1 role 2 "SELECT b FROM u ORDER BY b"
  flags: live orderby
  table 1 /srv/work/u as u @1:43
  item "b" col=b name=b
  order "b" col=b
}
)dump"},
    {"ORDER BY of a sub-query's union",
     "SELECT a FROM t WHERE a IN (SELECT b FROM u UNION SELECT c FROM v ORDER BY 1)",
     R"dump(kind 1 "SELECT a FROM t WHERE a IN (SELECT b FROM u UNION SELECT c FROM v ORDER BY 1)"
flags: where
table 1 /srv/work/t as t @1:15
item "a" col=a name=a
where a IN SELECT b FROM u UNION SELECT c FROM v ORDER BY 1
sub {
  kind 1 role 2 "SELECT b FROM u UNION SELECT c FROM v ORDER BY 1"
  flags: live orderby
  table 1 /srv/work/u as u @1:43
  item "b" col=b name=b
  order "1" no=1
  part {
    kind 1 set 1 "SELECT c FROM v"
    flags: live
    table 1 /srv/work/v as v @1:65
    item "c" col=c name=c
  }
}
)dump"},
    {"identity",
     "SELECT @@IDENTITY",
     R"dump(kind 1 "SELECT @@IDENTITY"
flags: identity
)dump"},
    {"parenthesised",
     "(SELECT a FROM t)",
     R"dump(kind 1 "(SELECT a FROM t)"
flags: parenthesized
table 1 /srv/work/t as t @1:16
item "a" col=a name=a
)dump"},
    {"into",
     "SELECT a INTO \"Memory\\x\" FROM u",
     R"dump(kind 1 "SELECT a INTO "Memory\x" FROM u"
opts: table=Memory\x
table 1 /srv/work/u as u @1:31
item "a" col=a name=a
)dump"},
    {"locale code",
     "SELECT a FROM t LOCALE CODE 0",
     R"dump(kind 1 "SELECT a FROM t LOCALE CODE 0"
opts: locale=0
table 1 /srv/work/t as t @1:15
item "a" col=a name=a
)dump"},
    {"locale name",
     "SELECT a FROM t LOCALE [ANSI Standard]",
     R"dump(kind 1 "SELECT a FROM t LOCALE [ANSI Standard]"
opts: locale=0
table 1 /srv/work/t as t @1:15
item "a" col=a name=a
)dump"},
    {"empty password",
     "SELECT a FROM t ENCRYPTED WITH ''",
     R"dump(kind 1 "SELECT a FROM t ENCRYPTED WITH '********'"
flags: encryption-given
opts: password=""
table 1 /srv/work/t as t @1:15
item "a" col=a name=a
)dump"},
    {"password",
     "SELECT a FROM t ENCRYPTED WITH 'geheim' NOJOINOPTIMIZE",
     R"dump(kind 1 "SELECT a FROM t ENCRYPTED WITH '********' NOJOINOPTIMIZE"
flags: nojoinoptimize encrypted encryption-given
opts: password="geheim"
table 1 /srv/work/t as t @1:15
item "a" col=a name=a
)dump"},
    {"semicolon",
     "SELECT * FROM t; anything",
     R"dump(kind 1 "SELECT * FROM t;"
flags: star
table 1 /srv/work/t as t @1:15
item "*" col=*
)dump"},
    {"list separator",
     "SELECT LIST(a, '; ') FROM t",
     R"dump(kind 1 "SELECT LIST(a, '; ') FROM t"
table 1 /srv/work/t as t @1:27
item "LIST(a, '; ')" col=a agg=9 sep="; "
)dump"},
    {"aggregate in an expression",
     "SELECT COUNT(*) + 1 AS n FROM t",
     R"dump(kind 1 "SELECT COUNT(*) + 1 AS n FROM t"
flags: computed aggregates-in-expressions
table 1 /srv/work/t as t @1:31
item "COUNT(*) + 1 AS n" name=n computed over
hidden "COUNT(*)" col=* agg=8
)dump"},
    {"table star",
     "SELECT a.* FROM t a",
     R"dump(kind 1 "SELECT a.* FROM t a"
flags: star
table 1 /srv/work/t as a @1:17
item "a.*" col=* tab=a
)dump"},
    {"having without group",
     "SELECT a FROM t HAVING COUNT(a) > 1 ORDER BY 1",
     R"dump(kind 1 "SELECT a FROM t HAVING COUNT(a) > 1 ORDER BY 1"
flags: having having-given orderby
table 1 /srv/work/t as t @1:15
item "a" col=a name=a
having COUNT(a) > 1
order "1" no=1
)dump"},
    {"insert values",
     "INSERT INTO t VALUES (1, 'a')",
     R"dump(kind 2 "INSERT INTO t VALUES (1, 'a')"
flags: live
table 1 /srv/work/t as t @1:13
field "*" col=*
value "1" 1
value "'a'" 'a'
)dump"},
    {"insert columns",
     "INSERT INTO t (a, b) VALUES (?, ?)",
     R"dump(kind 2 "INSERT INTO t (a, b) VALUES (?, ?)"
flags: live
table 1 /srv/work/t as t @1:13
field "a" col=a
field "b" col=b
value "?" ?
value "?" ?
)dump"},
    {"insert select",
     "INSERT INTO t SELECT * FROM u",
     R"dump(kind 2 "INSERT INTO t SELECT * FROM u"
flags: live
table 1 /srv/work/t as t @1:13
field "*" col=*
sub {
  kind 1 role 1 "SELECT * FROM u"
  flags: live star
  table 1 /srv/work/u as u @1:29
  item "*" col=*
}
)dump"},
    {"insert select in parentheses",
     "INSERT INTO t (SELECT * FROM u)",
     R"dump(kind 2 "INSERT INTO t (SELECT * FROM u)"
flags: live
table 1 /srv/work/t as t @1:13
field "*" col=*
sub {
  kind 1 role 1 "SELECT * FROM u"
  flags: live star
  table 1 /srv/work/u as u @1:30
  item "*" col=*
}
)dump"},
    {"insert select with commit",
     "INSERT INTO t (a, b) SELECT x, y FROM u COMMIT INTERVAL 100",
     R"dump(kind 2 "INSERT INTO t (a, b) SELECT x, y FROM u COMMIT INTERVAL 100"
flags: live
opts: interval=100
table 1 /srv/work/t as t @1:13
field "a" col=a
field "b" col=b
sub {
  kind 1 role 1 "SELECT x, y FROM u"
  flags: live
  table 1 /srv/work/u as u @1:39
  item "x" col=x name=x
  item "y" col=y name=y
}
)dump"},
    {"insert options",
     "INSERT INTO t x EXCLUSIVE (a) VALUES (1) COMMIT FLUSH",
     R"dump(kind 2 "INSERT INTO t x EXCLUSIVE (a) VALUES (1) COMMIT FLUSH"
flags: live flush
table 1 /srv/work/t as x @1:13 excl
field "a" col=a
value "1" 1
)dump"},
    {"update",
     "UPDATE t SET a = a + 1 WHERE b IN (SELECT c FROM u WHERE d = ?)",
     R"dump(kind 3 "UPDATE t SET a = a + 1 WHERE b IN (SELECT c FROM u WHERE d = ?)"
flags: live where
table 1 /srv/work/t as t @1:8
where b IN SELECT c FROM u WHERE d = ?
field "a" col=a
value "a + 1" a + 1
sub {
  kind 1 role 2 "SELECT c FROM u WHERE d = ?"
  flags: live where orderby implicit-order
  table 1 /srv/work/u as u @1:50
  item "c" col=c name=c
  where d = ?
  order "1" no=1
}
)dump"},
    {"update from",
     "UPDATE t x SET a = 1 FROM t x JOIN u ON x.k = u.k",
     R"dump(kind 3 "UPDATE t x SET a = 1 FROM t x JOIN u ON x.k = u.k"
flags: live multiple
table 1 /srv/work/t as x @1:8
table 2 /srv/work/u as u @1:36
join inner u on x.k = u.k
field "a" col=a
value "1" 1
)dump"},
    {"update options",
     "UPDATE t EXCLUSIVE SET t.a = 1, b = 'x' FROM t EXCLUSIVE, u WHERE t.k = u.k COMMIT INTERVAL 5 FLUSH NOJOINOPTIMIZE JOINOPTIMIZECOSTS",
     R"dump(kind 3 "UPDATE t EXCLUSIVE SET t.a = 1, b = 'x' FROM t EXCLUSIVE, u WHERE t.k = u.k COMMIT INTERVAL 5 FLUSH NOJOINOPTIMIZE JOINOPTIMIZECOSTS"
flags: live multiple where nojoinoptimize joinoptimizecosts flush
opts: interval=5
table 1 /srv/work/t as t @1:8 excl
table 2 /srv/work/u as u @1:59
where t.k = u.k
field "t.a" col=a tab=t
field "b" col=b
value "1" 1
value "'x'" 'x'
)dump"},
    {"delete",
     "DELETE FROM t WHERE a = 1 COMMIT FLUSH NOJOINOPTIMIZE",
     R"dump(kind 4 "DELETE FROM t WHERE a = 1 COMMIT FLUSH NOJOINOPTIMIZE"
flags: live where nojoinoptimize flush
table 1 /srv/work/t as t @1:13
where a = 1
)dump"},
    {"delete from several tables",
     "DELETE FROM t\n  LEFT JOIN u ON t.k = u.k, v AS w EXCLUSIVE JOINOPTIMIZECOSTS",
     R"dump(kind 4 "DELETE FROM t
  LEFT JOIN u ON t.k = u.k, v AS w EXCLUSIVE JOINOPTIMIZECOSTS"
flags: live multiple joinoptimizecosts
table 1 /srv/work/t as t @1:13
table 2 /srv/work/u as u @2:13
table 3 /srv/work/v as w @2:29 excl
join left u on t.k = u.k
)dump"},
    {"start transaction with",
     "START TRANSACTION WITH a, data\\b",
     R"dump(kind 18 "START TRANSACTION WITH a, data\b"
flags: live
opts: tables=[a,data\b]
)dump"},
    {"start transaction",
     "START TRANSACTION",
     R"dump(kind 18 "START TRANSACTION"
flags: live
)dump"},
    {"commit",
     "COMMIT WORK FLUSH",
     R"dump(kind 20 "COMMIT WORK FLUSH"
flags: live flush
)dump"},
    {"rollback",
     "ROLLBACK WORK",
     R"dump(kind 19 "ROLLBACK WORK"
flags: live
)dump"},
    {"create table",
     "CREATE TABLE t (a INTEGER, b VARCHAR(20) NOT NULL DEFAULT 'x', PRIMARY KEY (a))",
     R"dump(kind 5 "CREATE TABLE t (a INTEGER, b VARCHAR(20) NOT NULL DEFAULT 'x', PRIMARY KEY (a))"
flags: live
opts: table=t
define a type=6.0
define b type=1.0 size=20 notnull default="x"
index @1:64 (a)
)dump"},
    {"create table with every part",
     "CREATE TABLE IF NOT EXISTS \"x\" (a SMALLINT DESCRIPTION 'Nummer' NULLABLE DEFAULT -5 MIN 0 MAXIMUM 100 CHARCASE UPPER COMPRESS 3, b MONEY, c CHAR(10), d WIDECHAR(5), e GUID, f BYTES(7), g VARBINARY(9), h DATE, i TIME, j TIMESTAMP, k BOOL, l BLOB, m GRAPHIC, n INT IDENTITY, o AUTOINC, p LARGEINT, q WORD, r FLOAT(5,2), s NUMERIC(8,3), CONSTRAINT pk UNIQUE NOCASE PRIMARY KEY (a DESC, b ASC) COMPRESS FULL NOKEYSTATS TEXT INDEX (c, d) STOP WORDS 'the a ' || 'an' SPACE CHARS '-_' INCLUDE CHARS 'xy' DESCRIPTION 'Tabelle' INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 LOCALE CODE 1031 ENCRYPTED WITH 'pw' USER MAJOR VERSION 3 USER MINOR VERSION 4 LAST AUTOINC 100)",
     R"dump(kind 5 "CREATE TABLE IF NOT EXISTS "x" (a SMALLINT DESCRIPTION 'Nummer' NULLABLE DEFAULT -5 MIN 0 MAXIMUM 100 CHARCASE UPPER COMPRESS 3, b MONEY, c CHAR(10), d WIDECHAR(5), e GUID, f BYTES(7), g VARBINARY(9), h DATE, i TIME, j TIMESTAMP, k BOOL, l BLOB, m GRAPHIC, n INT IDENTITY, o AUTOINC, p LARGEINT, q WORD, r FLOAT(5,2), s NUMERIC(8,3), CONSTRAINT pk UNIQUE NOCASE PRIMARY KEY (a DESC, b ASC) COMPRESS FULL NOKEYSTATS TEXT INDEX (c, d) STOP WORDS 'the a ' || 'an' SPACE CHARS '-_' INCLUDE CHARS 'xy' DESCRIPTION 'Tabelle' INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 LOCALE CODE 1031 ENCRYPTED WITH '********' USER MAJOR VERSION 3 USER MINOR VERSION 4 LAST AUTOINC 100)"
flags: live if-not-exists encrypted encryption-given structure-changed
opts: table=x locale=1031 password="pw" pagesize=8192 blocksize=1024 description="Tabelle" major=3 minor=4 lastautoinc=100 stopwords=[the,a,an] spacechars="-_" includechars="xy"
define a type=5.0 description="Nummer" nullable default="-5" min="0" max="100" charcase=2 compress=3
define b type=7.21
define c type=1.31 size=10
define d type=1.32 size=5
define e type=1.50 size=38
define f type=9.0 size=7
define g type=15.0 size=9
define h type=2.0
define i type=10.0
define j type=11.0
define k type=4.0
define l type=3.0
define m type=3.26
define n type=6.29
define o type=6.29
define p type=18.0
define q type=12.0
define r type=7.0
define s type=8.0 scale=3
index @1:335 unique nocase compress=3 nokeystats (a desc, b)
text index (c, d)
)dump"},
    {"options after the last column",
     "CREATE TABLE t (a INTEGER INDEX PAGE SIZE 8192)",
     R"dump(kind 5 "CREATE TABLE t (a INTEGER INDEX PAGE SIZE 8192)"
flags: live
opts: table=t pagesize=8192
define a type=6.0
)dump"},
    {"options after a comma",
     "CREATE TABLE t (a INTEGER, DESCRIPTION 'x')",
     R"dump(kind 5 "CREATE TABLE t (a INTEGER, DESCRIPTION 'x')"
flags: live
opts: table=t description="x"
define a type=6.0
)dump"},
    {"unique column",
     "CREATE TABLE t (a INTEGER UNIQUE, b INTEGER PRIMARY KEY)",
     R"dump(kind 5 "CREATE TABLE t (a INTEGER UNIQUE, b INTEGER PRIMARY KEY)"
flags: live
opts: table=t
define a type=6.0
define b type=6.0
index a @1:27 unique (a)
index @1:45 (b)
)dump"},
    {"bracketed column name",
     "CREATE TABLE t ([TEXT] MEMO)",
     R"dump(kind 5 "CREATE TABLE t ([TEXT] MEMO)"
flags: live
opts: table=t
define TEXT type=3.22
)dump"},
    {"user versions",
     "CREATE TABLE t (a INTEGER USER MINOR VERSION 3 USER MAJOR VERSION 2)",
     R"dump(kind 5 "CREATE TABLE t (a INTEGER USER MINOR VERSION 3 USER MAJOR VERSION 2)"
flags: live
opts: table=t major=2 minor=3
define a type=6.0
)dump"},
    {"empty text index",
     "CREATE TABLE t (a INTEGER TEXT INDEX ())",
     R"dump(kind 5 "CREATE TABLE t (a INTEGER TEXT INDEX ())"
flags: live
opts: table=t
define a type=6.0
text index ()
)dump"},
    {"create index",
     "CREATE UNIQUE NOCASE INDEX i ON t (a DESC, b)",
     R"dump(kind 16 "CREATE UNIQUE NOCASE INDEX i ON t (a DESC, b)"
flags: live index-unique
opts: table=t
index i @1:1 unique nocase (a desc, b)
)dump"},
    {"create index options",
     "CREATE INDEX IF NOT EXISTS i ON t (a) COMPRESS TRAILBYTE NOKEYSTATS",
     R"dump(kind 16 "CREATE INDEX IF NOT EXISTS i ON t (a) COMPRESS TRAILBYTE NOKEYSTATS"
flags: live if-not-exists
opts: table=t
index i @1:1 compress=2 nokeystats (a)
)dump"},
    {"create index flags after INDEX",
     "CREATE INDEX NOCASE INDEX i ON t (a)",
     R"dump(kind 16 "CREATE INDEX NOCASE INDEX i ON t (a)"
flags: live
opts: table=t
index i @1:1 nocase (a)
)dump"},
    {"alter table",
     "ALTER TABLE t ADD c INTEGER AT 1, DROP d, REDEFINE e f VARCHAR(10)",
     R"dump(kind 6 "ALTER TABLE t ADD c INTEGER AT 1, DROP d, REDEFINE e f VARCHAR(10)"
flags: live
opts: table=t
define c type=6.0 at=1 add
define d drop
define e new=f type=1.0 size=10 redefine
)dump"},
    {"alter table options only",
     "ALTER TABLE t DESCRIPTION 'new'",
     R"dump(kind 6 "ALTER TABLE t DESCRIPTION 'new'"
flags: live
opts: table=t description="new"
)dump"},
    {"alter primary key",
     "ALTER TABLE t DROP PRIMARY KEY",
     R"dump(kind 6 "ALTER TABLE t DROP PRIMARY KEY"
flags: live
opts: table=t
index @1:20 drop ()
)dump"},
    {"alter table with every change",
     "ALTER TABLE IF EXISTS t ADD COLUMN IF NOT EXISTS c INTEGER DEFAULT CURRENT_DATE, REDEFINE IF EXISTS e AT 2 NOT NULL, DROP COLUMN IF EXISTS d, ADD CONSTRAINT x PRIMARY KEY (a), DROP CONSTRAINT y PRIMARY KEY, REDEFINE NOCASE PRIMARY KEY (b) COMPRESS DUPBYTE NOBACKUP",
     R"dump(kind 6 "ALTER TABLE IF EXISTS t ADD COLUMN IF NOT EXISTS c INTEGER DEFAULT CURRENT_DATE, REDEFINE IF EXISTS e AT 2 NOT NULL, DROP COLUMN IF EXISTS d, ADD CONSTRAINT x PRIMARY KEY (a), DROP CONSTRAINT y PRIMARY KEY, REDEFINE NOCASE PRIMARY KEY (b) COMPRESS DUPBYTE NOBACKUP"
flags: live if-exists nobackup
opts: table=t
define c type=6.0 default="CURRENT_DATE" add if-not-exists
define e notnull at=2 redefine if-exists
define d drop if-exists
index @1:147 add (a)
index @1:182 drop ()
index @1:217 nocase compress=1 redefine (b)
)dump"},
    {"export",
     "EXPORT TABLE t TO [c:\\data\\t.txt] DELIMITER ';' WITH HEADERS",
     R"dump(kind 9 "EXPORT TABLE t TO [c:\data\t.txt] DELIMITER ';' WITH HEADERS"
flags: live headers
opts: table=t file=c:\data\t.txt delimiter=;
)dump"},
    {"export decimal",
     "EXPORT TABLE t TO f DECIMAL ','",
     R"dump(kind 9 "EXPORT TABLE t TO f DECIMAL ','"
flags: live
opts: table=t file=f delimiter=, decimal=,
)dump"},
    {"import",
     "IMPORT TABLE IF EXISTS t EXCLUSIVE FROM \"../in.txt\" DELIMITER #9 WITH HEADERS COLUMNS (a, [b c]) DATE 'dd.mm.yyyy' TIME 'hh:mm' DECIMAL ','",
     R"dump(kind 10 "IMPORT TABLE IF EXISTS t EXCLUSIVE FROM "../in.txt" DELIMITER #9 WITH HEADERS COLUMNS (a, [b c]) DATE 'dd.mm.yyyy' TIME 'hh:mm' DECIMAL ','"
flags: live if-exists exclusive headers
opts: table=t file=../in.txt delimiter=	 date=dd.mm.yyyy time=hh:mm decimal=, columns=[a,b c]
)dump"},
    {"empty table",
     "EMPTY TABLE IF EXISTS memory\\t",
     R"dump(kind 7 "EMPTY TABLE IF EXISTS memory\t"
flags: live if-exists
opts: table=memory\t
)dump"},
    {"optimize",
     "OPTIMIZE TABLE t ON i NOBACKUP",
     R"dump(kind 8 "OPTIMIZE TABLE t ON i NOBACKUP"
flags: live nobackup
opts: table=t index=i
)dump"},
    {"verify",
     "VERIFY TABLE t",
     R"dump(kind 11 "VERIFY TABLE t"
flags: live
opts: table=t
)dump"},
    {"repair",
     "REPAIR TABLE t FORCEINDEXREBUILD",
     R"dump(kind 12 "REPAIR TABLE t FORCEINDEXREBUILD"
flags: live forceindexrebuild
opts: table=t
)dump"},
    {"upgrade",
     "UPGRADE TABLE t",
     R"dump(kind 13 "UPGRADE TABLE t"
flags: live
opts: table=t
)dump"},
    {"drop table",
     "DROP TABLE IF EXISTS t",
     R"dump(kind 14 "DROP TABLE IF EXISTS t"
flags: live if-exists
opts: table=t
)dump"},
    {"rename",
     "RENAME TABLE a TO b",
     R"dump(kind 15 "RENAME TABLE a TO b"
flags: live
opts: table=a new=b
)dump"},
    {"drop index",
     "DROP INDEX t.i",
     R"dump(kind 17 "DROP INDEX t.i"
flags: live
opts: table=t index=i
)dump"},
    {"drop index without name",
     "DROP INDEX t",
     R"dump(kind 17 "DROP INDEX t"
flags: live
opts: table=t
)dump"},
};

// Sub-queries show best how strict the comparison is. A SELECT inside IN is expected with role 2
// and, when it has no ORDER BY, with an added order on column 1 marked implicit-order. If ORDER BY
// is written, that order is kept and the mark is missing. The SELECT that feeds an INSERT has role
// 1 and gets no added order. In a dumped condition the parentheses around the outer sub-query are
// gone, while those of a sub-query nested inside it remain, because its text is shown as written.
TEST(QueryGrammar, EveryStatementKindGivesItsQuery) {
  // The loop takes its length from the array, so a new entry is run without any further
  // registration. All entries run inside one test, which means that a fatal assertion in one of
  // them also skips the entries after it.
  for (const GrammarCase& c : kGrammarCases) {
    // Stays active until the end of this pass through the loop and adds the case name to any
    // failure reported in that time. It has to stand before the assertions, since a failure raised
    // earlier would not carry the name.
    SCOPED_TRACE(c.name);
    // Declared before the statement that is constructed with it, so on leaving the scope the
    // statement is destroyed first and the database outlives it. In the expected dumps of queries,
    // a bare table name such as t appears as /srv/work/t, while a name with its own directory,
    // such as data\t.dat, becomes data/t. Maintenance statements show the name as written, for
    // example table=memory\t.
    FakeDatabase database;
    // A new statement for each case keeps flags, options and sub-queries of one text out of the
    // next dump. The "live" flag is a good example of what depends on the statement: a SELECT at
    // the top level is expected without it, while its set operation parts and sub-queries have it,
    // as do the other statement kinds at the top level.
    TQueryStatement statement(database);
    // With 1 and 1 passed here, the expected positions count lines and columns from one: in
    // "UPDATE t" the table stands at 1:8, and in the two-line DELETE the table u stands at 2:13,
    // two leading spaces included. The fatal form of the assertion is needed because after an
    // exception there is no finished query to dump. It leaves the whole test function, not just
    // this pass.
    ASSERT_NO_THROW(statement.Prepare(c.text, 1, 1)) << c.text;
    // Compares everything at once, so one extra flag or a shifted column fails the case. The dump
    // also holds derived data. For AVG(c) + SUM(b) the item is marked "computed over", and the two
    // aggregates follow as hidden entries in the order written. In "update from", the target
    // repeated after FROM is not listed again: table 1 keeps its position 1:8 from the UPDATE
    // clause and u becomes table 2. A password appears in the quoted statement as eight asterisks
    // whatever its length, even when empty, while the opts line shows its value.
    EXPECT_EQ(Dump(statement.Query()), c.dump) << c.text;
    // The dump already fixes the number, for example 20 for COMMIT. This line ties the statement's
    // own Kind() to the Kind field of its query, so the two cannot drift apart unnoticed. It is
    // non-fatal, like the comparison above it, so both results are reported for the same case.
    EXPECT_EQ(statement.Kind(), statement.Query().Kind);
  }
}

// What the catalogue itself runs, written as its SQL lines are (CR LF).
const GrammarCase kCatalogueStatements[] = {
    {"create table of the catalogue",
     "create table if not exists \"GKCUSTOM\"\r\n(\r\nID char(12),\r\nAID autoinc,\r\nPID char(12),\r\nTT char(1),\r\nOZ char(15),\r\nTEXTDAT char(215),\r\nTEXTMEMO memo\r\n)",
     R"dump(kind 5 "create table if not exists "GKCUSTOM"
(
ID char(12),
AID autoinc,
PID char(12),
TT char(1),
OZ char(15),
TEXTDAT char(215),
TEXTMEMO memo
)"
flags: live if-not-exists
opts: table=GKCUSTOM
define ID type=1.31 size=12
define AID type=6.29
define PID type=1.31 size=12
define TT type=1.31 size=1
define OZ type=1.31 size=15
define TEXTDAT type=1.31 size=215
define TEXTMEMO type=3.22
)dump"},
    {"union of the catalogue",
     "select * from \"GKCUSTOM\"\r\nunion all\r\nselect * from \"GK900001\"",
     R"dump(kind 1 "select * from "GKCUSTOM"
union all
select * from "GK900001""
flags: star
table 1 /srv/work/GKCUSTOM as GKCUSTOM @1:15
item "*" col=*
part {
  kind 1 set 2 "select * from "GK900001""
  flags: live star
  table 1 /srv/work/GK900001 as GK900001 @3:15
  item "*" col=*
}
)dump"},
    {"branch delete of the catalogue",
     "delete from \"RGCUSTOM\" RGW\r\nwhere RGW.PID in\r\n(select GK.ID from \"GKCUSTOM\" GK\r\nwhere GK.OZ like '01.02%')",
     R"dump(kind 4 "delete from "RGCUSTOM" RGW
where RGW.PID in
(select GK.ID from "GKCUSTOM" GK
where GK.OZ like '01.02%')"
flags: live where
table 1 /srv/work/RGCUSTOM as RGW @1:13
where RGW.PID in select GK.ID from "GKCUSTOM" GK
where GK.OZ like '01.02%'
sub {
  kind 1 role 2 "select GK.ID from "GKCUSTOM" GK
where GK.OZ like '01.02%'"
  flags: live where orderby implicit-order
  table 1 /srv/work/GKCUSTOM as GK @3:20
  item "GK.ID" col=ID tab=GK name=ID
  where GK.OZ like '01.02%'
  order "1" no=1
}
)dump"},
    {"record delete of the catalogue",
     "delete from \"GKCUSTOM\" GK\r\nwhere GK.OZ like '01.02%'",
     R"dump(kind 4 "delete from "GKCUSTOM" GK
where GK.OZ like '01.02%'"
flags: live where
table 1 /srv/work/GKCUSTOM as GK @1:13
where GK.OZ like '01.02%'
)dump"},
};

TEST(QueryGrammar, TheCataloguesStatementsParse) {
  // Uses the same struct as the first table but a different comparison, because these dumps
  // contain carriage returns. A statement written with CR LF therefore belongs in this table; in
  // the other one its expected text would have to contain the CR characters itself.
  for (const GrammarCase& c : kCatalogueStatements) {
    // The four names end in "of the catalogue", so a report shows at once which of the two tables
    // a failing entry comes from.
    SCOPED_TRACE(c.name);
    // All four statements use GKCUSTOM, and the first one would create it. A separate database for
    // each pass keeps them independent, so the union does not rely on the create statement having
    // come first.
    FakeDatabase database;
    // Built anew for the same reason as the database. The create statement leaves seven column
    // definitions in its dump, and none of them may show up in the union that follows.
    TQueryStatement statement(database);
    // Line numbering starts at one here too, which the multi-line cases depend on: in the branch
    // delete, the sub-query's table is expected at 3:20. If parsing throws, the test ends here and
    // the dump below is not attempted.
    ASSERT_NO_THROW(statement.Prepare(c.text, 1, 1)) << c.text;
    // Kept in a variable of its own because the next step changes the text in place. The dump
    // quotes the statement and its conditions with their original line breaks, so the carriage
    // returns of the input turn up in several of its lines, not only in the first.
    std::string dump = Dump(statement.Query());
    // std::remove only moves the kept characters forward and returns the new end; erase then cuts
    // off the leftover tail. Both are needed, since without erase the string would keep its old
    // length. For the four characters a, CR, LF, b the result is a, LF, b. The expected raw
    // strings are written with plain line feeds, so without this step every case here would differ
    // at its first line break.
    dump.erase(std::remove(dump.begin(), dump.end(), '\r'), dump.end());
    // The left side is a std::string, so this compares contents and not pointers. The message
    // prints the original text, still with its carriage returns, and a mismatch does not stop the
    // remaining cases.
    EXPECT_EQ(dump, c.dump) << c.text;
  }
}

}  // namespace
}  // namespace korvex::sql_test
