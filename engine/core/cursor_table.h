// CursorTable: what a cursor needs of the table it works on. The shared open
// table of a database (data_table.h) answers it; the index tests answer it
// with a bare pair of files.
//
// Threads: used by the thread of the cursor.
#pragma once

#include <string>

namespace korvex {

class TDataFile;
class TIndexFile;

class CursorTable {
 public:
  virtual ~CursorTable() = default;
  virtual TDataFile& DataFile() = 0;
  virtual TIndexFile& IndexFile() = 0;
  // Names for messages: the table's display name and the database's name.
  virtual std::string DisplayName() const = 0;
  virtual std::string DatabaseName() const = 0;
  // The session's StrictChangeDetection.
  virtual bool StrictChangeDetection() const = 0;
  // Re-validates the table; when another process changed it since the
  // last check, drops the cached units of its files, re-reads their
  // headers and returns true.
  virtual bool CheckTableChanged() = 0;
};

}  // namespace korvex
