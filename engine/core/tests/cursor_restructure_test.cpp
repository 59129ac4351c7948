// Altering a table's structure through a cursor on a real table: which way
// a change takes (descriptors only, a rebuild of the changed indexes, a copy
// into a new table), the data-lost causes and what the callback's answers
// do, values carried into new types, a stop or a refused loss leaving every
// file byte for byte as it was, a failure at each step of the file swap
// leaving a table that opens, and the work table's files in the private
// folder readable by their owner only.
#include "engine/core/data_cursor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/file_registry.h"
#include "engine/core/session.h"
#include "engine/core/tests/cursor_core_fixture.h"
#include "engine/core/tests/engine_file_test_util.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"
#include "platform/testing/test_env.h"

namespace korvex {
namespace {

using testing::MakeField;
using varnis::platform::DecodeFixed32;
using varnis::platform::EncodeFixed32;
using varnis::testing::ReadFileBytes;
namespace fs = std::filesystem;

using Alteration = TDataCursor::TTableAlteration;

// Drives structure changes on one small table named people and judges them by the files on disk
// and by the records read back. A typical test creates the table, appends rows, takes the present
// structure with Current, edits that copy and hands it to Alter, then compares Files and Rows with
// what they were before. Each helper opens its own cursor and lets it go before returning, because
// an alteration needs the table exclusively and closed. Tests that loop over cases delete the
// table and backup files first, so a backup found later belongs to the case at hand. LostScript
// stands in for the user: it answers the data-lost questions and records them along with the
// progress reports.
constexpr const char* kExtensions[] = {".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk"};

// What the data-lost callback was asked and how it answers: the n-th
// question gets answers[n] (the last one for every later question).
struct LostScript {
  // The defaults mean go on and keep asking, so an untouched script consents to each loss
  // separately.
  struct Answer {
    bool continueOn = true;
    bool stopAsking = false;
  };
  // Must hold at least one answer: the lookup in OnDataLost subtracts 1 from its size, which would
  // wrap around on an empty list.
  std::vector<Answer> answers{Answer{}};
  std::vector<std::pair<TDataLostCause, std::string>> asked;
  std::vector<int32_t> progress;
  // Called at each progress report (the work table exists then).
  std::function<void()> onProgress;

  // Static so that it can be passed as a plain callback; the script travels as the context pointer
  // and has to outlive the AlterTable call.
  static void OnDataLost(void* context, TDataLostCause cause, const std::string& text, bool& continueOn,
                         bool& stopAsking) {
    auto& self = *static_cast<LostScript*>(context);
    // The number of questions already recorded picks the answer, so this has to run before the new
    // question is appended. With one answer and two earlier questions, min(2, 0) gives answers[0]
    // again.
    const Answer answer = self.answers[std::min(self.asked.size(), self.answers.size() - 1)];
    self.asked.emplace_back(cause, text);
    continueOn = answer.continueOn;
    stopAsking = answer.stopAsking;
  }
  static void OnProgress(void* context, int32_t percent) {
    auto& self = *static_cast<LostScript*>(context);
    // Recorded before the hook runs, so a hook can read the current percentage as progress.back().
    self.progress.push_back(percent);
    if (self.onProgress) self.onProgress();
  }
};

class Restructure : public testing::CursorFixture {
 protected:
  Restructure() {
    // Replacing the mode, not adding to it, clears any group and other bits before the session is
    // told to use the folder.
    fs::permissions(private_.path(), fs::perms::owner_all, fs::perm_options::replace);
    session_->SetPrivateDir(private_.path());
  }
  // Disarms the injected file failure, so a test that ends early cannot make the fixture's own
  // teardown fail.
  ~Restructure() override { FileRegistryOf(engine_).FailNthFileChangeForTests(0); }

  // people: ID integer, NAME string(20), NOTES memo (optional), the
  // default primary index and ByName (not unique) on NAME.
  // With `wideName` NAME holds 10 UTF-16 units in the same place.
  void CreateTable(bool withNotes = false, bool wideName = false) {
    TTableDefinition definition = testing::PeopleDefinition(4096);
    if (wideName)
      definition.Fields[1] = MakeField(2, "NAME", kFieldString, kSubtypeWideText, 10, testing::kNameSize,
                                       testing::kNameOffset);
    if (withNotes) definition.Fields.push_back(MakeField(3, "NOTES", kFieldBlob, kSubtypeMemo, 0, 8, 52));
    // CreateTable hands back an open table; it is closed at once so the helpers can open it
    // exclusively afterwards.
    database_->CloseTable(database_->CreateTable("people", definition, false), false, false, false, false);
  }

  std::unique_ptr<TDataCursor> Open(bool exclusive = true, TDataDirectory* database = nullptr) {
    return OpenPeople(database, exclusive);
  }

  // Appends records (IDs from 1) with these names through the record
  // writes; a memo text per record when the table has NOTES.
  void Append(const std::vector<std::string>& names, const std::vector<std::string>& notes = {}) {
    // Exclusive, and released when the function returns; a cursor still held here would block the
    // alteration that follows.
    auto cursor = Open();
    int32_t id = 0;
    for (const std::string& name : names) {
      std::vector<uint8_t> record = testing::PersonRecord(*cursor, ++id, name);
      // IDs start at 1 and the notes at 0, hence the shift below. Records beyond the end of a
      // shorter list are appended without a memo.
      if (static_cast<size_t>(id) <= notes.size()) {
        const std::string& text = notes[static_cast<size_t>(id) - 1];
        uint32_t size = 0;
        // The memo is written through the record buffer, so this has to come before the buffer is
        // appended as a record.
        cursor->OpenBlob(3, record.data(), TDataCursor::kBlobModeWrite, true, true, size);
        cursor->PutBlob(3, record.data(), 0, reinterpret_cast<const uint8_t*>(text.data()),
                        static_cast<uint32_t>(text.size()), true);
      }
      cursor->AppendRecord(record.data(), false, true, false, false, false);
    }
  }

  // The table's structure as it is, to be changed by a test.
  Alteration Current(TDataDirectory* database = nullptr) {
    auto cursor = Open(true, database);
    Alteration alteration;
    alteration.LocaleId = cursor->GetLocaleID();
    alteration.UserMajorVersion = cursor->GetUserMajorVersion();
    alteration.UserMinorVersion = cursor->GetUserMinorVersion();
    alteration.Description = cursor->GetDescription();
    alteration.IndexPageSize = cursor->GetIndexPageSize();
    alteration.BlobBlockSize = cursor->GetBlobBlockSize();
    alteration.Fields = cursor->FieldDescs();
    alteration.SecondaryIndexCount = cursor->GetSecondaryIndexCount();
    // Runs up to and including the count because index 0 is the primary one and is not counted:
    // with only ByName the count is 1 and slots 0 and 1 are filled.
    for (int i = 0; i <= alteration.SecondaryIndexCount; ++i)
      alteration.Indexes[static_cast<size_t>(i)] = cursor->GetIndexDesc(i);
    // The text index has a slot of its own outside the numbered range, so the loop above does not
    // reach it.
    alteration.Indexes[kTextIndexNumber] = cursor->GetIndexDesc(kTextIndexNumber);
    return alteration;
  }

  // Takes the alteration by value, so a test can apply the same one twice, for instance first
  // refused and then with consent.
  void Alter(Alteration alteration, LostScript* script = nullptr) {
    // The cursor is only named and set to exclusive, never opened, because AlterTable refuses a
    // cursor that is already open.
    TDataCursor cursor(*database_, false);
    cursor.SetTableName("people");
    cursor.Modes.Exclusive = true;
    // With no script no callback is installed, and any loss then raises an error instead of
    // asking.
    if (script != nullptr) {
      cursor.SetDataLostCallback(script, LostScript::OnDataLost);
      cursor.SetProgressCallback(script, LostScript::OnProgress);
    }
    cursor.AlterTable(alteration);
    // Reached only on success; when AlterTable raises, the error passes straight to the caller.
    EXPECT_FALSE(cursor.IsOpen());
  }

  std::string File(std::string_view extension) const { return dir_.path() + "/people" + std::string(extension); }

  // Every table and backup file of the table, by extension.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const char* extension : kExtensions)
      if (fs::exists(File(extension))) files[extension] = ReadFileBytes(File(extension));
    return files;
  }

  // Each record in RecordID order: field name -> value bytes (absent:
  // NULL). Every index must hold every record.
  using Row = std::map<std::string, std::vector<uint8_t>>;
  // Opens the table shared, and first checks each index against the table's own record count, so
  // every test that reads rows also proves that the indexes are complete.
  std::vector<Row> Rows() {
    auto cursor = Open(false);
    for (int i = 0; i <= cursor->GetSecondaryIndexCount(); ++i) {
      cursor->SetActiveIndex(i);
      EXPECT_EQ(cursor->GetRecordCount(), cursor->GetTableRecordCount()) << "index " << i;
    }
    cursor->SetActiveIndex(0);
    std::vector<Row> rows;
    std::vector<uint8_t> record(cursor->RecordSize());
    cursor->SetToBegin();
    // A result of 0 means a record was read; any other result ends the loop.
    while (cursor->GetNextRecord(record.data()) == 0) {
      Row row;
      for (const TFieldDesc& field : cursor->FieldDescs()) {
        const uint16_t at = varnis::platform::DecodeFixed16(field.Bytes().data() + kFieldDescRecordOffsetOffset);
        const std::string name = DecodeShortText(field.Bytes().data() + kFieldDescNameOffset, 60);
        // The byte at the field's offset is its NULL flag and the value starts one byte later.
        // NULL fields are left out, so a newly added empty field does not make rows differ from
        // the older ones.
        if (record[at] == 0) continue;
        if (field.Type() == kFieldBlob) {
          std::vector<uint8_t> contents;
          // Compares the memo's contents and not the reference kept in the record, which may
          // change when blobs are copied to a new file.
          cursor->ReadBlobContents(field, record.data(), contents);
          row[name] = contents;
        } else {
          row[name] = {record.begin() + at + 1, record.begin() + at + 1 + field.StorageSize()};
        }
      }
      rows.push_back(row);
    }
    return rows;
  }

  static std::vector<uint8_t> Int(int32_t value) {
    std::vector<uint8_t> bytes(4);
    EncodeFixed32(bytes.data(), static_cast<uint32_t>(value));
    return bytes;
  }
  // Pads with zeros to the stored size, which for a string is its declared length plus one: a
  // string(3) holding 12 is the two digits and two zeros. Text beyond the size is cut.
  static std::vector<uint8_t> Text(const std::string& text, size_t size) {
    std::vector<uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), text.data(), std::min(text.size(), size));
    return bytes;
  }
  static std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

  // The declared size comes before the subtype here, the reverse of MakeField, so that plain
  // fields can omit both.
  static TFieldDesc Field(int16_t number, std::string_view name, uint8_t type, uint16_t declared = 0,
                          uint8_t subtype = 0) {
    TFieldDesc field = MakeField(number, name, type, subtype, declared, 0, 0);
    // The storage size was passed as 0 above and is worked out here from the type and declared
    // length.
    ComputeFieldSize(field);
    return field;
  }
  static TIndexDesc NameIndex(bool unique) {
    TIndexDesc desc;
    desc.SetName("ByName");
    desc.SetUnique(unique);
    // Field number 2 is NAME, taken as the index's first column. The number is fixed, so tests
    // that drop NAME must drop this index too.
    desc.SetFieldNumber(0, 2);
    return desc;
  }

  // Table and backup files left in the private folder.
  std::vector<std::string> PrivateTableFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(private_.path()))
      for (const char* extension : kExtensions)
        if (entry.path().extension() == extension) names.push_back(entry.path().filename().string());
    return names;
  }

  varnis::testing::TempDir private_;
};

// Which way an alteration took, as the files tell it: a full restructure
// keeps the old data file as ".dbk", an index rebuild only the old index
// file as ".ibk", a descriptor update neither.
enum class Way { kDescriptors, kIndexes, kFull };

// Each case makes one kind of change and then reads the way taken from the backups left behind, so
// a needless full copy fails the test just as a missing one does.
TEST_F(Restructure, TheWayIsChosenByWhatChangesAndEveryRecordSurvivesIt) {
  struct Case {
    const char* what;
    std::function<void(Alteration&)> change;
    Way way;
  };
  const Case cases[] = {
      {"a field renamed", [](Alteration& a) { EncodeShortText(a.Fields[1].Bytes().data() + kFieldDescNameOffset, 60, "FULLNAME"); },
       Way::kDescriptors},
      {"description and user version",
       [](Alteration& a) {
         a.Description = "People of the firm";
         a.UserMajorVersion = 3;
       },
       Way::kDescriptors},
      {"an index renamed", [](Alteration& a) { a.Indexes[1].SetName("Names"); }, Way::kDescriptors},
      {"an index made unique", [](Alteration& a) { a.Indexes[1] = NameIndex(true); }, Way::kIndexes},
      {"an index added",
       [](Alteration& a) {
         // Uses ID in descending order, so this index cannot be a mere copy of one that already
         // exists.
         TIndexDesc byId;
         byId.SetName("ById");
         byId.SetFieldNumber(0, 1);
         byId.SetFieldDescending(0, true);
         a.Indexes[2] = byId;
         // The count decides which slots are in use, so filling slot 2 is not enough. The case
         // that drops an index works the other way round: it lowers the count and leaves slot 1
         // filled.
         a.SecondaryIndexCount = 2;
       },
       Way::kIndexes},
      {"an index dropped", [](Alteration& a) { a.SecondaryIndexCount = 0; }, Way::kIndexes},
      {"stop words", [](Alteration& a) { a.StopWords.emplace().Add("THE"); }, Way::kIndexes},
      {"a field added", [](Alteration& a) { a.Fields.push_back(Field(3, "AGE", kFieldSmallInt)); }, Way::kFull},
      {"fields reordered", [](Alteration& a) { std::swap(a.Fields[0], a.Fields[1]); }, Way::kFull},
      {"a field longer", [](Alteration& a) { a.Fields[1].SetDeclaredSize(40); }, Way::kFull},
      {"index page size", [](Alteration& a) { a.IndexPageSize = 8192; }, Way::kFull},
      {"encrypted", [](Alteration& a) {
         a.Encrypted = true;
         a.Password = "secret";
       },
       Way::kFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Also removes the backups of the previous case, without which the checks for .dbk and .ibk
    // below would prove nothing.
    for (const char* extension : kExtensions) fs::remove(File(extension));
    CreateTable();
    Append({"Bea", "Al", "Cy"});
    const std::vector<Row> before = Rows();
    Alteration alteration = Current();
    c.change(alteration);
    Alter(alteration);
    // The session must know the password before Rows opens the table again.
    if (alteration.Encrypted) session_->AddPassword(alteration.Password);
    EXPECT_EQ(fs::exists(File(".dbk")), c.way == Way::kFull);
    // A full restructure backs up the index file as well as the data file, so .ibk is missing only
    // when just the descriptors changed.
    EXPECT_EQ(fs::exists(File(".ibk")), c.way != Way::kDescriptors);
    std::vector<Row> after = Rows();
    for (Row& row : after) {
      // Moves the renamed value back under NAME, so that one comparison serves all cases.
      if (row.count("FULLNAME") != 0) row["NAME"] = row.extract("FULLNAME").mapped();
      // Cuts off the extra zero padding of the longer field; the kept part has the size NAME had
      // at first.
      if (row.count("NAME") != 0) row["NAME"].resize(testing::kNameSize);
    }
    // Rows come in RecordID order, so this also shows that a copy keeps the order of the records.
    // The added AGE is NULL and therefore absent on both sides.
    EXPECT_EQ(after, before);
    auto cursor = Open();
    EXPECT_EQ(cursor->GetDescription(), alteration.Description);
    EXPECT_EQ(cursor->GetUserMajorVersion(), alteration.UserMajorVersion);
    EXPECT_EQ(cursor->GetSecondaryIndexCount(), alteration.SecondaryIndexCount);
    EXPECT_EQ(cursor->IsEncrypted(), alteration.Encrypted);
    const double updated = cursor->GetLastUpdated();
    // Lets go of the exclusive hold before the same values are read without opening the table.
    cursor.reset();
    // A closed cursor reads the options from the data file's header.
    TDataCursor closed(*database_, false);
    closed.SetTableName("people");
    EXPECT_EQ(closed.GetDescription(), alteration.Description);
    EXPECT_EQ(closed.IsEncrypted(), alteration.Encrypted);
    EXPECT_EQ(closed.GetPassword(), alteration.Encrypted ? alteration.Password : "");
    EXPECT_EQ(closed.GetLastUpdated(), updated);
    EXPECT_GT(updated, 0.0);
    // Passwords belong to the session and not to the table, so they are cleared to keep cases
    // independent.
    if (alteration.Encrypted) session_->RemoveAllPasswords();
  }
}

TEST_F(Restructure, WithoutBackupOnlyTheTableFilesRemainAndProgressComesInSteps) {
  CreateTable();
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) names.push_back("N" + std::to_string(i));
  Append(names);
  Alteration alteration = Current();
  // An added field forces the full copy, the way in which records are carried over and progress is
  // reported.
  alteration.Fields.push_back(Field(3, "AGE", kFieldSmallInt));
  alteration.NoBackup = true;
  LostScript script;
  // 100 comes when the new table is in place.
  bool swapped = false;
  // Overwritten at each report, so what remains is the state at the last one: it must be 100, with
  // the private folder already empty and no backup made.
  script.onProgress = [&] {
    swapped = script.progress.back() == 100 && PrivateTableFiles().empty() && !fs::exists(File(".dbk"));
  };
  Alter(alteration, &script);
  EXPECT_TRUE(swapped);
  // Just the .dat and .idx files: this table has no memo field and so no .blb file.
  EXPECT_EQ(Files().size(), 2u);
  std::vector<int32_t> steps;
  // The expected reports are 5, 10 and so on up to 100, twenty in all, each exactly once and in
  // order.
  for (int32_t p = 5; p <= 100; p += 5) steps.push_back(p);
  EXPECT_EQ(script.progress, steps);
  EXPECT_EQ(Rows().size(), 100u);
}

// An index change after an alteration that kept its backups replaces the
// older index backup and leaves nothing in the private folder.
TEST_F(Restructure, AnIndexChangeAfterAnAlterationThatKeptBackups) {
  struct Case {
    const char* what;
    std::function<void(Alteration&)> first;
  };
  const Case cases[] = {
      {"after a full restructure", [](Alteration& a) { a.Fields.push_back(Field(3, "AGE", kFieldSmallInt)); }},
      {"after an index rebuild", [](Alteration& a) { a.Indexes[1] = NameIndex(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* extension : kExtensions) fs::remove(File(extension));
    CreateTable();
    Append({"b", "a"});
    Alteration first = Current();
    c.first(first);
    Alter(first);
    // Both first alterations must leave an index backup, or the second one would have nothing to
    // replace.
    ASSERT_TRUE(fs::exists(File(".ibk")));
    // Taken after the first alteration: this is the content the second one has to back up, not
    // that of the index created at the start.
    const std::string index = ReadFileBytes(File(".idx"));
    Alteration second = Current();
    second.SecondaryIndexCount = 0;
    // Changed together with the index, so a descriptor update and an index rebuild have to succeed
    // in the same alteration.
    second.Description = "second";
    // RaisedCode gives 0 when nothing was raised; an older .ibk in the way must not count as an
    // error.
    EXPECT_EQ(testing::RaisedCode([&] { Alter(second); }), 0);
    auto cursor = Open();
    EXPECT_EQ(cursor->GetSecondaryIndexCount(), 0);
    EXPECT_EQ(cursor->GetDescription(), "second");
    cursor.reset();
    EXPECT_TRUE(ReadFileBytes(File(".ibk")) == index) << "the backup holds the index before the change";
    EXPECT_EQ(PrivateTableFiles(), std::vector<std::string>{});
    EXPECT_EQ(Rows().size(), 2u);
  }
}

// The first alteration sets the value. The second is a full copy into a new table, which would
// start its own count if the old value were not carried over.
TEST_F(Restructure, TheLastAutoIncrementValueIsSetOrKept) {
  CreateTable();
  Append({"a"});
  Alteration set = Current();
  set.LastAutoInc = 50;
  Alter(set);
  EXPECT_EQ(Open()->GetLastAutoInc(), 50);
  Alteration keep = Current();
  keep.Fields.push_back(Field(3, "AGE", kFieldSmallInt));
  Alter(keep);  // -1: the table's value
  EXPECT_EQ(Open()->GetLastAutoInc(), 50);
}

// Each case lists the exact questions expected and the number of records left. Losing a field's
// value keeps the record, while a duplicate key or a failed required check drops the record as a
// whole.
TEST_F(Restructure, DataLostCausesAreReportedAndContinuingLeavesOnlyWhatWasLost) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::function<void(Alteration&)> change;
    std::vector<LostScript::Answer> answers;
    std::vector<std::pair<TDataLostCause, std::string>> asked;
    size_t records;
  };
  // Consents and asks no more, so one question covers every later loss, as with two records that
  // both lack the required AGE.
  const LostScript::Answer once{true, true};
  const Case cases[] = {
      {"a field dropped, asked once",
       {"a", "b", "c"},
       [](Alteration& a) {
         a.Fields.pop_back();
         // ByName is built on NAME, so it has to go along with the field.
         a.SecondaryIndexCount = 0;
       },
       {once},
       {{TDataLostCause::dlFieldDeletion, "NAME"}},
       3},
      {"a text that is no number",
       {"12", "abc", "7"},
       [](Alteration& a) { a.Fields[1] = Field(2, "NAME", kFieldInteger); a.SecondaryIndexCount = 0; },
       {},
       {{TDataLostCause::dlFieldConversion, "NAME"}},
       3},
      {"a text cut short",
       {"abcdef", "ab"},
       [](Alteration& a) { a.Fields[1].SetDeclaredSize(3); },
       {},
       {{TDataLostCause::dlFieldConversion, "NAME"}},
       2},
      {"a unique index over duplicates, rebuilt",
       {"x", "y", "x"},
       [](Alteration& a) { a.Indexes[1] = NameIndex(true); },
       {},
       {{TDataLostCause::dlKeyViolation, "ByName"}},
       2},
      {"a unique index over duplicates, copied",
       {"x", "y", "x"},
       [](Alteration& a) {
         // Same loss as in the case before, but the extra field turns the rebuild into a copy.
         // Both ways must ask once, for the second x, and keep two of the three records.
         a.Indexes[1] = NameIndex(true);
         a.Fields.push_back(Field(3, "AGE", kFieldSmallInt));
       },
       {},
       {{TDataLostCause::dlKeyViolation, "ByName"}},
       2},
      {"a required field without a default",
       {"a", "b"},
       [](Alteration& a) {
         // The copied records have no value for AGE and the field offers no default, so each fails
         // the check and none is left.
         TFieldDesc age = Field(3, "AGE", kFieldSmallInt);
         age.Bytes()[kFieldDescRequiredOffset] = 1;
         a.Fields.push_back(age);
       },
       {once},
       {{TDataLostCause::dlValidityCheckFail, "AGE"}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* extension : kExtensions) fs::remove(File(extension));
    CreateTable();
    Append(c.names);
    Alteration alteration = Current();
    c.change(alteration);
    LostScript script;
    // An empty list in the case means the script's default answer; assigning it would leave the
    // script with nothing to answer from.
    if (!c.answers.empty()) script.answers = c.answers;
    Alter(alteration, &script);
    EXPECT_EQ(script.asked, c.asked);
    EXPECT_EQ(Rows().size(), c.records);
  }
}

TEST_F(Restructure, ALostValueKeepsTheNewFieldsDefaultOrNullAndACutTextKeepsWhatFits) {
  CreateTable();
  Append({"12", "abc", "abcdefgh"});
  Alteration alteration = Current();
  alteration.SecondaryIndexCount = 0;
  alteration.Fields[1] = Field(2, "NAME", kFieldInteger);
  // The default is kept as text in the descriptor, even for an integer field, and is converted
  // when it is needed.
  EncodeShortText(alteration.Fields[1].Bytes().data() + kFieldDescDefaultOffset, 100, "-1");
  LostScript script;
  Alter(alteration, &script);
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].at("NAME"), Int(12));
  // Neither abc nor abcdefgh is a number, so both records take the default -1, while 12 converts
  // normally.
  EXPECT_EQ(rows[1].at("NAME"), Int(-1));
  EXPECT_EQ(rows[2].at("NAME"), Int(-1));

  Alteration shorter = Current();
  shorter.Fields[1] = Field(2, "NAME", kFieldString, 3);
  Alter(shorter, &script);
  // The integer 12 becomes text again and fits in three characters, so it is stored as two digits
  // followed by two zero bytes.
  EXPECT_EQ(Rows()[0].at("NAME"), Text("12", 4));
}

TEST_F(Restructure, ConvertedValuesKeepTheirValue) {
  struct Case {
    const char* what;
    TFieldDesc to;
    std::string name;  // the old NAME text
    std::vector<uint8_t> expected;
  };
  std::vector<uint8_t> largeInt(8, 0);
  // Low byte first: 0x30 times 256 is 12288, plus 0x39, which is 57, gives 12345.
  largeInt[0] = 0x39;
  largeInt[1] = 0x30;  // 12345
  std::vector<uint8_t> one(8, 0);
  const double onePointFive = 1.5;
  // The expected bytes are those of the double itself, because the field stores the 8-byte number
  // unchanged.
  std::memcpy(one.data(), &onePointFive, 8);
  const Case cases[] = {
      {"text to integer", Field(2, "NAME", kFieldInteger), "-40", Int(-40)},
      {"text to large integer", Field(2, "NAME", kFieldLargeInt), "12345", largeInt},
      {"text to float", Field(2, "NAME", kFieldFloat), "1.5", one},
      {"text to a longer text", Field(2, "NAME", kFieldString, 60), "keep me", Text("keep me", 61)},
      {"text to bytes", Field(2, "NAME", kFieldBytes, 4), "abcd", Bytes("abcd")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* extension : kExtensions) fs::remove(File(extension));
    CreateTable();
    Append({c.name});
    Alteration alteration = Current();
    // ByName is dropped so that only the conversion of the value is at stake.
    alteration.SecondaryIndexCount = 0;
    alteration.Fields[1] = c.to;
    Alter(alteration);  // no callback: any loss would raise
    EXPECT_EQ(Rows().at(0).at("NAME"), c.expected);
  }
  // A text into a wide text of half its length (as many bytes) and back:
  // each character keeps its code point (the euro sign is 0x80 in the code
  // page, U+20AC wide).
  for (const char* extension : kExtensions) fs::remove(File(extension));
  CreateTable();
  // Six characters of one byte each, three of them outside ASCII. The euro sign matters most,
  // since its byte value and its code point differ.
  const std::string umlauts = "Gr\xFC\xDF \x80";
  Append({umlauts});
  Alteration wide = Current();
  wide.SecondaryIndexCount = 0;
  wide.Fields[1] = Field(2, "NAME", kFieldString, 10, kSubtypeWideText);
  Alter(wide);
  EXPECT_TRUE(fs::exists(File(".dbk")));  // copied: the bytes take another form
  // Six UTF-16 units, low byte first, so the euro sign U+20AC ends the list as AC 20.
  const std::vector<uint8_t> units{'G', 0, 'r', 0, 0xFC, 0, 0xDF, 0, ' ', 0, 0xAC, 0x20};
  std::vector<uint8_t> stored = Rows().at(0).at("NAME");
  // Ten units take 20 bytes and the field stores one more, the same 21 bytes as a string of 20.
  // Sizes alone therefore cannot show that a conversion is needed.
  ASSERT_EQ(stored.size(), 21u);
  EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + 12), units);
  Alteration narrow = Current();
  narrow.Fields[1] = Field(2, "NAME", kFieldString, 20);
  Alter(narrow);
  EXPECT_EQ(Rows().at(0).at("NAME"), Text(umlauts, 21));

  // And back: an integer into a text, a memo through a copy.
  for (const char* extension : kExtensions) fs::remove(File(extension));
  CreateTable(true);
  // The second memo is longer than two of the new 1024-byte blocks, so its copy has to be put
  // together from several.
  Append({"a", "b"}, {"first memo", std::string(3000, 'm')});
  Alteration alteration = Current();
  // ID turns from an integer into a text while the memos are copied, so the two kinds of
  // conversion run in the same pass.
  alteration.Fields[0] = Field(1, "ID", kFieldString, 10);
  alteration.BlobBlockSize = 1024;
  Alter(alteration);
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].at("ID"), Text("2", 11));
  EXPECT_EQ(rows[0].at("NOTES"), Bytes("first memo"));
  EXPECT_EQ(rows[1].at("NOTES"), Bytes(std::string(3000, 'm')));
}

// A wide text keeps every UTF-16 unit between wide fields, also the ones
// the Windows-1252 code page has no place for.
TEST_F(Restructure, AWideTextKeepsItsUnitsBetweenWideFields) {
  // "\u0141\u00F3d\u017A" as UTF-16LE units.
  const std::string units{'\x41', '\x01', '\xF3', '\0', 'd', '\0', '\x7A', '\x01'};
  // keptBytes counts bytes and not units: the text is four units or 8 bytes, and a field of two
  // units keeps 4 of them and reports one loss.
  struct Case {
    const char* what;
    std::function<void(Alteration&)> change;
    size_t keptBytes;
    bool cut;
  };
  const Case cases[] = {
      {"a field added", [](Alteration& a) { a.Fields.push_back(Field(3, "AGE", kFieldSmallInt)); }, 8, false},
      {"longer", [](Alteration& a) { a.Fields[1] = Field(2, "NAME", kFieldString, 20, kSubtypeWideText); }, 8, false},
      {"shorter, still room", [](Alteration& a) { a.Fields[1] = Field(2, "NAME", kFieldString, 4, kSubtypeWideText); },
       8, false},
      {"shorter, cut", [](Alteration& a) { a.Fields[1] = Field(2, "NAME", kFieldString, 2, kSubtypeWideText); }, 4,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* extension : kExtensions) fs::remove(File(extension));
    CreateTable(false, true);
    // The units go in as raw bytes, zeros included, which works because the string was built byte
    // by byte and knows its length.
    Append({units});
    Alteration alteration = Current();
    alteration.SecondaryIndexCount = 0;
    c.change(alteration);
    LostScript script;
    Alter(alteration, &script);
    EXPECT_EQ(script.asked.size(), c.cut ? 1u : 0u);
    const Row row = Rows().at(0);
    ASSERT_EQ(row.count("NAME"), 1u);
    const std::vector<uint8_t>& stored = row.at("NAME");
    // Takes its size from the stored value, so the comparison checks the kept units and that
    // everything after them is zero, not the size of the field.
    std::vector<uint8_t> expected(stored.size(), 0);
    std::memcpy(expected.data(), units.data(), c.keptBytes);
    EXPECT_EQ(stored, expected);
  }
}

TEST_F(Restructure, ABytesValueCutShortIsALoss) {
  CreateTable();
  Append({"abcdef"});
  Alteration bytes = Current();
  bytes.SecondaryIndexCount = 0;
  // Twenty bytes hold the whole text, so this first change must pass without a callback.
  bytes.Fields[1] = Field(2, "NAME", kFieldBytes, 20);
  Alter(bytes);
  Alteration shorter = Current();
  shorter.Fields[1] = Field(2, "NAME", kFieldBytes, 4);
  const auto before = Files();
  // Four bytes cannot hold abcdef. With nobody to ask, the alteration is refused and the files are
  // compared to show that it left no trace.
  EXPECT_EQ(testing::RaisedCode([&] { Alter(shorter); }), KORVEX_INVALIDFLDTYPE);
  EXPECT_TRUE(Files() == before);
  LostScript script;
  // The same alteration again, now with consent: one question, and the first four bytes stay.
  Alter(shorter, &script);
  EXPECT_EQ(script.asked, (std::vector<std::pair<TDataLostCause, std::string>>{{TDataLostCause::dlFieldConversion, "NAME"}}));
  EXPECT_EQ(Rows().at(0).at("NAME"), Bytes("abcd"));
}

TEST_F(Restructure, NothingIsLostWithoutConsentAndAStopLeavesEveryFileAsItWas) {
  struct Case {
    const char* what;
    std::function<void(Alteration&)> change;
    bool withCallback;
    uint16_t code;
  };
  // A shared set of changes, each used once without a callback and once with one that says stop.
  const auto dropName = [](Alteration& a) {
    a.Fields.pop_back();
    a.SecondaryIndexCount = 0;
  };
  const auto uniqueNames = [](Alteration& a) { a.Indexes[1] = NameIndex(true); };
  const auto uniqueNamesCopied = [](Alteration& a) {
    a.Indexes[1] = NameIndex(true);
    a.Fields.push_back(Field(3, "AGE", kFieldSmallInt));
  };
  const Case cases[] = {
      {"a field dropped", dropName, false, KORVEX_INVALIDFLDTYPE},
      {"duplicates, rebuilt", uniqueNames, false, KORVEX_KEYVIOL},
      {"duplicates, copied", uniqueNamesCopied, false, KORVEX_KEYVIOL},
      {"stopped on a dropped field", dropName, true, KORVEX_INVALIDFLDTYPE},
      {"stopped on duplicates, rebuilt", uniqueNames, true, KORVEX_KEYVIOL},
      {"stopped on duplicates, copied", uniqueNamesCopied, true, KORVEX_KEYVIOL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* extension : kExtensions) fs::remove(File(extension));
    CreateTable();
    Append({"x", "y", "x"});
    // Taken before Current opens the table, so reading the structure must not change a byte
    // either.
    const auto before = Files();
    Alteration alteration = Current();
    c.change(alteration);
    LostScript script;
    // Refuses the first question, which must end the alteration, so no second one may follow.
    script.answers = {{false, false}};
    bool stopped = false;
    const uint16_t code = testing::RaisedCode([&] {
      // The inner catch only notes the exception's type and throws it on, so RaisedCode still sees
      // the code. A stop carries the same code as the loss itself; the type alone tells a refusal
      // by the callback from an alteration that had nobody to ask.
      try {
        Alter(alteration, c.withCallback ? &script : nullptr);
      } catch (const TDataCursor::EAlterationStopped&) {
        stopped = true;
        throw;
      }
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(stopped, c.withCallback);
    EXPECT_EQ(script.asked.size(), c.withCallback ? 1u : 0u);
    EXPECT_EQ(Files(), before);
    EXPECT_EQ(PrivateTableFiles(), std::vector<std::string>{});
    EXPECT_EQ(Rows().size(), 3u);
  }
}

// Fails the first file change, then the second and so on, until an alteration gets through
// untouched. After each failure the table must open with all its rows, as either the old or the
// new one.
TEST_F(Restructure, AFailureAtAnyStepOfTheSwapLeavesTheOldOrTheNewTable) {
  CreateTable(true);
  Append({"a", "b"}, {"memo a", "memo b"});
  // Backups of an earlier alteration stay: no backup is wanted now.
  Alteration longer = Current();
  // This run keeps its backups, giving the later rounds three backup files that must survive.
  longer.Fields[1].SetDeclaredSize(30);
  Alter(longer);
  const std::vector<Row> rows = Rows();
  TFileRegistry& files = FileRegistryOf(engine_);
  for (int step = 1;; ++step) {
    SCOPED_TRACE(step);
    // Read anew in each round, because going back to the old structure at the end of a round can
    // write new backups.
    const auto before = Files();
    Alteration alteration = Current();
    alteration.Fields.push_back(Field(4, "AGE", kFieldSmallInt));
    alteration.NoBackup = true;
    // Armed only after Current has closed its cursor, so the count covers the file changes of the
    // alteration alone.
    files.FailNthFileChangeForTests(step);
    const uint16_t code = testing::RaisedCode([&] { Alter(alteration); });
    // Disarmed before anything else touches the table, or the checks below might run into the
    // failure themselves.
    files.FailNthFileChangeForTests(0);
    if (code == 0) {
      // Three files aside, three in, three deleted.
      EXPECT_EQ(step, 10);
      EXPECT_TRUE(Files().at(".dbk") == before.at(".dbk"));
      break;
    }
    EXPECT_EQ(code, KORVEX_OSEACCES);
    auto cursor = Open();
    // The field count tells which table is in place: three fields for the old one, four with AGE
    // for the new.
    const uint16_t fields = cursor->FieldCount();
    cursor.reset();
    std::vector<Row> now = Rows();
    if (fields == 3) {
      // Back as it was: every table and backup file byte for byte.
      EXPECT_TRUE(Files() == before);
    } else {
      EXPECT_EQ(fields, 4);
    }
    // Holds for either table, since AGE is NULL in the copied records and so does not appear in
    // the rows.
    EXPECT_EQ(now, rows);
    // The next round starts from the old structure again.
    if (fields == 4) {
      Alteration back = Current();
      back.Fields.pop_back();
      // Dropping AGE counts as a loss, so without this script the way back would be refused.
      LostScript consent;
      Alter(back, &consent);
    }
    // Ends the otherwise endless loop should the alteration never succeed.
    ASSERT_LT(step, 20);
  }
}

TEST_F(Restructure, TheWorkTableLivesInThePrivateFolderForItsOwnerOnly) {
  CreateTable();
  Append({"a", "b", "c"});
  // Gives the old data file a mode unlike the 0600 of the work files, so the last check can tell
  // which of the two the new table received.
  fs::permissions(File(".dat"), fs::perms(0640), fs::perm_options::replace);
  std::vector<std::pair<std::string, unsigned>> seen;
  LostScript script;
  // The work files exist only while the alteration runs, so they have to be inspected from inside
  // a progress report.
  script.onProgress = [&] {
    for (const auto& entry : fs::directory_iterator(private_.path())) {
      const std::string name = entry.path().filename().string();
      // The length is tested first because size() - 4 would wrap around for a shorter name.
      if (name.size() < 4 || (name.substr(name.size() - 4) != ".dat" && name.substr(name.size() - 4) != ".idx"))
        continue;
      struct stat st {};
      // A failed ASSERT leaves only this lambda, not the test; the alteration then carries on.
      ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
      // The mask drops the file type bits and keeps the permissions.
      seen.emplace_back(name, st.st_mode & 0777);
    }
  };
  Alteration alteration = Current();
  alteration.Fields.push_back(Field(3, "AGE", kFieldSmallInt));
  Alter(alteration, &script);
  // Without this the loop below would pass even if no work file had ever been seen.
  ASSERT_FALSE(seen.empty());
  for (const auto& [name, mode] : seen) EXPECT_EQ(mode, 0600u) << name;
  EXPECT_EQ(PrivateTableFiles(), std::vector<std::string>{});
  // The new table may be used by whoever could use the old one.
  struct stat st {};
  ASSERT_EQ(::stat(File(".dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(Restructure, ATableOfTheMemoryDatabaseIsAlteredWithoutBackups) {
  TDataDirectory& memory = session_->OpenDirectory("Memory", "", false, false, false);
  TTableDefinition definition = testing::PeopleDefinition(4096);
  memory.CloseTable(memory.CreateTable("people", definition, false), false, false, false, false);
  {
    // The inner block closes this cursor before the structure is read and altered.
    auto cursor = OpenPeople(&memory, true);
    std::vector<uint8_t> record = testing::PersonRecord(*cursor, 1, "m");
    cursor->AppendRecord(record.data(), false, true, false, false, false);
  }
  Alteration alteration = Current(&memory);
  alteration.Fields.push_back(Field(3, "AGE", kFieldSmallInt));
  // Set up by hand because Alter works on the fixture's database on disk, not on this one.
  TDataCursor cursor(memory, false);
  cursor.SetTableName("people");
  cursor.Modes.Exclusive = true;
  cursor.AlterTable(alteration);
  std::vector<std::string> tables;
  memory.GetTableNames(tables);
  // Neither a backup nor the work table may remain under a name of its own in the memory database.
  EXPECT_EQ(tables, std::vector<std::string>{"people"});
  // An exclusive open succeeds although the altering cursor still exists, because AlterTable
  // leaves it closed.
  auto reopened = OpenPeople(&memory, true);
  EXPECT_EQ(reopened->FieldCount(), 3);
  EXPECT_EQ(reopened->GetTableRecordCount(), 1);
}

// The alteration itself changes nothing and would be valid, so each refusal comes from the state
// of the cursor alone.
TEST_F(Restructure, AnOpenOrSharedOrReadOnlyCursorIsRefused) {
  CreateTable();
  Alteration alteration = Current();
  TDataCursor shared(*database_, false);
  shared.SetTableName("people");
  // A new cursor is shared unless told otherwise, so leaving the mode untouched is enough for this
  // refusal.
  EXPECT_EQ(testing::RaisedCode([&] { shared.AlterTable(alteration); }), KORVEX_NEEDEXCLACCESS);
  shared.Modes.Exclusive = true;
  // Exclusive access is granted by now, so read-only is the only reason left to refuse.
  shared.Modes.ReadOnly = true;
  EXPECT_EQ(testing::RaisedCode([&] { shared.AlterTable(alteration); }), KORVEX_OSEACCES);
  // Opening exclusively here also shows that the two refused attempts did not keep hold of the
  // table.
  auto open = Open();
  EXPECT_EQ(testing::RaisedCode([&] { open->AlterTable(alteration); }), KORVEX_TABLEOPEN);
}

}  // namespace
}  // namespace korvex
