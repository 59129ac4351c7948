// Order numbers: display forms, strict and lenient parsing, the level-full
// tests and the bounds the edit dialogs' objects never run past.
#include "app/order_numbers.h"

#include "base/errors.h"

#include <gtest/gtest.h>

#include <string>

namespace varnis::app {
namespace {

// An order number has 15 characters: a two-digit part, four parts of three digits and a letter.
// "51001001002003a" splits into 51, 001, 001, 002, 003 and a. The display drops leading zeros and
// leaves out parts that are zero, also in the middle, so 51, 001, 000, 002, 000, b becomes
// "51.1.2.b". A first part standing alone is shown with ".0".
TEST(OrderNumberParsers, HazardDisplayForms) {
  struct Case {
    const char* oz;
    const char* display;
  };
  const Case cases[] = {
      {"51001001002003a", "51.1.1.2.3.a"},
      {"510020000000000", "51.2"},
      {"010000000000000", "1.0"},
      {"51001001002003", "51.1.1.2.3"},  // no letter
      {"51001000002000b", "51.1.2.b"},
      {"99999999999999z", "99.999.999.999.999.z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oz);
    TOT_SiGeOrdnungsZiffer z;
    z.SetOZ(c.oz);
    EXPECT_EQ(z.Display, c.display);
  }
  TOT_SiGeOrdnungsZiffer z;
  z.SetOZ("51001001002003a");
  EXPECT_EQ(z.Part1, 51);
  EXPECT_EQ(z.Part2, 1);
  EXPECT_EQ(z.Part3, 1);
  EXPECT_EQ(z.Part4, 2);
  EXPECT_EQ(z.Part5, 3);
  EXPECT_EQ(z.Letter, 'a');
  EXPECT_EQ(DisplayWithoutDB(z.Display), "1.1.2.3.a");
}

// This format also has 15 characters, but seven parts of two digits before the letter.
// "510100000004050" splits into 51, 01, 00, 00, 00, 04, 05 and the letter '0', which is kept in
// Letter but not shown.
TEST(OrderNumberParsers, DocumentationDisplayForms) {
  TOT_UnterOrdnungsZiffer z;
  z.SetOZ("51010203000000a");
  EXPECT_EQ(z.Display, "51.1.2.3.a");
  EXPECT_EQ(z.Part4, 3);
  z.SetOZ("510100000004050");
  EXPECT_EQ(z.Display, "51.1.4.5");
  EXPECT_EQ(z.Part6, 4);
  EXPECT_EQ(z.Part7, 5);
  EXPECT_EQ(z.Letter, '0');
}

TEST(OrderNumberParsers, EmptyAndBadTextsChangeNothing) {
  TOT_SiGeOrdnungsZiffer z;
  z.SetOZ("51001001002003a");
  // An empty text is accepted without an error and keeps the earlier number. The bad texts below
  // do throw, yet must leave the object just as unchanged, so no part may be stored before all of
  // them have been read.
  z.SetOZ("");
  EXPECT_EQ(z.Display, "51.1.1.2.3.a");
  EXPECT_EQ(z.Part5, 3);
  for (const char* bad : {"51x01001002003a", "51", "51001001002", "ab001001002003a"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(z.SetOZ(bad), base::EConversionError);
    EXPECT_EQ(z.Display, "51.1.1.2.3.a");
    EXPECT_EQ(z.Part1, 51);
  }
  TOT_UnterOrdnungsZiffer u;
  EXPECT_THROW(u.SetOZ("51-1x"), base::EConversionError);
  try {
    z.SetOZ("51x01001002003a");
  } catch (const base::EConversionError& e) {
    // The message quotes the three characters of the part that failed, not the whole number.
    EXPECT_STREQ(e.what(), "'x01' is not a valid integer value");
  }
}

// The text up to and including the first dot is cut off. A text without a dot comes back whole.
TEST(OrderNumberParsers, DisplayWithoutDB) {
  EXPECT_EQ(DisplayWithoutDB("51.1.1.2.3.a"), "1.1.2.3.a");
  EXPECT_EQ(DisplayWithoutDB("51"), "51");
  EXPECT_EQ(DisplayWithoutDB(""), "");
  EXPECT_EQ(DisplayWithoutDB("1.0"), "0");
}

// The level follows from the length left after the trailing zeros are stripped: 2, 5, 8, 11 or 14
// for the numbers and 15 for the letter. "519990000000000" becomes "51999", length 5, and its last
// part 999 is the highest value, so the level is full. The first part is full at 99 and the letter
// at z in either case.
TEST(OrderNumberLevels, HazardLevelFull) {
  struct Case {
    const char* oz;
    bool full;
  };
  const Case cases[] = {
      {"990000000000000", true},   // database level
      {"980000000000000", false},
      {"519990000000000", true},   // trade
      {"519980000000000", false},
      {"510109990000000", true},   // second trade number
      {"510100109990000", true},   // activity
      {"51010010010999" "0", true},  // hazard
      {"51001001002003z", true},   // solution letters
      {"51001001002003Z", true},
      {"51001001002003y", false},
      {"510100000000000", false},  // stripped length 4 names no level
      {"", false},
      {"000000000000000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oz);
    EXPECT_EQ(IsGKLevelFull(c.oz), c.full);
  }
  // Stripped to "51x99", the text has the length of a level, but "x99" is no number. Unlike the
  // lenient objects below, this test of the level throws.
  EXPECT_THROW(IsGKLevelFull("51x990000000000"), base::EConversionError);
}

// With two-digit parts the levels end at the even lengths 2 to 14, each full at 99, and at 15 for
// the letter.
TEST(OrderNumberLevels, DocumentationLevelFull) {
  struct Case {
    const char* oz;
    bool full;
  };
  const Case cases[] = {
      {"990000000000000", true},
      {"519900000000000", true},
      {"510199000000000", true},
      {"510101990000000", true},
      {"510101019900000", true},
      {"510101010199000", true},
      {"510101010101990", true},
      {"51010101010198a", false},
      {"51010101010198z", true},
      {"519800000000000", false},
      {"511000000000000", false},  // "51 1" stripped: length 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oz);
    EXPECT_EQ(IsUNLevelFull(c.oz), c.full);
  }
}

TEST(OrderNumberTemp, HazardLenientParsingAndPadding) {
  TSiGeOZTemp t;
  t.SetOZ("51001001002003b");
  EXPECT_EQ(t.Letter, 'b');
  EXPECT_EQ(t.Display, "51.1.1.2.3.b");
  EXPECT_EQ(t.OZ, "");  // SetOZ rebuilds only the display
  t.UpdateOZ();
  EXPECT_EQ(t.OZ, "51001001002003b");

  t.SetOZ("51001001002003");  // 14 characters: the letter before "a"
  EXPECT_EQ(t.Letter, kLetterBeforeA);
  // kLetterBeforeA is the character just before 'a', so counting the letter up needs no special
  // case for the first one. Increment also rebuilds OZ, which SetOZ does not do.
  t.Increment(6);
  EXPECT_EQ(t.Letter, 'a');
  EXPECT_EQ(t.OZ, "51001001002003a");

  t.SetOZ("1xx002");  // what is not a number counts 0; "2" stands at position 6
  // The text is cut at the fixed positions into "1x", "x00" and "2". The first two are no numbers
  // and count 0 without an error.
  EXPECT_EQ(t.Part1, 0);
  EXPECT_EQ(t.Part2, 0);
  EXPECT_EQ(t.Part3, 2);
  t.Part1 = 1;
  t.Part2 = 2;
  t.Part3 = t.Part4 = t.Part5 = 0;
  t.Letter = kLetterBeforeA;
  // Parts assigned directly do not touch the texts, so the display has to be rebuilt by hand. The
  // letter before 'a' is shown like any other letter.
  t.UpdateDisplay();
  EXPECT_EQ(t.Display, "1.2.`");

  t.SetOZ("");
  t.SetPart1(5);
  t.SetPart2(7);
  EXPECT_EQ(t.OZ, "05007000000000`");
  // Levels outside 1 to 6 are ignored without an error. Counting up level 1 afterwards leaves the
  // lower parts as they are: 007 stays 007 when 05 becomes 06.
  t.Increment(0);
  t.Increment(7);
  EXPECT_EQ(t.OZ, "05007000000000`");
  t.Increment(1);
  t.Increment(5);
  EXPECT_EQ(t.OZ, "06007000000001`");
}

struct FullCase {
  const char* name;
  const char* oz;
  int level;
};

// Counting each case's level up raises and leaves the OZ as it was.
template <typename Temp, size_t N>
void ExpectFull(const FullCase (&cases)[N]) {
  for (const FullCase& c : cases) {
    SCOPED_TRACE(c.name);
    Temp t;
    t.SetOZ(c.oz);
    // SetOZ leaves OZ alone, so without this call there would be no full number to compare with
    // after the failed increment.
    t.UpdateOZ();
    const std::string before = t.OZ;
    EXPECT_THROW(t.Increment(c.level), EOrderNumberFull);
    EXPECT_EQ(t.OZ, before);
    // A part that ran from 999 to 1000 would make the number 16 characters long and shift the
    // parts behind it.
    EXPECT_EQ(t.OZ.size(), 15u);
  }
}

TEST(OrderNumberTemp, NeverRunsPastTheFormat) {
  using Case = FullCase;
  const Case hazard[] = {
      {"database 99", "990000000000000", 1}, {"trade 999", "519990000000000", 2},
      {"part 3 999", "510019990000000", 3},  {"activity 999", "510010019990000", 4},
      {"hazard 999", "51001001001999a", 5},  {"letter z", "51001001001001z", 6},
  };
  ExpectFull<TSiGeOZTemp>(hazard);
  const Case documentation[] = {
      {"database 99", "990000000000000", 1}, {"part 2 99", "519900000000000", 2},
      {"part 5 99", "510101019900000", 5},   {"part 7 99", "510101010101990", 7},
      {"letter z", "51010101010101z", 8},
  };
  ExpectFull<TUnterOZTemp>(documentation);
  TSiGeOZTemp t;
  // The setters keep the same bounds as Increment. '{' is the character that follows 'z'.
  EXPECT_THROW(t.SetPart2(1000), EOrderNumberFull);
  EXPECT_THROW(t.SetPart2(-1), EOrderNumberFull);
  EXPECT_THROW(t.SetLetter('{'), EOrderNumberFull);
  // The last step up to the bound is still allowed: 998 becomes 999 and y becomes z.
  t.SetOZ("51998000000000y");
  t.Increment(2);
  t.Increment(6);
  EXPECT_EQ(t.OZ, "51999000000000z");
}

TEST(OrderNumberTemp, DocumentationPaddingAndDisplay) {
  TUnterOZTemp t;
  t.SetOZ("51010203000000");
  EXPECT_EQ(t.Letter, kLetterBeforeA);
  t.Increment(8);
  EXPECT_EQ(t.OZ, "51010203000000a");
  EXPECT_EQ(t.Display, "51.1.2.3.a");
  // The sixth part takes the characters 11 and 12, so 7 is written there as "07" and the empty
  // part before it stays "00".
  t.SetPart6(7);
  EXPECT_EQ(t.OZ, "51010203000700a");
}

}  // namespace
}  // namespace varnis::app
