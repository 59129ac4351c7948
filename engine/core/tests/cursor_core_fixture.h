// The tables of the cursor tests: a started engine with short lock retries,
// a session and a database in a temporary folder, and a table "people"
// (ID integer, NAME string(20), the default primary index and an index on
// NAME) made through the database. Records are written as a cursor's
// append writes them, under the write bracket with the low-level slot and
// key calls, since the record writes sit on top of the cursor core.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/session.h"
#include "engine/core/tests/database_peer.h"
#include "engine/core/tests/engine_file_test_util.h"
#include "engine/core/tests/table_files_test_util.h"
#include "engine/support/md5.h"
#include "platform/core/byte_codec.h"
#include "platform/testing/test_env.h"

namespace korvex::testing {

inline constexpr uint16_t kIdOffset = 25;    // ID: null byte + 4
inline constexpr uint16_t kNameOffset = 30;  // NAME: null byte + 21
inline constexpr uint16_t kNameSize = 21;

inline TTableDefinition PeopleDefinition(uint32_t indexPageSize = 1024) {
  TTableDefinition definition;
  definition.Fields.push_back(MakeField(1, "ID", kFieldInteger, 0, 0, 4, kIdOffset));
  definition.Fields.push_back(MakeField(2, "NAME", kFieldString, 0, 20, kNameSize, kNameOffset));
  definition.Indexes.push_back(TIndexDesc::DefaultPrimary());
  TIndexDesc byName;
  byName.SetName("ByName");
  byName.SetFieldCount(1);
  byName.SetFieldNumber(0, 2);
  byName.SetKeySize(1 + kNameSize + 4);  // null byte, text, RecordID
  definition.Indexes.push_back(byName);
  definition.Options.IndexPageSize = indexPageSize;
  definition.Options.BlobBlockSize = 512;
  return definition;
}

// A record image of the people table.
inline std::vector<uint8_t> PersonRecord(const TDataCursor& cursor, int32_t id, const std::string& name) {
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  record[kIdOffset] = 1;
  varnis::platform::EncodeFixed32(record.data() + kIdOffset + 1, static_cast<uint32_t>(id));
  record[kNameOffset] = 1;
  std::memcpy(record.data() + kNameOffset + 1, name.data(), std::min<size_t>(name.size(), kNameSize - 1));
  return record;
}

inline int32_t PersonId(const uint8_t* record) {
  return static_cast<int32_t>(varnis::platform::DecodeFixed32(record + kIdOffset + 1));
}

inline std::string PersonName(const uint8_t* record) {
  return std::string(reinterpret_cast<const char*>(record + kNameOffset + 1));
}

// The hash a record carries here: the digest of its field bytes, so that
// every change of a value changes it.
inline TMD5Digest TestRecordHash(const std::vector<uint8_t>& record) {
  return MD5DigestOfString(std::string_view(reinterpret_cast<const char*>(record.data()) + kRecordFieldsOffset,
                                            record.size() - kRecordFieldsOffset));
}

// Appends a record as the record writes will: under the write bracket, a
// new RecordID, a slot, the record count, a key in every index, then the
// flush. Returns the physical record number.
inline int32_t AppendPerson(TDataCursor& cursor, int32_t id, const std::string& name) {
  std::vector<uint8_t> record = PersonRecord(cursor, id, name);
  TDataCursor::WriteScope write(cursor);
  TDataCursor::SetRecordID(record.data(), cursor.NextRecordID());
  TDataCursor::SetRecordHash(record.data(), TestRecordHash(record));
  int32_t number = 0;
  TRecord* slot = cursor.AllocRecordSlot(number);
  slot->SetData(record.data());
  cursor.ReleaseRecord(slot);
  cursor.IncTableRecordCount();
  const int active = cursor.ActiveIndex().Number();
  TIndexFile& index = cursor.Table().IndexFile();
  TKeyBuffer key{};
  for (int i = 0; i <= index.GetIndexCount(); ++i) {
    cursor.SwitchIndex(i);
    cursor.BuildKey(record.data(), key.data());
    cursor.InsertKey(key.data(), number);
  }
  cursor.SwitchIndex(active);
  cursor.FlushBuffers(false, false, true, true, false);
  cursor.Resync();
  return number;
}

// Changes the NAME of physical record `number` in place (its keys in the
// name index move along) and flushes.
inline void RenamePerson(TDataCursor& cursor, int32_t number, const std::string& name) {
  TDataCursor::WriteScope write(cursor);
  std::vector<uint8_t> before;
  cursor.ReadRecord(number, before, true);
  std::vector<uint8_t> after = before;
  std::memset(after.data() + kNameOffset + 1, 0, kNameSize);
  std::memcpy(after.data() + kNameOffset + 1, name.data(), std::min<size_t>(name.size(), kNameSize - 1));
  TDataCursor::SetRecordHash(after.data(), TestRecordHash(after));
  const int active = cursor.ActiveIndex().Number();
  TKeyBuffer oldKey{}, newKey{};
  cursor.SwitchIndex(1);
  cursor.BuildKey(before.data(), oldKey.data());
  cursor.BuildKey(after.data(), newKey.data());
  cursor.ReplaceKey(oldKey.data(), newKey.data(), number);
  cursor.SwitchIndex(active);
  TBuffer* unit = nullptr;
  TDataFile& data = cursor.Table().DataFile();
  data.GetBuffer(nullptr, 0, static_cast<uint32_t>(number), false, TBufferedFile::kNoDirection, unit);
  static_cast<TRecord*>(unit)->SetData(after.data());
  data.ReleaseBuffer(unit);
  cursor.FlushBuffers(false, false, true, true, false);
  cursor.Resync();
}

// The engine error code an action raises; 0 when it raises none.
inline uint16_t CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EKORVEXEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// A started engine, my session and a database with the people table.
class CursorFixture : public ::testing::Test {
 protected:
  CursorFixture() {
    UseShortLockRetries(engine_);
    engine_.Startup(kDefaultLockFileName, TServerSettings{});
    session_ = &engine_.CreateSession();
    session_->SetLockRetryCount(2);
    session_->SetLockWaitTime(0);
    database_ = &session_->OpenDirectory("db", dir_.path(), true, false, false);
  }

  void CreatePeople(uint32_t indexPageSize = 1024) {
    TDataTable& table = database_->CreateTable("people", PeopleDefinition(indexPageSize), false);
    database_->CloseTable(table, false, false, false, false);
  }

  // A new cursor of my database on the table, open.
  std::unique_ptr<TDataCursor> OpenPeople(TDataDirectory* database = nullptr, bool exclusive = false) {
    auto cursor = std::make_unique<TDataCursor>(database != nullptr ? *database : *database_, false);
    cursor->SetTableName("people");
    cursor->Modes.Exclusive = exclusive;
    cursor->OpenCursor();
    return cursor;
  }

  varnis::testing::TempDir dir_;
  TDataEngine engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* database_ = nullptr;
};

}  // namespace korvex::testing
