/*
 * Checks the table of German editor texts and the program-wide text store that it is installed
 * into. The table is tested by itself for size, order, unique ids and non-empty texts; the other
 * tests go through the store by name, reading, writing, installing and resetting. Because the
 * store outlives a single test, the fixture puts the defaults back after each one, and tests may
 * assume the English texts at their start. Listeners registered on the store are checked for how
 * often and in which order they run.
 */
#include "base/platform_texts.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varnis::base {
namespace {

class PlatformTexts : public ::testing::Test {
 protected:
  // Runs even when an assertion ended the test early, so German or hand-set texts do not leak into
  // the next test.
  void TearDown() override { ResetPlatformTexts(); }
};

TEST_F(PlatformTexts, TableHoldsTheGroupsInInstallationOrder) {
  const auto table = GermanEditorTexts();
  // Must stop the test on a mismatch, since the bounds below index the table up to 151.
  ASSERT_EQ(table.size(), 152u);
  std::set<std::string_view> ids;
  for (const auto& e : table) {
    EXPECT_TRUE(ids.insert(e.id).second) << "twice: " << e.id;
    EXPECT_FALSE(e.english.empty()) << e.id;
    EXPECT_FALSE(e.german.empty()) << e.id;
  }
  // The first and last row of each group: 26, 32, 34, 36, 4, 13, 7 rows.
  const struct {
    std::size_t index;
    const char* id;
  } bounds[] = {
      {0, "dxSBAR_DATETODAY"},         {25, "cxSDateNow"},
      {26, "scxGridNoDataInfoText"},   {57, "scxGridCustomizationFormBandsPageCaption"},
      {58, "cxSFilterBoolOperatorAnd"}, {91, "cxSFilterControlDialogFileFilter"},
      {92, "cxSFilterOperatorEqual"},  {127, "cxSFilterOperatorDoesNotContain"},
      {128, "cxSFilterBoxAllCaption"}, {131, "cxSFilterBoxNonBlanksCaption"},
      {132, "cxSBlobButtonOK"},        {144, "cxSMenuItemCaptionSave"},
      {145, "dxSBAR_ADDTOQAT"},        {151, "dxSBAR_MDICLOSE"},
  };
  // Each group starts at the sum of the sizes before it: the third starts at 26 + 32 = 58 and,
  // with 34 rows, ends at 91.
  for (const auto& b : bounds) EXPECT_EQ(table[b.index].id, b.id) << b.index;
}

TEST_F(PlatformTexts, InstallWritesTheGermanTextsAndResetTheDefaults) {
  const struct {
    const char* id;
    const char* english;
    const char* german;
  } rows[] = {
      {"cxSDateError", "Invalid Date", "ungültiges Datum"},
      {"cxSDateBOM", "bom", "eTM"},
      {"cxSDateEOM", "eom", "lTM"},
      {"cxSDateFifth", "fifth", "fünfter"},
      {"cxSGridAlignmentSubMenu", "Alignment", "Formatierung"},
      {"cxSGridGroupByBox", "Group By Box", "Gruppieren durch Auswahl"},
      {"cxSFilterOperatorLike", "like", "enthält"},
      {"cxSFilterOperatorContains", "contains", "enthält"},
      {"cxSFilterOperatorNotLike", "not like", "enthält nicht"},
      {"cxSFilterOperatorDoesNotContain", "does not contain", "enthält nicht"},
      {"cxSFilterControlDialogActionSaveCaption", "&Save As...", "S&peichern"},
      {"cxSMenuItemCaptionSave", "Save &As...", "&Speichern"},
      {"cxSFilterControlDialogActionCancelCaption", "Cancel", "Löschen"},
      {"cxSBlobButtonCancel", "&Cancel", "&Abbrechen"},
      {"cxSFilterControlDialogActionOkCaption", "OK", "Ok"},
      {"cxSFilterBoxBlanksCaption", "(Blanks)", "(Leerzeichen)"},
      {"cxSFilterBoxNonBlanksCaption", "(NonBlanks)", "(keine Leerzeichen)"},
      {"cxSFilterControlDialogNewFile", "untitled.flt", "unbenannt.flt"},
      {"cxSFilterControlDialogFileFilter", "Filters (*.flt)|*.flt", "Filter (*.flt)|*.flt"},
      // These keep their English texts.
      {"cxSBlobMemo", "(MEMO)", "(MEMO)"},
      {"cxSBlobMemoEmpty", "(memo)", "(memo)"},
      {"cxSFilterControlDialogFileExt", "flt", "flt"},
      {"cxSFilterRootButtonCaption", "Filter", "Filter"},
      {"cxSFilterOperatorInList", "in", "in"},
      {"cxSBlobButtonOK", "&OK", "&OK"},
  };
  // Without this check, a text that was already German beforehand would let the test pass although
  // the install did nothing.
  for (const auto& r : rows) EXPECT_EQ(PlatformText(r.id), r.english) << r.id;
  InstallGermanEditorTexts();
  for (const auto& r : rows) EXPECT_EQ(PlatformText(r.id), r.german) << r.id;
  // Extends the check from the hand-picked rows to the whole table.
  for (const auto& e : GermanEditorTexts()) EXPECT_EQ(PlatformText(e.id), e.german) << e.id;
  ResetPlatformTexts();
  for (const auto& r : rows) EXPECT_EQ(PlatformText(r.id), r.english) << r.id;
}

TEST_F(PlatformTexts, UnknownNamesAreNeitherReadNorWritten) {
  EXPECT_EQ(PlatformText("cxSNoSuchText"), "");
  EXPECT_FALSE(SetPlatformText("cxSNoSuchText", "x"));
  // The refused write must not have created an entry under the new name.
  EXPECT_EQ(PlatformText("cxSNoSuchText"), "");
  EXPECT_TRUE(SetPlatformText("cxSDateToday", "heute"));
  EXPECT_EQ(PlatformText("cxSDateToday"), "heute");
}

TEST_F(PlatformTexts, ListenersHearEachChangeOnceAndNotAfterRemoval) {
  std::vector<std::string> heard;
  // Captured by reference, so the first listener sees the id assigned after its own registration.
  int second = 0;
  const int first = AddPlatformTextsListener([&] {
    heard.push_back(PlatformText("cxSDateToday"));
    // A listener may remove another one; that one is then not called.
    RemovePlatformTextsListener(second);
  });
  second = AddPlatformTextsListener([&] { heard.push_back("second"); });
  InstallGermanEditorTexts();
  // One entry shows that the whole install notifies once, after the new text is readable.
  EXPECT_EQ(heard, (std::vector<std::string>{"heute"}));
  SetPlatformText("cxSDateToday", "today");
  // The callback refers to locals of this test, so it must be gone before TearDown resets the
  // texts.
  RemovePlatformTextsListener(first);
  ResetPlatformTexts();
  EXPECT_EQ(heard, (std::vector<std::string>{"heute", "today"}));
}

}  // namespace
}  // namespace varnis::base
