// Field and index definitions: the rules their setters apply and the
// searches of the collections.
#include "platform/core/field_defs.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/core/tests/message_of.h"

#include "platform/core/database_error.h"

namespace varnis::platform {
namespace {

using testing_util::MessageOf;

TEST(FieldDefs, SizesFollowTheTypeAndAreChecked) {
  struct Case {
    const char* name;
    TFieldType type;
    int size;
    const char* error;
  };
  // The limits from both sides: text takes 512 but not 600, BCD 32 but not 33, and an integer
  // takes no size of its own, so 4 is refused and 0 accepted.
  const Case cases[] = {
      {"text 600", TFieldType::ftString, 600, "Ungültige Feldgröße"},
      {"text 512", TFieldType::ftString, 512, "(no error)"},
      {"integer 4", TFieldType::ftInteger, 4, "Ungültige Feldgröße"},
      {"integer 0", TFieldType::ftInteger, 0, "(no error)"},
      {"BCD 32", TFieldType::ftBCD, 32, "(no error)"},
      {"BCD 33", TFieldType::ftBCD, 33, "Ungültige Feldgröße"},
      {"GUID 0", TFieldType::ftGuid, 0, "(no error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFieldDefs defs;
    TFieldDef& def = defs.AddFieldDef();
    def.SetDataType(c.type);
    EXPECT_EQ(MessageOf([&] { def.SetSize(c.size); }), c.error);
    EXPECT_EQ(def.Size(), c.size);  // kept even when refused
  }
  // A definition outside a collection. Setting the type replaces the size with the default of that
  // type, so the 38 of the GUID does not survive the change to memo.
  TFieldDef def;
  def.SetDataType(TFieldType::ftString);
  EXPECT_EQ(def.Size(), 20);
  def.SetDataType(TFieldType::ftGuid);
  EXPECT_EQ(def.Size(), 38);
  def.SetDataType(TFieldType::ftMemo);
  EXPECT_EQ(def.Size(), 0);
}

TEST(FieldDefs, AddCarriesTheExtrasAndFindsByName) {
  TFieldDefs defs;
  int changes = 0;
  defs.SetOnChanged([&] { ++changes; });
  TFieldDef& oz = defs.Add(5, "OZ", TFieldType::ftFixedChar, 15, true, "'1'", "'0'", "'9'", "Ordnungszahl",
                           TFieldCharCase::fcUpperCase, 0);
  EXPECT_EQ(changes, 1);  // one notice for the whole add
  EXPECT_EQ(oz.FieldNo(), 5);
  EXPECT_TRUE(oz.Required());
  EXPECT_EQ(oz.Description(), "Ordnungszahl");
  EXPECT_EQ(oz.CharCase(), TFieldCharCase::fcUpperCase);
  // The search ignores case and returns the stored definition itself, not a copy.
  EXPECT_EQ(&defs.Find("oz"), &oz);
  EXPECT_EQ(MessageOf([&] { defs.Find("XY"); }), "Das Feld 'XY' wurde nicht gefunden");
  EXPECT_EQ(MessageOf([&] { defs.Add(6, "", TFieldType::ftInteger, 0, false); }), "Feldname fehlt");
  // Name and type are fine here and the size alone is refused, yet the definition must not stay
  // behind in the collection.
  EXPECT_EQ(MessageOf([&] { defs.Add(6, "T", TFieldType::ftString, 600, false); }), "Ungültige Feldgröße");
  EXPECT_EQ(defs.Count(), 1);  // a refused add adds nothing

  TFieldDefs copy;
  copy.Assign(defs);
  EXPECT_EQ(copy.Items(0).MaxValue(), "'9'");
  TFieldDef plain;
  plain.SetDescription("bleibt");
  // With false as second argument the target keeps its own description while the name is taken
  // over.
  plain.Assign(oz, false);
  EXPECT_EQ(plain.Name(), "OZ");
  EXPECT_EQ(plain.Description(), "bleibt");
}

TEST(IndexDefs, DescendingFieldsAndOptionsFollowEachOther) {
  TIndexDefs defs;
  // Naming Y as descending adds ixDescending, though ixUnique alone was passed.
  TIndexDef& a = defs.Add("A", "X;Y", ixUnique, "Y");
  EXPECT_EQ(a.Options(), ixUnique | ixDescending);
  TIndexDef& b = defs.Add("B", "X;Y", 0);
  // The other direction: the option without a field list makes all fields of the index descending,
  // here X and Y.
  b.SetOptions(ixDescending);
  EXPECT_EQ(b.DescFields(), "X;Y");
  // An expression index has no field list, so this option empties it; setting fields again takes
  // the option away, which leaves 0.
  b.SetOptions(ixExpression);
  EXPECT_EQ(b.Fields(), "");
  b.SetFields("Z");
  EXPECT_EQ(b.Options(), 0);
  EXPECT_EQ(b.Fields(), "Z");
  // Index names, too, collide regardless of case: "a" meets "A".
  EXPECT_EQ(MessageOf([&] { defs.Add("a", "Q", 0); }), "Doppelter Indexname 'a'");
  EXPECT_EQ(MessageOf([&] { defs.Find("C"); }), "Index 'C' wurde nicht gefunden");
  TIndexDef& primary = defs.AddIndexDef();
  primary.SetOptions(ixPrimary);
  EXPECT_EQ(primary.DisplayName(), "<Primary>");
}

TEST(IndexDefs, FindIndexForFieldsTakesExactThenLeadingFields) {
  TIndexDefs defs;
  // For the field A, the index on "AB" is a decoy: whole field names are compared, not the
  // beginning of the text. "Desc" fits but is descending, so "A;B", which starts with A, is taken.
  defs.Add("AB", "AB", 0);
  defs.Add("Desc", "A", ixDescending);
  TIndexDef& ab = defs.Add("A_B", "A;B", 0);
  TIndexDef& ci = defs.Add("CI", "a;C", ixCaseInsensitive);
  EXPECT_EQ(defs.FindIndexForFields("A", false), &ab);  // not AB, not the descending one
  EXPECT_EQ(defs.FindIndexForFields("A", true), &ci);
  EXPECT_EQ(&defs.GetIndexForFields("a;b"), &ab);
  // B stands second in "A;B" and does not lead it. FindIndexForFields answers null, whereas
  // GetIndexForFields throws.
  EXPECT_EQ(defs.FindIndexForFields("B", false), nullptr);
  EXPECT_EQ(MessageOf([&] { defs.GetIndexForFields("B"); }), "Kein Index für die Felder 'B' vorhanden");
}

}  // namespace
}  // namespace varnis::platform
