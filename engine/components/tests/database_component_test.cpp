/*
 * Runs the database component against real folders in a temporary directory and checks connection
 * state, naming, sharing, transactions and session ownership. The fixture supplies the engine
 * component, and a database reaches the engine through a session, which is the default one unless
 * a test names or passes another. Opening a database also activates its session, so the tests can
 * start from an inactive one. Refusals are compared by text through MessageOf; where the error
 * code or its context matters, EKORVEXEngineError is caught directly.
 */
#include "engine/components/database_component.h"

#include "engine/components/engine_component.h"
#include "engine/components/session_component.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/support/engine_error.h"
#include "platform/core/database_error.h"
#include "platform/testing/test_env.h"

#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace korvex {
namespace {

using testing_util::MessageOf;

// Members are destroyed in reverse order, so engine_ goes before folder_, and the databases and
// sessions local to a test body go before both. Swapping the two members would let the folder
// object die while the engine component still exists.
class DatabaseComponent : public testing::Test {
 protected:
  // The two folders differ only in case. On a case-sensitive file system they are separate, which
  // the test of temporary databases relies on.
  DatabaseComponent() {
    std::filesystem::create_directories(folder_.File("daten"));
    std::filesystem::create_directories(folder_.File("Daten"));
  }

  varnis::testing::TempDir folder_;
  TKORVEXEngine engine_;
};

TEST_F(DatabaseComponent, OpensByDirectoryAndAsMemory) {
  TKORVEXDatabase database;
  EXPECT_EQ(database.Session(), &GetDefaultSession());
  EXPECT_EQ(database.SessionName(), "Default");
  EXPECT_TRUE(database.KeepConnection());
  EXPECT_EQ(database.EngineVersion(), "4.29 Build 1");
  // This attempt comes before the event handlers are set, so it can leave nothing in the list of
  // events compared later.
  EXPECT_EQ(MessageOf([&] { database.Open(); }), "Database name is missing");

  std::vector<std::string> events;
  database.SetBeforeConnect([&](TKORVEXDatabase&) { events.push_back("before connect"); });
  database.SetAfterConnect([&](TKORVEXDatabase&) { events.push_back("after connect"); });
  database.SetBeforeDisconnect([&](TKORVEXDatabase&) { events.push_back("before disconnect"); });
  database.SetAfterDisconnect([&](TKORVEXDatabase&) { events.push_back("after disconnect"); });
  database.SetDatabaseName("SiGeDB");
  database.SetDirectory(folder_.path() + "\\daten\\");  // as written on Windows
  // The setter turns backslashes into slashes and drops the final delimiter: "\daten\" is kept as
  // "/daten". The engine's own database object carries the delimiter again, "/daten/", as checked
  // after the open.
  EXPECT_EQ(database.Directory(), folder_.path() + "/daten");
  database.Open();
  ASSERT_TRUE(database.Connected());
  // Nothing here activated the session explicitly; opening the database did it.
  EXPECT_TRUE(GetDefaultSession().Active());
  EXPECT_EQ(database.EngineDatabase()->Directory(), folder_.path() + "/daten/");
  EXPECT_FALSE(database.EngineDatabase()->IsMemory());
  EXPECT_EQ(MessageOf([&] { database.SetKeepTablesOpen(true); }),
            "Cannot perform this operation on an open database");
  EXPECT_EQ(MessageOf([&] { database.SetDirectory("/anders"); }),
            "Cannot perform this operation on an open database");
  database.SetDirectory(folder_.path() + "/daten/");  // the same folder: no change
  database.Close();
  EXPECT_FALSE(database.Connected());
  // Comparing the whole list checks order and count together, so an event raised twice, or by one
  // of the refused setters, would show as well.
  EXPECT_EQ(events, (std::vector<std::string>{"before connect", "after connect",
                                              "before disconnect", "after disconnect"}));

  TKORVEXDatabase memory;
  // No directory is set: the name alone selects a memory database. Case does not matter, since
  // "Memory" gives one too when opened through the session.
  memory.SetDatabaseName("memory");
  memory.Open();
  ASSERT_TRUE(memory.Connected());
  EXPECT_TRUE(memory.EngineDatabase()->IsMemory());
}

TEST_F(DatabaseComponent, ABadDirectoryRaisesTheEngineErrorAndStaysClosed) {
  TKORVEXDatabase database;
  database.SetDatabaseName("Fehlt");
  database.SetDirectory(folder_.File("gibt es nicht/B\xC3\xA4ume"));
  // MessageOf yields just the text, so the exception is caught here to read its code and database
  // name too. FAIL records a failure and returns rather than throwing, so the handler below cannot
  // swallow it.
  try {
    database.Open();
    FAIL() << "opened a folder that does not exist";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_REMOTEINVDB);
    EXPECT_EQ(e.ErrorDatabaseName(), "Fehlt");
    EXPECT_STREQ(e.what(),
                 "KORVEX Engine Error # 11293 The database name or directory is either invalid or "
                 "blank");
  }
  EXPECT_FALSE(database.Connected());
}

TEST_F(DatabaseComponent, TwoThreadsFailingAtOnceEachCatchTheirOwnContext) {
  // Activated before either thread exists, so bringing up the default session is not part of what
  // the two threads race over.
  GetDefaultSession().SetActive(true);
  constexpr int kRounds = 100;
  std::latch start(2);
  // Each thread appends to the list at its own index, so no lock is needed, and the main thread
  // reads them after both joins.
  std::vector<std::string> mismatches[2];
  auto opener = [&](int self) {
    const std::string name = self == 0 ? "Erste" : "Zw\xC3\xB6lfte";
    TKORVEXSession session(name);
    session.SetActive(true);
    // Session and database are local to the thread and share its name. The database is declared
    // second and therefore destroyed before the session it points to.
    TKORVEXDatabase database(&session);
    database.SetDatabaseName(name);
    database.SetDirectory(folder_.File("fehlt/" + name));
    // Neither thread passes the latch until both have finished their setup, so the failing opens
    // overlap instead of running one after the other.
    start.arrive_and_wait();
    for (int round = 0; round < kRounds; ++round) {
      try {
        database.Open();
        mismatches[self].push_back("opened");
      } catch (const EKORVEXEngineError& e) {
        // The error must carry this thread's own name. "Erste" turning up in the thread of
        // "Zwölfte" would mean that error context is shared between threads.
        if (e.ErrorCode() != KORVEX_REMOTEINVDB || e.ErrorDatabaseName() != name)
          mismatches[self].push_back(std::to_string(e.ErrorCode()) + " " + e.ErrorDatabaseName());
      }
    }
  };
  std::thread first(opener, 0), second(opener, 1);
  first.join();
  second.join();
  // The streamed part is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(mismatches[0].empty()) << mismatches[0].front();
  EXPECT_TRUE(mismatches[1].empty()) << mismatches[1].front();
}

TEST_F(DatabaseComponent, NamesFollowTheirRules) {
  TKORVEXDatabase permanent;
  const std::string path = folder_.File("daten");
  // A path is refused as the name of a permanent component, while the session accepts one in
  // OpenDatabase and makes a temporary database from it.
  EXPECT_EQ(MessageOf([&] { permanent.SetDatabaseName(path); }),
            "Database name '" + path + "' is not valid");
  // The message shows "../daten" for the given "..\daten": delimiters are converted before the
  // name is judged.
  EXPECT_EQ(MessageOf([&] { permanent.SetDatabaseName("..\\daten"); }),
            "Database name '../daten' is not valid");
  permanent.SetDatabaseName("SiGeDB");
  permanent.SetDatabaseName("SiGeDB");  // no change, no check

  TKORVEXDatabase second;
  // Names are compared without regard to case, so "sigedb" collides with "SiGeDB". The refused
  // name is not kept, and the second component stays nameless.
  EXPECT_EQ(MessageOf([&] { second.SetDatabaseName("sigedb"); }),
            "Database name 'sigedb' already exists");
  EXPECT_EQ(second.DatabaseName(), "");

  // A table naming the database shares the permanent component.
  permanent.SetDirectory(path);
  // The lookup ignores case as well, so "SIGEDB" finds the permanent component instead of creating
  // a temporary one, and the open counts as one use.
  TKORVEXDatabase& shared = GetDefaultSession().OpenDatabase("SIGEDB");
  EXPECT_EQ(&shared, &permanent);
  EXPECT_EQ(permanent.UseCount(), 1);

  // The root keeps its delimiter; a remote name loses both ends.
  second.SetDirectory("\\");
  EXPECT_EQ(second.Directory(), "/");
  // The literal stands for \\Zentrale\, so two leading delimiters and one trailing delimiter are
  // removed.
  second.SetRemoteDatabase("\\\\Zentrale\\");
  EXPECT_EQ(second.RemoteDatabase(), "Zentrale");
}

TEST_F(DatabaseComponent, TemporaryDatabasesAreMadeSharedAndFreedByUse) {
  TKORVEXSession& session = GetDefaultSession();
  // With connections kept, a database stays open after its last use, as the later part of this
  // test shows. Turning that off lets the last CloseDatabase free it.
  session.SetKeepConnections(false);
  const std::string path = folder_.File("daten");

  TKORVEXDatabase& first = session.OpenDatabase(path);
  EXPECT_TRUE(first.Temporary());
  EXPECT_EQ(first.DatabaseName(), path);
  EXPECT_EQ(first.Directory(), path);
  EXPECT_FALSE(first.KeepConnection());
  TKORVEXDatabase& again = session.OpenDatabase(path);
  EXPECT_EQ(&again, &first);
  // Two opens of the same path give one object with a count of 2. The first close leaves it
  // connected, the second frees it.
  EXPECT_EQ(first.UseCount(), 2);

  // On Linux "Daten" is another folder: it gets a database of its own.
  TKORVEXDatabase& other = session.OpenDatabase(folder_.File("Daten"));
  EXPECT_NE(&other, &first);
  EXPECT_EQ(session.Databases().size(), 2u);

  session.CloseDatabase(first);
  EXPECT_TRUE(first.Connected());
  session.CloseDatabase(first);
  EXPECT_EQ(session.Databases().size(), 1u);  // freed
  // The reference first is dangling from here on, so the session is asked by path instead of the
  // object being touched.
  EXPECT_EQ(session.FindDatabase(path), nullptr);

  // Kept while the session keeps connections.
  session.SetKeepConnections(true);
  TKORVEXDatabase& memory = session.OpenDatabase("Memory");
  EXPECT_TRUE(memory.EngineDatabase()->IsMemory());
  EXPECT_EQ(memory.Directory(), "");
  session.CloseDatabase(memory);
  EXPECT_TRUE(memory.Connected());

  // A failed open frees the database it made.
  EXPECT_THROW(session.OpenDatabase(folder_.File("fehlt")), EKORVEXEngineError);
  EXPECT_EQ(session.FindDatabase(folder_.File("fehlt")), nullptr);

  // Closing the session frees its temporary databases.
  session.SetActive(false);
  EXPECT_TRUE(session.Databases().empty());
}

TEST_F(DatabaseComponent, TransactionStatesAreChecked) {
  TKORVEXDatabase database;
  database.SetDatabaseName("Kasse");
  database.SetDirectory(folder_.File("daten"));
  // The closed state is checked before the transaction state, so the message speaks of the
  // database and not of a missing transaction.
  EXPECT_EQ(MessageOf([&] { database.Commit(); }),
            "Cannot perform this operation on a closed database");
  database.Open();
  EXPECT_FALSE(database.InTransaction());
  EXPECT_EQ(MessageOf([&] { database.Commit(); }), "Database 'Kasse' has no active transaction");
  EXPECT_EQ(MessageOf([&] { database.Rollback(); }), "Database 'Kasse' has no active transaction");
  database.StartTransaction();
  EXPECT_TRUE(database.InTransaction());
  EXPECT_EQ(MessageOf([&] { database.StartTransaction(); }),
            "Database 'Kasse' already has an active transaction");
  database.Commit();
  EXPECT_FALSE(database.InTransaction());
  database.StartTransaction();
  database.Rollback();
  EXPECT_FALSE(database.InTransaction());

  // A restricted transaction over a table that does not exist fails with
  // the engine's error, its table named in UTF-8, and starts nothing.
  const std::vector<std::string> tables = {"B\xC3\xA4ume"};
  try {
    database.StartTransaction(&tables);
    FAIL() << "started a transaction over a missing table";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_NE(std::string(e.what()).find("B\xC3\xA4ume"), std::string::npos) << e.what();
  }
  // The failed start must not leave the database marked as in a transaction, or the next
  // StartTransaction would be refused.
  EXPECT_FALSE(database.InTransaction());
}

TEST_F(DatabaseComponent, BelongsToItsSessionAndOutlivesIt) {
  TKORVEXDatabase database;
  database.SetDatabaseName("Eigene");
  database.SetSessionName("Nirgends");
  // An unknown session name is accepted and Session falls back to the default one, but Open does
  // not use that fallback and refuses the name instead.
  EXPECT_EQ(database.Session(), &GetDefaultSession());  // no such session yet
  EXPECT_EQ(MessageOf([&] { database.Open(); }), "Session name 'Nirgends' is not valid");

  // The database was given this name before the session existed. Open looks it up again, so
  // creating the session late is enough.
  auto session = std::make_unique<TKORVEXSession>("Nirgends");
  database.SetDirectory(folder_.File("daten"));
  database.Open();
  EXPECT_EQ(database.Session(), session.get());
  EXPECT_TRUE(session->Active());

  // Closing the session closes its databases; destroying it hands them to
  // the default session.
  session.reset();
  EXPECT_FALSE(database.Connected());
  EXPECT_EQ(database.Session(), &GetDefaultSession());
  EXPECT_EQ(database.SessionName(), "Default");
  // The database keeps its name and directory when it changes sessions, so it can be opened again
  // without being set up anew.
  database.Open();
  EXPECT_TRUE(database.Connected());
}

}  // namespace
}  // namespace korvex
