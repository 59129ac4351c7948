/*
 * Keeps an ini file as an ordered list of lines, with folded section and key names pointing into
 * that list, so that a save leaves untouched lines as they were, byte for byte. The constructor
 * reads the file, settles encoding and line end, and hands the bytes to Parse. Lookups go through
 * the folded names; writes change or insert single lines and mark them changed, and UpdateFile
 * puts the whole text back on disk. Sections hold iterators into the line list, so a line may be
 * erased only together with the references to it. Names and values are UTF-8 in memory even when
 * the file is Windows-1252.
 */
#include "platform/core/ini_file.h"

#include "platform/core/atomic_file.h"
#include "platform/core/win1252.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <random>
#include <system_error>

namespace varnis::platform {

namespace {

// Strips spaces and tabs only. The result is a view into the caller's text, which must outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Case folding for names: ASCII and the letters Windows-1252 holds, which are
// the letters an ini file can contain.
std::string Fold(std::string_view s) {
  // A folded letter takes as many bytes as its capital, so the size reserved below is exact.
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 'A' && b <= 'Z') {
      out += static_cast<char>(b + 32);
      continue;
    }
    if (i + 1 < s.size()) {
      const auto n = static_cast<unsigned char>(s[i + 1]);
      // U+00C0..U+00DE except U+00D7 (multiplication sign): add 0x20.
      if (b == 0xC3 && n >= 0x80 && n <= 0x9E && n != 0x97) {
        // The lead byte stays and the second one moves: "Ä" is C3 84 and becomes C3 A4.
        out += static_cast<char>(b);
        out += static_cast<char>(n + 0x20);
        ++i;
        continue;
      }
      if (b == 0xC5 && (n == 0x92 || n == 0xA0 || n == 0xBD)) {  // Œ Š Ž
        out += static_cast<char>(b);
        // For these three the small letter is the next code point: "Š" is C5 A0 and "š" is C5 A1.
        out += static_cast<char>(n + 1);
        ++i;
        continue;
      }
      if (b == 0xC5 && n == 0xB8) {  // Ÿ -> ÿ
        // The small form lies in the Latin-1 range, under another lead byte, so both bytes are
        // replaced.
        out += "\xC3\xBF";
        ++i;
        continue;
      }
    }
    // Anything else passes through unchanged, including a lead byte that ends the text.
    out += static_cast<char>(b);
  }
  return out;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// SipHash-2-4 under a key drawn once per process: the names of a file cannot
// be chosen to fall into one bucket of the index.
uint64_t RotateLeft(uint64_t v, int bits) { return (v << bits) | (v >> (64 - bits)); }

uint64_t KeyedHash(std::string_view data) {
  // A local static is initialized once, even with several threads, so all hashes of a process
  // agree. They differ from run to run and must not be stored.
  static const std::array<uint64_t, 2> key = [] {
    std::random_device random;
    std::array<uint64_t, 2> k{};
    // The random device yields 32 bits a call, so two calls fill one word.
    for (uint64_t& word : k) word = (uint64_t{random()} << 32) ^ random();
    return k;
  }();
  uint64_t v0 = key[0] ^ 0x736f6d6570736575ULL;
  uint64_t v1 = key[1] ^ 0x646f72616e646f6dULL;
  uint64_t v2 = key[0] ^ 0x6c7967656e657261ULL;
  uint64_t v3 = key[1] ^ 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1; v1 = RotateLeft(v1, 13); v1 ^= v0; v0 = RotateLeft(v0, 32);
    v2 += v3; v3 = RotateLeft(v3, 16); v3 ^= v2;
    v0 += v3; v3 = RotateLeft(v3, 21); v3 ^= v0;
    v2 += v1; v1 = RotateLeft(v1, 17); v1 ^= v2; v2 = RotateLeft(v2, 32);
  };
  auto compress = [&](uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  };
  // Little-endian words of eight bytes; the last word holds the rest and the
  // length's low byte.
  uint64_t word = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    // The byte's place in its word follows from its index: byte 9 lands in bits 8 to 15 of the
    // second word.
    word |= uint64_t{static_cast<unsigned char>(data[i])} << (8 * (i % 8));
    if (i % 8 == 7) {
      compress(word);
      word = 0;
    }
  }
  // At most seven bytes are left over, so the top byte is free for the length. Eleven bytes give
  // one full word, then a last one with three bytes below and 11 on top; a length divisible by
  // eight, zero included, leaves just the length here.
  const uint64_t last = word | (uint64_t{data.size() & 0xFF} << 56);
  compress(last);
  v2 ^= 0xFF;
  for (int i = 0; i < 4; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::string ErrorText(int err) { return std::generic_category().message(err); }

// Whole contents of a file. A missing file, or a directory in its place,
// reads as empty; any other failure throws.
std::string ReadWholeFile(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) {
    // ENOTDIR means that a part of the path is not a directory, so the file cannot exist either.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    throw IniFileError("Cannot read the ini file \"" + path + "\": " + ErrorText(errno));
  }
  // A directory can be opened for reading and fails only at the read, so it is sorted out
  // beforehand.
  if (S_ISDIR(st.st_mode)) return {};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw IniFileError("Cannot read the ini file \"" + path + "\": " + ErrorText(errno));
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before any data came; the read is simply repeated.
      if (errno == EINTR) continue;
      // close may overwrite errno, so the code is saved for the message.
      const int err = errno;
      close(fd);
      throw IniFileError("Cannot read the ini file \"" + path + "\": " + ErrorText(err));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return bytes;
}

// Val-style integer: optional sign, then decimal digits or "$"/"0x" and hex.
bool ParseInteger(std::string_view s, int32_t& result) {
  // The result is written only on success, and the whole trimmed text must be used up: " -12 "
  // gives -12, while "12a" and an empty text are refused.
  s = Trim(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // 64 bits, because the magnitude of -2147483648 does not fit 32 signed ones; the range check
  // comes after the sign is applied.
  int64_t magnitude = 0;
  if (!s.empty() && s.front() == '$') {
    s.remove_prefix(1);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
  } else {
    // from_chars accepts a minus of its own, so the first character must be a digit, or "--5"
    // would pass.
    if (s.empty() || s.front() < '0' || s.front() > '9') return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    const int64_t value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX) return false;
    result = static_cast<int32_t>(value);
    return true;
  }
  // Hexadecimal: up to 32 bits, read as the bit pattern ("$FFFFFFFF" is -1).
  if (s.empty() || s.front() == '+' || s.front() == '-') return false;
  uint32_t bits = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), bits, 16);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  const auto value = static_cast<int32_t>(bits);
  // Negating in unsigned arithmetic cannot overflow: "-$1" becomes FFFFFFFF, which is -1.
  result = negative ? static_cast<int32_t>(0u - bits) : value;
  return true;
}

// A line break would split the header in two when the file is read again. An empty name passes,
// since Parse accepts "[]".
void CheckSectionName(std::string_view section) {
  if (HasLineBreak(section))
    throw IniFileError("Invalid ini section name \"" + std::string(section) + "\"");
}

// Refuses names that Parse would not read back as the same key: "a=b" would end at the first "=",
// ";a" would be kept as plain text, and "[a" would become a header if its value ended in "]".
void CheckKeyName(std::string_view key) {
  const std::string_view t = Trim(key);
  if (t.empty() || HasLineBreak(key) || key.find('=') != std::string_view::npos ||
      t.front() == ';' || t.front() == '[')
    throw IniFileError("Invalid ini key name \"" + std::string(key) + "\"");
}

}  // namespace

IniFile::IniFile(std::string fileName)
    : fileName_(std::move(fileName)),
      sectionIndex_(0, NameHash{}, NameEqual{&comparisons_}) {
  // The views below point into this string, so it must live until Parse returns.
  const std::string contents = ReadWholeFile(fileName_);
  std::string_view bytes = contents;
  byteOrderMark_ = bytes.starts_with(kByteOrderMark);
  if (byteOrderMark_) bytes.remove_prefix(kByteOrderMark.size());
  // Bytes that are not valid UTF-8 are taken for Windows-1252. Plain ASCII counts as UTF-8.
  windows1252_ = !IsValidUtf8(bytes);
  const size_t firstBreak = bytes.find('\n');
  // The first LF decides which line end new lines get; a file with mixed ends keeps its old ones.
  // Without CR LF there, newLineEnd_ keeps its initial value.
  if (firstBreak != std::string_view::npos && firstBreak > 0 && bytes[firstBreak - 1] == '\r')
    newLineEnd_ = "\r\n";
  Parse(bytes);
}

// Expects a name that Fold has already treated; an unfolded one would land in another bucket than
// its equals.
size_t IniFile::NameHash::operator()(const std::string& folded) const {
  return static_cast<size_t>(KeyedHash(folded));
}

void IniFile::Parse(std::string_view bytes) {
  Section* section = nullptr;  // the section the lines belong to; none before the first
  while (!bytes.empty()) {
    // A line ends at CR LF, LF or a lone CR.
    size_t length = bytes.find_first_of("\r\n");
    size_t endLength = 0;
    // A last line without a break gets an empty end, which InsertLine looks for later.
    if (length == std::string_view::npos) {
      length = bytes.size();
    } else {
      endLength = bytes.substr(length, 2) == "\r\n" ? 2 : 1;
    }
    Line line;
    // The raw bytes go back to disk if the line stays unchanged; the decoded text below serves
    // only to find its kind, name and value.
    line.raw = std::string(bytes.substr(0, length + endLength));
    line.end = std::string(bytes.substr(length, endLength));
    const std::string text =
        windows1252_ ? Win1252ToUtf8(bytes.substr(0, length)) : std::string(bytes.substr(0, length));
    bytes.remove_prefix(length + endLength);

    const std::string_view t = Trim(text);
    if (t.empty()) {
      // A blank line does not move the section's last line, so a key added later goes above the
      // blank lines that part two sections.
      line.kind = LineKind::kBlank;
      lines_.push_back(std::move(line));
      continue;
    }
    if (t.front() == '[' && t.back() == ']' && t.size() >= 2) {
      line.kind = LineKind::kSection;
      line.name = std::string(Trim(t.substr(1, t.size() - 2)));
      const LineRef header = lines_.insert(lines_.end(), std::move(line));
      // A repeated header joins the section of the same folded name, so its keys are found as if
      // they stood together.
      section = FindSection(header->name);
      if (section) {
        section->headers.push_back(header);
        section->last = header;
      } else {
        section = &AddSection(header->name, header);
      }
      continue;
    }
    const size_t eq = t.find('=');
    // Text in front of the first header is kept as another line even if it looks like a key, and
    // so is a line with nothing before the "=".
    if (section && t.front() != ';' && eq != std::string_view::npos &&
        !Trim(t.substr(0, eq)).empty()) {
      line.kind = LineKind::kKey;
      line.name = std::string(Trim(t.substr(0, eq)));
      // The first "=" splits the line, so "a=b=c" has the value "b=c".
      line.value = std::string(Trim(t.substr(eq + 1)));
      const LineRef key = lines_.insert(lines_.end(), std::move(line));
      // Duplicates gather in file order, and the first one is the one that is read.
      section->keys[Fold(key->name)].push_back(key);
      section->last = key;
      continue;
    }
    line.kind = LineKind::kOther;
    line.name = std::string(t);
    const LineRef other = lines_.insert(lines_.end(), std::move(line));
    if (section) section->last = other;
  }
}

// The caller must have made sure that the section does not exist yet: emplace would leave the old
// index entry in place. The name is kept as spelled here, which is how ReadSections lists it.
IniFile::Section& IniFile::AddSection(std::string_view name, LineRef header) {
  Section& section = sections_.emplace_back(std::string(name), &comparisons_);
  section.headers.push_back(header);
  section.last = header;
  sectionIndex_.emplace(Fold(name), std::prev(sections_.end()));
  return section;
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
  const auto it = sectionIndex_.find(Fold(Trim(name)));
  return it == sectionIndex_.end() ? nullptr : &*it->second;
}

IniFile::Section* IniFile::FindSection(std::string_view name) {
  return const_cast<Section*>(std::as_const(*this).FindSection(name));
}

const IniFile::Line* IniFile::FindKey(const Section& section, std::string_view key) const {
  const auto it = section.keys.find(Fold(Trim(key)));
  // The list cannot be empty, because DeleteKey removes the whole entry along with its lines.
  return it == section.keys.end() ? nullptr : &*it->second.front();
}

// Visits the lines below each header of the section up to the next header of any section, so a
// section split over the file comes out in file order.
template <typename Visit>
void IniFile::ForEachLine(const Section& section, const Lines& lines, Visit visit) {
  for (const LineRef& header : section.headers)
    for (auto it = std::next(header); it != lines.end() && it->kind != LineKind::kSection; ++it)
      visit(*it);
}

// Puts a new line in front of `before`. The line it follows gets a line end
// first if it was a last line without one.
IniFile::LineRef IniFile::InsertLine(LineRef before, Line line) {
  // Without this, adding "b=2" behind an unfinished "a=1" would give "a=1b=2". Both fields are set
  // because an unchanged line is saved from raw and a changed one with end.
  if (before != lines_.begin()) {
    Line& previous = *std::prev(before);
    if (previous.end.empty()) {
      previous.end = newLineEnd_;
      previous.raw += newLineEnd_;
    }
  }
  line.end = newLineEnd_;
  line.changed = true;
  return lines_.insert(before, std::move(line));
}

bool IniFile::SectionExists(std::string_view section) const {
  return FindSection(section) != nullptr;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  return s && FindKey(*s, key);
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
  const Section* s = FindSection(section);
  const Line* line = s ? FindKey(*s, key) : nullptr;
  // A key with an empty value counts as present, so it yields the empty text and not the fallback.
  return line ? line->value : std::string(fallback);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                             int32_t fallback) const {
  int32_t value = 0;
  // A missing key reads as empty text, which ParseInteger refuses; missing, empty and malformed
  // values thus all end at the fallback.
  return ParseInteger(ReadString(section, key, {}), value) ? value : fallback;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  // Any number but zero is true. A word such as "true" is no integer and gives the fallback.
  return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

double IniFile::ReadFloat(std::string_view section, std::string_view key, double fallback,
                          const FormatSettings& settings) const {
  double value = 0;
  return TryStrToFloat(ReadString(section, key, {}), value, settings) ? value : fallback;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // The checks come before any change, so a refused write leaves the lines as they were.
  CheckSectionName(section);
  CheckKeyName(key);
  if (HasLineBreak(value))
    throw IniFileError("Invalid value for the ini key \"" + std::string(key) +
                       "\": it holds a line break");
  Section* s = FindSection(section);
  if (!s) {
    // A new section goes at the end, after one blank line.
    if (!lines_.empty() && lines_.back().kind != LineKind::kBlank)
      InsertLine(lines_.end(), Line{LineKind::kBlank, {}, {}, {}, {}, false});
    const LineRef header =
        InsertLine(lines_.end(), Line{LineKind::kSection, std::string(Trim(section)), {}, {}, {}, false});
    s = &AddSection(header->name, header);
  }
  const std::string folded = Fold(Trim(key));
  if (const auto it = s->keys.find(folded); it != s->keys.end()) {
    // With duplicates only the first line changes, the one that FindKey reads.
    Line& line = *it->second.front();
    // An equal value leaves the line unmarked, so "a = 1" keeps its spaces when 1 is written
    // again.
    if (line.value != value) {
      line.value = std::string(value);
      line.changed = true;
    }
    return;
  }
  // The new key follows the section's last line that is not blank, in the last of its occurrences
  // if there are several.
  const LineRef added = InsertLine(std::next(s->last), Line{LineKind::kKey, std::string(Trim(key)),
                                                             std::string(value), {}, {}, false});
  s->keys[folded].push_back(added);
  s->last = added;
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  // Digits, since ReadBool reads through ReadInteger.
  WriteString(section, key, value ? "1" : "0");
}

void IniFile::WriteFloat(std::string_view section, std::string_view key, double value,
                         const FormatSettings& settings) {
  WriteString(section, key, FloatToStr(value, settings));
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  if (const Section* s = FindSection(section))
    ForEachLine(*s, lines_, [&](const Line& line) {
      // Names come as spelled in the file, and a duplicated key is listed once for each line.
      if (line.kind == LineKind::kKey) keys.push_back(line.name);
    });
  return keys;
}

std::vector<std::string> IniFile::ReadSections() const {
  std::vector<std::string> names;
  for (const Section& s : sections_) names.push_back(s.name);
  return names;
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSectionValues(
    std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> values;
  if (const Section* s = FindSection(section))
    ForEachLine(*s, lines_, [&](const Line& line) {
      if (line.kind == LineKind::kKey) values.emplace_back(line.name, line.value);
    });
  return values;
}

void IniFile::EraseSection(std::string_view section) {
  const auto found = sectionIndex_.find(Fold(Trim(section)));
  if (found == sectionIndex_.end()) return;
  // Copied out, because the loop below still needs the section and the index entry goes before it.
  const Sections::iterator s = found->second;
  // Every occurrence goes with all its lines, up to the next section.
  for (const LineRef& header : s->headers) {
    auto it = header;
    do {
      // Starts with the header itself, so the loop tests only what follows it; comments and blank
      // lines of the section go too.
      it = lines_.erase(it);
    } while (it != lines_.end() && it->kind != LineKind::kSection);
  }
  sectionIndex_.erase(found);
  sections_.erase(s);
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = FindSection(section);
  if (!s) return;
  const auto found = s->keys.find(Fold(Trim(key)));
  if (found == s->keys.end()) return;
  // Every line of the key goes, so no older duplicate shows up in its place.
  for (const LineRef& line : found->second) {
    // The last line must move back before the erase makes it invalid. Duplicates are in file
    // order, so the earlier ones are already gone and the line found here is not one that is still
    // to be erased.
    if (line == s->last) {
      // The header is never blank, so this stops inside the section.
      auto previous = std::prev(line);
      while (previous->kind == LineKind::kBlank) --previous;
      s->last = previous;
    }
    lines_.erase(line);
  }
  s->keys.erase(found);
}

void IniFile::UpdateFile() {
  // Unchanged lines keep their bytes; changed ones are written in the file's
  // encoding, or the whole file turns to UTF-8 when a changed line does not
  // fit the code page.
  auto lineText = [](const Line& line) {
    switch (line.kind) {
      case LineKind::kSection: return "[" + line.name + "]";
      // A changed key is written anew without the spaces it may have had around the "=".
      case LineKind::kKey: return line.name + "=" + line.value;
      case LineKind::kBlank:
      case LineKind::kOther: break;
    }
    return line.name;
  };
  std::vector<std::string> written;
  written.reserve(lines_.size());
  bool asWindows1252 = windows1252_;
  for (const Line& line : lines_) {
    if (!line.changed) {
      written.push_back(line.raw);
      continue;
    }
    std::string text = lineText(line);
    if (asWindows1252) {
      if (auto legacy = Utf8ToWin1252(text)) {
        text = std::move(*legacy);
      } else {
        // From here on the changed lines stay UTF-8, while the earlier ones are already converted;
        // the mix is put right below.
        asWindows1252 = false;
      }
    }
    written.push_back(text + line.end);
  }
  if (windows1252_ && !asWindows1252) {
    size_t i = 0;
    for (const Line& line : lines_) {
      // Builds all lines again in UTF-8. If a Cyrillic value enters a Windows-1252 file, the
      // untouched lines are converted from their raw bytes too, so the file never holds two
      // encodings.
      written[i] = line.changed ? lineText(line) + line.end : Win1252ToUtf8(line.raw);
      ++i;
    }
  }
  std::string bytes = byteOrderMark_ ? std::string(kByteOrderMark) : std::string();
  for (const std::string& w : written) bytes += w;
  // On failure the exception leaves lines, marks and encoding as they were, so the save can be
  // tried again.
  if (!ReplaceFileAtomically(fileName_, bytes, 0666))
    throw IniFileError("Cannot write the ini file \"" + fileName_ + "\": " + ErrorText(errno));
  // The file now holds these bytes: the next save starts from them.
  size_t i = 0;
  for (Line& line : lines_) {
    line.raw = std::move(written[i++]);
    line.changed = false;
  }
  windows1252_ = asWindows1252;
}

}  // namespace varnis::platform
