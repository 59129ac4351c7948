// The program dbsrvr: the stand-alone database server.
//
//   dbsrvr [--config FILE] [--log FILE]
//          [--main-address ADDRESS] [--main-port PORT]
//          [--admin-address ADDRESS] [--admin-port PORT]
//          [--admin-password-file FILE] [--config-password-file FILE]
//          [--encryption-password-file FILE]
//
// It runs the engine in server mode with the configuration file FILE
// (default "dbsrvr.scf" in the working folder; ".scf" is added to a name
// without it), listens on the main port 12005 and the administration port
// 12006 of 127.0.0.1 unless told otherwise (an empty address means every
// address, port 0 one the system picks), writes every log entry as a line to
// standard error and to the log file (default: the configuration file with
// ".log" in place of ".scf"), and stops cleanly on SIGTERM or SIGINT.
//
// Secrets never come on the command line, where every user of the machine
// can read them:
// - The first start (no configuration file yet) needs the administrator's
//   password, from the environment variable DBSRVR_ADMIN_PASSWORD or from
//   the file named by --admin-password-file. Without it the program refuses
//   to start. The new configuration file keeps only a salted hash of it.
// - The configuration password (the key of the configuration file) comes
//   from DBSRVR_CONFIG_PASSWORD or --config-password-file, the encryption
//   password (the key of the messages, logins included, which clients must
//   share) from DBSRVR_ENCRYPTION_PASSWORD or --encryption-password-file;
//   without one the engine's built-in default is used, which the server
//   accepts only while both listeners bind loopback addresses.
// A password file must be an ordinary file of the user running the program
// that nobody else may read or write (mode 0600 or stricter); its first line
// is the password. The variables are removed from the environment once read.
//
// Exit codes: 0 after a clean stop, 1 when the server could not start, 2 for
// a wrong command line.
#pragma once

#include "engine/server/log_record.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace korvex {

struct TDbsrvrOptions {
  std::string ConfigFile = "dbsrvr.scf";
  std::string LogFile;  // empty: derived from the configuration file
  std::string MainAddress = "127.0.0.1";
  uint16_t MainPort = 12005;
  std::string AdminAddress = "127.0.0.1";
  uint16_t AdminPort = 12006;
  std::string AdminPasswordFile;
  std::string ConfigPasswordFile;
  std::string EncryptionPasswordFile;
  bool Help = false;
};

// Reads the command line; false with a message for a wrong one.
bool ParseDbsrvrArguments(int argc, const char* const* argv, TDbsrvrOptions& options,
                          std::string& error);

// Reads the first line of a password file, refusing a file that is no
// ordinary file, belongs to another user, or that others may read or write.
bool ReadSecretFile(const std::string& path, std::string& secret, std::string& error);

// The whole program; returns its exit code. "dbsrvr admin ..." runs the
// administration mode (RunDbsrvrAdmin).
int RunDbsrvr(int argc, const char* const* argv);

// One log record as the program writes it: time, kind, category, message
// and the connection's facts.
std::string LogRecordLine(const TLogRecord& record);

// The administration mode: one command against a running server's
// administration port (the arguments after "admin"). Results go to `out`,
// errors to `err`, password prompts read `in` (without echo on a
// terminal). The administrator's password comes from a prompt or a 0600
// file (--password-file), never from the command line; the same holds for
// a new user's password. Exit codes: 0 done, 1 refused or failed, 2 wrong
// command line.
int RunDbsrvrAdmin(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   std::ostream& err);

}  // namespace korvex
