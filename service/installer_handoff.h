// The hand-off of a downloaded installer to the end of the program.
//
// The version check downloads the installer and its detached Ed25519
// signature ("<installer>.sig", 64 bytes, kept in memory only). The main
// window starts the installer when it closes, and only after
// StartVerifiedInstaller has checked, on one descriptor opened without
// following links, that
//   - the path is exactly the file this run wrote (same device, inode and
//     size as when the download completed),
//   - it is a regular file owned by the user and writable by no one else,
//   - its contents carry a valid signature by the maker's key (the public
//     key built into the program; tests pass their own).
// The very descriptor that was checked is then made executable and run
// (through /proc/self/fd, with an argument vector and no shell), so no file
// swapped in after the check can be started. Any failed check starts
// nothing and gives the German reason.
//
// GUI thread for the global hand-off; the functions themselves are safe from
// any thread.
#pragma once

#include "service/update_transfer.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

namespace varnis::service {

using Ed25519PublicKey = std::array<uint8_t, 32>;
inline constexpr size_t kEd25519SignatureSize = 64;

// The maker's key that signs the Linux installers.
const Ed25519PublicKey& MakerPublicKey();

// What the version check leaves for the end of the program.
struct InstallerHandOff {
  DownloadedFile file;
  std::string signature;  // the detached signature's bytes
};

struct StartResult {
  bool started = false;
  pid_t pid = -1;
  std::string message;  // why nothing was started
};

// True when signature is a valid Ed25519 signature of data under key.
bool VerifyEd25519(std::span<const uint8_t> data, std::span<const uint8_t> signature,
                   const Ed25519PublicKey& key);

// Checks only (nothing is started); the message names the failed check.
StartResult CheckInstaller(const InstallerHandOff& handOff, const Ed25519PublicKey& key);

// Checks and, when every check passes, starts the installer detached from
// the program's standard streams. The caller need not wait for it.
StartResult StartVerifiedInstaller(const InstallerHandOff& handOff, const Ed25519PublicKey& key);

}  // namespace varnis::service
