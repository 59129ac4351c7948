// Kept apart from the registry itself so that code which brings its own
// registry (tests, tools) does not need the engine object.
#include "engine/core/file_registry.h"

namespace korvex {

TFileRegistry& EngineFileRegistry() { return FileRegistryOf(Engine()); }

TFileRegistry& FileRegistryOf(TDataEngine& engine) {
  // The file layer is the only installer, so the installed object is ours.
  return static_cast<TFileRegistry&>(engine.GetOrInstallFileRegistry([&engine] {
    return std::make_unique<TFileRegistry>(engine.DiskFilesLock(), engine.MemoryFilesLock());
  }));
}

}  // namespace korvex
