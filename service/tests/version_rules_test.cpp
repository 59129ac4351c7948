/*
 * Pins the version check's pure rules with literal inputs and expected outputs, so no window,
 * network or real date is involved. The parsing and comparison tests walk tables of cases, and the
 * comparison feeds parsed texts into IsNewerVersion. The other tests call the rules directly, and
 * the interval test sets a fixed clock to get a known day number.
 */
#include "service/version_rules.h"

#include "platform/core/clock.h"

#include <gtest/gtest.h>

namespace varnis::service {
namespace {

TEST(VersionRulesTest, ParseVersionString) {
  struct Case {
    const char* text;
    bool ok;
    VersionParts parts;
  };
  // A true result does not mean that a version was found: the empty text succeeds and leaves all
  // four parts at -1.
  const Case cases[] = {
      {"4.0.2.15", true, {4, 0, 2, 15}},
      {" 4.0.3.1 ", true, {4, 0, 3, 1}},
      {"4.0", true, {4, 0, -1, -1}},
      {"v4.1.0.0 beta", true, {4, 1, 0, 0}},
      {"4.0.2.15.99", true, {4, 0, 2, 15}},
      {"4..2", false, {-1, -1, -1, -1}},
      {".4", false, {-1, -1, -1, -1}},
      {"", true, {-1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    // The start value matters because parts the text does not fill are left as they were; "4.0"
    // gives -1 in the last two only because they began as -1.
    VersionParts parts = kNoVersion;
    EXPECT_EQ(ParseVersionString(c.text, parts), c.ok) << c.text;
    EXPECT_EQ(parts, c.parts) << c.text;
  }
}

TEST(VersionRulesTest, VersionComparison) {
  struct Case {
    const char* own;
    const char* server;
    bool newer;
  };
  const Case cases[] = {
      {"4.0.2.15", "4.0.3.1", true},   // newer within the major
      {"4.0.2.15", "4.0.2.15", false}, // equal
      {"4.1.0.0", "4.0.9.9", false},   // the most significant difference decides
      {"4.0.2.15", "4.0", false},      // only known parts compare
      {"4.0.2.15", "4.0.2.16", true},
      {"4.0.2.15", "5.0.0.0", true},
  };
  for (const Case& c : cases) {
    VersionParts own = kNoVersion, server = kNoVersion;
    // ASSERT ends the test here, so a failed parse cannot pass as a comparison of unknown parts.
    ASSERT_TRUE(ParseVersionString(c.own, own));
    ASSERT_TRUE(ParseVersionString(c.server, server));
    EXPECT_EQ(IsNewerVersion(own, server), c.newer) << c.own << " vs " << c.server;
  }
}

TEST(VersionRulesTest, IncrementFileNumber) {
  EXPECT_EQ(IncrementFileNumber("_vxn4ver.txt"), "_vxn5ver.txt");
  // The digits count as a number, so 9 becomes 10 and the name grows by a character.
  EXPECT_EQ(IncrementFileNumber("_vxn9ver.txt"), "_vxn10ver.txt");
  EXPECT_EQ(IncrementFileNumber("_vxn4ver_de.txt"), "_vxn5ver_de.txt");
  // A second group of digits leaves the first one to count.
  EXPECT_EQ(IncrementFileNumber("_vxn4ver2.txt"), "_vxn5ver2.txt");
  EXPECT_EQ(IncrementFileNumber("noversion.txt"), "noversion.txt");
}

TEST(VersionRulesTest, CountryAndFileNames) {
  EXPECT_EQ(LanguageOfCountry("39"), "it");
  EXPECT_EQ(LanguageOfCountry("44"), "en");
  EXPECT_EQ(LanguageOfCountry("49"), "de");
  EXPECT_EQ(LanguageOfCountry("x"), "de");
  LocalizedNames n = LocalizeFileNames("varnis4_xx_setup.exe", "_vxn4ver_XX.txt", "en", true);
  EXPECT_EQ(n.setupFile, "varnis4_en_setup.exe");
  EXPECT_EQ(n.versionFile, "_vxn4ver_en.txt");
  n = LocalizeFileNames("varnis4_XX_setup.exe", "_vxn4ver_XX.txt", "en", false);
  EXPECT_EQ(n.setupFile, "varnis4_setup.exe");
  EXPECT_EQ(n.versionFile, "_vxn4ver.txt");
  // There is no "_XX_" to replace here, so the name stays the same even with language files on.
  n = LocalizeFileNames("varnis4_.exe", "_vxn4ver.txt", "de", true);
  EXPECT_EQ(n.setupFile, "varnis4_.exe");
}

TEST(VersionRulesTest, CutAndVersionOfData) {
  const std::string file = "Varnis v. 4.0.3.1 / 85 MB\n";
  const auto data = CutFetchedText(file, "v", ".", "MB");
  ASSERT_TRUE(data);
  // The cut drops the text through "v", then through the next ".", and stops before "MB"; the
  // surrounding blanks stay until VersionOfData trims them.
  EXPECT_EQ(*data, " 4.0.3.1 / 85 ");
  EXPECT_EQ(VersionOfData(*data), "4.0.3.1");
  EXPECT_EQ(VersionOfData(" 4.0.3.1 85"), "");
  EXPECT_FALSE(CutFetchedText("no markers", "v", ".", "MB"));
  EXPECT_EQ(*CutFetchedText("x<beginn>a<start>Neu!<ende>", "<beginn>", "<start>", "<ende>"),
            "Neu!");
  EXPECT_EQ(*CutFetchedText("whole", "", ".", "MB"), "whole");
}

TEST(VersionRulesTest, IntervalAndReply) {
  platform::FixedClock clock(46000.5);
  platform::SetClock(&clock);
  const int today = TodayDayNumber();
  // The clock is a local object, so its pointer is withdrawn before the test ends.
  platform::SetClock(nullptr);
  EXPECT_EQ(today, 46000);
  // Silent start ten days after the last check with a 30-day interval.
  EXPECT_FALSE(CheckIsDue(false, today, today - 10, 30));
  // The interval's last day counts as due: 45970 + 30 = 46000.
  EXPECT_TRUE(CheckIsDue(false, today, today - 30, 30));
  EXPECT_TRUE(CheckIsDue(true, today, today, 30));
  EXPECT_EQ(ReplyAfterCheck(today, false, today, 90), "@46000");
  // Ticking the box moves the stored day to 46000 + 90, with or without a completed check.
  EXPECT_EQ(ReplyAfterCheck(today, true, today, 90), "@46090");
  EXPECT_EQ(ReplyAfterCheck(0, true, today, 90), "@46090");
  EXPECT_EQ(ReplyAfterCheck(0, false, today, 90), "");
  EXPECT_EQ(DayOfReply("@30"), 30);
  EXPECT_FALSE(DayOfReply("30"));
  EXPECT_FALSE(DayOfReply("@"));
}

}  // namespace
}  // namespace varnis::service
