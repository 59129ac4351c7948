// Cursor commands of the peer scripts (database_peer.h), so that one table
// of two-user scenarios runs against a second session of this process and
// against a second process: a table "rows" of three fields written and read
// through a cursor, its verification, and the commands of the stress run.
//
// The table: ID INTEGER, NAME VARCHAR(20), AMOUNT BCD with 2 decimals, the
// default primary index (RecordID) and the unique index "ByName" on NAME.
// Row n of the scenarios has ID n, NAME "N" + n in four digits and AMOUNT
// n * 1.25.
//
// Commands (each peer script has at most one cursor; "k" counts records
// from 1 in the primary index, which is the order of the appends):
//   rows.create <table> [overwrite]   create the table
//   rows.open <table> [x]             open the cursor (x: exclusively)
//   rows.close                        close it
//   rows.protocol p|o                 the session's lock protocol
//   rows.retries <count> <ms>         the session's record lock retries
//   rows.append <first> <count>       append rows first .. first+count-1
//   rows.insert <id> <name> [amount]  append one row (amount in cents)
//   rows.read [index]                 "ok <rows>", in the order of the index
//   rows.count                        "ok <records the cursor walks>"
//   rows.get <k>                      "ok <row>" of record k
//   rows.edit <k>                     start an edit of record k
//   rows.set <cents>                  new AMOUNT in the edit buffer
//   rows.post / rows.cancel           end the edit
//   rows.erase <k>                    delete record k
//   rows.verify <table>               "ok <count>" or "bad <findings>"
//   rows.bump <name> [commit|rollback]  AMOUNT + 0.01 of the named record
//                                     (in a transaction that ends so)
//   rows.hold <name>                  start an edit of the named record
//   rows.drop <name>                  delete the named record
//   rows.dump                         "ok name=cents;..." in NAME order
// A row in a reply is "id/name/cents"; rows are separated by ";". A
// record that is not there is answered "none".
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/session.h"
#include "engine/core/tests/database_peer.h"
#include "engine/core/tests/table_files_test_util.h"
#include "engine/support/bcd.h"
#include "engine/support/md5.h"
#include "platform/core/byte_codec.h"

namespace korvex::testing {

// Record layout of the rows table: each field's NULL byte, then its value.
inline constexpr uint16_t kRowIdOffset = 25;
inline constexpr uint16_t kRowNameOffset = 30;
inline constexpr uint16_t kRowNameSize = 21;
inline constexpr uint16_t kRowAmountOffset = 52;
inline constexpr int kRowAmountPlaces = 2;
// One cent in currency units.
inline constexpr Currency kCent = kCurrencyOne / 100;

inline TDataCursor::TTableCreation RowsCreation() {
  TDataCursor::TTableCreation creation;
  creation.Fields.push_back(MakeField(1, "ID", kFieldInteger, 0, 0, 0, 0));
  creation.Fields.push_back(MakeField(2, "NAME", kFieldString, 0, 20, 0, 0));
  TFieldDesc amount = MakeField(3, "AMOUNT", kFieldBcd, 0, 0, 0, 0);
  amount.SetDeclaredScale(kRowAmountPlaces);
  creation.Fields.push_back(amount);
  TIndexDesc& byName = creation.Indexes[1];
  byName.SetName("ByName");
  byName.SetUnique(true);
  byName.SetFieldCount(1);
  byName.SetFieldNumber(0, 2);
  creation.SecondaryIndexCount = 1;
  creation.IndexPageSize = 1024;  // small pages: the trees grow several levels
  creation.BlobBlockSize = 512;
  return creation;
}

struct Row {
  int32_t id = 0;
  std::string name;
  Currency amount = 0;
};

inline std::string RowName(int32_t id) {
  std::string digits = std::to_string(id);
  return "N" + std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

inline Row NumberedRow(int32_t id) { return Row{id, RowName(id), id * (kCurrencyOne + kCurrencyOne / 4)}; }

inline std::string RowText(const Row& row) {
  return std::to_string(row.id) + "/" + row.name + "/" + std::to_string(row.amount / kCent);
}

// The reply of rows.read for the numbered rows first .. first+count-1.
inline std::string NumberedRowsReply(int32_t first, int32_t count) {
  std::string reply = "ok ";
  for (int32_t id = first; id < first + count; ++id) reply += (id == first ? "" : ";") + RowText(NumberedRow(id));
  return reply;
}

// Rows go into and come out of record buffers through the cursor's field
// access (fields 1 ID, 2 NAME, 3 AMOUNT).
inline void PutAmount(TDataCursor& cursor, Currency amount, std::vector<uint8_t>& record) {
  uint8_t bcd[kBcdSize] = {};
  CurrencyToBCD(kRowAmountPlaces, bcd, amount);
  cursor.SetFieldValue(3, record.data(), bcd, false, false);
}

inline void PutRow(TDataCursor& cursor, const Row& row, std::vector<uint8_t>& record) {
  std::fill(record.begin(), record.end(), 0);
  uint8_t id[4];
  varnis::platform::EncodeFixed32(id, static_cast<uint32_t>(row.id));
  cursor.SetFieldValue(1, record.data(), id, false, false);
  cursor.SetFieldValue(2, record.data(), reinterpret_cast<const uint8_t*>(row.name.c_str()), false, false);
  PutAmount(cursor, row.amount, record);
}

inline Row GetRow(TDataCursor& cursor, const std::vector<uint8_t>& record) {
  Row row;
  uint8_t value[kBcdSize] = {};
  bool isNull = false;
  cursor.GetFieldValue(1, record.data(), value, isNull);
  row.id = static_cast<int32_t>(varnis::platform::DecodeFixed32(value));
  char name[kRowNameSize + 1] = {};
  cursor.GetFieldValue(2, record.data(), reinterpret_cast<uint8_t*>(name), isNull);
  row.name = name;
  cursor.GetFieldValue(3, record.data(), value, isNull);
  row.amount = BCDToCurrency(value);
  return row;
}

// Checks the table as a verification would, on a cursor that has it open
// exclusively: the files' own checks; the physical records (their count
// against the header, unique RecordIDs, each stored hash the hash of the
// record); every index (its tree sound, with one entry per live record,
// each key the key of the record it names). "ok <count>" or "bad ..." with
// the findings.
inline std::string VerifyRows(TDataDirectory& database, const std::string& tableName) {
  std::vector<std::string> findings;
  TDataCursor cursor(database, false);
  cursor.SetTableName(tableName);
  cursor.Modes.Exclusive = true;
  cursor.OpenCursor();
  TDataTable& table = cursor.Table();
  table.RepairFiles([&findings](std::string_view message) { findings.emplace_back(message); }, true);

  const int32_t count = table.DataFile().GetRecordCount();
  int32_t live = 0;
  std::set<int32_t> ids;
  std::vector<uint8_t> record;
  for (int32_t n = 1; n < table.DataFile().NextRecordNumber(); ++n) {
    cursor.ReadRecord(n, record, false);
    if (TDataCursor::GetRecordStatus(record.data()) != kRecordInUse) continue;
    ++live;
    const int32_t id = TDataCursor::GetRecordID(record.data());
    if (!ids.insert(id).second) findings.push_back("RecordID " + std::to_string(id) + " twice");
    if (id > table.DataFile().GetLastRecordID()) findings.push_back("RecordID above the last one");
    if (cursor.ComputeRecordHash(record.data()) != TDataCursor::GetRecordHash(record.data()))
      findings.push_back("record " + std::to_string(n) + " does not have its hash");
  }
  if (live != count)
    findings.push_back(std::to_string(live) + " live records, header says " + std::to_string(count));

  std::vector<uint8_t> walked(cursor.RecordSize());
  for (int i = 0; i <= table.IndexFile().GetIndexCount(); ++i) {
    const std::string index = "index " + std::to_string(i) + ": ";
    cursor.SelectIndex(i);
    const int32_t root = cursor.GetRootPage();
    if (root == 0 ? count != 0 : !cursor.VerifyIndexSubtree(root, nullptr, count))
      findings.push_back(index + "tree is not sound");
    cursor.SetToBegin();
    int32_t entries = 0;
    TKeyBuffer stored{}, built{};
    while (cursor.GetNextRecord(walked.data()) == TDataCursor::kRecordDelivered) {
      ++entries;
      cursor.GetCurrentKey(stored.data());
      cursor.BuildKey(walked.data(), built.data());
      if (std::memcmp(stored.data(), built.data(), cursor.KeyLength()) != 0)
        findings.push_back(index + "entry " + std::to_string(entries) + " is not its record's key");
    }
    if (entries != count) findings.push_back(index + std::to_string(entries) + " entries");
  }
  cursor.CloseCursor();
  if (findings.empty()) return "ok " + std::to_string(count);
  std::string reply = "bad";
  for (const std::string& finding : findings) reply += " | " + finding;
  return reply;
}

// What a peer script keeps for the rows commands.
struct RowsState {
  std::unique_ptr<TDataCursor> cursor;
  std::vector<uint8_t> edit;
};

inline RowsState& RowsOf(PeerScript& script) {
  if (!script.Extension) script.Extension = std::make_shared<RowsState>();
  return *std::static_pointer_cast<RowsState>(script.Extension);
}

class RowsCommands {
 public:
  RowsCommands(PeerScript& script, const std::vector<std::string>& args)
      : script_(script), state_(RowsOf(script)), args_(args) {}

  std::string Run(const std::string& command) {
    if (command == "rows.create") return Create(args_.at(0), args_.size() > 1 && args_[1] == "overwrite");
    if (command == "rows.open") {
      state_.cursor.reset();
      auto cursor = std::make_unique<TDataCursor>(script_.Database(), false);
      cursor->SetTableName(args_.at(0));
      cursor->Modes.Exclusive = args_.size() > 1 && args_[1] == "x";
      cursor->OpenCursor();
      // The records this header writes and reads have the layout the
      // creation gave the table.
      const std::vector<TFieldDesc>& fields = cursor->FieldDescs();
      const auto offset = [&fields](size_t i) {
        return varnis::platform::DecodeFixed16(&fields.at(i).Bytes()[kFieldDescRecordOffsetOffset]);
      };
      if (fields.size() != 3 || offset(0) != kRowIdOffset || offset(1) != kRowNameOffset ||
          offset(2) != kRowAmountOffset)
        throw std::runtime_error("the rows table has another record layout");
      state_.cursor = std::move(cursor);
      state_.edit.assign(state_.cursor->RecordSize(), 0);
      return "ok";
    }
    if (command == "rows.close") return state_.cursor.reset(), "ok";
    TDataSession& session = script_.Database().Session();
    if (command == "rows.protocol") {
      session.SetLockProtocol(args_.at(0) == "o" ? TLockProtocol::lpOptimistic : TLockProtocol::lpPessimistic);
      return "ok";
    }
    if (command == "rows.retries") {
      session.SetLockRetryCount(static_cast<uint8_t>(Number(0)));
      session.SetLockWaitTime(static_cast<uint16_t>(Number(1)));
      return "ok";
    }
    if (command == "rows.verify") return state_.cursor.reset(), VerifyRows(script_.Database(), args_.at(0));
    if (command.rfind("rows.", 0) != 0) return {};
    return CursorCommand(command, Cursor());
  }

 private:
  std::string CursorCommand(const std::string& command, TDataCursor& cursor) {
    std::vector<uint8_t> record(cursor.RecordSize(), 0);
    if (command == "rows.append") {
      for (int32_t id = Number(0); id < Number(0) + Number(1); ++id) Append(NumberedRow(id));
      return "ok";
    }
    if (command == "rows.insert") {
      Row row = NumberedRow(Number(0));
      row.name = args_.at(1);
      if (args_.size() > 2) row.amount = Number(2) * kCent;
      return Append(row), "ok";
    }
    if (command == "rows.read" || command == "rows.dump") {
      cursor.SelectIndex(command == "rows.dump" ? 1 : args_.empty() ? 0 : Number(0));
      std::string reply = "ok ";
      bool first = true;
      for (cursor.SetToBegin(); cursor.GetNextRecord(record.data()) == TDataCursor::kRecordDelivered;) {
        const Row row = GetRow(cursor, record);
        reply += (first ? "" : ";") +
                 (command == "rows.dump" ? row.name + "=" + std::to_string(row.amount / kCent) : RowText(row));
        first = false;
      }
      return reply;
    }
    if (command == "rows.count") {
      int32_t count = 0;
      for (cursor.SetToBegin(); cursor.GetNextRecord(nullptr) == TDataCursor::kRecordDelivered;) ++count;
      return "ok " + std::to_string(count);
    }
    if (command == "rows.get") {
      if (!GoTo(Number(0))) return "none";
      cursor.GetCurrentRecord(record.data(), false);
      return "ok " + RowText(GetRow(cursor, record));
    }
    if (command == "rows.edit") return GoTo(Number(0)) ? StartEdit({}) : "none";
    if (command == "rows.set") return PutAmount(cursor, Number(0) * kCent, state_.edit), "ok";
    if (command == "rows.post") return cursor.ModifyRecord(state_.edit.data(), true, true, false), "ok";
    if (command == "rows.cancel") return cursor.CancelRecord(), "ok";
    if (command == "rows.erase") {
      if (!GoTo(Number(0))) return "none";
      cursor.GetCurrentRecord(record.data(), false);
      return cursor.DeleteRecord(record.data(), true), "ok";
    }
    if (command == "rows.hold") return FindName(args_.at(0)) ? StartEdit(args_[0]) : "none";
    if (command == "rows.bump") {
      // With "commit" or "rollback": inside a transaction that ends so.
      TDataDirectory& database = script_.Database();
      const std::string end = args_.size() > 1 ? args_[1] : "";
      if (end.empty()) return Bump(args_.at(0));
      database.StartTransaction(false, nullptr);
      try {
        const std::string reply = Bump(args_.at(0));
        if (end == "commit") {
          database.Commit(false, true);
        } else {
          database.Rollback();
        }
        return reply;
      } catch (...) {
        if (database.InTransaction()) database.Rollback();
        throw;
      }
    }
    if (command == "rows.drop") {
      if (!FindName(args_.at(0))) return "none";
      cursor.GetCurrentRecord(record.data(), false);
      if (GetRow(cursor, record).name != args_[0]) return "none";
      return cursor.DeleteRecord(record.data(), true), "ok";
    }
    throw std::runtime_error("unknown rows command: " + command);
  }

  // Through a cursor, as every user of the engine creates tables: the
  // checks complete the descriptors (record offsets, sizes, key sizes).
  std::string Create(const std::string& name, bool overwrite) {
    TDataCursor cursor(script_.Database(), false);
    cursor.SetTableName(name);
    cursor.Modes.Exclusive = true;
    TDataCursor::TTableCreation creation = RowsCreation();
    creation.Overwrite = overwrite;
    cursor.CreateTable(creation);
    return "ok";
  }

  TDataCursor& Cursor() {
    if (!state_.cursor) throw std::runtime_error("no cursor open");
    return *state_.cursor;
  }
  int32_t Number(size_t i) const { return std::stoi(args_.at(i)); }

  // A user whose append found the table's write (or read) lock taken the
  // whole time tries again, as an application would: such a refusal comes
  // before any change.
  void Append(const Row& row) {
    std::vector<uint8_t> record(Cursor().RecordSize(), 0);
    for (int tries = 1;; ++tries) {
      PutRow(Cursor(), row, record);
      try {
        Cursor().AppendRecord(record.data(), true, true, false, false, false);
        return;
      } catch (const EKORVEXEngineError& e) {
        const bool tableLock = e.ErrorCode() == KORVEX_READLOCK || e.ErrorCode() == KORVEX_WRITELOCK;
        if (!tableLock || tries == kAppendTries) throw;
      }
    }
  }
  static constexpr int kAppendTries = 20;

  // Record k (from 1) of the primary index is the current one.
  bool GoTo(int32_t k) {
    TDataCursor& cursor = Cursor();
    cursor.SelectIndex(0);
    cursor.SetToBegin();
    for (int32_t i = 0; i < k; ++i)
      if (cursor.GetNextRecord(nullptr) != TDataCursor::kRecordDelivered) return false;
    return true;
  }

  // The record of that NAME is the current one.
  bool FindName(const std::string& name) {
    TDataCursor& cursor = Cursor();
    std::vector<uint8_t> probe(cursor.RecordSize(), 0);
    PutRow(cursor, Row{0, name, 0}, probe);
    if (cursor.ActiveIndex().Number() != 1) cursor.SelectIndex(1);
    return cursor.FindKey(false, probe.data(), 1, false, 0, nullptr);
  }

  // AMOUNT + 0.01 of the named record, read, changed and posted.
  std::string Bump(const std::string& name) {
    TDataCursor& cursor = Cursor();
    if (!FindName(name)) return "none";
    if (const std::string started = StartEdit(name); started != "ok") return started;
    try {
      PutAmount(cursor, GetRow(cursor, state_.edit).amount + kCent, state_.edit);
      cursor.ModifyRecord(state_.edit.data(), true, true, false);
    } catch (...) {
      cursor.CancelRecord();
      throw;
    }
    return "ok";
  }

  // Starts an edit of the current record from a copy read just before, as
  // a data set does; "none" when the record went in between (a read that
  // finds the table changed re-finds the position, which is then the next
  // record when the current one was deleted). `name`: the record that must
  // be the current one (empty: any).
  std::string StartEdit(std::string name) {
    TDataCursor& cursor = Cursor();
    if (cursor.GetCurrentRecord(state_.edit.data(), false) != TDataCursor::kRecordDelivered) return "none";
    if (name.empty()) name = GetRow(cursor, state_.edit).name;
    if (GetRow(cursor, state_.edit).name != name) return "none";
    cursor.GetCurrentRecord(state_.edit.data(), true);
    if (GetRow(cursor, state_.edit).name != name) {
      cursor.CancelRecord();
      return "none";
    }
    return "ok";
  }

  PeerScript& script_;
  RowsState& state_;
  const std::vector<std::string>& args_;
};

inline std::string RunRowsCommand(PeerScript& script, const std::string& command,
                                  const std::vector<std::string>& args) {
  if (command.rfind("rows.", 0) != 0) return {};
  return RowsCommands(script, args).Run(command);
}

// Every peer script of this test program knows the rows commands.
inline const bool kRowsCommandsRegistered = AddPeerCommands(&RunRowsCommand);

// The data file's header on disk: version 6 at 8, the digest of the
// engine's default signature at 9, the record count at 41.
inline void ExpectRowsHeaderOnDisk(const std::string& path, int32_t count) {
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << path;
  uint8_t header[45] = {};
  file.read(reinterpret_cast<char*>(header), sizeof header);
  ASSERT_EQ(file.gcount(), static_cast<std::streamsize>(sizeof header));
  EXPECT_EQ(header[8], 6);
  const TMD5Digest signature = MD5DigestOfString(kDefaultEngineSignature);
  EXPECT_EQ(0, std::memcmp(header + 9, signature.data(), signature.size()));
  EXPECT_EQ(static_cast<int32_t>(varnis::platform::DecodeFixed32(header + 41)), count);
}

}  // namespace korvex::testing
