// Ini files: sections of key=value lines, held in memory.
//
// The constructor reads the whole file (a missing file is an empty one);
// reads and writes work on the copy in memory, and UpdateFile writes it back
// in one atomic step. Sections and keys are found without regard to case
// (also for umlauts), and keep the spelling in which they were first read or
// written. Keys and values are trimmed when the file is read.
//
// Look-ups go through a case-insensitive index beside the file's order, so a
// look-up takes the same time however many sections or keys the file holds
// (a damaged or planted file with very many of them cannot stall the
// program). NameComparisons() counts the name comparisons made, for tests.
//
// Lines: a line ends at CR LF, LF or a lone CR, as the text readers of old
// Windows programs split them; a stray CR therefore ends a line of its own
// and never becomes part of a value. UpdateFile writes every line that was
// not changed with exactly the bytes it was read with (spacing, blank lines,
// comments, line ends and encoding included), so a save that changes nothing
// leaves the file as it was. A changed key is written as key=value in place
// of its old line and keeps that line's end; a new key goes after the last
// line of its section that is not blank; a new section goes at the end of
// the file after one blank line. New lines end like the file's first line
// (CR LF or LF; LF for a new file). Comment lines (";") and other lines that
// are not key=value stay where they are. A section that occurs twice in the
// file is read as one: its keys are those of every occurrence in file order,
// the first of two equal keys is the one read and written, new keys go to
// its last occurrence, and erasing it erases every occurrence.
//
// Text: a UTF-8 byte order mark at the start is taken off before anything
// else, whatever the rest is, and is written back in front. The rest is read
// as UTF-8 when it is valid UTF-8, else as Windows-1252 (the form old Windows
// programs wrote), and is written back in the form it was read in. A
// Windows-1252 file that has come to hold a character the code page lacks is
// written as UTF-8 as a whole, so nothing is lost.
//
// Names and values that would change the file's structure (a line break, a
// key with "=" or one that starts like a comment or a section) are refused
// with IniFileError instead of being written.
//
// An IniFile is used by one thread at a time. It is neither copied nor
// moved (its index points into its own lines).
#pragma once

#include "platform/core/format_settings.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace varnis::platform {

class IniFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IniFile {
 public:
  // Reads the file. Throws IniFileError when the file exists but cannot be
  // read (reading it as empty would lose it at the next UpdateFile).
  explicit IniFile(std::string fileName);
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  const std::string& FileName() const { return fileName_; }

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;

  // The value of an existing key (which may be empty), else `fallback`.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback) const;
  // Decimal, or hexadecimal with "$" or "0x"; `fallback` for anything else
  // or a value outside the 32-bit range.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const;
  // An ini boolean is an integer: 0 is false, any other number true.
  bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;
  // A number text in the given format settings; `fallback` when missing or
  // not a number.
  double ReadFloat(std::string_view section, std::string_view key, double fallback,
                   const FormatSettings& settings = DefaultFormatSettings()) const;

  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);  // "1" / "0"
  void WriteFloat(std::string_view section, std::string_view key, double value,
                  const FormatSettings& settings = DefaultFormatSettings());

  // The keys of a section, in file order.
  std::vector<std::string> ReadSection(std::string_view section) const;
  // The section names, in file order.
  std::vector<std::string> ReadSections() const;
  // The keys of a section with their values, in file order.
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(
      std::string_view section) const;

  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view key);

  // Writes the contents to the file atomically (temporary file, fsync,
  // rename). Throws IniFileError naming the file and the reason when that
  // fails; the file on disk is then unchanged.
  void UpdateFile();

  // Section and key name comparisons this object has made so far, reading
  // the file included.
  uint64_t NameComparisons() const { return comparisons_; }

 private:
  enum class LineKind { kSection, kKey, kBlank, kOther };
  // One line of the file. `raw` holds the bytes it was read (or last
  // written) with, its end included, in the file's encoding; a line that is
  // new or changed is written from its parts instead.
  struct Line {
    LineKind kind = LineKind::kOther;
    std::string name;   // section name, key, or the text of another line (UTF-8, trimmed)
    std::string value;  // the value of a key (UTF-8, trimmed)
    std::string end;    // "\r\n", "\n", "\r", or empty for a last line without one
    std::string raw;
    bool changed = false;
  };
  using Lines = std::list<Line>;
  using LineRef = Lines::iterator;

  // Keys are folded names; the comparator counts into the owner's counter.
  struct NameHash {
    size_t operator()(const std::string& folded) const;
  };
  struct NameEqual {
    uint64_t* counter;
    bool operator()(const std::string& a, const std::string& b) const {
      ++*counter;
      return a == b;
    }
  };
  template <typename T>
  using NameIndex = std::unordered_map<std::string, T, NameHash, NameEqual>;

  struct Section {
    Section(std::string sectionName, uint64_t* counter)
        : name(std::move(sectionName)), keys(0, NameHash{}, NameEqual{counter}) {}
    std::string name;              // spelling of the first occurrence
    std::vector<LineRef> headers;  // the header of each occurrence, in file order
    NameIndex<std::vector<LineRef>> keys;  // the lines of each key, in file order
    LineRef last;  // last line that is not blank of the last occurrence
  };
  using Sections = std::list<Section>;

  void Parse(std::string_view bytes);
  Section* FindSection(std::string_view name);
  const Section* FindSection(std::string_view name) const;
  const Line* FindKey(const Section& section, std::string_view key) const;
  Section& AddSection(std::string_view name, LineRef header);
  LineRef InsertLine(LineRef before, Line line);
  // Calls visit(line) for every line of every occurrence of the section,
  // headers excluded, in file order.
  template <typename Visit>
  static void ForEachLine(const Section& section, const Lines& lines, Visit visit);

  std::string fileName_;
  uint64_t comparisons_ = 0;
  Lines lines_;
  Sections sections_;  // in the order of their first occurrence
  NameIndex<Sections::iterator> sectionIndex_;
  bool windows1252_ = false;    // the file was read as Windows-1252
  bool byteOrderMark_ = false;  // the file began with a UTF-8 byte order mark
  std::string newLineEnd_ = "\n";  // the end given to new lines
};

}  // namespace varnis::platform
