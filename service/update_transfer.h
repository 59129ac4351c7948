// Downloads of the version check through libcurl.
//
// UpdateServerSettings is the installation's update configuration: the
// server, the download login and folder, the home page and the contact
// address. It is read from its own file ("update.conf" beside the program's
// system data), never from the INI or SET files, so the diagnosis and the
// mails never see it. The login goes to libcurl's user and password options,
// never into an address, and neither it nor the folder word is ever put into
// a text shown, logged or mailed.
//
// FetchText reads a small text (a version or info file); DownloadFile writes
// a file as "<target>.part" (created exclusively, mode 0600), checks that it
// is complete and only then renames it to the target. Every HTTP status of
// 300 or more is a failure; redirects are not followed. Each transfer is
// bounded in time (connect time-out, a minimum speed, an overall limit).
//
// TransferOptions::connectTo sends the traffic of an address to another
// host and port (libcurl's connect-to, "HOST:PORT:CONNECT-HOST:CONNECT-PORT"),
// which is how tests reach their local servers with the production addresses.
//
// Both functions block; call them from a worker thread (RunTransfer in the
// version dialog does). They are safe to call from several threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace varnis::service {

struct UpdateServerSettings {
  std::string server;          // host name; addresses use "www." + server
  std::string ftpUser;         // empty: anonymous
  std::string ftpPassword;
  std::string downloadFolder;  // folder below "/ftp/" of the HTTP download
  std::string homePage;
  std::string contactAddress;
  bool https = false;          // "https://" in place of "http://"
};

// Reads section "Update" of the given file (keys Server, FtpUser,
// FtpPassword, DownloadFolder, HomePage, ContactAddress, Https). A missing
// file gives empty settings (no server: the check has nothing to ask).
UpdateServerSettings LoadUpdateServerSettings(const std::string& fileName);

struct TransferOptions {
  std::vector<std::string> connectTo;
  long connectTimeoutSeconds = 20;
  long lowSpeedBytesPerSecond = 1;   // slower than this ...
  long lowSpeedSeconds = 30;         // ... for this long ends the transfer
  long totalTimeoutSeconds = 1800;
  std::string user;                  // empty: no login
  std::string password;
};

struct TransferResult {
  bool ok = false;
  long status = 0;        // HTTP status (or the FTP reply); -1 when nothing answered
  int curlCode = 0;       // 0 = CURLE_OK
  std::string error;      // German text for the log; never holds a login or an address
  std::string data;       // FetchText: the text read
};

// What a completed download wrote, to recognise the very same file later.
struct DownloadedFile {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  int64_t size = 0;
};

struct DownloadResult {
  TransferResult transfer;
  DownloadedFile file;  // set when transfer.ok
};

// Called with bytes done and bytes expected (0 = unknown); answering false
// cancels the transfer.
using TransferProgress = std::function<bool(int64_t done, int64_t total)>;

// At most maxBytes are accepted (more is a failure).
TransferResult FetchText(const std::string& url, const TransferOptions& options,
                         int64_t maxBytes = 1 << 20);

DownloadResult DownloadFile(const std::string& url, const std::string& targetPath,
                            const TransferOptions& options, const TransferProgress& progress);

}  // namespace varnis::service
