// The data-access layer's error.
//
// Data sets, sessions and databases report their own misuse with it ("Cannot
// perform this operation on a closed database"); the engine's error
// (EKORVEXEngineError) derives from it, so a caller that only wants to know
// that a data operation failed catches this one type. The message is English
// and UTF-8.
//
// A value type; safe from any thread.
#pragma once

#include <stdexcept>
#include <string>

namespace varnis::platform {

class EDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace varnis::platform
