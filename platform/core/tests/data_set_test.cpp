// The data-set base over a small list of rows: the order of its events,
// what a failing handler leaves, and what its links hear.
#include "platform/core/data_set.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/tests/message_of.h"

#include "platform/core/exception_hook.h"

namespace varnis::platform {
namespace {

// Rows of one integer field "N" and one text field "S"; the position is
// -1 before the first row and Count() after the last.
class RowsDataSet : public TDataSet {
 public:
  std::vector<std::vector<TFieldValue>> rows;
  std::vector<std::string> log;

  ~RowsDataSet() override { CloseQuietly(); }

 protected:
  void InternalOpen() override {
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
  }
  void InternalClose() override { log.push_back("close source"); }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    FieldDefs().Add(1, "N", TFieldType::ftInteger, 0, true);
    FieldDefs().Add(2, "S", TFieldType::ftString, 10, false);
  }
  void InternalFirst() override { position_ = -1; }
  void InternalLast() override { position_ = static_cast<int>(rows.size()); }
  TGetResult GetRecord(TGetMode mode, bool) override {
    int next = position_ + (mode == TGetMode::gmNext ? 1 : mode == TGetMode::gmPrior ? -1 : 0);
    if (next < 0) return position_ = -1, TGetResult::grBOF;
    if (next >= static_cast<int>(rows.size())) return position_ = static_cast<int>(rows.size()), TGetResult::grEOF;
    position_ = shownIndex_ = next;
    shown_ = rows[static_cast<size_t>(next)];
    return TGetResult::grOK;
  }
  // A read that met an end left the position off the shown row.
  bool UpdateCursorPos() override {
    position_ = shownIndex_;
    return true;
  }
  void InternalInitRecord() override { shown_.assign(2, TFieldValue()); }
  void InternalEdit() override { old_ = shown_; }
  void InternalPost() override {
    if (State() == TDataSetState::dsInsert) {
      rows.push_back(shown_);
      position_ = static_cast<int>(rows.size()) - 1;
    } else {
      rows[static_cast<size_t>(shownIndex_)] = shown_;
    }
  }
  void InternalCancel() override {}
  void InternalDelete() override { rows.erase(rows.begin() + shownIndex_); }
  TFieldValue GetFieldData(const TField& field) override {
    const auto& record = State() == TDataSetState::dsOldValue ? old_ : shown_;
    return IsEmpty() && State() == TDataSetState::dsBrowse ? TFieldValue() : record[static_cast<size_t>(field.FieldNo() - 1)];
  }
  void SetFieldData(TField& field, const TFieldValue& value) override {
    CheckEditing();
    shown_[static_cast<size_t>(field.FieldNo() - 1)] = value;
    NotifyFieldChange(field);
  }

 private:
  int position_ = -1;
  int shownIndex_ = 0;
  std::vector<TFieldValue> shown_{2};
  std::vector<TFieldValue> old_{2};
};

using testing_util::MessageOf;

TEST(DataSetBase, EventsRunInOrderAndRequiredFieldsAreChecked) {
  RowsDataSet data;
  for (const char* name : {"BeforeInsert", "AfterInsert", "BeforePost", "AfterPost", "BeforeScroll", "AfterScroll",
                           "OnNewRecord"}) {
    TDataSetNotifyEvent record = [&data, name](TDataSet&) { data.log.push_back(name); };
    const std::string n = name;
    if (n == "BeforeInsert") data.BeforeInsert = record;
    if (n == "AfterInsert") data.AfterInsert = record;
    if (n == "BeforePost") data.BeforePost = record;
    if (n == "AfterPost") data.AfterPost = record;
    if (n == "BeforeScroll") data.BeforeScroll = record;
    if (n == "AfterScroll") data.AfterScroll = record;
    if (n == "OnNewRecord") data.OnNewRecord = record;
  }
  EXPECT_EQ(MessageOf([&] { data.First(); }), "Cannot perform this operation on a closed dataset");
  data.Open();
  data.log.clear();
  data.Edit();  // empty: appends
  EXPECT_EQ(data.State(), TDataSetState::dsInsert);
  data.FieldByName("S").SetAsString("x");
  EXPECT_EQ(MessageOf([&] { data.Post(); }), "Field 'N' must have a value");
  EXPECT_EQ(data.State(), TDataSetState::dsInsert);
  data.FieldByName("N").SetAsString("42");
  EXPECT_EQ(data.FieldByName("N").Value(), TFieldValue(int64_t{42}));
  data.Post();
  EXPECT_EQ(data.log, (std::vector<std::string>{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert",
                                                "AfterScroll", "BeforePost", "BeforePost", "AfterPost"}));
  EXPECT_EQ(data.rows.size(), 1u);
  EXPECT_FALSE(data.IsEmpty());

  // An unmodified edit is cancelled by a move, a modified one posted.
  data.Edit();
  data.Next();
  EXPECT_EQ(data.State(), TDataSetState::dsBrowse);
  data.Edit();
  data.FieldByName("S").SetAsString("y");
  EXPECT_EQ(data.FieldByName("S").OldValue().AsString(), "x");
  data.First();
  EXPECT_EQ(data.rows[0][1].AsString(), "y");
}

TEST(DataSetBase, ARefusedCloseStillClosesWhenDestroyed) {
  std::vector<std::string> hooked;
  SetExceptionHook([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      hooked.push_back(e.what());
    }
  });
  std::vector<std::string> log;
  {
    RowsDataSet data;
    data.Open();
    data.BeforeClose = [](TDataSet&) { throw EDatabaseError("nicht jetzt"); };
    EXPECT_EQ(MessageOf([&] { data.Close(); }), "nicht jetzt");
    EXPECT_TRUE(data.Active());
    data.CloseQuietly();
    EXPECT_FALSE(data.Active());
    log = data.log;
  }
  SetExceptionHook({});
  EXPECT_EQ(hooked, std::vector<std::string>{"nicht jetzt"});
  EXPECT_EQ(log, std::vector<std::string>{"close source"});
}

}  // namespace
}  // namespace varnis::platform
