// Whole-tree operations: freeing, copying, equality, text and locating.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/expr/exp_tree.h"
#include "engine/expr/tests/exp_tree_builders.h"

namespace korvex {
namespace {

using namespace exp_test;

// The variable is passed by reference, so FreeExpression can set it to null itself, and a second
// call on the same variable would take the nil path tried first.
TEST(ExpTreeTest, FreeExpressionClearsTheVariable) {
  TExpToken* root = nullptr;
  FreeExpression(root);  // nil does nothing
  EXPECT_EQ(root, nullptr);
  root = KitchenSinkTree();
  FreeExpression(root);  // every node once (ASan checks leaks and double frees)
  EXPECT_EQ(root, nullptr);
}

TEST(ExpTreeTest, FreeExpressionCopesWithVeryDeepTrees) {
  // Freeing needs no depth limit: it also cleans up after failed builds.
  TExpToken* root = Integer(0);
  // Each pass hands the old root to a new minus node as its Left, so the tree ends as one chain of
  // 30,001 nodes with the constant at the bottom. A free that called itself once per level would
  // need as many stack frames.
  for (int i = 0; i < 30'000; ++i) root = Unary(kOpNegate, "-", root);
  FreeExpression(root);
  EXPECT_EQ(root, nullptr);
}

TEST(ExpTreeTest, CopyIsDeepAndIndependent) {
  EXPECT_EQ(CopyExpression(nullptr), nullptr);
  TreeHolder model(KitchenSinkTree());
  TExpToken parentMark;
  // Parent points out of the tree to a local token, which tells two possible results apart: a copy
  // that relinked its parents would hold a node of the new tree, whereas the expected one is this
  // same address.
  model->Left->Parent = &parentMark;
  TreeHolder copy(CopyExpression(model.get()));
  ASSERT_NE(copy.get(), nullptr);
  EXPECT_TRUE(ExpressionsEqual(model.get(), copy.get()));
  EXPECT_EQ(ExpressionToText(model.get()), ExpressionToText(copy.get()));
  // New nodes all the way down, nil entries kept in place, parents as they were.
  EXPECT_NE(copy->Left, model->Left);
  EXPECT_EQ(copy->Left->Parent, &parentMark);
  // Right is the <> node and its Left the CONCAT call. The eight arguments are TRIM, CAST,
  // EXTRACT, nil, the long text, the node without text, PI and CASE, so index 3 is the nil entry
  // and index 1 the CAST, whose own arguments 1 and 2 are nil.
  TExpToken* modelConcat = model->Right->Left;
  TExpToken* copyConcat = copy->Right->Left;
  ASSERT_EQ(copyConcat->ArgumentCount(), modelConcat->ArgumentCount());
  EXPECT_EQ(copyConcat->GetArgument(3), nullptr);
  EXPECT_NE(copyConcat->GetArgument(1), modelConcat->GetArgument(1));
  EXPECT_EQ(copyConcat->GetArgument(1)->GetArgument(1), nullptr);
  // Changing the copy leaves the model alone.
  copyConcat->GetArgument(0)->Text = "changed";
  EXPECT_EQ(modelConcat->GetArgument(0)->Text, "TRIM");
  // A function's name is written from its Text, so the one changed node must show in the text of
  // the whole tree.
  EXPECT_NE(ExpressionToText(model.get()), ExpressionToText(copy.get()));
}

TEST(ExpTreeTest, EqualityRules) {
  struct Case {
    const char* name;
    // These are factories, not finished trees: each call makes fresh nodes, so the "same tree" row
    // compares two separate trees and each holder has its own to free.
    std::function<TExpToken*()> a, b;
    bool equal;
  };
  auto compare = [] { return Binary(kOpEqual, "=", Column("A"), Integer(1)); };
  // The row with nil entries on both sides pairs column A with column a and expects equality, so
  // names are compared without regard to case. Argument lists have to agree in length and slot by
  // slot: a nil entry matches a nil entry but not the constant 3.
  const Case cases[] = {
      {"nil and nil", [] { return nullptr; }, [] { return nullptr; }, true},
      {"nil and a node", [] { return nullptr; }, [] { return Integer(1); }, false},
      {"a node and nil", [] { return Integer(1); }, [] { return nullptr; }, false},
      {"same tree", compare, compare, true},
      {"other positions",
       compare,
       [&] {
         // Positions change on the operator and on one operand, and the trees still count as
         // equal.
         TExpToken* t = compare();
         t->Line = 4;
         t->Right->Column = 30;
         return t;
       },
       true},
      {"other constant", compare, [] { return Binary(kOpEqual, "=", Column("A"), Integer(2)); }, false},
      {"left operand missing", compare, [] { return Binary(kOpEqual, "=", nullptr, Integer(1)); }, false},
      {"more arguments",
       [] { return Function(kFuncConcat, "CONCAT", {Column("A")}); },
       [] { return Function(kFuncConcat, "CONCAT", {Column("A"), Column("B")}); }, false},
      {"nil entries on both sides",
       [] { return Function(kFuncCast, "CAST", {Column("A"), nullptr}); },
       [] { return Function(kFuncCast, "CAST", {Column("a"), nullptr}); }, true},
      {"nil entry against a node",
       [] { return Function(kFuncCast, "CAST", {Column("A"), nullptr}); },
       [] { return Function(kFuncCast, "CAST", {Column("A"), Integer(3)}); }, false},
      {"whole kitchen sink", [] { return KitchenSinkTree(); }, [] { return KitchenSinkTree(); }, true},
  };
  for (const Case& c : cases) {
    TreeHolder a(c.a());
    TreeHolder b(c.b());
    EXPECT_EQ(ExpressionsEqual(a.get(), b.get()), c.equal) << c.name;
  }
}

TEST(ExpTreeTest, TextOfEveryForm) {
  struct Case {
    const char* name;
    std::function<TExpToken*()> make;
    const char* text;
  };
  // Operators are printed from the node's Text as it stands, which is why NOT  BETWEEN keeps its
  // two spaces. Some forms also depend on Code: the three TRIM rows share one Text, and the code
  // picks LEADING, TRAILING or BOTH. IS NULL is a binary node with a NULL constant on its right,
  // and both are written, giving "A IS NULL NULL". The Text of a unary minus already holds the
  // operand, so the operand is not printed again.
  const Case cases[] = {
      {"nil", [] { return nullptr; }, ""},
      {"comparison", [] { return Binary(kOpEqual, "=", Column("Name"), String("x")); }, "Name = 'x'"},
      {"qualified column", [] { return Column("Name", "Customers"); }, "Customers.Name"},
      {"IN list",
       [] { return Extended(kOpInList, "IN", {Column("Id"), Integer(1), Integer(2), Integer(3)}); },
       "Id IN (1 , 2 , 3)"},
      {"NOT IN list with one item",
       [] { return Extended(kOpNotInList, "NOT IN", {Column("Id"), Integer(1)}); }, "Id NOT IN (1)"},
      {"IN sub-query",
       [] { return Extended(kOpInSubQuery, "IN", {Column("Id"), Column("SELECT Id FROM T")}); },
       "Id IN SELECT Id FROM T"},
      {"BETWEEN", [] { return Extended(kOpBetween, "BETWEEN", {Column("X"), Integer(1), Integer(5)}); },
       "X BETWEEN 1 AND 5"},
      {"NOT BETWEEN", [] { return Extended(kOpNotBetween, "NOT  BETWEEN", {Column("X"), Integer(1), Integer(5)}); },
       "X NOT  BETWEEN 1 AND 5"},
      {"LIKE with escape", [] { return Extended(kOpLike, "LIKE", {Column("A"), String("a%"), String("\\")}); },
       "A LIKE 'a%' '\\'"},
      {"NOT", [] { return Unary(kOpNot, "NOT", Column("Flag")); }, "NOT Flag"},
      {"unary minus holds its operand", [] { return Unary(kOpNegate, "-X", Column("X")); }, "-X"},
      {"arithmetic",
       [] { return Binary(kOpAdd, "+", Column("A"), Binary(kOpMultiply, "*", Integer(2), Column("B"))); },
       "A + 2 * B"},
      {"concatenation", [] { return Binary(kOpAdd, "|", Column("A"), Column("B")); }, "A | B"},
      {"IS NULL", [] { return Binary(kOpEqual, "IS NULL", Column("A"), Null()); }, "A IS NULL NULL"},
      {"function", [] { return Function(kFuncSubstring, "SUBSTRING", {Column("Name"), Integer(2), Integer(3)}); },
       "SUBSTRING(Name,2,3)"},
      {"function without arguments", [] { return Function(kFuncPi, "PI", {}); }, "PI()"},
      {"TRIM LEADING", [] { return Function(kFuncLTrim, "TRIM", {String(" "), Column("A")}); },
       "TRIM(LEADING ' ',A)"},
      {"TRIM TRAILING", [] { return Function(kFuncRTrim, "TRIM", {String("x"), Column("A")}); },
       "TRIM(TRAILING 'x',A)"},
      {"TRIM BOTH", [] { return Function(kFuncAllTrim, "TRIM", {String(" "), Column("A")}); },
       "TRIM(BOTH ' ',A)"},
      {"EXTRACT YEAR", [] { return Function(kFuncExtractYear, "EXTRACT", {Column("d")}); }, "EXTRACT(YEAR,d)"},
      {"EXTRACT MSECOND", [] { return Function(kFuncExtractMSecond, "EXTRACT", {Column("t")}); },
       "EXTRACT(MSECOND,t)"},
      {"EXTRACT DAYOFWEEK", [] { return Function(kFuncExtractDayOfWeek, "EXTRACT", {Column("t")}); },
       "EXTRACT(DAYOFWEEK,t)"},
      {"CAST to fixed text",
       [] {
         // The target of a CAST is read from the node's own type, subtype and size, not from an
         // argument. The size counts the terminating zero, so 11 bytes give CHAR(10).
         TExpToken* t = Function(kFuncCast, "CAST", {Column("A")});
         t->DataType = kFieldString;
         t->SubType = kSubtypeFixedText;
         t->SetDataSize(11);
         return t;
       },
       "CAST(A,CHAR(10))"},
      {"CAST to integer",
       [] {
         TExpToken* t = Function(kFuncCast, "CAST", {String("5")});
         t->DataType = kFieldInteger;
         t->SetDataSize(4);
         return t;
       },
       "CAST('5',INTEGER)"},
      {"nested",
       [] {
         // Nesting is written without parentheses: NOT stands over the whole comparison in the
         // tree, yet the text is just NOT A < 3.
         return Binary(kOpAnd, "AND", Unary(kOpNot, "NOT", Binary(kOpLess, "<", Column("A"), Integer(3))),
                       Function(kFuncUpper, "UPPER", {Column("B")}));
       },
       "NOT A < 3 AND UPPER(B)"},
  };
  for (const Case& c : cases) {
    TreeHolder tree(c.make());
    EXPECT_EQ(ExpressionToText(tree.get()), c.text) << c.name;
  }
}

TEST(ExpTreeTest, FindFirstColumnRefSearchesDepthFirst) {
  struct Case {
    const char* name;
    std::function<TExpToken*()> make;
    const char* found;  // nullptr: none
  };
  // In the BETWEEN row the search passes a constant and a nil entry before it reaches B, and it
  // stops there without going on to C. Arguments are searched to any depth the rows try, so a
  // column inside UPPER inside CONCAT is found too.
  const Case cases[] = {
      {"column alone", [] { return Column("A"); }, "A"},
      {"constant alone", [] { return Integer(1); }, nullptr},
      {"left before right", [] { return Binary(kOpEqual, "=", Column("L"), Column("R")); }, "L"},
      {"right when the left has none", [] { return Binary(kOpEqual, "=", Integer(1), Column("R")); }, "R"},
      {"through NOT", [] { return Unary(kOpNot, "NOT", Binary(kOpEqual, "=", Integer(1), Column("N"))); }, "N"},
      {"arguments in order",
       [] { return Extended(kOpBetween, "BETWEEN", {Integer(1), nullptr, Column("B"), Column("C")}); }, "B"},
      {"function arguments",
       [] { return Function(kFuncConcat, "CONCAT", {String("x"), Function(kFuncUpper, "UPPER", {Column("U")})}); },
       "U"},
      {"compare operator", [] { return Binary(kOpEqual, "=", Column("P"), String("a"), kTokenCompareOperator); },
       "P"},
  };
  for (const Case& c : cases) {
    TreeHolder tree(c.make());
    TExpToken* found = FindFirstColumnRef(tree.get());
    // A null expectation needs its own branch, because comparing a std::string with a null const
    // char* is undefined.
    if (c.found == nullptr) {
      EXPECT_EQ(found, nullptr) << c.name;
    } else {
      ASSERT_NE(found, nullptr) << c.name;
      EXPECT_EQ(found->Name, c.found) << c.name;
    }
  }
  EXPECT_EQ(FindFirstColumnRef(nullptr), nullptr);
}

TEST(ExpTreeTest, FindLastPositionedTokenComparesLineThenColumn) {
  struct Case {
    const char* name;
    int32_t leftLine, leftColumn, rightLine, rightColumn;
    const char* found;
  };
  // The line is compared first and the column only on a tie, so (2,1) comes after (1,50). When
  // both are equal, as in (3,4) against (3,4), the right operand wins.
  const Case cases[] = {
      {"later on the same line", 1, 1, 1, 5, "b"},
      {"earlier on the same line", 1, 9, 1, 5, "a"},
      {"later line wins over column", 2, 1, 1, 50, "a"},
      {"equal positions give the right one", 3, 4, 3, 4, "b"},
  };
  for (const Case& c : cases) {
    TreeHolder tree(Binary(kOpEqual, "=", Column("a", {}, c.leftLine, c.leftColumn),
                           Column("b", {}, c.rightLine, c.rightColumn)));
    TExpToken* found = FindLastPositionedToken(tree.get());
    ASSERT_NE(found, nullptr) << c.name;
    EXPECT_EQ(found->Name, c.found) << c.name;
  }
}

TEST(ExpTreeTest, FindLastPositionedTokenDescendsOnlyThroughOperators) {
  TreeHolder tree(Unary(kOpNot, "NOT",
                        Binary(kOpAnd, "AND", Column("a", {}, 1, 5),
                               Function(kFuncUpper, "UPPER", {Column("inner", {}, 1, 40)}))));
  // Function gives its node the default position 1,1, which would place it before a at column 5.
  // At column 11 it comes after a but still before inner at column 40, so a search that entered
  // the arguments would return inner and fail the check.
  tree->Left->Right->Line = 1;
  tree->Left->Right->Column = 11;
  TExpToken* found = FindLastPositionedToken(tree.get());
  // The function node stands for itself; its arguments are not searched.
  EXPECT_EQ(found, tree->Left->Right);
  EXPECT_EQ(FindLastPositionedToken(nullptr), nullptr);
}

}  // namespace
}  // namespace korvex
