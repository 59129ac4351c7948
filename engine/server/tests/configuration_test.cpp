// TConfiguration: loading that fails closed, saving with a backup, the
// access checks and the changes an administrator makes.
#include "engine/server/configuration.h"

#include "engine/core/engine.h"
#include "engine/server/password_hash.h"
#include "engine/server/tests/config_fixture.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_files.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::TypicalConfiguration;
using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;

// Hashes of the tests use a tiny work factor; the format is the same.
constexpr uint32_t kTestIterations = 2;

// Each test gets its own engine, temporary folder and list of log entries. The configurations a
// test makes share the file name and the log, so a second one made on the same file plays the
// server after a restart: it knows just what the first one wrote.
class Configuration : public ::testing::Test {
 protected:
  // Nothing is loaded here, because the tests differ in what the load should do. The log function
  // holds on to the fixture, so the configuration must not outlive the test. An entry under
  // another category fails the test, whichever test it is.
  std::unique_ptr<TConfiguration> Make(std::string_view password = "config") {
    auto configuration = std::make_unique<TConfiguration>(
        engine_,
        [this](TLogKind kind, TLogCategory category, const std::string& message) {
          EXPECT_EQ(category, TLogCategory::lcConfiguration);
          log_.push_back(std::string(LogKindText(kind)) + ": " + message);
        },
        password);
    configuration->SetFileName(file_);
    // This comes before any password is set, so that the hashes made by SetDefaults and AddUser
    // already use the small factor.
    configuration->SetPasswordHashIterations(kTestIterations);
    return configuration;
  }
  // A configuration as at a first start, saved to its file.
  std::unique_ptr<TConfiguration> FirstStart(std::string_view password = "config") {
    auto configuration = Make(password);
    // The load has to report a missing file, so this helper fits only while nothing has been saved
    // under the name yet. SetDefaults changes the configuration in memory, and Save then writes
    // it.
    EXPECT_EQ(configuration->Load(), TConfiguration::TLoadResult::kNoFile);
    configuration->SetDefaults("admin secret");
    EXPECT_TRUE(configuration->Save());
    return configuration;
  }
  // The bytes replace whatever the file held. The name has to be the one in file_, or the
  // configuration under test would not see them.
  void WriteFile(const std::vector<uint8_t>& bytes) {
    dir_.Write("dbsrvr.scf", std::string(bytes.begin(), bytes.end()));
  }

  TDataEngine engine_;
  TempDir dir_;
  // Members are built in the order of their declaration, so dir_ has to stay above this line that
  // uses it.
  std::string file_ = dir_.File("dbsrvr.scf");
  std::vector<std::string> log_;
};

TEST_F(Configuration, AFirstStartNeedsAnAdministratorPasswordAndWritesAPrivateFile) {
  auto configuration = Make();
  EXPECT_EQ(configuration->Load(), TConfiguration::TLoadResult::kNoFile);
  // The refused call must leave no half-made administrator behind, and the same object must still
  // accept a proper password afterwards.
  EXPECT_THROW(configuration->SetDefaults(""), std::invalid_argument);
  EXPECT_TRUE(configuration->GetUserNames().empty());

  configuration->SetDefaults("admin secret");
  EXPECT_TRUE(configuration->Modified());
  EXPECT_TRUE(configuration->Save());
  EXPECT_FALSE(configuration->Modified());
  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  // The mask drops the file type from st_mode. What remains is read and write for the owner and
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The file holds no password in the clear.
  EXPECT_EQ(ReadFileBytes(file_).find("admin secret"), std::string::npos);

  // A fresh object shows that the values below come from the file and not from the memory of the
  // one that saved it.
  auto reread = Make();
  EXPECT_EQ(reread->Load(), TConfiguration::TLoadResult::kLoaded);
  EXPECT_EQ(reread->GetUserNames(), std::vector<std::string>{"Admin"});
  // User names are found without regard to letter case, so "admin" is the stored "Admin".
  // Passwords are compared exactly, so a capital A in the password already fails the login.
  EXPECT_TRUE(reread->IsAdministrator("admin"));
  EXPECT_TRUE(reread->CheckLogin("Admin", "admin secret"));
  EXPECT_FALSE(reread->CheckLogin("Admin", "Admin secret"));
  EXPECT_EQ(reread->GetSettings().AuthorizedAddresses, std::vector<std::string>{"*"});
  const TConfigurationData data = reread->Snapshot();
  EXPECT_EQ(data.Users.Find("Admin")->Title, kDefaultAdminTitle);
  EXPECT_EQ(data.Users.Find("Admin")->Description, kDefaultAdminDescription);
  EXPECT_TRUE(log_.empty());
}

TEST_F(Configuration, AnUnreadableFileStopsTheLoadAndIsLeftAlone) {
  FirstStart();
  const std::string bytes = ReadFileBytes(file_);
  struct Case {
    const char* name;
    std::string password;
    std::string contents;
  };
  // Each case spoils one thing. The first has sound bytes and a password that differs in one
  // capital letter, the second lacks its last 4 bytes, the third never was a configuration. They
  // must end in the same error code and the same log text.
  const Case cases[] = {{"another password", "Config", bytes},
                        {"a cut file", "config", bytes.substr(0, bytes.size() - 4)},
                        {"garbage", "config", std::string(100, 'g')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("dbsrvr.scf", c.contents);
    // Emptied for each case, as the check for exactly one entry counts this load alone.
    log_.clear();
    auto configuration = Make(c.password);
    // Written out instead of EXPECT_THROW because the error code is checked too. ADD_FAILURE marks
    // the case as failed and lets the others run.
    try {
      configuration->Load();
      ADD_FAILURE() << "loaded";
    } catch (const EKORVEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), KORVEX_BADSIGNATURE);
    }
    ASSERT_EQ(log_.size(), 1u);
    // A search with rfind from position 0 can match just at the start, so this tests for a prefix.
    // The text after the bracket is left open.
    EXPECT_EQ(log_[0].rfind("Error: Configuration file corrupted or invalid, server not started [", 0), 0u)
        << log_[0];
    // Nothing of the defaults or of the file: no "*", no users.
    EXPECT_TRUE(configuration->GetSettings().AuthorizedAddresses.empty());
    EXPECT_TRUE(configuration->GetUserNames().empty());
    // A configuration that could not be read counts as unchanged, so the Save below succeeds
    // without writing. Otherwise it would replace the administrator's file with an empty
    // configuration.
    EXPECT_FALSE(configuration->Modified());
    EXPECT_TRUE(configuration->Save());  // nothing to write
    EXPECT_EQ(ReadFileBytes(file_), c.contents);
  }
}

TEST_F(Configuration, EverySaveKeepsThePreviousFileAsTheBackup) {
  auto configuration = FirstStart();
  const std::string first = ReadFileBytes(file_);
  // The first save found no earlier file, so there was nothing to keep.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("dbsrvr.scb")));
  // AddUser saves by itself; the file differs afterwards although the test does not call Save.
  ASSERT_TRUE(configuration->AddUser("Anna", "pw", 3, false, "Sales"));
  const std::string second = ReadFileBytes(file_);
  EXPECT_NE(second, first);
  EXPECT_EQ(ReadFileBytes(dir_.File("dbsrvr.scb")), first);
  ASSERT_TRUE(configuration->DeleteUser("Anna"));
  // There is one backup, not a chain: after the third save it holds the second state, and the
  // first is gone.
  EXPECT_EQ(ReadFileBytes(dir_.File("dbsrvr.scb")), second);
  struct stat st;
  ASSERT_EQ(stat(dir_.File("dbsrvr.scb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The ending .scf is exchanged for .scb. A name with another ending keeps it and gets .scb
  // appended, so the backup cannot take the name of the file itself.
  EXPECT_EQ(ConfigBackupFileName("a/server1.scf"), "a/server1.scb");
  EXPECT_EQ(ConfigBackupFileName("server1.cfg"), "server1.cfg.scb");
}

TEST_F(Configuration, AFailedSaveIsLoggedAndStaysModified) {
  auto configuration = FirstStart();
  const std::string folder = dir_.File("gone");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  configuration->SetFileName(folder + "/dbsrvr.scf");
  // With its folder gone the file cannot be written. The name stays set, so making the folder
  // again is enough for the later Save to succeed.
  std::filesystem::remove(folder);
  log_.clear();
  // The result speaks of the change in memory, not of the file. A caller learns of the failed
  // write from Modified and from the log.
  EXPECT_TRUE(configuration->AddUser("Anna", "pw", 3, false, ""));  // the change itself stands
  EXPECT_TRUE(configuration->Modified());
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].rfind("Error: Server could not save configuration file to disk - ", 0), 0u);
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  // Since the configuration stayed modified, a plain Save is a full retry and clears the mark once
  // the file is written.
  EXPECT_TRUE(configuration->Save());
  EXPECT_FALSE(configuration->Modified());
}

TEST_F(Configuration, PlainPasswordsOfAnOlderFileAreHashedByTheNextSave) {
  WriteFile(TypicalConfiguration(40900).File(engine_, "config"));
  auto configuration = Make();
  ASSERT_EQ(configuration->Load(), TConfiguration::TLoadResult::kLoaded);
  // The load itself turns the plain password into a hash in memory and marks the configuration as
  // modified. The file still holds the clear text until it is saved.
  EXPECT_TRUE(configuration->Modified());
  EXPECT_TRUE(IsPasswordHash(configuration->Snapshot().Users.Find("Anna")->Password));
  EXPECT_TRUE(configuration->CheckLogin("anna", "plain-secret"));
  // Hashing must take the old password as it was written; folding its letter case on the way would
  // let this login through.
  EXPECT_FALSE(configuration->CheckLogin("anna", "Plain-secret"));
  ASSERT_TRUE(configuration->Save());
  EXPECT_EQ(ReadFileBytes(file_).find("plain-secret"), std::string::npos);
  auto reread = Make();
  reread->Load();
  // The second load finds hashes and has nothing to convert. Hashing a hash again would set the
  // mark and also break the login below.
  EXPECT_FALSE(reread->Modified());
  EXPECT_TRUE(reread->CheckLogin("Anna", "plain-secret"));
}

TEST_F(Configuration, APasswordChangeInLetterCaseOnlyChangesTheKey) {
  auto configuration = FirstStart("Secret");
  configuration->SetPassword("secret");
  // Adding a user saves the configuration, so from here on the file is certain to be written with
  // the new password.
  ASSERT_TRUE(configuration->AddUser("Anna", "pw", 1, false, ""));
  auto withOld = Make("Secret");
  EXPECT_THROW(withOld->Load(), EKORVEXEngineError);
  auto withNew = Make("secret");
  EXPECT_EQ(withNew->Load(), TConfiguration::TLoadResult::kLoaded);
}

TEST_F(Configuration, AddressChecks) {
  auto configuration = FirstStart();
  struct Case {
    std::vector<std::string> authorized, blocked;
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {{"192.168.*"}, {"192.168.1.5"}, "192.168.1.5", false},
      {{"192.168.*"}, {"192.168.1.5"}, "192.168.1.6", true},
      {{"192.168.*"}, {"192.168.1.5"}, "10.0.0.1", false},
      {{"*"}, {}, "10.0.0.1", true},
      {{"*"}, {}, "", true},
      {{}, {}, "127.0.0.1", false},  // nothing authorized: nobody
      {{"10.*", "127.0.0.1"}, {"*"}, "127.0.0.1", false},
      {{"HOST*"}, {}, "host7", true},  // letter case does not count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // SetSettings takes the whole set, so a case starts from the current one and exchanges the two
    // lists. Both are replaced in each round, which keeps one case from leaking into the next.
    TConfigSettings settings = configuration->GetSettings();
    settings.AuthorizedAddresses = c.authorized;
    settings.BlockedAddresses = c.blocked;
    ASSERT_TRUE(configuration->SetSettings(settings));
    EXPECT_EQ(configuration->IsAddressAllowed(c.address), c.allowed);
  }
}

TEST_F(Configuration, RightsChecks) {
  auto configuration = FirstStart();
  ASSERT_TRUE(configuration->AddUser("Anna", "pw", 5, false, ""));
  ASSERT_TRUE(configuration->AddUser("Bert", "pw", 5, false, ""));
  // Starts as true so that the check below proves the call has written false to it.
  bool directoryFailed = true;
  const std::string salesDir = dir_.File("sales");
  ASSERT_TRUE(configuration->AddDatabase("Sales", "", salesDir, directoryFailed));
  EXPECT_FALSE(directoryFailed);
  ASSERT_TRUE(configuration->AddDatabaseUser("Sales", "*", kRightRead));
  // Both entries of Sales match Anna, but rights are not added up: the first match in sorted order
  // decides. "*" sorts before the letters, so Anna gets the read right alone and this wider grant
  // has no effect for her.
  ASSERT_TRUE(configuration->AddDatabaseUser("Sales", "ANNA", kAllDatabaseRights));
  ASSERT_TRUE(configuration->AddDatabase("Secret", "", "", directoryFailed));
  // The pattern covers Bert and leaves Anna without an entry in this database, which gives her
  // rights of 0. Bert gets a right other than reading, to tell "some right" from "may read".
  ASSERT_TRUE(configuration->AddDatabaseUser("Secret", "B*", kRightInsert));
  ASSERT_TRUE(configuration->AddProcedure("Cleanup", ""));
  ASSERT_TRUE(configuration->AddProcedureUser("Cleanup", "Anna", kRightExecute));

  struct Case {
    const char* user;
    const char* database;
    uint32_t rights;
    bool directory;  // GetDatabaseDirectory answers true
  };
  // An administrator gets full rights before the database is looked up, so even "Missing" answers
  // with all of them. The directory does need an existing database, hence the false in that row.
  const Case cases[] = {
      {"Anna", "Sales", kRightRead, true},      // "*" sorts first and matches
      {"anna", "sales", kRightRead, true},
      {"Bert", "Sales", kRightRead, true},
      {"Bert", "Secret", kRightInsert, false},  // no read right: no directory
      {"Anna", "Secret", 0, false},
      {"Anna", "Missing", 0, false},
      {"Admin", "Secret", kAllDatabaseRights, true},
      {"Admin", "Missing", kAllDatabaseRights, false},
      {"Nobody", "Sales", kRightRead, true},    // "*" matches any name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " on " + c.database);
    EXPECT_EQ(configuration->GetDatabaseRights(c.user, c.database), c.rights);
    std::string directory;
    EXPECT_EQ(configuration->GetDatabaseDirectory(c.user, c.database, directory), c.directory);
  }
  std::string directory;
  ASSERT_TRUE(configuration->GetDatabaseDirectory("Anna", "Sales", directory));
  EXPECT_EQ(directory, salesDir);

  EXPECT_TRUE(configuration->CanExecuteProcedure("anna", "cleanup"));
  EXPECT_FALSE(configuration->CanExecuteProcedure("Bert", "Cleanup"));
  EXPECT_TRUE(configuration->CanExecuteProcedure("Admin", "Cleanup"));
  // Unlike the database rights, this check wants the procedure to exist, for administrators as
  // well.
  EXPECT_FALSE(configuration->CanExecuteProcedure("Admin", "Missing"));

  // With true the list holds what the user may read: Bert has a right in Secret, but not that one,
  // so it is left out. With false the user's rights do not count.
  EXPECT_EQ(configuration->GetDatabaseNames("Bert", true), std::vector<std::string>{"Sales"});
  EXPECT_EQ(configuration->GetDatabaseNames("Bert", false),
            (std::vector<std::string>{"Sales", "Secret"}));
  EXPECT_EQ(configuration->GetDatabaseNames("Admin", true),
            (std::vector<std::string>{"Sales", "Secret"}));
  EXPECT_EQ(configuration->GetProcedureNames("Bert", true), std::vector<std::string>{});
  EXPECT_EQ(configuration->GetProcedureNames("Anna", true), std::vector<std::string>{"Cleanup"});
}

TEST_F(Configuration, LoginsAndConnectionCounts) {
  auto configuration = FirstStart();
  ASSERT_TRUE(configuration->AddUser("Anna", "Pass word", 2, false, ""));
  EXPECT_FALSE(configuration->AddUser("ANNA", "other", 2, false, ""));  // same user
  EXPECT_TRUE(configuration->CheckLogin("ANNA", "Pass word"));
  EXPECT_FALSE(configuration->CheckLogin("Anna", "pass word"));
  EXPECT_FALSE(configuration->CheckLogin("Anna", "Pass word "));
  EXPECT_FALSE(configuration->CheckLogin("Nobody", "Pass word"));

  // Anna's limit is 2 and the spellings of her name share one count. It goes 1, 2, then a refusal
  // that adds nothing, back to 1, 2 again, and down to 0. If the last removal took it to -1, she
  // could later open three connections.
  EXPECT_TRUE(configuration->AddUserConnection("Anna"));
  EXPECT_TRUE(configuration->AddUserConnection("anna"));
  EXPECT_FALSE(configuration->AddUserConnection("Anna"));
  configuration->RemoveUserConnection("Anna");
  EXPECT_TRUE(configuration->AddUserConnection("Anna"));
  configuration->RemoveUserConnection("Anna");
  configuration->RemoveUserConnection("Anna");
  configuration->RemoveUserConnection("Anna");  // at 0 it stays 0
  EXPECT_EQ(configuration->Snapshot().Users.Find("Anna")->CurrentConnections, 0);
  EXPECT_FALSE(configuration->AddUserConnection("Nobody"));

  // The password is never handed out; a change without one keeps it.
  std::string password = "x", description;
  // The variables start with values other than the expected ones, so the checks show that GetUser
  // fills them.
  bool administrator = true;
  uint16_t maxConnections = 0;
  ASSERT_TRUE(configuration->GetUser("Anna", password, description, administrator, maxConnections));
  EXPECT_EQ(password, "");
  EXPECT_FALSE(administrator);
  EXPECT_EQ(maxConnections, 2);
  // An empty password means "leave it as it is", which matches the empty one GetUser hands out: an
  // editor can send back what it got without wiping the password. SetUserPassword is used for the
  // change itself.
  ASSERT_TRUE(configuration->ModifyUser("Anna", "", 4, false, "Sales"));
  EXPECT_TRUE(configuration->CheckLogin("Anna", "Pass word"));
  ASSERT_TRUE(configuration->SetUserPassword("Anna", "PASS WORD"));
  EXPECT_FALSE(configuration->CheckLogin("Anna", "Pass word"));
  EXPECT_TRUE(configuration->CheckLogin("Anna", "PASS WORD"));
}

TEST_F(Configuration, ADeletedUserTakesTheGrantsOfItsNameAlong) {
  auto configuration = FirstStart();
  ASSERT_TRUE(configuration->AddUser("Anna", "pw", 5, false, ""));
  bool directoryFailed = false;
  ASSERT_TRUE(configuration->AddDatabase("Sales", "", "", directoryFailed));
  ASSERT_TRUE(configuration->AddDatabaseUser("Sales", "Anna", kAllDatabaseRights));
  ASSERT_TRUE(configuration->AddDatabaseUser("Sales", "A*", kRightRead));
  ASSERT_TRUE(configuration->AddProcedure("Cleanup", ""));
  // The grant is spelled differently from the user and from the name in the deletion. Grants are
  // compared without letter case, so it has to go too.
  ASSERT_TRUE(configuration->AddProcedureUser("Cleanup", "ANNA", kRightExecute));

  ASSERT_TRUE(configuration->DeleteUser("anna"));
  std::vector<std::string> names;
  ASSERT_TRUE(configuration->GetDatabaseUserNames("Sales", names));
  EXPECT_EQ(names, std::vector<std::string>{"A*"});  // a pattern is no user
  ASSERT_TRUE(configuration->GetProcedureUserNames("Cleanup", names));
  EXPECT_TRUE(names.empty());

  // A new user of the same name must not inherit the old grants. Anna gets the read right through
  // "A*" and no longer the full rights of her own entry.
  ASSERT_TRUE(configuration->AddUser("Anna", "new", 5, false, ""));
  EXPECT_EQ(configuration->GetDatabaseRights("Anna", "Sales"), kRightRead);
  EXPECT_FALSE(configuration->CanExecuteProcedure("Anna", "Cleanup"));
  EXPECT_FALSE(configuration->DeleteUser("anna-not-there"));
}

TEST_F(Configuration, DatabasesProceduresAndEvents) {
  auto configuration = FirstStart();
  // A relative directory is resolved against the process's working directory, so the test moves
  // into its temporary folder for the call. The results are kept in variables and checked after
  // moving back, as a failed ASSERT in between would leave the later tests in the wrong folder.
  const std::string previous = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  bool directoryFailed = true;
  const bool added = configuration->AddDatabase("Sales", "Figures", "data\\sales", directoryFailed);
  const bool created = std::filesystem::is_directory(dir_.File("data/sales"));
  ASSERT_EQ(chdir(previous.c_str()), 0);
  EXPECT_TRUE(added);
  EXPECT_FALSE(directoryFailed);
  EXPECT_TRUE(created);
  std::string description, directory;
  ASSERT_TRUE(configuration->GetDatabase("sales", description, directory));
  EXPECT_EQ(description, "Figures");
  // The backslash was turned into a slash before the path was stored and the folder made, parent
  // included.
  EXPECT_EQ(directory, "data/sales");

  EXPECT_FALSE(configuration->AddDatabase("SALES", "", "", directoryFailed));
  // The flag tells the two kinds of refusal apart: a name already taken leaves it false, a folder
  // that cannot be made sets it.
  EXPECT_FALSE(directoryFailed);
  // No folder can be created below a plain file, which makes the directory fail without depending
  // on access rights.
  dir_.Write("blocker", "x");
  EXPECT_FALSE(configuration->ModifyDatabase("Sales", "", dir_.File("blocker/db"), directoryFailed));
  EXPECT_TRUE(directoryFailed);
  // Names have a limit of 255 bytes, and one byte more is refused. An overlong description is cut
  // instead: the 300 bytes given to the procedure below come back as 255.
  EXPECT_FALSE(configuration->AddDatabase(std::string(256, 'n'), "", "", directoryFailed));
  EXPECT_FALSE(configuration->AddDatabaseUser("Missing", "*", 1));
  ASSERT_TRUE(configuration->AddDatabaseUser("Sales", "*", 1));
  // Adding never overwrites: the entry exists, so the rights 3 are refused here and accepted by
  // the modification that follows.
  EXPECT_FALSE(configuration->AddDatabaseUser("Sales", "*", 3));
  ASSERT_TRUE(configuration->ModifyDatabaseUser("Sales", "*", 3));
  uint32_t rights = 0;
  ASSERT_TRUE(configuration->GetDatabaseUser("Sales", "*", rights));
  EXPECT_EQ(rights, 3u);
  ASSERT_TRUE(configuration->DeleteDatabaseUser("Sales", "*"));
  EXPECT_FALSE(configuration->GetDatabaseUser("Sales", "*", rights));
  ASSERT_TRUE(configuration->DeleteDatabase("Sales"));
  EXPECT_FALSE(configuration->GetDatabase("Sales", description, directory));

  ASSERT_TRUE(configuration->AddProcedure("Cleanup", std::string(300, 'd')));
  ASSERT_TRUE(configuration->GetProcedure("cleanup", description));
  EXPECT_EQ(description.size(), 255u);
  ASSERT_TRUE(configuration->ModifyProcedure("Cleanup", "Nightly"));
  ASSERT_TRUE(configuration->GetProcedure("Cleanup", description));
  EXPECT_EQ(description, "Nightly");

  TConfigEvent values;
  values.Description = "Backup";
  values.RunKind = 1;
  values.Interval = 15;
  values.LastRun = 99;  // an add starts without a last run
  values.Running = true;
  ASSERT_TRUE(configuration->AddEvent("Backup", values));
  TConfigEvent event;
  ASSERT_TRUE(configuration->GetEvent("backup", event));
  EXPECT_EQ(event.LastRun, 0);
  EXPECT_FALSE(event.Running);
  EXPECT_EQ(event.Interval, 15);

  // Written and read back (through the file) with everything stored.
  auto reread = Make();
  // AddEvent has already saved, so the second object finds the event without a Save here.
  reread->Load();
  ASSERT_TRUE(reread->GetEvent("Backup", event));
  EXPECT_EQ(event.Interval, 15);
  EXPECT_EQ(reread->GetEventNames(), std::vector<std::string>{"Backup"});
  EXPECT_EQ(reread->GetProcedureNames("Admin", false), std::vector<std::string>{"Cleanup"});
  ASSERT_TRUE(configuration->DeleteEvent("Backup"));
  // A modification does not create what is not there; the same values that worked for the add are
  // refused once the event is deleted.
  EXPECT_FALSE(configuration->ModifyEvent("Backup", values));
}

TEST_F(Configuration, SettingsAndTheTemporaryDirectory) {
  auto configuration = FirstStart();
  TConfigSettings settings = configuration->GetSettings();
  settings.DenyLogins = true;
  settings.MaxConnections = 9;
  settings.ConnectionTimeout = 60;
  settings.TempDirectory = dir_.File("session-temp");
  settings.BlockedAddresses = {"10.*", "10.*"};  // duplicates stay
  ASSERT_TRUE(configuration->SetSettings(settings));
  auto reread = Make();
  reread->Load();
  // Comparing the whole structure also catches a field that gets lost on its way through the file.
  EXPECT_EQ(reread->GetSettings(), settings);
  EXPECT_EQ(reread->ConnectionTimeout(), 60);
  EXPECT_TRUE(reread->DenyLogins());

  // The folder is made by this check; the test has so far used its path merely as text.
  reread->CheckTempDirectory();
  EXPECT_TRUE(std::filesystem::is_directory(settings.TempDirectory));
  // A folder that cannot be made is replaced by the system's temporary one.
  dir_.Write("file", "x");
  settings.TempDirectory = dir_.File("file/temp");
  // The settings accept the path although no folder can exist below a plain file. It is
  // CheckTempDirectory that tries it and then changes the setting.
  ASSERT_TRUE(reread->SetSettings(settings));
  reread->CheckTempDirectory();
  EXPECT_EQ(reread->GetSettings().TempDirectory, GetTempDirText());

  settings.TempDirectory = std::string(256, 't');
  EXPECT_FALSE(reread->SetSettings(settings));
}

TEST(PasswordHash, HashesAreSaltedAndCheckedExactly) {
  const std::string first = HashPassword("secret", 3);
  const std::string second = HashPassword("secret", 3);
  EXPECT_NE(first, second);  // a fresh salt each time
  EXPECT_TRUE(IsPasswordHash(first));
  // The work factor is part of the text, so a hash can be checked without knowing the factor
  // configured at the time. The salt travels with it too, which is why both hashes fit the same
  // password.
  EXPECT_EQ(first.rfind("$pbkdf2-sha256$3$", 0), 0u);
  EXPECT_LE(first.size(), 255u);
  EXPECT_TRUE(VerifyPassword("secret", first));
  EXPECT_TRUE(VerifyPassword("secret", second));
  EXPECT_FALSE(VerifyPassword("Secret", first));
  EXPECT_FALSE(VerifyPassword("", first));

  // Entries of older files: the plain text, compared exactly.
  EXPECT_FALSE(IsPasswordHash("secret"));
  EXPECT_TRUE(VerifyPassword("secret", "secret"));
  EXPECT_FALSE(VerifyPassword("secret", "secret "));
  EXPECT_TRUE(VerifyPassword("", ""));

  // Damaged hashes fit nothing, and absurd work factors are refused.
  for (const std::string& broken :
       {std::string("$pbkdf2-sha256$"), first.substr(0, first.size() - 1),
        std::string("$pbkdf2-sha256$0$00112233445566778899aabbccddeeff$") + std::string(64, '0'),
        std::string("$pbkdf2-sha256$99999999$00112233445566778899aabbccddeeff$") +
            std::string(64, '0'),
        std::string("$pbkdf2-sha256$3$zz112233445566778899aabbccddeeff$") + std::string(64, '0')}) {
    // The damage moves through the parts: nothing behind the prefix, a digit missing at the end, a
    // factor of 0, a factor far too large, and a salt that is not hexadecimal. The empty password
    // is tried as well, since a failed decoding must not count as an empty entry.
    SCOPED_TRACE(broken);
    EXPECT_FALSE(VerifyPassword("secret", broken));
    EXPECT_FALSE(VerifyPassword("", broken));
  }
}

}  // namespace
}  // namespace korvex
