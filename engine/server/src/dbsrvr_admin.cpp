// The administration mode of dbsrvr: one command against the
// administration port of a running server.
#include "engine/core/engine.h"
#include "engine/core/engine_services.h"
#include "engine/core/request_codes.h"
#include "engine/server/admin_client.h"
#include "engine/server/admin_items.h"
#include "engine/server/configuration_file.h"
#include "engine/server/dbsrvr_program.h"
#include "engine/server/log_record.h"
#include "engine/support/engine_error.h"
#include "platform/core/date_time.h"
#include "platform/core/win1252.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

namespace {

// The variable is read once per run in RunDbsrvrAdmin. It replaces the built-in encryption
// password, and --encryption-password-file in turn replaces it.
constexpr const char* kEncryptionPasswordVariable = "DBSRVR_ENCRYPTION_PASSWORD";
// Applies when the log command is given without a count.
constexpr size_t kDefaultLogLines = 20;

// Printed to the output on --help with exit code 0, and to the error stream when the options or
// the command name are wrong. A command that is added or renamed has to change in three places:
// here, in kCommandNames and in the map in TAdminCommands::Run.
constexpr const char* kAdminUsage =
    "usage: dbsrvr admin [--address ADDRESS] [--port PORT] [--user NAME]\n"
    "                    [--password-file FILE] [--encryption-password-file FILE] COMMAND\n"
    "The administrator's password is asked for, or read from a file of mode 0600\n"
    "(--password-file); the encryption password comes from DBSRVR_ENCRYPTION_PASSWORD or\n"
    "--encryption-password-file (default: the built-in one). Commands:\n"
    "  status                                  the server's name, uptime and sessions\n"
    "  users | user show NAME | user delete NAME\n"
    "  user add NAME [--admin] [--max-connections N] [--description TEXT]\n"
    "           [--new-password-file FILE]     (else the new password is asked for)\n"
    "  user change NAME [--admin | --no-admin] [--max-connections N]\n"
    "           [--description TEXT] [--new-password | --new-password-file FILE]\n"
    "  databases | database show NAME | database delete NAME\n"
    "  database add NAME FOLDER [--description TEXT]\n"
    "  database change NAME FOLDER [--description TEXT]\n"
    "  rights DATABASE                         the user entries of a database\n"
    "  grant DATABASE USER RIGHTS              RIGHTS: all, or a comma list of read, insert,\n"
    "                                          update, delete, create, alter, drop, rename,\n"
    "                                          maintain, backup, restore (USER may hold *)\n"
    "  revoke DATABASE USER\n"
    "  procedures | procedure add NAME [--description TEXT] | procedure delete NAME\n"
    "  procedure users NAME | procedure grant NAME USER | procedure revoke NAME USER\n"
    "  events | event show NAME | event delete NAME\n"
    "  settings                                the server-wide settings\n"
    "  set KEY=VALUE ...                       keys: deny-logins, max-connections,\n"
    "                                          connection-timeout, dead-session-interval,\n"
    "                                          dead-session-expiry, max-dead-sessions,\n"
    "                                          temp-directory, authorized, blocked\n"
    "                                          (address lists: comma separated)\n"
    "  sessions                                the sessions of the main port\n"
    "  disconnect HANDLE | remove HANDLE       a session's connection / the session\n"
    "  log [COUNT]                             the last COUNT entries (default 20)\n"
    "  start | stop                            the main port\n";

// One table serves both directions: ParseRights looks bits up by name, and RightsText lists names
// in the order of the rows. The execute right is not among them, so grant cannot name it;
// procedure grant sends it by itself.
const std::pair<const char*, uint32_t> kRightNames[] = {
    {"read", kRightRead},         {"insert", kRightInsert},   {"update", kRightUpdate},
    {"delete", kRightDelete},     {"create", kRightCreate},   {"alter", kRightAlter},
    {"drop", kRightDrop},         {"rename", kRightRename},   {"maintain", kRightMaintain},
    {"backup", kRightBackup},     {"restore", kRightRestore},
};

// A wrong command line (exit code 2), or a refusal before the server is
// asked (1).
struct TUsageError {
  // Printed as it stands after "dbsrvr admin: ", so it is in UTF-8 like the command line and does
  // not go through Shown.
  std::string text;
  // RunDbsrvrAdmin returns this code for errors raised once the command name has been accepted.
  // Errors found before that point return 2 directly.
  int exitCode = 2;
};

// Texts are UTF-8 on the command line and Windows-1252 in requests. Each text is converted once on
// its way in. A character without a counterpart is refused rather than replaced, so that no name
// or password reaches the server in an altered form.
std::string EngineText(const std::string& text) {
  const std::optional<std::string> converted = varnis::platform::Utf8ToWin1252(text);
  if (!converted) throw TUsageError{"a text holds a character that Windows-1252 cannot hold"};
  return *converted;
}

// The way back from EngineText, for texts that came from the server or were already converted.
// Applying it to a text that is still UTF-8 would garble everything beyond ASCII.
std::string Shown(const std::string& text) { return varnis::platform::Win1252ToUtf8(text); }

// Accepts the text only if all of it is a decimal number that fits 32 bits: "20" passes, while "",
// "20x", " 20", "+20", "-1" and "4294967296" fail. The value may have been written even when the
// result is false ("20x" leaves 20), so callers must look at the result first.
bool ParseNumber(std::string_view text, uint32_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

uint16_t Number16(std::string_view name, std::string_view text) {
  uint32_t value = 0;
  // The range is checked on the 32-bit value, before the cast below could cut it: 65535 passes,
  // whereas 65536 would otherwise turn into 0.
  if (!ParseNumber(text, value) || value > 65535)
    throw TUsageError{std::string(name) + " needs a number from 0 to 65535"};
  return static_cast<uint16_t>(value);
}

// Gives the text that ParseRights reads, except for "none", which it does not accept. Read and
// update together become "read,update". Bits without a name in kRightNames are left out, so a
// value holding only such bits also shows as "none".
std::string RightsText(uint32_t rights) {
  if ((rights & kAllDatabaseRights) == kAllDatabaseRights) return "all";
  std::string text;
  for (const auto& [name, bit] : kRightNames)
    if ((rights & bit) != 0) text += (text.empty() ? "" : ",") + std::string(name);
  return text.empty() ? "none" : text;
}

// Reads "all" alone or a comma list. "all" inside a list is unknown, as it has no row in the
// table, and a right named twice does no harm because the bits are or-ed.
uint32_t ParseRights(const std::string& text) {
  if (text == "all") return kAllDatabaseRights;
  uint32_t rights = 0;
  size_t start = 0;
  // With <= the loop also sees an empty last item. "read,insert" takes 0 to 4, then 5 to 11, and
  // stops at start 12. For "read," the start becomes 5, equal to the size, so the empty name is
  // looked up and refused; an empty text is refused the same way.
  while (start <= text.size()) {
    // Without a further comma find returns npos, and min turns that into the end of the text.
    const size_t end = std::min(text.find(',', start), text.size());
    const std::string name = text.substr(start, end - start);
    bool known = false;
    for (const auto& [candidate, bit] : kRightNames)
      if (name == candidate) {
        rights |= bit;
        known = true;
      }
    if (!known) throw TUsageError{"unknown right \"" + name + "\""};
    start = end + 1;
  }
  return rights;
}

// More lenient than ParseRights: empty items are dropped, so "a,,b" gives a and b, and an empty
// text gives an empty list. That is how "authorized=" clears the list in Set. Spaces are not
// trimmed and stay part of an item.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = std::min(text.find(',', start), text.size());
    if (end > start) items.push_back(EngineText(text.substr(start, end - start)));
    start = end + 1;
  }
  return items;
}

// Writes the form that SplitList reads, so a list printed by settings can be given back to set.
std::string JoinList(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + Shown(item);
  return text;
}

// A zero date is shown as "-" rather than as the calendar day that zero would decode to.
std::string DateTimeText(double value) {
  if (value == 0) return "-";
  const varnis::platform::DateParts date = varnis::platform::DecodeDate(value);
  const varnis::platform::TimeParts time = varnis::platform::DecodeTime(value);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", date.year, date.month, date.day,
                time.hour, time.minute, time.second);
  return text;
}

// A password from a prompt: without echo on a terminal, else a line of
// the input.
std::string AskPassword(const std::string& prompt, std::istream& in, std::ostream& err) {
  // Flushed because the program now waits for input, and the prompt has to be visible before that.
  // It goes to the error stream, which keeps redirected output free of prompts.
  err << prompt << std::flush;
  // The terminal is touched only if the input really is std::cin and that is a terminal. With a
  // pipe or another stream the password is simply the next line.
  const bool terminal = &in == &std::cin && isatty(STDIN_FILENO) == 1;
  termios saved{};
  if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    // Only the echo is turned off. The terminal keeps its line mode, so backspace still works and
    // the line arrives with Enter.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also drops input typed before this point, so keys pressed ahead of the prompt do
    // not become part of the password.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string password;
  std::getline(in, password);
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The user's Enter was not echoed, so the line break is written here; otherwise the next
    // message would continue on the prompt's line.
    err << "\n";
  }
  // Input with CRLF line ends leaves the carriage return behind, since getline removes only the
  // line feed. This comes before the empty check, so a line holding nothing else counts as no
  // password.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  // End of input lands here as well, because getline then leaves the text empty. The exit code is
  // 1, as the command line itself was right.
  if (password.empty()) throw TUsageError{"no password given", 1};
  return EngineText(password);
}

// A file name decides the source: with one the secret is read from the file and nothing is asked,
// without one the prompt is used. Both ways return Windows-1252 text, ready for a request. A file
// that cannot be used ends the run with exit code 1 and does not fall back to the prompt.
std::string SecretOf(const std::string& file, const std::string& prompt, std::istream& in,
                     std::ostream& err) {
  if (file.empty()) return AskPassword(prompt, in, err);
  std::string secret;
  std::string error;
  if (!ReadSecretFile(file, secret, error)) throw TUsageError{error, 1};
  return EngineText(secret);
}

// The arguments of a command: words, and options that may carry a value.
class TArguments {
 public:
  // The position only moves forward, so the order of the calls is the grammar of a command: first
  // Next for each fixed word, then either Options, which uses up the rest, or End, which insists
  // that nothing is left.
  explicit TArguments(std::vector<std::string> args) : args_(std::move(args)) {}
  bool Empty() const { return position_ >= args_.size(); }
  // A word starting with "--" is never taken as a fixed argument. "user add --admin" therefore
  // reports a missing user name instead of adding a user called "--admin".
  std::string Next(std::string_view what) {
    if (Empty() || args_[position_].starts_with("--"))
      throw TUsageError{"missing " + std::string(what)};
    return args_[position_++];
  }
  // Takes the options of the rest; each name maps to its value ("" for a
  // switch). Unknown options are refused.
  std::map<std::string, std::string> Options(const std::vector<std::string>& withValue,
                                             const std::vector<std::string>& switches) {
    // An option given twice keeps its last value. Callers test switches with contains, because the
    // empty value stored for them says nothing.
    std::map<std::string, std::string> taken;
    while (!Empty()) {
      const std::string name = args_[position_++];
      if (std::find(switches.begin(), switches.end(), name) != switches.end()) {
        taken[name] = "";
      } else if (std::find(withValue.begin(), withValue.end(), name) != withValue.end()) {
        if (Empty()) throw TUsageError{"option " + name + " needs a value"};
        // The value is taken whatever it looks like, so a description may begin with "--".
        taken[name] = args_[position_++];
      } else {
        throw TUsageError{"unexpected " + name};
      }
    }
    return taken;
  }
  // Called before the request is sent, so that a surplus word stops the command before it has
  // changed anything.
  void End() {
    if (!Empty()) throw TUsageError{"unexpected " + args_[position_]};
  }

 private:
  std::vector<std::string> args_;
  size_t position_ = 0;
};

// Looked up before any password is asked for or a connection is made, so a mistyped command fails
// at once. It has to agree with the map in Run: a name only in this list gets as far as the login
// and is refused there, and a name only in the map is never reached.
constexpr std::string_view kCommandNames[] = {
    "status",     "users",   "user",     "databases", "database",   "rights",   "grant",
    "revoke",     "procedures", "procedure", "events", "event",     "settings", "set",
    "sessions",   "disconnect", "remove",  "log",      "start",      "stop"};

bool IsCommand(std::string_view name) {
  return std::find(std::begin(kCommandNames), std::end(kCommandNames), name) != std::end(kCommandNames);
}

// Runs one command over a client that is already logged in. A method takes its words from the
// arguments, sends requests through Ask and prints the result. Wrong words leave as TUsageError
// and server refusals as EKORVEXEngineError, both caught in RunDbsrvrAdmin, so a line such as
// "user x deleted" appears only after the request went through. Everything is held by reference
// and must outlive the object.
class TAdminCommands {
 public:
  TAdminCommands(TAdminClient& client, TArguments& args, std::istream& in, std::ostream& out,
                 std::ostream& err)
      : client_(client), args_(args), in_(in), out_(out), err_(err) {}

  // The map is built for each call and its lambdas capture this object, so they must not be kept
  // beyond the call. Only the one found is run.
  void Run(const std::string& command) {
    const std::map<std::string, std::function<void()>> commands = {
        {"status", [&] { Status(); }},
        {"users", [&] { List(REQUEST_GETUSERNAMES); }},
        {"user", [&] { User(); }},
        {"databases", [&] { List(REQUEST_GETDBNAMES); }},
        {"database", [&] { Database(); }},
        {"rights", [&] { Rights(); }},
        {"grant", [&] { Grant(); }},
        {"revoke", [&] { Revoke(); }},
        {"procedures", [&] { List(REQUEST_GETPROCNAMES); }},
        {"procedure", [&] { Procedure(); }},
        {"events", [&] { List(REQUEST_GETEVENTNAMES); }},
        {"event", [&] { Event(); }},
        {"settings", [&] { Settings(); }},
        {"set", [&] { Set(); }},
        {"sessions", [&] { Sessions(); }},
        {"disconnect", [&] { EndSession(REQUEST_DISCONNECTSESSION); }},
        {"remove", [&] { EndSession(REQUEST_REMOVESESSION); }},
        {"log", [&] { Log(); }},
        {"start", [&] { Simple(REQUEST_STARTSERVER, "main port started"); }},
        {"stop", [&] { Simple(REQUEST_STOPSERVER, "main port stopped"); }},
    };
    const auto found = commands.find(command);
    if (found == commands.end()) throw TUsageError{"unknown command " + command};
    found->second();
  }

 private:
  using TItems = TAdminClient::TItems;
  // The reply comes back by reference, and its fields are read in the order in which they were
  // sent. The callers here take out what they need before they call Ask again.
  TRemoteMessage& Ask(uint16_t code, const TItems& items = {}) { return client_.Request(code, items); }
  // Writes the texts in the given order. They are moved into the returned function, so it stays
  // usable after the caller's list is gone. The texts must have been through EngineText already.
  static TItems Texts(std::vector<std::string> texts) {
    return [texts = std::move(texts)](TRemoteMessage& m) {
      for (const std::string& text : texts) m.WriteShortText(text);
    };
  }
  void Done(const std::string& what) { out_ << what << "\n"; }

  // Shared by the plain name lists and by "procedure users", which passes the procedure's name as
  // the item.
  void List(uint16_t code, const TItems& items = {}) {
    args_.End();
    for (const std::string& name : ReadNameList(Ask(code, items))) out_ << Shown(name) << "\n";
  }
  void Simple(uint16_t code, const std::string& what) {
    args_.End();
    Ask(code);
    Done(what);
  }

  // The figures come from separate requests, so they are not one snapshot: a session that ends in
  // between can make the total and the connected count disagree.
  void Status() {
    args_.End();
    const std::string name = Ask(REQUEST_GETSERVERNAME).ReadShortText();
    const std::string description = Ask(REQUEST_GETSERVERDESC).ReadShortText();
    const int64_t uptime = Ask(REQUEST_GETUPTIME).ReadInt64();
    const uint32_t mainPort = Ask(REQUEST_GETMAINPORT).ReadUInt32();
    const int32_t sessions = Ask(REQUEST_GETSESSIONS).ReadInt32();
    const int32_t connected = Ask(REQUEST_GETCONNECTEDSESSIONS).ReadInt32();
    out_ << "server:      " << Shown(name) << "\n";
    if (!description.empty()) out_ << "description: " << Shown(description) << "\n";
    // A negative uptime stands for a stopped main port, and the uptime line is then left out. Zero
    // still counts as running, for a port started less than a second ago.
    out_ << "main port:   " << mainPort << (uptime < 0 ? " (stopped)" : "") << "\n";
    if (uptime >= 0) out_ << "uptime:      " << uptime << " s\n";
    out_ << "sessions:    " << sessions << " (" << connected << " connected)\n";
  }

  // The verb and the name are read before the branches, as every user command has both. An unknown
  // verb without a name is therefore reported as a missing name.
  void User() {
    const std::string verb = args_.Next("user command (show, add, change, delete)");
    const std::string name = EngineText(args_.Next("user name"));
    if (verb == "show") {
      args_.End();
      TRemoteMessage& reply = Ask(REQUEST_GETUSER, Texts({name}));
      // The field is read although it is not used, because the description comes after it in the
      // reply.
      reply.ReadShortText();  // the server never sends a password
      const std::string description = reply.ReadShortText();
      const bool administrator = reply.ReadFlag();
      const uint16_t maxConnections = reply.ReadUInt16();
      out_ << "user:            " << Shown(name) << "\n"
           << "administrator:   " << (administrator ? "yes" : "no") << "\n"
           << "max connections: " << maxConnections << "\n"
           << "description:     " << Shown(description) << "\n";
    } else if (verb == "delete") {
      args_.End();
      Ask(REQUEST_DELETEUSER, Texts({name}));
      Done("user " + Shown(name) + " deleted");
    } else if (verb == "add" || verb == "change") {
      const bool add = verb == "add";
      auto options = args_.Options({"--max-connections", "--description", "--new-password-file"},
                                   {"--admin", "--no-admin", "--new-password"});
      // For add these are the values of options that are not given; for change they are
      // overwritten with the user's present ones below.
      std::string description;
      bool administrator = false;
      uint16_t maxConnections = kAdminDefaultMaxConnections;
      // The change request carries every field, so the present values are fetched first and the
      // options laid over them. Changing only --max-connections to 5 would otherwise clear the
      // description and the administrator flag.
      if (!add) {
        TRemoteMessage& reply = Ask(REQUEST_GETUSER, Texts({name}));
        reply.ReadShortText();
        description = reply.ReadShortText();
        administrator = reply.ReadFlag();
        maxConnections = reply.ReadUInt16();
      }
      // The order of these two lines decides when both switches are given: --no-admin wins,
      // wherever it stood on the command line.
      if (options.contains("--admin")) administrator = true;
      if (options.contains("--no-admin")) administrator = false;
      if (options.contains("--description")) description = EngineText(options["--description"]);
      if (options.contains("--max-connections"))
        maxConnections = Number16("--max-connections", options["--max-connections"]);
      // A change keeps the password unless a new one is asked for.
      std::string password;
      // A new user needs a password in any case. Looking up --new-password-file yields an empty
      // text if it was not given, and SecretOf then asks. If both password options are given, the
      // file is used.
      if (add || options.contains("--new-password") || options.contains("--new-password-file"))
        password = SecretOf(options["--new-password-file"], "New password for " + Shown(name) + ": ",
                            in_, err_);
      // Both requests take the same fields in the same order, which is also the order
      // REQUEST_GETUSER answers in.
      Ask(add ? REQUEST_ADDUSER : REQUEST_MODIFYUSER, [&](TRemoteMessage& m) {
        m.WriteShortText(name);
        m.WriteShortText(password);
        m.WriteShortText(description);
        m.WriteFlag(administrator);
        m.WriteUInt16(maxConnections);
      });
      Done("user " + Shown(name) + (add ? " added" : " changed"));
    } else {
      throw TUsageError{"unknown user command " + verb};
    }
  }

  void Database() {
    const std::string verb = args_.Next("database command (show, add, change, delete)");
    const std::string name = EngineText(args_.Next("database name"));
    if (verb == "show") {
      args_.End();
      TRemoteMessage& reply = Ask(REQUEST_GETDB, Texts({name}));
      const std::string description = reply.ReadShortText();
      const std::string folder = reply.ReadShortText();
      out_ << "database:    " << Shown(name) << "\n"
           << "folder:      " << Shown(folder) << "\n"
           << "description: " << Shown(description) << "\n";
    } else if (verb == "delete") {
      args_.End();
      Ask(REQUEST_DELETEDB, Texts({name}));
      Done("database " + Shown(name) + " deleted");
    } else if (verb == "add" || verb == "change") {
      const std::string folder = EngineText(args_.Next("folder"));
      // Options takes everything that is left, so the folder has to be read before it.
      auto options = args_.Options({"--description"}, {});
      // The description goes before the folder here, the reverse of the command line. If
      // --description is not given, the lookup yields an empty text and that is sent.
      Ask(verb == "add" ? REQUEST_ADDDB : REQUEST_MODIFYDB,
          Texts({name, EngineText(options["--description"]), folder}));
      Done("database " + Shown(name) + (verb == "add" ? " added" : " changed"));
    } else {
      throw TUsageError{"unknown database command " + verb};
    }
  }

  void Rights() {
    const std::string database = EngineText(args_.Next("database name"));
    args_.End();
    // One request fetches the names and one more per name fetches its rights. The pattern goes
    // back as it was received, without EngineText, because it is still in the server's encoding.
    for (const std::string& pattern : ReadNameList(Ask(REQUEST_GETDBUSERNAMES, Texts({database})))) {
      const uint32_t rights = Ask(REQUEST_GETDBUSER, Texts({database, pattern})).ReadUInt32();
      out_ << Shown(pattern) << " " << RightsText(rights) << "\n";
    }
  }

  void Grant() {
    const std::string database = EngineText(args_.Next("database name"));
    const std::string pattern = EngineText(args_.Next("user name or pattern"));
    // Parsed before the first request, so a misspelled right leaves the entry on the server as it
    // was.
    const uint32_t rights = ParseRights(args_.Next("rights"));
    args_.End();
    // Used for both requests below, so the change carries exactly what the refused add did.
    const auto items = [&](TRemoteMessage& m) {
      m.WriteShortText(database);
      m.WriteShortText(pattern);
      m.WriteUInt32(rights);
    };
    // A new entry, or a change of the one there.
    try {
      Ask(REQUEST_ADDDBUSER, items);
    } catch (const EKORVEXEngineError& e) {
      // Only the error for an entry that already exists leads to the change. Others, such as a
      // failed connection, are passed on.
      if (e.ErrorCode() != KORVEX_REMOTEDUPDBUSER) throw;
      Ask(REQUEST_MODIFYDBUSER, items);
    }
    Done(Shown(pattern) + " may " + RightsText(rights) + " on " + Shown(database));
  }

  void Revoke() {
    const std::string database = EngineText(args_.Next("database name"));
    const std::string pattern = EngineText(args_.Next("user name or pattern"));
    args_.End();
    Ask(REQUEST_DELETEDBUSER, Texts({database, pattern}));
    Done(Shown(pattern) + " has no entry on " + Shown(database) + " any more");
  }

  void Procedure() {
    const std::string verb = args_.Next("procedure command (add, delete, users, grant, revoke)");
    const std::string name = EngineText(args_.Next("procedure name"));
    if (verb == "add") {
      auto options = args_.Options({"--description"}, {});
      Ask(REQUEST_ADDPROC, Texts({name, EngineText(options["--description"])}));
      Done("procedure " + Shown(name) + " added");
    } else if (verb == "delete") {
      args_.End();
      Ask(REQUEST_DELETEPROC, Texts({name}));
      Done("procedure " + Shown(name) + " deleted");
    } else if (verb == "users") {
      // No End here, since List calls it before it asks.
      List(REQUEST_GETPROCUSERNAMES, Texts({name}));
    } else if (verb == "grant") {
      const std::string pattern = EngineText(args_.Next("user name or pattern"));
      args_.End();
      Ask(REQUEST_ADDPROCUSER, [&](TRemoteMessage& m) {
        m.WriteShortText(name);
        m.WriteShortText(pattern);
        // Running is the only right this command gives, so unlike grant it takes no list of
        // rights.
        m.WriteUInt32(kRightExecute);
      });
      Done(Shown(pattern) + " may run " + Shown(name));
    } else if (verb == "revoke") {
      const std::string pattern = EngineText(args_.Next("user name or pattern"));
      args_.End();
      Ask(REQUEST_DELETEPROCUSER, Texts({name, pattern}));
      Done(Shown(pattern) + " may not run " + Shown(name) + " any more");
    } else {
      throw TUsageError{"unknown procedure command " + verb};
    }
  }

  void Event() {
    const std::string verb = args_.Next("event command (show, delete)");
    const std::string name = EngineText(args_.Next("event name"));
    // Can stand before the verb is examined because neither event command takes anything after the
    // name.
    args_.End();
    if (verb == "delete") {
      Ask(REQUEST_DELETEEVENT, Texts({name}));
      Done("event " + Shown(name) + " deleted");
      return;
    }
    if (verb != "show") throw TUsageError{"unknown event command " + verb};
    TRemoteMessage& reply = Ask(REQUEST_GETEVENT, Texts({name}));
    TConfigEvent event;
    ReadEventValues(reply, event);
    // The last run follows the event's own values in the reply and is not part of what
    // ReadEventValues reads, so it has to come second.
    event.LastRun = reply.ReadDateTime();
    out_ << "event:       " << Shown(name) << "\n"
         << "description: " << Shown(event.Description) << "\n"
         << "run kind:    " << int{event.RunKind} << "\n"
         << "dates:       " << DateTimeText(event.StartDate) << " to " << DateTimeText(event.EndDate)
         << "\n"
         << "interval:    " << event.Interval << "\n"
         << "last run:    " << DateTimeText(event.LastRun) << "\n";
  }

  // The lines use the keys and forms that Set accepts, such as "deny-logins=yes", so a printed
  // line can be passed back as an argument. A key added to one of the two methods belongs in the
  // other as well.
  void Settings() {
    args_.End();
    const TConfigSettings s = ReadSettings(Ask(REQUEST_GETCONFIG));
    out_ << "deny-logins=" << (s.DenyLogins ? "yes" : "no") << "\n"
         << "max-connections=" << s.MaxConnections << "\n"
         << "connection-timeout=" << s.ConnectionTimeout << "\n"
         << "dead-session-interval=" << s.DeadSessionInterval << "\n"
         << "dead-session-expiry=" << s.DeadSessionExpiry << "\n"
         << "max-dead-sessions=" << s.MaxDeadSessions << "\n"
         << "temp-directory=" << Shown(s.TempDirectory) << "\n"
         << "authorized=" << JoinList(s.AuthorizedAddresses) << "\n"
         << "blocked=" << JoinList(s.BlockedAddresses) << "\n";
  }

  void Set() {
    // The settings travel as one record. Reading them first keeps the keys that are not named at
    // their present values when the record is sent back.
    TConfigSettings s = ReadSettings(Ask(REQUEST_GETCONFIG));
    if (args_.Empty()) throw TUsageError{"missing KEY=VALUE"};
    while (!args_.Empty()) {
      const std::string pair = args_.Next("KEY=VALUE");
      // Split at the first equals sign, so the value may hold more of them:
      // "temp-directory=/tmp/a=b" gives the folder /tmp/a=b.
      const size_t equals = pair.find('=');
      if (equals == std::string::npos) throw TUsageError{"not KEY=VALUE: " + pair};
      const std::string key = pair.substr(0, equals);
      const std::string value = pair.substr(equals + 1);
      if (key == "deny-logins") {
        if (value != "yes" && value != "no") throw TUsageError{"deny-logins is yes or no"};
        s.DenyLogins = value == "yes";
      } else if (key == "max-connections") {
        s.MaxConnections = Number16(key, value);
      } else if (key == "connection-timeout") {
        s.ConnectionTimeout = Number16(key, value);
      } else if (key == "dead-session-interval") {
        s.DeadSessionInterval = Number16(key, value);
      } else if (key == "dead-session-expiry") {
        s.DeadSessionExpiry = Number16(key, value);
      } else if (key == "max-dead-sessions") {
        s.MaxDeadSessions = Number16(key, value);
      } else if (key == "temp-directory") {
        s.TempDirectory = EngineText(value);
      } else if (key == "authorized") {
        s.AuthorizedAddresses = SplitList(value);
      } else if (key == "blocked") {
        s.BlockedAddresses = SplitList(value);
      } else {
        throw TUsageError{"unknown setting " + key};
      }
    }
    // Sent once, after all pairs have been read. If the third of three pairs is wrong, the first
    // two are not applied either. A key given twice keeps its last value.
    Ask(REQUEST_MODIFYCONFIG, [&](TRemoteMessage& m) { WriteSettings(m, s); });
    Done("settings changed");
  }

  void Sessions() {
    args_.End();
    const int32_t count = Ask(REQUEST_GETSESSIONS).ReadInt32();
    out_ << "handle      user             address          connected since\n";
    // Positions start at 1, unlike the record numbers in Log. The count is taken once, so sessions
    // that arrive during the listing may be missing from it.
    for (int32_t position = 1; position <= count; ++position) {
      TRemoteMessage& reply = Ask(REQUEST_GETSESSIONINFO, [&](TRemoteMessage& m) { m.WriteInt32(position); });
      if (!reply.ReadFlag()) continue;  // gone meanwhile
      const uint32_t handle = reply.ReadUInt32();
      // A date that is not shown, read to reach the next one.
      reply.ReadDateTime();
      const double lastChange = reply.ReadDateTime();
      const std::string user = reply.ReadShortText();
      const std::string address = reply.ReadShortText();
      const bool encrypted = reply.ReadFlag();
      const std::string lastAddress = reply.ReadShortText();
      char line[160];
      // An empty address marks a session without a connection: the last known address is shown in
      // brackets and the time as "dead since". The widths match the heading above, and longer
      // names push the rest of the line to the right. The temporary strings behind c_str() live
      // until the call has ended.
      std::snprintf(line, sizeof line, "%-11u %-16s %-16s %s%s", handle,
                    user.empty() ? "(not logged in)" : Shown(user).c_str(),
                    address.empty() ? ("(" + Shown(lastAddress) + ")").c_str() : Shown(address).c_str(),
                    address.empty() ? "dead since " : "", DateTimeText(lastChange).c_str());
      out_ << line << (encrypted ? " encrypted" : "") << "\n";
    }
  }

  void EndSession(uint16_t code) {
    uint32_t handle = 0;
    if (!ParseNumber(args_.Next("session handle"), handle)) throw TUsageError{"not a session handle"};
    args_.End();
    const bool found = Ask(code, [&](TRemoteMessage& m) { m.WriteUInt32(handle); }).ReadFlag();
    // The number was well formed but the server knows no such session, hence exit code 1 instead
    // of 2.
    if (!found) throw TUsageError{"no session " + std::to_string(handle), 1};
    Done("session " + std::to_string(handle) +
         (code == REQUEST_DISCONNECTSESSION ? " disconnected" : " removed"));
  }

  void Log() {
    uint32_t wanted = kDefaultLogLines;
    if (!args_.Empty() && !ParseNumber(args_.Next("count"), wanted))
      throw TUsageError{"log needs a number of entries"};
    args_.End();
    const int32_t count = Ask(REQUEST_GETLOGCOUNT).ReadInt32();
    // Record numbers start at 0 and the newest is the last. With 100 records and 20 wanted the
    // loop runs from 80 to 99; with 5 records the difference is -15 and max starts it at 0. A
    // wanted count of 0 prints nothing.
    const int32_t first = std::max<int32_t>(0, count - static_cast<int32_t>(wanted));
    for (int32_t number = first; number < count; ++number) {
      TRemoteMessage& reply = Ask(REQUEST_GETLOGRECORD, [&](TRemoteMessage& m) { m.WriteInt32(number); });
      const std::span<const uint8_t> item = reply.ReadItem();
      // The image has a fixed size, so an item of another length is passed over before the copy
      // below could run past its end.
      if (item.size() != kLogRecordSize) continue;
      TLogRecordImage image{};
      std::copy(item.begin(), item.end(), image.begin());
      out_ << LogRecordLine(UnpackLogRecord(image)) << "\n";
    }
  }

  TAdminClient& client_;
  TArguments& args_;
  std::istream& in_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace

// Works in two stages. The first reads the options and checks the command name without asking for
// anything or connecting. The second collects the passwords, connects, logs in, runs the one
// command and logs out. Returns 0 on success, 2 for a wrong command line, and 1 when a password,
// the server or the connection fails.
int RunDbsrvrAdmin(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   std::ostream& err) {
  std::string address = "127.0.0.1";
  uint16_t port = 12006;
  std::string user = "Admin";
  std::string passwordFile;
  std::string encryptionFile;
  size_t i = 0;
  try {
    // Only options before the command are read here. The first word without "--" ends the loop,
    // and what follows it belongs to the command.
    for (; i < args.size() && args[i].starts_with("--"); ++i) {
      const std::string& name = args[i];
      // Tested before the check for a value, because this is the one option here that has none.
      if (name == "--help") {
        out << kAdminUsage;
        return 0;
      }
      if (i + 1 >= args.size()) throw TUsageError{"option " + name + " needs a value"};
      const std::string& value = args[++i];
      if (name == "--address") {
        address = value;
      } else if (name == "--port") {
        uint32_t number = 0;
        // Stricter than Number16: port 0 is refused too, as nothing can be reached on it.
        if (!ParseNumber(value, number) || number == 0 || number > 65535)
          throw TUsageError{"not a port number: " + value};
        port = static_cast<uint16_t>(number);
      } else if (name == "--user") {
        user = value;
      } else if (name == "--password-file") {
        passwordFile = value;
      } else if (name == "--encryption-password-file") {
        encryptionFile = value;
      } else {
        throw TUsageError{"unknown option " + name};
      }
    }
    if (i >= args.size()) throw TUsageError{"missing command"};
    if (!IsCommand(args[i])) throw TUsageError{"unknown command " + args[i]};
  } catch (const TUsageError& e) {
    // The usage text is printed only for errors of this first stage. Errors in a command's own
    // words get a single line further down.
    err << "dbsrvr admin: " << e.text << "\n" << kAdminUsage;
    return 2;
  }
  // The + 1 steps over the command itself. The checks above made sure that i is a valid index, so
  // the range is at worst empty.
  TArguments rest(std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()));
  const std::string command = args[i];
  // Declared before the client, which is built on it, so that it is also destroyed after it.
  TDataEngine engine;
  TAdminClient client(engine);
  try {
    std::string encryptionPassword = DefaultServerSettings().ServerEncryptionPassword;
    if (const char* variable = std::getenv(kEncryptionPasswordVariable); variable != nullptr)
      encryptionPassword = EngineText(variable);
    // The file comes last and so overrides the variable. The prompt can be empty because it is
    // never shown when a file is named.
    if (!encryptionFile.empty()) encryptionPassword = SecretOf(encryptionFile, "", in, err);
    // Read after the encryption password, so an unusable encryption file is reported before the
    // user has typed anything. The prompt shows the user name as it was entered; it is converted
    // only for the login.
    const std::string password = SecretOf(passwordFile, "Password of " + user + ": ", in, err);
    client.Connect(address, port, encryptionPassword);
    client.Login(EngineText(user), password);
    // The command's own words are examined here, after the login, so a missing name is reported
    // only once the password has been accepted.
    TAdminCommands(client, rest, in, out, err).Run(command);
    client.Logout();
    return 0;
  } catch (const TUsageError& e) {
    // This can be reached before Connect was called, for instance when no password was given.
    client.Logout();
    err << "dbsrvr admin: " << e.text << "\n";
    return e.exitCode;
  } catch (const EKORVEXEngineError& e) {
    client.Logout();
    // Engine errors carry their text in Windows-1252 and need Shown. Those of the standard library
    // below are printed as they are.
    err << "dbsrvr admin: " << Shown(e.what()) << "\n";
    return 1;
  } catch (const std::exception& e) {
    client.Logout();
    err << "dbsrvr admin: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace korvex
