// Local sessions: the engine's session list, settings, passwords, and the
// databases a session opens and counts.
#include "engine/core/session.h"

#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/tests/database_peer.h"
#include "engine/core/tests/engine_file_test_util.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_files.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace korvex {
namespace {

using testing::RaisedCode;
using varnis::testing::TempDir;

// Runs local sessions against a started engine and checks what they own and count. Each test gets
// a new engine with one session, plus a temporary folder for the databases it opens. The engine
// owns the session, so session_ is a borrowed pointer that dangles once the engine frees its
// sessions. Databases are counted per open, passwords are kept as reusable objects, and registered
// statements end with their database, so many checks compare addresses rather than contents.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::UseShortLockRetries(engine_);
    engine_.Startup(kDefaultLockFileName, TServerSettings{});
    session_ = &engine_.CreateSession();
  }
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
  TempDir dir_;
};

TEST_F(SessionTest, TheEngineOwnsItsSessionsAndFreesOnlyItsOwn) {
  TDataSession& second = engine_.CreateSession();
  EXPECT_EQ(engine_.SessionCount(), 2u);
  TDataEngine other;
  TDataSession& foreign = other.CreateSession();
  // A pointer from another engine must leave this engine's list as it was, so the count stays at
  // 2.
  engine_.FreeSession(&foreign);  // not one of this engine's
  EXPECT_EQ(engine_.SessionCount(), 2u);
  engine_.FreeSession(&second);
  EXPECT_EQ(engine_.SessionCount(), 1u);
  engine_.FreeSession(&second);  // already gone
  EXPECT_EQ(engine_.SessionCount(), 1u);
  engine_.FreeSessions();
  EXPECT_EQ(engine_.SessionCount(), 0u);
}

TEST_F(SessionTest, DefaultsAndProgressSteps) {
  EXPECT_EQ(session_->ProgressSteps(), 20);
  EXPECT_EQ(session_->LockRetryCount(), 15);
  EXPECT_EQ(session_->LockWaitTime(), 100);
  EXPECT_EQ(session_->LockProtocol(), TLockProtocol::lpPessimistic);
  EXPECT_FALSE(session_->ForceBufferFlush());
  EXPECT_FALSE(session_->StrictChangeDetection());
  EXPECT_FALSE(session_->Remote());
  // The rows follow 100 / steps in integer division: 20 gives 5, 3 gives 33, and 101 gives 0. Zero
  // steps cannot be divided by and gives 100, the same as one step.
  const struct {
    uint16_t steps, step;
  } steps[] = {{20, 5}, {0, 100}, {1, 100}, {3, 33}, {100, 1}, {101, 0}};
  for (const auto& row : steps) {
    session_->SetProgressSteps(row.steps);
    EXPECT_EQ(session_->GetProgressStep(), row.step) << row.steps;
  }
}

TEST_F(SessionTest, ThePrivateFolderIsTheUsersOwnUnlessSet) {
  // The default: the user's private temporary folder, mode 0700.
  const std::string folder = session_->GetPrivateDir();
  ASSERT_EQ(folder, GetTempDirText());
  ASSERT_EQ(folder.back(), '/');
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions alone to
  // compare.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  // Surrounding blanks are trimmed and a closing slash is added, so callers can append a file name
  // directly.
  session_->SetPrivateDir("  /data/work  ");
  EXPECT_EQ(session_->GetPrivateDir(), "/data/work/");
  // An empty text does not bring back the temporary folder; it selects the current folder of the
  // process.
  session_->SetPrivateDir("");
  EXPECT_EQ(session_->GetPrivateDir(), GetCurrentDirText() + "/");
}

TEST_F(SessionTest, LocalConnectionsAndDatabasesWithoutLoginAreRefusedClearly) {
  // Runs the action and returns the message of the engine error it raises, after checking its
  // code. "accepted" means nothing was raised, which is why the caller below compares against that
  // word.
  const auto refusal = [](const std::function<void()>& action, uint16_t code = KORVEX_REMOTEUNKNOWN) -> std::string {
    try {
      action();
    } catch (const EKORVEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), code);
      return e.what();
    }
    return "accepted";
  };
  EXPECT_NE(refusal([&] { session_->Connect(); }).find("not a remote session"), std::string::npos);
  session_->SetRemote(true);
  EXPECT_TRUE(session_->Remote());
  EXPECT_EQ(session_->GetServerName(), "127.0.0.1");
  // No request goes out before a login.
  EXPECT_NE(refusal([&] { session_->OpenDirectory("Work", "", false, false, false); }, KORVEX_REMOTECONNECT),
            "accepted");
  // The refused open must leave no half-made entry in the session's list.
  EXPECT_TRUE(session_->Directories().empty());
  session_->SetRemote(false);
  EXPECT_FALSE(session_->Remote());
  EXPECT_EQ(session_->GetServerName(), "");
}

TEST_F(SessionTest, PasswordsAreKeptOnceAndComeBackAsTheSameObject) {
  session_->AddPassword("");
  EXPECT_TRUE(session_->Passwords().empty());
  session_->AddPassword("Secret");
  session_->AddPassword("secret");  // another password: case counts
  session_->AddPassword("Secret");  // already there
  ASSERT_EQ(session_->Passwords().size(), 2u);
  TDataPassword* first = session_->FindPasswordByText("Secret");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Digest(), MD5DigestOfString("Secret"));
  EXPECT_TRUE(first->OwnsCipher());

  // Removing takes the password out of the lookup but keeps its object in the removed list, so a
  // pointer such as first stays usable.
  session_->RemovePassword("Secret");
  EXPECT_FALSE(session_->PasswordExists("Secret"));
  EXPECT_TRUE(session_->PasswordExists("secret"));
  // Adding the same text again moves the kept object back instead of making a new one. It goes to
  // the end, so the order is now "secret", "Secret".
  session_->AddPassword("Secret");
  EXPECT_EQ(session_->FindPasswordByText("Secret"), first);  // the same object back
  EXPECT_TRUE(session_->RemovedPasswords().empty());

  session_->RemoveAllPasswords();
  EXPECT_TRUE(session_->Passwords().empty());
  // Last first: "Secret" was appended last, so it went first.
  ASSERT_EQ(session_->RemovedPasswords().size(), 2u);
  EXPECT_EQ(session_->RemovedPasswords()[0].get(), first);
}

TEST_F(SessionTest, ACheckValueFindsThePasswordWhoseCipherOpensIt) {
  session_->AddPassword("one");
  session_->AddPassword("two");
  TDataPassword* two = session_->FindPasswordByText("two");
  // The check value of a table: the digest enciphered with its own key.
  TMD5Digest check = two->Digest();
  // Enciphers the digest in place, so check now holds what a table would store and no longer the
  // digest itself.
  two->Encrypt(check.data(), check.size());
  EXPECT_EQ(check, two->CheckValue());
  EXPECT_EQ(session_->FindPasswordByCheck(check), two);
  TMD5Digest wrong = check;
  // One flipped bit is enough: the whole check value has to match, and the search then ends with a
  // null pointer.
  wrong[3] ^= 1;
  EXPECT_EQ(session_->FindPasswordByCheck(wrong), nullptr);

  // A copy borrows the cipher and opens the same check value.
  TDataPassword copy(*session_);
  copy.Assign(*two);
  EXPECT_FALSE(copy.OwnsCipher());
  EXPECT_EQ(copy.Source(), two->Source());
  EXPECT_TRUE(copy.MatchesCheck(check));
}

// Without a hook DoPassword answers false; with one, it passes on the hook's answer. The hook
// receives the session and adds the password itself.
TEST_F(SessionTest, ThePasswordHookIsAskedAndSetAsideInClientMode) {
  EXPECT_FALSE(session_->DoPassword());
  int asked = 0;
  session_->SetOnPassword([&asked](TDataSession& s) {
    ++asked;
    s.AddPassword("given");
    return true;
  });
  EXPECT_TRUE(session_->DoPassword());
  EXPECT_TRUE(session_->PasswordExists("given"));
  EXPECT_FALSE(session_->IsServerSession());  // a client engine
  // Switching client mode on and off again must bring the hook back. The final count of 2 shows
  // that it ran once for each of the two DoPassword calls made after it was set.
  session_->SetClientMode(true);
  session_->SetClientMode(false);
  EXPECT_TRUE(session_->DoPassword());
  EXPECT_EQ(asked, 2);
}

TEST_F(SessionTest, OpeningAFolderTwiceCountsOneDatabase) {
  TDataDirectory& a = session_->OpenDirectory("Pool", dir_.path(), false, false, true);
  // The third argument is false, so the name is ignored and the folder alone decides. The blanks
  // and the closing slash are normalized away before comparing, which makes this the folder
  // already open.
  TDataDirectory& b = session_->OpenDirectory("Other", "  " + dir_.path() + "/ ", false, false, false);
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.RefCount(), 2);
  EXPECT_TRUE(a.KeepTablesOpen);  // kept from the first open
  EXPECT_EQ(a.Directory(), dir_.path() + "/");
  EXPECT_EQ(a.GetDisplayName(), dir_.path());
  // With the name to match, another name gives another database.
  TDataDirectory& c = session_->OpenDirectory("Other", dir_.path(), true, false, false);
  EXPECT_NE(&c, &a);
  EXPECT_EQ(session_->Directories().size(), 2u);

  // Two opens need two closes: this one lowers the count from 2 to 1 and keeps the database, and
  // the next one removes it. The database c has its own count and stays.
  session_->CloseDirectory(&a);
  EXPECT_EQ(session_->Directories().size(), 2u);
  session_->CloseDirectory(&a);
  EXPECT_EQ(session_->Directories().size(), 1u);
  session_->CloseDirectory(&a);  // not open any more: nothing happens
  EXPECT_EQ(session_->Directories().size(), 1u);
}

TEST_F(SessionTest, AFolderThatDoesNotExistIsNoDatabase) {
  for (const std::string& folder : {dir_.path() + "/missing", dir_.File("file.dat")}) {
    // The file is written just before its own round, so this path exists but is not a folder. It
    // must be refused with the same code as the missing path.
    if (folder.ends_with(".dat")) dir_.Write("file.dat", "not a folder");
    try {
      session_->OpenDirectory("Pool", folder, false, false, false);
      ADD_FAILURE() << "opened " << folder;
    } catch (const EKORVEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), KORVEX_REMOTEINVDB) << folder;
      EXPECT_EQ(e.ErrorDatabaseName(), "Pool") << folder;
    }
  }
  EXPECT_TRUE(session_->Directories().empty());
}

TEST_F(SessionTest, MemoryNeedsNoFolderAndOtherNamesUseTheCurrentOne) {
  TDataDirectory& memory = session_->OpenDirectory("memory", "", false, false, false);
  EXPECT_TRUE(memory.IsMemory());
  EXPECT_EQ(memory.Directory(), "");
  EXPECT_FALSE(memory.ReadOnly());
  // The current folder belongs to the whole process, so it is saved here and restored at the end.
  // The check in between is an EXPECT because a failing ASSERT would return early and leave later
  // tests in the temporary folder.
  const std::string saved = GetCurrentDirText();
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  TDataDirectory& current = session_->OpenDirectory("Pool", "", false, false, false);
  EXPECT_EQ(current.Directory(), dir_.path() + "/");
  ASSERT_EQ(::chdir(saved.c_str()), 0);
}

// A statement as the SQL engine registers it with its database.
class RegisteredStatement : public TSafeObject {
 public:
  explicit RegisteredStatement(TDataDirectory& database) : database_(database) {
    database_.AddStatement(this);
  }
  // Unregisters on every deletion, whether by the test or by the database. The database is held by
  // reference and must therefore still be alive when its statements are deleted.
  ~RegisteredStatement() override { database_.RemoveStatement(this); }

 private:
  TDataDirectory& database_;
};

TEST_F(SessionTest, ADatabaseFreesTheStatementsStillRegistered) {
  TDataDirectory& database = session_->OpenDirectory("Pool", dir_.path(), false, false, false);
  // Allocated with new because the database deletes what is still registered when it closes; a
  // local object would be destroyed a second time at the end of the scope.
  auto* kept = new RegisteredStatement(database);
  auto* freed = new RegisteredStatement(database);
  EXPECT_EQ(database.StatementCount(), 2u);
  delete freed;
  EXPECT_EQ(database.StatementCount(), 1u);
  session_->CloseDirectory(&database);
  // Only the pointer value is left to ask about, so kept must not be dereferenced here.
  EXPECT_FALSE(TSafeObject::IsValid(kept));  // freed with its database
}

// A key loses its path, with either kind of slash, and the given extension in any case; another
// extension such as .txt stays. The letters keep their case, and the name is cut to 60 characters,
// which drops XYZ in the last row.
TEST_F(SessionTest, TableKeysDropPathAndExtensionAndCompareLoosely) {
  const struct {
    const char* name;
    const char* key;
  } keys[] = {
      {"customers", "customers"},
      {"/data/pool/Customers.DAT", "Customers"},
      {"C:\\pool\\orders.dat", "orders"},
      {"archive.2020.dat", "archive.2020"},
      {"notes.txt", "notes.txt"},
      {"123456789012345678901234567890123456789012345678901234567890XYZ.dat",
       "123456789012345678901234567890123456789012345678901234567890"},
  };
  for (const auto& row : keys) EXPECT_EQ(TableKey(row.name, ".dat"), row.key) << row.name;
  // Blanks around the name and letter case do not count, but the whole key must match: a shared
  // beginning such as "alpha" is not enough.
  EXPECT_TRUE(SameTableKey(" Customers ", "CUSTOMERS"));
  EXPECT_TRUE(SameTableKey("\xe4rger", "\xc4RGER"));  // Windows-1252 letters
  EXPECT_FALSE(SameTableKey("alpha", "alphabet"));
}

}  // namespace
}  // namespace korvex
