// The B-tree against a model: thousands of random inserts and deletes on a
// string index, in every key compression, unique and not, ascending and
// descending, on small and large pages. After steps the whole file is
// walked (tree_checker in cursor_test_table.h) and its leaves must hold
// the model's records in the model's order; searches, ranges, moves and
// record numbers must answer as the model's ranks do.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/tests/cursor_test_table.h"
#include "platform/testing/test_env.h"

namespace korvex {
namespace {

using testing::CursorTestTable;
using testing::FieldDef;
using testing::IndexDef;
using testing::TreeChecker;

constexpr int16_t kIdField = 1;
constexpr int16_t kNameField = 2;
constexpr int kIndex = 1;

struct Config {
  uint8_t compression;
  uint32_t pageSize;
  bool unique;
  bool descending;
};

std::string Describe(const Config& c) {
  return "compression " + std::to_string(c.compression) + ", page " + std::to_string(c.pageSize) +
         (c.unique ? ", unique" : ", not unique") + (c.descending ? ", descending" : ", ascending");
}

// A key of the model: the name (none: NULL) and, for an index that is not
// unique, the RecordID.
struct ModelKey {
  std::optional<std::string> name;
  int32_t id = 0;
};

class ModelOrder {
 public:
  explicit ModelOrder(bool descending) : descending_(descending) {}
  // Names alone: NULL first, then byte order; all of it reversed when
  // descending.
  int CompareNames(const std::optional<std::string>& a, const std::optional<std::string>& b) const {
    int r;
    if (!a || !b) {
      r = (a ? 1 : 0) - (b ? 1 : 0);
    } else {
      r = a->compare(*b);
      r = (r > 0) - (r < 0);
    }
    return descending_ ? -r : r;
  }
  bool operator()(const ModelKey& a, const ModelKey& b) const {
    const int r = CompareNames(a.name, b.name);
    return r != 0 ? r < 0 : a.id < b.id;  // the RecordID always ascends
  }

 private:
  bool descending_;
};

class ModelRun {
 public:
  ModelRun(TDataEngine& engine, const std::string& dir, const Config& config, uint32_t seed)
      : config_(config), order_(config.descending), model_(order_), rng_(seed),
        nameLength_(config.pageSize <= 1024 ? 120 : 320),
        table_(engine, dir,
               {{"ID", kFieldInteger}, {"Name", kFieldString, kSubtypeNone, static_cast<uint16_t>(nameLength_)}},
               config.pageSize) {
    IndexDef byName{"ByName", {kNameField}, {config.descending}, config.unique, false, config.compression};
    table_.Create(std::nullopt, {byName});
    cursor_ = std::make_unique<TDataCursor>(table_);
    cursor_->SelectIndex(kIndex);
    // Prefixes that many names share, of many lengths: long shared runs and
    // zero tails for the compressions.
    std::uniform_int_distribution<int> length(0, nameLength_ - 2);
    for (int i = 0; i < 12; ++i) prefixes_.push_back(RandomText(length(rng_)));
  }

  void Run() {
    // Grow, churn, then shrink to nothing (merges and the root collapse).
    const size_t target = config_.pageSize <= 1024 ? 350 : 400;
    int step = 0;
    while (model_.size() < target) Step(0.78, ++step);
    for (int i = 0; i < 250; ++i) Step(0.5, ++step);
    while (!model_.empty()) Step(0.2, ++step);
    CheckAll();
    EXPECT_EQ(table_.index.GetRootPage(kIndex), 0);
    // The trees grew three levels high on the way.
    EXPECT_GE(depth_, 3u);
  }

 private:
  std::string RandomText(int length) {
    std::string text;
    for (int i = 0; i < length; ++i) text.push_back(static_cast<char>('A' + rng_() % 4));
    return text;
  }

  // NULL now and then, names that exist, names that share long prefixes
  // (long duplicate runs) and names of any length (short ones end in long
  // zero runs).
  std::optional<std::string> RandomName() {
    const int kind = static_cast<int>(rng_() % 100);
    if (kind < 2) return std::nullopt;
    if (kind < 22 && !model_.empty()) return Pick()->first.name;
    std::string name = kind < 60 ? prefixes_[rng_() % prefixes_.size()] + RandomText(static_cast<int>(rng_() % 6))
                                 : RandomText(static_cast<int>(rng_() % (nameLength_ + 1)));
    if (name.size() > static_cast<size_t>(nameLength_)) name.resize(static_cast<size_t>(nameLength_));
    return name;
  }

  using Model = std::multimap<ModelKey, int32_t, ModelOrder>;

  Model::iterator Pick() {
    auto it = model_.begin();
    std::advance(it, static_cast<long>(rng_() % model_.size()));
    return it;
  }

  std::vector<uint8_t> Record(const std::optional<std::string>& name, int32_t id) {
    std::vector<uint8_t> record = table_.NewRecord();
    table_.SetInteger(record, kIdField, id);
    table_.SetText(record, kNameField, name);
    return record;
  }

  bool HasName(const std::optional<std::string>& name) const {
    const auto it = model_.lower_bound({name, 0});
    return it != model_.end() && order_.CompareNames(it->first.name, name) == 0;
  }

  void Step(double insertShare, int step) {
    const bool insert = model_.empty() || std::uniform_real_distribution<double>(0, 1)(rng_) < insertShare;
    if (insert) {
      const std::optional<std::string> name = RandomName();
      const int32_t id = table_.data.GetLastRecordID() + 1;
      if (config_.unique && HasName(name)) {
        const int32_t root = table_.index.GetRootPage(kIndex);
        const uint32_t pages = table_.index.PageCount();
        try {
          table_.Append(*cursor_, Record(name, id));
          ADD_FAILURE() << "duplicate accepted";
        } catch (const EKORVEXEngineError& e) {
          EXPECT_EQ(e.ErrorCode(), KORVEX_KEYVIOL);
        }
        EXPECT_EQ(table_.index.GetRootPage(kIndex), root);
        EXPECT_EQ(table_.index.PageCount(), pages);
      } else {
        const int32_t number = table_.Append(*cursor_, Record(name, id));
        model_.insert({{name, config_.unique ? 0 : id}, number});
      }
    } else {
      const auto it = Pick();
      table_.Delete(*cursor_, it->second);
      model_.erase(it);
    }
    // The table's flush after record writes, now and then: pages go to the
    // file and come back through the cache.
    if (step % 16 == 0) table_.Flush();
    if (step % 307 == 0) CheckAll();
    if (step % 23 == 0) Queries();
  }

  std::vector<int32_t> ModelRecords() const {
    std::vector<int32_t> records;
    for (const auto& [key, record] : model_) records.push_back(record);
    return records;
  }

  // The rank (0-based) of the first model entry at or after the name.
  int64_t LowerRank(const std::optional<std::string>& name) const {
    return std::distance(model_.begin(), model_.lower_bound({name, 0}));
  }
  int64_t UpperRank(const std::optional<std::string>& name) const {
    return std::distance(model_.begin(), model_.upper_bound({name, INT32_MAX}));
  }

  void CheckAll() {
    SCOPED_TRACE(Describe(config_));
    TreeChecker checker(table_, *cursor_);
    const std::vector<testing::LeafEntry> leaves = checker.Check(kIndex);
    depth_ = std::max(depth_, checker.Depth());
    std::vector<int32_t> records;
    for (const auto& entry : leaves) records.push_back(entry.record);
    ASSERT_EQ(records, ModelRecords());
    // Leaf keys are the keys of their records (a sample).
    TKeyBuffer key{};
    for (size_t i = 0; i < leaves.size(); i += 1 + leaves.size() / 32) {
      cursor_->BuildKey(table_.ReadRecord(leaves[i].record).data(), key.data());
      ASSERT_EQ(0, std::memcmp(key.data(), leaves[i].key.data(), leaves[i].key.size()));
    }
    // Walks both ways give the model's order and record numbers.
    const std::vector<int32_t> expected = ModelRecords();
    cursor_->SetToBegin();
    for (size_t i = 0; i < expected.size(); ++i) {
      if (i > 0) cursor_->MoveBy(1);
      ASSERT_EQ(cursor_->GetPhysicalRecNo(), expected[i]) << i;
      ASSERT_EQ(cursor_->GetRecNo(), static_cast<int32_t>(i + 1));
    }
    cursor_->MoveBy(1);
    EXPECT_TRUE(cursor_->Eof() || expected.empty());
    for (size_t i = expected.size(); i-- > 0;) {
      ASSERT_EQ(cursor_->GetPhysicalRecNo(), expected[i]) << i;
      cursor_->MoveBy(-1);
    }
    EXPECT_TRUE(cursor_->Bof());
  }

  void Queries() {
    SCOPED_TRACE(Describe(config_));
    const std::vector<int32_t> records = ModelRecords();
    const auto n = static_cast<int64_t>(records.size());
    ASSERT_EQ(cursor_->GetRecordCount(), n);
    if (n == 0) return;

    // An existing or a new name, exact and nearest.
    const std::optional<std::string> name = RandomName();
    const std::vector<uint8_t> probe = Record(name, 0);
    const bool present = HasName(name);
    const int64_t lower = LowerRank(name);
    EXPECT_EQ(cursor_->FindKey(false, probe.data(), 0, false, 0, nullptr), present);
    if (present) {
      EXPECT_EQ(cursor_->GetRecNo(), lower + 1);
      EXPECT_EQ(cursor_->GetPhysicalRecNo(), records[static_cast<size_t>(lower)]);
    }
    cursor_->FindKey(false, probe.data(), 0, true, 0, nullptr);
    const int64_t nearest = std::min(lower, n - 1);
    EXPECT_EQ(cursor_->GetRecNo(), nearest + 1);
    EXPECT_EQ(cursor_->GetPhysicalRecNo(), records[static_cast<size_t>(nearest)]);

    // A record number, its neighbours by moves, and both ends.
    const auto target = static_cast<int32_t>(1 + rng_() % n);
    EXPECT_TRUE(cursor_->SetToRecNo(target));
    EXPECT_EQ(cursor_->GetPhysicalRecNo(), records[static_cast<size_t>(target - 1)]);
    const int32_t by = static_cast<int32_t>(rng_() % 41) - 20;
    cursor_->MoveBy(by);
    const int64_t landed = std::clamp<int64_t>(target + by, 1, n);
    EXPECT_EQ(cursor_->GetRecNo(), landed);
    EXPECT_EQ(cursor_->GetPhysicalRecNo(), records[static_cast<size_t>(landed - 1)]);
    EXPECT_EQ(cursor_->Eof(), target + by > n);
    EXPECT_EQ(cursor_->Bof(), target + by < 1);
    EXPECT_FALSE(cursor_->SetToRecNo(static_cast<int32_t>(n + 1)));
    EXPECT_TRUE(cursor_->Eof());
    EXPECT_EQ(cursor_->GetPhysicalRecNo(), records.back());

    // A range between two names (in index order), its count, a record
    // number inside it and a move that runs into its end.
    std::optional<std::string> a = RandomName(), b = RandomName();
    if (order_.CompareNames(a, b) > 0) std::swap(a, b);
    const std::vector<uint8_t> from = Record(a, 0), to = Record(b, 0);
    cursor_->SetRange(false, from.data(), 1, to.data(), 1);
    const int64_t first = LowerRank(a), last = UpperRank(b);  // [first, last)
    ASSERT_EQ(cursor_->GetRecordCount(), last - first);
    if (last > first) {
      const auto k = static_cast<int32_t>(1 + rng_() % (last - first));
      EXPECT_TRUE(cursor_->SetToRecNo(k));
      EXPECT_EQ(cursor_->GetPhysicalRecNo(), records[static_cast<size_t>(first + k - 1)]);
      cursor_->MoveBy(static_cast<int32_t>(last - first));
      EXPECT_TRUE(cursor_->Eof());
      EXPECT_EQ(cursor_->GetPhysicalRecNo(), records[static_cast<size_t>(last - 1)]);
      cursor_->MoveToFirst();
      EXPECT_EQ(cursor_->GetPhysicalRecNo(), records[static_cast<size_t>(first)]);
      EXPECT_EQ(cursor_->GetRecNo(), 1);
    } else {
      cursor_->MoveToFirst();
      EXPECT_TRUE(cursor_->Bof() && cursor_->Eof());
    }
    cursor_->ResetRange();
    ASSERT_EQ(cursor_->GetRecordCount(), n);
  }

  Config config_;
  ModelOrder order_;
  Model model_;
  std::mt19937 rng_;
  int nameLength_;
  CursorTestTable table_;
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<std::string> prefixes_;
  size_t depth_ = 0;
};

class IndexTreeModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.Startup("korvex.lck", TServerSettings{});
    // Caches of a few dozen pages: the trees still leave them and come back.
    engine_.MaxTableIndexBufferSize = 256 * 1024;
  }
  void TearDown() override { engine_.Shutdown(); }

  void RunAll(uint8_t compression, uint32_t pageSize) {
    uint32_t seed = 1000u * compression + pageSize;
    for (const bool unique : {true, false}) {
      for (const bool descending : {false, true}) {
        const Config config{compression, pageSize, unique, descending};
        SCOPED_TRACE(Describe(config));
        varnis::testing::TempDir dir;
        ModelRun(engine_, dir.path(), config, ++seed).Run();
        if (HasFatalFailure()) return;
      }
    }
  }

  TDataEngine engine_;
};

TEST_F(IndexTreeModelTest, NoCompressionSmallPages) { RunAll(kCompressNone, 1024); }
TEST_F(IndexTreeModelTest, NoCompressionLargePages) { RunAll(kCompressNone, 4096); }
TEST_F(IndexTreeModelTest, DuplicateBytesSmallPages) { RunAll(kCompressDuplicates, 1024); }
TEST_F(IndexTreeModelTest, DuplicateBytesLargePages) { RunAll(kCompressDuplicates, 4096); }
TEST_F(IndexTreeModelTest, TrailingBytesSmallPages) { RunAll(kCompressTrailing, 1024); }
TEST_F(IndexTreeModelTest, TrailingBytesLargePages) { RunAll(kCompressTrailing, 4096); }
TEST_F(IndexTreeModelTest, FullCompressionSmallPages) { RunAll(kCompressFull, 1024); }
TEST_F(IndexTreeModelTest, FullCompressionLargePages) { RunAll(kCompressFull, 4096); }

}  // namespace
}  // namespace korvex
