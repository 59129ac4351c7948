// Record triggers and the error events of record writes, through a data
// set over the catalogue's table: what a before-trigger sets is stored, a
// failing trigger surfaces as 11314, and an error event can mend and retry.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/components/database_component.h"
#include "engine/components/engine_component.h"
#include "engine/components/record_data_set.h"
#include "engine/components/tests/catalogue_table.h"
#include "engine/support/engine_error.h"
#include "platform/testing/test_env.h"

namespace korvex {
namespace {

// The members build on one another: data_ refers to database_, and both need the engine and the
// folder. Reverse destruction takes them down from data_ to folder_, so their order must be kept.
class Triggers : public testing::Test {
 protected:
  // The events must be set before the database opens (the engine then
  // starts); each test opens through Start.
  void Start() {
    database_.SetDatabaseName("SiGeDB");
    database_.SetDirectory(folder_.path());
    database_.Open();
    // The table can be created only once the database is open, and data_ can be opened only once
    // the table exists. data_ itself was constructed earlier, bound to the database and the
    // table's name.
    testing_util::CreateCatalogueTable(database_, "GKCUSTOM");
    data_.Open();
  }

  // Post is the step that writes the record, so a failure in a trigger leaves this method as an
  // exception and the record stays pending in data_.
  void AppendRecord(const std::string& id) {
    data_.Append();
    data_.FieldByName("ID").SetAsString(id);
    data_.Post();
  }

  // The stored values of a field, read through a second data set.
  std::vector<std::string> Stored(const char* field) {
    // A reader of its own sees what was stored, not the edit buffer of data_, and does not move
    // the position of data_.
    testing_util::TTableDataSet reader(database_, "GKCUSTOM");
    reader.Open();
    std::vector<std::string> values;
    for (; !reader.Eof(); reader.Next()) values.push_back(reader.FieldByName(field).AsString());
    return values;
  }

  varnis::testing::TempDir folder_;
  TKORVEXEngine engine_;
  TKORVEXDatabase database_;
  testing_util::TTableDataSet data_{database_, "GKCUSTOM"};
};

TEST_F(Triggers, BeforeTriggersSetFieldsAndAfterTriggersSeeTheWrittenRecord) {
  std::vector<std::string> calls;
  engine_.SetBeforeInsertTrigger([&](TKORVEXEngine&, TKORVEXSession&, TKORVEXDatabase& database,
                                     const std::string& table, TKORVEXRecord& record) {
    calls.push_back("before insert " + table + " " + database.DatabaseName());
    auto& fields = record.DataSet();
    // The trigger derives PID from the ID already in the record: "A" gives "P-A". The
    // after-trigger and the stored table must both show it.
    fields.FieldByName("PID").SetAsString("P-" + fields.FieldByName("ID").AsString());
  });
  engine_.SetAfterInsertTrigger([&](TKORVEXEngine&, TKORVEXSession&, TKORVEXDatabase&, const std::string&,
                                    TKORVEXRecord& record) {
    calls.push_back("after insert " + record.DataSet().FieldByName("PID").AsString());
  });
  engine_.SetBeforeUpdateTrigger([&](TKORVEXEngine&, TKORVEXSession&, TKORVEXDatabase&, const std::string&,
                                     TKORVEXRecord& record) {
    auto& fields = record.DataSet();
    // OldValue is the value before the edit. TT was empty and is being changed to "X", so the
    // recorded text ends right after "from ".
    calls.push_back("before update from " + fields.FieldByName("TT").OldValue().AsString());
    fields.FieldByName("OZ").SetAsString("geändert");
  });
  Start();
  AppendRecord("A");
  AppendRecord("B");
  // Moves to record "A", the one edited next. That is why OZ is filled in the first stored record
  // and empty in the second.
  data_.First();
  data_.Edit();
  data_.FieldByName("TT").SetAsString("X");
  data_.Post();
  EXPECT_EQ(calls, (std::vector<std::string>{"before insert GKCUSTOM SiGeDB", "after insert P-A",
                                             "before insert GKCUSTOM SiGeDB", "after insert P-B",
                                             "before update from "}));
  EXPECT_EQ(Stored("PID"), (std::vector<std::string>{"P-A", "P-B"}));
  EXPECT_EQ(Stored("OZ"), (std::vector<std::string>{"geändert", ""}));
}

TEST_F(Triggers, AFailingTriggerSurfacesAs11314AndWritesNothing) {
  engine_.SetBeforeInsertTrigger(
      [](TKORVEXEngine&, TKORVEXSession&, TKORVEXDatabase&, const std::string&, TKORVEXRecord& record) {
        if (record.DataSet().FieldByName("ID").AsString() == "BAD") throw std::runtime_error("Prüfung fehlgeschlagen");
      });
  Start();
  AppendRecord("GOOD");
  try {
    AppendRecord("BAD");
    FAIL() << "no error";
  } catch (const EKORVEXEngineError& error) {
    // Any exception type may come out of a trigger: no
    EXPECT_EQ(error.ErrorCode(), KORVEX_TRIGGERERROR);
    EXPECT_EQ(error.ErrorMessage(), "Prüfung fehlgeschlagen");
    EXPECT_EQ(error.ErrorTableName(), "GKCUSTOM");
  }
  // Drops the record that the failed Post left pending, so data_ is no longer in the middle of an
  // insert when the table is read.
  data_.Cancel();
  EXPECT_EQ(Stored("ID"), std::vector<std::string>{"GOOD"});
}

TEST_F(Triggers, AnErrorEventMendsTheRecordAndRetries) {
  int asked = 0;
  engine_.SetOnInsertError([&](TKORVEXEngine&, TKORVEXSession&, TKORVEXDatabase&, const std::string&,
                               TKORVEXRecord& record, std::exception_ptr, TErrorAction& action) {
    ++asked;
    // Retry writes the record again as the handler left it. With the key unchanged it would meet
    // the same conflict, so the mending has to come first.
    record.DataSet().FieldByName("ID").SetAsString("A2");
    action = TErrorAction::Retry;
  });
  Start();
  AppendRecord("A");
  AppendRecord("A");  // the key is taken: mended to A2
  // One call is enough because "A2" is free and the second attempt succeeds.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Stored("ID"), (std::vector<std::string>{"A", "A2"}));
}

}  // namespace
}  // namespace korvex
