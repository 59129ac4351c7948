// Test fixture of the expression evaluator and the built-in functions: a
// fake cursor with one record whose columns cover every type (each type also
// as a NULL column), its column reader that counts reads, and the parser and
// verifier to write trees as text. Hand-built nodes serve where a tree must
// have a shape the parser never makes (compare nodes, malformed trees).
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/support/bcd.h"
#include "engine/support/engine_error.h"
#include "engine/expr/exp_builtins.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_parser.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/exp_verifier.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"
#include "platform/core/byte_codec.h"
#include "platform/core/date_time.h"

namespace korvex::exp_evaluator_test {

using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::DecodeFixed64;
using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;
using varnis::platform::EncodeFixed64;

// ---- Values --------------------------------------------------------------------------

inline int32_t DayNumber(int year, int month, int day) {
  // The date must exist in the calendar: the result is dereferenced without a test for an empty
  // one.
  return *varnis::platform::DateToDayNumber({year, month, day});
}
// For example 10:30:15.250 gives ((10 * 60 + 30) * 60 + 15) * 1000 + 250 = 37815250.
inline int32_t TimeMs(int h, int m, int s, int ms) { return ((h * 60 + m) * 60 + s) * 1000 + ms; }
// The day number is widened to double before the multiplication, so the milliseconds of a
// present-day date cannot overflow 32 bits.
inline double TimestampMs(int year, int month, int day, int32_t ms) {
  return static_cast<double>(DayNumber(year, month, day)) * kMsPerEngineDay + ms;
}

// Sets a node's type and value in place (the size of the type, or of the
// text with its zero).
struct Typed {
  // The other setters call this first and write their bytes afterwards, because the whole value
  // buffer is cleared here. The clearing also removes what a longer earlier value left behind, and
  // resetting IsNull lets a node that was NULL take a value again.
  static void Set(TExpToken& n, uint8_t type, int32_t size, uint8_t subtype = 0, uint8_t scale = 0) {
    n.DataType = type;
    n.SubType = subtype;
    n.Scale = scale;
    n.SetDataSize(size);
    std::memset(n.Value.data(), 0, n.Value.size());
    n.IsNull = 0;
  }
  static void Int(TExpToken& n, int32_t v) {
    Set(n, kFieldInteger, 4);
    EncodeFixed32(n.Value.data(), static_cast<uint32_t>(v));
  }
  static void Small(TExpToken& n, int16_t v) {
    Set(n, kFieldSmallInt, 2);
    EncodeFixed16(n.Value.data(), static_cast<uint16_t>(v));
  }
  static void Word(TExpToken& n, uint16_t v) {
    Set(n, kFieldWord, 2);
    EncodeFixed16(n.Value.data(), v);
  }
  static void Large(TExpToken& n, int64_t v) {
    Set(n, kFieldLargeInt, 8);
    EncodeFixed64(n.Value.data(), static_cast<uint64_t>(v));
  }
  static void Float(TExpToken& n, double v, uint8_t subtype = 0) {
    Set(n, kFieldFloat, 8, subtype);
    EncodeFixed64(n.Value.data(), std::bit_cast<uint64_t>(v));
  }
  static void Bool(TExpToken& n, bool v) {
    Set(n, kFieldBoolean, 2);
    EncodeFixed16(n.Value.data(), v ? 1 : 0);
  }
  // The amount comes in ten-thousandths whatever the scale: 12500 with scale 2 is 1.25, and 10000
  // is 1 with scale 0 as well as with scale 4.
  static void Bcd(TExpToken& n, Currency c, uint8_t scale) {
    Set(n, kFieldBcd, kBcdSize, 0, scale);
    CurrencyToBCD(scale, n.Value.data(), c);
  }
  static void Date(TExpToken& n, int32_t day) {
    Set(n, kFieldDate, 4);
    EncodeFixed32(n.Value.data(), static_cast<uint32_t>(day));
  }
  static void Time(TExpToken& n, int32_t ms) {
    Set(n, kFieldTime, 4);
    EncodeFixed32(n.Value.data(), static_cast<uint32_t>(ms));
  }
  static void Timestamp(TExpToken& n, double ms) {
    Set(n, kFieldTimestamp, 8);
    EncodeFixed64(n.Value.data(), std::bit_cast<uint64_t>(ms));
  }
  // A text of `declared` characters at most (size declared + 1); the value
  // itself may be shorter.
  static void Text(TExpToken& n, std::string_view v, int32_t declared = 0, uint8_t type = kFieldString,
                   uint8_t subtype = 0) {
    // "Miller" declared as 20 gives size 21, while "memo text" declared as 0 falls back to its own
    // length and gives 9 + 1 = 10.
    const int32_t size = std::max<int32_t>(declared, static_cast<int32_t>(v.size())) + 1;
    Set(n, type, size, subtype);
    // No terminator is written: the bytes after the text are zero because Set has just cleared the
    // buffer.
    std::memcpy(n.Value.data(), v.data(), v.size());
  }
  static void Bytes(TExpToken& n, std::vector<uint8_t> v, uint8_t type = kFieldBytes) {
    Set(n, type, static_cast<int32_t>(v.size()));
    std::memcpy(n.Value.data(), v.data(), v.size());
  }
  // The engine's NULL: zero bytes and the flag.
  static void MakeNull(TExpToken& n) {
    // The type must be set before this call, as it stays in place and decides about the size
    // below. A text shrinks to size 1, just its closing zero, so a NULL column declared with 20
    // characters reports 1 and not 21; other types keep their size.
    std::memset(n.Value.data(), 0, n.Value.size());
    if (n.DataType == kFieldString || n.DataType == kFieldBlob) n.SetDataSize(1);
    n.IsNull = 1;
  }
};

// Readers of a computed node.
inline int64_t IntOf(const TExpToken& n) {
  // The width and the sign follow the type. A word or boolean is widened unsigned, so 65535 stays
  // 65535 instead of turning into -1. The default branch reads four signed bytes, which also
  // serves dates and times. IsNull is not looked at here; Matches tests it first.
  switch (n.DataType) {
    case kFieldSmallInt: return static_cast<int16_t>(DecodeFixed16(n.Value.data()));
    case kFieldWord:
    case kFieldBoolean: return DecodeFixed16(n.Value.data());
    case kFieldLargeInt: return static_cast<int64_t>(DecodeFixed64(n.Value.data()));
    default: return static_cast<int32_t>(DecodeFixed32(n.Value.data()));
  }
}
inline double FloatOf(const TExpToken& n) { return std::bit_cast<double>(DecodeFixed64(n.Value.data())); }
inline Currency CurrencyOfNode(const TExpToken& n) { return BCDToCurrency(n.Value.data()); }
inline std::string TextOfNode(const TExpToken& n) {
  const auto* p = reinterpret_cast<const char*>(n.Value.data());
  // The text ends at the first zero byte, at the node's size or at the end of the buffer,
  // whichever comes first. A negative size counts as 0 and gives an empty text. Trailing blanks
  // are kept, so "abc  " comes back with five characters.
  return std::string(p, strnlen(p, std::min<size_t>(static_cast<size_t>(std::max(n.Size, 0)), n.Value.size())));
}

// What a test expects of a computed node.
struct Expected {
  enum class Kind { kBool, kInt, kFloat, kText, kNull, kBcd } kind;
  // Shared by three kinds: 0 or 1 for a boolean, the number itself for an integer, ten-thousandths
  // for a BCD.
  int64_t i = 0;
  double f = 0;
  std::string t = {};
  uint8_t type = 0;  // for kInt and kFloat: the exact type wanted (0: any)
  uint8_t scale = 0;
};
inline Expected B(bool v) { return {.kind = Expected::Kind::kBool, .i = v}; }
// By default the width of the integer is left open; give a type where the test is about the result
// type too.
inline Expected I(int64_t v, uint8_t type = 0) { return {.kind = Expected::Kind::kInt, .i = v, .type = type}; }
// Unlike I, this wants kFieldFloat unless told otherwise. Give kFieldTimestamp for a timestamp,
// which is stored as the same eight-byte double.
inline Expected F(double v, uint8_t type = kFieldFloat) {
  return {.kind = Expected::Kind::kFloat, .f = v, .type = type};
}
inline Expected T(std::string v) { return {.kind = Expected::Kind::kText, .t = std::move(v)}; }
inline Expected N() { return {.kind = Expected::Kind::kNull}; }
// A BCD value in ten-thousandths with its scale.
inline Expected C(Currency v, uint8_t scale) {
  return {.kind = Expected::Kind::kBcd, .i = v, .scale = scale};
}

inline ::testing::AssertionResult Matches(const TExpToken& n, const Expected& e) {
  using K = Expected::Kind;
  auto fail = [&](const std::string& what) {
    return ::testing::AssertionFailure()
           << what << " (type " << int(n.DataType) << ", null " << int(n.IsNull) << ")";
  };
  // NULL is settled before the kinds are told apart: an expected NULL accepts a node of whatever
  // type, and an unexpected one fails before its zero bytes could pass for 0, false or an empty
  // text.
  if (e.kind == K::kNull) return n.IsNull ? ::testing::AssertionSuccess() : fail("expected NULL");
  if (n.IsNull) return fail("unexpected NULL");
  switch (e.kind) {
    case K::kBool:
      if (n.DataType != kFieldBoolean) return fail("expected a boolean");
      if (IntOf(n) != e.i) return fail("boolean is " + std::to_string(IntOf(n)));
      break;
    case K::kInt:
      if (e.type != 0 && n.DataType != e.type) return fail("wrong integer type");
      if (IntOf(n) != e.i) return fail("integer is " + std::to_string(IntOf(n)));
      break;
    case K::kFloat:
      if (e.type != 0 && n.DataType != e.type) return fail("wrong float type");
      // The comparison is exact, without a tolerance, so the expected value must be the very
      // double that the evaluation yields. A NaN matches nothing, not even an expected NaN.
      if (FloatOf(n) != e.f) return fail("float is " + std::to_string(FloatOf(n)));
      break;
    case K::kText:
      if (n.DataType != kFieldString && n.DataType != kFieldBlob) return fail("expected a text");
      if (TextOfNode(n) != e.t) return fail("text is '" + TextOfNode(n) + "'");
      break;
    case K::kBcd:
      if (n.DataType != kFieldBcd) return fail("expected a BCD");
      if (CurrencyOfNode(n) != e.i) return fail("currency is " + std::to_string(CurrencyOfNode(n)));
      // The places are compared apart from the amount, since 1.25 with two places and 1.2500 with
      // four are the same currency value. They sit in the low six bits of the second byte; the
      // mask drops the upper two.
      if ((n.Value[1] & 0x3F) != e.scale) return fail("BCD places " + std::to_string(n.Value[1] & 0x3F));
      break;
    default:
      break;
  }
  return ::testing::AssertionSuccess();
}

// ---- The fake cursor ------------------------------------------------------------------

// One record of a table with a column of every type and a NULL twin of each.
class FakeCursor : public TExpQueryOwner, public TExpValueSource, public TExpCursorServices {
 public:
  // Field numbers follow the order of these calls, starting at 1 (Name is 1, Code is 2), so a
  // column inserted in the middle shifts the numbers of those after it. Tests should ask FieldNo
  // instead of writing a number down.
  FakeCursor() {
    Add("Name", [](TExpToken& n) { Typed::Text(n, "Miller", 20); });
    Add("Code", [](TExpToken& n) { Typed::Text(n, "ab", 10); });
    Add("Blank", [](TExpToken& n) { Typed::Text(n, "   ", 10); });
    Add("Fixed", [](TExpToken& n) { Typed::Text(n, "abc  ", 5, kFieldString, kSubtypeFixedText); });
    Add("Notes", [](TExpToken& n) { Typed::Text(n, "memo text", 0, kFieldBlob, kSubtypeMemo); });
    Add("Active", [](TExpToken& n) { Typed::Bool(n, true); });
    Add("Off", [](TExpToken& n) { Typed::Bool(n, false); });
    // Doubled this is 60000, beyond the 32767 that a 16-bit signed integer holds.
    Add("Small", [](TExpToken& n) { Typed::Small(n, 30000); });
    Add("MinSmall", [](TExpToken& n) { Typed::Small(n, -32768); });
    Add("Qty", [](TExpToken& n) { Typed::Int(n, 7); });
    Add("Neg", [](TExpToken& n) { Typed::Int(n, -7); });
    Add("MaxInt", [](TExpToken& n) { Typed::Int(n, 2147483647); });
    // Its positive counterpart, 2147483648, does not fit into 32 bits; the same holds for MinSmall
    // and MinBig in their own widths.
    Add("MinInt", [](TExpToken& n) { Typed::Int(n, INT32_MIN); });
    Add("Count16", [](TExpToken& n) { Typed::Word(n, 65535); });
    Add("Big", [](TExpToken& n) { Typed::Large(n, 5'000'000'000); });
    Add("MinBig", [](TExpToken& n) { Typed::Large(n, INT64_MIN); });
    Add("Price", [](TExpToken& n) { Typed::Float(n, 2.5); });
    Add("Cash", [](TExpToken& n) { Typed::Float(n, -2.5, kSubtypeMoney); });
    Add("Amount", [](TExpToken& n) { Typed::Bcd(n, 12500, 2); });      // 1.25
    Add("Amount0", [](TExpToken& n) { Typed::Bcd(n, 10000, 0); });     // 1
    Add("One4", [](TExpToken& n) { Typed::Bcd(n, 10000, 4); });        // 1.0000
    Add("Three4", [](TExpToken& n) { Typed::Bcd(n, 30000, 4); });      // 3.0000
    Add("Half2", [](TExpToken& n) { Typed::Bcd(n, 5000, 2); });        // 0.50
    Add("OrderDate", [](TExpToken& n) { Typed::Date(n, DayNumber(2021, 1, 3)); });  // a Sunday
    Add("StartTime", [](TExpToken& n) { Typed::Time(n, TimeMs(10, 30, 15, 250)); });
    // Midnight of the day in OrderDate, so both columns denote the same moment in different types.
    // Stamp2 is one and a half days later.
    Add("Stamp", [](TExpToken& n) { Typed::Timestamp(n, TimestampMs(2021, 1, 3, 0)); });
    Add("Stamp2", [](TExpToken& n) { Typed::Timestamp(n, TimestampMs(2021, 1, 4, TimeMs(12, 0, 0, 0))); });
    Add("Raw", [](TExpToken& n) { Typed::Bytes(n, {1, 2, 3, 4}); });
    // Differs from Raw in the last byte alone, so a comparison has to reach the end to tell them
    // apart. VarRaw has the bytes of Raw under another type.
    Add("Raw2", [](TExpToken& n) { Typed::Bytes(n, {1, 2, 3, 5}); });
    Add("VarRaw", [](TExpToken& n) { Typed::Bytes(n, {1, 2, 3, 4}, kFieldVarBytes); });
    // NULL twins, as the engine reads them: typed, zero bytes, flagged.
    Add("NoName", [](TExpToken& n) { Typed::Text(n, "", 20); }, true);
    Add("NoCode", [](TExpToken& n) { Typed::Text(n, "", 10); }, true);
    Add("NoFlag", [](TExpToken& n) { Typed::Bool(n, false); }, true);
    Add("NoQty", [](TExpToken& n) { Typed::Int(n, 0); }, true);
    Add("NoBig", [](TExpToken& n) { Typed::Large(n, 0); }, true);
    Add("NoPrice", [](TExpToken& n) { Typed::Float(n, 0); }, true);
    Add("NoAmount", [](TExpToken& n) { Typed::Bcd(n, 0, 2); }, true);
    Add("NoDate", [](TExpToken& n) { Typed::Date(n, 0); }, true);
    Add("NoTime", [](TExpToken& n) { Typed::Time(n, 0); }, true);
    Add("NoStamp", [](TExpToken& n) { Typed::Timestamp(n, 0); }, true);
  }

  // The column's current value (tests change it between evaluations).
  TExpToken& Column(const std::string& name) { return *columns_.at(name).value; }
  // An unknown name throws std::out_of_range, here as in Column.
  int16_t FieldNo(const std::string& name) const { return columns_.at(name).fieldNo; }
  // The counts add up over the life of the cursor, so a test of a second evaluation must compare
  // with the count before it. A name that was not read gives 0, and so does a misspelled one.
  int Reads(const std::string& name) const {
    auto it = reads_.find(name);
    return it == reads_.end() ? 0 : it->second;
  }

  // The verifier's resolver: types the column node like the field.
  static bool Resolve(TExpQueryOwner* data, TExpToken& column) {
    auto* cursor = dynamic_cast<FakeCursor*>(data);
    // The name must match exactly, including its case: "price" does not find Price.
    auto it = cursor->columns_.find(column.Name);
    if (it == cursor->columns_.end()) return false;
    // Type, size and scale are taken as they are at verification. A test that gives a column
    // another type or a longer text must do so before it verifies the tree; a later change reaches
    // the node through Read alone.
    const TExpToken& field = *it->second.value;
    column.FieldNo = it->second.fieldNo;
    // A table qualifier is dropped without being compared with the cursor's table.
    column.TableName.clear();
    column.DataType = field.DataType;
    column.SubType = field.SubType;
    column.SetDataSize(field.Size);
    column.Scale = field.Scale;
    return true;
  }

  // The column reader: the record's value, the size of the text, the flag.
  static void Read(void* context, const void* record, TExpToken& column) {
    // The context must have been converted to void* from a FakeCursor pointer. A pointer to one of
    // the base classes may hold another address, and this cast would not correct it.
    auto* cursor = static_cast<FakeCursor*>(context);
    // A wrong record pointer fails the test but does not stop the read.
    EXPECT_EQ(record, cursor->RecordBuffer());
    ++cursor->reads_[column.Name];
    // The value is fetched anew at each read, which is how a change made through Column shows up
    // in the next evaluation of the same tree.
    column.AssignValue(cursor->Column(column.Name));
    column.Source = cursor;
  }

  // The address merely identifies the record, and Read compares it; the values themselves live in
  // the column nodes.
  const void* RecordBuffer() const { return &record_; }

  // TExpCursorServices
  std::string SourceTableName() const override { return "Orders"; }
  bool TextSearch(int16_t fieldNo, std::string_view fieldName, std::string_view searchText,
                  std::string_view columnText) override {
    // Each call of TextSearch or TextOccurs overwrites this, so a test sees the arguments of the
    // latest one.
    lastSearch = {fieldNo, std::string(fieldName), std::string(searchText), std::string(columnText)};
    // A plain search that respects case. An empty search text is found at position 0 and gives
    // true, whereas TextOccurs counts 0 for it.
    return columnText.find(searchText) != std::string_view::npos;
  }
  uint32_t TextOccurs(int16_t fieldNo, std::string_view fieldName, std::string_view searchText,
                      std::string_view columnText) override {
    lastSearch = {fieldNo, std::string(fieldName), std::string(searchText), std::string(columnText)};
    uint32_t n = 0;
    // Matches do not overlap, as the search resumes behind the one found: "aa" occurs twice in
    // "aaaa" and once in "aaa". The test for an empty search text is needed because p would then
    // stay where it is and the loop would not end.
    for (size_t p = columnText.find(searchText); !searchText.empty() && p != std::string_view::npos;
         p = columnText.find(searchText, p + searchText.size()))
      ++n;
    return n;
  }
  int32_t GetLastAutoInc() override { return lastAutoInc; }

  struct SearchCall {
    int16_t fieldNo = 0;
    std::string fieldName, searchText, columnText;
  } lastSearch;
  // Tests may set this to choose what GetLastAutoInc returns.
  int32_t lastAutoInc = 41;

 private:
  struct Entry {
    std::unique_ptr<TExpToken> value;
    int16_t fieldNo;
  };
  template <typename Init>
  void Add(const std::string& name, Init init, bool null = false) {
    auto node = std::make_unique<TExpToken>();
    init(*node);
    // This has to follow init, because MakeNull looks at the type that init sets and wipes the
    // value it wrote.
    if (null) Typed::MakeNull(*node);
    // Taken before the insertion, so the first column gets 1. Names must be unique: emplace
    // ignores a name that is already there and keeps the earlier column.
    const auto number = static_cast<int16_t>(columns_.size() + 1);
    columns_.emplace(name, Entry{std::move(node), number});
  }

  std::map<std::string, Entry> columns_;
  std::map<std::string, int> reads_;
  int record_ = 0;
};

// ---- Fixture ---------------------------------------------------------------------------

class EvaluatorFixture : public ::testing::Test {
 protected:
  EvaluatorFixture() : verifier(nullptr) {
    // The verifier and the environment keep pointing at this fixture's cursor, so both resolve and
    // read the same columns.
    verifier.SetColumnResolver(&cursor, FakeCursor::Resolve);
    parser.SetErrorCode(KORVEX_INVALIDFILTER);
    parser.SetContextText("filter expression");
    // Record has to be the cursor's own buffer, as Read checks for that address.
    env = {.Record = cursor.RecordBuffer(),
           .Context = &cursor,
           .ColumnReader = FakeCursor::Read,
           .LocaleId = 0,
           .CustomFunctions = nullptr,
           .FloatErrorCode = KORVEX_INVALIDFILTER,
           .TableName = "Orders"};
  }

  // Parsed (aggregates and conditions allowed) and verified, not evaluated.
  TExpTree Verified(std::string_view text) {
    // The first token must be loaded before ParseExpression is called, which starts from the
    // current token.
    parser.SetText(text, 1, 1);
    parser.NextToken();
    TExpTree tree = parser.ParseExpression(kParseAggregates | kParseConditions);
    // The parser stops where the expression ends, so without this check a text with a stray rest
    // would pass on the strength of its first part.
    EXPECT_EQ(parser.TokenKind(), kScanEndOfText) << "text left after the expression: " << text;
    // Conditions are not rewritten: a bare value stays the value itself.
    verifier.Verify(tree.get(), MakeConditions::kNo, AllowNull::kYes);
    return tree;
  }

  // Parsed, verified and evaluated once.
  TExpTree Evaluated(std::string_view text) {
    TExpTree tree = Verified(text);
    // The result lands in the root node, which is why Matches can look at the tree itself. An
    // error raised here passes to the caller; use EvaluationError where one is expected.
    EvaluateExpression(*tree, env);
    return tree;
  }

  ::testing::AssertionResult Yields(std::string_view text, const Expected& expected) {
    TExpTree tree = Evaluated(text);
    ::testing::AssertionResult result = Matches(*tree, expected);
    // Names the expression in the message, since many cases may run through the same assertion
    // line.
    if (!result) result << " for " << text;
    return result;
  }

  // The engine error that evaluating the tree raises.
  EKORVEXEngineError EvaluationError(TExpToken& root) {
    // The caller verifies or builds the tree beforehand, so an error of the parser or verifier
    // cannot be mistaken for one of the evaluation. Exceptions of other types are not caught.
    try {
      EvaluateExpression(root, env);
    } catch (const EKORVEXEngineError& e) {
      return e;
    }
    // Marks the test as failed without leaving it; the blank error below merely gives the caller
    // something to inspect.
    ADD_FAILURE() << "the evaluation raised no error";
    return EKORVEXEngineError(ErrorContext{});
  }

  // Declared first so that it is built before, and destroyed after, the verifier and the
  // environment that point to it.
  FakeCursor cursor;
  TExpressionParser parser;
  TExpressionVerifier verifier;
  TExpEvalEnvironment env;
};

// One row of a value table.
struct ValueCase {
  // Not owned, so it should be a string literal or other text that outlives the table.
  const char* text;
  Expected expected;
};

}  // namespace korvex::exp_evaluator_test
