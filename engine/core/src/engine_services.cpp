// The process's engine host and the server defaults.

#include "engine/core/engine_services.h"

namespace korvex {

namespace {

// The engine's built-in password for server encryption and the server
// configuration. Only ever a default value; never log or display it.
constexpr const char* kBuiltInServerPassword = "quintarolle";

}  // namespace

TServerSettings DefaultServerSettings() {
  TServerSettings settings;
  settings.ServerName = "DBSRVR";
  settings.ServerDescription = "KORVEX Database Server";
  // Loopback unless the host names another address: a server reachable
  // from the network is a decision, not a default.
  settings.ServerMainAddress = "127.0.0.1";
  settings.ServerMainPort = 12005;
  settings.ServerMainThreadCacheSize = 10;
  settings.ServerAdminAddress = "127.0.0.1";
  settings.ServerAdminPort = 12006;
  settings.ServerAdminThreadCacheSize = 1;
  settings.ServerEncryptedOnly = false;
  settings.ServerEncryptionPassword = kBuiltInServerPassword;
  settings.ServerConfigFileName = "dbsrvr";  // the server adds ".scf"
  settings.ServerConfigPassword = kBuiltInServerPassword;
  return settings;
}

TEngineHost::TEngineHost() : engine_(std::make_unique<TDataEngine>()) { SetDefaults(); }

TEngineHost::~TEngineHost() = default;

void TEngineHost::SetDefaults() {
  LockFileName.assign(kDefaultLockFileName);
  ServerSettings = DefaultServerSettings();
}

void TEngineHost::SetActive(bool active) {
  if (active == engine_->Active()) return;
  if (active) {
    engine_->Startup(LockFileName, ServerSettings);
    try {
      engine_->StartAdminServer();
      engine_->StartMainServer();
    } catch (...) {
      // A listener that cannot start (address in use) leaves the engine as
      // it was before, not active with half a server.
      engine_->Shutdown();
      throw;
    }
  } else {
    engine_->Shutdown();
  }
}

TEngineHost& GetEngineHost() {
  // Created on first use and kept to the end of the process: engine objects
  // of other layers may still reach Engine() while static objects die.
  static TEngineHost* host = new TEngineHost();
  return *host;
}

TDataEngine& Engine() { return GetEngineHost().EngineObject(); }

}  // namespace korvex
