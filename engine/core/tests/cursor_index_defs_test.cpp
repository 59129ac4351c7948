// Index definitions through a cursor on a real table of a database: key size
// bounds, the secondary index limit, unique indexes over duplicate records
// with and without a data-lost callback (no record ever goes unreported, a
// stopped build leaves the table exactly as before), deleting indexes, and
// choosing the active index by number and by name.
#include "engine/core/data_cursor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/session.h"
#include "engine/core/tests/cursor_core_fixture.h"
#include "engine/core/tests/engine_file_test_util.h"
#include "platform/core/byte_codec.h"
#include "platform/testing/test_env.h"

namespace korvex {
namespace {

using testing::MakeField;
using varnis::testing::ReadFileBytes;
namespace fs = std::filesystem;

// Field numbers start at 1; NAME follows ID.
constexpr int16_t kNameField = 2;

// What the data-lost callback was asked, and how it answers: the n-th
// question gets answers[n] (the last one for every later question).
struct DataLostScript {
  // The defaults let a record go and keep asking, the same values the callback finds preset when
  // it is called.
  struct Answer {
    bool continueOn = true;
    bool stopAsking = false;
  };
  // Must have at least one entry before a build can ask, as the last one is looked up by size() -
  // 1.
  std::vector<Answer> answers;
  // One entry per question in the order asked; its length also picks the next answer.
  std::vector<std::pair<TDataLostCause, std::string>> asked;
  // The percentages reported, in order.
  std::vector<int32_t> progress;

  // Static, as the cursor takes a plain function and a context pointer; the context is the script,
  // which must live as long as the cursor may call it.
  static void OnDataLost(void* context, TDataLostCause cause, const std::string& text, bool& continueOn,
                         bool& stopAsking) {
    auto& self = *static_cast<DataLostScript*>(context);
    // Both flags are checked before they are written: a callback that leaves them alone lets the
    // build go on and is asked again.
    EXPECT_TRUE(continueOn);
    EXPECT_FALSE(stopAsking);
    // Read before the question is recorded, while asked.size() is still the number of earlier
    // ones. With two answers the first three questions take entries 0, 1 and 1.
    const Answer answer = self.answers[std::min(self.asked.size(), self.answers.size() - 1)];
    self.asked.emplace_back(cause, text);
    continueOn = answer.continueOn;
    stopAsking = answer.stopAsking;
  }
  // Shares the script as context with OnDataLost, so one object sees both kinds of calls.
  static void OnProgress(void* context, int32_t percent) {
    static_cast<DataLostScript*>(context)->progress.push_back(percent);
  }
};

// Holds one people table and one cursor on it. A test calls CreateTable, Open and Append in this
// order; loops over cases begin with DeleteTableFiles to start from nothing.
class IndexDefs : public testing::CursorFixture {
 protected:
  // The cursor goes while the database it works on, which belongs to the base fixture, still
  // exists.
  ~IndexDefs() override { cursor_.reset(); }

  // The people table without its index on NAME, with string fields of the
  // given declared sizes after NAME.
  void CreateTable(uint32_t pageSize = 1024, const std::vector<uint16_t>& extraStrings = {}) {
    TTableDefinition definition = testing::PeopleDefinition(pageSize);
    // Drops the last index of the shared definition so that the tests can build an index on NAME
    // themselves.
    definition.Indexes.pop_back();
    // Extra fields begin right behind NAME. Offsets have to follow each other without overlap, as
    // the definition takes them as given.
    uint16_t offset = testing::kNameOffset + 1 + testing::kNameSize;
    for (size_t i = 0; i < extraStrings.size(); ++i) {
      // A field is one byte larger than its declared size and takes one more byte in the record:
      // with a declared 250 the size is 251 and the next field starts 252 bytes on.
      const uint16_t size = static_cast<uint16_t>(extraStrings[i] + 1);
      definition.Fields.push_back(MakeField(static_cast<int16_t>(3 + i), "S" + std::to_string(i),
                                            kFieldString, 0, extraStrings[i], size, offset));
      offset = static_cast<uint16_t>(offset + size + 1);
    }
    // Closed again at once, so that Open decides whether the table is used exclusively.
    database_->CloseTable(database_->CreateTable("people", definition, false), false, false, false, false);
  }
  // Closes the cursor first, as the files must not be in use when they are removed. Works before
  // there is any table too: an empty cursor_ and missing files are both fine.
  void DeleteTableFiles() {
    cursor_.reset();
    fs::remove(File(".dat"));
    fs::remove(File(".idx"));
  }

  // The new cursor is opened before the assignment frees an old one, so an earlier exclusive
  // cursor has to be dropped beforehand, as DeleteTableFiles does. The reference is valid until
  // cursor_ changes.
  TDataCursor& Open(bool exclusive = true) {
    cursor_ = OpenPeople(nullptr, exclusive);
    return *cursor_;
  }

  // Appends records with these names (IDs from 1) in physical order.
  void Append(const std::vector<std::string>& names) {
    // IDs start at 1 in every call, so a second call on the same table would repeat them.
    int32_t id = 0;
    for (const std::string& name : names) testing::AppendPerson(*cursor_, ++id, name);
    // Puts the cursor back to a known place, since appending moves it.
    cursor_->SetToBegin();
  }

  // The names in the order of index `indexNumber`.
  std::vector<std::string> Names(int indexNumber) {
    // Changes the cursor: afterwards `indexNumber` is the active index and the cursor stands at
    // the end. Checks of the active index or of Bof have to come before a call.
    TDataCursor& c = *cursor_;
    c.SetActiveIndex(indexNumber);
    std::vector<std::string> names;
    c.MoveToFirst();
    // The loop below reads before it tests for the end, so an empty table must return here.
    if (c.GetRecordCount() == 0) return names;
    do {
      c.ReadCurrentRecord(TDataCursor::kReadAheadNone);
      names.push_back(testing::PersonName(c.CurrentRecord().data()));
      // Eof turns true when a move finds no further record, not on reaching the last one, so the
      // last name is still collected.
      c.MoveBy(1);
    } while (!c.Eof());
    return names;
  }

  // To be used while the cursor has the table open; it gives access to the index file beneath the
  // cursor.
  TDataTable& Table() { return *database_->FindTable("people"); }

  // Every index's tree is sound and holds one key per record.
  void ExpectSoundIndexes() {
    // Goes over the primary index, number 0, and all secondary ones. The record count is handed to
    // the check of each tree, so a missing key is found as well as a damaged page.
    TDataCursor& c = *cursor_;
    // Kept so that the check can be made in the middle of a test without changing which index is
    // active.
    const int active = c.ActiveIndex().Number();
    const TIndexFile& index = Table().IndexFile();
    for (int i = 0; i <= c.GetSecondaryIndexCount(); ++i) {
      c.SwitchIndex(i);
      const int32_t root = index.GetRootPage(i);
      // An index has no root page exactly when the table has no records; one without the other is
      // an error in either direction.
      EXPECT_EQ(root == 0, c.GetTableRecordCount() == 0) << "index " << i;
      if (root != 0) EXPECT_TRUE(c.VerifyIndexSubtree(root, nullptr, c.GetTableRecordCount())) << "index " << i;
    }
    // Selecting the index is not enough after the switches above: the range bounds have to be
    // worked out for it again.
    c.SelectIndex(active);
    c.ComputeRangeBounds();
  }

  // Describes an index on NAME alone. An empty name is for the primary index. No field count is
  // set, as the cursor finds it from the field numbers, which the key size test checks on the
  // finished index.
  static TIndexDesc NameIndex(std::string_view name, bool unique) {
    TIndexDesc desc;
    desc.SetName(name);
    desc.SetUnique(unique);
    desc.SetFieldNumber(0, kNameField);
    return desc;
  }

  // The extension comes with its dot, for example ".idx".
  std::string File(std::string_view extension) const {
    return dir_.path() + "/people" + std::string(extension);
  }
  // The data and index file as the disk holds them, after the table's
  // pending changes went out (an exclusive table keeps them until it
  // closes).
  std::pair<std::string, std::string> FlushedFiles() {
    // Written out first, or the comparison would start from files that lack the latest records.
    // Tests take this before the call under test and compare the files with it afterwards.
    Table().WriteChanges(false, false, false, false, false);
    return {ReadFileBytes(File(".dat")), ReadFileBytes(File(".idx"))};
  }

  // The one cursor of the fixture; its exclusive mode keeps others out, so there is no second one
  // beside it.
  std::unique_ptr<TDataCursor> cursor_;
};

// Two limits apply and the smaller one decides: with pages of 1024 bytes it is the third of a
// page, 337, and with 16384, whose third would be 5457, it is 4106.
TEST_F(IndexDefs, KeySizesUpToTheLimitsAreTakenOneByteMoreIsRefused) {
  // (1024 - 13) / 3 = 337 and 4106 bytes: a string of declared size d
  // gives a key field of d + 2 bytes.
  struct Case {
    const char* what;
    uint32_t pageSize;
    // Declared sizes of the extra fields, all of which go into the key.
    std::vector<uint16_t> strings;
    bool primary;
    // 0 for a definition that must be accepted.
    uint16_t code;
  };
  // Fills most of the 4106 bytes, leaving 74 for one last field.
  const std::vector<uint16_t> full(16, 250);  // 16 x 252 = 4032 bytes
  // A last string of 72 adds 74 bytes and gives 4032 + 74 = 4106; one of 73 gives 4107.
  auto plus = [&](uint16_t last) {
    std::vector<uint16_t> sizes = full;
    sizes.push_back(last);
    return sizes;
  };
  const Case cases[] = {
      {"page third", 1024, {335}, false, 0},
      {"page third + 1", 1024, {336}, false, KORVEX_INVALIDKEY},
      {"page third, primary", 1024, {335}, true, 0},
      {"page third + 1, primary", 1024, {336}, true, KORVEX_INVALIDKEY},
      {"4106", 16384, plus(72), false, 0},
      {"4107", 16384, plus(73), false, KORVEX_INVALIDKEY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteTableFiles();
    CreateTable(c.pageSize, c.strings);
    TDataCursor& cursor = Open();
    // With a record in the table an accepted index must also take a key of the largest size, not
    // just be defined.
    Append({"a"});
    TIndexDesc desc;
    desc.SetName("Wide");
    desc.SetUnique(false);
    // Slot i of the key takes table field 3 + i, since ID and NAME come before the extra strings.
    for (size_t i = 0; i < c.strings.size(); ++i) desc.SetFieldNumber(static_cast<int>(i), static_cast<int16_t>(3 + i));
    const uint16_t code = testing::RaisedCode([&] {
      if (c.primary) {
        cursor.AddPrimaryIndex(desc, false, false, false);
      } else {
        cursor.AddSecondaryIndex(desc, false, false, false);
      }
    });
    EXPECT_EQ(code, c.code);
    // The first secondary index gets number 1, as 0 is the primary one.
    const int number = c.primary ? 0 : 1;
    if (code == 0) {
      // The record is in the new index (a secondary one that is not
      // unique ends its keys in the RecordID).
      EXPECT_EQ(Names(number), (std::vector<std::string>{"a"}));
      const TIndexDesc& made = Table().IndexFile().GetIndexDesc(number);
      EXPECT_EQ(made.FieldCount(), c.strings.size());
      // The secondary key has 4 bytes of RecordID beyond its fields, giving 341 or 4110. The
      // primary key lacks them, so 4 is added to compare both with the same number: 337 + 4 = 341.
      EXPECT_EQ(made.KeySize() + (c.primary ? 4 : 0), (c.pageSize == 1024 ? 337 : 4106) + 4);
    } else {
      // After a refusal neither kind of index may have been made, not even in part.
      EXPECT_EQ(cursor.GetSecondaryIndexCount(), 0);
      EXPECT_TRUE(cursor.HasDefaultPrimaryIndex());
    }
  }
  // A secondary index without key fields has key size 0.
  TIndexDesc empty;
  // Goes through cursor_, which still holds the table of the last case.
  empty.SetName("Nothing");
  EXPECT_EQ(testing::RaisedCode([&] { cursor_->AddSecondaryIndex(empty, false, false, false); }),
            KORVEX_INVALIDKEY);
}

// The limit counts secondary indexes; the primary one comes on top of the thirty.
TEST_F(IndexDefs, ThirtySecondaryIndexesAndNoMore) {
  CreateTable();
  TDataCursor& cursor = Open();
  Append({"a"});
  // All thirty cover the same field, so it is the names that have to differ.
  for (int i = 1; i <= 30; ++i) cursor.AddSecondaryIndex(NameIndex("I" + std::to_string(i), false), false, false, false);
  EXPECT_EQ(cursor.GetSecondaryIndexCount(), 30);
  // Taken after thirty successful builds, so the comparison shows what the refused one alone did.
  const std::string before = FlushedFiles().second;
  EXPECT_EQ(testing::RaisedCode([&] { cursor.AddSecondaryIndex(NameIndex("I31", false), false, false, false); }),
            KORVEX_INDEXLIMIT);
  EXPECT_EQ(cursor.GetSecondaryIndexCount(), 30);
  EXPECT_EQ(ReadFileBytes(File(".idx")), before);
  // No .ibk file may remain beside the table, which would mean the refused call had begun to work
  // on the index file.
  EXPECT_FALSE(fs::exists(File(".ibk")));
}

// Opened shared here. The table has no index of its own to delete, so the expected code also shows
// that the access is checked before anything else about the request.
TEST_F(IndexDefs, AddingAndDeletingNeedAnExclusiveCursor) {
  CreateTable();
  TDataCursor& cursor = Open(false);
  EXPECT_EQ(testing::RaisedCode([&] { cursor.AddSecondaryIndex(NameIndex("N", true), false, false, false); }),
            KORVEX_NEEDEXCLACCESS);
  EXPECT_EQ(testing::RaisedCode([&] { cursor.DeleteIndex(""); }), KORVEX_NEEDEXCLACCESS);
  EXPECT_EQ(testing::RaisedCode([&] { cursor.DeleteAllIndexes(); }), KORVEX_NEEDEXCLACCESS);
}

// Each refusal must come before the index file is touched. One table serves all cases, as none may
// change it.
TEST_F(IndexDefs, RefusedDefinitionsLeaveTheIndexFileAsItWas) {
  CreateTable();
  TDataCursor& cursor = Open();
  Append({"b", "a"});
  // Needed for the first case: the default primary index may be replaced by a defined one, but a
  // defined one may not be replaced by another.
  cursor.AddPrimaryIndex(NameIndex("", true), false, false, false);
  cursor.AddSecondaryIndex(NameIndex("ByName", false), false, false, false);
  TIndexDesc blob = NameIndex("Bad", false);
  // The table has no field 99.
  blob.SetFieldNumber(0, 99);
  struct Case {
    const char* what;
    bool primary;
    TIndexDesc definition;
    uint16_t code;
  };
  // "BYNAME " with other letters and a blank at the end still counts as the name "ByName", so the
  // comparison ignores case and surrounding blanks.
  const Case cases[] = {
      {"second primary", true, NameIndex("", true), KORVEX_PRIMARYKEYREDEFINE},
      {"name taken", false, NameIndex("BYNAME ", true), KORVEX_INDEXEXISTS},
      {"no name", false, NameIndex("", true), KORVEX_INDEXNAMEREQUIRED},
      {"bad first character", false, NameIndex("1st", true), KORVEX_INVALIDINDEXNAME},
      {"unknown field", false, blob, KORVEX_INVALIDIDXDESC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew in each pass, so that a change is laid to the case that made it.
    const std::string before = FlushedFiles().second;
    EXPECT_EQ(testing::RaisedCode([&] {
                if (c.primary) {
                  cursor.AddPrimaryIndex(c.definition, false, false, false);
                } else {
                  cursor.AddSecondaryIndex(c.definition, false, false, false);
                }
              }),
              c.code);
    EXPECT_EQ(ReadFileBytes(File(".idx")), before);
    EXPECT_FALSE(fs::exists(File(".ibk")));
    // Walks both existing indexes as well, since equal bytes on disk say nothing about the state
    // the open table holds in memory.
    EXPECT_EQ(Names(0), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Names(1), (std::vector<std::string>{"a", "b"}));
  }
}

// The physical order of the records: a, b, a, c, b.
const std::vector<std::string> kWithDuplicates = {"a", "b", "a", "c", "b"};

// Without a callback nobody can agree to losing a record, so the first duplicate has to end the
// build and everything has to be put back.
TEST_F(IndexDefs, AUniqueIndexOverDuplicatesWithoutCallbackFailsAndChangesNothing) {
  CreateTable();
  TDataCursor& cursor = Open();
  Append(kWithDuplicates);
  // The starting point for both files, as a build may remove records from the data file and not
  // just write keys.
  const auto [data, index] = FlushedFiles();
  try {
    cursor.AddSecondaryIndex(NameIndex("ByName", true), false, false, false);
    // EIndexBuildStopped is kept for a stop the callback asked for; here the plain engine error
    // must arrive.
    FAIL() << "no error";
  } catch (const TDataCursor::EIndexBuildStopped&) {
    FAIL() << "reported as stopped by a callback that is not there";
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), KORVEX_KEYVIOL);
    EXPECT_EQ(error.ErrorIndexName(), "ByName");
  }
  // Exactly as before, on disk and through the cursor.
  EXPECT_EQ(ReadFileBytes(File(".dat")), data);
  EXPECT_EQ(ReadFileBytes(File(".idx")), index);
  EXPECT_FALSE(fs::exists(File(".ibk")));
  // The new index must be gone from the table's definitions as well as from the file.
  EXPECT_EQ(cursor.GetSecondaryIndexCount(), 0);
  EXPECT_EQ(cursor.GetTableRecordCount(), 5);
  EXPECT_EQ(Names(0), kWithDuplicates);
  // The primary index too: a unique primary index over NAME.
  TIndexDesc primary = NameIndex("", true);
  // The same rule for the primary index, where more is at stake: the default one has to be back in
  // place after the failure.
  EXPECT_EQ(testing::RaisedCode([&] { cursor.AddPrimaryIndex(primary, false, false, false); }), KORVEX_KEYVIOL);
  EXPECT_TRUE(cursor.HasDefaultPrimaryIndex());
  EXPECT_EQ(Names(0), kWithDuplicates);
}

// The records are a, b, a, c, b, so the third and the fifth are duplicates and a build that goes
// on can ask twice at most.
TEST_F(IndexDefs, TheDataLostCallbackDecidesPerRecordAndAStopLeavesTheTableAsItWas) {
  using Answer = DataLostScript::Answer;
  struct Case {
    const char* what;
    std::vector<Answer> answers;
    // How often the callback must have been called. Fewer questions than lost records are right
    // only after stopAsking.
    size_t questions;
    bool stopped;
    std::vector<std::string> byName;  // the new index when not stopped
    // What the table holds afterwards in physical order: all five records after a stop, else the
    // first one of each name.
    std::vector<std::string> physical;
  };
  const Case cases[] = {
      {"continue: later duplicates go, each reported", {{true, false}}, 2, false, {"a", "b", "c"}, {"a", "b", "c"}},
      {"stop asking: the rest go unasked", {{true, true}}, 1, false, {"a", "b", "c"}, {"a", "b", "c"}},
      {"stop at once", {{false, false}}, 1, true, {}, kWithDuplicates},
      // The record the first answer let go is still there after the stop.
      {"continue, then stop", {{true, false}, {false, false}}, 2, true, {}, kWithDuplicates},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteTableFiles();
    CreateTable();
    TDataCursor& cursor = Open();
    Append(kWithDuplicates);
    DataLostScript script;
    script.answers = c.answers;
    cursor.SetDataLostCallback(&script, &DataLostScript::OnDataLost);
    cursor.SetProgressCallback(&script, &DataLostScript::OnProgress);
    // Taken after the callbacks are set but before the build, with all five records on disk.
    const auto [data, index] = FlushedFiles();
    // Stays 0 when the build was not stopped.
    uint16_t stoppedWith = 0;
    try {
      // The arguments after the definition are, in order: leave duplicates out unasked, ask the
      // callback, report progress. Here the last two are on.
      cursor.AddSecondaryIndex(NameIndex("ByName", true), false, true, true);
    } catch (const TDataCursor::EIndexBuildStopped& error) {
      stoppedWith = error.ErrorCode();
      EXPECT_EQ(error.ErrorIndexName(), "ByName");
    }
    // The count separates the first two cases, whose tables end up the same: one asks for both
    // duplicates, the other only for the first.
    ASSERT_EQ(script.asked.size(), c.questions);
    for (const auto& [cause, text] : script.asked) {
      // The cause tells a duplicate from other failures, and the text names the index concerned,
      // not the record.
      EXPECT_EQ(cause, TDataLostCause::dlKeyViolation);
      EXPECT_EQ(text, "ByName");
    }
    EXPECT_FALSE(fs::exists(File(".ibk")));
    // Checked before Names is called, which would change both. After success and stop alike the
    // cursor must stand at the beginning of the primary index.
    EXPECT_EQ(cursor.ActiveIndex().Number(), 0);
    EXPECT_TRUE(cursor.Bof());
    if (c.stopped) {
      EXPECT_EQ(stoppedWith, KORVEX_KEYVIOL);
      // In the last case the callback had already let one record go; equal bytes prove that it was
      // really brought back.
      EXPECT_EQ(ReadFileBytes(File(".dat")), data);
      EXPECT_EQ(ReadFileBytes(File(".idx")), index);
      EXPECT_EQ(cursor.GetSecondaryIndexCount(), 0);
    } else {
      EXPECT_EQ(stoppedWith, 0);
      // An assertion, since back() on an empty vector is undefined.
      ASSERT_FALSE(script.progress.empty());
      EXPECT_EQ(script.progress.back(), 100);
      EXPECT_EQ(cursor.GetSecondaryIndexCount(), 1);
      EXPECT_EQ(Names(1), c.byName);
    }
    EXPECT_EQ(cursor.GetTableRecordCount(), static_cast<int32_t>(c.physical.size()));
    EXPECT_EQ(Names(0), c.physical);
    // Records that were dropped must have lost their keys in the other indexes too, and restored
    // ones must have them again.
    ExpectSoundIndexes();
  }
}

// The index is not unique, so a key violation cannot be the reason; any failure of a record has to
// end the build in the same orderly way.
TEST_F(IndexDefs, AnyOtherErrorOfARecordStopsTheBuildUnlessTheCallbackLetsTheRecordGo) {
  // A full index file: the new index's first page cannot be appended, so
  // every record fails with 9479.
  struct Case {
    const char* what;
    bool callback;
    bool stopped;
  };
  const Case cases[] = {{"no callback", false, false}, {"callback stops", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteTableFiles();
    CreateTable();
    TDataCursor& cursor = Open();
    Append({"a", "b"});
    DataLostScript script;
    // Refuses at the first question, so a single entry is enough.
    script.answers = {{false, false}};
    if (c.callback) cursor.SetDataLostCallback(&script, &DataLostScript::OnDataLost);
    const auto [data, index] = FlushedFiles();
    const int64_t limit = engine_.MaxTableFileSize;
    // One byte below the present size, so the file counts as full already and no page can be added
    // to it.
    engine_.MaxTableFileSize = static_cast<int64_t>(index.size()) - 1;
    uint16_t code = 0;
    bool stopped = false;
    try {
      cursor.AddSecondaryIndex(NameIndex("ByName", false), false, c.callback, false);
    } catch (const TDataCursor::EIndexBuildStopped& error) {
      stopped = true;
      code = error.ErrorCode();
    } catch (const EKORVEXEngineError& error) {
      code = error.ErrorCode();
    }
    // Put back before anything is checked, or the following checks and the next case would run
    // with a full file.
    engine_.MaxTableFileSize = limit;
    EXPECT_EQ(code, KORVEX_TABLEFULL);
    // The code is the same in both cases; the type of the exception tells whether the callback
    // made the decision.
    EXPECT_EQ(stopped, c.stopped);
    if (c.callback) {
      ASSERT_EQ(script.asked.size(), 1u);
      // For causes other than a duplicate the callback gets dlUnknown and an empty text instead of
      // the index name.
      EXPECT_EQ(script.asked[0].first, TDataLostCause::dlUnknown);
      EXPECT_EQ(script.asked[0].second, "");
    }
    EXPECT_EQ(ReadFileBytes(File(".dat")), data);
    EXPECT_EQ(ReadFileBytes(File(".idx")), index);
    EXPECT_FALSE(fs::exists(File(".ibk")));
    EXPECT_EQ(cursor.GetSecondaryIndexCount(), 0);
    EXPECT_EQ(Names(0), (std::vector<std::string>{"a", "b"}));
    ExpectSoundIndexes();
  }
}

// The second argument chooses this way; the callback argument is false and none is set, so nothing
// could be asked.
TEST_F(IndexDefs, DropDuplicatesLeavesThemOutWithoutAsking) {
  CreateTable();
  TDataCursor& cursor = Open();
  Append(kWithDuplicates);
  cursor.AddSecondaryIndex(NameIndex("Merge", true), true, false, false);
  // The duplicates leave the table and not merely the index: of five records three remain, the
  // first of each name.
  EXPECT_EQ(cursor.GetTableRecordCount(), 3);
  EXPECT_EQ(Names(1), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Names(0), (std::vector<std::string>{"a", "b", "c"}));
  ExpectSoundIndexes();
}

// Removing the primary index must not remove records, nor disturb the secondary indexes.
TEST_F(IndexDefs, DeletingThePrimaryIndexByEmptyNameRestoresTheDefaultOne) {
  CreateTable();
  TDataCursor& cursor = Open();
  Append({"c", "a", "b"});
  cursor.AddPrimaryIndex(NameIndex("", true), false, false, false);
  cursor.AddSecondaryIndex(NameIndex("ByName", false), false, false, false);
  EXPECT_FALSE(cursor.HasDefaultPrimaryIndex());
  EXPECT_EQ(Names(0), (std::vector<std::string>{"a", "b", "c"}));
  // Blanks alone count as the empty name, which stands for the primary index.
  cursor.DeleteIndex("  ");
  EXPECT_TRUE(cursor.HasDefaultPrimaryIndex());
  EXPECT_EQ(cursor.GetTableRecordCount(), 3);
  EXPECT_EQ(Names(0), (std::vector<std::string>{"c", "a", "b"}));  // RecordID order
  // The secondary index keeps its order and its number after the primary one has been rebuilt.
  EXPECT_EQ(Names(1), (std::vector<std::string>{"a", "b", "c"}));
  ExpectSoundIndexes();
  // Deleting every index leaves the default primary one.
  cursor.AddPrimaryIndex(NameIndex("", true), false, false, false);
  // Takes away the primary index and ByName in one call.
  cursor.DeleteAllIndexes();
  EXPECT_TRUE(cursor.HasDefaultPrimaryIndex());
  EXPECT_EQ(cursor.GetSecondaryIndexCount(), 0);
  EXPECT_EQ(Names(0), (std::vector<std::string>{"c", "a", "b"}));
  ExpectSoundIndexes();
}

// Brings the table into the state of having records but an index file without content, then has
// the indexes made again from the data.
TEST_F(IndexDefs, AnIndexFileMadeAnewGetsTheDefaultIndexesBuiltOverTheRecords) {
  CreateTable();
  TDataCursor& cursor = Open();
  Append({"c", "a", "b"});
  TIndexFile& index = Table().IndexFile();
  index.EmptyFile();
  index.GetIndexDesc(kTextIndexNumber).Clear();
  // Set to 0 so that the count of 3 below can only come from the rebuild having gone through the
  // records.
  cursor.SetTableRecordCount(0);
  cursor.ResetDefaultIndexes();
  EXPECT_EQ(cursor.GetTableRecordCount(), 3);
  // Compared as whole descriptors, so each stored property of the default definitions counts.
  EXPECT_EQ(index.GetIndexDesc(0).Bytes(), TIndexDesc::DefaultPrimary().Bytes());
  EXPECT_EQ(index.GetIndexDesc(kTextIndexNumber).Bytes(), TIndexDesc::DefaultTextIndex().Bytes());
  // The indexes were replaced beneath the cursor, so it has to select the primary one and work out
  // its bounds again before it walks.
  cursor.SelectIndex(0);
  cursor.ComputeRangeBounds();
  EXPECT_EQ(Names(0), (std::vector<std::string>{"c", "a", "b"}));
  ExpectSoundIndexes();
}

// ByName is number 1 and Other number 2. Deleting the active one must lead the cursor back to the
// primary index and close the gap in the numbers.
TEST_F(IndexDefs, AfterDeleteIndexThePrimaryIsActiveAtTheBeginning) {
  CreateTable();
  TDataCursor& cursor = Open();
  Append({"c", "a", "b"});
  cursor.AddSecondaryIndex(NameIndex("ByName", false), false, false, false);
  cursor.AddSecondaryIndex(NameIndex("Other", false), false, false, false);
  EXPECT_TRUE(cursor.IndexExists("byname"));
  cursor.SetIndexName("BYNAME");
  cursor.MoveToFirst();
  // Moves off the beginning, so that Bof after the deletion is the deletion's doing.
  cursor.MoveBy(1);
  EXPECT_FALSE(cursor.Bof());
  cursor.DeleteIndex(" byName ");
  EXPECT_EQ(cursor.ActiveIndex().Number(), 0);
  EXPECT_TRUE(cursor.Bof());
  EXPECT_FALSE(cursor.IndexExists("ByName"));
  EXPECT_EQ(cursor.GetSecondaryIndexCount(), 1);
  EXPECT_EQ(cursor.ActiveIndex().Name(), "");
  cursor.SetIndexName("other");
  // Other moved up from 2 to 1 and is still found by its name, in other letter case.
  EXPECT_EQ(cursor.ActiveIndex().Number(), 1);
  // The active index's description follows a change of its descriptor.
  cursor.UpdateIndexFields(1, NameIndex("Renamed", false));
  // The index is active while its descriptor changes, so a copy of the name kept by the cursor
  // would now be out of date.
  EXPECT_EQ(cursor.ActiveIndex().Name(), "Renamed");
  EXPECT_TRUE(cursor.IndexExists("RENAMED"));
  EXPECT_FALSE(cursor.IndexExists("Other"));
}

// Choosing the index that is active already must not cost the caller the range that is set on it.
TEST_F(IndexDefs, SetIndexNameOnTheActiveIndexDoesNothingUnlessInPhysicalOrder) {
  CreateTable();
  TDataCursor& cursor = Open();
  Append({"c", "a", "b"});
  cursor.AddSecondaryIndex(NameIndex("ByName", false), false, false, false);
  cursor.SetIndexName("ByName");
  // The ID of 0 does not matter, as the range compares one key field of ByName, which is NAME.
  const std::vector<uint8_t> low = testing::PersonRecord(cursor, 0, "a");
  const std::vector<uint8_t> high = testing::PersonRecord(cursor, 0, "b");
  // From "a" to "b", both included, so two of the three records are in the range.
  cursor.SetRange(false, low.data(), 1, high.data(), 1);
  EXPECT_EQ(cursor.GetRecordCount(), 2);
  // The same index in other letters. Were it selected anew, the range would be gone and the count
  // 3.
  cursor.SetIndexName("BYNAME");
  EXPECT_TRUE(cursor.RangeActive());
  EXPECT_EQ(cursor.GetRecordCount(), 2);

  // Physical order uses no index, and a range has no meaning without one, so it ends here.
  cursor.SetActiveIndex(kNoIndexNumber);
  EXPECT_TRUE(cursor.IsPhysicalOrder());
  EXPECT_FALSE(cursor.RangeActive());
  EXPECT_EQ(cursor.GetRecordCount(), 3);
  // The empty name means the primary index. The call must act here although no other index was
  // chosen in between, because in physical order no index is in use.
  cursor.SetIndexName("");
  EXPECT_EQ(cursor.ActiveIndex().Number(), 0);
  EXPECT_FALSE(cursor.IsPhysicalOrder());
}

// Changing the order must keep the record and change only its position.
TEST_F(IndexDefs, SetActiveIndexFindsTheCurrentRecordInTheNewOrder) {
  CreateTable();
  TDataCursor& cursor = Open();
  Append({"c", "a", "b"});
  cursor.AddSecondaryIndex(NameIndex("ByName", false), false, false, false);
  cursor.MoveToFirst();  // "c", record 1
  // Reads the record, so that the cursor has the values by which it is found in the other index.
  cursor.ReadCurrentRecord(TDataCursor::kReadAheadNone);
  cursor.SetActiveIndex(1);
  // Still the first record physically, yet the third of a, b, c by name.
  EXPECT_EQ(cursor.GetPhysicalRecNo(), 1);
  EXPECT_EQ(cursor.GetRecNo(), 3);
}

// An unknown name gives the same code for deleting and for choosing an index.
TEST_F(IndexDefs, AnIndexNoneHasIsInvalid) {
  CreateTable();
  TDataCursor& cursor = Open();
  cursor.AddSecondaryIndex(NameIndex("ByName", false), false, false, false);
  EXPECT_EQ(testing::RaisedCode([&] { cursor.DeleteIndex("Nope"); }), KORVEX_INVALIDINDEXNAME);
  EXPECT_EQ(testing::RaisedCode([&] { cursor.SetIndexName("Nope"); }), KORVEX_INVALIDINDEXNAME);
  // SetIndexName compares the name as given, untrimmed.
  EXPECT_EQ(testing::RaisedCode([&] { cursor.SetIndexName(" ByName"); }), KORVEX_INVALIDINDEXNAME);
  // None of the failed calls may have removed the index that does exist.
  EXPECT_EQ(cursor.GetSecondaryIndexCount(), 1);
}

}  // namespace
}  // namespace korvex
