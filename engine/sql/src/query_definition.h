// What the preparation and the execution of the definition and
// maintenance statements share.
#pragma once

#include "engine/core/data_cursor.h"

namespace korvex {

// Closes a cursor when the work that opened it ends, also on failure; a
// failure of the close itself gives way to the error that ended the work.
class TCloseCursorAtEnd {
 public:
  explicit TCloseCursorAtEnd(TDataCursor& cursor) : cursor_(cursor) {}
  ~TCloseCursorAtEnd() {
    try {
      cursor_.CloseCursor();
    } catch (...) {
      // The error that ended the work is the one that counts.
    }
  }
  TCloseCursorAtEnd(const TCloseCursorAtEnd&) = delete;
  TCloseCursorAtEnd& operator=(const TCloseCursorAtEnd&) = delete;

 private:
  TDataCursor& cursor_;
};

}  // namespace korvex
