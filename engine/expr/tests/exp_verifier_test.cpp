// The expression verifier: operator types and sizes, type errors with their
// messages and positions, conditions made of bare values, date literals,
// constants that the compared type cannot hold, and trees of a bad shape.
// Function rules are in exp_verifier_functions_test.cpp.

#include "engine/expr/exp_verifier.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "engine/support/literals.h"
#include "engine/expr/tests/exp_verifier_fixture.h"
#include "platform/core/byte_codec.h"

namespace korvex {
namespace {

using namespace exp_verifier_test;

// Runs filter expressions through the verifier and checks what it leaves behind: types and sizes
// on each operator, resolved columns, rewritten conditions, converted literals, overflow flags, or
// the error raised. In most tests the fixture turns a text into a verified tree or hands back the
// error. The last ones build nodes by hand, because they need shapes or buffers that a text would
// not give. The fixture's verifier is shared state within a test, so resolver, error code and
// context must be set on it before the expression is verified. Tests differ mainly in whether bare
// values may become conditions and whether untyped NULLs are allowed.
class ExpVerifierTest : public VerifierFixture {};

// ---- Operators: result type, subtype, size and scale ----

TEST_F(ExpVerifierTest, OperatorsGiveTheirResultTypeSizeAndScale) {
  struct Case {
    const char* text;
    uint8_t type;
    uint8_t subtype;
    int32_t size;
    uint8_t scale;
  };
  // The rows pin down how operand types combine. A difference of two dates is a 4-byte Integer,
  // but a timestamp in it makes an 8-byte Float. Division of integers gives Float; BCD with an
  // integer stays BCD, and BCD with Float becomes Float. Adding scales 2 and 4 keeps the larger,
  // 4. Negation keeps the operand's type and subtype, so "-Id" is still AutoInc while "Id + 1" is
  // a plain Integer. A memo on either side makes the whole concatenation a memo.
  const Case cases[] = {
      {"OrderDate - OrderDate", kFieldInteger, 0, 4, 0},
      {"Stamp - OrderDate", kFieldFloat, 0, 8, 0},
      {"Qty / Qty", kFieldFloat, 0, 8, 0},
      {"Small * Big", kFieldLargeInt, 0, 8, 0},
      {"Code + Name", kFieldString, 0, 31, 0},
      {"Code || Name", kFieldString, 0, 31, 0},
      {"Notes + Name", kFieldBlob, kSubtypeMemo, 28, 0},
      {"Name + Notes", kFieldBlob, kSubtypeMemo, 28, 0},
      {"Amount + Amount4", kFieldBcd, 0, 34, 4},
      {"Amount * 2", kFieldBcd, 0, 34, 2},
      {"Amount / Qty", kFieldBcd, 0, 34, 2},
      {"Qty / Amount", kFieldBcd, 0, 34, 2},
      {"Amount / Price", kFieldFloat, 0, 8, 0},
      {"Cash * Qty", kFieldFloat, kSubtypeMoney, 8, 0},
      {"Qty - Cash", kFieldFloat, kSubtypeMoney, 8, 0},
      {"OrderDate + 1", kFieldDate, 0, 4, 0},
      {"1 + OrderDate", kFieldDate, 0, 4, 0},
      {"StartTime - StartTime", kFieldInteger, 0, 4, 0},
      {"Stamp - StartTime", kFieldFloat, 0, 8, 0},
      {"Stamp + 5", kFieldTimestamp, 0, 8, 0},
      {"Big MOD Qty", kFieldLargeInt, 0, 8, 0},
      {"Small MOD Count16", kFieldInteger, 0, 4, 0},
      {"Id + 1", kFieldInteger, 0, 4, 0},
      {"-Small", kFieldSmallInt, 0, 2, 0},
      {"-Id", kFieldInteger, kSubtypeAutoInc, 4, 0},
      {"-Amount", kFieldBcd, 0, 34, 2},
      {"NOT Active", kFieldBoolean, 0, 2, 0},
      {"Qty = 1", kFieldBoolean, 0, 2, 0},
      {"Name >= 'x' AND Active", kFieldBoolean, 0, 2, 0},
      {"Name LIKE 'a%'", kFieldBoolean, 0, 2, 0},
      {"Qty IN (1, 2)", kFieldBoolean, 0, 2, 0},
      {"Qty NOT BETWEEN 1 AND 2", kFieldBoolean, 0, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Conditions must stay off here: otherwise a root such as "-Small" would be wrapped in a
    // comparison with TRUE, and the checks below would see a 2-byte Boolean instead of the
    // SmallInt result.
    TExpTree tree = Verified(c.text, MakeConditions::kNo);
    EXPECT_EQ(tree->DataType, c.type);
    EXPECT_EQ(tree->SubType, c.subtype);
    EXPECT_EQ(tree->Size, c.size);
    EXPECT_EQ(tree->Scale, c.scale);
  }
}

TEST_F(ExpVerifierTest, SetsTheParentOfEveryNode) {
  TExpTree tree = Verified("Qty > 1 AND Name LIKE 'a%'");
  EXPECT_EQ(tree->Parent, nullptr);
  EXPECT_EQ(tree->Left->Parent, tree.get());
  EXPECT_EQ(tree->Left->Left->Parent, tree->Left);
  // LIKE keeps its operands in the argument list, not in Left and Right, so its pattern 'a%' is
  // argument 1. This covers the second way a child can hang below its parent.
  EXPECT_EQ(tree->Right->GetArgument(1)->Parent, tree->Right);
}

TEST_F(ExpVerifierTest, ResolvesColumnsThroughTheResolver) {
  TExpTree tree = Verified("Amount > 1", MakeConditions::kNo);
  // The size 34 and scale 2 checked here are the same values that "Amount * 2" yields in the
  // operator table, so a change to this column in the fixture shifts those rows as well.
  const TExpToken& column = *tree->Left;
  EXPECT_EQ(column.FieldNo, FieldNoOf("Amount"));
  EXPECT_EQ(column.DataType, kFieldBcd);
  EXPECT_EQ(column.Size, 34);
  EXPECT_EQ(column.Scale, 2);
}

TEST_F(ExpVerifierTest, LeavesColumnsAloneWithoutAResolver) {
  // With no resolver an unknown name is neither an error nor resolved: the field number stays 0.
  // Although conditions are on, the root also stays a plain column, since without a type it cannot
  // be recognised as Boolean or integer.
  verifier.SetColumnResolver(nullptr, nullptr);
  TExpTree tree = Verified("Foo", MakeConditions::kYes);
  EXPECT_EQ(tree->Kind, kTokenColumnName);
  EXPECT_EQ(tree->FieldNo, 0);
}

// ---- Type errors ----

TEST_F(ExpVerifierTest, RejectsOperandsWithMessagesListingTheAcceptedTypes) {
  const std::string kNumeric =
      "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression";
  const std::string kInteger = "NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression";
  struct Case {
    const char* text;
    std::string expected;  // the type list
    // Because the position is looked up by first occurrence, the quoted text of a new row must not
    // appear earlier in its expression, or the expected column will be wrong.
    const char* found;     // the node quoted, found at its first occurrence
  };
  // Which operand gets the blame is part of the contract. Usually the left operand sets the
  // accepted types and the right one is quoted, as in "Notes = Wide". When the left type cannot
  // take part at all, it is quoted itself, as in "Wide = 'x'" or "Picture > Data". The literal
  // '2001-02-30' names no calendar day, so it stays a string and fails against the date column.
  const Case cases[] = {
      {"Price = TRUE", kNumeric, "TRUE"},
      {"NOT Price", "NULL, Boolean expression", "Price"},
      {"Active AND Price", "NULL, Boolean expression", "Price"},
      {"'x' OR Active", "NULL, Boolean expression", "'x'"},
      {"Wide LIKE 'a%'", "NULL, FixedChar, GUID, or String expression", "Wide"},
      {"Name LIKE Qty", "NULL, Memo expression", "Qty"},
      {"OrderDate = '2001-02-30'", "NULL, Date, Time, or Timestamp expression", "'2001-02-30'"},
      {"StartTime > 'noon'", "NULL, Date, Time, or Timestamp expression", "'noon'"},
      {"Data = 'x'", "NULL expression", "'x'"},
      {"-Name = 'x'", kNumeric, "Name"},
      {"Qty MOD Price > 1", kInteger, "Price"},
      {"Price MOD 2 > 1", kInteger, "Price"},
      {"OrderDate + Price > OrderDate", kInteger, "Price"},
      {"Name + Qty = 'x'", "NULL, FixedChar, GUID, String, Memo, or BLOB expression", "Qty"},
      {"Notes = Wide", "NULL, FixedChar, GUID, or String expression", "Wide"},
      {"Raw = Name", "NULL, Bytes, or VarBytes expression", "Name"},
      {"StartTime = OrderDate", "NULL, Time expression", "OrderDate"},
      {"OrderDate < StartTime", "NULL, Date, or Timestamp expression", "StartTime"},
      {"Active = Price", "NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression",
       "Price"},
      {"Qty = 'x'",
       "NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
       "expression",
       "'x'"},
      {"Picture > Data",
       "NULL, FixedChar, GUID, String, Bytes, VarBytes, SmallInt, Word, AutoInc, Integer, "
       "LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, or BLOB expression",
       "Picture"},
      {"Active - 1 = 0",
       "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, BCD, Date, Time, or "
       "Timestamp expression",
       "Active"},
      {"Wide = 'x'",
       "NULL, FixedChar, GUID, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, "
       "Integer, LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, Graphic, or BLOB "
       "expression",
       "Wide"},
      {"Qty IN (1, 'x')",
       "NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
       "expression",
       "'x'"},
      {"Name BETWEEN 'a' AND 3", "NULL, FixedChar, GUID, String, Memo, or BLOB expression", "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const EKORVEXEngineError e = VerifyError(c.text);
    EXPECT_EQ(e.ErrorCode(), KORVEX_INVALIDFILTER);
    EXPECT_EQ(e.ErrorMessage(), "Expected " + c.expected + " but instead found " + c.found +
                                    " in filter expression");
    EXPECT_EQ(e.ErrorLine(), 1);
    EXPECT_EQ(e.ErrorColumn(), ColumnOf(c.text, c.found));
  }
}

TEST_F(ExpVerifierTest, AnUnknownColumnIsAKindError) {
  const EKORVEXEngineError e = VerifyError("Qty > 1 AND\n  Foo = 1");
  EXPECT_EQ(e.ErrorMessage(), "Expected column name but instead found Foo in filter expression");
  EXPECT_EQ(e.ErrorLine(), 2);
  EXPECT_EQ(e.ErrorColumn(), 3);
}

TEST_F(ExpVerifierTest, TheAllowNullFlagDecidesOverUntypedNulls) {
  // A BLOB that is no memo compares with nothing but an untyped NULL.
  EXPECT_NO_THROW(Verified("Data = NULL", MakeConditions::kYes, AllowNull::kYes));
  // The type list in the message starts with NULL whatever the flag says, so a refused NULL yields
  // a text that both expects and finds NULL.
  EXPECT_EQ(VerifyError("Data = NULL", MakeConditions::kYes, AllowNull::kNo).ErrorMessage(),
            "Expected NULL expression but instead found NULL in filter expression");
  EXPECT_EQ(VerifyError("NULL AND Active", MakeConditions::kYes, AllowNull::kNo).ErrorMessage(),
            "Expected NULL, Boolean expression but instead found NULL in filter expression");
  EXPECT_NO_THROW(Verified("Qty IS NULL", MakeConditions::kYes, AllowNull::kYes));
}

TEST_F(ExpVerifierTest, ErrorsCarryTheOwnersCodeNamesAndContext) {
  verifier.SetErrorCode(KORVEX_SQLPARSE);
  verifier.SetContextText("SELECT SQL statement");
  verifier.SetDatabaseName("Shop");
  verifier.SetTableName("orders");
  const EKORVEXEngineError e = VerifyError("Price = TRUE");
  EXPECT_EQ(e.ErrorCode(), KORVEX_SQLPARSE);
  EXPECT_EQ(e.ErrorDatabaseName(), "Shop");
  EXPECT_EQ(e.ErrorTableName(), "orders");
  // The tail is 24 characters long: " in " is 4 and the context text is 20. Changing the context
  // text means changing this number too.
  EXPECT_EQ(e.ErrorMessage().substr(e.ErrorMessage().size() - 24), " in SELECT SQL statement");
}

TEST_F(ExpVerifierTest, MessagesAreCutTo255Characters) {
  // With its quotes the literal has 402 characters, so quoting it alone passes the limit. The cut
  // takes the end of the message, including the context, and keeps the beginning.
  const std::string longText = "'" + std::string(400, 'x') + "'";
  const EKORVEXEngineError e = VerifyError("Qty = " + longText);
  EXPECT_EQ(e.ErrorMessage().size(), 255u);
  EXPECT_EQ(e.ErrorMessage().substr(0, 9), "Expected ");
}

// ---- Bare values as conditions ----

TEST_F(ExpVerifierTest, BareBooleanAndIntegerValuesBecomeComparisonsWithTrue) {
  struct Case {
    const char* text;
    const char* result;
  };
  // A value counts as a condition at the root and as an operand of AND, OR or NOT. For NOT the
  // operand is rewritten, not the NOT itself, so "NOT Active" reads "NOT Active = TRUE" and means
  // NOT (Active = TRUE).
  const Case cases[] = {
      {"Active", "Active = TRUE"},
      {"Qty > 1 AND Active", "Qty > 1 AND Active = TRUE"},
      {"Price > 1 AND 1", "Price > 1 AND 1 = TRUE"},
      {"Small OR Big", "Small = TRUE OR Big = TRUE"},
      {"NOT Active", "NOT Active = TRUE"},
      {"NOT Qty", "NOT Qty = TRUE"},
      {"Active = FALSE", "Active = FALSE"},            // inside a comparison: left alone
      {"Price > 1 AND Name = 'x'", "Price > 1 AND Name = 'x'"},
      {"IF(Active, 1, 2) = 1", "IF(Active,1,2) = 1"},  // an argument is no condition
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The temporary tree lives until the end of the full expression, so the raw pointer from get()
    // is valid while the text is made. Storing that pointer in a variable first would leave it
    // dangling.
    EXPECT_EQ(ExpressionToText(Verified(c.text).get()), c.result);
  }
  EXPECT_EQ(ExpressionToText(Verified("Active", MakeConditions::kNo).get()), "Active");
}

TEST_F(ExpVerifierTest, TheRewrittenNodeOwnsTheValueThroughItsLeftOperand) {
  TExpTree tree = Verified("Price > 1 AND Active");
  // The value's own node is turned into the comparison and a copy of the value moves below it. The
  // AND above therefore keeps its existing link to this node, and Parent still points to the AND.
  TExpToken& condition = *tree->Right;
  ASSERT_EQ(condition.Kind, kTokenBinaryOperator);
  EXPECT_EQ(condition.Code, kOpEqual);
  EXPECT_EQ(condition.DataType, kFieldBoolean);
  EXPECT_EQ(condition.Size, 2);
  EXPECT_TRUE(condition.Name.empty());
  EXPECT_EQ(condition.Parent, tree.get());
  ASSERT_NE(condition.Left, nullptr);
  EXPECT_EQ(condition.Left->Kind, kTokenColumnName);
  EXPECT_EQ(condition.Left->FieldNo, FieldNoOf("Active"));
  EXPECT_EQ(condition.Left->Parent, &condition);
  // Both nodes keep the source position of the bare value, so a later error on either one still
  // points at the text the user wrote.
  EXPECT_EQ(condition.Left->Column, condition.Column);
  ASSERT_NE(condition.Right, nullptr);
  EXPECT_EQ(condition.Right->Kind, kTokenConstantValue);
  EXPECT_EQ(condition.Right->DataType, kFieldBoolean);
  EXPECT_EQ(condition.Right->Value[0], 1);
  EXPECT_EQ(condition.Right->Parent, &condition);

  // The operands of a rewritten function now hang below the copy.
  TExpTree call = Verified("TEXTSEARCH('a' IN Name)");
  ASSERT_EQ(call->Kind, kTokenBinaryOperator);
  ASSERT_EQ(call->Left->Kind, kTokenFunctionName);
  // Moving the arguments to the copy must also reset their Parent; otherwise they would still
  // point at the node that is now the comparison.
  EXPECT_EQ(call->Left->GetArgument(1)->Parent, call->Left);
  // The comparison must give up its argument list, or two nodes would claim the same operands.
  EXPECT_TRUE(call->Arguments.empty());
}

// ---- Date and time literals ----

TEST_F(ExpVerifierTest, DateLiteralsTakeTheTypeOfTheDateOperand) {
  TExpTree tree = Verified("OrderDate = '2001-02-03'");
  const TExpToken& literal = *tree->Right;
  EXPECT_EQ(literal.DataType, kFieldDate);
  EXPECT_EQ(literal.Size, 4);
  EXPECT_EQ(static_cast<int32_t>(varnis::platform::DecodeFixed32(literal.Value.data())),
            EngineTextToDayNumber("2001-02-03"));
  // Conversion replaces the type, size and value, but the text stays as written, quotes included.
  EXPECT_EQ(literal.Text, "'2001-02-03'");

  // The literal is converted on whichever side it stands, so the date or time operand may come
  // second.
  TExpTree reversed = Verified("'10:30' < StartTime");
  EXPECT_EQ(reversed->Left->DataType, kFieldTime);
  EXPECT_EQ(static_cast<int32_t>(varnis::platform::DecodeFixed32(reversed->Left->Value.data())),
            EngineTextToTimeMs("10:30"));

  // Argument 0 is the tested value and 1 and 2 are the bounds. The second bound has no time part,
  // yet it still becomes an 8-byte timestamp because the type comes from the tested column.
  TExpTree between = Verified("Stamp BETWEEN '2001-02-03 10:00' AND '2001-02-04'");
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(between->GetArgument(i)->DataType, kFieldTimestamp);
    EXPECT_EQ(between->GetArgument(i)->Size, 8);
  }
}

// ---- Constants that the compared operand's type cannot hold ----

// The Overflow flags of the tree's constants, depth-first, as "0"/"1".
std::string OverflowFlags(const TExpToken* node) {
  // Accepting null lets the recursion run over absent operands and empty argument entries without
  // checks at the calls.
  if (node == nullptr) return "";
  std::string flags = node->Kind == kTokenConstantValue ? std::string(1, '0' + node->Overflow) : "";
  // A node's own flag goes after its Left and Right but before its arguments. For "Qty IN (1, 2.5,
  // 10000000000)" the column adds nothing and the three items give "0", "1" and "1", hence "011".
  flags = OverflowFlags(node->Left) + OverflowFlags(node->Right) + flags;
  for (const TExpToken* argument : node->Arguments) flags += OverflowFlags(argument);
  return flags;
}

TEST_F(ExpVerifierTest, MarksConstantsTheComparedTypeCannotHold) {
  struct Case {
    const char* text;
    const char* flags;  // per constant, in tree order
  };
  // A constant is unfit when it is out of range or would lose digits. "Price = 9007199254740993"
  // is 2^53 + 1, which a double cannot hold, while 2^53 fits. Amount has scale 2, so 1.005 is
  // unfit; 0.29 fits, although 0.29 * 100 in binary floating point falls just below 29, so
  // truncating there would flag it wrongly.
  const Case cases[] = {
      {"Small = 100000", "1"},
      {"Small = 32767", "0"},
      {"Small < 100000", "1"},
      {"100000 = Small", "1"},
      {"Count16 = 70000", "1"},
      {"Qty = 2.9", "1"},
      {"Qty >= 2.0", "0"},
      {"Qty = 10000000000", "1"},
      {"Big = 1.5", "1"},
      {"Big = 9223372036854775807", "0"},
      {"Price = 2.9", "0"},
      {"Price = 9007199254740993", "1"},
      {"Price = 9007199254740992", "0"},
      {"Amount = 1.005", "1"},
      {"Amount = 0.29", "0"},
      {"Amount4 = 1.005", "0"},
      {"Amount = 1000000000000000", "1"},
      {"Qty = TRUE", "1"},
      {"Active = 5", "0"},
      {"Qty IN (1, 2.5, 10000000000)", "011"},
      {"Small BETWEEN 1 AND 40000", "01"},
      {"Small NOT IN (-1, 65536)", "01"},
      {"OrderDate = '2001-02-03'", "0"},
      {"Qty", "1"},     // becomes Qty = TRUE: TRUE stands for "non-zero"
      {"Active", "0"},  // Active = TRUE
      {"Qty + 100000 > 5", "00"},  // integer arithmetic holds both
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(OverflowFlags(Verified(c.text).get()), c.flags);
  }
}

TEST_F(ExpVerifierTest, AnUnfitConstantKeepsItsOwnTypeAndValue) {
  TExpTree tree = Verified("Small = 100000");
  const TExpToken& constant = *tree->Right;
  EXPECT_EQ(constant.DataType, kFieldInteger);
  EXPECT_EQ(constant.Size, 4);
  // The value must not be squeezed into the column's type: 100000 cut to 16 bits would read as
  // -31072 and could match real rows.
  EXPECT_EQ(ExpIntegerValue(constant), 100000);
}

// ---- Trees of a bad shape (a remote peer's, or a bug's) ----

TEST_F(ExpVerifierTest, AMissingOperandIsAnErrorNotACrash) {
  struct Case {
    const char* name;
    // The builder returns an unowned node; the loop below puts it into a tree at once, which then
    // frees it.
    std::function<TExpToken*()> build;
    const char* message;
  };
  // A missing child has no text or position of its own, so each expected message quotes the
  // operator or function that lacks it.
  const Case cases[] = {
      {"binary without right",
       [] {
         TExpToken* node = NewNode(kTokenBinaryOperator, kOpEqual, "=");
         node->Left = NewNode(kTokenConstantValue, 0, "1");
         return node;
       },
       "Expected expression but instead found = in filter expression"},
      {"unary without operand", [] { return NewNode(kTokenUnaryOperator, kOpNot, "NOT"); },
       "Expected expression but instead found NOT in filter expression"},
      {"IN without items",
       [] {
         TExpToken* node = NewNode(kTokenExtendedBinaryOperator, kOpInList, "IN");
         // Argument 0 is the tested value, so this list has a left side but not a single item to
         // compare it with.
         node->SetArgument(0, NewNode(kTokenConstantValue, 0, "1"));
         return node;
       },
       "Expected expression but instead found IN in filter expression"},
      {"BETWEEN with one bound",
       [] {
         TExpToken* node = NewNode(kTokenExtendedBinaryOperator, kOpBetween, "BETWEEN");
         node->SetArgument(0, NewNode(kTokenConstantValue, 0, "1"));
         node->SetArgument(1, NewNode(kTokenConstantValue, 0, "1"));
         return node;
       },
       "Expected expression but instead found BETWEEN in filter expression"},
      {"SUBSTRING without arguments",
       [] { return NewNode(kTokenFunctionName, kFuncSubstring, "SUBSTRING"); },
       "Expected expression but instead found SUBSTRING in filter expression"},
      {"COALESCE with a nil entry",
       [] {
         TExpToken* node = NewNode(kTokenFunctionName, kFuncCoalesce, "COALESCE");
         // Setting entry 1 alone leaves entry 0 null. The list is then not empty, so checking its
         // length is not enough: each entry has to be tested before use.
         node->SetArgument(1, NewNode(kTokenConstantValue, 0, "1"));
         return node;
       },
       "Expected expression but instead found COALESCE in filter expression"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TExpTree tree(c.build());
    try {
      verifier.Verify(tree.get(), MakeConditions::kYes, AllowNull::kYes);
      // This failure is non-fatal, so the remaining shapes are still tried. Verification stops at
      // the missing child by throwing, and the tree outside the try block is freed either way.
      ADD_FAILURE() << "no error";
    } catch (const EKORVEXEngineError& e) {
      EXPECT_EQ(e.ErrorMessage(), c.message);
    }
  }
}

TEST_F(ExpVerifierTest, ValuesAreReadOnlyWithinTheirBuffers) {
  // A string literal whose buffer was freed (size 0) meets a date.
  TExpTree tree(NewNode(kTokenBinaryOperator, kOpEqual, "="));
  tree->Left = NewColumn("OrderDate");
  tree->Right = NewNode(kTokenConstantValue, 0, "'x'");
  tree->Right->DataType = kFieldString;
  // Size still claims 4 bytes while the capacity is set to 0 below. Code that trusted Size would
  // read past the buffer; the literal must instead count as no valid date and give the ordinary
  // type error.
  tree->Right->Size = 4;
  tree->Right->SetDataCapacity(0);
  EXPECT_EQ(VerifyTreeError(tree.get()).ErrorMessage(),
            "Expected NULL, Date, Time, or Timestamp expression but instead found 'x' in filter "
            "expression");

  // An integer constant without a buffer has no value to judge.
  TExpTree small(NewNode(kTokenBinaryOperator, kOpEqual, "="));
  small->Left = NewColumn("Small");
  // The text says 100000, which a SmallInt cannot hold, but the flag is expected to stay 0: the
  // judgement rests on the value buffer, not on the text. Unlike the date case above, this is no
  // error, so an exception from Verify would fail the test.
  small->Right = NewNode(kTokenConstantValue, 0, "100000");
  small->Right->DataType = kFieldInteger;
  small->Right->Size = 4;
  small->Right->SetDataCapacity(0);
  verifier.Verify(small.get(), MakeConditions::kYes, AllowNull::kYes);
  EXPECT_EQ(small->Right->Overflow, 0);
}

}  // namespace
}  // namespace korvex
