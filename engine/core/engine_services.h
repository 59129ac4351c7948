// The host of the process's engine object: it owns the one TDataEngine,
// keeps the settings that Startup takes (lock file name, server settings)
// and switches the engine on and off. The engine component of the data-set
// layer (engine/components) drives it; the engine core and its tests reach
// the engine object through Engine() alone.
//
// GetEngineHost() exists from the first call to the end of the process;
// Engine() (engine.h) is its engine object.
//
// The server passwords default to the engine's built-in password. It is a
// setting like any other: the application replaces it, and it is never
// written to a log or shown.
//
// Threads: the host's settings and SetActive are used by the thread that
// drives the engine (the application's main thread); Engine() may be called
// from any thread.
#pragma once

#include "engine/core/engine.h"

#include <memory>
#include <string>

namespace korvex {

class TEngineHost {
 public:
  TEngineHost();
  ~TEngineHost();
  TEngineHost(const TEngineHost&) = delete;
  TEngineHost& operator=(const TEngineHost&) = delete;

  TDataEngine& EngineObject() { return *engine_; }

  // Settings handed to Startup. Changed only while inactive.
  std::string LockFileName{kDefaultLockFileName};
  TServerSettings ServerSettings;  // the defaults below

  bool Active() const { return engine_->Active(); }
  // On: Startup, then the admin and the main listener (server mode only).
  // Off: Shutdown. Setting the current state again does nothing.
  void SetActive(bool active);

  // Puts every setting of the host back to its default.
  void SetDefaults();

 private:
  std::unique_ptr<TDataEngine> engine_;
};

// The server defaults, which the engine component takes as its own.
TServerSettings DefaultServerSettings();

// The process's engine host.
TEngineHost& GetEngineHost();

}  // namespace korvex
