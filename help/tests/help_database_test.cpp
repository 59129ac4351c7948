/*
 * Runs the help database against real SQLite files in temporary folders. One fixture creates and
 * opens a new file for each of its tests and offers small SQL helpers; a second builds on it with
 * helpers for sequence steps. Those step helpers write single rows with plain SQL, so the
 * numbering and the marks that the tests compare come from triggers inside the database. The
 * creation tests work without the fixture, because they need a missing folder, an empty file or a
 * file built by another program.
 */
#include "help/help_database.h"

#include <sqlite3.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varnis::help {
namespace {

// A file that cannot be opened gives an empty array. That differs from the digest of an empty
// file, since SHA-256 yields 32 bytes for any input.
QByteArray FileDigest(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

class HelpDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT here makes GoogleTest skip the test body, so no test runs on a file that was
    // not created.
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath("varnis4.oth").toStdString();
    ASSERT_TRUE(CreateHelpDatabase(path));
    db.Open(path);
  }
  std::int64_t Help(const QString& caption) { return db.AppendHelp(caption, caption + " Text"); }
  void Context(const QString& form, const QString& control, std::int64_t helpId) {
    auto s = db.Prepare("INSERT INTO HelpIdx (SearchText1, SearchText2, HelpID, HelpType) "
                        "VALUES (?1, ?2, ?3, 0)");
    // Parameters count from 1, while result columns such as Text(0) count from 0, as in SQLite's
    // own interface.
    s.Bind(1, form).Bind(2, control).Bind(3, helpId);
    s.Step();
  }
  QString Names(const char* type) {
    // The filter leaves out SQLite's internal objects, and the sort makes the result independent
    // of the order of creation. The comparison is by byte: "tr_HelpSeq_AD" comes before
    // "tr_Help_BD" because "S" (0x53) is less than "_" (0x5F).
    auto s = db.Prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite%' "
                        "ORDER BY name");
    s.Bind(1, QString(type));
    QStringList names;
    while (s.Step()) names << s.Text(0);
    return names.join(' ');
  }

  // Members are destroyed in reverse order, so db goes before dir removes the folder with the file
  // in it.
  QTemporaryDir dir;
  std::string path;
  THelpDatabase db;
};

TEST_F(HelpDatabaseTest, FreshFileHoldsTheWholeSchemaAndASecondOpenChangesNothing) {
  EXPECT_EQ(Names("table"), "Help HelpIdx HelpObj HelpSeq");
  EXPECT_EQ(Names("trigger"),
            "tr_HelpSeq_AD tr_HelpSeq_AD_s1 tr_HelpSeq_AI tr_HelpSeq_AU_SeqID tr_HelpSeq_AU_s1 "
            "tr_HelpSeq_BU_Sequence tr_Help_BD tr_Help_BU");
  EXPECT_EQ(Names("index"),
            "ByHelpCaption ByHelpObjFilename ByHelpSeqID BySearch HI_HelpID HS_HelpID HS_Sequence");
  // Closed first, so that the digest is taken while this connection no longer holds the file.
  db.Close();
  const QByteArray before = FileDigest(QString::fromStdString(path));
  // An existing file must count as success and stay as it is, byte for byte. Comparing digests is
  // stricter than listing the schema again: it also notices a write that leaves the same tables
  // behind.
  EXPECT_TRUE(CreateHelpDatabase(path));
  db.Open(path);
  db.Close();
  EXPECT_EQ(FileDigest(QString::fromStdString(path)), before);
}

TEST(HelpDatabaseCreation, MissingFolderGivesFalseAndNoFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("fehlt/varnis4.oth");
  // SQLite creates a missing file but not a missing folder. The two checks after this one make
  // sure that the failure leaves neither behind.
  EXPECT_FALSE(CreateHelpDatabase(path.toStdString()));
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_FALSE(QDir(dir.filePath("fehlt")).exists());
}

TEST(HelpDatabaseCreation, FileNameIsFoundIgnoringCase) {
  QTemporaryDir dir;
  QFile file(dir.filePath("VARNIS4.OTH"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // When a file matches apart from letter case, its real name comes back. Without a match the path
  // comes back as given, which lets a caller use it for a new file.
  EXPECT_EQ(FindFileIgnoringCase(dir.filePath("varnis4.oth").toStdString()),
            dir.filePath("VARNIS4.OTH").toStdString());
  EXPECT_EQ(FindFileIgnoringCase(dir.filePath("andere.oth").toStdString()),
            dir.filePath("andere.oth").toStdString());
}

TEST(HelpDatabaseCreation, DatabaseMadeByTheSqliteProgramOpensAndShowsItsTexts) {
  const QString sqlite = QStandardPaths::findExecutable("sqlite3");
  if (sqlite.isEmpty()) GTEST_SKIP() << "no sqlite3 program";
  QTemporaryDir dir;
  const QString path = dir.filePath("varnis4.oth");
  QString script;
  for (const std::string_view statement : HelpSchemaStatements()) {
    // The size is passed because a string_view need not end in a null byte. The semicolon tells
    // the sqlite3 shell where a statement ends.
    script += QString::fromUtf8(statement.data(), static_cast<qsizetype>(statement.size())) + ";\n";
  }
  // The old program wrote its texts in Windows-1252: "Größe" as 47 72 F6 DF 65.
  script +=
      "INSERT INTO Help (ID, HelpCaption, HelpText) VALUES (1, 'Übersicht', 'Allgemeine Hilfe');\n"
      "INSERT INTO Help (ID, HelpCaption, HelpText) VALUES (7, X'4772F6DF65', X'3C423E4772F6DF653C2F423E');\n"
      "INSERT INTO HelpIdx (SearchText1, SearchText2, HelpID, HelpType) VALUES ('frmHaupt', 'cxDBSiGeGK', 7, 0);\n";
  QProcess process;
  process.start(sqlite, {path});
  ASSERT_TRUE(process.waitForStarted());
  process.write(script.toUtf8());
  // The shell reads statements until its input ends. With the channel left open it would keep
  // waiting, and waitForFinished would run into its time limit.
  process.closeWriteChannel();
  ASSERT_TRUE(process.waitForFinished());
  ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

  ASSERT_TRUE(CreateHelpDatabase(path.toStdString()));
  THelpDatabase db;
  db.Open(path.toStdString());
  EXPECT_TRUE(db.HasContext("FRMHAUPT", "CXDBSIGEGK"));
  // An ID of -1 means no restriction by ID; form and control select the row here. The query for ID
  // 1 further down does the reverse, with both texts empty.
  const auto rows = db.QueryHelp("frmHaupt", "cxDBSiGeGK", -1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ID, 7);
  // Row 7 holds raw single-byte text, where F6 and DF stand for "ö" and "ß", while row 1 was
  // written as UTF-8. Both kinds sit in the same file, so reading has to tell them apart row by
  // row.
  EXPECT_EQ(rows[0].HelpCaption, QString("Größe"));
  EXPECT_EQ(rows[0].HelpText, QString("<B>Größe</B>"));
  const auto fallback = db.QueryHelp("", "", 1);
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].HelpCaption, QString("Übersicht"));
}

// --- The trigger chains ----------------------------------------------------

struct TStep {
  std::int64_t seqId, helpId, sequence;
  // Lets EXPECT_EQ compare whole vectors of steps. The stream operator below makes a mismatch
  // print as readable fields instead of raw bytes.
  friend bool operator==(const TStep&, const TStep&) = default;
};
std::ostream& operator<<(std::ostream& out, const TStep& s) {
  return out << "{seq " << s.seqId << ", help " << s.helpId << ", #" << s.sequence << "}";
}

class HelpSequenceTest : public HelpDatabaseTest {
 protected:
  // Returns the ID of the new HelpSeq row, not its place. The place is left to the triggers: null
  // or 0 as seqId starts a new sequence, an existing number appends to that one. SQLite restores
  // the last insert ID when a trigger ends, so inserts inside triggers would not disturb the
  // result.
  std::int64_t Step(std::int64_t helpId, std::optional<std::int64_t> seqId) {
    auto s = db.Prepare("INSERT INTO HelpSeq (SeqID, HelpID) VALUES (?1, ?2)");
    if (seqId) s.Bind(1, *seqId); else s.BindNull(1);
    s.Bind(2, helpId);
    s.Step();
    return db.LastInsertRowId();
  }
  // Writes the number of one row; the triggers give the neighbour the place that became free. The
  // tests move one place at a time, so going from 3 to 1 takes two calls.
  void Move(std::int64_t stepId, std::int64_t sequence) {
    auto s = db.Prepare("UPDATE HelpSeq SET Sequence = ?1 WHERE ID = ?2");
    s.Bind(1, sequence).Bind(2, stepId);
    s.Step();
  }
  void DeleteStep(std::int64_t stepId) {
    auto s = db.Prepare("DELETE FROM HelpSeq WHERE ID = ?1");
    s.Bind(1, stepId);
    s.Step();
  }
  // Steps in sequence order.
  std::vector<TStep> Steps() {
    // Sorting by SeqID first puts the last step of the highest sequence at the end, which the test
    // reads with back().
    auto s = db.Prepare("SELECT SeqID, HelpID, Sequence FROM HelpSeq ORDER BY SeqID, Sequence");
    std::vector<TStep> steps;
    while (s.Step()) steps.push_back({s.Int(0), s.Int(1), s.Int(2)});
    return steps;
  }
  // Help ID -> SeqID of the marked Help rows.
  std::map<std::int64_t, std::int64_t> Marks() {
    // Null and 0 both count as unmarked. A marked Help row is the one used by step 1 of the
    // sequence whose number it carries.
    auto s = db.Prepare("SELECT ID, SeqID FROM Help WHERE IFNULL(SeqID, 0) > 0");
    std::map<std::int64_t, std::int64_t> marks;
    while (s.Step()) marks[s.Int(0)] = s.Int(1);
    return marks;
  }
};

TEST_F(HelpSequenceTest, TriggerChainsKeepTheStepsNumberedWithoutGaps) {
  const std::int64_t a = Help("A"), b = Help("B"), c = Help("C"), d = Help("D");
  using TMarks = std::map<std::int64_t, std::int64_t>;

  // Insert: a new sequence, then two appended steps.
  const std::int64_t sa = Step(a, std::nullopt);
  EXPECT_EQ(Steps(), (std::vector<TStep>{{1, a, 1}}));
  EXPECT_EQ(Marks(), (TMarks{{a, 1}}));
  const std::int64_t sb = Step(b, 1);
  const std::int64_t sc = Step(c, 1);
  EXPECT_EQ(Steps(), (std::vector<TStep>{{1, a, 1}, {1, b, 2}, {1, c, 3}}));

  // A second sequence gets the next number and its own mark.
  const std::int64_t sd = Step(d, 0);
  EXPECT_EQ(Steps().back(), (TStep{2, d, 1}));
  EXPECT_EQ(Marks(), (TMarks{{a, 1}, {d, 2}}));

  // Swap: step 3 moves to place 2; then B moves to place 1 and takes the mark.
  Move(sc, 2);
  // C went from 3 to 2, so B, which stood at 2, now has 3.
  EXPECT_EQ(Steps(), (std::vector<TStep>{{1, a, 1}, {1, c, 2}, {1, b, 3}, {2, d, 1}}));
  Move(sb, 2);
  Move(sb, 1);
  EXPECT_EQ(Steps(), (std::vector<TStep>{{1, b, 1}, {1, a, 2}, {1, c, 3}, {2, d, 1}}));
  EXPECT_EQ(Marks(), (TMarks{{b, 1}, {d, 2}}));
  // Setting a step to its own number changes nothing.
  Move(sa, 2);
  EXPECT_EQ(Steps(), (std::vector<TStep>{{1, b, 1}, {1, a, 2}, {1, c, 3}, {2, d, 1}}));

  // Delete the first step: the rest move up, the mark follows.
  DeleteStep(sb);
  EXPECT_EQ(Steps(), (std::vector<TStep>{{1, a, 1}, {1, c, 2}, {2, d, 1}}));
  // B's mark went to A, which moved from 2 to 1 when B was deleted.
  EXPECT_EQ(Marks(), (TMarks{{a, 1}, {d, 2}}));
  // Moves by one place still find their neighbour.
  Move(sc, 1);
  EXPECT_EQ(Steps(), (std::vector<TStep>{{1, c, 1}, {1, a, 2}, {2, d, 1}}));
  EXPECT_EQ(Marks(), (TMarks{{c, 1}, {d, 2}}));

  // Delete the last step; then the only one: the mark goes.
  DeleteStep(sa);
  EXPECT_EQ(Steps(), (std::vector<TStep>{{1, c, 1}, {2, d, 1}}));
  DeleteStep(sc);
  // Sequence 1 is now empty, yet the other one keeps its number 2: sequences are not renumbered,
  // just the steps inside them.
  EXPECT_EQ(Steps(), (std::vector<TStep>{{2, d, 1}}));
  EXPECT_EQ(Marks(), (TMarks{{d, 2}}));
  DeleteStep(sd);
  EXPECT_TRUE(Marks().empty());
}

// Two steps follow the deleted one, and both must move up: C from 3 to 2, D from 4 to 3.
TEST_F(HelpSequenceTest, DeletingAStepInTheMiddleClosesTheGap) {
  const std::int64_t a = Help("A"), b = Help("B"), c = Help("C"), d = Help("D");
  Step(a, std::nullopt);
  const std::int64_t sb = Step(b, 1);
  Step(c, 1);
  Step(d, 1);
  DeleteStep(sb);
  EXPECT_EQ(Steps(), (std::vector<TStep>{{1, a, 1}, {1, c, 2}, {1, d, 3}}));
}

TEST_F(HelpSequenceTest, DeletingAHelpTextCascadesToItsStepsAndContexts) {
  const std::int64_t a = Help("A"), b = Help("B"), c = Help("C");
  Step(a, std::nullopt);
  Step(b, 1);
  Step(c, 1);
  Context("frmHaupt", "", a);
  Context("frmHaupt", "cxDBSiGeGK", a);
  Context("frmHaupt", "bedSuche", b);
  auto del = db.Prepare("DELETE FROM Help WHERE ID = ?1");
  del.Bind(1, a);
  del.Step();
  // Deleting text A also removed its step, so the rest close the gap as after a direct delete: B
  // becomes step 1 and takes the mark, C becomes step 2.
  EXPECT_EQ(Steps(), (std::vector<TStep>{{1, b, 1}, {1, c, 2}}));
  EXPECT_EQ(Marks(), (std::map<std::int64_t, std::int64_t>{{b, 1}}));
  EXPECT_FALSE(db.HasContext("frmHaupt", "cxDBSiGeGK"));
  EXPECT_TRUE(db.HasContext("frmHaupt", "bedSuche"));
}

// --- Lookups ---------------------------------------------------------------

TEST_F(HelpDatabaseTest, LookupsIgnoreCaseTheUnicodeWayAndBindTheirValues) {
  // SQLite's built-in upper() and LIKE fold ASCII letters alone. The umlaut and "ß" cases below
  // therefore pass just when the connection brings its own versions.
  const std::int64_t a = Help("Größe"), b = Help("Straße");
  Context("frmÄnderung", "edtGröße", a);
  Context("frm'Quote", "x' OR '1'='1", b);
  struct Case { const char* form; const char* control; bool found; };
  const Case cases[] = {
      {"FRMÄNDERUNG", "EDTGRÖSSE", true},
      {"frmänderung", "edtgröße", true},
      {"frmAnderung", "edtGröße", false},
      {"frm'Quote", "x' OR '1'='1", true},
      {"frm'Quote", "x", false},
      {"frmÄnderung", "", false},
  };
  // HasContext wants an exact pair: "frmÄnderung" with an empty control is not found, because the
  // entry names a control. QueryHelp with the same pair does find a row, since it falls back to
  // the texts of the form's controls.
  for (const Case& c : cases) {
    EXPECT_EQ(db.HasContext(QString::fromUtf8(c.form), QString::fromUtf8(c.control)), c.found)
        << c.form << " / " << c.control;
  }
  EXPECT_EQ(db.QueryHelp("FRMÄNDERUNG", "", -1).size(), 1u);
  EXPECT_EQ(db.QueryHelp("x", "' OR 1=1 --", -1).size(), 0u);

  // Matching works on the folded text: "Maße" becomes "MASSE", so "MASS_" fits with "_" taking the
  // last "E". "!" is the escape character, so "100!%" wants a real percent sign, and an escape at
  // the end of a pattern matches nothing.
  struct Like { const char* text; const char* pattern; int match; };
  const Like likes[] = {
      {"Größe", "%GRÖSSE%", 1}, {"ärger", "Ä%", 1}, {"ÄRGER", "_rger", 1},
      {"Maße", "MASS_", 1},     {"100%", "100!%", 1}, {"1000", "100!%", 0},
      {"abcab", "%ab", 1},      {"abcab", "a%c_b", 1}, {"abcab", "%b%a", 0},
      {"x", "x!", 0},           {"", "%", 1},          {"", "_", 0},
      // Many "%" against a long text that does not match: one pass, no blow-up.
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "%a%a%a%a%a%a%a%a%a%a%b", 0},
  };
  for (const Like& l : likes) {
    auto s = db.Prepare("SELECT ?1 LIKE ?2 ESCAPE '!'");
    s.Bind(1, QString::fromUtf8(l.text)).Bind(2, QString::fromUtf8(l.pattern));
    ASSERT_TRUE(s.Step());
    EXPECT_EQ(s.Int(0), l.match) << l.text << " LIKE " << l.pattern;
  }
  auto upper = db.Prepare("SELECT upper('straße'), upper(NULL) IS NULL");
  ASSERT_TRUE(upper.Step());
  EXPECT_EQ(upper.Text(0), QString("STRASSE"));
  EXPECT_EQ(upper.Int(1), 1);
}

TEST_F(HelpDatabaseTest, QueryHelpRestrictsByFormControlOrId) {
  const std::int64_t a = Help("A"), b = Help("B");
  Help("C");
  Context("frmHaupt", "", a);
  Context("frmHaupt", "bedSuche", b);
  // Text C has no context entry but still counts, so an unrestricted query starts from the texts
  // and not from their entries.
  EXPECT_EQ(db.QueryHelp("", "", -1).size(), 3u);
  // The form itself: its own entry, not the texts of its controls ...
  const auto byForm = db.QueryHelp("frmhaupt", "", -1);
  ASSERT_EQ(byForm.size(), 1u);
  EXPECT_EQ(byForm[0].HelpCaption, QString("A"));
  const auto byControl = db.QueryHelp("frmhaupt", "BEDSUCHE", -1);
  ASSERT_EQ(byControl.size(), 1u);
  EXPECT_EQ(byControl[0].HelpCaption, QString("B"));
  const auto byId = db.QueryHelp("", "", a);
  ASSERT_EQ(byId.size(), 1u);
  EXPECT_EQ(byId[0].SearchText1, QString("frmHaupt"));
  // A form without an entry of its own: it has none: then every text bound to it.
  Context("frmOptionen", "btnOK", a);
  Context("frmOptionen", "btnAbbrechen", b);
  // Each text comes back once per context entry. A and B are bound to frmOptionen and have two
  // entries each, one of them for frmHaupt, which makes 4 rows; C is not among them.
  EXPECT_EQ(db.QueryHelp("FRMOPTIONEN", "", -1).size(), 4u);
}

TEST_F(HelpDatabaseTest, UsedImagesRowIsWrittenOnceAndReadBack) {
  EXPECT_FALSE(db.ReadUsedImages().has_value());
  // The length is given because the data contains a zero byte, where the one-argument constructor
  // would stop.
  db.WriteUsedImages(QByteArray("B\x01\x00x", 4));
  db.WriteUsedImages(QByteArray("zweites"));
  EXPECT_EQ(db.ReadUsedImages(), QByteArray("zweites"));
  // SQLite accepts a plain column beside COUNT(*); with a single row its value is that row's.
  auto s = db.Prepare("SELECT COUNT(*), Description FROM HelpObj");
  ASSERT_TRUE(s.Step());
  EXPECT_EQ(s.Int(0), 1);
  EXPECT_EQ(s.Text(1), QString::fromUtf8(kUsedImagesDescription));
}

}  // namespace
}  // namespace varnis::help
