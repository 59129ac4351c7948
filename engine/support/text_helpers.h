// Small text, list, path and name helpers of the engine, the workers of the
// SQL string functions, the character classes of the expression scanner and
// the words of the query plan.
//
// Texts are Windows-1252 bytes; one character is one byte.
//
// Two kinds of text appear. Counted texts are std::string / std::string_view.
// Zero-terminated texts are the value buffers of the expression evaluator:
// they are handed over as a view (or span) of the whole buffer, and the text
// ends at its first zero byte or at the end of the buffer, whichever comes
// first. No routine reads or writes outside the buffer it was given. A
// routine that writes a result into a destination buffer writes at most
// dest.size() - 1 bytes and a terminating zero, and returns the full length
// of the result, so a caller that sized the buffer too small can tell (the
// evaluator sizes it beforehand, e.g. with ReplacedLength).
//
// Paths: Linux paths use "/". Where a path is taken apart, "\" counts as a
// delimiter too (names stored on Windows); where a delimiter is written it is
// "/". Names and extensions compare without regard to case (the ANSI case
// mapping of Windows-1252). "Trimmed" removes leading and trailing blanks and
// control characters (bytes up to 32), as the classic Trim does.
//
// Pure functions; safe from any thread.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

// ---- Zero-terminated texts -------------------------------------------------

// The text held in a buffer of `size` bytes: up to its first zero byte or the
// buffer's end.
std::string_view ZeroTerminatedText(const char* buffer, size_t size);

// Remove every leading / trailing / leading and trailing occurrence of `c`
// from the text in `text`, in place; the text stays zero-terminated when it
// was. Return the new length. (TRIM, LTRIM, RTRIM)
size_t TrimCharLeft(std::span<char> text, char c);
size_t TrimCharRight(std::span<char> text, char c);
size_t TrimCharBoth(std::span<char> text, char c);

// The first / last n characters, or the whole text when it is shorter; n < 0
// counts as 0. (LEFT, RIGHT)
size_t StrLeftPart(std::string_view text, int64_t n, std::span<char> dest);
size_t StrRightPart(std::string_view text, int64_t n, std::span<char> dest);
// The text n times (n >= 1; for n < 1 the result is empty). (REPEAT)
size_t StrRepeat(std::string_view text, int64_t n, std::span<char> dest);
// 1-based position of the first occurrence of `sub` in `text`; 0 when there
// is none or `sub` is empty. (POS, POSITION)
int64_t StrPosition(std::string_view sub, std::string_view text);
// Non-overlapping occurrences, left to right; 0 for an empty `sub`. (OCCURS)
int64_t StrOccurrences(std::string_view sub, std::string_view text);
// The length of `text` after StrReplaceAll.
size_t ReplacedLength(std::string_view find, std::string_view replacement, std::string_view text);
// Every non-overlapping occurrence of `find` replaced, left to right. When
// `find` is empty or equals `replacement` byte for byte, the text is copied
// unchanged. (REPLACE)
size_t StrReplaceAll(std::string_view find, std::string_view replacement, std::string_view text,
                     std::span<char> dest);

// ---- Counted texts -------------------------------------------------------------

// `c` put in front until the text has `length` characters.
std::string PadLeft(std::string_view text, int64_t length, char c);
// The text n times; empty for n <= 0.
std::string RepeatString(std::string_view text, int64_t n);
// First / last `count` characters and `count` characters from the 1-based
// `start`, clamped to the text (a start below 1 counts as 1).
std::string LeftString(std::string_view text, int64_t count);
std::string RightString(std::string_view text, int64_t count);
std::string MidString(std::string_view text, int64_t start, int64_t count);
// 1-based position of the first / last occurrence; 0 when none or `sub` is empty.
int64_t PosOf(std::string_view sub, std::string_view text);
int64_t LastPosOf(std::string_view sub, std::string_view text);
// The part of `text` before the first `delimiter`; `text` keeps the part
// after it. Without a delimiter (or with an empty one) the whole text is
// returned and `text` becomes empty.
std::string SplitFirstToken(std::string& text, std::string_view delimiter);
// Clears `list` and adds the parts of SplitFirstToken until nothing is left:
// "a,,b" gives a, "" and b; a trailing delimiter adds no empty part.
void SplitStringToList(std::string_view text, std::string_view delimiter,
                       std::vector<std::string>& list);
// False when exactly one list is absent or the counts differ; otherwise true
// when each item equals the item at the same index under CompareTextLocale
// with ignore-case set. Two absent lists are equal.
bool StringListsEqual(uint32_t localeId, const std::vector<std::string>* a,
                      const std::vector<std::string>* b);
// The text without carriage returns and line feeds.
std::string RemoveLineBreaks(std::string_view text);
// Each pair of adjacent `quote` characters becomes one, pairs found scanning
// from the end. With a character other than '"' or '\'' both doubled double
// quotes and doubled single quotes are undoubled.
std::string UndoubleQuotes(char quote, std::string_view text);

using CharSet = std::bitset<256>;
// The members 1 to 255 in ascending order.
std::string CharSetToString(const CharSet& set);
CharSet StringToCharSet(std::string_view text);
// `dest` gets the capacity, count and items of `source`.
void CopyListItems(const std::vector<std::string>& source, std::vector<std::string>& dest);

// ---- Paths and names ------------------------------------------------------------

// The text without leading and trailing blanks and control characters.
std::string_view TrimmedText(std::string_view text);

inline constexpr char kPathDelimiter = '/';
// "/" or "\".
bool IsPathDelimiter(char c);
// Every "\" replaced by "/".
std::string NormalizePathDelimiters(std::string_view path);
// Trimmed; a "/" appended unless the path ends in a delimiter; empty stays empty.
std::string IncludeTrailingDelimiter(std::string_view path);
// Trimmed; one trailing / leading delimiter removed.
std::string ExcludeTrailingDelimiter(std::string_view path);
std::string ExcludeLeadingDelimiter(std::string_view path);
// Trimmed; all trailing / all leading / both removed.
std::string TrimTrailingDelimiters(std::string_view path);
std::string TrimLeadingDelimiters(std::string_view path);
std::string TrimPathDelimiters(std::string_view path);
// True when the name has a path part: it holds ":", "/" or "\".
bool IsQualifiedPath(std::string_view name);
// True for the in-memory database's name "Memory" (any case, delimiters trimmed).
bool IsMemoryDatabaseName(std::string_view name);
// The name without its extension (a "." after the last delimiter) when it
// has one and `ext` (with its dot) is empty or equal to it; otherwise the
// name unchanged.
std::string StripFileExt(std::string_view fileName, std::string_view ext);
// The trimmed name with its extension changed to `newExt` when it equals
// `oldExt`; otherwise `newExt` appended.
std::string SetFileExt(std::string_view fileName, std::string_view oldExt, std::string_view newExt);
// The file name without its path, then StripFileExt.
std::string ExtractFileBaseName(std::string_view path, std::string_view ext);

// ---- Character classes of the expression scanner ---------------------------------

bool IsIdentStartChar(char c);  // A-Z, a-z, "_", bytes 128..254
bool IsDigitChar(char c);       // 0-9
bool IsIdentChar(char c);       // IsIdentStartChar or IsDigitChar
bool IsIdentExtraChar(char c);  // "!", "$", "@"
bool IsOperatorChar(char c);    // * + , - . / : ; < = > \ `

// ---- Expression-token tests -----------------------------------------------------------
// On the kind and function code of an expression token (and, for the second,
// its argument count and the kind of its first argument).

inline constexpr int kTokenKindColumn = 5;
inline constexpr int kTokenKindFunction = 8;
inline constexpr int kFunctionUpper = 31;
inline constexpr int kFunctionLower = 32;
inline constexpr int kFunctionTextSearch = 94;

// A call of UPPER or LOWER.
bool IsCaseFunction(int kind, int functionCode);
// UPPER or LOWER with exactly one argument, which is a column.
bool IsCaseFunctionOfColumn(int kind, int functionCode, int argumentCount, int firstArgumentKind);
// A call of TEXTSEARCH.
bool IsTextSearchFunction(int kind, int functionCode);

// ---- Query-plan words (empty for any other code) ---------------------------------

// 0 "UN-OPTIMIZED", 1 "PARTIALLY-OPTIMIZED", 2 "OPTIMIZED"
std::string_view OptimizationLevelName(int level);
// 0 "CARTESIAN JOIN", 1 "INNER JOIN", 2 "LEFT OUTER JOIN"
std::string_view JoinKindName(int kind);
// 1 "UNION" .. 6 "EXCEPT ALL"
std::string_view SetOperationName(int operation);

}  // namespace korvex
