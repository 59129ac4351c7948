/*
 * Keeps the help texts, their form and control contexts, stored objects and step sequences in one
 * SQLite file. CreateHelpDatabase builds the schema in a new file; THelpDatabase then opens it,
 * replaces SQLite's upper and LIKE by Unicode versions and runs its queries through TStatement,
 * which prepares, binds, steps and finalizes. Much of the sequence bookkeeping is done by the
 * triggers of the schema, so inserting, moving or deleting a step changes other rows too. SQLite
 * errors in these queries surface as EHelpDatabaseError.
 */
#include "help/help_database.h"

#include "platform/core/win1252.h"

#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>

#include <string>

namespace varnis::help {
namespace {

// The statements of the schema, in the order tables, triggers, indexes.
//
// Two triggers go beyond the plain bookkeeping on purpose:
// - tr_HelpSeq_AD_s1 closes the gap behind any deleted step (not only behind
//   step 1), so the numbers stay 1..n and a later move by one place always
//   finds its neighbour. It moves the steps in two passes through negative
//   numbers: tr_HelpSeq_BU_Sequence swaps only rows whose old number is
//   positive, so neither pass swaps anything, and the second pass's row that
//   reaches 1 takes the sequence mark through tr_HelpSeq_AU_s1.
// - the two BEFORE UPDATE triggers never touch the row being updated (SQLite
//   leaves the result of that undefined): "ID <> NEW.ID".
const std::vector<std::string_view> kSchema = {
    "CREATE TABLE IF NOT EXISTS Help (ID INTEGER PRIMARY KEY, SeqID INTEGER, "
    "HelpCaption VARCHAR(250), HelpText BLOB)",
    "CREATE TABLE IF NOT EXISTS HelpIdx (ID INTEGER PRIMARY KEY, SearchText1 TEXT, "
    "SearchText2 TEXT, HelpID INTEGER, HelpType INTEGER)",
    "CREATE TABLE IF NOT EXISTS HelpObj (ID INTEGER PRIMARY KEY, Description VARCHAR(250), "
    "FileName VARCHAR(1000), Object BLOB)",
    "CREATE TABLE IF NOT EXISTS HelpSeq (ID INTEGER PRIMARY KEY, SeqID INTEGER, "
    "HelpID INTEGER, Sequence INTEGER)",

    "CREATE TRIGGER IF NOT EXISTS tr_HelpSeq_AD AFTER DELETE ON HelpSeq "
    "WHEN NOT EXISTS (SELECT 1 FROM HelpSeq WHERE SeqID = OLD.SeqID) "
    "BEGIN UPDATE Help SET SeqID = NULL WHERE SeqID = OLD.SeqID; END",
    "CREATE TRIGGER IF NOT EXISTS tr_HelpSeq_AD_s1 AFTER DELETE ON HelpSeq "
    "WHEN OLD.Sequence > 0 "
    "BEGIN "
    "UPDATE HelpSeq SET Sequence = -Sequence WHERE SeqID = OLD.SeqID AND Sequence > OLD.Sequence; "
    "UPDATE HelpSeq SET Sequence = -Sequence - 1 WHERE SeqID = OLD.SeqID AND Sequence < 0; "
    "END",
    "CREATE TRIGGER IF NOT EXISTS tr_HelpSeq_AI AFTER INSERT ON HelpSeq "
    "BEGIN "
    "UPDATE HelpSeq SET SeqID = (SELECT IFNULL(MAX(SeqID), 0) + 1 FROM HelpSeq) "
    "WHERE IFNULL(SeqID, 0) = 0; "
    "UPDATE HelpSeq SET SeqID = NEW.SeqID WHERE ID = NEW.ID AND NEW.SeqID > 0; "
    "END",
    "CREATE TRIGGER IF NOT EXISTS tr_HelpSeq_AU_s1 AFTER UPDATE ON HelpSeq "
    "WHEN NEW.Sequence = 1 "
    "BEGIN UPDATE Help SET SeqID = NEW.SeqID WHERE ID = NEW.HelpID; END",
    "CREATE TRIGGER IF NOT EXISTS tr_HelpSeq_AU_SeqID AFTER UPDATE OF SeqID ON HelpSeq "
    "BEGIN UPDATE HelpSeq SET Sequence = "
    "(SELECT IFNULL(MAX(Sequence), 0) + 1 FROM HelpSeq WHERE SeqID = NEW.SeqID) "
    "WHERE ID = NEW.ID; END",
    "CREATE TRIGGER IF NOT EXISTS tr_HelpSeq_BU_Sequence BEFORE UPDATE OF Sequence ON HelpSeq "
    "WHEN OLD.Sequence > 0 "
    "BEGIN UPDATE HelpSeq SET Sequence = OLD.Sequence "
    "WHERE SeqID = OLD.SeqID AND Sequence = NEW.Sequence AND ID <> NEW.ID; END",
    "CREATE TRIGGER IF NOT EXISTS tr_Help_BD BEFORE DELETE ON Help "
    "BEGIN DELETE FROM HelpSeq WHERE HelpID = OLD.ID; "
    "DELETE FROM HelpIdx WHERE HelpID = OLD.ID; END",
    "CREATE TRIGGER IF NOT EXISTS tr_Help_BU BEFORE UPDATE OF SeqID ON Help "
    "BEGIN UPDATE Help SET SeqID = NULL WHERE SeqID = NEW.SeqID AND ID <> NEW.ID; END",

    "CREATE INDEX IF NOT EXISTS ByHelpCaption ON Help (HelpCaption)",
    "CREATE INDEX IF NOT EXISTS ByHelpObjFilename ON HelpObj (FileName)",
    "CREATE INDEX IF NOT EXISTS ByHelpSeqID ON Help (SeqID)",
    "CREATE INDEX IF NOT EXISTS BySearch ON HelpIdx (SearchText1, SearchText2)",
    "CREATE INDEX IF NOT EXISTS HI_HelpID ON HelpIdx (HelpID)",
    "CREATE INDEX IF NOT EXISTS HS_HelpID ON HelpSeq (HelpID)",
    "CREATE INDEX IF NOT EXISTS HS_Sequence ON HelpSeq (SeqID, Sequence)",
};

// sqlite3_errmsg describes the latest call on the connection, so this has to come directly after
// the one that failed. A null handle means that SQLite could not even allocate the connection.
[[noreturn]] void Fail(sqlite3* db, std::string_view what) {
  std::string message(what);
  message += ": ";
  message += db != nullptr ? sqlite3_errmsg(db) : "out of memory";
  throw EHelpDatabaseError(message);
}

// The text of a value as the user reads it: UTF-8, or Windows-1252 from the
// old program.
QString DecodeValue(const unsigned char* bytes, int length) {
  // An SQL NULL reads as a null QString, so callers see it as empty text.
  if (bytes == nullptr) return {};
  const std::string_view raw(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  return QString::fromStdString(platform::DecodeLegacyText(raw));
}

QString ValueText(sqlite3_value* value) {
  return DecodeValue(sqlite3_value_text(value), sqlite3_value_bytes(value));
}

// upper(X) with Unicode case mapping; NULL stays NULL.
void UnicodeUpper(sqlite3_context* context, int, sqlite3_value** args) {
  // Replaces SQLite's own upper, which maps ASCII letters only; without it "Ä" and "ä" would
  // differ in the context lookups.
  if (sqlite3_value_type(args[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const QByteArray upper = ValueText(args[0]).toUpper().toUtf8();
  // SQLITE_TRANSIENT makes SQLite copy the text, because `upper` is gone when this function
  // returns.
  sqlite3_result_text(context, upper.constData(), static_cast<int>(upper.size()), SQLITE_TRANSIENT);
}

// LIKE over code points: "%" any run, "_" one character, `escape` (when not
// 0) makes the next pattern character literal. One pass with a single point
// to come back to (the last "%"), so no pattern takes more than
// text x pattern steps.
bool LikeMatch(const std::u32string& pattern, const std::u32string& text, char32_t escape) {
  // Example: pattern "%AB" on "AAB". "%" sets afterStar to 1; "A" matches, "B" fails on the second
  // "A". The match goes back to pattern position 1 and text position 1, where "AB" fits to the
  // end.
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t p = 0;
  size_t t = 0;
  size_t afterStar = kNone;  // pattern position after the last "%"
  size_t starText = 0;       // text position that "%" covers up to
  while (t < text.size()) {
    // An escaped "%" does not get here, since the escape character stands at `p` then and both
    // characters are consumed together below.
    if (p < pattern.size() && pattern[p] == U'%') {
      afterStar = ++p;
      starText = t;
      continue;
    }
    if (p < pattern.size()) {
      char32_t c = pattern[p];
      size_t width = 1;
      bool literal = false;
      if (escape != 0 && c == escape) {
        if (p + 1 == pattern.size()) return false;  // an escape that escapes nothing
        c = pattern[p + 1];
        width = 2;
        literal = true;
      }
      // An escaped "_" has `literal` set and therefore matches just a real underscore.
      if ((!literal && c == U'_') || c == text[t]) {
        p += width;
        ++t;
        continue;
      }
    }
    // Without an earlier "%" a mismatch is final. Otherwise that "%" takes in one more character
    // and the rest of the pattern starts over behind it.
    if (afterStar == kNone) return false;
    p = afterStar;
    t = ++starText;
  }
  while (p < pattern.size() && pattern[p] == U'%') ++p;
  // The text is used up; what remains of the pattern may consist of "%" only, since these also
  // match nothing.
  return p == pattern.size();
}

// Works with whole code points, so that "_" also stands for one character that needs two UTF-16
// units. Upper-casing can lengthen a text: "ß" becomes "SS", so "strasse" finds "Straße".
std::u32string UpperCodePoints(const QString& text) {
  const QList<uint> ucs4 = text.toUpper().toUcs4();
  return std::u32string(ucs4.begin(), ucs4.end());
}

// X LIKE Y [ESCAPE Z] calls like(Y, X [, Z]); case is ignored the Unicode way.
void UnicodeLike(sqlite3_context* context, int argc, sqlite3_value** args) {
  // NULL in an argument gives NULL, as with the built-in LIKE. In an OR chain such a column simply
  // adds no hit.
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(args[i]) == SQLITE_NULL) {
      sqlite3_result_null(context);
      return;
    }
  }
  char32_t escape = 0;
  if (argc == 3) {
    // The escape is upper-cased like the pattern, or a letter used as escape would no longer be
    // recognized there. The length is checked afterwards, so "ß" is refused because it turns into
    // two characters.
    const std::u32string e = UpperCodePoints(ValueText(args[2]));
    if (e.size() != 1) {
      sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
      return;
    }
    escape = e[0];
  }
  const std::u32string pattern = UpperCodePoints(ValueText(args[0]));
  const std::u32string text = UpperCodePoints(ValueText(args[1]));
  sqlite3_result_int(context, LikeMatch(pattern, text, escape) ? 1 : 0);
}

// The functions belong to this one connection, so Open registers them each time. LIKE needs two
// entries, one without and one with ESCAPE.
void RegisterUnicodeFunctions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  // The chain stops at the first failure, so the message Fail reads belongs to that call.
  if (sqlite3_create_function(db, "upper", 1, kFlags, nullptr, UnicodeUpper, nullptr, nullptr) !=
          SQLITE_OK ||
      sqlite3_create_function(db, "like", 2, kFlags, nullptr, UnicodeLike, nullptr, nullptr) !=
          SQLITE_OK ||
      sqlite3_create_function(db, "like", 3, kFlags, nullptr, UnicodeLike, nullptr, nullptr) !=
          SQLITE_OK) {
    Fail(db, "Registering the text functions failed");
  }
}

void ExecOn(sqlite3* db, std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a string_view does not promise.
  const std::string text(sql);
  char* error = nullptr;
  if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error != nullptr ? error : "unknown error";
    // SQLite allocated the message, so it is copied into `message` and released before the throw.
    sqlite3_free(error);
    throw EHelpDatabaseError(message);
  }
}

}  // namespace

// The statements all say IF NOT EXISTS, so running them again on a database that has the schema
// changes nothing.
const std::vector<std::string_view>& HelpSchemaStatements() { return kSchema; }

// An exact match wins; otherwise the first file in the folder listing whose name differs just in
// case. With no match the path comes back unchanged, so the caller still has to cope with a
// missing file.
std::string FindFileIgnoringCase(const std::string& path) {
  const QFileInfo info(QString::fromStdString(path));
  if (info.exists()) return path;
  const QDir folder = info.dir();
  const QStringList entries = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& entry : entries) {
    if (entry.compare(info.fileName(), Qt::CaseInsensitive) == 0) {
      return folder.filePath(entry).toStdString();
    }
  }
  return path;
}

bool CreateHelpDatabase(const std::string& fileName) {
  const QFileInfo info(QString::fromStdString(fileName));
  if (!info.dir().exists()) return false;
  // An existing file counts as success without a look at its content; the caller learns from Open
  // or its first query whether it is usable.
  if (info.exists()) return true;

  sqlite3* db = nullptr;
  const int opened = sqlite3_open_v2(fileName.c_str(), &db,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  bool created = opened == SQLITE_OK;
  if (created) {
    try {
      // One transaction for the whole schema: either all tables, triggers and indexes exist or
      // none.
      ExecOn(db, "BEGIN");
      for (const std::string_view statement : kSchema) ExecOn(db, statement);
      ExecOn(db, "COMMIT");
    } catch (const EHelpDatabaseError&) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      created = false;
    }
  }
  // SQLite usually hands out a handle even when opening fails, so it is closed in either case;
  // closing a null handle does nothing.
  sqlite3_close(db);
  // A leftover file would make the next call answer true at the existence check, although it has
  // no schema.
  if (!created) QFile::remove(info.filePath());
  return created;
}

// --- THelpDatabase ---------------------------------------------------------

THelpDatabase::~THelpDatabase() { Close(); }

// The previous connection is closed first and stays closed when the new one fails.
// SQLITE_OPEN_CREATE is left out, so a missing file is an error instead of a new empty database.
void THelpDatabase::Open(const std::string& fileName) {
  Close();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(fileName.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    const std::string message = std::string("Opening ") + fileName + " failed: " +
                                (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    throw EHelpDatabaseError(message);
  }
  try {
    RegisterUnicodeFunctions(db);
    // The sequence triggers are written for triggers that do not fire
    // themselves again.
    ExecOn(db, "PRAGMA recursive_triggers = OFF");
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  // Set last, so that `db_` refers just to a connection that has its text functions and trigger
  // setting.
  db_ = db;
}

// TStatement objects must be gone before this call, because sqlite3_close refuses a connection
// that still has prepared statements. Calling it twice does no harm.
void THelpDatabase::Close() {
  if (db_ == nullptr) return;
  sqlite3_close(db_);
  db_ = nullptr;
}

THelpDatabase::TStatement::TStatement(sqlite3* db, std::string_view sql) : db_(db) {
  // Queries made through Prepare on a closed database end here, so the methods need no check of
  // their own.
  if (db == nullptr) throw EHelpDatabaseError("The help database is not open");
  // Compiles the first statement in `sql` only; text after it would be ignored. On failure `stmt_`
  // is left null and the throw skips the destructor.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    Fail(db, "Preparing a help query failed");
  }
}

THelpDatabase::TStatement::~TStatement() { sqlite3_finalize(stmt_); }

// Parameters count from 1, columns in the readers below from 0. The Bind methods return the
// statement so that calls can be chained.
THelpDatabase::TStatement& THelpDatabase::TStatement::Bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) Fail(db_, "Binding failed");
  return *this;
}

THelpDatabase::TStatement& THelpDatabase::TStatement::Bind(int index, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  // SQLite copies the bytes because `utf8` ends with this call. An empty or null QString is stored
  // as empty text, not as NULL; BindNull is there for that.
  if (sqlite3_bind_text(stmt_, index, utf8.constData(), static_cast<int>(utf8.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    Fail(db_, "Binding failed");
  }
  return *this;
}

THelpDatabase::TStatement& THelpDatabase::TStatement::BindBlob(int index, const QByteArray& bytes) {
  if (sqlite3_bind_blob(stmt_, index, bytes.constData(), static_cast<int>(bytes.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    Fail(db_, "Binding failed");
  }
  return *this;
}

THelpDatabase::TStatement& THelpDatabase::TStatement::BindNull(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) Fail(db_, "Binding failed");
  return *this;
}

// True means that a row is ready to be read, false that the statement has finished. A changing
// statement without a result does its work in the first call.
bool THelpDatabase::TStatement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Fail(db_, "A help query failed");
}

bool THelpDatabase::TStatement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

// NULL reads as 0, so a text without a sequence shows SeqID 0; IsNull tells the two apart.
std::int64_t THelpDatabase::TStatement::Int(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

QString THelpDatabase::TStatement::Text(int column) const {
  // The text is fetched before its length because fetching may convert the value, and the length
  // has to be that of the converted bytes. It also reads HelpText, which is stored as a blob.
  const unsigned char* bytes = sqlite3_column_text(stmt_, column);
  return DecodeValue(bytes, sqlite3_column_bytes(stmt_, column));
}

QByteArray THelpDatabase::TStatement::Blob(int column) const {
  // SQLite returns a null pointer for NULL and for a blob of length 0; both become an empty array.
  const void* bytes = sqlite3_column_blob(stmt_, column);
  const int length = sqlite3_column_bytes(stmt_, column);
  return bytes != nullptr ? QByteArray(static_cast<const char*>(bytes), length) : QByteArray();
}

THelpDatabase::TStatement THelpDatabase::Prepare(std::string_view sql) const {
  return TStatement(db_, sql);
}

void THelpDatabase::Exec(std::string_view sql) const {
  if (db_ == nullptr) throw EHelpDatabaseError("The help database is not open");
  ExecOn(db_, sql);
}

// Has to be read before the next insert on this connection. Rows inserted by triggers would not
// disturb it.
std::int64_t THelpDatabase::LastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

// IFNULL lets an empty `control` find entries of the form itself, whether they hold NULL or empty
// text.
bool THelpDatabase::HasContext(const QString& form, const QString& control) const {
  TStatement s = Prepare(
      "SELECT 1 FROM HelpIdx WHERE upper(SearchText1) = upper(?1) "
      "AND upper(IFNULL(SearchText2, '')) = upper(?2) LIMIT 1");
  s.Bind(1, form).Bind(2, control);
  return s.Step();
}

// Example: for a form with one entry of its own and five for its controls, an empty `control`
// gives just the text of its own entry. Without that entry, the texts of all five come back.
std::vector<THelpTextRow> THelpDatabase::QueryHelp(const QString& form, const QString& control,
                                                   std::int64_t helpId) const {
  const bool byContext = !(form + control).isEmpty();
  // The form itself (no control): its own entries first; only a form
  // without one shows any text bound to it.
  if (byContext && control.isEmpty()) {
    std::vector<THelpTextRow> own = RunHelpQuery(form, control, helpId, true);
    if (!own.empty()) return own;
  }
  return RunHelpQuery(form, control, helpId, false);
}

// A context takes precedence over `helpId`; with neither a context nor an id of 0 or more, the
// query returns every text. The join gives one row per context, so a text bound to two controls
// appears twice.
std::vector<THelpTextRow> THelpDatabase::RunHelpQuery(const QString& form, const QString& control,
                                                      std::int64_t helpId, bool formOnly) const {
  std::string sql =
      "SELECT Help.ID, Help.SeqID, Help.HelpCaption, Help.HelpText, "
      "HelpIdx.SearchText1, HelpIdx.SearchText2 "
      "FROM Help LEFT OUTER JOIN HelpIdx ON HelpIdx.HelpID = Help.ID";
  const bool byContext = !(form + control).isEmpty();
  if (byContext) {
    // The filter sits in a subquery so that a text found through one context still comes with its
    // other contexts.
    sql += " WHERE Help.ID IN (SELECT HelpID FROM HelpIdx WHERE upper(SearchText1) = upper(?1)";
    if (!control.isEmpty()) sql += " AND upper(SearchText2) = upper(?2)";
    if (formOnly) sql += " AND IFNULL(SearchText2, '') = ''";
    sql += ")";
  } else if (helpId >= 0) {
    sql += " WHERE Help.ID = ?1";
  }
  TStatement s = Prepare(sql);
  // The binding has to follow the same conditions as the SQL above, since binding a parameter that
  // the statement lacks is an error.
  if (byContext) {
    s.Bind(1, form);
    if (!control.isEmpty()) s.Bind(2, control);
  } else if (helpId >= 0) {
    s.Bind(1, helpId);
  }
  std::vector<THelpTextRow> rows;
  while (s.Step()) {
    THelpTextRow& row = rows.emplace_back();
    row.ID = s.Int(0);
    row.SeqID = s.Int(1);
    row.HelpCaption = s.Text(2);
    row.HelpText = s.Text(3);
    row.SearchText1 = s.Text(4);
    row.SearchText2 = s.Text(5);
  }
  return rows;
}

std::int64_t THelpDatabase::HelpCount() const {
  TStatement s = Prepare("SELECT COUNT(*) FROM Help");
  s.Step();
  return s.Int(0);
}

std::int64_t THelpDatabase::AppendHelp(const QString& caption, const QString& text) {
  TStatement s = Prepare("INSERT INTO Help (HelpCaption, HelpText) VALUES (?1, ?2)");
  // The text is stored as UTF-8 bytes. SeqID stays NULL until the text becomes step 1 of a
  // sequence.
  s.Bind(1, caption).BindBlob(2, text.toUtf8());
  s.Step();
  return LastInsertRowId();
}

namespace {

// A LIKE pattern that finds `word` anywhere: "%" and "_" typed by the user
// stand for themselves.
QString ContainsPattern(const QString& word) {
  QString escaped;
  for (const QChar c : word) {
    // The backslash is the escape character of the query and so needs escaping itself. "50%"
    // becomes "%50\%%": any text, then "50%", then any text.
    if (c == '%' || c == '_' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return '%' + escaped + '%';
}

}  // namespace

std::vector<THelpSearchHit> THelpDatabase::SearchHelp(const QStringList& words) const {
  std::vector<THelpSearchHit> hits;
  // Without words the condition would be empty and the SQL after WHERE invalid.
  if (words.isEmpty()) return hits;
  std::string condition;
  // One hit of any word in any of the four columns is enough. Two words give eight terms, but ?1
  // and ?2 are reused in each column, so every word is bound once.
  for (const char* column : {"HelpIdx.SearchText1", "HelpIdx.SearchText2", "Help.HelpCaption",
                             "Help.HelpText"}) {
    for (int w = 1; w <= words.size(); ++w) {
      if (!condition.empty()) condition += " OR ";
      condition += std::string(column) + " LIKE ?" + std::to_string(w) + " ESCAPE '\\'";
    }
  }
  // GROUP BY gives each text one hit even if it has several contexts; the context shown is then
  // that of one of its rows.
  TStatement s = Prepare(
      "SELECT Help.ID, Help.SeqID, Help.HelpCaption, HelpIdx.SearchText1, HelpIdx.SearchText2 "
      "FROM Help LEFT OUTER JOIN HelpIdx ON Help.ID = HelpIdx.HelpID WHERE " +
      condition + " GROUP BY Help.ID ORDER BY Help.ID");
  for (int w = 0; w < words.size(); ++w) s.Bind(w + 1, ContainsPattern(words[w]));
  while (s.Step()) {
    hits.push_back({s.Int(0), s.Int(1), s.Text(2), s.Text(3), s.Text(4)});
  }
  return hits;
}

std::vector<THelpSeqStep> THelpDatabase::QuerySequence(std::int64_t seqId) const {
  // The outer join keeps a step whose help text no longer exists; its caption and text are then
  // empty.
  TStatement s = Prepare(
      "SELECT HelpSeq.ID, HelpSeq.SeqID, HelpSeq.HelpID, HelpSeq.Sequence, Help.HelpCaption, "
      "Help.HelpText FROM HelpSeq LEFT OUTER JOIN Help ON Help.ID = HelpSeq.HelpID "
      "WHERE HelpSeq.SeqID = ?1 ORDER BY HelpSeq.Sequence");
  s.Bind(1, seqId);
  std::vector<THelpSeqStep> steps;
  while (s.Step()) {
    steps.push_back({s.Int(0), s.Int(1), s.Int(2), s.Int(3), s.Text(4), s.Text(5)});
  }
  return steps;
}

std::vector<THelpSearchHit> THelpDatabase::SequenceStarts() const {
  // The triggers set Help.SeqID on the text of step 1 and clear it on others with the same number,
  // so each sequence is listed by its first text.
  TStatement s = Prepare(
      "SELECT ID, SeqID, HelpCaption FROM Help WHERE IFNULL(SeqID, 0) > 0 "
      "ORDER BY HelpCaption, ID");
  std::vector<THelpSearchHit> starts;
  while (s.Step()) starts.push_back({s.Int(0), s.Int(1), s.Text(2), {}, {}});
  return starts;
}

THelpSeqStep THelpDatabase::AppendSequenceStep(std::int64_t seqId, std::int64_t helpId) {
  {
    // Sequence is not given, as the insert trigger causes it to be set. A NULL SeqID first becomes
    // the highest one plus 1; then the step gets the next free number, 1 in a new sequence or 4
    // after three steps.
    TStatement s = Prepare("INSERT INTO HelpSeq (SeqID, HelpID) VALUES (?1, ?2)");
    if (seqId > 0) {
      s.Bind(1, seqId);
    } else {
      s.BindNull(1);
    }
    s.Bind(2, helpId);
    s.Step();
  }
  const std::int64_t id = LastInsertRowId();
  // Read back because the triggers changed SeqID and Sequence after the insert.
  TStatement s = Prepare("SELECT ID, SeqID, HelpID, Sequence FROM HelpSeq WHERE ID = ?1");
  s.Bind(1, id);
  if (!s.Step()) throw EHelpDatabaseError("The new sequence step is gone");
  return {s.Int(0), s.Int(1), s.Int(2), s.Int(3), {}, {}};
}

// The update trigger swaps instead of shifting. With A, B, C at 1, 2, 3, moving C to 1 gives C, B,
// A, and C's text takes over the sequence mark. A number no step holds is simply taken, which
// leaves a gap.
void THelpDatabase::MoveSequenceStep(std::int64_t stepId, std::int64_t sequence) {
  TStatement s = Prepare("UPDATE HelpSeq SET Sequence = ?1 WHERE ID = ?2");
  s.Bind(1, sequence).Bind(2, stepId);
  s.Step();
}

// An id without a row changes nothing and raises no error.
void THelpDatabase::RunForId(std::string_view sql, std::int64_t id) {
  TStatement s = Prepare(sql);
  s.Bind(1, id);
  s.Step();
}

// The delete triggers renumber the rest: after step 2 of four is deleted, 3 and 4 become -3 and -4
// and then 2 and 3. Deleting the last remaining step clears the sequence mark in Help.
void THelpDatabase::DeleteSequenceStep(std::int64_t stepId) { RunForId("DELETE FROM HelpSeq WHERE ID = ?1", stepId); }

std::optional<THelpObject> THelpDatabase::FindHelpObject(std::int64_t id) const {
  TStatement s = Prepare("SELECT ID, Description, FileName, Object FROM HelpObj WHERE ID = ?1");
  s.Bind(1, id);
  if (!s.Step()) return std::nullopt;
  return THelpObject{s.Int(0), s.Text(1), s.Text(2), s.Blob(3)};
}

std::vector<THelpTextRow> THelpDatabase::HelpTexts() const {
  TStatement s = Prepare("SELECT ID, SeqID, HelpCaption, HelpText FROM Help ORDER BY ID");
  std::vector<THelpTextRow> rows;
  while (s.Step()) rows.push_back({s.Int(0), s.Int(1), s.Text(2), s.Text(3), {}, {}});
  return rows;
}

void THelpDatabase::UpdateHelp(std::int64_t id, const QString& caption, const QString& text) {
  // The columns are named singly, so SeqID and with it the sequence mark stay as they are. An
  // unknown id is not reported.
  TStatement s = Prepare("UPDATE Help SET HelpCaption = ?1, HelpText = ?2 WHERE ID = ?3");
  s.Bind(1, caption).BindBlob(2, text.toUtf8()).Bind(3, id);
  s.Step();
}

// A trigger first removes the contexts and sequence steps of the text, and the deleted steps close
// their gaps in turn.
void THelpDatabase::DeleteHelp(std::int64_t id) { RunForId("DELETE FROM Help WHERE ID = ?1", id); }

std::vector<THelpIdxRow> THelpDatabase::Contexts() const {
  TStatement s = Prepare(
      "SELECT ID, SearchText1, SearchText2, HelpID, HelpType FROM HelpIdx "
      "ORDER BY SearchText1, SearchText2, ID");
  std::vector<THelpIdxRow> rows;
  while (s.Step()) rows.push_back({s.Int(0), s.Text(1), s.Text(2), s.Int(3), s.Int(4)});
  return rows;
}

std::int64_t THelpDatabase::SaveContext(const THelpIdxRow& row) {
  // ID 0 marks a new row. ?5 exists only in the UPDATE, so it is bound only for a row that already
  // has an ID.
  TStatement s = Prepare(
      row.ID == 0 ? "INSERT INTO HelpIdx (SearchText1, SearchText2, HelpID, HelpType) "
                    "VALUES (?1, ?2, ?3, ?4)"
                  : "UPDATE HelpIdx SET SearchText1 = ?1, SearchText2 = ?2, HelpID = ?3, "
                    "HelpType = ?4 WHERE ID = ?5");
  s.Bind(1, row.SearchText1).Bind(2, row.SearchText2).Bind(3, row.HelpID).Bind(4, row.HelpType);
  if (row.ID != 0) s.Bind(5, row.ID);
  s.Step();
  return row.ID == 0 ? LastInsertRowId() : row.ID;
}

void THelpDatabase::DeleteContext(std::int64_t id) { RunForId("DELETE FROM HelpIdx WHERE ID = ?1", id); }

// Leaves Object empty, so that listing does not load the stored files. A row from here must be
// saved with `withObject` false, or its stored object is replaced by an empty one.
std::vector<THelpObject> THelpDatabase::HelpObjects() const {
  TStatement s = Prepare("SELECT ID, Description, FileName FROM HelpObj ORDER BY ID");
  std::vector<THelpObject> rows;
  while (s.Step()) rows.push_back({s.Int(0), s.Text(1), s.Text(2), {}});
  return rows;
}

std::int64_t THelpDatabase::SaveHelpObject(const THelpObject& row, bool withObject) {
  std::string sql;
  if (row.ID == 0) {
    sql = "INSERT INTO HelpObj (Description, FileName, Object) VALUES (?1, ?2, ?3)";
  } else if (withObject) {
    sql = "UPDATE HelpObj SET Description = ?1, FileName = ?2, Object = ?3 WHERE ID = ?4";
  } else {
    // The id keeps the number ?4 although ?3 is absent, so one binding line serves both updates.
    sql = "UPDATE HelpObj SET Description = ?1, FileName = ?2 WHERE ID = ?4";
  }
  TStatement s = Prepare(sql);
  s.Bind(1, row.Description).Bind(2, row.FileName);
  // A new row gets its object whatever `withObject` says.
  if (row.ID == 0 || withObject) s.BindBlob(3, row.Object);
  if (row.ID != 0) s.Bind(4, row.ID);
  s.Step();
  return row.ID == 0 ? LastInsertRowId() : row.ID;
}

void THelpDatabase::DeleteHelpObject(std::int64_t id) { RunForId("DELETE FROM HelpObj WHERE ID = ?1", id); }

// No value means that there is no such row; an empty array means that the row exists but holds no
// data.
std::optional<QByteArray> THelpDatabase::ReadUsedImages() const {
  TStatement s = Prepare("SELECT Object FROM HelpObj WHERE upper(FileName) = upper(?1) LIMIT 1");
  s.Bind(1, QString::fromUtf8(kUsedImagesFileName));
  if (!s.Step()) return std::nullopt;
  return s.Blob(0);
}

void THelpDatabase::WriteUsedImages(const QByteArray& object) {
  const QString fileName = QString::fromUtf8(kUsedImagesFileName);
  const QString description = QString::fromUtf8(kUsedImagesDescription);
  // An existing row is updated rather than replaced, so its ID stays the same; the block around
  // the lookup finalizes that query before the write.
  std::optional<std::int64_t> id;
  {
    TStatement find = Prepare("SELECT ID FROM HelpObj WHERE upper(FileName) = upper(?1) LIMIT 1");
    find.Bind(1, fileName);
    if (find.Step()) id = find.Int(0);
  }
  if (id) {
    TStatement s = Prepare(
        "UPDATE HelpObj SET Description = ?1, FileName = ?2, Object = ?3 WHERE ID = ?4");
    s.Bind(1, description).Bind(2, fileName).BindBlob(3, object).Bind(4, *id);
    s.Step();
  } else {
    TStatement s = Prepare("INSERT INTO HelpObj (Description, FileName, Object) VALUES (?1, ?2, ?3)");
    s.Bind(1, description).Bind(2, fileName).BindBlob(3, object);
    s.Step();
  }
}

}  // namespace varnis::help
