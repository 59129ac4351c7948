/*
 * Checks the engine's text helpers, mostly through tables of inputs and expected results. One
 * group works on zero-terminated text in fixed buffers: it cuts the output to the space given but
 * returns the full length, so a caller can detect the cut. The other group works on counted
 * strings, lists, paths and file extensions, with positions counted from 1 and 0 meaning not
 * found. The last tests cover the character classes for every byte value, the tests on token
 * kinds, and the names used for plan output.
 */
#include "engine/support/text_helpers.h"

#include "engine/support/locale.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace korvex {
namespace {

using namespace std::string_literals;

// A value buffer as the evaluator has it: `size` bytes, filled with a marker
// beyond the text so that writes past the result show.
struct Buffer {
  // The text must not be longer than the size, since the copy does not check it. The terminator is
  // written just when there is room, so a text as long as the buffer gives the unterminated case.
  explicit Buffer(size_t size, std::string_view text = {}) : bytes(size, '#') {
    text.copy(bytes.data(), text.size());
    if (text.size() < size) bytes[text.size()] = '\0';
  }
  std::span<char> span() { return {bytes.data(), bytes.size()}; }
  // Ends at the first zero byte or, without one, at the end of the buffer.
  std::string text() const { return std::string(ZeroTerminatedText(bytes.data(), bytes.size())); }
  std::string bytes;
};

TEST(ZeroTerminatedTexts, TrimInPlace) {
  struct Case {
    std::string text;
    char c;
    std::string left, right, both;
  };
  const std::vector<Case> cases = {
      {"xxabcxx", 'x', "abcxx", "xxabc", "abc"},
      {"abc", 'x', "abc", "abc", "abc"},
      {"xxxx", 'x', "", "", ""},
      {"", 'x', "", "", ""},
      {"  a b  ", ' ', "a b  ", "  a b", "a b"},
  };
  for (const auto& c : cases) {
    // Trimming changes the buffer itself, so each of the three functions gets its own copy.
    Buffer l(16, c.text), r(16, c.text), b(16, c.text);
    // The return value is the length after trimming.
    EXPECT_EQ(TrimCharLeft(l.span(), c.c), c.left.size());
    EXPECT_EQ(l.text(), c.left) << c.text;
    EXPECT_EQ(TrimCharRight(r.span(), c.c), c.right.size());
    EXPECT_EQ(r.text(), c.right) << c.text;
    EXPECT_EQ(TrimCharBoth(b.span(), c.c), c.both.size());
    EXPECT_EQ(b.text(), c.both) << c.text;
  }
  // A full buffer without a terminator: the text is the whole buffer.
  Buffer full(4, "xabx");
  // After trimming, 2 of the 4 bytes are free and the text needs a terminator again, which text()
  // relies on to give "ab".
  EXPECT_EQ(TrimCharBoth(full.span(), 'x'), 2u);
  EXPECT_EQ(full.text(), "ab");
  Buffer untouched(3, "abc");
  // With nothing to trim the text still fills the buffer, so no terminator may be written over or
  // past its last byte.
  EXPECT_EQ(TrimCharBoth(untouched.span(), 'x'), 3u);
  EXPECT_EQ(untouched.bytes, "abc");
}

TEST(ZeroTerminatedTexts, PartsAndRepeats) {
  struct Case {
    const char* name;
    // The three functions share one signature, so a single table can hold them by pointer.
    size_t (*run)(std::string_view, int64_t, std::span<char>);
    std::string text;
    int64_t n;
    std::string expected;
  };
  // Counts beyond the text give the whole text, and zero or negative counts give nothing. The last
  // case has a zero byte inside a counted string: the text ends there, although 4 characters were
  // asked for.
  const std::vector<Case> cases = {
      {"left", StrLeftPart, "abcdef", 3, "abc"},
      {"left longer", StrLeftPart, "ab", 5, "ab"},
      {"left zero", StrLeftPart, "ab", 0, ""},
      {"left negative", StrLeftPart, "ab", -2, ""},
      {"right", StrRightPart, "abcdef", 2, "ef"},
      {"right longer", StrRightPart, "ab", 9, "ab"},
      {"right negative", StrRightPart, "ab", -1, ""},
      {"repeat", StrRepeat, "ab", 3, "ababab"},
      {"repeat once", StrRepeat, "ab", 1, "ab"},
      {"repeat empty", StrRepeat, "", 4, ""},
      {"text ends at zero", StrLeftPart, "ab\0cd"s, 4, "ab"},
  };
  for (const auto& c : cases) {
    Buffer dest(32);
    EXPECT_EQ(c.run(c.text, c.n, dest.span()), c.expected.size()) << c.name;
    EXPECT_EQ(dest.text(), c.expected) << c.name;
  }
}

TEST(ZeroTerminatedTexts, SmallDestinationIsCutAndReported) {
  Buffer dest(5);
  // The whole result would be 9 characters; the 5-byte buffer takes 4 and the terminator.
  EXPECT_EQ(StrRepeat("abc", 3, dest.span()), 9u);
  // The s suffix keeps the zero in the literal, so all 5 bytes are compared, terminator included.
  EXPECT_EQ(dest.bytes, "abca\0"s);
  Buffer replaced(4);
  // The full result is "aXYZc", 5 characters, so the cut falls inside the replacement.
  EXPECT_EQ(StrReplaceAll("b", "XYZ", "abc", replaced.span()), 5u);
  EXPECT_EQ(replaced.bytes, "aXY\0"s);
  EXPECT_EQ(StrLeftPart("abcdef", 6, {}), 6u);  // no buffer at all: only the length
}

TEST(ZeroTerminatedTexts, SearchAndReplace) {
  EXPECT_EQ(StrPosition("cd", "abcdcd"), 3);
  EXPECT_EQ(StrPosition("x", "abc"), 0);
  EXPECT_EQ(StrPosition("", "abc"), 0);
  EXPECT_EQ(StrPosition("abc", "abc"), 1);
  // Matches do not overlap: "aaaaa" holds "aa" at 1 and 3, and the last character is left over.
  EXPECT_EQ(StrOccurrences("aa", "aaaaa"), 2);
  EXPECT_EQ(StrOccurrences("", "abc"), 0);
  EXPECT_EQ(StrOccurrences("b", "abcb"), 2);

  struct Case {
    std::string find, replacement, text, expected;
  };
  // The search goes on behind each match, so "aaa" with "aa" to "b" gives "ba", and replacing "ab"
  // by itself ends. An empty search text matches nothing and leaves the text as it is.
  const std::vector<Case> cases = {
      {"b", "XY", "abcb", "aXYcXY"},
      {"aa", "b", "aaa", "ba"},
      {"abc", "", "xabcyabc", "xy"},
      {"x", "y", "abc", "abc"},
      {"", "y", "abc", "abc"},
      {"ab", "ab", "abab", "abab"},
      {"a", "A", "banana", "bAnAnA"},
  };
  for (const auto& c : cases) {
    Buffer dest(64);
    // The length computed beforehand must agree with what the replacement then returns, since it
    // can be used to size a buffer.
    EXPECT_EQ(ReplacedLength(c.find, c.replacement, c.text), c.expected.size()) << c.text;
    EXPECT_EQ(StrReplaceAll(c.find, c.replacement, c.text, dest.span()), c.expected.size());
    EXPECT_EQ(dest.text(), c.expected) << c.find << " -> " << c.replacement << " in " << c.text;
  }
}

TEST(CountedTexts, PiecesAndPositions) {
  EXPECT_EQ(PadLeft("7", 3, '0'), "007");
  // Padding never cuts a text that is already longer than the width.
  EXPECT_EQ(PadLeft("1234", 3, '0'), "1234");
  EXPECT_EQ(PadLeft("", 2, ' '), "  ");
  EXPECT_EQ(RepeatString("ab", 3), "ababab");
  EXPECT_EQ(RepeatString("ab", 0), "");
  EXPECT_EQ(RepeatString("ab", -1), "");
  EXPECT_EQ(LeftString("abcdef", 2), "ab");
  EXPECT_EQ(LeftString("ab", 5), "ab");
  EXPECT_EQ(LeftString("ab", -1), "");
  EXPECT_EQ(RightString("abcdef", 2), "ef");
  EXPECT_EQ(RightString("ab", 5), "ab");
  EXPECT_EQ(MidString("abcdef", 2, 3), "bcd");
  // A count past the end is cut to what is left.
  EXPECT_EQ(MidString("abcdef", 5, 9), "ef");
  // Start 0 is treated like start 1 and does not shorten the piece.
  EXPECT_EQ(MidString("abcdef", 0, 2), "ab");
  EXPECT_EQ(MidString("abcdef", 7, 2), "");
  EXPECT_EQ(MidString("abcdef", 2, -1), "");
  EXPECT_EQ(PosOf("b", "abcb"), 2);
  EXPECT_EQ(LastPosOf("b", "abcb"), 4);
  EXPECT_EQ(LastPosOf("bc", "abcbc"), 4);
  EXPECT_EQ(PosOf("x", "abc"), 0);
  EXPECT_EQ(LastPosOf("x", "abc"), 0);
  EXPECT_EQ(PosOf("", "abc"), 0);
  EXPECT_EQ(LastPosOf("", "abc"), 0);
}

TEST(CountedTexts, SplitTokensAndLists) {
  std::string text = "a::b::c";
  // The token is returned and the argument is cut down to what follows the delimiter. Without a
  // delimiter the whole text is the token and nothing remains.
  EXPECT_EQ(SplitFirstToken(text, "::"), "a");
  EXPECT_EQ(text, "b::c");
  text = "abc";
  EXPECT_EQ(SplitFirstToken(text, ","), "abc");
  EXPECT_EQ(text, "");

  struct Case {
    std::string text, delimiter;
    std::vector<std::string> parts;
  };
  // Leading and doubled delimiters give empty parts, but one at the end does not add a last empty
  // part. A delimiter of several characters must match as a whole, so "; " does not split "b;c".
  const std::vector<Case> cases = {
      {"a,,b", ",", {"a", "", "b"}},
      {"a,b,", ",", {"a", "b"}},
      {",a", ",", {"", "a"}},
      {"", ",", {}},
      {"abc", ",", {"abc"}},
      {"a; b;c", "; ", {"a", "b;c"}},
  };
  for (const auto& c : cases) {
    // The old entry must be gone afterwards: the list is replaced, not extended.
    std::vector<std::string> list = {"old"};
    SplitStringToList(c.text, c.delimiter, list);
    EXPECT_EQ(list, c.parts) << c.text;
  }
}

TEST(CountedTexts, ListsCompareAndCopy) {
  const std::vector<std::string> a = {"abc", "Def"}, b = {"ABC", "dEF"}, c = {"abc"};
  // Items are compared in order without regard to case, under the locale given.
  EXPECT_TRUE(StringListsEqual(0, &a, &b));
  EXPECT_TRUE(StringListsEqual(kGermanLocaleId, &a, &b));
  EXPECT_FALSE(StringListsEqual(0, &a, &c));
  // A missing list equals just another missing list.
  EXPECT_FALSE(StringListsEqual(0, &a, nullptr));
  EXPECT_FALSE(StringListsEqual(0, nullptr, &a));
  EXPECT_TRUE(StringListsEqual(0, nullptr, nullptr));
  // One letter differs in the first item, while the second matches apart from case.
  const std::vector<std::string> x = {"abd", "def"};
  EXPECT_FALSE(StringListsEqual(0, &a, &x));

  std::vector<std::string> source = {"one", "two"};
  // The spare capacity is there to show that the copy takes over the source's capacity as well as
  // its items.
  source.reserve(40);
  std::vector<std::string> dest = {"x", "y", "z"};
  CopyListItems(source, dest);
  EXPECT_EQ(dest, source);
  EXPECT_GE(dest.capacity(), 40u);
}

TEST(CountedTexts, LineBreaksQuotesAndCharSets) {
  EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\r"), "abc");

  struct Case {
    char quote;
    std::string text, expected;
  };
  // The quote character says which doubled quotes become single, and a backquote stands for both
  // kinds. Pairs are taken from the left, so three quotes become two: one from the pair and the
  // one left over. A single quote next to a double quote is not a pair.
  const std::vector<Case> cases = {
      {'\'', "it''s", "it's"},
      {'\'', "''''", "''"},
      {'\'', "'''", "''"},
      {'\'', "say \"\"hi\"\"", "say \"\"hi\"\""},
      {'"', "say \"\"hi\"\"", "say \"hi\""},
      {'"', "it''s", "it''s"},
      {'`', "it''s \"\"x\"\"", "it's \"x\""},
      {'`', "'\"", "'\""},
      {'\'', "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UndoubleQuotes(c.quote, c.text), c.expected) << c.text;

  // The literal is split because the hex escape would otherwise take the following "a" as another
  // digit. The repeated "a" counts once, which leaves a, b, c, 0xE4 and 0: five members.
  const CharSet set = StringToCharSet("cab\xE4" "a\0"s);
  EXPECT_TRUE(set.test(0));
  EXPECT_EQ(set.count(), 5u);
  EXPECT_EQ(CharSetToString(set), "abc\xE4");  // ascending, without 0
  EXPECT_EQ(CharSetToString(CharSet{}), "");
}

TEST(PathsAndNames, Table) {
  struct Case {
    const char* name;
    std::string (*run)(std::string_view);
    std::string path, expected;
  };
  // Both slash and backslash count as delimiters, and outer spaces are dropped. The exclude
  // functions remove one delimiter and the trim functions remove all at that end. Blank input
  // stays empty when a trailing delimiter is requested, as a lone "/" would mean the root
  // directory.
  const std::vector<Case> cases = {
      {"normalize", NormalizePathDelimiters, "C:\\data\\x/y", "C:/data/x/y"},
      {"include", IncludeTrailingDelimiter, " /data ", "/data/"},
      {"include present", IncludeTrailingDelimiter, "/data/", "/data/"},
      {"include backslash", IncludeTrailingDelimiter, "data\\", "data\\"},
      {"include empty", IncludeTrailingDelimiter, "  ", ""},
      {"exclude trailing", ExcludeTrailingDelimiter, "/data// ", "/data/"},
      {"exclude leading", ExcludeLeadingDelimiter, "\\\\srv\\x", "\\srv\\x"},
      {"trim trailing", TrimTrailingDelimiters, "/data//\\", "/data"},
      {"trim leading", TrimLeadingDelimiters, " //data/", "data/"},
      {"trim both", TrimPathDelimiters, "\\Memory\\", "Memory"},
      {"trim only delimiters", TrimPathDelimiters, "///", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.path), c.expected) << c.name;

  // A colon alone is enough to qualify a name, as is either kind of slash.
  EXPECT_TRUE(IsQualifiedPath("C:cust"));
  EXPECT_TRUE(IsQualifiedPath("data/cust"));
  EXPECT_TRUE(IsQualifiedPath("data\\cust"));
  EXPECT_FALSE(IsQualifiedPath("cust.dat"));
  EXPECT_TRUE(IsMemoryDatabaseName("Memory"));
  // Case, outer spaces and outer delimiters are ignored, but a directory in front makes it an
  // ordinary name.
  EXPECT_TRUE(IsMemoryDatabaseName("\\MEMORY\\"));
  EXPECT_TRUE(IsMemoryDatabaseName(" /memory/ "));
  EXPECT_FALSE(IsMemoryDatabaseName("Memory2"));
  EXPECT_FALSE(IsMemoryDatabaseName("/data/Memory"));
}

TEST(PathsAndNames, Extensions) {
  struct Case {
    std::string name, ext, expected;
  };
  // A given extension is removed just when the name ends in it, ignoring case. An empty one means
  // whatever extension there is, and a dot in a directory name does not count as its start.
  const std::vector<Case> strip = {
      {"C:\\data\\cust.dat", ".DAT", "C:\\data\\cust"},
      {"C:\\data\\cust.dat", ".idx", "C:\\data\\cust.dat"},
      {"C:\\data.dir\\cust", "", "C:\\data.dir\\cust"},
      {"/data.dir/cust", "", "/data.dir/cust"},
      {"/data/cust.dat", "", "/data/cust"},
      {"cust", ".dat", "cust"},
      {"cust.tar.gz", ".gz", "cust.tar"},
  };
  for (const auto& c : strip) EXPECT_EQ(StripFileExt(c.name, c.ext), c.expected) << c.name;

  struct SetCase {
    std::string name, oldExt, newExt, expected;
  };
  // The new extension replaces the old one if that is present and is appended otherwise, so
  // "cust.txt" becomes "cust.txt.dbk". The case of the remaining name is kept.
  const std::vector<SetCase> set = {
      {"cust.dat", ".dat", ".dbk", "cust.dbk"},
      {"cust", ".dat", ".dbk", "cust.dbk"},
      {" CUST.DAT ", ".dat", ".dbk", "CUST.dbk"},
      {"cust.txt", ".dat", ".dbk", "cust.txt.dbk"},
      {"/a.b/cust", ".dat", ".dbk", "/a.b/cust.dbk"},
  };
  for (const auto& c : set) EXPECT_EQ(SetFileExt(c.name, c.oldExt, c.newExt), c.expected) << c.name;

  EXPECT_EQ(ExtractFileBaseName("/data/cust.dat", ".dat"), "cust");
  EXPECT_EQ(ExtractFileBaseName("C:\\data\\cust.dat", ".DAT"), "cust");
  EXPECT_EQ(ExtractFileBaseName("cust.dat", ".idx"), "cust.dat");
  // A path that ends in a delimiter has no file part, so the result is empty.
  EXPECT_EQ(ExtractFileBaseName("/data/", ".dat"), "");
}

TEST(ScannerCharacterClasses, EveryByte) {
  const std::string operators = "*+,-./:;<=>\\`";
  // Counting in int reaches all 256 values; where char is signed, the upper half arrives as
  // negative characters and must still be classed by its byte value.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    // Bytes from 128 to 254 count as letters, but 255 does not.
    const bool identStart = letter || b == '_' || (b >= 128 && b <= 254);
    const bool digit = b >= '0' && b <= '9';
    EXPECT_EQ(IsIdentStartChar(c), identStart) << b;
    EXPECT_EQ(IsDigitChar(c), digit) << b;
    EXPECT_EQ(IsIdentChar(c), identStart || digit) << b;
    EXPECT_EQ(IsIdentExtraChar(c), b == '!' || b == '$' || b == '@') << b;
    EXPECT_EQ(IsOperatorChar(c), b != 0 && operators.find(c) != std::string::npos) << b;
  }
}

TEST(TokenTestsAndPlanWords, Table) {
  EXPECT_TRUE(IsCaseFunction(kTokenKindFunction, kFunctionUpper));
  EXPECT_TRUE(IsCaseFunction(kTokenKindFunction, kFunctionLower));
  EXPECT_FALSE(IsCaseFunction(kTokenKindFunction, kFunctionTextSearch));
  EXPECT_FALSE(IsCaseFunction(kTokenKindColumn, kFunctionUpper));
  // All conditions must hold together: changing the 1 to 2, or the last kind from column to
  // function, makes the test fail.
  EXPECT_TRUE(IsCaseFunctionOfColumn(kTokenKindFunction, kFunctionUpper, 1, kTokenKindColumn));
  EXPECT_FALSE(IsCaseFunctionOfColumn(kTokenKindFunction, kFunctionUpper, 2, kTokenKindColumn));
  EXPECT_FALSE(IsCaseFunctionOfColumn(kTokenKindFunction, kFunctionUpper, 1, kTokenKindFunction));
  EXPECT_TRUE(IsTextSearchFunction(kTokenKindFunction, kFunctionTextSearch));
  EXPECT_FALSE(IsTextSearchFunction(kTokenKindColumn, kFunctionTextSearch));

  const std::array<std::string_view, 4> levels = {"UN-OPTIMIZED", "PARTIALLY-OPTIMIZED",
                                                  "OPTIMIZED", ""};
  // The last index lies past the known names and must give an empty text, as -1 does below, rather
  // than read outside a table.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(OptimizationLevelName(i), levels[i]);
  EXPECT_EQ(OptimizationLevelName(-1), "");
  const std::array<std::string_view, 4> joins = {"CARTESIAN JOIN", "INNER JOIN",
                                                 "LEFT OUTER JOIN", ""};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(JoinKindName(i), joins[i]);
  const std::array<std::string_view, 8> sets = {
      "", "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT", "EXCEPT ALL", ""};
  // Index 0 is a valid position with an empty name, while 7 is empty because it is past the last
  // operation.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(SetOperationName(i), sets[i]);
}

}  // namespace
}  // namespace korvex
