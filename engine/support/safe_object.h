// Base class of the engine's long-lived objects whose references travel
// beyond their owner (server sessions, open databases, cursors, BLOB buffers,
// prepared statements).
//
// Every such reference that comes back to the engine or the server is tested
// with TSafeObject::IsValid before it is used. The test must be harmless for
// any address whatsoever, including one whose object has already been freed:
// therefore the constructor enters the object into a process-wide registry of
// live safe objects and the destructor removes it again, and IsValid consults
// the registry before it reads anything from the object. The signature is only
// compared for an address the registry knows, under the registry's lock, so a
// concurrent destructor cannot free the object in the middle of the test.
//
// Limits that callers must keep in mind:
// - An address counts as live from the moment TSafeObject's constructor has
//   run until TSafeObject's destructor starts, which is after the destructors
//   of the subclasses have run. A subclass whose references are tested while
//   another thread may destroy the object still needs its owner's lock.
// - Once an object is freed, a new safe object may be placed at the same
//   address; IsValid then answers for the new object. Handles that cross a
//   process boundary are therefore ids with a generation, never addresses.
//
// Threads: IsValid may be called from any thread at any time. Construction
// and destruction may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvex {

// The default engine signature text, the same in every engine of this
// product (TDataEngine starts with it). Table file headers, backup files and
// remote messages carry its MD5 digest; safe objects carry the text itself.
inline constexpr std::string_view kDefaultEngineSignature = "GVEDKY_AMW";

class TSafeObject {
 public:
  TSafeObject();
  virtual ~TSafeObject();

  TSafeObject(const TSafeObject&) = delete;
  TSafeObject& operator=(const TSafeObject&) = delete;

  // True when `ref` designates a live safe object whose signature equals the
  // default engine signature text; false for null, destroyed and foreign
  // addresses. Never throws and never reads memory of an object that is not
  // registered as live. A stale pointer of a subclass type may be passed:
  // converting it to its (non-virtual) TSafeObject base reads nothing.
  static bool IsValid(const TSafeObject* ref) noexcept;
  // The same test for an address of unknown type (for example one that was
  // handed back by a caller): it is valid only when a live safe object starts
  // exactly there.
  static bool IsValid(const void* address) noexcept;
  static bool IsValid(std::nullptr_t) noexcept { return false; }

 protected:
  // Length-prefixed signature: the default engine signature text while the
  // object lives, length 0 once destruction has begun. Subclasses never write
  // it; tests overwrite it to model a damaged object.
  static constexpr std::size_t kMaxSignatureLength = 10;
  uint8_t signature_length_ = 0;
  char signature_[kMaxSignatureLength] = {};
};

}  // namespace korvex
