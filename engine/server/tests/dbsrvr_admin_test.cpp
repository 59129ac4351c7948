// The administration mode of dbsrvr against a running server on loopback:
// each command as an administrator types it, its output and exit code.
#include "engine/server/dbsrvr_program.h"
#include "engine/server/tests/server_data_fixture.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::RawClient;

// Runs administration commands through RunDbsrvrAdmin in the test process, with string streams in
// place of the terminal, against the admin port of the fixture's server. A test passes the words
// of a command to Admin() and then checks the exit code and the captured output, which the next
// command replaces. Effects are confirmed from the other side as well, by a client on the main
// port or by the server object.
class DbsrvrAdmin : public testing::ServerDataFixture {
 protected:
  void SetUp() override {
    // The base class has to go first: the server and the folder used below come from it.
    ServerDataFixture::SetUp();
    server_->StartAdminServer();
    passwordFile_ = Secret("admin.pw", "admin secret\n");
  }
  std::string Secret(const std::string& name, const std::string& text) {
    const std::string path = dir_.Write(name, text);
    // The mode is set explicitly because the program refuses a password file that others may read,
    // and the default mode of a new file may allow that.
    chmod(path.c_str(), 0600);
    return path;
  }
  // Runs the command; its output in out_ and err_.
  int Admin(std::vector<std::string> command, const std::string& input = "",
            bool withPasswordFile = true) {
    // The options go in front of the command's own words. The port is asked for on each call,
    // since the system chose it when the admin server started.
    std::vector<std::string> args = {"--port", std::to_string(server_->AdminListenPort())};
    if (withPasswordFile) args.insert(args.end(), {"--password-file", passwordFile_});
    args.insert(args.end(), command.begin(), command.end());
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const int code = RunDbsrvrAdmin(args, in, out, err);
    out_ = out.str();
    err_ = err.str();
    return code;
  }
  // Looks at the standard output of the latest command only.
  bool Shows(const std::string& text) const { return out_.find(text) != std::string::npos; }

  std::string passwordFile_;
  std::string out_;
  std::string err_;
};

TEST_F(DbsrvrAdmin, MakesAUserAndADatabaseThatAClientThenUses) {
  const std::string clerkPassword = Secret("clerk.pw", "clerk secret\n");
  ASSERT_EQ(Admin({"user", "add", "Clerk", "--max-connections", "3", "--description", "Front desk",
                   "--new-password-file", clerkPassword}),
            0)
      << err_;
  EXPECT_EQ(out_, "user Clerk added\n");
  ASSERT_EQ(Admin({"users"}), 0);
  EXPECT_TRUE(Shows("Clerk\n"));
  ASSERT_EQ(Admin({"user", "show", "Clerk"}), 0);
  EXPECT_TRUE(Shows("max connections: 3\n"));
  EXPECT_TRUE(Shows("administrator:   no\n"));

  ASSERT_EQ(Admin({"database", "add", "Sales", dir_.File("sales"), "--description", "Sales figures"}),
            0)
      << err_;
  ASSERT_EQ(Admin({"grant", "Sales", "Clerk", "read,insert"}), 0) << err_;
  // Granting again changes the existing entry instead of adding one, so the list below has a
  // single line for Clerk.
  ASSERT_EQ(Admin({"grant", "Sales", "Clerk", "read,insert,update"}), 0) << err_;  // a change
  ASSERT_EQ(Admin({"rights", "Sales"}), 0);
  EXPECT_EQ(out_, "Clerk read,insert,update\n");

  // The clerk works; the administrator sees the session and removes it.
  auto clerk = std::make_unique<RawClient>(engine_, server_->MainListenPort(),
                                           settings_.ServerEncryptionPassword);
  ASSERT_EQ(clerk->Connect(false, "desk"), 0);
  ASSERT_EQ(clerk->Login("Clerk", "clerk secret"), 0);
  EXPECT_NE(Open(*clerk, "Sales"), 0u);
  ASSERT_EQ(Admin({"sessions"}), 0);
  EXPECT_TRUE(Shows(std::to_string(clerk->Handle()) + " ")) << out_;
  EXPECT_TRUE(Shows("Clerk")) << out_;
  ASSERT_EQ(Admin({"status"}), 0);
  EXPECT_TRUE(Shows("sessions:    1 (1 connected)")) << out_;
  ASSERT_EQ(Admin({"remove", std::to_string(clerk->Handle())}), 0) << err_;
  // Removing a session also ends its connection, and the client sees that without sending
  // anything.
  EXPECT_TRUE(clerk->Closed());
  // No session has this handle. The command is well formed but cannot be carried out, which gives
  // 1; a wrong command line gives 2.
  EXPECT_EQ(Admin({"remove", "4711"}), 1);

  ASSERT_EQ(Admin({"revoke", "Sales", "Clerk"}), 0);
  ASSERT_EQ(Admin({"database", "delete", "Sales"}), 0);
  ASSERT_EQ(Admin({"user", "delete", "Clerk"}), 0);
  ASSERT_EQ(Admin({"users"}), 0);
  EXPECT_FALSE(Shows("Clerk"));
}

TEST_F(DbsrvrAdmin, ChangesSettingsAndTheMainPort) {
  ASSERT_EQ(Admin({"set", "max-connections=7", "authorized=127.0.0.*,10.*"}), 0) << err_;
  // Read back with a command of its own, so the values shown come from the server and not from the
  // arguments of "set".
  ASSERT_EQ(Admin({"settings"}), 0);
  EXPECT_TRUE(Shows("max-connections=7\n"));
  EXPECT_TRUE(Shows("authorized=127.0.0.*,10.*\n"));
  ASSERT_EQ(Admin({"stop"}), 0);
  // Only the main port was stopped, so administration still answers and can start it again.
  ASSERT_EQ(Admin({"status"}), 0);
  EXPECT_TRUE(Shows("(stopped)"));
  ASSERT_EQ(Admin({"start"}), 0);
  EXPECT_FALSE(server_->MainStopped());
}

TEST_F(DbsrvrAdmin, PasswordsComeFromAPromptOrAPrivateFileOnly) {
  // Asked for when no file is named.
  EXPECT_EQ(Admin({"users"}, "admin secret\n", /*withPasswordFile=*/false), 0) << err_;
  // The prompt goes to the error stream, which keeps the standard output free for the result.
  EXPECT_NE(err_.find("Password of Admin: "), std::string::npos);
  // Never on the command line.
  EXPECT_EQ(Admin({"--password", "admin secret", "users"}, "", false), 2);
  // A file others may read is refused; a wrong password is the server's
  // refusal.
  const std::string open = dir_.Write("open.pw", "admin secret\n");
  // The file holds the right password, so its mode is the only reason for the refusal.
  chmod(open.c_str(), 0644);
  passwordFile_ = open;
  EXPECT_EQ(Admin({"users"}), 1);
  EXPECT_NE(err_.find("nobody else may read"), std::string::npos) << err_;
  passwordFile_ = Secret("wrong.pw", "guess\n");
  EXPECT_EQ(Admin({"users"}), 1);
  EXPECT_NE(err_.find("login information provided is invalid"), std::string::npos) << err_;
  // A user who is no administrator is refused too.
  EXPECT_EQ(Admin({"--user", "Worker", "users"}, "pw\n", false), 1);
  EXPECT_NE(err_.find("not authorized to perform administration"), std::string::npos) << err_;
  // An unknown command is a usage error and gives 2, unlike the refusals above, which give 1.
  EXPECT_EQ(Admin({"frobnicate"}), 2);
}

}  // namespace
}  // namespace korvex
