// Test support shared by every test program.
//
// The test mains call IsolateTestEnvironment() before any test runs: HOME,
// the XDG folders, TMPDIR and XDG_RUNTIME_DIR then point into a fresh folder
// of their own, so no test touches the real home; that folder is removed
// when the process that made it exits (forked children leave it alone).
// TempDir gives each test a folder of its own that is removed with it.
#pragma once

#include <string>
#include <string_view>

namespace varnis::testing {

// Points HOME, XDG_* and TMPDIR at a new temporary folder; returns it.
std::string IsolateTestEnvironment();

// The folder that IsolateTestEnvironment made.
const std::string& TestRoot();

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(std::string_view name) const;
  // Writes bytes to path()/name (creating folders on the way); returns the path.
  std::string Write(std::string_view name, std::string_view bytes) const;

 private:
  std::string path_;
};

// Whole contents of a file; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);

}  // namespace varnis::testing
