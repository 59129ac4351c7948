#include "base/date_entry.h"
#include "base/date_entry_edit.h"
#include "base/errors.h"
#include "base/platform_texts.h"

#include <QApplication>
#include <QKeyEvent>

#include "platform/core/clock.h"

#include <gtest/gtest.h>

namespace varnis::base {
namespace {

using platform::DecodeDate;
using platform::DecodeTime;
using platform::EncodeDate;
using platform::EncodeTime;
using platform::FormatSettings;

// Wednesday, 15 June 2011, 10:20:30.
const TDateTime kNow = *EncodeDate(2011, 6, 15) + *EncodeTime(10, 20, 30, 0);

class DateEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetClock(&clock_);
    InitSmartDateEntry();
  }
  void TearDown() override {
    platform::SetClock(nullptr);
    ResetPlatformTexts();
  }

  platform::FixedClock clock_{kNow};
};

struct Expected {
  int year, month, day, hour = 0, minute = 0, second = 0;
};

void ExpectDateTime(TDateTime value, const Expected& e) {
  EXPECT_EQ(DecodeDate(value), (platform::DateParts{e.year, e.month, e.day}));
  const platform::TimeParts t = DecodeTime(value);
  EXPECT_EQ(t, (platform::TimeParts{e.hour, e.minute, e.second, 0}));
}

// Every typed text is read by the rules of free date entry; on 15.06.2011 with
// "dd.mm.yyyy" and ".". Date words go to the word reader, every other text to
// SmartTextToDate.
TEST_F(DateEntry, TypedTextsGiveDates) {
  const struct {
    const char* text;
    Expected expected;
  } cases[] = {
      // What the user leaves out comes from today.
      {"3", {2011, 6, 3}},
      {"3.7", {2011, 7, 3}},
      {"3.7.12", {2012, 7, 3}},
      {"3.7.45", {1945, 7, 3}},
      {"3.7.2030", {2030, 7, 3}},
      {"31.2", {2011, 2, 28}},
      {"31.2.12", {2012, 2, 29}},
      {"3.7.500", {2011, 7, 3}},  // years 100 to 1899 count as missing
      {"3.7.2012 14:30", {2012, 7, 3, 14, 30}},
      // The time stands in the day's place, is no number, and so gives day 1.
      {"14:30", {2011, 6, 1, 14, 30}},
      {"heute", {2011, 6, 15}},
      {"morgen+2", {2011, 6, 18}},
      // The year is cut before its first blank; the time is found anywhere.
      {"3.7.2012 abc", {2012, 7, 3}},
      {"3.7.2012 14:30 15:00", {2012, 7, 3, 14, 30}},
      {"14:30:15 3.7.2012", {2012, 7, 1, 14, 30, 15}},
      {"3 9:05", {2011, 6, 1, 9, 5}},
      {"3.7.2012 24:00", {2012, 7, 3, 4, 0}},  // no hour 24: the time is 4:00
      {"3.7.2012 9:60", {2012, 7, 3}},        // no time at all
      // A day or month that is no number is 1; a year that is none is today's.
      {"3 7", {2011, 6, 1}},
      {"abc", {2011, 6, 1}},
      {"3,7", {2011, 6, 1}},
      {"3.x", {2011, 1, 3}},
      {"x.7", {2011, 7, 1}},
      {"-3.7", {2011, 7, 1}},
      {"3.7.abc", {2011, 7, 3}},
      {"morgen+", {2011, 6, 1}},
      {"+3", {2011, 6, 3}},  // a number may carry a plus sign
      {"3.+7", {2011, 7, 3}},
      {"3.7.", {2011, 7, 3}},
      {"3.7.29", {2029, 7, 3}},
      {"3.7.30", {1930, 7, 3}},
      {"03.07.0", {2000, 7, 3}},
      {"99.4", {2011, 4, 30}},
      {"70000.7", {2011, 7, 31}},  // a day beyond the month is its last
      {"3.7.1899", {2011, 7, 3}},
      {"3.7.1900", {1900, 7, 3}},
      {"  3.7.2012  ", {2012, 7, 3}},
      {"3. 7. 2012", {2012, 7, 3}},  // blanks in front of a part are skipped
      {".7", {2011, 7, 15}},         // an empty part drops its field: 7 is the month
      {"3..2012", {2012, 6, 3}},     // ... and here 2012 the year
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TDateTime viaEditor = -1;
    ASSERT_TRUE(TextToDate(c.text, viaEditor));
    ExpectDateTime(viaEditor, c.expected);
    TDateTime word = -1;
    if (DateWordToDate(c.text, word)) continue;
    TDateTime value = -1;
    ASSERT_TRUE(SmartTextToDate(c.text, value));
    EXPECT_EQ(value, viaEditor);
  }
  // An empty text gives today (an editor never passes one: for it an empty
  // text is no date).
  TDateTime today = -1;
  ASSERT_TRUE(SmartTextToDate("", today));
  ExpectDateTime(today, {2011, 6, 15});
}

// Only what no rule can read is refused: more parts than fields, a month
// outside 1 to 12, day 0, a year the calendar cannot hold, and a date word
// that names no day.
TEST_F(DateEntry, TextsThatAreNoDateAreRefusedAndTheValueKept) {
  const char* refused[] = {
      "1.2.3.4",   "1.2.2012..", "0.7",       "00.7",          "3.0",
      "3.13.2012", "3.70000",    "3.7.12345", "3.7.99999",      "0.7.2012 14:30",
      "fünfter Montag", "sechster Freitag",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    TDateTime value = 42;
    EXPECT_FALSE(TextToDate(text, value));
    EXPECT_EQ(value, 42);
  }
  TDateTime value = 42;
  EXPECT_FALSE(TextToDate("   ", value));
  EXPECT_EQ(value, 42);
}

TEST_F(DateEntry, DateWordsAreTheGermanOnes) {
  const struct {
    const char* text;
    Expected expected;
  } cases[] = {
      {"heute", {2011, 6, 15}},
      {"HEUTE", {2011, 6, 15}},
      {"gestern", {2011, 6, 14}},
      {"morgen", {2011, 6, 16}},
      {"morgen+2", {2011, 6, 18}},
      {"heute - 20", {2011, 5, 26}},
      {"jetzt", {2011, 6, 15, 10, 20, 30}},
      {"jetzt+1", {2011, 6, 16, 10, 20, 30}},
      {"Mittwoch", {2011, 6, 15}},  // today is a Wednesday
      {"Donnerstag", {2011, 6, 16}},
      {"Montag", {2011, 6, 20}},
      {"dienstag", {2011, 6, 21}},
      {"dritter", {2011, 6, 3}},
      {"erster Montag", {2011, 6, 6}},
      {"fünfter Mittwoch", {2011, 6, 29}},
      {"erster Mittwoch", {2011, 6, 1}},
      {"eTM", {2011, 6, 1}},
      {"lTM", {2011, 6, 30}},
      {"ltm+1", {2011, 7, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TDateTime value = -1;
    ASSERT_TRUE(TextToDate(c.text, value));
    ExpectDateTime(value, c.expected);
  }
  // The words follow the installed texts: before installation the English
  // defaults are the words.
  ResetPlatformTexts();
  TDateTime value = 42;
  EXPECT_FALSE(DateWordToDate("heute", value));
  EXPECT_EQ(value, 42);
  ASSERT_TRUE(TextToDate("tomorrow", value));
  ExpectDateTime(value, {2011, 6, 16});
}

TEST_F(DateEntry, FieldsFollowTheShortDateFormat) {
  FormatSettings iso;
  iso.shortDateFormat = "yyyy-MM-dd";
  iso.dateSeparator = '-';
  TDateTime value = -1;
  ASSERT_TRUE(SmartTextToDate("2012-7-3", value, iso));
  ExpectDateTime(value, {2012, 7, 3});
  ASSERT_TRUE(SmartTextToDate("12-3", value, iso));  // year and month given, today's day
  ExpectDateTime(value, {2012, 3, 15});
  EXPECT_EQ(SplitDateText("2012-7", iso), "y=2012;M=7;d=");
  EXPECT_EQ(GetMonthPart("2012-7", iso), 7);
  // One part, which the first field (the year) takes and cannot read.
  ASSERT_TRUE(SmartTextToDate("3.7.2012", value, iso));
  ExpectDateTime(value, {2011, 6, 15});
}

TEST_F(DateEntry, SplitDateTextListsTheFields) {
  const struct {
    const char* text;
    const char* fields;
  } cases[] = {
      {"3.7.12", "d=3;m=7;y=12"},
      {"3", "d=3;m=;y="},
      {"", "d=;m=;y="},
      {"3..2012", "d=3;y=2012"},
      {".7", "m=7;y="},
      {"3.7.2012 14:30", "d=3;m=7;\"y=2012 14:30\""},
      {"3.7\"", "d=3;\"m=7\"\"\";y="},
      {"a;b", "\"d=a;b\";m=;y="},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitDateText(c.text), c.fields) << c.text;

  FormatSettings upper;
  upper.shortDateFormat = "dd.MM.yyyy";
  EXPECT_EQ(SplitDateText("3.7.12", upper), "d=3;M=7;y=12");

  try {
    SplitDateText("1.2.3.4");
    ADD_FAILURE() << "four parts for three fields";
  } catch (const EConversionError& e) {
    EXPECT_STREQ(e.what(), "ungültiges Datum");
  }
}

TEST_F(DateEntry, FieldHelpersAnswerLeniently) {
  EXPECT_FALSE(HasDayPart(""));
  EXPECT_FALSE(HasMonthPart(""));
  EXPECT_EQ(GetDayPart(""), 1);
  EXPECT_EQ(GetMonthPart(""), 1);
  EXPECT_EQ(GetYearPart(""), 1899);

  EXPECT_TRUE(HasDayPart("x"));
  EXPECT_EQ(GetDayPart("x"), 1);  // not a number
  EXPECT_FALSE(HasMonthPart("3"));
  EXPECT_EQ(GetMonthPart("3"), 1);
  EXPECT_EQ(GetDayPart("17.9"), 17);
  EXPECT_EQ(GetMonthPart("17.9"), 9);
  EXPECT_EQ(GetYearPart("3.7.2012 14:30"), 2012);
  EXPECT_EQ(GetYearPart("3.7.45"), 1945);
  EXPECT_EQ(GetYearPart("3.7.x"), 1899);
  EXPECT_EQ(GetYearPart("3.7.70000"), 1899);  // beyond 16 bits
  EXPECT_EQ(GetDayPart("1.2.3.4"), 1);        // cannot be split
  EXPECT_FALSE(HasDayPart("1.2.3.4"));

  const struct {
    int in, out;
  } years[] = {{0, 2000}, {29, 2029}, {30, 1930}, {99, 1999}, {100, 100}, {1899, 1899}, {2012, 2012}};
  for (const auto& y : years) EXPECT_EQ(ExpandTwoDigitYear(y.in), y.out) << y.in;
}

TEST_F(DateEntry, EditorTakesDatesAndRefusesTheRest) {
  TSmartDateEdit edit;
  int changed = 0;
  QStringList rejected;
  edit.OnDateChanged = [&] { ++changed; };
  edit.OnDateRejected = [&](const QString& message) { rejected << message; };

  edit.SetDate(*EncodeDate(2010, 1, 2));
  EXPECT_EQ(edit.text(), "02.01.2010");
  EXPECT_EQ(changed, 0);

  edit.setText("3.7");
  EXPECT_TRUE(edit.CommitText());
  EXPECT_EQ(edit.Date(), *EncodeDate(2011, 7, 3));
  EXPECT_EQ(edit.text(), "03.07.2011");
  EXPECT_EQ(changed, 1);

  edit.setText("3.13");
  EXPECT_FALSE(edit.CommitText());
  EXPECT_EQ(edit.Date(), *EncodeDate(2011, 7, 3));
  EXPECT_EQ(edit.text(), "03.07.2011");
  EXPECT_EQ(rejected, QStringList{"ungültiges Datum"});
  EXPECT_EQ(changed, 1);

  // Enter commits as well.
  edit.setText("morgen");
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(&edit, &press);
  EXPECT_EQ(edit.Date(), *EncodeDate(2011, 6, 16));
  EXPECT_EQ(changed, 2);

  edit.SetDisplayFormat("dd.mm.yyyy hh:nn");
  edit.setText("3.7.2012 14:30");
  EXPECT_TRUE(edit.CommitText());
  EXPECT_EQ(edit.text(), "03.07.2012 14:30");

  edit.setText("  ");
  EXPECT_TRUE(edit.CommitText());
  EXPECT_FALSE(edit.Date().has_value());
  EXPECT_EQ(edit.text(), "");
  EXPECT_EQ(changed, 4);
}

TEST_F(DateEntry, EditorShowsItsValueAgainWhenTheTextsChange) {
  TSmartDateEdit edit;
  edit.SetDate(*EncodeDate(2011, 6, 15));
  edit.setText("half typed");
  ResetPlatformTexts();
  EXPECT_EQ(edit.text(), "15.06.2011");
}

}  // namespace
}  // namespace varnis::base
