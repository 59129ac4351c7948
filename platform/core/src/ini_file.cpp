#include "platform/core/ini_file.h"

#include "platform/core/atomic_file.h"
#include "platform/core/win1252.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

namespace varnis::platform {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Case folding for names: ASCII and the letters Windows-1252 holds, which are
// the letters an ini file can contain.
std::string Fold(std::string_view s) {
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
        out += static_cast<char>(b);
        out += static_cast<char>(n + 0x20);
        ++i;
        continue;
      }
      if (b == 0xC5 && (n == 0x92 || n == 0xA0 || n == 0xBD)) {  // Œ Š Ž
        out += static_cast<char>(b);
        out += static_cast<char>(n + 1);
        ++i;
        continue;
      }
      if (b == 0xC5 && n == 0xB8) {  // Ÿ -> ÿ
        out += "\xC3\xBF";
        ++i;
        continue;
      }
    }
    out += static_cast<char>(b);
  }
  return out;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::string ErrorText(int err) { return std::generic_category().message(err); }

// Whole contents of a file. A missing file, or a directory in its place,
// reads as empty; any other failure throws.
std::string ReadWholeFile(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    throw IniFileError("Cannot read the ini file \"" + path + "\": " + ErrorText(errno));
  }
  if (S_ISDIR(st.st_mode)) return {};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw IniFileError("Cannot read the ini file \"" + path + "\": " + ErrorText(errno));
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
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
  s = Trim(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int64_t magnitude = 0;
  if (!s.empty() && s.front() == '$') {
    s.remove_prefix(1);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
  } else {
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
  result = negative ? static_cast<int32_t>(0u - bits) : value;
  return true;
}

void CheckSectionName(std::string_view section) {
  if (HasLineBreak(section))
    throw IniFileError("Invalid ini section name \"" + std::string(section) + "\"");
}

void CheckKeyName(std::string_view key) {
  const std::string_view t = Trim(key);
  if (t.empty() || HasLineBreak(key) || key.find('=') != std::string_view::npos ||
      t.front() == ';' || t.front() == '[')
    throw IniFileError("Invalid ini key name \"" + std::string(key) + "\"");
}

}  // namespace

IniFile::IniFile(std::string fileName) : fileName_(std::move(fileName)) {
  const std::string bytes = ReadWholeFile(fileName_);
  windows1252_ = !IsValidUtf8(bytes);
  byteOrderMark_ = !windows1252_ && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
  const size_t firstBreak = bytes.find('\n');
  crlf_ = firstBreak != std::string::npos && firstBreak > 0 && bytes[firstBreak - 1] == '\r';
  Parse(DecodeLegacyText(bytes));
}

void IniFile::Parse(std::string_view text) {
  std::vector<Line>* target = &preamble_;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    const std::string_view t = Trim(raw);
    if (t.empty()) continue;
    if (t.front() == '[' && t.back() == ']' && t.size() >= 2) {
      const std::string_view name = Trim(t.substr(1, t.size() - 2));
      Section* section = FindSection(name);
      if (!section) section = &sections_.emplace_back(Section{std::string(name), {}});
      target = &section->lines;
      continue;
    }
    const size_t eq = t.find('=');
    if (t.front() != ';' && eq != std::string_view::npos && !Trim(t.substr(0, eq)).empty()) {
      target->push_back(
          Line{true, std::string(Trim(t.substr(0, eq))), std::string(Trim(t.substr(eq + 1)))});
    } else {
      target->push_back(Line{false, std::string(t), {}});
    }
  }
}

std::string IniFile::Render() const {
  const char* nl = crlf_ ? "\r\n" : "\n";
  std::string out;
  auto put = [&](const Line& line) {
    out += line.key;
    if (line.isKey) {
      out += '=';
      out += line.value;
    }
    out += nl;
  };
  for (const Line& line : preamble_) put(line);
  if (!preamble_.empty() && !sections_.empty()) out += nl;
  for (const Section& section : sections_) {
    out += '[';
    out += section.name;
    out += ']';
    out += nl;
    for (const Line& line : section.lines) put(line);
    out += nl;
  }
  return out;
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
  const std::string folded = Fold(name);
  for (const Section& s : sections_)
    if (Fold(s.name) == folded) return &s;
  return nullptr;
}

IniFile::Section* IniFile::FindSection(std::string_view name) {
  return const_cast<Section*>(std::as_const(*this).FindSection(name));
}

const IniFile::Line* IniFile::FindKey(const Section& section, std::string_view key) {
  const std::string folded = Fold(Trim(key));
  for (const Line& line : section.lines)
    if (line.isKey && Fold(line.key) == folded) return &line;
  return nullptr;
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
  return line ? line->value : std::string(fallback);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                             int32_t fallback) const {
  int32_t value = 0;
  return ParseInteger(ReadString(section, key, {}), value) ? value : fallback;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

double IniFile::ReadFloat(std::string_view section, std::string_view key, double fallback,
                          const FormatSettings& settings) const {
  double value = 0;
  return TryStrToFloat(ReadString(section, key, {}), value, settings) ? value : fallback;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  CheckSectionName(section);
  CheckKeyName(key);
  if (HasLineBreak(value))
    throw IniFileError("Invalid value for the ini key \"" + std::string(key) +
                       "\": it holds a line break");
  Section* s = FindSection(section);
  if (!s) s = &sections_.emplace_back(Section{std::string(Trim(section)), {}});
  const std::string folded = Fold(Trim(key));
  for (Line& line : s->lines) {
    if (line.isKey && Fold(line.key) == folded) {
      line.value = std::string(value);
      return;
    }
  }
  s->lines.push_back(Line{true, std::string(Trim(key)), std::string(value)});
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void IniFile::WriteFloat(std::string_view section, std::string_view key, double value,
                         const FormatSettings& settings) {
  WriteString(section, key, FloatToStr(value, settings));
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  if (const Section* s = FindSection(section))
    for (const Line& line : s->lines)
      if (line.isKey) keys.push_back(line.key);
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
    for (const Line& line : s->lines)
      if (line.isKey) values.emplace_back(line.key, line.value);
  return values;
}

void IniFile::EraseSection(std::string_view section) {
  const std::string folded = Fold(section);
  std::erase_if(sections_, [&](const Section& s) { return Fold(s.name) == folded; });
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = FindSection(section);
  if (!s) return;
  // Every line of the key goes, so no older duplicate shows up in its place.
  const std::string folded = Fold(Trim(key));
  std::erase_if(s->lines, [&](const Line& line) { return line.isKey && Fold(line.key) == folded; });
}

void IniFile::UpdateFile() {
  std::string bytes = Render();
  if (windows1252_) {
    if (auto legacy = Utf8ToWin1252(bytes)) bytes = std::move(*legacy);
  } else if (byteOrderMark_) {
    bytes.insert(0, "\xEF\xBB\xBF");
  }
  if (!ReplaceFileAtomically(fileName_, bytes, 0666))
    throw IniFileError("Cannot write the ini file \"" + fileName_ + "\": " + ErrorText(errno));
}

}  // namespace varnis::platform
