// A loopback main server over a temporary folder with two configured
// databases ("Data" and "Other" on the same folder "data") and users of
// different rights, and the raw requests of a logged-in client.
#pragma once

#include "engine/core/engine.h"
#include "engine/core/request_codes.h"
#include "engine/server/configuration_file.h"
#include "engine/server/data_server.h"
#include "engine/server/tests/raw_client.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::testing {

class ServerDataFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lock layout of a started engine (the program starts it with the
    // server); the server itself is made here.
    engine_.Startup(kDefaultLockFileName, TServerSettings{});
    engine_.EngineType = TEngineType::etServer;
    log_.Attach(engine_);
    dir_.Write("data/alpha" + engine_.TableDataExtension, "");
    dir_.Write("data/beta" + engine_.TableDataExtension, "");
    settings_ = testing::LoopbackServerSettings(dir_.File("dbsrvr"));
    AdjustSettings(settings_);
    TDataServerOptions options;
    options.InitialAdminPassword = "admin secret";
    options.PasswordHashIterations = 2;
    AdjustOptions(options);
    server_ = std::make_unique<TDataServer>(engine_, settings_, options);
    TConfiguration& config = server_->Configuration();
    TConfigSettings s = config.GetSettings();
    s.MaxConnections = 20;
    config.SetSettings(s);
    for (const char* user : {"Worker", "Reader", "Stranger"}) config.AddUser(user, "pw", 5, false, "");
    bool failed = false;
    ASSERT_TRUE(config.AddDatabase("Data", "", dir_.File("data"), failed));
    ASSERT_TRUE(config.AddDatabase("Other", "", dir_.File("data"), failed));
    config.AddDatabaseUser("Data", "Worker", kAllDatabaseRights);
    config.AddDatabaseUser("Data", "Reader", kRightRead);
    config.AddDatabaseUser("Other", "Stranger", kRightInsert);  // no read right
    server_->StartMainServer();
  }
  void TearDown() override { server_.reset(); }
  // For fixtures whose server differs from the default one.
  virtual void AdjustSettings(TServerSettings&) {}
  // What a test's server starts with besides the fixture's options.
  virtual void AdjustOptions(TDataServerOptions& options) { (void)options; }

  std::unique_ptr<RawClient> LoggedIn(std::string_view user, std::string_view host = "host1") {
    auto client = std::make_unique<RawClient>(engine_, server_->MainListenPort(),
                                              settings_.ServerEncryptionPassword);
    EXPECT_EQ(client->Connect(false, host), 0);
    EXPECT_EQ(client->Login(user, user == "Admin" ? "admin secret" : "pw"), 0);
    return client;
  }
  // The handle of the database, or 0 with the error code in `code`.
  static uint32_t Open(RawClient& client, std::string_view name, int* code = nullptr) {
    const int result = client.Exchange(REQUEST_OPENDATADIR, [&](TRemoteMessage& m) {
      m.WriteShortText(name);
      m.WriteFlag(false);
    });
    if (code != nullptr) *code = result;
    return result == 0 ? RawClient::DecodeHandle(client.LastItems().at(0)) : 0;
  }
  static int WithHandle(RawClient& client, uint16_t request, uint32_t handle,
                        const std::function<void(TRemoteMessage&)>& more = {}) {
    return client.Exchange(request, [&](TRemoteMessage& m) {
      m.WriteUInt32(handle);
      if (more) more(m);
    });
  }
  static std::vector<std::string> Names(const RawClient& client) {
    const auto& items = client.LastItems();
    return std::vector<std::string>(items.begin() + 1, items.end());
  }

  TDataEngine engine_;
  varnis::testing::TempDir dir_;
  TServerSettings settings_;
  std::unique_ptr<TDataServer> server_;
  // The server's log, for tests that wait until an entry was written.
  ServerLogWatcher log_;
};

}  // namespace korvex::testing
