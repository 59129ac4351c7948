// The cursor's expression side on a real table of a database: its parser and
// verifier over the table's fields, LASTAUTOINC from the data header, custom
// functions through the engine's hook (a long text reaching the hook as memo
// bytes beside the parameter block), TEXTSEARCH and TEXTOCCURS by the
// full-text word rules, and computed fields of records read through the
// cursor with their guard against recursion.
#include "engine/core/data_cursor.h"
#include "engine/core/table_structure.h"

#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/session.h"
#include "engine/core/tests/database_peer.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::MakeField;
using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::EncodeFixed32;

// Record layout of the table "orders": ID (auto-increment), NAME
// VARCHAR(20), QTY INTEGER.
constexpr uint16_t kIdAt = 25;
constexpr uint16_t kNameAt = 30;
constexpr uint16_t kQtyAt = 52;

class CursorExpression : public ::testing::Test {
 protected:
  CursorExpression() {
    testing::UseShortLockRetries(engine_);
    engine_.SetFunctionsLoader([](TCustomFunctionTable& table, size_t) {
      TCustomFunction memoLength{.Name = "MemoLength", .ResultType = kFieldInteger, .ParamCount = 2};
      memoLength.Params[0] = {kFieldString, kSubtypeNone};
      memoLength.Params[1] = {kFieldInteger, kSubtypeNone};
      table.Add(memoLength);
      TCustomFunction twice{.Name = "Twice", .ResultType = kFieldInteger, .ParamCount = 1};
      twice.Params[0] = {kFieldInteger, kSubtypeNone};
      table.Add(twice);
    });
    engine_.Startup(kDefaultLockFileName, TServerSettings{});
    session_ = &engine_.CreateSession();
    database_ = &session_->OpenDirectory("db", dir_.path(), true, false, false);

    TTableDefinition definition;
    definition.Fields.push_back(MakeField(1, "ID", kFieldInteger, kSubtypeAutoInc, 0, 4, kIdAt));
    definition.Fields.push_back(MakeField(2, "NAME", kFieldString, 0, 20, 21, kNameAt));
    definition.Fields.push_back(MakeField(3, "QTY", kFieldInteger, 0, 0, 4, kQtyAt));
    definition.Indexes.push_back(TIndexDesc::DefaultPrimary());
    definition.Options.IndexPageSize = 1024;
    definition.Options.BlobBlockSize = 512;
    database_->CloseTable(database_->CreateTable("orders", definition, false), false, false, false, false);
    cursor_ = std::make_unique<TDataCursor>(*database_, false);
    cursor_->SetTableName("orders");
    cursor_->OpenCursor();
  }
  ~CursorExpression() override {
    cursor_.reset();
    session_->CloseDirectory(database_);
  }

  // Appends a record as the record writes will: under the write bracket,
  // the next auto-increment value and RecordID, a slot, the record count,
  // the key of the primary index, then the flush.
  void Append(const std::string& name, std::optional<int32_t> qty) {
    std::vector<uint8_t> record(cursor_->RecordSize(), 0);
    TDataCursor::WriteScope write(*cursor_);
    const int32_t id = cursor_->GetLastAutoInc() + 1;
    cursor_->SetLastAutoInc(id);
    record[kIdAt] = 1;
    EncodeFixed32(record.data() + kIdAt + 1, static_cast<uint32_t>(id));
    record[kNameAt] = 1;
    std::memcpy(record.data() + kNameAt + 1, name.data(), std::min<size_t>(name.size(), 20));
    record[kQtyAt] = qty ? 1 : 0;
    EncodeFixed32(record.data() + kQtyAt + 1, static_cast<uint32_t>(qty.value_or(0)));
    TDataCursor::SetRecordID(record.data(), cursor_->NextRecordID());
    int32_t number = 0;
    TRecord* slot = cursor_->AllocRecordSlot(number);
    slot->SetData(record.data());
    cursor_->ReleaseRecord(slot);
    cursor_->IncTableRecordCount();
    TKeyBuffer key{};
    cursor_->BuildKey(record.data(), key.data());
    cursor_->InsertKey(key.data(), number);
    cursor_->FlushBuffers(false, false, true, true, false);
    cursor_->Resync();
  }

  // The first and the next record, read through the cursor into record_.
  void First() {
    cursor_->SetToBegin();
    Next();
  }
  void Next() {
    record_.assign(cursor_->RecordSize(), 0);
    ASSERT_EQ(cursor_->GetNextRecord(record_.data()), TDataCursor::kRecordDelivered);
  }

  // Parsed and verified by the cursor's own parser and verifier.
  TExpTree Verified(std::string_view text) {
    TExpressionParser& parser = cursor_->ExpressionParser();
    parser.SetText(text, 1, 1);
    parser.NextToken();
    TExpTree tree = parser.ParseExpression(kFilterParseOptions);
    cursor_->ExpressionVerifier().Verify(tree.get(), MakeConditions::kNo, AllowNull::kYes);
    return tree;
  }

  // Evaluated against the cursor's current record.
  TExpToken& Evaluate(TExpTree& tree) {
    EvaluateExpression(*tree, cursor_->ExpressionEnvironment(record_.data(), KORVEX_INVALIDFILTER));
    return *tree;
  }

  static int32_t IntegerOf(const TExpToken& node) {
    return static_cast<int32_t>(DecodeFixed32(node.Value.data()));
  }
  static std::string TextOf(const TExpToken& node) {
    return std::string(reinterpret_cast<const char*>(node.Value.data()),
                       strnlen(reinterpret_cast<const char*>(node.Value.data()), node.Value.size()));
  }

  varnis::testing::TempDir dir_;
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* database_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<uint8_t> record_;  // the record last read
};

TEST_F(CursorExpression, ColumnsResolveToTheTablesFieldsAndReadTheCurrentRecord) {
  Append("Miller", 7);
  Append("Smith", std::nullopt);
  First();

  TExpTree name = Verified("NAME");
  EXPECT_EQ(name->FieldNo, 2);
  EXPECT_EQ(name->DataType, kFieldString);
  EXPECT_EQ(name->Source, static_cast<TExpValueSource*>(cursor_.get()));
  EXPECT_EQ(TextOf(Evaluate(name)), "Miller");
  EXPECT_EQ(name->Size, 7);  // the text and its zero

  TExpTree sum = Verified("QTY * 2 + RecordID");
  EXPECT_EQ(IntegerOf(Evaluate(sum)), 15);

  Next();
  TExpTree qty = Verified("QTY");
  Evaluate(qty);
  EXPECT_EQ(qty->IsNull, 1);
  EXPECT_EQ(TextOf(Evaluate(name)), "Smith");

  // A name the table does not have is the filter's error.
  try {
    Verified("PRICE > 1");
    ADD_FAILURE() << "an unknown column was accepted";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_INVALIDFILTER);
  }
}

TEST_F(CursorExpression, LastAutoIncIsTheDataHeadersValue) {
  Append("a", 1);
  Append("b", 2);
  Append("c", 3);
  TExpTree tree = Verified("LASTAUTOINC('orders')");
  // A filter's verifier binds no table; the value is then 0.
  EXPECT_EQ(IntegerOf(Evaluate(tree)), 0);
  // Bound to the cursor (as an SQL source table answers for its cursor).
  tree->Source = cursor_.get();
  EXPECT_EQ(IntegerOf(Evaluate(tree)), 3);
  cursor_->SetLastAutoInc(41);
  EXPECT_EQ(IntegerOf(Evaluate(tree)), 41);
  EXPECT_EQ(cursor_->GetLastAutoInc(), 41);
}

TEST_F(CursorExpression, ACustomFunctionGetsALongTextAsMemoBytesBesideTheParameterBlock) {
  Append("abcdefghij", 5);
  First();
  struct Seen {
    std::string name;
    std::vector<uint8_t> values;
    std::vector<std::vector<uint8_t>> memos;
    uint8_t type = 0, subtype = 0;
    int32_t limit = 0;
  } seen;
  engine_.SetOnCustomFunction([&](const TCustomFunctionCall& call) -> std::optional<std::vector<uint8_t>> {
    seen.name = std::string(call.Name);
    seen.values.assign(call.ParamValues.begin(), call.ParamValues.end());
    for (const auto& bytes : call.ParamMemoBytes) seen.memos.emplace_back(bytes.begin(), bytes.end());
    seen.type = call.ParamDescriptors[kParamDescTypeOffset];
    seen.subtype = call.ParamDescriptors[kParamDescSubtypeOffset];
    seen.limit = call.DescriptorLimit;
    // The memo's length from its slot plus the integer parameter.
    const uint32_t length = DecodeFixed32(call.ParamValues.data() + 1);
    const uint32_t qty = DecodeFixed32(call.ParamValues.data() + 1 + 8 + 1);
    std::vector<uint8_t> result(4);
    EncodeFixed32(result.data(), length + qty);
    return result;
  });

  // 60 copies of the name: 600 characters, beyond a text parameter.
  TExpTree tree = Verified("memolength(REPEAT(NAME, 60), QTY)");
  EXPECT_EQ(IntegerOf(Evaluate(tree)), 605);
  EXPECT_EQ(seen.name, "MEMOLENGTH");
  EXPECT_EQ(seen.limit, kCustomFunctionDescriptorLimit);
  EXPECT_EQ(seen.type, kFieldBlob);
  EXPECT_EQ(seen.subtype, kSubtypeMemo);
  ASSERT_EQ(seen.values.size(), 1u + 8 + 1 + 4);
  EXPECT_EQ(seen.values[0], 1);                                  // has a value
  EXPECT_EQ(DecodeFixed32(seen.values.data() + 1), 600u);        // length
  EXPECT_EQ(DecodeFixed32(seen.values.data() + 5), 0u);          // no address
  std::string expected;
  for (int i = 0; i < 60; ++i) expected += "abcdefghij";
  ASSERT_EQ(seen.memos.size(), 2u);
  EXPECT_EQ(std::string(seen.memos[0].begin(), seen.memos[0].end()), expected);
  EXPECT_TRUE(seen.memos[1].empty());

  // The verifier checks the arguments against the declared parameters.
  try {
    Verified("Twice(NAME)");
    ADD_FAILURE() << "a text was passed for an integer parameter";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_INVALIDFILTER);
  }

  // Without a hook the engine's answer is NULL.
  engine_.SetOnCustomFunction(nullptr);
  Evaluate(tree);
  EXPECT_EQ(tree->IsNull, 1);
}

TEST_F(CursorExpression, TextSearchAndTextOccursFollowTheWordRules) {
  Append("red fox, the Red hen", 1);  // all 20 characters
  First();
  struct Case {
    const char* text;
    int32_t expected;
  };
  const Case cases[] = {
      {"TEXTSEARCH('red fox' IN NAME)", 1},
      {"TEXTSEARCH('RED HEN' IN NAME)", 1},  // case is ignored
      {"TEXTSEARCH('red cat' IN NAME)", 0},  // every word must occur
      {"TEXTSEARCH('the' IN NAME)", 1},      // a stop word needs nothing
      {"TEXTSEARCH('fo*' IN NAME)", 1},      // a prefix
      {"TEXTSEARCH('ca*' IN NAME)", 0},
      {"TEXTSEARCH('' IN NAME)", 1},         // no words: true
      {"TEXTOCCURS('red' IN NAME)", 2},
      {"TEXTOCCURS('red fox' IN NAME)", 3},
      {"TEXTOCCURS('h* f*' IN NAME)", 2},
      {"TEXTOCCURS('the' IN NAME)", 0},      // stop words count nothing
      {"TEXTOCCURS('cat' IN NAME)", 0},
  };
  for (const Case& c : cases) {
    TExpTree tree = Verified(c.text);
    EXPECT_EQ(static_cast<int32_t>(DecodeFixed16(Evaluate(tree).Value.data())), c.expected) << c.text;
  }

  // The table's own stop words count: "fox" becomes one, "the" no longer is.
  TLocaleStringList stopWords;
  stopWords.Add("FOX");
  const CharSet spaceChars = cursor_->GetSpaceChars();
  const CharSet includeChars = cursor_->GetIncludeChars();
  cursor_->SetTextIndexParams(stopWords, spaceChars, includeChars);
  for (const Case& c : {Case{"TEXTOCCURS('red fox' IN NAME)", 2}, Case{"TEXTOCCURS('the' IN NAME)", 1},
                        Case{"TEXTSEARCH('fox cat' IN NAME)", 0}, Case{"TEXTSEARCH('fox hen' IN NAME)", 1}}) {
    TExpTree tree = Verified(c.text);
    EXPECT_EQ(static_cast<int32_t>(DecodeFixed16(Evaluate(tree).Value.data())), c.expected) << c.text;
  }

  // The engine's token filter takes part: a rejected word counts nowhere.
  TExpTree tree = Verified("TEXTOCCURS('red hen' IN NAME)");
  EXPECT_EQ(DecodeFixed16(Evaluate(tree).Value.data()), 3);
  engine_.SetOnTextIndexTokenFilter(
      [](std::string_view, std::string_view, std::string_view word, bool& include) { include = word != "hen"; });
  EXPECT_EQ(DecodeFixed16(Evaluate(tree).Value.data()), 2);
}

// Computed fields behind the stored record of the orders table.
class ComputedFields : public CursorExpression {
 protected:
  // Added one at a time, so that later fields may use earlier ones.
  void Install(const std::vector<std::pair<TFieldDesc, std::string>>& fields) {
    for (const auto& [desc, text] : fields) {
      std::vector<TExpTree> trees;
      trees.push_back(Verified(text));
      cursor_->AddComputedFields({desc}, std::move(trees));
    }
  }
  // Where the value of a computed field sits: behind the stored record,
  // each after the NULL byte and value of the one before.
  uint16_t OffsetOf(std::initializer_list<uint16_t> sizesBefore) const {
    uint32_t at = stored_;
    for (uint16_t size : sizesBefore) at += size + 1u;
    return static_cast<uint16_t>(at);
  }
  static std::string TextAt(const std::vector<uint8_t>& record, uint16_t offset) {
    return reinterpret_cast<const char*>(record.data() + offset + 1);
  }

  const uint32_t stored_ = cursor_->RecordSize();
};

TEST_F(ComputedFields, AreComputedFromTheOtherFieldsOfEachRecordRead) {
  Append("alpha", 3);
  Append("beta", std::nullopt);
  Install({{MakeField(0, "TENFOLD", kFieldInteger, 0, 0, 4, 0), "QTY * 10"},
           {MakeField(0, "LOUD", kFieldString, 0, 25, 26, 0), "UPPER(NAME) || '!'"},
           {MakeField(0, "PLUSONE", kFieldInteger, 0, 0, 4, 0), "TENFOLD + 1"}});
  EXPECT_TRUE(cursor_->HasComputedFields());
  EXPECT_EQ(cursor_->FieldCount(), 6);
  EXPECT_EQ(cursor_->RecordSize(), stored_ + 5u + 27u + 5u);

  First();
  EXPECT_EQ(record_[OffsetOf({})], 1);
  EXPECT_EQ(DecodeFixed32(record_.data() + OffsetOf({}) + 1), 30u);
  EXPECT_EQ(record_[OffsetOf({4})], 1);
  EXPECT_EQ(TextAt(record_, OffsetOf({4})), "ALPHA!");
  EXPECT_EQ(DecodeFixed32(record_.data() + OffsetOf({4, 26}) + 1), 31u);
  // Expressions see them as columns of the cursor.
  TExpTree loud = Verified("LOUD");
  EXPECT_EQ(loud->FieldNo, 5);
  EXPECT_EQ(TextOf(Evaluate(loud)), "ALPHA!");

  // A NULL value stays NULL, and the next record's values replace these.
  Next();
  EXPECT_EQ(record_[OffsetOf({})], 0);
  EXPECT_EQ(DecodeFixed32(record_.data() + OffsetOf({}) + 1), 0u);
  EXPECT_EQ(TextAt(record_, OffsetOf({4})), "BETA!");
  EXPECT_EQ(record_[OffsetOf({4, 26})], 0);

  // Closing the cursor ends them; the table has none.
  cursor_->CloseCursor(true);
  cursor_->OpenCursor();
  EXPECT_FALSE(cursor_->HasComputedFields());
  EXPECT_EQ(cursor_->RecordSize(), stored_);
}

TEST_F(ComputedFields, ComeWithANewFieldListThatRenumbersTheStoredFields) {
  Append("alpha", 3);
  // A result structure: QTY first, then NAME, then a computed field that
  // reads QTY under its new number.
  std::vector<TFieldDesc> fields = {cursor_->FieldDescs()[2], cursor_->FieldDescs()[1]};
  SetFieldNumberOf(fields[0], 1);
  SetFieldNumberOf(fields[1], 2);
  std::vector<TExpTree> none(2);
  cursor_->SetFieldDescriptors(fields, std::move(none));
  TExpTree tree = Verified("QTY * 10");
  EXPECT_EQ(tree->Left->FieldNo, 1);
  TFieldDesc tenfold = MakeField(3, "TENFOLD", kFieldInteger, 0, 0, 4, 0);
  tenfold.Bytes()[kFieldDescComputedOffset] = 1;
  fields.push_back(tenfold);
  std::vector<TExpTree> trees(3);
  trees[2] = std::move(tree);
  cursor_->SetFieldDescriptors(fields, std::move(trees));
  First();
  EXPECT_EQ(record_[stored_], 1);
  EXPECT_EQ(DecodeFixed32(record_.data() + stored_ + 1), 30u);

  // A computed field without its tree, or a tree on a stored field, is
  // refused before anything changes.
  EXPECT_THROW(cursor_->SetFieldDescriptors(fields, std::vector<TExpTree>(3)), std::invalid_argument);
  std::vector<TExpTree> misplaced(3);
  misplaced[0] = Verified("QTY");
  EXPECT_THROW(cursor_->SetFieldDescriptors(fields, std::move(misplaced)), std::invalid_argument);
  EXPECT_EQ(cursor_->FieldCount(), 3);
}

TEST_F(ComputedFields, StoreTextsAsARecordWriteDoes) {
  Append("", 1);
  std::vector<TFieldDesc> fields = cursor_->FieldDescs();
  std::vector<TExpTree> trees(fields.size());
  uint16_t number = static_cast<uint16_t>(fields.size());
  for (const char* text : {"NAME || ''", "'ab  '", "'AbC'"}) {
    ++number;
    TFieldDesc desc = MakeField(number, "C" + std::to_string(number), kFieldString, 0, 25, 26, 0);
    desc.Bytes()[kFieldDescComputedOffset] = 1;
    fields.push_back(desc);
    trees.push_back(Verified(text));
  }
  fields.back().Bytes()[kFieldDescCharCaseOffset] = 1;  // lower case
  cursor_->SetFieldDescriptors(fields, std::move(trees));
  First();
  // An empty text is NULL, trailing blanks go, the field's case holds.
  EXPECT_EQ(record_[OffsetOf({})], 0);
  EXPECT_EQ(record_[OffsetOf({26})], 1);
  EXPECT_EQ(TextAt(record_, OffsetOf({26})), "ab");
  EXPECT_EQ(TextAt(record_, OffsetOf({26, 26})), "abc");
}

TEST_F(ComputedFields, ThoseBeyondTheLargestRecordOrOfABlobTypeAreRefusedAndChangeNothing) {
  const struct {
    TFieldDesc field;
    int count;
    uint16_t code;
  } cases[] = {
      // 127 fields of 514 bytes still fit behind the stored record, 128 do not.
      {MakeField(0, "WIDE", kFieldString, 0, 512, 513, 0), (kMaxRecordSize - stored_) / 514 + 1, KORVEX_RECTOOBIG},
      {MakeField(0, "NOTES", kFieldBlob, kSubtypeMemo, 0, 8, 0), 1, KORVEX_INVALIDFLDTYPE},
  };
  for (const auto& c : cases) {
    std::vector<TFieldDesc> fields(static_cast<size_t>(c.count), c.field);
    std::vector<TExpTree> trees;
    for (int i = 0; i < c.count; ++i) trees.push_back(Verified("NAME"));
    try {
      cursor_->AddComputedFields(fields, std::move(trees));
      ADD_FAILURE() << "computed fields were accepted: " << c.code;
    } catch (const EKORVEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
    }
    EXPECT_FALSE(cursor_->HasComputedFields());
    EXPECT_EQ(cursor_->FieldCount(), 3);
    EXPECT_EQ(cursor_->RecordSize(), stored_);
  }
  // One field fewer fits.
  const int fitting = (kMaxRecordSize - static_cast<int>(stored_)) / 514;
  std::vector<TExpTree> trees;
  for (int i = 0; i < fitting; ++i) trees.push_back(Verified("NAME"));
  cursor_->AddComputedFields(std::vector<TFieldDesc>(static_cast<size_t>(fitting), cases[0].field), std::move(trees));
  EXPECT_EQ(cursor_->RecordSize(), stored_ + 514u * static_cast<uint32_t>(fitting));
}

TEST_F(ComputedFields, AComputationNeverRecursesIntoItself) {
  Append("alpha", 4);
  int calls = 0;
  engine_.SetOnCustomFunction([&](const TCustomFunctionCall& call) -> std::optional<std::vector<uint8_t>> {
    ++calls;
    // The application computes the cursor's record again from inside the
    // computation: nothing is computed anew.
    std::vector<uint8_t> again = record_;
    again.resize(cursor_->RecordSize());
    cursor_->CalcComputedFields(again.data());
    std::vector<uint8_t> result(4);
    EncodeFixed32(result.data(), DecodeFixed32(call.ParamValues.data() + 1) * 2);
    return result;
  });
  Install({{MakeField(0, "DOUBLED", kFieldInteger, 0, 0, 4, 0), "Twice(QTY)"}});
  cursor_->SetToBegin();
  calls = 0;
  Next();  // one record read, one computation
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(DecodeFixed32(record_.data() + OffsetOf({}) + 1), 8u);

  // A computation that fails leaves the guard open for the next one.
  Install({{MakeField(0, "ROOT", kFieldFloat, 0, 0, 8, 0), "SQRT(QTY - 5)"}});
  std::vector<uint8_t> record = record_;
  record.resize(cursor_->RecordSize());
  try {
    cursor_->CalcComputedFields(record.data());
    ADD_FAILURE() << "the square root of -1 was computed";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_SQLEXEC);
  }
  EncodeFixed32(record.data() + kQtyAt + 1, 9);
  cursor_->CalcComputedFields(record.data());
  EXPECT_EQ(DecodeFixed32(record.data() + OffsetOf({}) + 1), 18u);
  EXPECT_EQ(record[OffsetOf({4})], 1);
  EXPECT_EQ(std::bit_cast<double>(varnis::platform::DecodeFixed64(record.data() + OffsetOf({4}) + 1)), 2.0);
}

}  // namespace
}  // namespace korvex
