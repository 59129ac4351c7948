// Whole-tree operations on expression trees: freeing, deep copying,
// comparing, turning a tree back into text, and locating nodes.
//
// A tree is reached through its root TExpToken (exp_token.h); operands hang
// in Left and Right, arguments in Arguments (entries may be nil). The tree
// owns every node below its root. The serialised form of a tree is in
// exp_serialize.h.
//
// Every walk here recurses once per tree level. Trees deeper than
// kExpMaxTreeDepth are neither built by the parser nor accepted from a peer,
// which keeps these walks inside the stack.
//
// Threads: plain functions over one tree; the caller keeps a tree to one
// thread at a time.
#pragma once

#include <string>

#include "engine/expr/exp_token.h"

namespace korvex {

// Frees the tree depth-first (left subtree, right subtree, each non-nil
// argument subtree, then the node) and sets root to nil. Referenced objects
// (Source, Query, ...) are not freed. A nil root does nothing.
void FreeExpression(TExpToken*& root);

// A deep copy of the tree (nil for nil): each node gets every field of its
// model (TExpToken::Assign), its operands and arguments are copies of the
// model's, a nil argument entry stays nil at the same index. Parent links are
// copied as they are, not re-pointed. The caller owns the copy; should the
// copy fail half-way, what was built is freed before the error propagates.
TExpToken* CopyExpression(const TExpToken* root);

// True when both are nil or the trees are equal: operands both absent or
// equal, argument lists of the same length with pairwise equal entries (two
// nil entries are equal, nil against a node is not), and the nodes the same
// by TExpToken::IsSameAs. Positions and links do not count.
bool ExpressionsEqual(const TExpToken* a, const TExpToken* b);

// The tree as text, for query plans and messages ("Name = 'x'",
// "Id IN (1 , 2 , 3)", "SUBSTRING(Name,2,3)", "EXTRACT(YEAR,d)"). Empty for
// nil.
std::string ExpressionToText(const TExpToken* root);

// The first column node (kind 5) depth-first: a unary operator's operand,
// Left before Right, arguments in order. Nil when there is none.
TExpToken* FindFirstColumnRef(TExpToken* root);

// The node whose source position is last: for a unary operator the result of
// its operand; for binary and compare operators the later (by Line, then
// Column) of the results of Left and Right, the right one on a tie; for every
// other kind the node itself. Nil for nil. Errors are reported at its
// position.
TExpToken* FindLastPositionedToken(TExpToken* root);

}  // namespace korvex
