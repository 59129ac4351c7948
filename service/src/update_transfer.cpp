/*
 * Fetches an address with libcurl into memory or into a file, and reads the server settings from
 * an ini file. FetchText and DownloadFile each fill a Sink and pass it to Perform, which blocks
 * until the transfer ends. Meanwhile libcurl calls WriteCallback and ProgressCallback with that
 * same Sink, whose byte count and flags explain the result afterwards. A file gets its final name
 * once transfer, flush and size check have succeeded.
 */
#include "service/update_transfer.h"

#include "platform/core/ini_file.h"

#include <curl/curl.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace varnis::service {
namespace {

// curl_global_init changes state of the whole process and transfers may start on several threads,
// so one thread runs it while the others wait.
void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl keeps a pointer to the connect-to list without copying it, so the list must live until
// the transfer is over. Two owners would free both members twice, hence no copying.
struct CurlHandle {
  CURL* curl = curl_easy_init();
  curl_slist* connectTo = nullptr;
  ~CurlHandle() {
    curl_slist_free_all(connectTo);
    if (curl) curl_easy_cleanup(curl);
  }
  CurlHandle() = default;
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
};

// A set text selects memory, with maxBytes as the limit; otherwise the bytes go to fd and maxBytes
// is not looked at.
struct Sink {
  std::string* text = nullptr;  // FetchText
  int64_t maxBytes = 0;
  int fd = -1;                  // DownloadFile
  int64_t written = 0;
  bool writeFailed = false;
  bool tooLong = false;
  const TransferProgress* progress = nullptr;
};

// A return value other than the offered byte count makes libcurl end the transfer. With maxBytes
// 4096 and 4000 bytes written, a block of 100 would make 4100, so tooLong is set and 0 goes back.
size_t WriteCallback(char* ptr, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * count;
  if (sink->text) {
    if (sink->written + static_cast<int64_t>(bytes) > sink->maxBytes) {
      sink->tooLong = true;
      return 0;
    }
    sink->text->append(ptr, bytes);
  } else {
    size_t done = 0;
    // write may take fewer bytes than asked: of 16384 offered and 10000 taken, 6384 remain for the
    // next round.
    while (done < bytes) {
      const ssize_t n = ::write(sink->fd, ptr + done, bytes - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        sink->writeFailed = true;
        return 0;
      }
      done += static_cast<size_t>(n);
    }
  }
  sink->written += static_cast<int64_t>(bytes);
  return bytes;
}

// Returning 1 ends the transfer with CURLE_ABORTED_BY_CALLBACK; this is how a progress function
// cancels by returning false. total is 0 while the size is unknown.
int ProgressCallback(void* user, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
  auto* sink = static_cast<Sink*>(user);
  if (sink->progress && *sink->progress && !(*sink->progress)(done, total)) return 1;
  return 0;
}

bool IsHttp(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// The transfer itself; the result's texts name no address and no login.
TransferResult Perform(const std::string& url, const TransferOptions& options, Sink& sink) {
  GlobalInitOnce();
  TransferResult result;
  CurlHandle h;
  if (!h.curl) {
    result.status = -1;
    result.error = "Die Übertragung konnte nicht vorbereitet werden.";
    return result;
  }
  CURL* c = h.curl;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps");
  // A redirect is not followed; its 3xx status becomes an error below.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which do not go together with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedBytesPerSecond);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.lowSpeedSeconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, options.totalTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, 1L);  // passive FTP
  // The text fetcher reads every file afresh.
  curl_slist* noCache = nullptr;
  if (IsHttp(url)) {
    noCache = curl_slist_append(nullptr, "Cache-Control: no-cache");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, noCache);
  }
  if (!options.user.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, options.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, options.password.c_str());
  }
  for (const std::string& entry : options.connectTo) {
    h.connectTo = curl_slist_append(h.connectTo, entry.c_str());
  }
  if (h.connectTo) curl_easy_setopt(c, CURLOPT_CONNECT_TO, h.connectTo);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteCallback);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &sink);

  const CURLcode code = curl_easy_perform(c);
  curl_slist_free_all(noCache);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t expected = -1;
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
  result.curlCode = static_cast<int>(code);
  // No reply leaves status at 0, which callers see as -1.
  result.status = status == 0 ? -1 : status;

  if (code != CURLE_OK) {
    // Both flags arrive as the same libcurl write error, so they are asked first.
    if (sink.tooLong) {
      result.error = "Die empfangene Datei ist zu groß.";
    } else if (sink.writeFailed) {
      result.error = "Die Datei konnte nicht geschrieben werden.";
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
      result.error = "Die Übertragung wurde abgebrochen.";
    } else {
      // curl_easy_strerror names the kind of fault, never the address.
      result.error = std::string("Übertragungsfehler: ") + curl_easy_strerror(code);
    }
    return result;
  }
  // For libcurl an error page is a successful transfer, so the status is judged here. Its body is
  // already in the sink; the callers drop it because ok stays false.
  if (IsHttp(url) && status >= 300) {
    result.error = "Der Server antwortete mit dem Status " + std::to_string(status) + ".";
    return result;
  }
  // expected is -1 when the server gave no length, and the comparison is skipped. 1000 announced
  // and 900 written is an error.
  if (expected >= 0 && expected != sink.written) {
    result.error = "Die Übertragung ist unvollständig.";
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace

UpdateServerSettings LoadUpdateServerSettings(const std::string& fileName) {
  UpdateServerSettings s;
  if (fileName.empty() || ::access(fileName.c_str(), R_OK) != 0) return s;
  try {
    const platform::IniFile ini(fileName);
    s.server = ini.ReadString("Update", "Server", "");
    s.ftpUser = ini.ReadString("Update", "FtpUser", "");
    s.ftpPassword = ini.ReadString("Update", "FtpPassword", "");
    s.downloadFolder = ini.ReadString("Update", "DownloadFolder", "");
    s.homePage = ini.ReadString("Update", "HomePage", "");
    s.contactAddress = ini.ReadString("Update", "ContactAddress", "");
    s.https = ini.ReadInteger("Update", "Https", 0) != 0;
  } catch (const std::exception&) {
    // A fresh object, so values read before the exception do not come back as half a
    // configuration.
    return UpdateServerSettings{};
  }
  return s;
}

TransferResult FetchText(const std::string& url, const TransferOptions& options,
                         int64_t maxBytes) {
  std::string text;
  Sink sink;
  sink.text = &text;
  sink.maxBytes = maxBytes;
  TransferResult result = Perform(url, options, sink);
  if (result.ok) result.data = std::move(text);
  return result;
}

DownloadResult DownloadFile(const std::string& url, const std::string& targetPath,
                            const TransferOptions& options, const TransferProgress& progress) {
  DownloadResult result;
  const std::string partPath = targetPath + ".part";
  // A ".part" left by an earlier run is removed (a link is removed, never
  // followed); the new one is created exclusively.
  ::unlink(partPath.c_str());
  const int fd = ::open(partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
  if (fd < 0) {
    result.transfer.status = -1;
    result.transfer.error = "Die Datei konnte nicht angelegt werden.";
    return result;
  }
  Sink sink;
  sink.fd = fd;
  sink.progress = &progress;
  result.transfer = Perform(url, options, sink);
  struct stat st {};
  // fsync brings the data to disk before the rename makes it visible under the final name, and
  // fstat needs fd still open.
  bool ok = result.transfer.ok && ::fsync(fd) == 0 && ::fstat(fd, &st) == 0 &&
            st.st_size == sink.written;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(partPath.c_str(), targetPath.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(partPath.c_str());
    if (result.transfer.ok) {
      result.transfer.ok = false;
      result.transfer.error = "Die Datei konnte nicht geschrieben werden.";
    }
    return result;
  }
  // Device and inode come from the written descriptor and a rename keeps both, so they identify
  // this very file.
  result.file = {targetPath, st.st_dev, st.st_ino, static_cast<int64_t>(st.st_size)};
  return result;
}

}  // namespace varnis::service
