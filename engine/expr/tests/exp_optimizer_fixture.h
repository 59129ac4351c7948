// Test fixture of the expression optimizer and of the optimized-versus-plain
// differential test: a fake table of a few rows whose columns cover the
// value types (every column NULL in some row), its resolver and column
// reader, the parser and verifier to write trees as text, and a compact
// description of a tree that shows what the optimizer decided (node kinds,
// prefix lengths, case flags, constant types, Overflow marks).
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/support/bcd.h"
#include "engine/support/engine_error.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_optimizer.h"
#include "engine/expr/exp_parser.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/exp_verifier.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"
#include "platform/core/byte_codec.h"
#include "platform/core/date_time.h"

namespace korvex::exp_optimizer_test {

using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::DecodeFixed64;
using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;
using varnis::platform::EncodeFixed64;

// The result of DateToDayNumber is dereferenced unchecked, so the arguments must form a real
// calendar date; Day(2020, 2, 29) works because 2020 is a leap year.
inline int32_t Day(int year, int month, int day) {
  return *varnis::platform::DateToDayNumber({year, month, day});
}
// Milliseconds since midnight: Ms(10, 30, 15, 250) is ((10 * 60 + 30) * 60 + 15) * 1000 + 250 =
// 37815250. The last millisecond of a day, 86399999, still fits 32 bits.
inline int32_t Ms(int h, int m, int s, int ms = 0) { return ((h * 60 + m) * 60 + s) * 1000 + ms; }
// A timestamp is one count of milliseconds held as a double. The day is widened before the
// multiplication, so the product is formed in floating point and not in 32 bits.
inline double StampOf(int32_t day, int32_t ms) { return static_cast<double>(day) * kMsPerEngineDay + ms; }

// ---- The table ---------------------------------------------------------------------

struct ColumnDef {
  const char* name;
  uint8_t type;
  uint8_t subtype;
  int32_t size;  // the declared storage size (strings: length + 1)
  // Decimal places of a BCD column. Resolve copies them to the token, and Read passes them to
  // CurrencyToBCD when it encodes a cell.
  uint8_t scale;
};

// The order matters: Resolve derives the field number from the position of an entry, so a column
// inserted in the middle renumbers those after it. The vector is built once and never changed, so
// the pointers that Find returns stay valid.
inline const std::vector<ColumnDef>& TableColumns() {
  static const std::vector<ColumnDef> columns = {
      {"Name", kFieldString, 0, 21, 0},    {"Code", kFieldString, 0, 11, 0},
      {"Notes", kFieldBlob, kSubtypeMemo, 8, 0},
      {"Active", kFieldBoolean, 0, 2, 0},  {"Small", kFieldSmallInt, 0, 2, 0},
      {"Qty", kFieldInteger, 0, 4, 0},     {"Count16", kFieldWord, 0, 2, 0},
      {"Big", kFieldLargeInt, 0, 8, 0},    {"Price", kFieldFloat, 0, 8, 0},
      {"Amount", kFieldBcd, 0, kBcdSize, 2},
      {"OrderDate", kFieldDate, 0, 4, 0},  {"StartTime", kFieldTime, 0, 4, 0},
      {"Stamp", kFieldTimestamp, 0, 8, 0},
  };
  return columns;
}

// One field of a row: absent means NULL.
struct Cell {
  // A cell sets the one member that fits its column: text for strings and memos, integer for
  // booleans, whole numbers, dates and times, real for floats and timestamps, currency for BCD.
  // Read looks only at the member the type calls for, so a value in another member would read as 0
  // or empty without the NULL flag.
  std::optional<std::string> text = {};
  std::optional<int64_t> integer = {};
  std::optional<double> real = {};
  std::optional<Currency> currency = {};
  // An empty text counts as a value because its optional is set: S("") is not NULL, while Null()
  // is.
  bool IsNull() const { return !text && !integer && !real && !currency; }
};
inline Cell S(std::string v) { return {.text = std::move(v)}; }
inline Cell I(int64_t v) { return {.integer = v}; }
inline Cell F(double v) { return {.real = v}; }
// The amount is in ten-thousandths: C(12500) is 1.25 and C(-35000) is -3.5.
inline Cell C(Currency v) { return {.currency = v}; }
inline Cell Null() { return {}; }

using Row = std::map<std::string, Cell>;

// The rows every expression is evaluated on. Row 1 is all NULL; the others
// hold ordinary values, bounds, texts with wildcard characters and mixed case.
inline const std::vector<Row>& TableRows() {
  // Keys must be spelled exactly as in TableColumns, because Read looks a cell up by the name in
  // the definition. A missing key reads as NULL, which is how the empty row works. In the texts,
  // the escape \xFC would swallow a hex digit right after it, so the next character must not be
  // one.
  static const std::vector<Row> rows = {
      {{"Name", S("Miller")}, {"Code", S("ab")}, {"Notes", S("memo text")}, {"Active", I(1)},
       {"Small", I(30000)}, {"Qty", I(7)}, {"Count16", I(65535)}, {"Big", I(5'000'000'000)},
       {"Price", F(2.5)}, {"Amount", C(12500)}, {"OrderDate", I(Day(2021, 1, 3))},
       {"StartTime", I(Ms(10, 30, 15, 250))}, {"Stamp", F(StampOf(Day(2021, 1, 3), 0))}},
      {},
      {{"Name", S("M\xFCller")}, {"Code", S("AB")}, {"Notes", S("")}, {"Active", I(0)},
       {"Small", I(-1)}, {"Qty", I(0)}, {"Count16", I(0)}, {"Big", I(-1)}, {"Price", F(-0.5)},
       {"Amount", C(0)}, {"OrderDate", I(Day(2020, 2, 29))}, {"StartTime", I(0)},
       {"Stamp", F(StampOf(Day(2020, 2, 29), Ms(12, 0, 0)))}},
      {{"Name", S("M\xFCl*")}, {"Code", S("a_b")}, {"Notes", S("x")}, {"Active", I(1)},
       {"Small", I(32767)}, {"Qty", I(2)}, {"Count16", I(5)}, {"Big", I(2)}, {"Price", F(2.9)},
       {"Amount", C(-35000)}, {"OrderDate", I(Day(1999, 12, 31))},
       {"StartTime", I(Ms(23, 59, 59, 999))}, {"Stamp", F(StampOf(Day(1999, 12, 31), Ms(23, 59, 59, 999)))}},
      {{"Name", S("")}, {"Code", S("ab%x")}, {"Notes", Null()}, {"Active", Null()},
       {"Small", I(100)}, {"Qty", I(100000)}, {"Count16", I(100)}, {"Big", I(100)},
       {"Price", F(100)}, {"Amount", C(1'000'000)}, {"OrderDate", I(Day(2021, 1, 4))},
       {"StartTime", Null()}, {"Stamp", F(StampOf(Day(2021, 1, 4), 0))}},
      {{"Name", S("abc*")}, {"Code", S("m\xFCl")}, {"Notes", S("ABC")}, {"Active", I(0)},
       {"Small", I(-32768)}, {"Qty", I(-7)}, {"Count16", Null()}, {"Big", Null()},
       {"Price", F(1e10)}, {"Amount", C(29000)}, {"OrderDate", Null()},
       {"StartTime", I(Ms(12, 0, 0))}, {"Stamp", Null()}},
  };
  return rows;
}

// Serves two stages: as the query owner it answers column lookups through Resolve, and as the
// value source it supplies cells through Read. Both callbacks are static and get the object back
// through their first argument.
class FakeTable : public TExpQueryOwner, public TExpValueSource {
 public:
  // Returns the first definition whose name CompareShortText finds equal, or nullptr for an
  // unknown name. Read then goes on with the name in the definition, not with the spelling in the
  // expression.
  static const ColumnDef* Find(std::string_view name) {
    for (const ColumnDef& def : TableColumns())
      if (CompareShortText(def.name, name) == 0) return &def;
    return nullptr;
  }

  // An unknown name returns false before anything is written to the token.
  static bool Resolve(TExpQueryOwner* data, TExpToken& column) {
    EXPECT_NE(dynamic_cast<FakeTable*>(data), nullptr);
    const ColumnDef* def = Find(column.Name);
    if (def == nullptr) return false;
    // Field numbers start at 1: Name is at distance 0 from the first definition and gets 1, Qty is
    // at distance 5 and gets 6.
    column.FieldNo = static_cast<int16_t>(def - TableColumns().data() + 1);
    column.TableName.clear();
    column.DataType = def->type;
    column.SubType = def->subtype;
    column.SetDataSize(def->size);
    column.Scale = def->scale;
    return true;
  }

  // The engine's reader: the stored form of the field, a text's size as its
  // length + 1, and for NULL the empty text or 0 with the flag set.
  static void Read(void* context, const void* record, TExpToken& column) {
    // The cast relies on the fixture storing a FakeTable* in env.Context; a pointer to one of the
    // two base classes could be a different address. In the same way, env.Record must point to a
    // Row.
    auto* table = static_cast<FakeTable*>(context);
    const Row& row = *static_cast<const Row*>(record);
    const ColumnDef* def = Find(column.Name);
    // A fatal assertion returns from the function at once, so the lines below can rely on def. It
    // compiles only because the function returns void.
    ASSERT_NE(def, nullptr) << column.Name;
    auto it = row.find(def->name);
    const Cell cell = it == row.end() ? Cell{} : it->second;
    column.Source = table;
    column.IsNull = cell.IsNull() ? 1 : 0;
    if (def->type == kFieldString || def->type == kFieldBlob) {
      const std::string text = cell.text.value_or("");
      // The size is set before the bytes are written, and the zero fill provides the terminator:
      // Miller gets size 7, six copied bytes and a 0. A NULL text ends up with size 1.
      column.SetDataSize(static_cast<int32_t>(text.size()) + 1);
      std::fill(column.Value.begin(), column.Value.end(), uint8_t{0});
      std::memcpy(column.Value.data(), text.data(), text.size());
      return;
    }
    column.SetDataSize(def->size);
    std::fill(column.Value.begin(), column.Value.end(), uint8_t{0});
    uint8_t* p = column.Value.data();
    switch (def->type) {
      case kFieldBoolean:
      case kFieldSmallInt:
      case kFieldWord:
        // The cast keeps the low 16 bits, so negative values are stored in two's complement: -1 in
        // a SmallInt has the same bytes, FFFF, as 65535 in a Word. Only the column type tells them
        // apart.
        EncodeFixed16(p, static_cast<uint16_t>(cell.integer.value_or(0)));
        break;
      case kFieldInteger:
      case kFieldDate:
      case kFieldTime:
        EncodeFixed32(p, static_cast<uint32_t>(cell.integer.value_or(0)));
        break;
      case kFieldLargeInt:
        EncodeFixed64(p, static_cast<uint64_t>(cell.integer.value_or(0)));
        break;
      case kFieldFloat:
      case kFieldTimestamp:
        EncodeFixed64(p, std::bit_cast<uint64_t>(cell.real.value_or(0)));
        break;
      case kFieldBcd:
        CurrencyToBCD(def->scale, p, cell.currency.value_or(0));
        break;
      default:
        break;
    }
  }
};

// ---- Describing trees --------------------------------------------------------------

inline std::string TypeTag(const TExpToken& n) {
  // The BCD tag includes the decimal places, so a constant folded to the wrong scale shows up as a
  // different text. Type 0 is what a bare NULL keeps when nothing gives it a type.
  switch (n.DataType) {
    case 0: return "null";
    case kFieldString: return "s";
    case kFieldDate: return "date";
    case kFieldBlob: return "memo";
    case kFieldBoolean: return "bool";
    case kFieldSmallInt: return "si";
    case kFieldInteger: return "i";
    case kFieldFloat: return "f";
    case kFieldBcd: return "bcd" + std::to_string(n.Scale);
    case kFieldTime: return "time";
    case kFieldTimestamp: return "ts";
    case kFieldWord: return "w";
    case kFieldLargeInt: return "li";
    default: return "t" + std::to_string(n.DataType);
  }
}

inline std::string OperatorWord(uint8_t code) {
  // Signs share their word with addition and subtraction; Describe keeps them apart by shape, -(x)
  // against (x - y).
  switch (code) {
    case kOpEqual: return "=";
    case kOpNotEqual: return "<>";
    case kOpGreater: return ">";
    case kOpLess: return "<";
    case kOpGreaterOrEqual: return ">=";
    case kOpLessOrEqual: return "<=";
    case kOpNot: return "NOT";
    case kOpAnd: return "AND";
    case kOpOr: return "OR";
    case kOpNegate: return "-";
    case kOpUnaryPlus: return "+";
    case kOpAdd: return "+";
    case kOpSubtract: return "-";
    case kOpMultiply: return "*";
    case kOpDivide: return "/";
    case kOpMod: return "MOD";
    default: return "op" + std::to_string(code);
  }
}

// Operators in parentheses with their operands; compare nodes as
// "=[prefix]" with "i" for case-insensitive; constants as Text:type with
// "!" for Overflow; lists and functions as Text(arguments).
inline std::string Describe(const TExpToken* n) {
  if (n == nullptr) return "nil";
  auto arguments = [&]() {
    std::string out = n->Text + "(";
    for (size_t i = 0; i < n->Arguments.size(); ++i) out += (i ? "," : "") + Describe(n->Arguments[i]);
    return out + ")";
  };
  switch (n->Kind) {
    case kTokenUnaryOperator: return OperatorWord(n->Code) + "(" + Describe(n->Left) + ")";
    case kTokenBinaryOperator:
      return "(" + Describe(n->Left) + " " + OperatorWord(n->Code) + " " + Describe(n->Right) + ")";
    case kTokenCompareOperator:
      // The brackets tell a compare node from a plain comparison, which prints without them. [0]
      // compares the whole texts, and [2i] compares the first two characters without regard to
      // case.
      return "(" + Describe(n->Left) + " " + OperatorWord(n->Code) + "[" + std::to_string(n->PrefixLength) +
             (n->CaseInsensitive ? "i" : "") + "] " + Describe(n->Right) + ")";
    case kTokenColumnName: return n->Name;
    case kTokenConstantValue: return n->Text + ":" + TypeTag(*n) + (n->Overflow ? "!" : "");
    case kTokenExtendedBinaryOperator:
    case kTokenFunctionName: return arguments();
    default: return "kind" + std::to_string(n->Kind);
  }
}

// ---- Fixture -----------------------------------------------------------------------

class OptimizerFixture : public ::testing::Test {
 protected:
  OptimizerFixture() : verifier(nullptr) {
    verifier.SetColumnResolver(&table, FakeTable::Resolve);
    parser.SetErrorCode(KORVEX_INVALIDFILTER);
    parser.SetContextText("filter expression");
    parser.SetQuery(&table);
    // Evaluation reads row 0 unless a test sets another Record. FloatErrorCode is the code that a
    // failed floating point operation raises, and FoldingErrorsPropagate checks for it.
    env = {.Record = &TableRows()[0],
           .Context = &table,
           .ColumnReader = FakeTable::Read,
           .LocaleId = 0,
           .CustomFunctions = nullptr,
           .FloatErrorCode = KORVEX_INVALIDFILTER,
           .TableName = "Orders"};
  }

  // Parsed and verified as a filter does it (conditions allowed, a bare
  // boolean value made a comparison with TRUE only when asked).
  TExpTree Verified(std::string_view text, MakeConditions makeConditions = MakeConditions::kNo) {
    parser.SetText(text, 1, 1);
    parser.NextToken();
    TExpTree tree = parser.ParseExpression(kParseConditions);
    // Without this check, a text that parses only in part would go on as a shorter expression and
    // could pass a test by accident.
    EXPECT_EQ(parser.TokenKind(), kScanEndOfText) << "text left after the expression: " << text;
    verifier.Verify(tree.get(), makeConditions, AllowNull::kYes);
    return tree;
  }

  TExpTree Optimized(const TExpToken* tree, TOptimizeOptions options = {}) {
    return OptimizeExpression(tree, env, options);
  }

  // Declared first, so that it is constructed before and destroyed after the members that are
  // given its address.
  FakeTable table;
  TExpressionParser parser;
  TExpressionVerifier verifier;
  TExpEvalEnvironment env;
};

}  // namespace korvex::exp_optimizer_test
