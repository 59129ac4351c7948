// Whole-table transfers of a remote cursor against the loopback server:
// copy, import and export of text files in the server database's folder,
// stream images and the stream-load-error callback, each compared with the
// same steps on the local twin.
#include "engine/server/tests/remote_engine_fixture.h"

#include "engine/core/field_descriptors.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_errors.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace korvex::testing {
namespace {

using varnis::testing::ReadFileBytes;

std::vector<std::pair<int32_t, std::string>> Rows(TDataCursor& cursor) {
  std::vector<std::pair<int32_t, std::string>> rows;
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) rows.emplace_back(PersonId(record.data()), PersonName(record.data()));
  return rows;
}

struct Progress {
  int reports = 0;
  static void Count(void* c, int32_t) { ++static_cast<Progress*>(c)->reports; }
};

class RemoteStreams : public RemoteEngineFixture {
 protected:
  // Both cursors open exclusively, each with a progress counter.
  Cursors OpenExclusive(std::string_view table) {
    Cursors c = MakeBoth(table);
    for (auto [cursor, progress] : {std::pair{c.remote.get(), &remoteProgress_}, std::pair{c.local.get(), &localProgress_}}) {
      cursor->Modes.Exclusive = true;
      cursor->OpenCursor();
      cursor->SetProgressCallback(progress, &Progress::Count);
    }
    return c;
  }
  void EmptyBoth(Cursors& c) {
    c.remote->EmptyTable();
    c.local->EmptyTable();
  }
  Progress remoteProgress_, localProgress_;
};

TEST_F(RemoteStreams, StreamImagesAsLocally) {
  Cursors c = OpenExclusive("people");
  c.remote->SetIndexName("ByName");
  c.local->SetIndexName("ByName");
  for (uint8_t mode : {TDataCursor::kStreamModePlain, TDataCursor::kStreamModeWithHeaders, TDataCursor::kStreamModeChanges}) {
    SCOPED_TRACE(int{mode});
    std::vector<uint8_t> remote, local;
    c.remote->SaveToStream(remote, mode, true);
    c.local->SaveToStream(local, mode, true);
    EXPECT_EQ(remote, local);
    EXPECT_EQ(c.remote->Eof(), c.local->Eof());
    const auto before = Rows(*c.local);
    EmptyBoth(c);
    c.remote->LoadFromStream(remote, mode, true, false);
    c.local->LoadFromStream(local, mode, true, false);
    EXPECT_EQ(Rows(*c.remote), Rows(*c.local));
    // A change image holds only slots marked as changed: none here.
    if (mode != TDataCursor::kStreamModeChanges) EXPECT_EQ(Rows(*c.remote), before);
  }
  EXPECT_GT(localProgress_.reports, 0);
  EXPECT_GT(remoteProgress_.reports, 0);
  // A damaged image is refused by the server as it is here.
  const std::vector<uint8_t> junk(40, 7);
  EXPECT_EQ(CodeOf([&] { c.remote->LoadFromStream(junk, 0, false, false); }),
            CodeOf([&] { c.local->LoadFromStream(junk, 0, false, false); }));
  EXPECT_EQ(CodeOf([&] {
              std::vector<uint8_t> image;
              c.remote->SaveToStream(image, 9, false);
            }),
            KORVEX_SAVESTREAMERROR);
}

// The stream-load-error questions as the callback heard them, answered
// with `answer`.
struct LoadErrors {
  uint8_t answer = TDataCursor::kStreamLoadFail;
  std::vector<std::tuple<int32_t, uint8_t, bool, uint16_t, int32_t, int32_t>> asked;
  static void Ask(void* c, int32_t number, uint16_t size, const uint8_t* newValues, uint8_t* oldValues,
                  const std::exception* error, uint8_t kind, bool retried, uint8_t& answer) {
    auto& self = *static_cast<LoadErrors*>(c);
    (void)size;
    const auto* engineError = dynamic_cast<const EKORVEXEngineError*>(error);
    self.asked.emplace_back(number, kind, retried, engineError != nullptr ? engineError->ErrorCode() : 0,
                            PersonId(newValues), PersonId(oldValues));
    answer = self.answer;
  }
};

// Gives the record of `id` the name `name` through an edit of the cursor.
void Rename(TDataCursor& cursor, int32_t id, const std::string& name) {
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0 && PersonId(record.data()) != id) {
  }
  ASSERT_EQ(cursor.GetCurrentRecord(record.data(), true), 0);
  std::vector<uint8_t> changed = PersonRecord(cursor, id, name);
  std::copy(changed.begin() + kNameOffset, changed.begin() + kNameOffset + kNameSize, record.begin() + kNameOffset);
  cursor.ModifyRecord(record.data(), true, false, false);
}

TEST_F(RemoteStreams, StreamLoadErrorsAreAskedThroughTheConnection) {
  // The people again, with a unique name index.
  TTableDefinition definition = PeopleDefinition();
  definition.Indexes[1].SetUnique(true);
  definition.Indexes[1].SetKeySize(1 + kNameSize);
  MakeTableInBoth("unique", definition, [](TDataCursor& cursor) {
    for (int id = 1; id <= 4; ++id) {
      std::vector<uint8_t> record = PersonRecord(cursor, id, "P" + std::to_string(100 - id));
      cursor.AppendRecord(record.data(), true, true, false, false, false);
    }
  });
  Cursors c = OpenExclusive("unique");
  // The records with their headers: loaded as changes, each changes its
  // record slot back to the values saved.
  std::vector<uint8_t> image;
  c.local->SaveToStream(image, TDataCursor::kStreamModeWithHeaders, false);
  // Records 1 and 2 swap their names: whichever the image changes back
  // first meets the other's name in the unique index.
  for (TDataCursor* cursor : {c.remote.get(), c.local.get()}) {
    Rename(*cursor, 1, "T");
    Rename(*cursor, 2, "P99");
    Rename(*cursor, 1, "P98");
  }
  struct Case {
    const char* name;
    uint8_t answer;
  };
  for (const Case& one : {Case{"fail", TDataCursor::kStreamLoadFail}, Case{"skip", 7}}) {
    SCOPED_TRACE(one.name);
    LoadErrors remote{one.answer}, local{one.answer};
    c.remote->SetStreamLoadErrorCallback(&remote, &LoadErrors::Ask);
    c.local->SetStreamLoadErrorCallback(&local, &LoadErrors::Ask);
    const uint16_t localCode = CodeOf([&] { c.local->LoadFromStream(image, TDataCursor::kStreamModeChanges, false, true); });
    const uint16_t remoteCode =
        CodeOf([&] { c.remote->LoadFromStream(image, TDataCursor::kStreamModeChanges, false, true); });
    EXPECT_EQ(remoteCode, localCode);
    EXPECT_EQ(localCode != 0, one.answer == TDataCursor::kStreamLoadFail);
    ASSERT_FALSE(local.asked.empty());
    EXPECT_EQ(remote.asked, local.asked);
    EXPECT_EQ(Rows(*c.remote), Rows(*c.local));
  }
  // Without a callback the record's error is raised, as locally (the
  // server's cursor may still ask: the client then answers "fail").
  for (TDataCursor* cursor : {c.remote.get(), c.local.get()}) cursor->SetStreamLoadErrorCallback(nullptr, nullptr);
  const uint16_t localCode = CodeOf([&] { c.local->LoadFromStream(image, TDataCursor::kStreamModeChanges, false, false); });
  EXPECT_NE(localCode, 0);
  EXPECT_EQ(CodeOf([&] { c.remote->LoadFromStream(image, TDataCursor::kStreamModeChanges, false, false); }), localCode);
}

TEST_F(RemoteStreams, ExportAndImportTextFilesAsLocally) {
  Cursors c = OpenExclusive("people");
  c.remote->SetIndexName("ByName");
  c.local->SetIndexName("ByName");
  const std::vector<const TFieldDesc*> all = {&c.local->GetFieldDescByNumber(1), &c.local->GetFieldDescByNumber(2)};
  const auto transfer = [&](TDataCursor& cursor, bool import, const std::string& file,
                            std::vector<const TFieldDesc*> fields) {
    if (import)
      cursor.ImportTable(file, ';', fields, "yyyy-mm-dd", "hh:nn:ss", '.', true, true);
    else
      cursor.ExportTable(file, ';', fields, "yyyy-mm-dd", "hh:nn:ss", '.', true, true);
  };
  // The remote name is relative to the server database's folder.
  transfer(*c.remote, false, "people.txt", all);
  transfer(*c.local, false, dir_.File("local/people.txt"), all);
  const std::string text = ReadFileBytes(dir_.File("data/people.txt"));
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text, ReadFileBytes(dir_.File("local/people.txt")));
  EXPECT_GT(remoteProgress_.reports, 0);

  const auto before = Rows(*c.local);
  EmptyBoth(c);
  transfer(*c.remote, true, "people.txt", all);
  transfer(*c.local, true, dir_.File("local/people.txt"), all);
  EXPECT_EQ(Rows(*c.remote), before);
  EXPECT_EQ(Rows(*c.local), before);

  // A skipped column: the names stay NULL on both sides.
  EmptyBoth(c);
  transfer(*c.remote, true, "people.txt", {all[0], nullptr});
  transfer(*c.local, true, dir_.File("local/people.txt"), {all[0], nullptr});
  EXPECT_EQ(Rows(*c.remote), Rows(*c.local));
  EXPECT_EQ(c.remote->GetRecordCount(), kPeople);
}

TEST_F(RemoteStreams, HostileFileAndTableNamesAreRefusedByTheServer) {
  Cursors c = OpenExclusive("people");
  const std::vector<const TFieldDesc*> all = {&c.remote->GetFieldDescByNumber(1)};
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const auto exportTo = [&](const char* file) {
    return [&, file] { c.remote->ExportTable(file, ';', all, "", "", '.', false, false); };
  };
  const auto importFrom = [&](const char* file) {
    return [&, file] { c.remote->ImportTable(file, ';', all, "", "", '.', false, false); };
  };
  const std::string tableFile = "people" + engine_.TableDataExtension;
  const std::vector<Case> cases = {
      {"export up and out", exportTo("../out.txt")},
      {"export absolute", exportTo("/tmp/out.txt")},
      {"export over a table file", exportTo(tableFile.c_str())},
      {"export through a backslash", exportTo("..\\out.txt")},
      {"import up and out", importFrom("../dbsrvr/anything.txt")},
      {"import absolute", importFrom("/etc/passwd")},
      {"copy into a path", [&] { c.remote->CopyTable("", "../stolen", false, false); }},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    EXPECT_EQ(CodeOf(one.run), KORVEX_OSEACCES);
  }
  EXPECT_EQ(ReadFileBytes(dir_.File("out.txt")), "");
  // The table is untouched and the cursor still serves.
  EXPECT_EQ(c.remote->GetRecordCount(), kPeople);
}

TEST_F(RemoteStreams, CopyIntoServedDatabasesAsLocally) {
  Cursors c = OpenExclusive("people");
  for (bool withIndexes : {true, false}) {
    SCOPED_TRACE(withIndexes);
    const std::string name = withIndexes ? "copied" : "bare";
    c.remote->CopyTable("", name, true, withIndexes);
    c.local->CopyTable("", name, true, withIndexes);
    Cursors copies = OpenBoth(name);
    EXPECT_EQ(copies.remote->GetSecondaryIndexCount(), copies.local->GetSecondaryIndexCount());
    EXPECT_EQ(Rows(*copies.remote), Rows(*copies.local));
    EXPECT_EQ(copies.remote->GetRecordCount(), kPeople);
  }
  EXPECT_GT(remoteProgress_.reports, 0);
  // Into another database the server serves: "Worker" may read there but
  // not create; a database it may not use or the server does not serve
  // is unknown to it.
  bool failed = false;
  server_->Configuration().AddDatabase("Third", "", dir_.File("data"), failed);
  server_->Configuration().AddDatabaseUser("Third", "Worker", kRightRead);
  EXPECT_EQ(CodeOf([&] { c.remote->CopyTable("Third", "copied", false, false); }), KORVEX_REMOTENOTAUTH);
  for (const char* name : {"Other", "Nowhere"})
    EXPECT_EQ(CodeOf([&] { c.remote->CopyTable(name, "copied", false, false); }), KORVEX_REMOTENODB);
}

}  // namespace
}  // namespace korvex::testing
