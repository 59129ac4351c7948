/*
 * Checks a downloaded installer against its hand-off record and an Ed25519 signature, and starts
 * it if everything matches. CheckOpen does the checks on one open descriptor, which
 * StartVerifiedInstaller keeps and passes to the child, so the path is not looked up a second
 * time. An empty message in StartResult means that the checks passed; each refusal carries a text
 * for the user.
 */
#include "service/installer_handoff.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace varnis::service {
namespace {

constexpr int kChildInstallerFd = 3;  // where the child finds the checked file

// Closes the descriptor on every way out of the owning function. Pass it by reference: a copy
// would close the same descriptor twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The message is never empty, which is how callers tell a refusal from a passed check.
StartResult Refused(std::string why) {
  StartResult r;
  r.message = "Das heruntergeladene Installationsprogramm wurde nicht gestartet: " +
              std::move(why) +
              "\nBitte laden Sie die aktuelle Version manuell von unserer Homepage.";
  return r;
}

// Reads exactly size bytes. pread takes its own offset, so the descriptor's file position does not
// move.
bool ReadAll(int fd, std::vector<uint8_t>& out, int64_t size) {
  out.resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // 0 means the file ended early, which counts as a failure just like a read error.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Every check on the open descriptor; the descriptor stays open for the start.
StartResult CheckOpen(const InstallerHandOff& handOff, const Ed25519PublicKey& key, Fd& file) {
  if (handOff.file.path.empty()) return Refused("Es wurde keine Datei heruntergeladen.");
  // O_NOFOLLOW makes a symbolic link as last path element fail with ELOOP, and O_NONBLOCK keeps
  // the open from hanging on a pipe. O_CLOEXEC keeps this descriptor out of started programs.
  file.fd = ::open(handOff.file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (file.fd < 0) {
    return Refused(errno == ELOOP ? "An ihrer Stelle steht ein Verweis."
                                  : "Die Datei ist nicht mehr vorhanden.");
  }
  struct stat st {};
  // Asks the descriptor, not the path, so the answers belong to the file that was opened.
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return Refused("Sie ist keine gewöhnliche Datei.");
  }
  // Device and inode identify the file; the size must also still be that of the download.
  if (st.st_dev != handOff.file.device || st.st_ino != handOff.file.inode ||
      st.st_size != handOff.file.size) {
    return Refused("Sie ist nicht die Datei, die heruntergeladen wurde.");
  }
  if (st.st_uid != ::geteuid()) return Refused("Sie gehört einem anderen Benutzer.");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Refused("Andere Benutzer dürfen sie verändern.");
  }
  std::vector<uint8_t> data;
  if (!ReadAll(file.fd, data, st.st_size)) return Refused("Sie konnte nicht gelesen werden.");
  const auto* sig = reinterpret_cast<const uint8_t*>(handOff.signature.data());
  if (!VerifyEd25519(data, {sig, handOff.signature.size()}, key)) {
    return Refused("Ihre Signatur ist nicht gültig.");
  }
  StartResult ok;
  // Passed, but not started: the empty message is the sign of success here.
  ok.started = false;
  return ok;
}

}  // namespace

const Ed25519PublicKey& MakerPublicKey() {
  static const Ed25519PublicKey key{
      0xe4, 0xdc, 0x5a, 0xf1, 0xf7, 0x1f, 0x99, 0x2d, 0x0b, 0xb1, 0x82, 0x17, 0xf9, 0x5d, 0x5b, 0x25,
      0xf8, 0x3e, 0x6d, 0x29, 0x78, 0x98, 0x44, 0xfe, 0x24, 0x27, 0xb1, 0xc5, 0x68, 0xe8, 0xad, 0x80};
  return key;
}

bool VerifyEd25519(std::span<const uint8_t> data, std::span<const uint8_t> signature,
                   const Ed25519PublicKey& key) {
  // The length is checked before OpenSSL sees the signature.
  if (signature.size() != kEd25519SignatureSize) return false;
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 takes no separate digest, hence the null type, and handles the data in one call. Only
  // a result of 1 is a match; 0 and negative values both count as failure.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

// Checks without starting; the descriptor is closed on return. Test the message, since started
// stays false on success as well.
StartResult CheckInstaller(const InstallerHandOff& handOff, const Ed25519PublicKey& key) {
  Fd file;
  return CheckOpen(handOff, key, file);
}

StartResult StartVerifiedInstaller(const InstallerHandOff& handOff, const Ed25519PublicKey& key) {
  Fd file;
  StartResult checked = CheckOpen(handOff, key, file);
  if (!checked.message.empty()) return checked;
  // The downloaded file was written 0600; the owner may now run it.
  if (::fchmod(file.fd, 0700) != 0) return Refused("Sie konnte nicht ausführbar gemacht werden.");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // In the child, number 3 then refers to the checked file and stays open across the exec, unlike
  // the close-on-exec original.
  posix_spawn_file_actions_adddup2(&actions, file.fd, kChildInstallerFd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Gives the installer a session of its own, apart from the one of this program.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  // The path is resolved in the child, where descriptor 3 is the installer; in this process the
  // same number may be something else.
  const std::string self = "/proc/self/fd/" + std::to_string(kChildInstallerFd);
  std::vector<char*> argv{const_cast<char*>(self.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, self.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself and does not report through errno.
  if (rc != 0) return Refused("Sie konnte nicht gestartet werden.");
  StartResult started;
  started.started = true;
  started.pid = pid;
  return started;
}

}  // namespace varnis::service
