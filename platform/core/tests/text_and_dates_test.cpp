/*
 * Checks the conversions between Windows-1252, UTF-8 and UTF-16, and those between calendar dates,
 * day numbers and times held as fractions of a day. Most conversions are run together with their
 * inverse, so an error in one direction shows up as a failed round trip. Fixed values pin the
 * results down, since two matching errors would cancel out. Input that cannot be converted must
 * give an empty result or a default one. The tests share no state.
 */
#include "platform/core/date_time.h"
#include "platform/core/win1252.h"

#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace varnis::platform {
namespace {

TEST(Win1252, HighRangeDiffersFromLatin1) {
  struct Case {
    unsigned char byte;
    char32_t cp;
  } cases[] = {{0x80, 0x20AC}, {0x84, 0x201E}, {0x93, 0x201C}, {0x96, 0x2013},
               {0x9F, 0x0178}, {0x81, 0x0081}, {0xE4, 0x00E4}, {0xDF, 0x00DF}, {'A', 'A'}};
  for (const auto& c : cases) {
    EXPECT_EQ(Win1252ToUnicode(c.byte), c.cp) << int(c.byte);
    EXPECT_EQ(UnicodeToWin1252(c.cp), c.byte) << int(c.byte);
  }
}

TEST(Win1252, EveryByteRoundTripsThroughUtf8) {
  std::string all;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const auto back = Utf8ToWin1252(Win1252ToUtf8(all));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, all);
}

TEST(Win1252, RefusesWhatItCannotHold) {
  // The literal is split after \x9F because the following e would otherwise be read as another hex
  // digit. The euro sign fits the code page, so the snowman alone causes the refusal.
  EXPECT_FALSE(Utf8ToWin1252("Stra\xC3\x9F" "e \xE2\x82\xAC \xE2\x98\x83").has_value());  // snowman
  EXPECT_FALSE(Utf8ToWin1252("\xC3").has_value());          // truncated sequence
  EXPECT_FALSE(Utf8ToWin1252("\xC0\xAF").has_value());      // overlong
  EXPECT_FALSE(Utf8ToWin1252("\xED\xA0\x80").has_value());  // surrogate
  EXPECT_EQ(*Utf8ToWin1252("M\xC3\xBCller \xE2\x82\xAC"), "M\xFCller \x80");
}

TEST(Win1252, NamesWhereAndWhatItRefuses) {
  struct Case {
    const char* text;
    size_t offset;
    char32_t codePoint;
  } cases[] = {
      {"ab\xE2\x98\x83\xC3", 2, 0x2603},  // the snowman comes before the cut sequence
      {"\xC3\xA4\xC3", 2, 0},              // truncated sequence
      {"x\xED\xA0\x80", 1, 0},             // surrogate
      {"\xF0\x9F\x98\x80", 0, 0x1F600},   // outside the basic plane
  };
  // Offsets count bytes, not characters: in the second row the first letter takes bytes 0 and 1,
  // so the cut sequence starts at 2.
  for (const auto& c : cases) {
    const auto refusal = FindWin1252Refusal(c.text);
    ASSERT_TRUE(refusal.has_value()) << c.text;
    EXPECT_EQ(refusal->offset, c.offset) << c.text;
    EXPECT_EQ(refusal->codePoint, c.codePoint) << c.text;
  }
  EXPECT_FALSE(FindWin1252Refusal("M\xC3\xBCller \xE2\x82\xAC").has_value());
}

TEST(Win1252, LegacyTextIsUtf8WhenValidElseCodePage) {
  EXPECT_EQ(DecodeLegacyText("\xEF\xBB\xBFM\xC3\xBCller"), "M\xC3\xBCller");
  // A lone 0xFC is not valid UTF-8, so the whole text is read as Windows-1252.
  EXPECT_EQ(DecodeLegacyText("M\xFCller"), "M\xC3\xBCller");
}

TEST(Utf16, PairsJoinAndStrayHalvesAreRefused) {
  // 0xD83D and 0xDE00 form one character: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in
  // UTF-8.
  const std::u16string units = {u'A', 0xE4, 0xD83D, 0xDE00, 0x20AC};
  ASSERT_EQ(Utf16ToUtf8(units), std::optional<std::string>("A\xC3\xA4\xF0\x9F\x98\x80\xE2\x82\xAC"));
  EXPECT_EQ(Utf8ToUtf16(*Utf16ToUtf8(units)), std::optional<std::u16string>(units));
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'a', 0xD83D}), std::nullopt);
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDE00, u'a'}), std::nullopt);
  EXPECT_EQ(Utf8ToUtf16("a\xC3"), std::nullopt);
}

TEST(DateTime, DayNumbersAndClassicDates) {
  EXPECT_EQ(*DateToDayNumber({1899, 12, 30}), kDayNumberOf18991230);
  EXPECT_EQ(*DateToDayNumber({1, 1, 1}), 1);
  EXPECT_EQ(*DateToDayNumber({9999, 12, 31}), 3652059);
  EXPECT_FALSE(DateToDayNumber({2023, 2, 29}).has_value());
  EXPECT_FALSE(DateToDayNumber({0, 1, 1}).has_value());
  EXPECT_EQ(*EncodeDate(2010, 12, 24), 40536.0);
  EXPECT_EQ(*EncodeDate(1899, 12, 30), 0.0);
  // Every day number maps back to the date it came from.
  for (int32_t n = 1; n <= 3652059; n += 997) {
    // The step of 997 samples over 3,600 days across the whole range. It misses the last day,
    // which is checked on its own below.
    const auto d = DayNumberToDate(n);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(*DateToDayNumber(*d), n);
  }
  EXPECT_EQ(*DayNumberToDate(3652059), (DateParts{9999, 12, 31}));
  EXPECT_EQ(*DayNumberToDate(730120), (DateParts{2000, 1, 1}));
}

TEST(DateTime, TimesDecodeToTheMillisecond) {
  // Days and the fraction of a day simply add up: 14:05:09.123 is about 0.58691 of a day. The sum
  // is not exact in binary, yet the milliseconds must come back unchanged.
  const TDateTime dt = *EncodeDate(2010, 12, 24) + *EncodeTime(14, 5, 9, 123);
  EXPECT_EQ(DecodeDate(dt), (DateParts{2010, 12, 24}));
  EXPECT_EQ(DecodeTime(dt), (TimeParts{14, 5, 9, 123}));
  // The last millisecond of a day must not round up to 24:00.
  EXPECT_EQ(DecodeTime(*EncodeTime(23, 59, 59, 999)), (TimeParts{23, 59, 59, 999}));
  EXPECT_FALSE(EncodeTime(24, 0, 0, 0).has_value());
  EXPECT_EQ(DayOfWeek(*EncodeDate(2010, 12, 24)), 6);  // a Friday
  // Before 1899-12-30 the date counts back, the time forwards.
  EXPECT_EQ(DecodeDate(-1.25), (DateParts{1899, 12, 29}));
  EXPECT_EQ(DecodeTime(-1.25).hour, 6);
  // Values no calendar holds decode to nothing rather than overflowing.
  for (double bad : {1e300, -1e300, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(DecodeDate(bad), DateParts{});
    EXPECT_EQ(DecodeTime(bad), TimeParts{});
  }
}

}  // namespace
}  // namespace varnis::platform
