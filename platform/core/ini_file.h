// Ini files: sections of key=value lines, held in memory.
//
// The constructor reads the whole file (a missing file is an empty one);
// reads and writes work on the copy in memory, and UpdateFile writes it back
// in one atomic step. Sections and keys are found without regard to case
// (also for umlauts), and keep the order and spelling in which they were
// first read or written. Keys and values are trimmed when the file is read.
//
// Text: the file is read as UTF-8 when it is valid UTF-8, else as
// Windows-1252 (the form old Windows programs wrote), and is written back in
// the form it was read in (a Windows-1252 file that has come to hold a
// character the code page lacks is written as UTF-8, so nothing is lost). The
// line ends of the file (CR LF or LF) are kept; a new file gets LF. Comment
// lines (";") and other lines that are not key=value are kept in place; blank
// lines are not, and every section is followed by one blank line. A section
// that occurs twice in the file is merged into its first occurrence.
//
// Names and values that would change the file's structure (a line break, a
// key with "=" or one that starts like a comment or a section) are refused
// with IniFileError instead of being written.
//
// An IniFile is used by one thread at a time.
#pragma once

#include "platform/core/format_settings.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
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

 private:
  // One line of a section: a key with its value, or a line kept as it was
  // (isKey false, the text in `key`).
  struct Line {
    bool isKey = true;
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };

  void Parse(std::string_view text);
  std::string Render() const;
  const Section* FindSection(std::string_view name) const;
  Section* FindSection(std::string_view name);
  static const Line* FindKey(const Section& section, std::string_view key);

  std::string fileName_;
  std::vector<Line> preamble_;  // lines before the first section
  std::vector<Section> sections_;
  bool windows1252_ = false;    // the file was read as Windows-1252
  bool byteOrderMark_ = false;  // the file began with a UTF-8 byte order mark
  bool crlf_ = false;           // the file's lines end in CR LF
};

}  // namespace varnis::platform
