/*
 * Makes throwaway folder trees with mkdtemp and removes them again, one for the whole process and
 * one per TempDir. The process-wide root is made on the first call, registered for removal at
 * exit, and the environment is then pointed into it. Because TMPDIR is redirected too, a TempDir
 * made afterwards lands inside that root.
 */
#include "platform/testing/test_env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <unistd.h>

namespace varnis::testing {

namespace fs = std::filesystem;

namespace {
// Empty until isolation has run, which is how a repeated call knows to return the existing root.
std::string gRoot;
pid_t gRootOwner = 0;

// Removes a folder tree, making read-only folders removable first (tests may
// leave such folders behind).
void RemoveTree(const std::string& path) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Permissions are added before increment() descends, so a locked folder can be opened.
    // Symlinks are skipped because permissions() follows them and would change their target.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path, ec);
}

// The isolated root goes with the process that made it. A forked child that
// calls exit() runs this too: it must leave its parent's folder alone.
void RemoveTestRoot() {
  if (!gRoot.empty() && getpid() == gRootOwner) RemoveTree(gRoot);
}

std::string MakeTemp(const std::string& base) {
  // mkdtemp overwrites the six X's in place, so it needs a writable string.
  std::string tmpl = base + "/varnis-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed in " + base);
  return tmpl;
}
}  // namespace

std::string IsolateTestEnvironment() {
  if (!gRoot.empty()) return gRoot;
  const char* tmp = std::getenv("TMPDIR");
  // The caller's TMPDIR has to be read before the loop below replaces it.
  gRoot = MakeTemp(tmp && *tmp ? tmp : "/tmp");
  gRootOwner = getpid();
  std::atexit(RemoveTestRoot);
  const std::string home = gRoot + "/home";
  const std::pair<const char*, std::string> vars[] = {
      {"HOME", home},
      {"XDG_CONFIG_HOME", home + "/.config"},
      {"XDG_DATA_HOME", home + "/.local/share"},
      {"XDG_CACHE_HOME", home + "/.cache"},
      {"XDG_STATE_HOME", home + "/.local/state"},
      {"XDG_CONFIG_DIRS", gRoot + "/etc-xdg"},
      {"XDG_DATA_DIRS", gRoot + "/usr-share"},
      {"XDG_RUNTIME_DIR", gRoot + "/run"},
      {"XDG_DESKTOP_DIR", home + "/Desktop"},
      {"XDG_DOCUMENTS_DIR", home + "/Documents"},
      {"TMPDIR", gRoot + "/tmp"},
  };
  for (const auto& [name, value] : vars) {
    fs::create_directories(value);
    setenv(name, value.c_str(), 1);
  }
  // A runtime folder must be accessible to its owner alone (mode 0700), whatever the umask left.
  fs::permissions(gRoot + "/run", fs::perms::owner_all, fs::perm_options::replace);
  return gRoot;
}

const std::string& TestRoot() { return gRoot; }

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  path_ = MakeTemp(tmp && *tmp ? tmp : "/tmp");
}

TempDir::~TempDir() { RemoveTree(path_); }

std::string TempDir::File(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TempDir::Write(std::string_view name, std::string_view bytes) const {
  const std::string p = File(name);
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream flushes and closes as it goes out of scope, so the caller can read the file at
  // once.
  return p;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace varnis::testing
