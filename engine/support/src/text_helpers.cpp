/*
 * Text helpers for the engine: zero-terminated and counted strings, paths and file names,
 * character classes, token tests and query-plan words. The zero-terminated functions cut their
 * inputs at the first zero byte and, where they fill a caller's buffer, write through DestWriter,
 * which truncates but still reports the full length. The counted functions take the whole view,
 * zero bytes included, and return new strings. Path functions accept both slash kinds and build on
 * shared trimming and delimiter searches. No state is kept between calls.
 */
#include "engine/support/text_helpers.h"

#include "engine/support/locale.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace korvex {

namespace {

std::string_view CutAtZero(std::string_view text) {
  const size_t zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

// Writes `parts` one after another into dest, cut to fit with its zero;
// returns the full length. Sources may not overlap dest.
class DestWriter {
 public:
  explicit DestWriter(std::span<char> dest) : dest_(dest) {}
  void Append(std::string_view part) {
    // The empty test comes first because size() - 1 would wrap around for an empty buffer. One
    // byte stays reserved for the closing zero.
    if (!dest_.empty() && written_ < dest_.size() - 1) {
      const size_t room = dest_.size() - 1 - written_;
      const size_t n = std::min(room, part.size());
      std::memcpy(dest_.data() + written_, part.data(), n);
      written_ += n;
    }
    // Counts the whole part even when it was cut, so a caller can detect truncation: "ab" and "cd"
    // into 4 bytes store "abc" and report 4.
    total_ += part.size();
  }
  // An empty destination counts as full, which lets StrRepeat skip its loop.
  bool Full() const { return dest_.empty() || written_ >= dest_.size() - 1; }
  size_t Finish() {
    if (!dest_.empty()) dest_[written_] = '\0';
    return total_;
  }

 private:
  std::span<char> dest_;
  // Bytes stored so far; stays below dest_.size() unless dest_ is empty, so Finish has room for
  // the zero.
  size_t written_ = 0;
  size_t total_ = 0;
};

// Limits a signed count to 0..limit. Negative values are dealt with before the cast, which would
// turn them into huge ones.
size_t Clamp(int64_t n, size_t limit) {
  if (n <= 0) return 0;
  return static_cast<uint64_t>(n) < limit ? static_cast<size_t>(n) : limit;
}

// The cast keeps bytes from 128 up from looking negative, and so blank, where char is signed.
// Control characters count as blank too.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

size_t LastDelimiter(std::string_view path) {
  // The index is tested before it is lowered, so position 0 is still examined and an empty path
  // skips the loop.
  for (size_t i = path.size(); i-- > 0;)
    if (IsPathDelimiter(path[i])) return i;
  return std::string_view::npos;
}

// Position of the extension's dot, or npos when the file part has none.
size_t ExtensionDot(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return dot;
  const size_t delim = LastDelimiter(name);
  // A dot before the last delimiter belongs to a directory: in "a.b/c" the dot is at 1 and the
  // delimiter at 3, so there is no extension.
  if (delim != std::string_view::npos && delim > dot) return std::string_view::npos;
  return dot;
}

}  // namespace

// ---- Zero-terminated texts -------------------------------------------------

std::string_view ZeroTerminatedText(const char* buffer, size_t size) {
  if (buffer == nullptr) return {};
  return CutAtZero(std::string_view(buffer, size));
}

size_t TrimCharLeft(std::span<char> text, char c) {
  const size_t len = ZeroTerminatedText(text.data(), text.size()).size();
  size_t skip = 0;
  while (skip < len && text[skip] == c) ++skip;
  if (skip == 0) return len;
  // Source and target overlap, hence memmove. At least one character was skipped, so the new zero
  // falls inside the buffer.
  std::memmove(text.data(), text.data() + skip, len - skip);
  text[len - skip] = '\0';
  return len - skip;
}

size_t TrimCharRight(std::span<char> text, char c) {
  size_t len = ZeroTerminatedText(text.data(), text.size()).size();
  const size_t old = len;
  while (len > 0 && text[len - 1] == c) --len;
  // Written only after a trim, when len is below the old length; a text that fills its buffer
  // without a zero is otherwise left alone.
  if (len != old) text[len] = '\0';
  return len;
}

size_t TrimCharBoth(std::span<char> text, char c) {
  // Trimming the right end first leaves fewer bytes for the left trim to move.
  TrimCharRight(text, c);
  return TrimCharLeft(text, c);
}

// Returns the length of the requested part, which may exceed what fitted into dest; the other
// functions that fill a dest report the same way.
size_t StrLeftPart(std::string_view text, int64_t n, std::span<char> dest) {
  text = CutAtZero(text);
  DestWriter out(dest);
  out.Append(text.substr(0, Clamp(n, text.size())));
  return out.Finish();
}

size_t StrRightPart(std::string_view text, int64_t n, std::span<char> dest) {
  text = CutAtZero(text);
  const size_t k = Clamp(n, text.size());
  DestWriter out(dest);
  out.Append(text.substr(text.size() - k));
  return out.Finish();
}

size_t StrRepeat(std::string_view text, int64_t n, std::span<char> dest) {
  text = CutAtZero(text);
  DestWriter out(dest);
  if (text.empty() || n < 1) return out.Finish();
  const auto times = static_cast<uint64_t>(n);
  // Copies stop once the buffer is full; the full length is counted.
  for (uint64_t i = 0; i < times && !out.Full(); ++i) out.Append(text);
  out.Finish();
  // The division detects a product too large for size_t, and the result then stays at SIZE_MAX
  // instead of wrapping.
  if (times > SIZE_MAX / text.size()) return SIZE_MAX;
  return text.size() * static_cast<size_t>(times);
}

// Positions count from 1, so 0 can mean not found: "lo" in "hello" gives 4. An empty sub also
// gives 0.
int64_t StrPosition(std::string_view sub, std::string_view text) {
  sub = CutAtZero(sub);
  text = CutAtZero(text);
  if (sub.empty()) return 0;
  const size_t at = text.find(sub);
  return at == std::string_view::npos ? 0 : static_cast<int64_t>(at) + 1;
}

int64_t StrOccurrences(std::string_view sub, std::string_view text) {
  sub = CutAtZero(sub);
  text = CutAtZero(text);
  if (sub.empty()) return 0;
  int64_t count = 0;
  // The search resumes after the whole match, so matches do not overlap: "aa" occurs twice in
  // "aaaa".
  for (size_t at = text.find(sub); at != std::string_view::npos; at = text.find(sub, at + sub.size()))
    ++count;
  return count;
}

size_t ReplacedLength(std::string_view find, std::string_view replacement, std::string_view text) {
  find = CutAtZero(find);
  replacement = CutAtZero(replacement);
  text = CutAtZero(text);
  const auto n = static_cast<size_t>(StrOccurrences(find, text));
  // Gives the length StrReplaceAll will report, without the closing zero: "a" to "bbb" in "banana"
  // is 6 - 3 + 9 = 12. Matches do not overlap, so the subtraction cannot fall below zero.
  return text.size() - n * find.size() + n * replacement.size();
}

size_t StrReplaceAll(std::string_view find, std::string_view replacement, std::string_view text,
                     std::span<char> dest) {
  find = CutAtZero(find);
  replacement = CutAtZero(replacement);
  text = CutAtZero(text);
  DestWriter out(dest);
  // Equality is byte for byte: a locale comparison could call two different
  // texts equal (ignorable characters) and the replacement would be lost.
  if (find.empty() || find == replacement) {
    out.Append(text);
    return out.Finish();
  }
  size_t from = 0;
  // Searches only the source text from behind the last match, so replacements are not scanned
  // again and a replacement containing find cannot loop.
  for (size_t at = text.find(find); at != std::string_view::npos; at = text.find(find, from)) {
    out.Append(text.substr(from, at - from));
    out.Append(replacement);
    from = at + find.size();
  }
  out.Append(text.substr(from));
  return out.Finish();
}

// ---- Counted texts -------------------------------------------------------------

std::string PadLeft(std::string_view text, int64_t length, char c) {
  std::string out;
  // A text already long enough is returned whole, not cut; "7" padded to 3 with '0' becomes "007".
  if (length > 0 && static_cast<uint64_t>(length) > text.size())
    out.assign(static_cast<size_t>(length) - text.size(), c);
  out.append(text);
  return out;
}

std::string RepeatString(std::string_view text, int64_t n) {
  std::string out;
  if (n <= 0 || text.empty()) return out;
  out.reserve(text.size() * static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) out.append(text);
  return out;
}

std::string LeftString(std::string_view text, int64_t count) {
  return std::string(text.substr(0, Clamp(count, text.size())));
}

std::string RightString(std::string_view text, int64_t count) {
  return std::string(text.substr(text.size() - Clamp(count, text.size())));
}

std::string MidString(std::string_view text, int64_t start, int64_t count) {
  // A start below 1 is raised to 1 without shortening count. From "hello", start 2 and count 3
  // give "ell"; a start past the end gives an empty string.
  if (start < 1) start = 1;
  if (static_cast<uint64_t>(start) > text.size()) return {};
  const auto from = static_cast<size_t>(start - 1);
  return std::string(text.substr(from, Clamp(count, text.size() - from)));
}

// Unlike StrPosition, does not stop at a zero byte in either argument.
int64_t PosOf(std::string_view sub, std::string_view text) {
  if (sub.empty()) return 0;
  const size_t at = text.find(sub);
  return at == std::string_view::npos ? 0 : static_cast<int64_t>(at) + 1;
}

int64_t LastPosOf(std::string_view sub, std::string_view text) {
  if (sub.empty()) return 0;
  const size_t at = text.rfind(sub);
  return at == std::string_view::npos ? 0 : static_cast<int64_t>(at) + 1;
}

// Returns the part before the first delimiter and removes both from text: "a,b,c" yields "a" and
// leaves "b,c". Without a match, or with an empty delimiter, the whole text is returned and text
// is left empty.
std::string SplitFirstToken(std::string& text, std::string_view delimiter) {
  const size_t at = delimiter.empty() ? std::string::npos : text.find(delimiter);
  std::string first;
  if (at == std::string::npos) {
    first.swap(text);
    text.clear();
  } else {
    first = text.substr(0, at);
    text.erase(0, at + delimiter.size());
  }
  return first;
}

// Each round either removes a delimiter or empties the rest, so the loop ends. "a,,b" gives "a",
// "" and "b", while "a," gives just "a", because nothing remains after the last delimiter.
void SplitStringToList(std::string_view text, std::string_view delimiter,
                       std::vector<std::string>& list) {
  list.clear();
  std::string rest(text);
  while (!rest.empty()) list.push_back(SplitFirstToken(rest, delimiter));
}

bool StringListsEqual(uint32_t localeId, const std::vector<std::string>* a,
                      const std::vector<std::string>* b) {
  // Two null lists are equal; a null list differs from an empty one.
  if (a == nullptr || b == nullptr) return a == b;
  if (a->size() != b->size()) return false;
  for (size_t i = 0; i < a->size(); ++i) {
    if (CompareTextLocale(localeId, (*a)[i].c_str(), (*b)[i].c_str(), true, 0) != 0) return false;
  }
  return true;
}

std::string RemoveLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

std::string UndoubleQuotes(char quote, std::string_view text) {
  // Any quote argument other than the two quote characters means that both kinds are undoubled.
  auto isQuote = [quote](char c) {
    if (quote == '"' || quote == '\'') return c == quote;
    return c == '"' || c == '\'';
  };
  // Scan from the end; the kept characters are collected backwards.
  std::string reversed;
  reversed.reserve(text.size());
  size_t i = text.size();
  while (i > 0) {
    const char c = text[i - 1];
    reversed += c;
    // Only two identical quotes collapse into one, so a double quote next to a single one stays.
    // Three in a row become two: the last pair gives one and the first stands alone.
    if (i >= 2 && isQuote(c) && text[i - 2] == c) {
      i -= 2;
    } else {
      i -= 1;
    }
  }
  return std::string(reversed.rbegin(), reversed.rend());
}

std::string CharSetToString(const CharSet& set) {
  std::string out;
  // Starts at 1, so a zero byte in the set is left out. The characters come out in byte order
  // without duplicates: a set built from "baa" gives "ab".
  for (int c = 1; c < 256; ++c)
    if (set.test(static_cast<size_t>(c))) out += static_cast<char>(c);
  return out;
}

CharSet StringToCharSet(std::string_view text) {
  CharSet set;
  // Without the cast, a negative char would become an index far outside the set.
  for (char c : text) set.set(static_cast<unsigned char>(c));
  return set;
}

void CopyListItems(const std::vector<std::string>& source, std::vector<std::string>& dest) {
  // Copying a list onto itself must stop here, since clear() would empty the source as well.
  if (&source == &dest) return;
  dest.clear();
  dest.reserve(source.capacity());
  dest.insert(dest.end(), source.begin(), source.end());
}

// ---- Paths and names ------------------------------------------------------------

bool IsPathDelimiter(char c) { return c == '/' || c == '\\'; }

std::string NormalizePathDelimiters(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', kPathDelimiter);
  return out;
}

std::string IncludeTrailingDelimiter(std::string_view path) {
  std::string out(Trimmed(path));
  // An empty or blank path stays empty; adding a delimiter would turn it into the root directory.
  if (!out.empty() && !IsPathDelimiter(out.back())) out += kPathDelimiter;
  return out;
}

std::string ExcludeTrailingDelimiter(std::string_view path) {
  std::string_view p = Trimmed(path);
  // Takes off one delimiter only, so "a//" becomes "a/" and "/" becomes empty;
  // TrimTrailingDelimiters removes the whole run.
  if (!p.empty() && IsPathDelimiter(p.back())) p.remove_suffix(1);
  return std::string(p);
}

std::string ExcludeLeadingDelimiter(std::string_view path) {
  std::string_view p = Trimmed(path);
  if (!p.empty() && IsPathDelimiter(p.front())) p.remove_prefix(1);
  return std::string(p);
}

std::string TrimTrailingDelimiters(std::string_view path) {
  std::string_view p = Trimmed(path);
  while (!p.empty() && IsPathDelimiter(p.back())) p.remove_suffix(1);
  return std::string(p);
}

std::string TrimLeadingDelimiters(std::string_view path) {
  std::string_view p = Trimmed(path);
  while (!p.empty() && IsPathDelimiter(p.front())) p.remove_prefix(1);
  return std::string(p);
}

std::string TrimPathDelimiters(std::string_view path) {
  return TrimLeadingDelimiters(TrimTrailingDelimiters(path));
}

bool IsQualifiedPath(std::string_view name) {
  // A colon is enough to qualify a name, even without a slash.
  return name.find_first_of(":/\\") != std::string_view::npos;
}

// The result points into the caller's characters and must not outlive them.
std::string_view TrimmedText(std::string_view text) { return Trimmed(text); }

bool IsMemoryDatabaseName(std::string_view name) {
  // Case, surrounding blanks and outer delimiters do not matter, so " /memory/ " matches as well.
  return SameTextIgnoringCase(TrimPathDelimiters(name), "Memory");
}

// ext is compared with its dot and without regard to case; an empty ext strips whatever extension
// is there. Only the last one goes: "a.b.dat" becomes "a.b".
std::string StripFileExt(std::string_view fileName, std::string_view ext) {
  const size_t dot = ExtensionDot(fileName);
  if (dot == std::string_view::npos) return std::string(fileName);
  if (!ext.empty() && !SameTextIgnoringCase(fileName.substr(dot), ext)) return std::string(fileName);
  return std::string(fileName.substr(0, dot));
}

std::string SetFileExt(std::string_view fileName, std::string_view oldExt, std::string_view newExt) {
  const std::string_view name = Trimmed(fileName);
  const size_t dot = ExtensionDot(name);
  const std::string_view current = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  std::string out(name);
  // Only a matching old extension is replaced; otherwise the new one is appended. Going from
  // ".dat" to ".idx", "t.dat" becomes "t.idx" but "t.txt" becomes "t.txt.idx".
  if (SameTextIgnoringCase(current, oldExt)) out.resize(dot == std::string_view::npos ? name.size() : dot);
  out.append(newExt);
  return out;
}

std::string ExtractFileBaseName(std::string_view path, std::string_view ext) {
  const size_t delim = LastDelimiter(path);
  return StripFileExt(delim == std::string_view::npos ? path : path.substr(delim + 1), ext);
}

// ---- Character classes ------------------------------------------------------------

bool IsIdentStartChar(char c) {
  const auto b = static_cast<unsigned char>(c);
  // Bytes 128 to 254 count as letters, which lets multi-byte UTF-8 characters into identifiers.
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || (b >= 128 && b <= 254);
}

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

bool IsIdentChar(char c) { return IsIdentStartChar(c) || IsDigitChar(c); }

bool IsIdentExtraChar(char c) { return c == '!' || c == '$' || c == '@'; }

bool IsOperatorChar(char c) {
  return c != '\0' && std::string_view("*+,-./:;<=>\\`").find(c) != std::string_view::npos;
}

// ---- Expression-token tests -----------------------------------------------------------

bool IsCaseFunction(int kind, int functionCode) {
  return kind == kTokenKindFunction &&
         (functionCode == kFunctionUpper || functionCode == kFunctionLower);
}

bool IsCaseFunctionOfColumn(int kind, int functionCode, int argumentCount, int firstArgumentKind) {
  // Holds only for a direct call on one column, not for a nested expression or further arguments.
  return IsCaseFunction(kind, functionCode) && argumentCount == 1 &&
         firstArgumentKind == kTokenKindColumn;
}

bool IsTextSearchFunction(int kind, int functionCode) {
  return kind == kTokenKindFunction && functionCode == kFunctionTextSearch;
}

// ---- Query-plan words ---------------------------------------------------------------

std::string_view OptimizationLevelName(int level) {
  switch (level) {
    case 0: return "UN-OPTIMIZED";
    case 1: return "PARTIALLY-OPTIMIZED";
    case 2: return "OPTIMIZED";
    // An unknown level gives an empty view rather than an error, as in the two functions below.
    // The names are literals, so the views stay valid for the life of the program.
    default: return {};
  }
}

std::string_view JoinKindName(int kind) {
  switch (kind) {
    case 0: return "CARTESIAN JOIN";
    case 1: return "INNER JOIN";
    case 2: return "LEFT OUTER JOIN";
    default: return {};
  }
}

std::string_view SetOperationName(int operation) {
  // Codes start at 1, so 0 yields an empty name; each even code is the ALL form of the odd code
  // before it.
  switch (operation) {
    case 1: return "UNION";
    case 2: return "UNION ALL";
    case 3: return "INTERSECT";
    case 4: return "INTERSECT ALL";
    case 5: return "EXCEPT";
    case 6: return "EXCEPT ALL";
    default: return {};
  }
}

}  // namespace korvex
