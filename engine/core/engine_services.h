// The least of the engine component that the engine core needs until the
// data-set components exist: the process's one engine component, which owns
// the engine object, keeps the settings it hands to Startup (lock file name,
// server settings) and switches the engine on and off.
//
// GetEngineComponent() exists from the first call to the end of the process;
// Engine() (engine.h) is its engine object.
//
// The server passwords default to the engine's built-in password. It is a
// setting like any other: the application replaces it, and it is never
// written to a log or shown.
//
// Threads: the component's settings and SetActive are used by the thread
// that drives the engine (the application's main thread); Engine() may be
// called from any thread.
#pragma once

#include "engine/core/engine.h"

#include <memory>
#include <string>

namespace korvex {

class TKORVEXEngine {
 public:
  TKORVEXEngine();
  ~TKORVEXEngine();
  TKORVEXEngine(const TKORVEXEngine&) = delete;
  TKORVEXEngine& operator=(const TKORVEXEngine&) = delete;

  TDataEngine& EngineObject() { return *engine_; }

  // Settings handed to Startup. Changed only while inactive.
  std::string LockFileName{kDefaultLockFileName};
  TServerSettings ServerSettings;  // the defaults below

  bool Active() const { return engine_->Active(); }
  // On: Startup, then the admin and the main listener (server mode only).
  // Off: Shutdown. Setting the current state again does nothing.
  void SetActive(bool active);

  // Puts every setting of the component back to its default.
  void SetDefaults();

 private:
  std::unique_ptr<TDataEngine> engine_;
};

// The component's server defaults.
TServerSettings DefaultServerSettings();

// The process's engine component.
TKORVEXEngine& GetEngineComponent();

}  // namespace korvex
