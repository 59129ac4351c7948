/*
 * Runs a database server as one process, from the command line to the stop signal, or hands over
 * to the administration command when the first argument is "admin". A start parses the options,
 * blocks the stop signals, opens the log, takes the passwords and fills the engine's settings, and
 * only then activates the host; that order matters, since later steps report through the log and
 * the engine starts from the settings. While it runs, entries from the engine go both to a line
 * log and to a bounded list that the engine reads back through callbacks. The main thread
 * meanwhile waits for SIGTERM or SIGINT, then deactivates the host.
 */
#include "engine/server/dbsrvr_program.h"

#include "engine/core/engine.h"
#include "engine/core/engine_services.h"
#include "engine/server/data_server.h"
#include "engine/server/log_record.h"
#include "platform/core/atomic_file.h"
#include "platform/core/clock.h"
#include "platform/core/date_time.h"
#include "platform/core/win1252.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string_view>

namespace korvex {

namespace {

constexpr const char* kAdminPasswordVariable = "DBSRVR_ADMIN_PASSWORD";
constexpr const char* kConfigPasswordVariable = "DBSRVR_CONFIG_PASSWORD";
constexpr const char* kEncryptionPasswordVariable = "DBSRVR_ENCRYPTION_PASSWORD";
constexpr size_t kSecretFileMax = 4096;

constexpr const char* kUsage =
    "usage: dbsrvr [--config FILE] [--log FILE]\n"
    "              [--main-address ADDRESS] [--main-port PORT]\n"
    "              [--admin-address ADDRESS] [--admin-port PORT]\n"
    "              [--admin-password-file FILE] [--config-password-file FILE]\n"
    "              [--encryption-password-file FILE]\n"
    "The first start needs the administrator password in DBSRVR_ADMIN_PASSWORD or in a\n"
    "file of mode 0600 (--admin-password-file); the configuration password comes from\n"
    "DBSRVR_CONFIG_PASSWORD or --config-password-file, the encryption password (which\n"
    "clients must use too) from DBSRVR_ENCRYPTION_PASSWORD or --encryption-password-file.\n";

// The whole text must be a decimal number that fits 16 bits: "65536" fails as out of range, "80x"
// because parsing stops before the end, "-1" because an unsigned parse takes no sign. 0 is
// accepted. On a parse error port keeps its old value.
bool ParsePort(std::string_view text, uint16_t& port) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Every entry as one line, on standard error and in the log file.
class LineLog {
 public:
  ~LineLog() {
    if (fd_ >= 0) close(fd_);
  }
  // O_APPEND adds to an existing log instead of overwriting it, and O_NOFOLLOW makes the open fail
  // if the last part of the path is a symbolic link. Mode 0600 applies only when the file is
  // created here.
  bool Open(const std::string& path, std::string& error) {
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) error = "cannot open the log file " + path + ": " + std::strerror(errno);
    return fd_ >= 0;
  }
  // The lock spans both writes, so lines from different threads stay whole and come in the same
  // order in both places. Without an open file the line goes to standard error alone.
  void Line(const std::string& text) {
    const std::string line = text + "\n";
    std::lock_guard<std::mutex> guard(lock_);
    varnis::platform::WriteAllToFd(STDERR_FILENO, line);
    if (fd_ >= 0) varnis::platform::WriteAllToFd(fd_, line);
  }

 private:
  std::mutex lock_;
  // -1 means no file is open; the destructor and Line both test for it.
  int fd_ = -1;
};

std::string TimeText(double dateTime) {
  const varnis::platform::DateParts date = varnis::platform::DecodeDate(dateTime);
  const varnis::platform::TimeParts time = varnis::platform::DecodeTime(dateTime);
  char text[32];
  // The result has a fixed width of 23 characters for a four-digit year, such as 2024-03-05
  // 07:08:09.045, so it fits the buffer with its terminator.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", date.year, date.month,
                date.day, time.hour, time.minute, time.second, time.millisecond);
  return text;
}

}  // namespace

// Message, address and user name are Windows-1252 in the record and become UTF-8 here. The
// optional details follow in parentheses, and those without a value are left out.
std::string LogRecordLine(const TLogRecord& record) {
  using varnis::platform::Win1252ToUtf8;
  std::string line = TimeText(record.LogDateTime) + " " + std::string(LogKindText(record.LogKind)) +
                     " " + std::string(LogCategoryName(record.LogCategory)) + ": " +
                     Win1252ToUtf8(record.LogMessage);
  std::string context;
  // The first detail opens the parenthesis and later ones add a comma, so user Admin and thread 7
  // give " (user Admin, thread 7". The closing parenthesis is added at the end, only if there was
  // any detail.
  const auto add = [&](std::string_view name, const std::string& value) {
    if (value.empty()) return;
    context += context.empty() ? " (" : ", ";
    context += std::string(name) + " " + value;
  };
  add("address", Win1252ToUtf8(record.LogRemoteAddress));
  add("user", Win1252ToUtf8(record.LogUserName));
  // The request's name is preferred and its code is the fallback; with code 0 and no name there is
  // no request to show.
  if (record.LogRequestCode != 0 || !record.LogRequestName.empty())
    add("request", record.LogRequestName.empty() ? std::to_string(record.LogRequestCode)
                                                 : record.LogRequestName);
  if (record.LogEncrypted) add("encrypted", "yes");
  if (record.LogThreadID != 0) add("thread", std::to_string(record.LogThreadID));
  if (record.LogSessionHandle != 0) add("session", std::to_string(record.LogSessionHandle));
  if (!context.empty()) line += context + ")";
  return line;
}

namespace {

// The latest entries, which the administration port's log requests read:
// numbered from 0, the oldest first.
class RecentLog {
 public:
  // Once the list is full, the oldest entry goes and every remaining number drops by one: the
  // entry that was number 1 becomes number 0. A number is therefore good only until the next Add
  // on a full list.
  void Add(const TLogRecordImage& image) {
    std::lock_guard<std::mutex> guard(lock_);
    if (images_.size() >= kKeptLogRecords) images_.pop_front();
    images_.push_back(image);
  }
  int32_t Count() {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int32_t>(images_.size());
  }
  // A number out of range, negative ones included, leaves image as the caller passed it.
  void Get(int32_t number, TLogRecordImage& image) {
    std::lock_guard<std::mutex> guard(lock_);
    if (number >= 0 && static_cast<size_t>(number) < images_.size()) image = images_[static_cast<size_t>(number)];
  }

 private:
  // Bounds the memory used, and also keeps the count well within the int32_t that Count returns.
  static constexpr size_t kKeptLogRecords = 10000;
  std::mutex lock_;
  std::deque<TLogRecordImage> images_;
};

// Builds the program's own lines in the layout of LogRecordLine, with "dbsrvr" where the category
// stands. They go only to the line log, not to RecentLog, and the message is taken as it is,
// without conversion.
std::string OwnLine(std::string_view kind, std::string_view message) {
  return TimeText(varnis::platform::CurrentClock().Now()) + " " + std::string(kind) +
         " dbsrvr: " + std::string(message);
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    const char a = text[text.size() - tail.size() + i];
    // The casts are needed because std::tolower is undefined for negative values, which a plain
    // char above 127 can have.
    if (std::tolower(static_cast<unsigned char>(a)) != std::tolower(static_cast<unsigned char>(tail[i])))
      return false;
  }
  return true;
}

// "data" becomes "data.scf", while "DATA.SCF" stays as it is.
std::string WithConfigExtension(const std::string& path) {
  return EndsWithIgnoringCase(path, ".scf") ? path : path + ".scf";
}

// Cuts the last four characters without looking at them, so the name must have gone through
// WithConfigExtension first: "data.scf" gives "data.log".
std::string DefaultLogFile(const std::string& configFile) {
  return configFile.substr(0, configFile.size() - 4) + ".log";
}

// The secret of a variable or a file (one of them at most); empty when
// neither is given. The variable leaves the environment once read.
bool TakeSecret(const char* variable, const std::string& file, std::string& secret,
                std::string& error) {
  const char* value = std::getenv(variable);
  // A variable that is set but empty still counts as given here, and so conflicts with a password
  // file.
  if (value != nullptr && !file.empty()) {
    error = std::string("give ") + variable + " or the password file, not both";
    return false;
  }
  if (value != nullptr) {
    // The text is copied before unsetenv, since value points into the environment.
    secret = value;
    unsetenv(variable);
  } else if (!file.empty() && !ReadSecretFile(file, secret, error)) {
    return false;
  }
  // Passwords are engine texts: Windows-1252, as clients send them.
  const std::optional<std::string> engineText = varnis::platform::Utf8ToWin1252(secret);
  if (!engineText) {
    error = "a password holds a character that Windows-1252 cannot hold";
    return false;
  }
  secret = *engineText;
  return true;
}

}  // namespace

// Takes both "--main-port=80" and "--main-port 80"; a repeated option keeps its last value. On
// failure, options may already hold the values parsed before the bad argument.
bool ParseDbsrvrArguments(int argc, const char* const* argv, TDbsrvrOptions& options,
                          std::string& error) {
  struct Option {
    std::string_view name;
    std::string* text;
    uint16_t* port;
  };
  // Each row sets exactly one of the two pointers, and the one that is not null decides whether
  // the value is parsed as a port or stored as text. A new option needs only a new row here.
  const Option table[] = {{"--config", &options.ConfigFile, nullptr},
                          {"--log", &options.LogFile, nullptr},
                          {"--main-address", &options.MainAddress, nullptr},
                          {"--main-port", nullptr, &options.MainPort},
                          {"--admin-address", &options.AdminAddress, nullptr},
                          {"--admin-port", nullptr, &options.AdminPort},
                          {"--admin-password-file", &options.AdminPasswordFile, nullptr},
                          {"--config-password-file", &options.ConfigPasswordFile, nullptr},
                          {"--encryption-password-file", &options.EncryptionPasswordFile, nullptr}};
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      // Parsing goes on after a help request, so a bad argument later on the line still ends in an
      // error instead of the usage text.
      options.Help = true;
      continue;
    }
    std::string_view name = argument;
    // Being optional, it tells "--log=", an empty value, from "--log", whose value is the next
    // argument.
    std::optional<std::string_view> value;
    // Only the first equals sign splits, so a value may contain others.
    if (const size_t equals = argument.find('='); equals != std::string_view::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    const Option* option = nullptr;
    for (const Option& candidate : table)
      if (candidate.name == name) option = &candidate;
    if (option == nullptr) {
      error = "unknown option " + std::string(argument);
      return false;
    }
    if (!value) {
      if (i + 1 >= argc) {
        error = "option " + std::string(name) + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like, even if it starts with dashes, and the
      // loop then skips it.
      value = argv[++i];
    }
    if (option->port != nullptr) {
      if (!ParsePort(*value, *option->port)) {
        error = "not a port number: " + std::string(*value);
        return false;
      }
    } else {
      option->text->assign(*value);
    }
  }
  if (options.ConfigFile.empty()) {
    error = "the configuration file needs a name";
    return false;
  }
  return true;
}

// Returns the first line of the file, and changes secret only on success.
bool ReadSecretFile(const std::string& path, std::string& secret, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    error = "cannot open the password file " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  std::string contents;
  // The checks use the open descriptor, not the path, so they concern the very file that is read
  // below.
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    // The mask 077 covers all group and other bits: 0600 and 0400 pass, while 0640 leaves 040 and
    // is refused.
    error = "cannot read the password file " + path;
  } else if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    error = "the password file " + path +
            " must be an ordinary file of this user that nobody else may read or write "
            "(mode 0600)";
    ok = false;
  } else {
    char buffer[kSecretFileMax];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && contents.size() < kSecretFileMax)
      contents.append(buffer, static_cast<size_t>(n));
    if (n < 0) {
      error = "cannot read the password file " + path;
      ok = false;
    }
  }
  close(fd);
  if (!ok) return false;
  // Without a newline, find returns npos and the whole text is kept. A carriage return left by a
  // CRLF line end is removed next, so it does not become part of the password.
  contents = contents.substr(0, contents.find('\n'));
  if (!contents.empty() && contents.back() == '\r') contents.pop_back();
  if (contents.empty()) {
    error = "the password file " + path + " holds no password";
    return false;
  }
  secret = std::move(contents);
  return true;
}

int RunDbsrvr(int argc, const char* const* argv) {
  // The word counts only as the first argument. What follows it is passed on, an empty list if
  // nothing does, and the result becomes this function's own.
  if (argc >= 2 && std::string_view(argv[1]) == "admin") {
    const std::vector<std::string> args(argv + 2, argv + argc);
    return RunDbsrvrAdmin(args, std::cin, std::cout, std::cerr);
  }
  TDbsrvrOptions options;
  std::string error;
  if (!ParseDbsrvrArguments(argc, argv, options, error)) {
    std::fprintf(stderr, "dbsrvr: %s\n%s", error.c_str(), kUsage);
    // 2 stands for a bad command line, 1 for a failed start or stop, and 0 for help or an orderly
    // stop.
    return 2;
  }
  if (options.Help) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  // The signals that stop the server are taken by this thread alone, in
  // sigwait below; every thread started later inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection that the other side has closed then returns an error instead of ending
  // the process.
  signal(SIGPIPE, SIG_IGN);

  const std::string configFile = WithConfigExtension(options.ConfigFile);
  const std::string logFile = options.LogFile.empty() ? DefaultLogFile(configFile) : options.LogFile;
  LineLog log;
  if (!log.Open(logFile, error)) {
    std::fprintf(stderr, "dbsrvr: %s\n", error.c_str());
    return 1;
  }
  // Usable only once the log is open. It returns 1 so that a caller can log and leave in one
  // statement.
  const auto fail = [&](const std::string& message) {
    log.Line(OwnLine("Error", "not started: " + message));
    return 1;
  };

  std::string adminPassword;
  std::string configPassword;
  std::string encryptionPassword;
  if (!TakeSecret(kAdminPasswordVariable, options.AdminPasswordFile, adminPassword, error) ||
      !TakeSecret(kConfigPasswordVariable, options.ConfigPasswordFile, configPassword, error) ||
      !TakeSecret(kEncryptionPasswordVariable, options.EncryptionPasswordFile, encryptionPassword,
                  error))
    return fail(error);
  // The engine gets the name in Windows-1252, while the existence test and the messages here keep
  // using the original text.
  const std::optional<std::string> configName = varnis::platform::Utf8ToWin1252(configFile);
  if (!configName) return fail("the configuration file's name holds a character that Windows-1252 cannot hold");
  // Must be tested before activation, because the messages below treat a file missing at this
  // point as newly created by the start.
  const bool firstStart = !std::filesystem::exists(configFile);

  TDataEngine& engine = Engine();
  engine.EngineType = TEngineType::etServer;
  RecentLog recent;
  // Set before activation so that entries made during the start are kept too. Both logs are
  // captured by reference, so the engine must deliver no entry after this function returns.
  engine.SetOnServerLogEvent([&log, &recent](const TLogRecordImage& image) {
    recent.Add(image);
    log.Line(LogRecordLine(UnpackLogRecord(image)));
  });
  engine.SetOnServerLogCount([&recent] { return recent.Count(); });
  engine.SetOnServerLogRecord(
      [&recent](int32_t number, TLogRecordImage& image) { recent.Get(number, image); });

  TEngineHost& host = GetEngineHost();
  TServerSettings& settings = host.ServerSettings;
  settings.ServerMainAddress = options.MainAddress;
  settings.ServerMainPort = options.MainPort;
  settings.ServerAdminAddress = options.AdminAddress;
  settings.ServerAdminPort = options.AdminPort;
  settings.ServerConfigFileName = *configName;
  // An empty password means none was given, and the setting then keeps the value it already had.
  if (!configPassword.empty()) settings.ServerConfigPassword = configPassword;
  if (!encryptionPassword.empty()) settings.ServerEncryptionPassword = encryptionPassword;

  TDataServerOptions serverOptions;
  serverOptions.InitialAdminPassword = adminPassword;
  TDataServer* server = nullptr;
  // The callback passes out the server object, and must have run before the listening line below
  // uses the pointer.
  InstallDatabaseServer(engine, serverOptions, [&server](TDataServer& created) { server = &created; });

  try {
    host.SetActive(true);
  } catch (const std::exception& e) {
    // Adds a hint ahead of the engine's own message, which is logged in any case.
    if (firstStart && adminPassword.empty())
      log.Line(OwnLine("Error", std::string("the first start needs the administrator password in ") +
                                    kAdminPasswordVariable +
                                    " or in a file of mode 0600 named by --admin-password-file"));
    return fail(e.what());
  }
  if (firstStart)
    log.Line(OwnLine("Information", "new configuration file " + configFile +
                                        " with the administrator \"Admin\""));
  else if (!adminPassword.empty())
    log.Line(OwnLine("Warning", "the administrator password was not used: the configuration "
                                "file exists and keeps its users"));
  log.Line(OwnLine("Information", "listening on " + options.MainAddress + " port " +
                                      std::to_string(server->MainListenPort()) + " (main) and " +
                                      options.AdminAddress + " port " +
                                      std::to_string(server->AdminListenPort()) +
                                      " (administration)"));

  int signalNumber = 0;
  // sigwait returns an error number on failure, and the loop then waits again. A stop signal that
  // came during the start was blocked and stays pending, so it is taken here at once.
  while (sigwait(&stopSignals, &signalNumber) != 0) {
  }
  // The set holds just two signals, so anything other than SIGINT is SIGTERM.
  log.Line(OwnLine("Information", std::string("stopping on ") +
                                      (signalNumber == SIGINT ? "SIGINT" : "SIGTERM")));
  try {
    host.SetActive(false);
  } catch (const std::exception& e) {
    log.Line(OwnLine("Error", std::string("stopping failed: ") + e.what()));
    return 1;
  }
  log.Line(OwnLine("Information", "stopped"));
  return 0;
}

}  // namespace korvex
