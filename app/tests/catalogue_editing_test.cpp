// Editing own entries on a copy of the demo pool, headless: the main
// window's editing commands with the dialogs answered by the tests (new
// records on every level, edit, copy and paste, delete), the dialogs'
// checks and bounds, a failure inside the save, the address edit, and a
// picture of every dialog level.
//
// The engine's headers come before any Qt header: Qt defines "slots" as a
// macro, a name the engine uses.
#include "app/data_module.h"
#include "engine/components/engine_component.h"
#include "engine/components/query_component.h"

#include "app/catalogue_editor.h"
#include "app/catalogue_model.h"
#include "app/catalogue_tables.h"
#include "app/change_stamp.h"
#include "app/globals.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "app/tests/demo_pool_window.h"
#include "platform/testing/test_env.h"
#include "service/context_help.h"

#include <QApplication>
#include <QPushButton>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <deque>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace varnis::app {
namespace {

namespace fs = std::filesystem;
using base::mrCancel;
using base::mrNo;
using base::mrOk;
using platform::TFieldValue;

using Driver = std::function<int(QDialog&)>;

// The fixture gives each test a fresh copy of the demo pool, with the data module, main window and
// editor wired together as in the program, but with the modal loop, the questions and the change
// stamp replaced by members. A test scripts driver_ and answers_, calls an editor command, then
// compares the tables on disk (Count, Field), the caches (IdOf, Lookup), the tree focus, asked_
// and stamps_. A save or delete has to show up in the tables and the caches alike.
class CatalogueEditing : public ::testing::Test {
 protected:
  // The order matters: the pool is copied before the data module opens it, the data module exists
  // before the window takes pointers to its caches, and the editor comes last because it needs
  // both. A failed ASSERT leaves SetUp early, and TearDown then finds window_ still null, which
  // its reset allows.
  void SetUp() override {
    fs::copy(VARNIS_DEMO_POOL_DIR, folder_.path(), fs::copy_options::recursive);
    fs::remove(folder_.path() + "/Data/korvex.lck");
    // These are globals of the process, so a value left by an earlier test would carry over. The
    // ASSERT on DBState below means something only because it starts from 0 here.
    DBState = 0;
    DataLoading = false;
    PreRelease = false;
    CurrentDBSuffix.clear();
    TDataModuleOptions options;
    options.DataPath = folder_.path() + "/Data/";
    options.GraphicPath = "Grafiken";
    options.GraphicFolder = options.DataPath + "Grafiken";
    options.TablePassword = ReadTablePassword(fs::path(VARNIS_TABLE_PASSWORD_FILE).parent_path().string());
    TDataModuleHooks dbHooks;
    // The hook looks up window_ when it is called, not now, because the window does not exist
    // until further below. It must therefore not fire before window_ is set, and the data module's
    // creation runs before that.
    dbHooks.DetermineFocusedGKDatabase = [this] { window_->DetermineGKDatabase(); };
    dbHooks.DetermineFocusedUNDatabase = [this] { window_->DetermineUNDatabase(); };
    db_ = std::make_unique<TdmDB>(options, nullptr, dbHooks);
    db_->DataModuleCreate();
    ASSERT_EQ(DBState, 0);
    db_->SetControlsEnabled(22);  // as the main window's show does

    settings_.SkinName = "Blue";
    TMainWindowHooks hooks;
    // Messages of the window and questions of the editor go into the same list, so a size check on
    // asked_ also proves that the other source stayed silent.
    hooks.message = [this](const QString& text) { asked_ << text; };
    hooks.arguments = {QStringLiteral("varnis4")};
    hooks.saveSettings = [](TOT_Einstellungen&) {};
    window_ = std::make_unique<TfrmHaupt>(settings_, hooks);
    // The caches hold raw pointers into db_ and callbacks that go through db_, so the data module
    // has to outlive the window.
    TCatalogueCaches caches;
    caches.GK = &db_->kbmGK;
    caches.UN = &db_->kbmUN;
    caches.AT = &db_->kbmAT;
    caches.SY = &db_->kbmSY;
    caches.BETemp = &db_->kbmBETemp;
    caches.RGTemp = &db_->kbmRGTemp;
    caches.ADTemp = &db_->kbmADTemp;
    caches.SetCurrentGKDB = [this] { db_->SetCurrentGKDB(); };
    caches.SetCurrentUNDB = [this] { db_->SetCurrentUNDB(); };
    caches.SetCurrentATDB = [this] { db_->SetCurrentATDB(); };
    caches.GKRecordMoved = [this] { db_->dsGKDataChange(); };
    caches.ATRecordMoved = [this] { db_->dsATDataChange(); };
    window_->AttachCaches(caches);  // without the data module: the editor below is the test's

    TEditorHooks editorHooks;
    // Answers are taken from the front of answers_, one for each question. With an empty queue the
    // answer is mrOk, so a test that sets no answers agrees to every question, including the one
    // before a delete.
    editorHooks.Prompts.Ask = [this](const QString& text, base::TMsgDlgType, base::TMsgDlgButtons) {
      asked_ << text;
      if (answers_.empty()) return mrOk;
      const int answer = answers_.front();
      answers_.pop_front();
      return answer;
    };
    // Stands in for the modal loop: the driver gets the dialog that the editor built and returns
    // its modal result. Without a driver the dialog counts as cancelled. shown_ lets a test prove
    // that a command was refused before a dialog came up.
    editorHooks.Prompts.Exec = [this](QDialog& dialog) {
      ++shown_;
      return driver_ ? driver_(dialog) : int(QDialog::Rejected);
    };
    // Counts the stamps instead of writing a file, so a test can tell one stamp for a whole
    // command from one for each record.
    editorHooks.WriteChangeStamp = [this] { ++stamps_; };
    editor_ = new TCatalogueEditor(*window_, *db_, editorHooks);
  }
  // The window goes first because it points into the caches of db_. The globals are set back so
  // that a test that ended early, for example with PreRelease still on, does not affect the next
  // one.
  void TearDown() override {
    window_.reset();
    db_.reset();
    PreRelease = false;
    DBState = 0;
    CurrentDBName.clear();
    CurrentDBSuffix.clear();
  }

  // ---- helpers ----
  std::string IdOf(platform::TMemoryTable& cache, const std::string& oz) {
    return cache.Lookup("OZ", {TFieldValue(oz)}, "ID").AsString();
  }
  // The ASSERT ends only this helper, not the calling test: after a failure the test goes on with
  // the old focus, so later errors in the same test may just follow from this one.
  void Focus(QTreeView* tree, const std::string& id) {
    auto* model = dynamic_cast<TCatalogueTreeModel*>(tree->model());
    const QModelIndex node = model->IndexOfId(QString::fromStdString(id));
    ASSERT_TRUE(node.isValid()) << id;
    tree->setCurrentIndex(node);
  }
  // After a save the editor puts the focus on the saved record, and the tests use this to learn
  // the ID of a record they have just created.
  std::string Focused(QTreeView* tree) {
    auto* model = dynamic_cast<TCatalogueTreeModel*>(tree->model());
    return model->Text(tree->currentIndex(), QStringLiteral("ID")).toStdString();
  }
  // The returned reference belongs to query_, and the next call of Query, Count or Field replaces
  // that object. Read what is needed and close it before calling one of them again.
  korvex::TKORVEXQuery& Query(const std::string& sql) {
    query_ = std::make_unique<korvex::TKORVEXQuery>();
    query_->SetDatabaseName("SiGeDB");
    query_->SetSQL(sql);
    query_->Open();
    return *query_;
  }
  // The condition is inserted as raw SQL, so text values in it must already be quoted with
  // QuoteText. An empty condition counts the whole table.
  int Count(const std::string& table, const std::string& where = {}) {
    const int n = Query("select * from " + QuoteIdentifier(table) + (where.empty() ? "" : " where " + where))
                      .GetExactRecordCount();
    query_->Close();
    return n;
  }
  std::string Field(const std::string& table, const std::string& id, const std::string& field) {
    // The address table's ID is a number.
    const std::string key = table.starts_with("AD") ? id : QuoteText(id);
    korvex::TKORVEXQuery& q = Query("select * from " + QuoteIdentifier(table) + " where ID = " + key);
    const std::string value = q.IsEmpty() ? "<none>" : q.FieldByName(field).AsString();
    q.Close();
    return value;
  }
  // Uses a query of its own, so a reference from Query stays valid. The statement changes the
  // table directly and does not touch the caches.
  void Run(const std::string& sql) {
    korvex::TKORVEXQuery query;
    query.SetDatabaseName("SiGeDB");
    query.SetSQL(sql);
    query.ExecSQL();
  }
  // A driver that notes the proposal and cancels.
  Driver Propose() {
    return [this](QDialog& dialog) {
      proposed_ = dynamic_cast<TCatalogueEditDialog&>(dialog).ComputeOZ();
      return int(QDialog::Rejected);
    };
  }
  // A driver that types `text` into the level's edit (after `more`) and
  // presses OK; it keeps the proposal and the dialog's state.
  Driver Save(const std::string& text, std::function<void(TCatalogueEditDialog&)> more = {}) {
    // Text and extra step are captured by value because the driver runs later, when the arguments
    // of Save are gone.
    return [this, text, more](QDialog& dialog) {
      auto& d = dynamic_cast<TCatalogueEditDialog&>(dialog);
      // Read before anything is changed, so proposed_ holds the number the dialog opened with,
      // even when the extra step then sets other parts and the record is saved under a different
      // number.
      proposed_ = d.ComputeOZ();
      // An empty text leaves the edits as the dialog filled them. The paste tests rely on this to
      // see the copied text saved unchanged.
      if (!text.empty()) {
        // Only the edit of the level being worked on is enabled; the upper levels show their texts
        // disabled and must stay as they are.
        for (QLineEdit* e : d.LevelEdits)
          if (e->isEnabled()) e->setText(QString::fromStdString(text));
      }
      if (more) more(d);
      // Calls the OK handler directly, with its checks and the save. If a check refuses, the
      // result stays Rejected and the editor treats the dialog as cancelled.
      d.btnOKClick();
      return d.result();
    };
  }

  // Declared first and so destroyed last: the folder is removed after the queries, the data module
  // and the engine that use the tables in it are gone.
  varnis::testing::TempDir folder_;
  // Declared before db_ and query_, so that it is created before them and destroyed after them.
  korvex::TKORVEXEngine engine_;
  std::unique_ptr<TdmDB> db_;
  TOT_Einstellungen settings_;
  std::unique_ptr<TfrmHaupt> window_;
  TCatalogueEditor* editor_ = nullptr;
  std::unique_ptr<korvex::TKORVEXQuery> query_;
  QStringList asked_;
  std::deque<int> answers_;
  Driver driver_;
  int shown_ = 0;
  int stamps_ = 0;
  std::string proposed_;
};

// ---- new records ------------------------------------------------------------------------------

TEST_F(CatalogueEditing, NewHazardRecordsOnEveryLevelGetTheProposedOrderNumbers) {
  // The rows build on each other, since each one saves its record into the same pool. The hazard
  // 010010010010030 that the sixth row focuses exists only because the fourth row saved it, so
  // rows cannot be reordered or run alone.
  struct Case {
    const char* name;
    const char* focusOz;  // the focused node
    int mode;
    const char* proposed;
    const char* parentOz;  // of the saved record ("" for a database)
  };
  // In this tree an order number has 15 characters: two digits for the database, four parts of
  // three digits and a letter. 510010020000000 reads 51 001 002 000 000 0, which is trade 51.1.2,
  // and 01001001001003a is the first solution of hazard 3. Parts below the record's own level are
  // zero.
  const Case cases[] = {
      {"a database after the own 51", "010010010010010", 0, "520000000000000", ""},
      {"a trade after the own 51.1.1", "510000000000000", 1, "510010020000000", "510000000000000"},
      {"an activity from a solution: up to its activity", "01001001001001a", 2, "010010010030000",
       "010010010000000"},
      {"a hazard after hazard 2", "010010010010000", 3, "010010010010030", "010010010010000"},
      {"a solution from a trade: down to the first hazard, after own c", "010010010000000", 4,
       "01001001001001d", "010010010010010"},
      {"a solution under the new hazard, which has none", "010010010010030", 4, "01001001001003a",
       "010010010010030"},
      {"a solution after the own a", "510010010010010", 4, "51001001001001b", "510010010010010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = Count("GKCUSTOM");
    const int stamps = stamps_;
    Focus(window_->cxDBSiGeGK, IdOf(db_->kbmGK, c.focusOz));
    driver_ = Save(std::string("Neu: ") + c.name);
    editor_->EditGKRecord(c.mode);
    EXPECT_EQ(proposed_, c.proposed);
    ASSERT_EQ(Count("GKCUSTOM"), before + 1);
    const std::string id = Focused(window_->cxDBSiGeGK);
    EXPECT_TRUE(id.starts_with(OwnDBNumber)) << id;
    EXPECT_EQ(Field("GKCUSTOM", id, "OZ"), c.proposed);
    EXPECT_EQ(Field("GKCUSTOM", id, "TEXTDAT"), std::string("Neu: ") + c.name);
    // A database has no parent and stores "0". For the other levels the parent is the record one
    // level up, wherever the focus was: the activity created from a focused solution hangs under
    // the trade.
    EXPECT_EQ(Field("GKCUSTOM", id, "PID"), std::string(c.parentOz).empty() ? "0" : IdOf(db_->kbmGK, c.parentOz));
    EXPECT_EQ(IdOf(db_->kbmGK, c.proposed), id);  // in the cache at once
    EXPECT_EQ(stamps_, stamps + 1);
  }
  // The new database is listed under the own number.
  EXPECT_EQ(db_->DBNameList.count(OwnDBNumber), 1u);

  // A trade after 51.3 is 51.3.1: the second trade number counts.
  Focus(window_->cxDBSiGeGK, IdOf(db_->kbmGK, "510000000000000"));
  driver_ = Save("Gewerk 51.3", [](TCatalogueEditDialog& d) {
    // Overrides the proposed 51.1.3 with 51.3.0, so the record is saved as 510030000000000. That
    // leaves a trade whose second number is still zero, the case the next proposal has to handle.
    d.edtOZ2->setValue(3);
    d.edtOZ3->setValue(0);
  });
  editor_->EditGKRecord(1);
  ASSERT_NE(IdOf(db_->kbmGK, "510030000000000"), "");
  driver_ = Save("Gewerk 51.3.1");
  // There is no Focus call here on purpose: the save before left the focus on 51.3, and the
  // proposal counts on from it, 003 000 becoming 003 001.
  editor_->EditGKRecord(1);
  EXPECT_EQ(proposed_, "510030010000000");
}

TEST_F(CatalogueEditing, ANewTradeAfterTradeThreeOfTheBuildingCatalogueIsItsSubTradeOne) {
  // The building catalogue ends with trade 01.3.1; it makes room for a
  // trade 01.3 (deleted in a pre-release, the way the catalogue's makers do).
  PreRelease = true;
  Focus(window_->cxDBSiGeGK, IdOf(db_->kbmGK, "010030010000000"));
  // No answer is queued, so the question is answered with OK. PreRelease has to be on at this
  // moment, because the trade is a delivered record and the delete would be refused otherwise.
  editor_->Delete();
  PreRelease = false;
  ASSERT_EQ(IdOf(db_->kbmGK, "010030010000000"), "");
  const std::string building = IdOf(db_->kbmGK, "010000000000000");
  Focus(window_->cxDBSiGeGK, building);
  driver_ = Save("Gewerk 01.3", [](TCatalogueEditDialog& d) {
    d.edtOZ2->setValue(3);
    d.edtOZ3->setValue(0);
  });
  editor_->EditGKRecord(1);
  ASSERT_NE(IdOf(db_->kbmGK, "010030000000000"), "");

  // Puts the focus back on the database. The proposal must now find trade 01.3 as the last child
  // by itself and still count its second number, giving 01.3.1 and not 01.4.
  Focus(window_->cxDBSiGeGK, building);
  driver_ = Save("Gewerk 01.3.1");
  editor_->EditGKRecord(1);
  EXPECT_EQ(proposed_, "010030010000000");
  const std::string trade = Focused(window_->cxDBSiGeGK);
  EXPECT_EQ(Field("GKCUSTOM", trade, "OZ"), "010030010000000");
  // The sub-trade is a child of the database, not of trade 01.3. The two trade numbers share one
  // tree level, so 01.3 and 01.3.1 are siblings.
  EXPECT_EQ(Field("GKCUSTOM", trade, "PID"), building);
}

TEST_F(CatalogueEditing, TheProposalCountsOnFromTheLastChild) {
  // Each case puts a last child with the given number under the parent;
  // the proposal keeps the found number's upper parts and counts its own.
  struct Case {
    const char* name;
    bool hazard;
    const char* parentOz;
    const char* tt;
    const char* lastOz;  // the inserted last child
    int mode;
    const char* proposed;
  };
  // The expected value differs from the inserted one in a single part. In the hazard tree 007
  // becomes 008 in three digits, in the documentation tree 03 becomes 04 in two digits, and the
  // letter c becomes d.
  const Case cases[] = {
      {"a delivered activity whose last hazard is 7", true, "010010010010000", "E", "010010010010070", 3,
       "010010010010080"},
      {"an own activity whose last hazard is 7", true, "510010010010000", "E", "510010010010070", 3,
       "510010010010080"},
      {"an own hazard whose last solution is c", true, "510010010010010", "L", "51001001001001c", 4,
       "51001001001001d"},
      {"a delivered component whose last work is 3", false, "010101000000000", "R", "010101030000000", 3,
       "010101040000000"},
      {"an own component whose last work is 3", false, "510101000000000", "R", "510101030000000", 3,
       "510101040000000"},
  };
  // Makes a different record ID for each row, starting with 901, so the inserted records do not
  // collide.
  int number = 900;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::TMemoryTable& cache = c.hazard ? db_->kbmGK : db_->kbmUN;
    const std::string table = c.hazard ? "GKCUSTOM" : "UNCUSTOM";
    const std::string parent = IdOf(cache, c.parentOz);
    ASSERT_NE(parent, "");
    // The child goes straight into the table and past the cache. The proposal comes out right only
    // if the last number is read from the table and not from what the tree shows.
    Run("insert into " + QuoteIdentifier(table) + " (ID, PID, TT, OZ, TEXTDAT) values (" +
        QuoteText("111111000" + std::to_string(++number)) + ", " + QuoteText(parent) + ", " + QuoteText(c.tt) +
        ", " + QuoteText(c.lastOz) + ", 'Letzter')");
    Focus(c.hazard ? window_->cxDBSiGeGK : window_->cxDBUnterUN, parent);
    driver_ = Propose();
    // Cleared so that the proposal of the previous row cannot pass for this one if the dialog
    // never opens.
    proposed_.clear();
    const int before = Count(table);
    if (c.hazard) {
      editor_->EditGKRecord(c.mode);
    } else {
      editor_->EditUNRecord(c.mode);
    }
    EXPECT_EQ(proposed_, c.proposed);
    EXPECT_EQ(Count(table), before);  // cancelled: nothing saved
  }
  EXPECT_EQ(stamps_, 0);
}

TEST_F(CatalogueEditing, TheFirstOwnDatabaseIsFiftyOne) {
  // Without the own catalogue the highest database is 02: raised to 50,
  // then counted.
  const std::string own = IdOf(db_->kbmGK, "510000000000000");
  Focus(window_->cxDBSiGeGK, own);
  // Takes the whole own catalogue with it, as the missing answer counts as OK. What remains are
  // the delivered databases 01 and 02.
  editor_->Delete();
  ASSERT_EQ(IdOf(db_->kbmGK, "510000000000000"), "");
  Focus(window_->cxDBSiGeGK, IdOf(db_->kbmGK, "020000000000000"));
  driver_ = Save("Meine Datenbank");
  editor_->EditGKRecord(0);
  EXPECT_EQ(proposed_, "510000000000000");
  // The record goes to the own table as a root, although a delivered database had the focus.
  EXPECT_EQ(Field("GKCUSTOM", Focused(window_->cxDBSiGeGK), "PID"), "0");
}

TEST_F(CatalogueEditing, NewDocumentationRecordsOnEveryLevel) {
  struct Case {
    const char* name;
    const char* focusOz;
    int mode;
    const char* proposed;
  };
  // The documentation numbers use two digits for each part: 010101010200000 reads 01 01 01 01 02,
  // then four zeros and the place for the letter. This tree has one level more than the hazard
  // tree, so a solution is mode 5 here and mode 4 there. These rows share the pool too, in the
  // order given.
  const Case cases[] = {
      {"a database after the own 51", "010000000000000", 0, "520000000000000"},
      {"an installation after 1.2", "010100000000000", 1, "010300000000000"},
      {"a component", "010100000000000", 2, "010102000000000"},
      {"a work after work 1", "010101000000000", 3, "010101020000000"},
      {"a hazard", "010101010000000", 4, "010101010200000"},
      {"a solution after a", "010101010100000", 5, "01010101010000b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Focus(window_->cxDBUnterUN, IdOf(db_->kbmUN, c.focusOz));
    driver_ = Save(c.name);
    const int before = Count("UNCUSTOM");
    editor_->EditUNRecord(c.mode);
    EXPECT_EQ(proposed_, c.proposed);
    ASSERT_EQ(Count("UNCUSTOM"), before + 1);
    const std::string id = Focused(window_->cxDBUnterUN);
    EXPECT_EQ(Field("UNCUSTOM", id, "OZ"), c.proposed);
    EXPECT_EQ(IdOf(db_->kbmUN, c.proposed), id);
  }
}

// ---- edit -----------------------------------------------------------------------------------------

TEST_F(CatalogueEditing, OwnRecordsAreEditedInPlaceDeliveredOnesCopied) {
  // In place: the same record, no new one, the OZ check skipped.
  const std::string trade = IdOf(db_->kbmGK, "510010010000000");
  Focus(window_->cxDBSiGeGK, trade);
  const int before = Count("GKCUSTOM");
  driver_ = Save("Eigene Gewerke, geändert");
  // The modes below this number create a record on the level of that index, 0 to 4. The number
  // after the last level means edit: 5 in this tree and 6 in the documentation tree with its six
  // levels.
  editor_->EditGKRecord(5);
  // An edit in place offers the record's own number instead of counting on. That number exists
  // already, so the duplicate check has to be skipped, and the empty asked_ below proves that it
  // was.
  EXPECT_EQ(proposed_, "510010010000000");
  EXPECT_EQ(Count("GKCUSTOM"), before);
  EXPECT_EQ(Field("GKCUSTOM", trade, "TEXTDAT"), "Eigene Gewerke, geändert");
  EXPECT_EQ(db_->kbmGK.Lookup("ID", {TFieldValue(trade)}, "TEXTDAT").AsString(), "Eigene Gewerke, geändert");
  EXPECT_TRUE(asked_.isEmpty()) << asked_.join("|").toStdString();
  EXPECT_EQ(stamps_, 1);

  // A delivered hazard: the question, Cancel ends it without a stamp.
  const std::string delivered = IdOf(db_->kbmGK, "010010010010010");
  Focus(window_->cxDBSiGeGK, delivered);
  answers_ = {mrCancel};
  editor_->EditGKRecord(5);
  ASSERT_EQ(asked_.size(), 1);
  EXPECT_TRUE(asked_[0].startsWith("Die Original-Datensätze können nicht editiert werden!"));
  // Still 1 from the edit before: Cancel ends the command before a dialog is built.
  EXPECT_EQ(shown_, 1);
  EXPECT_EQ(stamps_, 1);

  // OK: an own copy with a new OZ and the hazard's provisions.
  answers_ = {mrOk};
  driver_ = Save("Absturz von Personen (eigene Fassung)");
  editor_->EditGKRecord(5);
  // The copy takes the next free hazard number under the same activity, 002 becoming 003, because
  // the original keeps its number 001.
  EXPECT_EQ(proposed_, "010010010010030");
  const std::string copy = Focused(window_->cxDBSiGeGK);
  EXPECT_NE(copy, delivered);
  EXPECT_EQ(Field("GKCUSTOM", copy, "OZ"), "010010010010030");
  // The provisions are written again under the copy's ID, so that later edits of the copy do not
  // reach those of the original.
  EXPECT_EQ(Count("BECUSTOM", "PID = " + QuoteText(copy)), 2);
  // The delivered table and, below, the cache must both still hold the old text. A change in the
  // cache alone would be visible in the tree until the next load.
  EXPECT_EQ(Field("GK900001", delivered, "TEXTDAT"), "Absturz von Personen");
  EXPECT_EQ(Field("GK900001", delivered, "OZ"), "010010010010010");
  EXPECT_EQ(db_->kbmGK.Lookup("ID", {TFieldValue(delivered)}, "TEXTDAT").AsString(), "Absturz von Personen");
  EXPECT_EQ(stamps_, 2);

  // A delivered documentation record: the same question; the copy keeps
  // the original's ID in OID.
  const std::string work = IdOf(db_->kbmUN, "010101010000000");
  Focus(window_->cxDBUnterUN, work);
  asked_.clear();
  driver_ = Save("Wartung, eigene Fassung");
  editor_->EditUNRecord(6);
  ASSERT_EQ(asked_.size(), 1);
  EXPECT_TRUE(asked_[0].startsWith("Die Original-Datensätze können nicht editiert werden!"));
  const std::string unCopy = Focused(window_->cxDBUnterUN);
  EXPECT_EQ(Field("UNCUSTOM", unCopy, "OID"), work);
  EXPECT_EQ(Field("UNCUSTOM", unCopy, "OZ"), "010101020000000");
  // A new solution under a delivered hazard asks nothing.
  asked_.clear();
  Focus(window_->cxDBUnterUN, IdOf(db_->kbmUN, "010101010100000"));
  driver_ = Save("Neue Lösung");
  editor_->EditUNRecord(5);
  EXPECT_TRUE(asked_.isEmpty());
}

// ---- copy and paste -----------------------------------------------------------------------------

TEST_F(CatalogueEditing, PasteKeepsToTheLevelRule) {
  const std::string hazard = IdOf(db_->kbmGK, "010010010010010");
  Focus(window_->cxDBSiGeGK, hazard);
  editor_->Copy();
  // Copy takes the record and its provisions but not its solutions; those come along with CopyTree
  // only.
  ASSERT_EQ(db_->kbmGKCopy.RecordCount(), 1);
  EXPECT_EQ(db_->kbmBECopy.RecordCount(), 2);

  // Onto a trade: two levels above, refused.
  Focus(window_->cxDBSiGeGK, IdOf(db_->kbmGK, "010020010000000"));
  editor_->Paste();
  EXPECT_EQ(shown_, 0);
  ASSERT_EQ(asked_.size(), 1);
  // The message counts levels from 0: database, trade, activity, hazard. A hazard from level 3 can
  // therefore go onto level 3 or 2, but not onto a trade on level 1.
  EXPECT_EQ(asked_[0].toStdString(),
            "Der einzufügende Datensatz kann nur in der selben oder\r\n"
            "darüberliegenden Ebene eingefügt werden, aus der er kopiert wurde.\r\n"
            "Kopierter Datensatz:\r\n\r\nAbsturz von Personen\r\n\r\nist aus Ebene 3 = Gefährdung");

  // Onto an activity of another trade: a hazard under it, with the copied
  // provisions.
  const std::string activity = IdOf(db_->kbmGK, "010020010010000");
  Focus(window_->cxDBSiGeGK, activity);
  driver_ = Save("");
  editor_->Paste();
  // The target activity already has hazards 001 and 002, so the pasted one becomes 003 whatever
  // its number was where it was copied.
  EXPECT_EQ(proposed_, "010020010010030");
  const std::string pasted = Focused(window_->cxDBSiGeGK);
  EXPECT_EQ(Field("GKCUSTOM", pasted, "PID"), activity);
  EXPECT_EQ(Field("GKCUSTOM", pasted, "TEXTDAT"), "Absturz von Personen");
  EXPECT_EQ(Count("BECUSTOM", "PID = " + QuoteText(pasted)), 2);
  EXPECT_EQ(stamps_, 1);

  // Onto a hazard (the same level): beside it.
  Focus(window_->cxDBSiGeGK, IdOf(db_->kbmGK, "010020010010010"));
  // A second paste from the same copy: pasting does not use the copy up. The new record counts on
  // from the 003 pasted just before.
  driver_ = Save("");
  editor_->Paste();
  EXPECT_EQ(proposed_, "010020010010040");
}

// ---- branch copy and paste -----------------------------------------------------------------------

TEST_F(CatalogueEditing, ABranchIsPastedWithItsNumbersParentsProvisionsAndRules) {
  editor_->PasteTree();  // nothing copied: nothing happens
  EXPECT_EQ(stamps_, 0);
  EXPECT_TRUE(asked_.isEmpty());

  // A solution alone: the solution and its rules.
  Focus(window_->cxDBSiGeGK, IdOf(db_->kbmGK, "01001001001001a"));
  editor_->CopyTree();
  // A solution carries rules and no provisions, a hazard carries provisions. That is why the
  // provisions' copy stays empty here.
  EXPECT_EQ(db_->kbmGKCopy.RecordCount(), 1);
  EXPECT_EQ(db_->kbmBECopy.RecordCount(), 0);
  EXPECT_EQ(db_->kbmRGCopy.RecordCount(), 1);

  // A hazard: the hazard, its three solutions (two delivered, one own),
  // its provisions and their rules.
  const std::string hazard = IdOf(db_->kbmGK, "010010010010010");
  Focus(window_->cxDBSiGeGK, hazard);
  editor_->CopyTree();
  ASSERT_EQ(db_->kbmGKCopy.RecordCount(), 4);
  EXPECT_EQ(db_->kbmBECopy.RecordCount(), 2);
  // One rule for each of the three solutions. The earlier copy of the single solution is replaced,
  // not added to, otherwise there would be four.
  EXPECT_EQ(db_->kbmRGCopy.RecordCount(), 3);

  // Onto a trade: refused with the paste message.
  Focus(window_->cxDBSiGeGK, IdOf(db_->kbmGK, "010020010000000"));
  editor_->PasteTree();
  ASSERT_EQ(asked_.size(), 1);
  EXPECT_TRUE(asked_[0].endsWith("ist aus Ebene 3 = Gefährdung"));

  // Onto an activity: below it, numbered after its hazards, each record
  // under the pasted copy of its parent.
  const int gk = Count("GKCUSTOM"), be = Count("BECUSTOM"), rg = Count("RGCUSTOM");
  const std::string activity = IdOf(db_->kbmGK, "010020010010000");
  Focus(window_->cxDBSiGeGK, activity);
  // No driver is set, so a dialog would have been cancelled. The records below exist only because
  // a branch is pasted without one.
  editor_->PasteTree();
  EXPECT_EQ(stamps_, 1);
  const std::string root = Focused(window_->cxDBSiGeGK);
  EXPECT_EQ(Field("GKCUSTOM", root, "OZ"), "010020010010030");
  EXPECT_EQ(Field("GKCUSTOM", root, "PID"), activity);
  EXPECT_EQ(Count("GKCUSTOM"), gk + 4);
  EXPECT_EQ(Count("BECUSTOM"), be + 2);
  EXPECT_EQ(Count("RGCUSTOM"), rg + 3);
  EXPECT_EQ(Count("BECUSTOM", "PID = " + QuoteText(root)), 2);
  // The solutions get new letters under the new hazard, in order and without a gap, whether they
  // were delivered or own before. Each must point to the new root and not to the hazard it was
  // copied from.
  for (const char* oz : {"01002001001003a", "01002001001003b", "01002001001003c"}) {
    SCOPED_TRACE(oz);
    const std::string solution = IdOf(db_->kbmGK, oz);
    ASSERT_FALSE(solution.empty());
    EXPECT_EQ(Field("GKCUSTOM", solution, "PID"), root);
    EXPECT_EQ(Count("RGCUSTOM", "PID = " + QuoteText(solution)), 1);
    EXPECT_FALSE(db_->kbmRG.Lookup("PID", {TFieldValue(solution)}, "ID").IsNull());
  }
  EXPECT_EQ(Field("GKCUSTOM", IdOf(db_->kbmGK, "01002001001003b"), "TEXTDAT"),
            "Persönliche Schutzausrüstung gegen Absturz benutzen");

  // A failure after the third record: nothing of the branch stays.
  const int gkCache = db_->kbmGK.RecordCount(), beCache = db_->kbmBE.RecordCount(), rgCache = db_->kbmRG.RecordCount();
  int records = 0;
  // The editor calls this hook for each record it pastes. The throw on the third call comes when
  // part of the branch is already written, so a clean result needs the earlier records taken back.
  editor_->PasteFault = [&records] {
    if (++records == 3) throw std::runtime_error("Netzwerkfehler");
  };
  asked_.clear();
  Focus(window_->cxDBSiGeGK, activity);
  editor_->PasteTree();
  ASSERT_EQ(asked_.size(), 1);
  EXPECT_TRUE(asked_[0].contains("Netzwerkfehler"));
  EXPECT_EQ(Count("GKCUSTOM"), gk + 4);
  EXPECT_EQ(Count("BECUSTOM"), be + 2);
  EXPECT_EQ(Count("RGCUSTOM"), rg + 3);
  // The caches must be undone together with the tables, or the tree would show records that no
  // table holds.
  EXPECT_EQ(db_->kbmGK.RecordCount(), gkCache);
  EXPECT_EQ(db_->kbmBE.RecordCount(), beCache);
  EXPECT_EQ(db_->kbmRG.RecordCount(), rgCache);
  EXPECT_EQ(stamps_, 1);
}

// ---- delete ----------------------------------------------------------------------------------------

TEST_F(CatalogueEditing, DeletingAnOwnTradeTakesItsBranchFromTablesAndCaches) {
  const std::string root = IdOf(db_->kbmGK, "510000000000000");
  const std::string trade = IdOf(db_->kbmGK, "510010010000000");
  const std::string hazard = IdOf(db_->kbmGK, "510010010010010");
  const std::string solution = IdOf(db_->kbmGK, "51001001001001a");
  // Makes sure there is something to lose. Without these two checks the zero counts after the
  // delete would prove nothing.
  ASSERT_EQ(Count("BECUSTOM", "PID = " + QuoteText(hazard)), 1);
  ASSERT_EQ(Count("RGCUSTOM", "PID = " + QuoteText(solution)), 1);
  Focus(window_->cxDBSiGeGK, trade);
  // This No is used up by the first delete. The second one finds an empty queue and is answered
  // with OK.
  answers_ = {mrNo};
  editor_->Delete();
  EXPECT_NE(IdOf(db_->kbmGK, "510010010000000"), "");
  EXPECT_EQ(stamps_, 0);
  ASSERT_EQ(asked_.size(), 1);
  EXPECT_TRUE(asked_[0].contains(">> Eigene Gewerke <<"));

  editor_->Delete();
  // The pattern covers database 51 with first trade number 001, which takes in the trade and the
  // activity, hazard and solution under it. One record left behind would be an orphan without a
  // parent.
  EXPECT_EQ(Count("GKCUSTOM", "OZ like '51001%'"), 0);
  EXPECT_EQ(Count("BECUSTOM", "PID = " + QuoteText(hazard)), 0);
  EXPECT_EQ(Count("RGCUSTOM", "PID = " + QuoteText(solution)), 0);
  EXPECT_EQ(IdOf(db_->kbmGK, "510010010000000"), "");
  EXPECT_EQ(IdOf(db_->kbmGK, "51001001001001a"), "");
  EXPECT_TRUE(db_->kbmBE.Lookup("PID", {TFieldValue(hazard)}, "ID").IsNull());
  EXPECT_TRUE(db_->kbmRG.Lookup("PID", {TFieldValue(solution)}, "ID").IsNull());
  // The focus moves up to the parent, because the focused node itself is gone.
  EXPECT_EQ(Focused(window_->cxDBSiGeGK), root);
  EXPECT_EQ(stamps_, 1);
}

TEST_F(CatalogueEditing, DeliveredRecordsAreDeletedOnlyInAPreRelease) {
  const std::string solution = IdOf(db_->kbmGK, "01001001001001a");
  Focus(window_->cxDBSiGeGK, solution);
  // Here the text is a plain refusal and no question, so the default OK answer cannot let the
  // delete through.
  editor_->Delete();
  ASSERT_EQ(asked_.size(), 1);
  EXPECT_EQ(asked_[0], "Die Original-Datensätze können nicht gelöscht werden!");
  EXPECT_EQ(Field("GK900001", solution, "OZ"), "01001001001001a");

  PreRelease = true;
  asked_.clear();
  editor_->Delete();
  // In a pre-release the record is removed from the delivered table itself, not just hidden by an
  // entry in the own one.
  EXPECT_EQ(Field("GK900001", solution, "OZ"), "<none>");
  EXPECT_EQ(IdOf(db_->kbmGK, "01001001001001a"), "");
  EXPECT_EQ(stamps_, 1);
}

TEST_F(CatalogueEditing, DeleteInTheSearchLineOrTheDetailsDeletesNoRecord) {
  // The delete command decides by the widget that has the keyboard focus, and a widget gets it
  // only in a shown, active window. Without these steps the command would act on the tree.
  window_->show();
  QApplication::setActiveWindow(window_.get());
  Focus(window_->cxDBSiGeGK, IdOf(db_->kbmGK, "510010010000000"));
  window_->bedSuche->setText("Absturz");
  window_->bedSuche->setFocus();
  QApplication::processEvents();
  editor_->Delete();
  // In the search line the command clears the text. asked_ has a single entry after the second
  // delete, which shows that this one asked nothing.
  EXPECT_EQ(window_->bedSuche->text(), "");
  window_->dxDBSiGeBE->setFocus();
  QApplication::processEvents();
  editor_->Delete();
  ASSERT_EQ(asked_.size(), 1);
  EXPECT_TRUE(asked_[0].startsWith("Bestimmungen, Regelwerke, Ordnungsnummern und"));
  EXPECT_NE(IdOf(db_->kbmGK, "510010010000000"), "");
  EXPECT_EQ(stamps_, 0);
}

// ---- the dialogs' checks ------------------------------------------------------------------------

TEST_F(CatalogueEditing, ProvisionRowsAreCheckedBeforeTheyAreSaved) {
  Focus(window_->cxDBSiGeGK, IdOf(db_->kbmGK, "510010010010000"));
  // Only empty rows: dropped, then the warning; No keeps the dialog open.
  answers_ = {mrNo};
  // One driver plays the whole conversation with a single dialog: a refused OK leaves it open with
  // its contents, and the second OK works on the same object.
  driver_ = [&](QDialog& dialog) {
    auto& d = dynamic_cast<TfrmGKEdit&>(dialog);
    EXPECT_TRUE(d.dxPage->isVisibleTo(&d));
    EXPECT_TRUE(d.cxDBBE->isEnabled());
    // A hazard has provisions but no rules, so the rules' grid is disabled. The last check of this
    // test confirms it in the table.
    EXPECT_FALSE(d.cxDBRG->isEnabled());
    d.edtGefNew->setText("Neue Gefahr");
    TfrmGKEdit::SetRows(*d.cxDBBE, {{"", "", ""}, {"  ", "", ""}}, false);
    d.btnOKClick();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    // Both rows are dropped, the one with blanks as well as the empty one, and what remains is the
    // row for new input.
    EXPECT_EQ(d.cxDBBE->rowCount(), 1);  // the new-item row alone
    // One row with only a path: warned, OK saves it.
    TfrmGKEdit::SetRows(*d.cxDBBE, {{"", "", " DGUV 38 "}}, false);
    answers_ = {mrOk};
    d.btnOKClick();
    return d.result();
  };
  editor_->EditGKRecord(3);
  // One warning for each click: the first when no row was left, the second for a row that has a
  // path but no text.
  ASSERT_EQ(asked_.size(), 2);
  EXPECT_TRUE(asked_[0].startsWith("Im Feld Bestimmungen oder BGV-Nr. fehlen"));
  const std::string id = Focused(window_->cxDBSiGeGK);
  korvex::TKORVEXQuery& q = Query("select * from \"BECUSTOM\" where PID = " + QuoteText(id));
  ASSERT_EQ(q.GetExactRecordCount(), 1);
  EXPECT_EQ(q.FieldByName("BES").AsString(), "");
  EXPECT_EQ(q.FieldByName("BGVLink").AsString(), "DGUV 38");  // trimmed
  q.Close();
  // A hazard never writes rules.
  EXPECT_EQ(Count("RGCUSTOM", "PID = " + QuoteText(id)), 0);
}

TEST_F(CatalogueEditing, DuplicateOrderNumbersAndEmptyTextsAreCaught) {
  Focus(window_->cxDBSiGeGK, IdOf(db_->kbmGK, "510010010000000"));
  const int before = Count("GKCUSTOM");
  // Three clicks on OK in one dialog: an empty text, a duplicate number refused, and the same
  // duplicate accepted.
  driver_ = [&](QDialog& dialog) {
    auto& d = dynamic_cast<TfrmGKEdit&>(dialog);
    // An empty text: the level's message with Retry, focus stays.
    d.btnOKClick();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    // The OZ of the existing activity: warned; No vetoes, OK saves.
    d.edtTatNew->setText("Doppelt");
    // Replaces the proposed activity number with 1, which makes 510010010010000, the number of the
    // activity already there.
    d.edtOZ4->setValue(1);
    answers_ = {mrNo};
    d.btnOKClick();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    answers_ = {mrOk};
    d.btnOKClick();
    return d.result();
  };
  editor_->EditGKRecord(2);
  ASSERT_EQ(asked_.size(), 3);
  EXPECT_EQ(asked_[0], "Bitte Tätigkeitstext eingeben...");
  EXPECT_EQ(asked_[1], "Ordnungsziffer existiert bereits!\nMöchten Sie trotzdem speichern?");
  EXPECT_EQ(Count("GKCUSTOM"), before + 1);
  // Two records may share an order number once the user agrees, so an OZ does not identify a
  // record; the ID does.
  EXPECT_EQ(Count("GKCUSTOM", "OZ = '510010010010000'"), 2);
}

TEST_F(CatalogueEditing, SpinLimitsAndEnterKeys) {
  Focus(window_->cxDBSiGeGK, IdOf(db_->kbmGK, "510010010000000"));
  driver_ = [&](QDialog& dialog) {
    auto& d = dynamic_cast<TfrmGKEdit&>(dialog);
    d.show();
    // 1000 in a trade part goes back to the proposal.
    d.edtOZ3->setValue(1000);
    EXPECT_EQ(d.edtOZ3->value(), 2);
    d.edtGewNew->setText("Per Enter im Text");
    QTest::keyClick(d.edtGewNew, Qt::Key_Return);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    return d.result();
  };
  editor_->EditGKRecord(1);
  EXPECT_EQ(Field("GKCUSTOM", Focused(window_->cxDBSiGeGK), "OZ"), "510010020000000");

  // Enter in a spin edit saves.
  driver_ = [&](QDialog& dialog) {
    auto& d = dynamic_cast<TfrmGKEdit&>(dialog);
    d.show();
    d.edtGewNew->setText("Per Enter im Zähler");
    // No further Focus call is needed: the focus is on the trade saved a moment ago, and the
    // dialog offers the next one.
    QTest::keyClick(d.edtOZ3, Qt::Key_Enter);
    return d.result();
  };
  editor_->EditGKRecord(1);
  EXPECT_EQ(Field("GKCUSTOM", Focused(window_->cxDBSiGeGK), "TEXTDAT"), "Per Enter im Zähler");

  // Documentation: Enter in a text does not save, in the letter edit it does;
  // 100 in a part is set back.
  Focus(window_->cxDBUnterUN, IdOf(db_->kbmUN, "010101010100000"));
  driver_ = [&](QDialog& dialog) {
    auto& d = dynamic_cast<TfrmUNEdit&>(dialog);
    d.show();
    // The parts here have two digits and end at 99. The value goes back to 1, the number of the
    // focused hazard.
    d.edtOZ5->setValue(100);
    EXPECT_EQ(d.edtOZ5->value(), 1);
    d.edtLosNew->setText("Per Enter");
    // In this dialog the Enter key belongs to the text, so the dialog must stay open and unsaved.
    // The result alone would not show that, hence the check for visibility.
    QTest::keyClick(d.edtLosNew, Qt::Key_Return);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_TRUE(d.isVisible());
    QTest::keyClick(d.edtOZChar, Qt::Key_Return);
    return d.result();
  };
  editor_->EditUNRecord(5);
  EXPECT_EQ(Field("UNCUSTOM", Focused(window_->cxDBUnterUN), "OZ"), "01010101010000b");
}

TEST_F(CatalogueEditing, F1AndTheHelpButtonAskForTheDialogsContextHelp) {
  std::vector<std::pair<QWidget*, int>> calls;
  // The handler is global and refers to the local list, so it must be removed again before the
  // test ends.
  service::SetContextHelpHandler([&](QWidget* form, int context) { calls.emplace_back(form, context); });
  Focus(window_->cxDBUnterUN, IdOf(db_->kbmUN, "010100000000000"));
  driver_ = [&](QDialog& dialog) {
    auto& d = dynamic_cast<TfrmUNEdit&>(dialog);
    d.show();
    QTest::keyClick(&d, Qt::Key_F1);
    d.btnHelp->click();
    EXPECT_EQ(calls, (std::vector<std::pair<QWidget*, int>>{{&d, 0}, {&d, 0}}));
    return int(QDialog::Rejected);
  };
  editor_->EditUNRecord(1);
  service::SetContextHelpHandler({});
  // Repeated outside the driver: had the dialog not opened, the comparison inside it would never
  // have run.
  EXPECT_EQ(calls.size(), 2u);
}

// ---- bounds and failures --------------------------------------------------------------------------

TEST_F(CatalogueEditing, AFullLevelIsRefusedBeforeTheDialogOpens) {
  struct Case {
    const char* name;
    bool hazard;
    const char* focusOz;
    int mode;
    std::function<void(TCatalogueEditDialog&)> toTheBound;
  };
  // These are the last values the number format can hold: 999 in three digits, 99 in two, and z
  // for the letter. One more would spill into the neighbouring part or leave the alphabet.
  const Case cases[] = {
      {"trade 999", true, "510010010000000", 1, [](TCatalogueEditDialog& d) { d.edtOZ3->setValue(999); }},
      {"letter z", true, "51001001001001a", 4, [](TCatalogueEditDialog& d) { d.edtOZChar->setText("z"); }},
      {"installation 99", false, "510100000000000", 1, [](TCatalogueEditDialog& d) { d.edtOZ2->setValue(99); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTreeView* tree = c.hazard ? window_->cxDBSiGeGK : window_->cxDBUnterUN;
    platform::TMemoryTable& cache = c.hazard ? db_->kbmGK : db_->kbmUN;
    Focus(tree, IdOf(cache, c.focusOz));
    // The first run saves a record at the bound, so the second finds the level full. The driver
    // stays set, so a dialog opened by mistake would be counted in shown_.
    driver_ = Save(c.name, c.toTheBound);
    c.hazard ? editor_->EditGKRecord(c.mode) : editor_->EditUNRecord(c.mode);
    asked_.clear();
    const int shown = shown_;
    const int stamps = stamps_;
    c.hazard ? editor_->EditGKRecord(c.mode) : editor_->EditUNRecord(c.mode);
    EXPECT_EQ(shown_, shown);
    EXPECT_EQ(stamps_, stamps);
    ASSERT_EQ(asked_.size(), 1);
    EXPECT_EQ(asked_[0].toStdString(), kLevelFullMessage);
  }
  // The letter takes a..z only: nothing else reaches the tables.
  TCatalogueSave save;
  // Goes past the dialog and its edits, to show that the save itself also checks the letter.
  save.RecordTT = "L";
  save.OZ = "51001001001001%";
  EXPECT_THROW(SaveCatalogueRecord(*db_, save), EOrderNumberFull);
}

TEST_F(CatalogueEditing, AFailureInsideTheSaveLeavesNothingWritten) {
  Focus(window_->cxDBSiGeGK, IdOf(db_->kbmGK, "510010010010010"));  // an own hazard with one provision
  const std::string hazard = Focused(window_->cxDBSiGeGK);
  const int gk = Count("GKCUSTOM"), be = Count("BECUSTOM");
  const int gkCache = db_->kbmGK.RecordCount(), beCache = db_->kbmBE.RecordCount();
  // The two modes take different ways through the save: 3 adds a record, 5 changes one. The focus
  // is the same for both, because the failed first round leaves the own hazard focused.
  for (int mode : {3, 5}) {  // a new hazard; the hazard edited in place
    SCOPED_TRACE(mode);
    asked_.clear();
    driver_ = [&](QDialog& dialog) {
      auto& d = dynamic_cast<TfrmGKEdit&>(dialog);
      d.edtGefNew->setText("Wird nicht gespeichert");
      // Changes the provisions too, so that the failure would leave traces in a second table if
      // the save were not undone as a whole.
      TfrmGKEdit::SetRows(*d.cxDBBE, {{"Neue Bestimmung", "", "BGV"}}, false);
      d.FaultHook = [] { throw std::runtime_error("Plattenfehler"); };
      d.btnOKClick();
      // The dialog stays open after the failure and the input is not lost.
      EXPECT_EQ(d.result(), QDialog::Rejected);
      return d.result();
    };
    editor_->EditGKRecord(mode);
    ASSERT_EQ(asked_.size(), 1);
    EXPECT_TRUE(asked_[0].contains("Plattenfehler"));
    EXPECT_EQ(Count("GKCUSTOM"), gk);
    EXPECT_EQ(Count("BECUSTOM"), be);
    EXPECT_EQ(Field("GKCUSTOM", hazard, "TEXTDAT"), "Durchsturz durch Lichtkuppeln");
    EXPECT_EQ(db_->kbmGK.RecordCount(), gkCache);
    EXPECT_EQ(db_->kbmBE.RecordCount(), beCache);
    EXPECT_EQ(db_->kbmGK.Lookup("ID", {TFieldValue(hazard)}, "TEXTDAT").AsString(), "Durchsturz durch Lichtkuppeln");
    EXPECT_EQ(stamps_, 0);
  }
}

// ---- addresses ---------------------------------------------------------------------------------------

TEST_F(CatalogueEditing, AnAddressIsSavedWithItsDateOrNotAtAll) {
  auto* tree = dynamic_cast<TCatalogueTreeModel*>(window_->cxDBAddrAT->model());
  // Searches the first two levels of the address tree by text. An invalid index means not found
  // and stops the test at the check below.
  const QModelIndex bavaria = [&] {
    for (int r = 0; r < tree->rowCount(); ++r) {
      const QModelIndex top = tree->index(r, 0);
      for (int c = 0; c < tree->rowCount(top); ++c)
        if (tree->Text(tree->index(c, 0, top), "TextDat") == "Bayern") return tree->index(c, 0, top);
    }
    return QModelIndex();
  }();
  ASSERT_TRUE(bavaria.isValid());
  window_->cxDBAddrAT->setCurrentIndex(bavaria);
  ASSERT_EQ(db_->kbmADTemp.RecordCount(), 1);
  // Selecting the state fills the address list, but the command works on the current row of that
  // list, so it has to be set as well.
  window_->dxDBAddrAD->setCurrentIndex(window_->dxDBAddrAD->model()->index(0, 0));
  const std::string id = db_->kbmADTemp.FieldByName("ID").AsString();

  // Cancel: nothing.
  editor_->EditAddress();
  EXPECT_EQ(stamps_, 0);

  driver_ = [&](QDialog& dialog) {
    auto& d = dynamic_cast<TfrmADEdit&>(dialog);
    EXPECT_EQ(d.edtCompanyName->text(), "Amt für Arbeitsschutz München");
    d.edtFax->setText("089 1234-99");
    d.edtCompanyName2->clear();
    d.btnOKClick();
    return d.result();
  };
  korvex::TKORVEXQuery& q = Query("select * from \"AD990001\" where ID = " + id);
  // Copied out as a number, since the object behind q is replaced by the next call of Field.
  const double oldDate = q.FieldByName("MODIFY_DATE").AsFloat();
  q.Close();
  editor_->EditAddress();
  EXPECT_EQ(Field("AD990001", id, "FAX"), "089 1234-99");
  EXPECT_EQ(Field("AD990001", id, "COMPANY_NAME2"), "");
  korvex::TKORVEXQuery& after = Query("select * from \"AD990001\" where ID = " + id);
  EXPECT_GT(after.FieldByName("MODIFY_DATE").AsFloat(), oldDate);
  after.Close();
  // The address IDs are numbers, so the lookup needs a numeric key where the catalogue caches take
  // text.
  const TFieldValue key(static_cast<int64_t>(std::stoll(id)));
  // The address is held in two caches, the list for the selected state and the full one. Both must
  // follow the change, and the label of the window as well, without a new selection.
  EXPECT_EQ(db_->kbmADTemp.Lookup("ID", {key}, "FAX").AsString(), "089 1234-99");
  EXPECT_EQ(db_->kbmAD.Lookup("ID", {key}, "FAX").AsString(), "089 1234-99");
  EXPECT_EQ(window_->lblAddrTel->text().contains("089 1234-99"), true);
  EXPECT_EQ(stamps_, 1);

  // An address the table does not hold: closed with OK, nothing written, no stamp.
  TfrmADEdit lost(*db_);
  lost.AddressID = "999999";
  lost.btnOKClick();
  EXPECT_EQ(lost.result(), QDialog::Accepted);
  // Accepted alone does not mean that something was written. Saved tells the two apart, and the
  // change stamp must depend on it.
  EXPECT_FALSE(lost.Saved);
}

// ---- pictures -----------------------------------------------------------------------------------------

TEST_F(CatalogueEditing, EveryDialogLevelShowsItsColour) {
  // The pictures are written to disk only when this variable is set. The colour check runs either
  // way.
  const QString out = qEnvironmentVariable("VARNIS_SCREENSHOT_DIR");
  std::vector<QImage> pictures;
  for (bool hazard : {true, false}) {
    const std::vector<TEditLevel>& levels = EditLevels(hazard);
    for (size_t level = 0; level < levels.size(); ++level) {
      SCOPED_TRACE(std::string(hazard ? "GK " : "UN ") + levels[level].TT);
      QTreeView* tree = hazard ? window_->cxDBSiGeGK : window_->cxDBUnterUN;
      // A solution is the deepest level, so from here each level above can be reached by going up
      // the tree.
      Focus(tree, IdOf(hazard ? db_->kbmGK : db_->kbmUN, hazard ? "01001001001001a" : "01010101010000a"));
      driver_ = [&](QDialog& dialog) {
        auto& d = dynamic_cast<TCatalogueEditDialog&>(dialog);
        d.resize(640, 480);
        d.show();
        QApplication::processEvents();
        const QImage image = d.grab().toImage();
        // A point just inside the corner of the panel, clear of its border and of the controls on
        // it.
        const QPoint inside = d.pnlBG->geometry().topLeft() + QPoint(4, 4);
        const platform::TColor c = levels[level].Panel;
        // The colour value keeps red in the lowest byte, then green, then blue, the reverse of the
        // usual RGB notation. 0x00FF8000 gives red 0, green 128 and blue 255.
        EXPECT_EQ(image.pixelColor(inside), QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
        if (!out.isEmpty())
          image.save(QStringLiteral("%1/%2-edit-%3.png").arg(out, hazard ? "gk" : "un").arg(QChar(levels[level].TT)));
        pictures.push_back(image);
        return int(QDialog::Rejected);
      };
      // The index of a level is also the mode that creates a record on it, so the loop opens the
      // dialog once for each level.
      hazard ? editor_->EditGKRecord(static_cast<int>(level)) : editor_->EditUNRecord(static_cast<int>(level));
    }
  }
  EXPECT_EQ(stamps_, 0);  // Cancel writes no stamp
  if (!out.isEmpty()) {
    TEditPrompts grab;
    grab.Exec = [&](QDialog& dialog) {
      dialog.show();
      QApplication::processEvents();
      dialog.grab().save(out + "/ad-edit.png");
      return int(QDialog::Rejected);
    };
    TfrmADEdit address(*db_, grab);
    address.Values = {"Amt für Arbeitsschutz München", "", "Bahnhofstraße 1", "", "", "Deutschland", "80331",
                      "München", "089 1234-0", "089 1234-99", "", "", "amt@example.org", "www.example.org"};
    address.Execute();
    // All levels on one sheet, half size, hazard dialog above.
    const int columns = 6;
    // Six columns of 320 and two rows of 240 make 1920 by 480. The width follows the documentation
    // tree with its six levels; the upper row with five hazard levels leaves its last place white.
    QImage sheet(columns * 320, 2 * 240, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (size_t i = 0; i < pictures.size(); ++i) {
      // The pictures lie in one list, hazard levels first. Index 4 is the last of the upper row,
      // index 5 starts the lower one at column 0, and index 7 goes to column 2.
      const int row = i < 5 ? 0 : 1;
      const int column = i < 5 ? static_cast<int>(i) : static_cast<int>(i) - 5;
      painter.drawImage(QRect(column * 320, row * 240, 320, 240), pictures[i]);
    }
    // The painter must be finished before the image is saved, while it is still drawing on it.
    painter.end();
    sheet.save(out + "/edit-dialogs.png");
  }
}


// ---- the change stamp of the real window -----------------------------------------------------------

// The window's own editor, its dialog answered while it is shown modally:
// Cancel leaves the stamp file alone, OK writes it.
TEST(CatalogueEditingWindow, OkWritesTheChangeStampCancelDoesNot) {
  // Does without the fixture, because the fixture replaces the modal loop and the stamp, which are
  // the very things tested here.
  test::TDemoPoolWindow pool;
  TfrmHaupt& w = *pool.window;
  const std::string stampFile = ChangeStampFileName(pool.SysData());
  ASSERT_FALSE(fs::exists(stampFile));
  const QModelIndex own = pool.Node(w.cxDBSiGeGK, QStringLiteral("Eigene Gefährdungen"));
  ASSERT_TRUE(own.isValid());
  w.cxDBSiGeGK->setCurrentIndex(own);
  ASSERT_TRUE(w.acGKGewNew->isEnabled());

  // Answers the dialog once the modal loop runs.
  int answered = 0;
  // Kept in a named function object so that it can call itself again from the timer. The timer is
  // set before the action is triggered, since trigger does not return until the dialog is closed.
  std::function<void(bool)> answer = [&](bool ok) {
    QTimer::singleShot(0, &w, [&, ok] {
      auto* dialog = dynamic_cast<TCatalogueEditDialog*>(QApplication::activeModalWidget());
      // The timer may fire before the dialog is the active modal widget. It then sets itself again
      // for the next turn of the event loop, without counting an answer.
      if (dialog == nullptr) return answer(ok);  // not shown yet
      ++answered;
      if (ok) {
        for (QLineEdit* e : dialog->LevelEdits)
          if (e->isEnabled()) e->setText(QStringLiteral("Gewerk aus dem Fenster"));
        dialog->btnOK->click();
      } else {
        dialog->btnAbbruch->click();
      }
    });
  };

  answer(false);
  w.acGKGewNew->trigger();
  // Exactly one dialog was answered, so the missing stamp file comes from Cancel and not from an
  // action that did nothing.
  EXPECT_EQ(answered, 1);
  EXPECT_FALSE(fs::exists(stampFile));
  EXPECT_FALSE(pool.Node(w.cxDBSiGeGK, QStringLiteral("Gewerk aus dem Fenster")).isValid());

  // The node is looked up again, because a model index must not be kept across changes of the
  // model.
  w.cxDBSiGeGK->setCurrentIndex(pool.Node(w.cxDBSiGeGK, QStringLiteral("Eigene Gefährdungen")));
  answer(true);
  w.acGKGewNew->trigger();
  EXPECT_EQ(answered, 2);
  EXPECT_TRUE(pool.Node(w.cxDBSiGeGK, QStringLiteral("Gewerk aus dem Fenster")).isValid());
  ASSERT_TRUE(fs::exists(stampFile));
  std::ifstream in(stampFile, std::ios::binary);
  std::string line;
  std::getline(in, line);
  EXPECT_TRUE(line.starts_with(pool.settings.ComputerName + "|")) << line;
  // The line is the computer name, a bar, the time and one closing character. The length leaves
  // out that last character: with 20 characters and the bar at position 4, the time starts at 5
  // and is 14 long.
  EXPECT_TRUE(ParseStampTime(line.substr(line.find('|') + 1, line.size() - line.find('|') - 2)).has_value()) << line;
  // The window also notes in a global that the change came from this program, besides writing the
  // file.
  EXPECT_TRUE(LocalChange);
  EXPECT_TRUE(pool.messages.isEmpty()) << pool.messages.join('|').toStdString();
}

}  // namespace
}  // namespace varnis::app
