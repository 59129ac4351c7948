// Exceptions raised by the shared base library.
//
// The probes of the library never throw; these are for the routines whose
// callers must see a failure: a text that cannot be turned into what was
// asked (a bad variable name, an expansion that does not end) and a file that
// cannot be read or written. The message is the system's own text and is
// shown to the user as it stands.
//
// Plain value types; safe to throw and catch on any thread.
#pragma once

#include <stdexcept>
#include <string>

namespace varnis::base {

// A text could not be converted: "Error: Invalid variable name!",
// "Dyna-Stack Error!", a text the 8-bit code page cannot hold.
class EConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file could not be read, created or replaced. The message names the file.
class EFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An editor refused what the user typed (a date or number it cannot read).
// When it escapes to the program's handler, its message is shown in a plain
// error box; it is never a crash report.
class EdxEditInvalidInput : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace varnis::base
