// Record writes on real tables: appends and the reuse of free slots,
// duplicate keys refused before anything changes, modifies that touch the
// index file only when keys change, deletes and their checks, edits of two
// users (a second session and a second process) under both lock
// protocols, triggers and the error handler, and failed writes that leave
// the cache and the files as they were.
#include "engine/core/tests/cursor_core_fixture.h"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/event_hooks.h"
#include "engine/core/tests/cursor_test_table.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"
#include "platform/testing/test_env.h"

namespace korvex {
namespace {

using testing::CursorFixture;
using testing::CodeOf;
using testing::Peer;
using testing::PeerScript;
using testing::SecondUser;

// The table "stock": ID INTEGER, NAME VARCHAR(20), NOTE VARCHAR(10); the
// default primary index, "ByName" unique on NAME, "ById" on ID.
constexpr uint16_t kIdAt = 25;
constexpr uint16_t kNameAt = 30;
constexpr uint16_t kNameSize = 21;
constexpr uint16_t kNoteAt = 52;
constexpr uint16_t kNoteSize = 11;
constexpr int kByName = 1;

TIndexDesc SecondaryIndex(const char* name, int16_t field, uint16_t keySize, bool unique) {
  TIndexDesc desc;
  desc.SetName(name);
  desc.SetFieldCount(1);
  desc.SetFieldNumber(0, field);
  desc.SetKeySize(static_cast<uint16_t>(keySize + (unique ? 0 : 4)));
  desc.SetUnique(unique);
  return desc;
}

TTableDefinition StockDefinition(uint8_t idSubtype = kSubtypeNone) {
  TTableDefinition definition;
  definition.Fields.push_back(testing::MakeField(1, "ID", kFieldInteger, idSubtype, 0, 4, kIdAt));
  definition.Fields.push_back(testing::MakeField(2, "NAME", kFieldString, 0, 20, kNameSize, kNameAt));
  definition.Fields.push_back(testing::MakeField(3, "NOTE", kFieldString, 0, 10, kNoteSize, kNoteAt));
  definition.Indexes.push_back(TIndexDesc::DefaultPrimary());
  definition.Indexes.push_back(SecondaryIndex("ByName", 2, 1 + kNameSize, true));
  definition.Indexes.push_back(SecondaryIndex("ById", 1, 1 + 4, false));
  definition.Options.IndexPageSize = 1024;
  definition.Options.BlobBlockSize = 512;
  return definition;
}

void PutText(std::vector<uint8_t>& record, uint16_t at, uint16_t size, const std::string& text) {
  std::memset(record.data() + at, 0, size + 1u);
  record[at] = 1;
  std::memcpy(record.data() + at + 1, text.data(), std::min<size_t>(text.size(), size - 1u));
}
std::vector<uint8_t> Item(const TDataCursor& cursor, const std::string& name, std::optional<int32_t> id = 0,
                          const std::string& note = "n") {
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  if (id) {
    record[kIdAt] = 1;
    varnis::platform::EncodeFixed32(record.data() + kIdAt + 1, static_cast<uint32_t>(*id));
  }
  PutText(record, kNameAt, kNameSize, name);
  PutText(record, kNoteAt, kNoteSize, note);
  return record;
}
std::string NameOf(const uint8_t* record) { return reinterpret_cast<const char*>(record + kNameAt + 1); }
std::string NoteOf(const uint8_t* record) { return reinterpret_cast<const char*>(record + kNoteAt + 1); }
int32_t IdOf(const uint8_t* record) {
  return static_cast<int32_t>(varnis::platform::DecodeFixed32(record + kIdAt + 1));
}

// Stands on the record of that name (in the active order) and copies it.
bool Seek(TDataCursor& cursor, const std::string& name, std::vector<uint8_t>& copy) {
  copy.assign(cursor.RecordSize(), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(copy.data()) == 0) {
    if (NameOf(copy.data()) == name) return true;
  }
  return false;
}

std::vector<std::string> Names(TDataCursor& cursor) {
  std::vector<std::string> names;
  std::vector<uint8_t> record(cursor.RecordSize());
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) names.push_back(NameOf(record.data()));
  return names;
}

// ---- Commands of the peers ----------------------------------------------------------------

// A peer's cursor on "stock" and its last copy of a record. The database
// frees the cursor when it closes.
struct Writer {
  TDataCursor* cursor = nullptr;
  std::vector<uint8_t> copy;
};

std::map<PeerScript*, Writer>& Writers() {
  static std::map<PeerScript*, Writer> writers;
  return writers;
}

std::string WriterCommand(PeerScript& script, const std::string& command, const std::vector<std::string>& a) {
  if (command.empty() || command[0] != 'w') return {};
  Writer& state = Writers()[&script];
  if (command == "writer") {
    if (TSafeObject::IsValid(state.cursor)) delete state.cursor;
    state.cursor = new TDataCursor(script.Database(), false);
    state.cursor->SetTableName("stock");
    state.cursor->OpenCursor();
    return "ok";
  }
  if (state.cursor == nullptr || !TSafeObject::IsValid(state.cursor)) return {};
  TDataCursor& cursor = *state.cursor;
  if (command == "wprotocol") {
    script.Session().SetLockProtocol(a.at(0) == "optimistic" ? TLockProtocol::lpOptimistic
                                                                        : TLockProtocol::lpPessimistic);
    return "ok";
  }
  if (command == "wappend") {
    std::vector<uint8_t> record = Item(cursor, a.at(0));
    cursor.AppendRecord(record.data(), true, true, false, false, false);
    return "ok " + std::to_string(TDataCursor::GetRecordNo(record.data()));
  }
  if (command == "wread") return Seek(cursor, a.at(0), state.copy) ? "ok" : "missing";
  if (command == "wedit") {
    if (!Seek(cursor, a.at(0), state.copy)) return "missing";
    return "ok " + std::to_string(cursor.GetCurrentRecord(state.copy.data(), true));
  }
  if (command == "wpost") {
    PutText(state.copy, kNoteAt, kNoteSize, a.at(0));
    cursor.ModifyRecord(state.copy.data(), true, true, false);
    return "ok";
  }
  if (command == "wdelete") return cursor.DeleteRecord(state.copy.data(), true), "ok";
  if (command == "wcancel") return cursor.CancelRecord(), "ok";
  if (command == "wlocked") {
    return "ok " + std::to_string(cursor.Table().IsRecordLocked(TDataCursor::GetRecordNo(state.copy.data())));
  }
  if (command == "wnote") return Seek(cursor, a.at(0), state.copy) ? "ok " + NoteOf(state.copy.data()) : "missing";
  if (command == "wcount") return cursor.Refresh(), "ok " + std::to_string(cursor.GetTableRecordCount());
  return {};
}

const bool kWriterCommandsAdded = testing::AddPeerCommands(WriterCommand);

// ---- One user ------------------------------------------------------------------------------

class RecordWrites : public CursorFixture {
 protected:
  void SetUp() override {
    TDataTable& table = database_->CreateTable("stock", StockDefinition(), false);
    database_->CloseTable(table, false, false, false, false);
    cursor_ = Open();
  }
  void TearDown() override { cursor_.reset(); }

  std::unique_ptr<TDataCursor> Open(TDataDirectory* database = nullptr, bool exclusive = false) {
    auto cursor = std::make_unique<TDataCursor>(database != nullptr ? *database : *database_, false);
    cursor->SetTableName("stock");
    cursor->Modes.Exclusive = exclusive;
    cursor->OpenCursor();
    return cursor;
  }
  int32_t Append(const std::string& name, std::optional<int32_t> id = 0) {
    std::vector<uint8_t> record = Item(*cursor_, name, id);
    cursor_->AppendRecord(record.data(), true, true, false, false, false);
    return TDataCursor::GetRecordNo(record.data());
  }
  uint16_t AppendCode(const std::string& name) {
    return CodeOf([&] { Append(name); });
  }
  std::string FileBytes(const std::string& extension) {
    return varnis::testing::ReadFileBytes(dir_.File("stock" + extension));
  }
  void Delete(const std::string& name) {
    std::vector<uint8_t> copy;
    ASSERT_TRUE(Seek(*cursor_, name, copy)) << name;
    cursor_->DeleteRecord(copy.data(), true);
  }

  std::unique_ptr<TDataCursor> cursor_;
  std::vector<uint8_t> copy_;
};

TEST_F(RecordWrites, AppendsStoreNumberedHashedRecordsAndReuseFreeSlotsLastDeletedFirst) {
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(Append("N" + std::to_string(i), i), i);
  EXPECT_EQ(cursor_->GetTableRecordCount(), 10);
  // The cursor stands on the appended record; what is stored reads back
  // with its RecordID and the hash of its values.
  std::vector<uint8_t> record(cursor_->RecordSize());
  ASSERT_EQ(cursor_->GetCurrentRecord(record.data(), false), 0);
  EXPECT_EQ(NameOf(record.data()), "N10");
  EXPECT_EQ(TDataCursor::GetRecordID(record.data()), 10);
  EXPECT_EQ(TDataCursor::GetRecordHash(record.data()), cursor_->ComputeRecordHash(record.data()));

  Delete("N5");
  Delete("N9");
  EXPECT_EQ(cursor_->GetTableRecordCount(), 8);
  EXPECT_EQ(Append("A"), 9);
  EXPECT_EQ(Append("B"), 5);
  EXPECT_EQ(Append("C"), 11);
  EXPECT_EQ(cursor_->GetTableRecordCount(), 11);
  // RecordIDs go on from the last one, whatever slot a record takes.
  ASSERT_TRUE(Seek(*cursor_, "B", record));
  EXPECT_EQ(TDataCursor::GetRecordID(record.data()), 12);
  // Every index holds exactly the live records.
  cursor_->SelectIndex(kByName);
  EXPECT_EQ(Names(*cursor_), (std::vector<std::string>{"A", "B", "C", "N1", "N10", "N2", "N3", "N4", "N6", "N7",
                                                      "N8"}));
}

TEST_F(RecordWrites, DuplicateKeysAreRefusedBeforeAnythingChanges) {
  Append("Alpha", 1);
  Append("Beta", 2);
  const std::string data = FileBytes(".dat");
  const std::string index = FileBytes(".idx");
  const int32_t lastId = cursor_->GetLastRecordID();
  for (int attempt = 0; attempt < 2; ++attempt) EXPECT_EQ(AppendCode("Alpha"), KORVEX_KEYVIOL);
  EXPECT_EQ(FileBytes(".dat"), data);
  EXPECT_EQ(FileBytes(".idx"), index);
  EXPECT_EQ(cursor_->GetLastRecordID(), lastId);
  EXPECT_EQ(cursor_->Table().DataFile().NextRecordNumber(), 3);

  // A modify to another record's name: refused, the edit stays open; its
  // own name does not count as a duplicate.
  ASSERT_TRUE(Seek(*cursor_, "Beta", copy_));
  ASSERT_EQ(cursor_->GetCurrentRecord(copy_.data(), true), 0);
  PutText(copy_, kNameAt, kNameSize, "Alpha");
  EXPECT_EQ(CodeOf([&] { cursor_->ModifyRecord(copy_.data(), true, true, false); }), KORVEX_KEYVIOL);
  EXPECT_EQ(FileBytes(".dat"), data);
  EXPECT_TRUE(cursor_->Table().IsRecordLocked(2));
  PutText(copy_, kNameAt, kNameSize, "Beta");
  PutText(copy_, kNoteAt, kNoteSize, "again");
  cursor_->ModifyRecord(copy_.data(), true, true, false);
  EXPECT_FALSE(cursor_->Table().IsRecordLocked(2));
  ASSERT_TRUE(Seek(*cursor_, "Beta", copy_));
  EXPECT_EQ(NoteOf(copy_.data()), "again");
}

TEST_F(RecordWrites, AModifyOfNonKeyFieldsLeavesTheIndexFileAlone) {
  Append("Alpha", 1);
  Append("Beta", 2);
  const std::string index = FileBytes(".idx");
  const uint32_t indexChanges = cursor_->Table().IndexFile().ChangeCount();
  ASSERT_TRUE(Seek(*cursor_, "Alpha", copy_));
  ASSERT_EQ(cursor_->GetCurrentRecord(copy_.data(), true), 0);
  PutText(copy_, kNoteAt, kNoteSize, "changed");
  cursor_->ModifyRecord(copy_.data(), true, true, false);
  EXPECT_EQ(FileBytes(".idx"), index);
  EXPECT_EQ(cursor_->Table().IndexFile().ChangeCount(), indexChanges);
  ASSERT_TRUE(Seek(*cursor_, "Alpha", copy_));
  EXPECT_EQ(NoteOf(copy_.data()), "changed");
  EXPECT_EQ(TDataCursor::GetRecordHash(copy_.data()), cursor_->ComputeRecordHash(copy_.data()));

  // A key field changes: the index file follows.
  ASSERT_EQ(cursor_->GetCurrentRecord(copy_.data(), true), 0);
  PutText(copy_, kNameAt, kNameSize, "Gamma");
  cursor_->ModifyRecord(copy_.data(), true, true, false);
  EXPECT_NE(FileBytes(".idx"), index);
  cursor_->SelectIndex(kByName);
  EXPECT_EQ(Names(*cursor_), (std::vector<std::string>{"Beta", "Gamma"}));
}

TEST_F(RecordWrites, DeletesNeedACurrentRecordAndAnUnchangedCopy) {
  Append("Alpha", 1);
  Append("Beta", 2);
  // No current record: 8709 and the buffer cleared.
  cursor_->SetToBegin();
  std::vector<uint8_t> buffer(cursor_->RecordSize(), 0xEE);
  EXPECT_EQ(CodeOf([&] { cursor_->DeleteRecord(buffer.data(), true); }), KORVEX_NOCURRREC);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; }));

  // Another cursor changed the record since my copy: 8708, no lock left.
  ASSERT_TRUE(Seek(*cursor_, "Alpha", copy_));
  auto other = Open();
  std::vector<uint8_t> theirs;
  ASSERT_TRUE(Seek(*other, "Alpha", theirs));
  ASSERT_EQ(other->GetCurrentRecord(theirs.data(), true), 0);
  PutText(theirs, kNoteAt, kNoteSize, "theirs");
  other->ModifyRecord(theirs.data(), true, true, false);
  EXPECT_EQ(CodeOf([&] { cursor_->DeleteRecord(copy_.data(), true); }), KORVEX_KEYORRECDELETED);
  EXPECT_FALSE(cursor_->Table().IsRecordLocked(1));
  EXPECT_EQ(cursor_->GetTableRecordCount(), 2);
  // Read again, it goes.
  ASSERT_TRUE(Seek(*cursor_, "Alpha", copy_));
  cursor_->DeleteRecord(copy_.data(), true);
  EXPECT_EQ(cursor_->GetTableRecordCount(), 1);
}

TEST_F(RecordWrites, AnExclusiveCursorDeletesWithoutComparingHashes) {
  Append("Alpha", 1);
  cursor_.reset();
  cursor_ = Open(nullptr, true);
  ASSERT_TRUE(Seek(*cursor_, "Alpha", copy_));
  copy_[kRecordHashOffset] ^= 0xFF;
  cursor_->DeleteRecord(copy_.data(), true);
  EXPECT_EQ(cursor_->GetTableRecordCount(), 0);
}

TEST_F(RecordWrites, AutoIncValuesAndRecordIDsOnAppend) {
  TDataTable& table = database_->CreateTable("counted", StockDefinition(kSubtypeAutoInc), false);
  database_->CloseTable(table, false, false, false, false);
  auto cursor = std::make_unique<TDataCursor>(*database_, false);
  cursor->SetTableName("counted");
  cursor->OpenCursor();
  const auto append = [&](const std::string& name, std::optional<int32_t> id, bool keepAutoInc = false) {
    std::vector<uint8_t> record = Item(*cursor, name, id);
    cursor->AppendRecord(record.data(), true, true, false, keepAutoInc, false);
    std::vector<uint8_t> stored;
    EXPECT_TRUE(Seek(*cursor, name, stored));
    return stored;
  };
  EXPECT_EQ(IdOf(append("a", std::nullopt).data()), 1);
  EXPECT_EQ(IdOf(append("b", 1000).data()), 1000);  // given: kept, and the last value rises
  EXPECT_EQ(cursor->GetLastAutoInc(), 1000);
  EXPECT_EQ(session_->LastAutoIncValue, 1000);
  EXPECT_EQ(IdOf(append("c", std::nullopt).data()), 1001);
  EXPECT_EQ(IdOf(append("d", 5).data()), 5);
  EXPECT_EQ(cursor->GetLastAutoInc(), 1001);

  // A cursor that keeps given RecordIDs stores them and raises the last.
  cursor->Modes.KeepRecordIDs = true;
  std::vector<uint8_t> record = Item(*cursor, "e", std::nullopt);
  TDataCursor::SetRecordID(record.data(), 77);
  cursor->AppendRecord(record.data(), true, true, false, false, false);
  std::vector<uint8_t> stored;
  ASSERT_TRUE(Seek(*cursor, "e", stored));
  EXPECT_EQ(TDataCursor::GetRecordID(stored.data()), 77);
  EXPECT_EQ(cursor->GetLastRecordID(), 77);
  cursor->Modes.KeepRecordIDs = false;
  EXPECT_EQ(TDataCursor::GetRecordID(append("f", std::nullopt).data()), 78);
}

TEST_F(RecordWrites, WritesInsideATransactionLastOnlyWhenCommitted) {
  Append("Alpha", 1);
  database_->StartTransaction(false, nullptr);
  Append("Beta", 2);
  Delete("Alpha");
  EXPECT_EQ(Names(*cursor_), (std::vector<std::string>{"Beta"}));
  database_->Rollback();
  cursor_->Refresh();
  EXPECT_EQ(Names(*cursor_), (std::vector<std::string>{"Alpha"}));
  database_->StartTransaction(false, nullptr);
  Append("Gamma", 3);
  database_->Commit(false, true);
  auto other = Open();
  EXPECT_EQ(Names(*other), (std::vector<std::string>{"Alpha", "Gamma"}));
}

// ---- Triggers and the error handler ---------------------------------------------------------

class RecordWriteTriggers : public RecordWrites {
 protected:
  void SetUp() override {
    RecordWrites::SetUp();
    engine_.SetTriggerHandler([this](const TTriggerCall& call) {
      calls_.push_back(std::to_string(static_cast<int>(call.Kind)) + ":" + std::to_string(call.RecordNumber));
      EXPECT_TRUE(session_->ClientMode());
      if (failBeforeInsert_ > 0 && call.Kind == TTriggerKind::BeforeInsert) {
        --failBeforeInsert_;
        RaiseError(KORVEX_TRIGGERERROR, {.message = "refused"});
      }
    });
    engine_.SetTriggerErrorHandler([this](const TTriggerErrorCall& call, TErrorAction& action) {
      errors_.push_back(std::to_string(static_cast<int>(call.Kind)) + ":" + std::to_string(ErrorCodeOf(call.Error)));
      errorRecord_ = call.RecordNumber;
      action = answer_;
    });
  }
  void TearDown() override {
    engine_.SetTriggerHandler(nullptr);
    engine_.SetTriggerErrorHandler(nullptr);
    RecordWrites::TearDown();
  }
  std::vector<std::string> calls_;
  std::vector<std::string> errors_;
  int failBeforeInsert_ = 0;
  int32_t errorRecord_ = 0;
  TErrorAction answer_ = TErrorAction::Fail;
};

TEST_F(RecordWriteTriggers, EachWriteCallsItsTriggersAroundIt) {
  Append("Alpha", 1);
  ASSERT_TRUE(Seek(*cursor_, "Alpha", copy_));
  ASSERT_EQ(cursor_->GetCurrentRecord(copy_.data(), true), 0);
  PutText(copy_, kNoteAt, kNoteSize, "x");
  cursor_->ModifyRecord(copy_.data(), true, true, false);
  ASSERT_TRUE(Seek(*cursor_, "Alpha", copy_));
  cursor_->DeleteRecord(copy_.data(), true);
  EXPECT_EQ(calls_, (std::vector<std::string>{"0:-1", "1:1", "2:1", "3:1", "4:1", "5:1"}));
  EXPECT_FALSE(session_->ClientMode());
  EXPECT_TRUE(errors_.empty());

  // An internal cursor calls none.
  calls_.clear();
  cursor_->Modes.NoTriggers = true;
  Append("Beta", 2);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(RecordWriteTriggers, TheErrorHandlerRetriesAbortsOrFails) {
  // Retry: the whole write again, before-trigger included.
  failBeforeInsert_ = 1;
  answer_ = TErrorAction::Retry;
  EXPECT_EQ(Append("Alpha", 1), 1);
  EXPECT_EQ(calls_, (std::vector<std::string>{"0:-1", "0:-1", "1:1"}));
  EXPECT_EQ(errors_, (std::vector<std::string>{"0:" + std::to_string(KORVEX_TRIGGERERROR)}));

  // Abort: ends quietly, nothing written.
  answer_ = TErrorAction::Abort;
  EXPECT_THROW(Append("Alpha"), ERecordOperationAborted);
  EXPECT_EQ(errors_.back(), "0:" + std::to_string(KORVEX_KEYVIOL));
  // Fail: the error itself; the update error kind is 1, the delete's 3.
  answer_ = TErrorAction::Fail;
  EXPECT_EQ(AppendCode("Alpha"), KORVEX_KEYVIOL);
  ASSERT_TRUE(Seek(*cursor_, "Alpha", copy_));
  copy_[kRecordHashOffset] ^= 1;  // a copy that no longer matches
  EXPECT_EQ(CodeOf([&] { cursor_->DeleteRecord(copy_.data(), true); }), KORVEX_KEYORRECDELETED);
  EXPECT_EQ(errors_.back(), "3:" + std::to_string(KORVEX_KEYORRECDELETED));
  EXPECT_EQ(errorRecord_, 1);
  EXPECT_EQ(cursor_->GetTableRecordCount(), 1);
}

// ---- Two users ------------------------------------------------------------------------------

class TwoWriters : public RecordWrites, public ::testing::WithParamInterface<SecondUser> {
 protected:
  void SetUp() override {
    RecordWrites::SetUp();
    for (int i = 1; i <= 9; ++i) Append("B" + std::to_string(i), i);
    me_ = std::make_unique<PeerScript>(*session_);
    ASSERT_EQ(me_->Run("open db " + dir_.path()), "ok 0");
    ASSERT_EQ(me_->Run("writer"), "ok");
    if (GetParam() == SecondUser::kProcess) {
      auto process = std::make_unique<testing::ProcessPeer>();
      EXPECT_EQ(process->Call("boot 2 0 0"), "ok");
      peer_ = std::move(process);
    } else {
      peer_ = std::make_unique<testing::SessionPeer>(engine_);
    }
    ASSERT_EQ(peer_->Call("open db " + dir_.path()), "ok 0");
    ASSERT_EQ(peer_->Call("writer"), "ok");
    // Every read looks at the files, so each user sees the other's posts.
    Both("strict 1");
  }
  void TearDown() override {
    peer_.reset();
    me_.reset();
    RecordWrites::TearDown();
  }
  void Both(const std::string& command, const std::string& reply = "ok") {
    ASSERT_EQ(me_->Run(command), reply);
    ASSERT_EQ(peer_->Call(command), reply);
  }
  std::unique_ptr<PeerScript> me_;
  std::unique_ptr<Peer> peer_;
};

TEST_P(TwoWriters, OptimisticPostsOfOneRecordTheSecondIsRefused) {
  Both("wprotocol optimistic");
  Both("wread B3");
  Both("wedit B3", "ok 0");  // optimistic edits take no lock
  EXPECT_EQ(me_->Run("wlocked"), "ok 0");
  EXPECT_EQ(me_->Run("wpost mine"), "ok");
  EXPECT_EQ(peer_->Call("wpost theirs"), "E8708");
  // No lock stays, and the edit is still open until it is cancelled.
  EXPECT_EQ(peer_->Call("wlocked"), "ok 0");
  EXPECT_EQ(peer_->Call("wpost theirs"), "E8708");
  EXPECT_EQ(peer_->Call("wcancel"), "ok");
  EXPECT_EQ(peer_->Call("wnote B3"), "ok mine");
  // Read again, the other user's post goes through.
  EXPECT_EQ(peer_->Call("wedit B3"), "ok 0");
  EXPECT_EQ(peer_->Call("wpost theirs"), "ok");
  EXPECT_EQ(me_->Run("wnote B3"), "ok theirs");
  // A delete from a stale copy is refused the same way.
  EXPECT_EQ(me_->Run("wread B4"), "ok");
  EXPECT_EQ(peer_->Call("wedit B4"), "ok 0");
  EXPECT_EQ(peer_->Call("wpost gone"), "ok");
  EXPECT_EQ(me_->Run("wdelete"), "E8708");
}

TEST_P(TwoWriters, APessimisticEditHoldsItsRecordUntilPostedOrCancelled) {
  Both("wprotocol pessimistic");
  EXPECT_EQ(me_->Run("wedit B7"), "ok 0");
  EXPECT_EQ(me_->Run("wlocked"), "ok 1");
  EXPECT_EQ(peer_->Call("wedit B7"), "E10258");
  EXPECT_EQ(peer_->Call("wedit B8"), "ok 0");
  EXPECT_EQ(peer_->Call("wcancel"), "ok");
  EXPECT_EQ(me_->Run("wpost mine"), "ok");
  EXPECT_EQ(me_->Run("wlocked"), "ok 0");
  EXPECT_EQ(peer_->Call("wedit B7"), "ok 0");
  EXPECT_EQ(peer_->Call("wpost theirs"), "ok");
  EXPECT_EQ(me_->Run("wnote B7"), "ok theirs");
}

TEST_P(TwoWriters, TheSameKeyFromTwoUsersTheSecondIsADuplicate) {
  EXPECT_EQ(peer_->Call("wappend X"), "ok 10");
  EXPECT_EQ(me_->Run("wappend X"), "E9729");
  EXPECT_EQ(me_->Run("wappend Y"), "ok 11");
  EXPECT_EQ(peer_->Call("wcount"), "ok 11");
}

INSTANTIATE_TEST_SUITE_P(Users, TwoWriters, ::testing::Values(SecondUser::kSession, SecondUser::kProcess),
                         [](const ::testing::TestParamInfo<SecondUser>& info) {
                           return info.param == SecondUser::kProcess ? "SecondProcess" : "SecondSession";
                         });

// ---- Failed writes ------------------------------------------------------------------------

// The table as the files hold it and as the cache holds it now: the data
// header's counters and free chain, every record slot and the leaf entries
// of every index.
struct TableState {
  int32_t count, freeRecord, nextRecord, lastId;
  std::vector<std::vector<uint8_t>> records;
  std::vector<std::vector<std::string>> indexes;
  bool operator==(const TableState&) const = default;
};

TableState StateOf(TDataCursor& cursor) {
  TableState state{};
  TDataFile& data = cursor.Table().DataFile();
  state.count = data.GetRecordCount();
  state.freeRecord = data.NextFreeRecord();
  state.nextRecord = data.NextRecordNumber();
  state.lastId = data.GetLastRecordID();
  for (int32_t n = 1; n < state.nextRecord; ++n) {
    std::vector<uint8_t> record;
    cursor.ReadRecord(n, record, false);
    state.records.push_back(record);
  }
  const int active = cursor.ActiveIndex().Number();
  for (int i = 0; i <= cursor.Table().IndexFile().GetIndexCount(); ++i) {
    cursor.SelectIndex(i);
    state.indexes.push_back(Names(cursor));
  }
  cursor.SelectIndex(active);
  return state;
}

TEST_F(RecordWrites, AFullIndexFileUndoesTheWholeAppend) {
  // Long names fill the name index's pages; once the index file may not
  // grow, the append whose name needs a new page fails after its record,
  // counters and primary key were made, and each of them goes back.
  const auto name = [](int i) { return "LongNameOfTheItem" + std::to_string(100 + i); };
  for (int i = 0; i < 3; ++i) Append(name(i), i);
  ASSERT_LT(cursor_->GetDataFileSize(), cursor_->GetIndexFileSize());
  engine_.MaxTableFileSize = static_cast<int64_t>(cursor_->GetIndexFileSize()) - 1;
  int i = 3;
  uint16_t code = 0;
  TableState before{};
  for (; i < 200 && code == 0; ++i) {
    before = StateOf(*cursor_);
    code = AppendCode(name(i));
  }
  ASSERT_EQ(code, KORVEX_TABLEFULL);
  // The record that was appended for it stays in the file as a free record;
  // nothing else changed.
  TableState after = StateOf(*cursor_);
  ASSERT_EQ(before.freeRecord, before.nextRecord);
  EXPECT_EQ(after.nextRecord, before.nextRecord + 1);
  EXPECT_EQ(after.freeRecord, before.nextRecord);
  EXPECT_EQ(TDataCursor::GetRecordStatus(after.records.back().data()), kRecordDeleted);
  after.records.pop_back();
  after.nextRecord = before.nextRecord;
  after.freeRecord = before.freeRecord;
  EXPECT_EQ(after, before);

  // Again, now reusing that free record: everything as it was, in the cache
  // and (written back) in the file.
  before = StateOf(*cursor_);
  const std::string data = FileBytes(".dat");
  EXPECT_EQ(AppendCode(name(i)), KORVEX_TABLEFULL);
  EXPECT_EQ(StateOf(*cursor_), before);
  const size_t records = 512 + 3 * kFieldDescSize;
  EXPECT_EQ(FileBytes(".dat").substr(records), data.substr(records));

  // With room again the same append succeeds in that slot.
  engine_.MaxTableFileSize = int64_t{1} << 40;
  // A data file that may hold no more records refuses before anything
  // changes, and nothing has to be put back.
  const int32_t maxRecords = engine_.MaxRecordCount;
  engine_.MaxRecordCount = before.nextRecord - 1;
  ASSERT_EQ(Append("Filler"), before.freeRecord);
  const TableState full = StateOf(*cursor_);
  EXPECT_EQ(AppendCode("Overflow"), KORVEX_TABLEFULL);
  EXPECT_EQ(StateOf(*cursor_), full);
  engine_.MaxRecordCount = maxRecords;
  Delete("Filler");
  EXPECT_EQ(Append(name(i)), before.freeRecord);
  const TableState done = StateOf(*cursor_);
  for (const auto& names : done.indexes) EXPECT_EQ(static_cast<int32_t>(names.size()), done.count);
}

// A file size limit of the process makes the index file's flush fail when
// a write adds a page to it: the data file was already written by then.
// The write reports the failure, the cache goes back, the data file is put
// right at once, and the index file as soon as it can grow again.
TEST_F(RecordWrites, AFailedFlushIsUndoneInTheCacheAndThenOnDisk) {
  const auto name = [](int i) { return "LongNameOfTheItem" + std::to_string(100 + i); };
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
  const auto limitFiles = [&](rlim_t bytes) {
    rlimit limit = original;
    limit.rlim_cur = bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  };
  uint16_t code = 0;
  TableState before{};
  int i = 0;
  for (; i < 200 && code == 0; ++i) {
    before = StateOf(*cursor_);
    ASSERT_LT(cursor_->GetDataFileSize() + 512, cursor_->GetIndexFileSize());
    limitFiles(cursor_->GetIndexFileSize());
    code = AppendCode(name(i));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &original), 0);
  }
  ::signal(SIGXFSZ, oldHandler);
  ASSERT_EQ(code, KORVEX_WRITEERR) << "after " << i << " appends";

  // In the cache: as before, the appended record a free record.
  TableState after = StateOf(*cursor_);
  EXPECT_EQ(after.freeRecord, before.nextRecord);
  after.records.pop_back();
  after.nextRecord = before.nextRecord;
  after.freeRecord = before.freeRecord;
  EXPECT_EQ(after, before);
  // On disk, as another user reads it once the next write got through.
  Append("Next", 999);
  TDataSession& second = engine_.CreateSession();
  TDataDirectory& database = second.OpenDirectory("db", dir_.path(), true, false, false);
  auto other = Open(&database);
  std::vector<std::string> names = Names(*other);
  EXPECT_EQ(std::count(names.begin(), names.end(), name(i - 1)), 0);
  EXPECT_EQ(static_cast<int32_t>(names.size()), before.count + 1);
  other->SelectIndex(kByName);
  EXPECT_EQ(static_cast<int32_t>(Names(*other).size()), before.count + 1);
  other.reset();
  engine_.FreeSession(&second);
}

// The failures of the index file's reads, injected one by one into every
// read a write makes: each failed write leaves the data file's cache
// (records, counters, free chain) and every tree as they were.
TEST(RecordWriteFailures, EveryFailedReadLeavesTableAndTreesAsTheyWere) {
  TDataEngine engine;
  engine.Startup("korvex.lck", TServerSettings{});
  varnis::testing::TempDir dir;
  testing::CursorTestTable table(engine, dir.path(),
                                 {{"ID", kFieldInteger}, {"Name", kFieldString, kSubtypeNone, 40}});
  table.Create(std::nullopt, {{"ByName", {2}, {}, true}, {"ById", {1}}});
  TDataCursor cursor(table);
  const auto record = [&](int i) {
    std::vector<uint8_t> r = table.NewRecord();
    table.SetInteger(r, 1, i);
    table.SetText(r, 2, "Name-" + std::to_string(1000 + i) + std::string(30, 'x'));
    return r;
  };
  // The records 1 .. `slots` (without the in-memory own number), the
  // counters, the free chain and every tree. A record that a failed append
  // added to the file stays as a free record at the head of the chain:
  // `slots` leaves it out and the chain is read from behind it.
  const auto snapshot = [&](int32_t slots) {
    std::vector<std::string> state;
    TDataFile& data = table.data;
    state.push_back(std::to_string(data.GetRecordCount()) + "/" + std::to_string(data.GetLastRecordID()));
    for (int32_t n = 1; n <= slots; ++n) {
      const std::vector<uint8_t> r = table.ReadRecord(n);
      state.emplace_back(r.begin() + 5, r.end());
      state.back() += std::to_string(r[0]);
      if (r[0] == kRecordDeleted)
        state.back() += ">" + std::to_string(varnis::platform::DecodeFixed32(r.data() + kRecordNextFreeOffset));
    }
    int32_t free = data.NextFreeRecord();
    if (free > slots && free < data.NextRecordNumber()) {
      const std::vector<uint8_t> added = table.ReadRecord(free);
      EXPECT_EQ(added[0], kRecordDeleted);
      free = static_cast<int32_t>(varnis::platform::DecodeFixed32(added.data() + kRecordNextFreeOffset));
      if (free == 0) free = slots + 1;
    }
    state.push_back("free " + std::to_string(free));
    for (int i = 0; i <= table.index.GetIndexCount(); ++i) {
      testing::TreeChecker checker(table, cursor);
      for (const testing::LeafEntry& e : checker.Check(i))
        state.push_back(std::to_string(i) + ":" + std::to_string(e.record));
    }
    return state;
  };
  // Each operation is tried with a read failure at its 1st, 2nd, ... read
  // until it runs through.
  const auto tryEach = [&](const std::function<void()>& operation) {
    for (int failAt = 1;; ++failAt) {
      table.Flush();
      table.index.FreeBuffers();
      const int32_t slots = table.data.NextRecordNumber() - 1;
      const std::vector<std::string> before = snapshot(slots);
      table.index.FreeBuffers();
      table.index.readsLeft = failAt;
      try {
        operation();
        table.index.readsLeft = 0;
        return failAt;
      } catch (const EKORVEXEngineError& e) {
        table.index.readsLeft = 0;
        EXPECT_EQ(e.ErrorCode(), KORVEX_READERR);
        EXPECT_EQ(snapshot(slots), before) << "read " << failAt;
      }
    }
  };
  int failures = 0;
  for (int i = 0; i < 40; ++i) {
    failures += tryEach([&] {
      std::vector<uint8_t> r = record(i);
      cursor.AppendRecord(r.data(), false, true, false, false, false);
    });
  }
  // Modify the name (keys move in one index) and delete, from the middle.
  for (int i = 10; i < 20; ++i) {
    failures += tryEach([&] {
      std::vector<uint8_t> copy = table.ReadRecord(i);
      cursor.SelectIndex(0);
      ASSERT_TRUE(cursor.SetToRecNo(i));
      cursor.ReadCurrentRecord(0);
      std::vector<uint8_t> changed = record(500 + i);
      TDataCursor::SetRecordID(changed.data(), TDataCursor::GetRecordID(copy.data()));
      cursor.ModifyRecord(changed.data(), false, false, false);
    });
    failures += tryEach([&] {
      cursor.SelectIndex(0);
      ASSERT_TRUE(cursor.SetToRecNo(5));
      cursor.ReadCurrentRecord(0);
      std::vector<uint8_t> copy = cursor.CurrentRecord();
      cursor.DeleteRecord(copy.data(), false);
    });
  }
  EXPECT_GT(failures, 100);  // the failures reached far into the writes
  EXPECT_EQ(table.data.GetRecordCount(), 30);
  engine.Shutdown();
}

}  // namespace
}  // namespace korvex
