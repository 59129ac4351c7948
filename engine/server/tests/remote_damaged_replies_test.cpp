// Replies of the loopback server changed or lost on their way to the
// engine's remote session: a count or an item the client must not trust
// raises an error and leaves the caller's buffers and values as they were;
// after a lost reply only a request that changes nothing is sent again.
#include "engine/server/tests/remote_engine_fixture.h"

#include "engine/core/request_codes.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/tests/sql_test_database.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvex::testing {
namespace {

using Items = std::vector<std::vector<uint8_t>>;

// Stands between a client and the server and passes every message on,
// except the successful reply to a request of the damaged code: its items
// go through the damage first, or, cut, it is lost with the connection.
// A client that connects again gets a new connection to the server.
// Messages travel in the clear here.
class TamperingProxy {
 public:
  TamperingProxy(TDataEngine& engine, uint16_t serverPort) : engine_(engine), serverPort_(serverPort) {
    listening_ = OpenListeningSocket("127.0.0.1", 0);
    accepting_ = std::thread([this] { Run(); });
  }
  ~TamperingProxy() {
    stop_.Raise();
    accepting_.join();
    CloseSocket(listening_);
  }
  uint16_t Port() const { return SocketLocalPort(listening_); }
  void Damage(uint16_t code, std::function<void(Items&)> damage) {
    std::lock_guard<std::mutex> guard(mutex_);
    code_ = code;
    damage_ = std::move(damage);
    cuts_.clear();
  }
  // The next reply to a request of `code` never arrives (each code given
  // loses one reply).
  void Cut(uint16_t code) {
    std::lock_guard<std::mutex> guard(mutex_);
    damage_ = {};
    cuts_.push_back(code);
  }

 private:
  static uint16_t CodeOf(const TRemoteMessage& m) {
    return varnis::platform::DecodeFixed16(m.Frame().data() + kMessageCodeOffset);
  }
  void Pump(OSSocket from, OSSocket to, bool replies) {
    TSocketTransport in(from, stop_), out(to, stop_);
    TRemoteMessage message;
    while (ReceiveMessage(in, message, engine_.EngineSignatureDigest(), 60000) == TReceiveResult::kReceived) {
      if (!replies) {
        lastRequest_ = CodeOf(message);
      } else if (CodeOf(message) == 0) {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto cut = std::find(cuts_.begin(), cuts_.end(), lastRequest_.load());
        if (cut != cuts_.end()) {
          cuts_.erase(cut);
          ShutdownSocket(from);
          ShutdownSocket(to);
          return;
        }
        if (damage_ && lastRequest_ == code_) {
          message.Decode(engine_, nullptr);
          Items items;
          while (!message.AtEnd()) {
            const std::span<const uint8_t> item = message.ReadItem();
            items.emplace_back(item.begin(), item.end());
          }
          damage_(items);
          message.Begin(0);
          for (const auto& item : items) message.WriteItem(item.data(), item.size());
          message.Finish(engine_, engine_.EngineSignatureDigest(), 0, kRemoteEngineVersion, nullptr);
        }
      }
      if (!SendMessage(out, message, 60000)) return;
    }
  }
  void Run() {
    while (WaitSocketReadable(listening_, -1, stop_) == TSocketWait::kReady) {
      std::string address;
      const OSSocket client = AcceptSocketConnection(listening_, address);
      const OSSocket server = ConnectSocket("127.0.0.1", serverPort_);
      std::thread replies([&] { Pump(server, client, true); });
      Pump(client, server, false);
      // Either side's end ends the other pump too.
      ShutdownSocket(server);
      ShutdownSocket(client);
      replies.join();
      CloseSocket(client);
      CloseSocket(server);
    }
  }

  TDataEngine& engine_;
  uint16_t serverPort_;
  OSSocket listening_ = kInvalidSocket;
  TStopSignal stop_;
  std::thread accepting_;
  std::atomic<uint16_t> lastRequest_{0};
  std::mutex mutex_;
  uint16_t code_ = 0;
  std::function<void(Items&)> damage_;
  std::vector<uint16_t> cuts_;
};

std::vector<uint8_t> UInt32Item(uint32_t value) {
  std::vector<uint8_t> item(4);
  varnis::platform::EncodeFixed32(item.data(), value);
  return item;
}

class RemoteDamagedReplies : public RemoteEngineFixture {
 protected:
  // A remote session of "Worker" through the proxy, and its "Data".
  TDataDirectory& ThroughProxy(TamperingProxy& proxy) {
    return AnotherWorker(proxy.Port()).OpenDirectory("Data", "", false, false, false);
  }
  // An open cursor on "people" of such a "Data".
  std::unique_ptr<TDataCursor> PeopleThroughProxy(TamperingProxy& proxy) {
    auto cursor = std::make_unique<TDataCursor>(ThroughProxy(proxy), false);
    cursor->SetTableName("people");
    cursor->OpenCursor();
    return cursor;
  }
};

// The items of a record-block reply: the 10 items of the cursor state come
// first (after the result code of a read).
constexpr size_t kStateItems = 10;

TEST_F(RemoteDamagedReplies, ACountOrItemBeyondWhatWasAskedIsRefusedAndChangesNothing) {
  TamperingProxy proxy(engine_, server_->MainListenPort());
  const std::unique_ptr<TDataCursor> people = PeopleThroughProxy(proxy);
  TDataCursor& cursor = *people;
  const size_t recordSize = cursor.RecordSize();
  const size_t bookmarkSize = cursor.GetBookmarkSize();
  // What the caller holds before each call: marked bytes.
  std::vector<uint8_t> records(2 * recordSize, 0xEE), bookmarks(2 * bookmarkSize, 0xEE);
  // The count the caller gives (a read's room) or gets (a write's).
  uint32_t count = 2;
  struct Case {
    const char* name;
    uint16_t code;
    std::function<void(Items&)> damage;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"a block read with more records than asked", REQUEST_READFIRSTRECORDBLOCK,
       [](Items& items) { items[1 + kStateItems] = UInt32Item(3); },
       [&] { cursor.ReadFirstRecordBlock(count, records.data(), bookmarks.data()); }},
      {"a block read whose bookmarks are cut", REQUEST_READFIRSTRECORDBLOCK,
       [](Items& items) { items.back().pop_back(); },
       [&] { cursor.ReadFirstRecordBlock(count, records.data(), bookmarks.data()); }},
      {"a block delete that deleted more than it was given", REQUEST_DELETERECORDBLOCK,
       [](Items& items) { items[kStateItems] = UInt32Item(3); },
       [&] { cursor.DeleteRecordBlock(2, count, bookmarks.data(), records.data()); }},
      {"a block add that wrote more than one record", REQUEST_ADDRECORDBLOCK,
       [](Items& items) { items[kStateItems] = UInt32Item(5); },
       [&] {
         std::vector<uint8_t> packed(1 + 4 + 1 + kNameSize, 0);
         cursor.AddRecordBlock(count, packed, bookmarks.data(), records.data());
       }},
      {"a block add whose bookmark is cut", REQUEST_ADDRECORDBLOCK,
       [](Items& items) { items.back().pop_back(); },
       [&] {
         std::vector<uint8_t> packed(1 + 4 + 1 + kNameSize, 0);
         cursor.AddRecordBlock(count, packed, bookmarks.data(), records.data());
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    proxy.Damage(k.code, k.damage);
    std::fill(records.begin(), records.end(), uint8_t{0xEE});
    std::fill(bookmarks.begin(), bookmarks.end(), uint8_t{0xEE});
    count = 2;
    EXPECT_EQ(CodeOf(k.call), KORVEX_REMOTEINVREQUEST);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(records, std::vector<uint8_t>(2 * recordSize, 0xEE));
    EXPECT_EQ(bookmarks, std::vector<uint8_t>(2 * bookmarkSize, 0xEE));
  }
  // Undamaged, the connection serves on.
  proxy.Damage(0, {});
  count = 2;
  EXPECT_EQ(cursor.ReadFirstRecordBlock(count, records.data(), bookmarks.data()), 0);
  EXPECT_EQ(count, 2u);
}

TEST_F(RemoteDamagedReplies, ABackupListCutShortChangesNothing) {
  ASSERT_TRUE(server_db_->Backup("people.bkp", "nightly", {"people"}, 0, false, false));
  TamperingProxy proxy(engine_, server_->MainListenPort());
  TDataDirectory& database = ThroughProxy(proxy);
  // Flag, description, time, count, names: the count names one more.
  proxy.Damage(REQUEST_BACKUPINFO, [](Items& items) { items[3] = UInt32Item(2); });
  std::string description = "kept";
  std::vector<std::string> names = {"kept"};
  double when = 1.5;
  EXPECT_NE(CodeOf([&] { database.GetBackupInfo("people.bkp", description, names, when); }), 0);
  EXPECT_EQ(description, "kept");
  EXPECT_EQ(names, std::vector<std::string>{"kept"});
  EXPECT_EQ(when, 1.5);
  proxy.Damage(0, {});
  ASSERT_TRUE(database.GetBackupInfo("people.bkp", description, names, when));
  EXPECT_EQ(names, std::vector<std::string>{"people"});
}

// A cursor state or a statement's reply with one item damaged is refused
// as a whole: nothing of it is taken, not even the items before the damage.
TEST_F(RemoteDamagedReplies, AStateOrRunWithADamagedItemTakesNothingOfIt) {
  TamperingProxy proxy(engine_, server_->MainListenPort());
  const std::unique_ptr<TDataCursor> people = PeopleThroughProxy(proxy);
  TDataCursor& cursor = *people;
  cursor.SetToRecNo(3);
  // Record number and visible count changed, the key one byte too long.
  proxy.Damage(REQUEST_REFRESH, [](Items& items) {
    items[0] = UInt32Item(999);
    items[2] = UInt32Item(999);
    items[7].push_back(0);
  });
  EXPECT_EQ(CodeOf([&] { cursor.Refresh(); }), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(cursor.GetRecNo(), 3);
  EXPECT_EQ(cursor.GetRecordCount(), kPeople);

  using sql_test::Param;
  // The SQL tests' run helper, without their database.
  struct Sql : sql_test::SqlDatabase {
    using sql_test::SqlDatabase::Execute;
  };
  sql_test::QueryRun update;
  update.statement = std::make_unique<TQueryStatement>(*cursor.Directory());
  update.statement->Prepare("UPDATE people SET NAME = NAME WHERE ID < ?", 1, 1);
  proxy.Damage(0, {});
  Sql::Execute(update, {Param{kFieldInteger, "4"}}, /*wantPlan=*/true);
  ASSERT_EQ(update.statement->RowsAffected(), 3);
  // Time and count are sound; the plan's length names one byte more.
  proxy.Damage(REQUEST_EXECUTESTMT, [](Items& items) { items[2] = UInt32Item(static_cast<uint32_t>(items[3].size() + 1)); });
  EXPECT_EQ(CodeOf([&] { Sql::Execute(update, {Param{kFieldInteger, "8"}}, true); }),
            KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(update.statement->RowsAffected(), 3);

  sql_test::QueryRun select;
  select.statement = std::make_unique<TQueryStatement>(*cursor.Directory());
  select.statement->Prepare("SELECT ID FROM people WHERE ID < ?", 1, 1);
  proxy.Damage(0, {});
  Sql::Execute(select, {Param{kFieldInteger, "4"}});
  ASSERT_EQ(select.rows.size(), 3u);
  const double ranAt = select.statement->ExecutionTime();
  // The result cursor's key (the last item but two) one byte too long.
  proxy.Damage(REQUEST_EXECUTESTMT, [](Items& items) { items[items.size() - 3].push_back(0); });
  EXPECT_EQ(CodeOf([&] { Sql::Execute(select, {Param{kFieldInteger, "8"}}); }),
            KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(select.statement->RowsAffected(), 3);
  EXPECT_EQ(select.statement->ExecutionTime(), ranAt);
  EXPECT_EQ(select.statement->GetResultCursor()->GetRecordCount(), 3);
}

// A filter add whose answer cannot be read whole leaves no filter on the
// server that the client does not list: the server's cursor takes as many
// filters afterwards as before.
TEST_F(RemoteDamagedReplies, AFilterAddWithAnUnreadableAnswerLeavesNoFilterBehind) {
  TamperingProxy proxy(engine_, server_->MainListenPort());
  const std::unique_ptr<TDataCursor> people = PeopleThroughProxy(proxy);
  TDataCursor& cursor = *people;
  const auto add = [&] { cursor.AddFilter(nullptr, "ID > 0", nullptr, false, nullptr, false, false, false, false); };
  // The handle comes, the optimisation level does not.
  proxy.Damage(REQUEST_ADDEXPRFILTER, [](Items& items) { items.pop_back(); });
  EXPECT_NE(CodeOf(add), 0);
  EXPECT_TRUE(cursor.Filters().empty());
  proxy.Damage(0, {});
  for (size_t i = 0; i < TDataCursor::kMaxFilters; ++i) ASSERT_EQ(CodeOf(add), 0) << i;
}

// A transaction start whose answer is lost may have begun on the server:
// it is rolled back there, or, when that answer is lost too, stays as
// running here until the next rollback.
TEST_F(RemoteDamagedReplies, AStartWhoseAnswerIsLostLeavesNoTransactionUnknownToTheClient) {
  TamperingProxy proxy(engine_, server_->MainListenPort());
  TDataDirectory& database = ThroughProxy(proxy);
  // Another client, which gives up the transaction lock at once.
  remote_->SetLockRetryCount(1);
  remote_->SetLockWaitTime(1);
  const auto otherStarts = [&] {
    return CodeOf([&] {
      server_db_->StartTransaction(false, nullptr);
      server_db_->Rollback(false);
    });
  };
  for (const bool rollbackLost : {false, true}) {
    SCOPED_TRACE(rollbackLost);
    proxy.Cut(REQUEST_STARTTRANS);
    if (rollbackLost) proxy.Cut(REQUEST_ROLLBACKTRANS);
    EXPECT_EQ(CodeOf([&] { database.StartTransaction(false, nullptr); }), KORVEX_REMOTECOMMLOST);
    EXPECT_EQ(database.InTransaction(), rollbackLost);
    if (rollbackLost) {
      // Only the answer was lost: the server has rolled back already and
      // answers this one too.
      database.Rollback(false);
      EXPECT_FALSE(database.InTransaction());
    }
    EXPECT_EQ(otherStarts(), 0);
  }
}

TEST_F(RemoteDamagedReplies, AfterALostReplyAReadIsAskedAgainButNotALockingOne) {
  TamperingProxy proxy(engine_, server_->MainListenPort());
  const std::unique_ptr<TDataCursor> people = PeopleThroughProxy(proxy);
  TDataCursor& cursor = *people;
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record.data()), TDataCursor::kRecordDelivered);
  const int32_t id = PersonId(record.data());
  // Another client of the server, which gives up a lock at once.
  remote_->SetLockRetryCount(1);
  remote_->SetLockWaitTime(1);
  TDataCursor other(*server_db_, false);
  other.SetTableName("people");
  other.OpenCursor();
  const auto otherLocks = [&] {
    return CodeOf([&] {
      std::vector<uint8_t> mine(other.RecordSize(), 0);
      other.SetToBegin();
      other.GetNextRecord(mine.data());
      other.GetCurrentRecord(mine.data(), true);
      other.CancelRecord();
    });
  };
  struct Case {
    bool lock;
    uint16_t code;
  };
  for (const Case& k : {Case{false, 0}, Case{true, KORVEX_REMOTECOMMLOST}}) {
    SCOPED_TRACE(k.lock);
    proxy.Cut(REQUEST_GETCURRECORD);
    // The caller's copy is the record as read: an edit may start on it.
    EXPECT_EQ(CodeOf([&] { cursor.GetCurrentRecord(record.data(), k.lock); }), k.code);
    if (k.code == 0) {
      EXPECT_EQ(PersonId(record.data()), id);
    }
  }
  // The lost reply's lock is the server cursor's until the edit is given up.
  EXPECT_EQ(otherLocks(), KORVEX_RECLOCKFAILED);
  cursor.CancelRecord();
  EXPECT_EQ(otherLocks(), 0);
}

}  // namespace
}  // namespace korvex::testing
