// The data set's transfers: delimited text out and back in, stream images
// saved and loaded, their progress events, and a pending edit that fails
// before anything moves.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/components/database_component.h"
#include "engine/components/engine_component.h"
#include "engine/components/session_component.h"
#include "engine/components/tests/catalogue_table.h"
#include "engine/components/tests/component_test_util.h"
#include "platform/testing/test_env.h"

namespace korvex {
namespace {

using testing_util::MessageOf;

// Opens the transfers to the tests.
class TransferDataSet : public testing_util::TTableDataSet {
 public:
  using TTableDataSet::TTableDataSet;
  using TKORVEXDataSet::ExportToFile;
  using TKORVEXDataSet::ImportFromFile;
  using TKORVEXDataSet::LoadCursorFromStream;
  using TKORVEXDataSet::SaveCursorToStream;
};

constexpr int kRecords = 200;

class DataSetTransfer : public testing::Test {
 protected:
  DataSetTransfer() {
    engine_.DefaultSession().SetProgressSteps(4);  // every 25 percent
    database_.SetDatabaseName("SiGeDB");
    database_.SetDirectory(folder_.path());
    database_.Open();
    testing_util::CreateCatalogueTable(database_, "GKSOURCE");
    testing_util::CreateCatalogueTable(database_, "GKTARGET");
    source_.Open();
    for (int i = 0; i < kRecords; ++i) {
      source_.Append();
      source_.FieldByName("ID").SetAsString("K" + std::to_string(1000 + i));
      source_.FieldByName("PID").SetAsString(i % 3 == 0 ? "" : "P" + std::to_string(i / 3));
      source_.FieldByName("TT").SetAsString(std::string(1, static_cast<char>('A' + i % 26)));
      source_.FieldByName("OZ").SetAsString("1." + std::to_string(i));
      source_.FieldByName("TEXTDAT").SetAsString("Gefährdung \"" + std::to_string(i) + "\"; Lärm");
      source_.Post();
    }
    target_.Open();
  }

  // Every record as one line of its non-BLOB values, in primary-key order.
  static std::vector<std::string> Rows(TKORVEXDataSet& data) {
    std::vector<std::string> rows;
    for (data.First(); !data.Eof(); data.Next()) {
      std::string row;
      for (const char* name : {"ID", "AID", "PID", "TT", "OZ", "TEXTDAT"}) {
        row += data.FieldByName(name).IsNull() ? "<null>" : data.FieldByName(name).AsString();
        row += '|';
      }
      rows.push_back(row);
    }
    return rows;
  }

  // Records the percentages an event reports.
  static TKORVEXDataSet::TProgressEvent Into(std::vector<int>& steps) {
    return [&steps](TKORVEXDataSet&, uint16_t percent) { steps.push_back(percent); };
  }

  static void ExpectSteps(const std::vector<int>& steps) {
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), 100);
    for (size_t i = 1; i < steps.size(); ++i) EXPECT_GE(steps[i] - steps[i - 1], 25) << i;
    EXPECT_LE(steps.size(), 4u);
  }

  varnis::testing::TempDir folder_;
  TKORVEXEngine engine_;
  TKORVEXDatabase database_;
  TransferDataSet source_{database_, "GKSOURCE"};
  TransferDataSet target_{database_, "GKTARGET"};
};

TEST_F(DataSetTransfer, DelimitedTextOutAndBackInGivesEqualRecords) {
  const std::string file = folder_.path() + "/gk.txt";
  std::vector<int> exported, imported;
  source_.OnExportProgress = Into(exported);
  target_.OnImportProgress = Into(imported);
  source_.ExportToFile(*source_.Cursor(), file, ';', true, {}, "yyyy-mm-dd", "hh:nn:ss", ',');
  target_.ImportFromFile(*target_.Cursor(), file, ';', true, {}, "yyyy-mm-dd", "hh:nn:ss", ',');
  ExpectSteps(exported);
  ExpectSteps(imported);
  // The target shows one of its records at once.
  EXPECT_FALSE(target_.FieldByName("ID").IsNull());
  EXPECT_EQ(Rows(target_), Rows(source_));

  // Named columns: a name the target lacks is a column passed over.
  const std::string some = folder_.path() + "/some.txt";
  source_.ExportToFile(*source_.Cursor(), some, ',', false, {"OZ", "ID"}, "", "", '.');
  testing_util::CreateCatalogueTable(database_, "GKOTHER");
  TransferDataSet other(database_, "GKOTHER");
  other.Open();
  other.ImportFromFile(*other.Cursor(), some, ',', false, {"NOSUCH", "ID"}, "", "", '.');
  EXPECT_EQ(other.GetExactRecordCount(), kRecords);
  other.First();
  EXPECT_EQ(other.FieldByName("ID").AsString(), "K1000");
  EXPECT_TRUE(other.FieldByName("OZ").IsNull());
  EXPECT_EQ(MessageOf([&] {
              source_.ExportToFile(*source_.Cursor(), some, ',', false, {"NOSUCH"}, "", "", '.');
            }).substr(0, 25),
            "KORVEX Engine Error # 998");
}

TEST_F(DataSetTransfer, StreamImageSavedAndLoadedGivesEqualRecords) {
  std::vector<uint8_t> stream(5000, 0xAB);  // replaced, not added to
  std::vector<int> saved, loaded;
  source_.OnSaveToStreamProgress = Into(saved);
  target_.OnLoadFromStreamProgress = Into(loaded);
  source_.SaveCursorToStream(*source_.Cursor(), stream);
  ASSERT_NE(stream[0], 0xAB);
  target_.LoadCursorFromStream(*target_.Cursor(), stream);
  ExpectSteps(saved);
  ExpectSteps(loaded);
  EXPECT_EQ(Rows(target_), Rows(source_));

  // A pending edit that cannot be posted fails before anything is loaded.
  target_.First();
  target_.Edit();
  target_.FieldByName("ID").SetAsString("K1001");  // another record's key
  EXPECT_NE(MessageOf([&] { target_.LoadCursorFromStream(*target_.Cursor(), stream); }).find("# 9729"),
            std::string::npos);
  target_.Cancel();
  EXPECT_EQ(target_.GetExactRecordCount(), kRecords);
  // A broken image changes nothing and leaves the data set usable.
  stream.resize(stream.size() / 2);
  EXPECT_NE(MessageOf([&] { target_.LoadCursorFromStream(*target_.Cursor(), stream); }).find("# 11312"),
            std::string::npos);
  EXPECT_EQ(Rows(target_), Rows(source_));
}

}  // namespace
}  // namespace korvex
