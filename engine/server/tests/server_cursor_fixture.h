// The loopback server of ServerDataFixture with a people table made by a
// local session on the databases' folder, and a client's open cursor on it:
// what the client sees through the server is compared with the local cursor.
#pragma once

#include "engine/core/data_cursor.h"
#include "engine/core/request_codes.h"
#include "engine/core/tests/cursor_core_fixture.h"
#include "engine/server/tests/server_data_fixture.h"

#include <memory>
#include <string>
#include <vector>

namespace korvex::testing {

class ServerCursorFixture : public ServerDataFixture {
 protected:
  static constexpr int kPeople = 12;
  static constexpr size_t kStateItems = 10;
  static constexpr size_t kBookmarkItem = 7;  // of the cursor state
  void SetUp() override {
    ServerDataFixture::SetUp();
    // The same table, made and read by a local session on the folder.
    session_ = &engine_.CreateSession();
    local_ = &session_->OpenDirectory("local", dir_.File("data"), true, false, false);
    TDataTable& table = local_->CreateTable("people", PeopleDefinition(), false);
    local_->CloseTable(table, false, false, false, false);
    cursor_ = std::make_unique<TDataCursor>(*local_, false);
    cursor_->SetTableName("people");
    cursor_->OpenCursor();
    // Appended in an order the name index does not keep.
    for (int i = 1; i <= kPeople; ++i) {
      const int id = (i * 5) % kPeople + 1;
      std::vector<uint8_t> record = PersonRecord(*cursor_, id, "P" + std::to_string(100 - id));
      cursor_->AppendRecord(record.data(), true, true, false, false, false);
    }
    cursor_->SetIndexName("ByName");
  }
  void TearDown() override {
    cursor_.reset();
    engine_.FreeSession(session_);
    ServerDataFixture::TearDown();
  }

  // A client of `user` with an open cursor on the people table of "Data".
  struct Remote {
    std::unique_ptr<RawClient> client;
    uint32_t database = 0;
    uint32_t cursor = 0;
    std::vector<std::string> state;  // the last cursor state
  };
  Remote OpenRemote(std::string_view user, std::string_view host = "host1") {
    Remote r{.client = LoggedIn(user, host)};
    r.database = Open(*r.client, "Data");
    EXPECT_EQ(WithHandle(*r.client, REQUEST_CREATECURSOR, r.database), 0);
    r.cursor = RawClient::DecodeHandle(r.client->LastItems().at(0));
    EXPECT_EQ(OpenCursor(r), 0);
    return r;
  }
  static int OpenCursor(Remote& r) {
    const int code = WithHandle(*r.client, REQUEST_OPENCURSOR, r.cursor, [](TRemoteMessage& m) {
      m.WriteShortText("people");
      m.WriteFlag(false);
      m.WriteFlag(false);
    });
    if (code == 0) KeepState(r, r.client->LastItems().size() - 1 - kStateItems);
    return code;
  }
  static void KeepState(Remote& r, size_t from) {
    const auto& items = r.client->LastItems();
    r.state.assign(items.begin() + static_cast<std::ptrdiff_t>(from),
                   items.begin() + static_cast<std::ptrdiff_t>(from + kStateItems));
  }
  // Writes the client's position: the state's bookmark and end flags.
  static auto Position(const Remote& r) {
    return [&r](TRemoteMessage& m) {
      const std::string& bookmark = r.state.at(kBookmarkItem);
      m.WriteItem(bookmark.data(), bookmark.size());
      m.WriteFlag(r.state.at(8) != std::string(1, '\0'));
      m.WriteFlag(r.state.at(9) != std::string(1, '\0'));
    };
  }
  static std::string Bytes(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
  }
  static int32_t Int(const std::string& item) { return static_cast<int32_t>(RawClient::DecodeHandle(item)); }

  TDataSession* session_ = nullptr;
  TDataDirectory* local_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
};

}  // namespace korvex::testing
