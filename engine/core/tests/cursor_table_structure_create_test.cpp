// Tables created through the cursor, on disk; the data header of open and
// closed tables; the attributes and field descriptors a cursor installs.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/data_cursor.h"
#include "engine/core/fulltext_words.h"
#include "engine/core/tests/cursor_core_fixture.h"
#include "engine/core/tests/database_peer.h"
#include "engine/support/engine_error.h"
#include "engine/support/locale.h"
#include "engine/support/md5.h"
#include "platform/core/byte_codec.h"
#include "platform/testing/test_env.h"

namespace korvex {
namespace {

using testing::AppendPerson;
using testing::MakeField;
using testing::Peer;
using testing::RaisedCode;
using testing::SecondUser;
using varnis::testing::ReadFileBytes;

// The people table of the cursor fixture (ID, NAME string(20)) with a BCD
// PRICE behind, a unique index on NAME, as a creation asks for it.
TDataCursor::TTableCreation PeopleCreation() {
  // The sizes, offsets and rounded values expected by the tests below follow from these inputs.
  // Key sizes, storage sizes and record offsets are not filled in here, because completing them is
  // part of what CreateTable is tested for.
  TDataCursor::TTableCreation creation;
  creation.Fields = {MakeField(1, "ID", kFieldInteger, 0, 0, 0, 0), MakeField(2, "NAME", kFieldString, 0, 20, 0, 0),
                     MakeField(3, "PRICE", kFieldBcd, 0, 0, 0, 0)};
  creation.Fields[2].SetDeclaredScale(2);
  creation.Indexes[1].SetName("ByName");
  creation.Indexes[1].SetUnique(true);
  // Key position 0 takes field number 2, NAME. Field numbers count from 1 while key positions and
  // the Fields list count from 0, so PRICE is Fields[2] but has number 3.
  creation.Indexes[1].SetFieldNumber(0, 2);
  // Secondary indexes start at slot 1, since slot 0 belongs to the primary index. That slot stays
  // empty here, and the table then gets a primary index on the RecordID with a key of 5 bytes.
  creation.SecondaryIndexCount = 1;
  creation.BlobBlockSize = 500;   // rounds to 504
  creation.IndexPageSize = 1020;  // rounds to 1024
  creation.Description = "People";
  creation.UserMajorVersion = 2;
  creation.UserMinorVersion = 7;
  return creation;
}

// Pairs a cursor that can create tables with direct access to the files it produces, so a test can
// act through the engine and then compare raw bytes in the same folder.
class CreateFixture : public testing::CursorFixture {
 protected:
  // A closed cursor on the people table, exclusive as creation needs it.
  std::unique_ptr<TDataCursor> Creator(std::string_view name = "people") {
    auto cursor = std::make_unique<TDataCursor>(*database_, false);
    cursor->SetTableName(name);
    // Without this flag CreateTable raises KORVEX_NEEDEXCLACCESS, as the first guard case below
    // shows.
    cursor->Modes.Exclusive = true;
    return cursor;
  }
  // Gives the code that CreateTable raised, or 0 when it raised none. The creation comes by value,
  // so the caller's copy keeps its values. The cursor is a temporary and is gone once the call
  // ends, so later checks depend on the stored table and not on the cursor that made it.
  uint16_t Create(TDataCursor::TTableCreation creation, std::string_view name = "people") {
    return RaisedCode([&] { Creator(name)->CreateTable(creation); });
  }
  std::string DataFile(std::string_view name = "people") { return dir_.File(std::string(name) + ".dat"); }
};

// Empty, so that its tests form a suite under their own name while CreateFixture can also serve
// the parameterised suite further down.
class CursorCreateTable : public CreateFixture {};

// Looks at the new table in two ways: first at the raw header bytes after the cursor is closed,
// then at the index and field descriptors that a fresh cursor loads from the files.
TEST_F(CursorCreateTable, TheNewTablesDataHeaderOnDisk) {
  ASSERT_EQ(Create(PeopleCreation()), 0);
  auto cursor = OpenPeople();
  for (int i = 1; i <= 3; ++i) AppendPerson(*cursor, i, "P" + std::to_string(i));
  cursor->CloseCursor();

  const std::string bytes = ReadFileBytes(DataFile());
  // Fatal if it fails, because the checks below index straight into the buffer and would read past
  // its end in a shorter file.
  ASSERT_GE(bytes.size(), kTableFileHeaderSize);
  const auto* header = reinterpret_cast<const uint8_t*>(bytes.data());
  // Byte 8 holds the format version, and the 16 bytes from 9 to 24 hold the signature, an MD5
  // digest. The damage cases of ChecksVersionAndSignature aim at these same offsets.
  EXPECT_EQ(header[8], 6);
  const TMD5Digest standard = MD5DigestOfString("GVEDKY_AMW");
  EXPECT_EQ(0, std::memcmp(header + 9, standard.data(), standard.size()));
  EXPECT_EQ(varnis::platform::DecodeFixed32(header + 41), 3u);
  EXPECT_EQ(varnis::platform::DecodeFixed32(header + kDataBlobBlockSizeOffset), 504u);
  EXPECT_EQ(varnis::platform::DecodeFixed32(header + kDataIndexPageSizeOffset), 1024u);
  EXPECT_EQ(varnis::platform::DecodeFixed16(header + kDataRecordSizeOffset), 88u);  // 25 + 5 + 22 + 35, to 8
  EXPECT_EQ(varnis::platform::DecodeFixed16(header + kDataUserMinorOffset), 7u);

  // The structure as the checks completed it.
  auto reopened = OpenPeople();
  // The creation gave this index a name, the unique flag and one field number. The key size of 22
  // was added by the checks: 20 characters, the terminating zero and the NULL byte.
  const TIndexDesc& byName = reopened->Table().IndexFile().GetIndexDesc(1);
  EXPECT_EQ(byName.Name(), "ByName");
  EXPECT_EQ(byName.KeySize(), 22);
  EXPECT_EQ(byName.FieldCount(), 1);
  EXPECT_EQ(reopened->Table().IndexFile().GetIndexDesc(0).KeySize(), 5);  // RecordID
  const TFieldDesc& price = reopened->FieldDescs()[2];
  EXPECT_EQ(price.StorageSize(), 34);
  // PRICE starts behind the 25 bytes at the head of the record, the 5 of ID and the 22 of NAME: 25
  // + 5 + 22 = 52. Its own 34 bytes plus a NULL byte end at 87, which the record size rounds up to
  // 88.
  EXPECT_EQ(varnis::platform::DecodeFixed16(price.Bytes().data() + kFieldDescRecordOffsetOffset), 52);
  EXPECT_EQ(reopened->GetRecordCount(), 3);
}

// The record count tells the two outcomes apart: it stays 1 after the refused creation, so the old
// table survived, and falls to 0 once Overwrite has replaced it.
TEST_F(CursorCreateTable, AnExistingTableIsReplacedOnlyWithOverwrite) {
  ASSERT_EQ(Create(PeopleCreation()), 0);
  {
    auto cursor = OpenPeople();
    AppendPerson(*cursor, 1, "Ann");
  }
  EXPECT_EQ(Create(PeopleCreation()), KORVEX_TABLEEXISTS);
  EXPECT_EQ(OpenPeople()->GetTableRecordCount(), 1);
  TDataCursor::TTableCreation overwrite = PeopleCreation();
  overwrite.Overwrite = true;
  EXPECT_EQ(Create(overwrite), 0);
  EXPECT_EQ(OpenPeople()->GetTableRecordCount(), 0);
}

// The table does not exist yet while the cases run, so a TableExists that still answers false
// shows that a refused creation left nothing behind.
TEST_F(CursorCreateTable, GuardsAndChecksComeBeforeAnyFile) {
  // Each case changes either the cursor's modes or the creation. Sizes are rounded up to a
  // multiple of 8 before they are compared with their limits, so 65529 becomes 65536, past the
  // largest accepted BLOB block of 65528.
  struct {
    const char* name;
    std::function<void(TDataCursor&, TDataCursor::TTableCreation&)> change;
    uint16_t code;
  } cases[] = {
      {"not exclusive", [](TDataCursor& c, auto&) { c.Modes.Exclusive = false; }, KORVEX_NEEDEXCLACCESS},
      {"read-only", [](TDataCursor& c, auto&) { c.Modes.ReadOnly = true; }, KORVEX_OSEACCES},
      {"1025 fields",
       [](TDataCursor&, TDataCursor::TTableCreation& t) { t.Fields.resize(1025, t.Fields[0]); }, KORVEX_FLDLIMIT},
      {"page size 16385 rounds to 16392", [](TDataCursor&, auto& t) { t.IndexPageSize = 16385; }, KORVEX_INDEXLIMIT},
      {"BLOB block 65529 rounds to 65536", [](TDataCursor&, auto& t) { t.BlobBlockSize = 65529; }, KORVEX_BLOBLIMIT},
      {"computed field", [](TDataCursor&, auto& t) { t.Fields[0].Bytes()[kFieldDescComputedOffset] = 1; },
       KORVEX_INVALIDFLDTYPE},
  };
  for (const auto& c : cases) {
    // A new cursor and a new creation for each case, so a mode or size set by one case cannot
    // cause the error expected from the next.
    auto cursor = Creator();
    TDataCursor::TTableCreation creation = PeopleCreation();
    c.change(*cursor, creation);
    EXPECT_EQ(RaisedCode([&] { cursor->CreateTable(creation); }), c.code) << c.name;
    EXPECT_FALSE(cursor->IsOpen()) << c.name;
    EXPECT_FALSE(database_->TableExists("people", false, false)) << c.name;
  }
  ASSERT_EQ(Create(PeopleCreation()), 0);
  // Here the table exists and the cursor is open on it. The open state is reported as
  // KORVEX_TABLEOPEN, not as KORVEX_TABLEEXISTS, so it is checked ahead of the existing table.
  auto open = OpenPeople(nullptr, true);
  TDataCursor::TTableCreation creation = PeopleCreation();
  EXPECT_EQ(RaisedCode([&] { open->CreateTable(creation); }), KORVEX_TABLEOPEN);
}

// Gives stop words and space characters but no include characters, which shows that each parameter
// falls back to its default separately.
TEST_F(CursorCreateTable, LeftOpenWithItsTextIndexParameters) {
  TDataCursor::TTableCreation creation = PeopleCreation();
  creation.LeaveOpen = true;
  // The stop words are optional, so the list must be created before a word can be added. It then
  // replaces the default list instead of extending it: the reopened table has exactly one word.
  creation.StopWords.emplace();
  creation.StopWords->Add("ODER");
  creation.SpaceChars.set(' ');
  auto cursor = Creator();
  cursor->CreateTable(creation);
  ASSERT_TRUE(cursor->IsOpen());
  EXPECT_EQ(cursor->FieldCount(), 3);
  AppendPerson(*cursor, 1, "Ann");
  cursor->CloseCursor();  // writes the parameters

  auto reopened = OpenPeople();
  ASSERT_EQ(reopened->GetStopWords().Count(), 1);
  EXPECT_EQ(reopened->GetStopWords().Items()[0], "ODER");
  EXPECT_EQ(reopened->GetSpaceChars().count(), 1u);
  CharSet defaultSpace, defaultInclude;
  TLocaleStringList defaultWords;
  GetDefaultTextIndexParams(defaultWords, defaultSpace, defaultInclude);
  EXPECT_EQ(reopened->GetIncludeChars(), defaultInclude);  // none given: the default
}

// The counterpart of the test above: with no parameter given, the values read back from the table
// must match what GetDefaultTextIndexParams fills in.
TEST_F(CursorCreateTable, WithoutParametersTheEngineDefaultsAreStored) {
  ASSERT_EQ(Create(PeopleCreation()), 0);
  CharSet space, include;
  TLocaleStringList words;
  GetDefaultTextIndexParams(words, space, include);
  auto cursor = OpenPeople();
  EXPECT_EQ(cursor->GetStopWords().Count(), words.Count());
  EXPECT_EQ(cursor->GetSpaceChars(), space);
  EXPECT_EQ(cursor->GetIncludeChars(), include);
}

// ---- Overwrite while another user has the table open ----------------------------------------

class CursorOverwrite : public CreateFixture, public ::testing::WithParamInterface<SecondUser> {};

// Runs once with a second session of the same engine and once with a second process, since both
// must keep the table from being replaced. A refused overwrite must leave the data and index files
// unchanged byte for byte, and the same request must succeed once the peer has closed its table.
TEST_P(CursorOverwrite, IsRefusedWithTheSharingCodeAndTouchesNoFile) {
  TDataCursor::TTableCreation creation = PeopleCreation();
  ASSERT_EQ(Create(creation), 0);
  {
    auto cursor = OpenPeople();
    AppendPerson(*cursor, 1, "Ann");
  }
  // Lets go of tables that no cursor uses any more, so that the peer's use of the table is what
  // stands in the way of the overwrite.
  database_->CloseUnusedTables();

  std::unique_ptr<Peer> peer;
  if (GetParam() == SecondUser::kProcess) {
    // A process peer must be booted before it takes other commands, while a session peer works on
    // the engine of this test and is ready at once. From here on both answer the same text
    // commands.
    auto process = std::make_unique<testing::ProcessPeer>();
    ASSERT_EQ(process->Call("boot 2 0 0"), "ok");
    peer = std::move(process);
  } else {
    peer = std::make_unique<testing::SessionPeer>(engine_);
  }
  ASSERT_EQ(peer->Call("open db " + dir_.path()), "ok 0");
  ASSERT_EQ(peer->Call("opentable people"), "ok 0");

  const std::string dataBefore = ReadFileBytes(DataFile());
  const std::string indexBefore = ReadFileBytes(dir_.File("people.idx"));
  creation = PeopleCreation();
  creation.Overwrite = true;
  // Overwrite is set, so the existing table alone would be no obstacle. The code is therefore the
  // access error of a table in use and not KORVEX_TABLEEXISTS.
  EXPECT_EQ(Create(creation), KORVEX_OSEACCES);
  EXPECT_EQ(ReadFileBytes(DataFile()), dataBefore);
  EXPECT_EQ(ReadFileBytes(dir_.File("people.idx")), indexBefore);
  EXPECT_EQ(peer->Call("value people"), "ok 0");  // the peer still reads its table

  ASSERT_EQ(peer->Call("closetable people"), "ok");
  creation = PeopleCreation();
  creation.Overwrite = true;
  EXPECT_EQ(Create(creation), 0);
  EXPECT_EQ(OpenPeople()->GetTableRecordCount(), 0);
}

// Runs the TEST_P above once for each listed user, with SecondUserName supplying the readable part
// of the test names.
INSTANTIATE_TEST_SUITE_P(Users, CursorOverwrite, ::testing::Values(SecondUser::kSession, SecondUser::kProcess),
                         testing::SecondUserName);

// ---- Data header -------------------------------------------------------------------------------

class CursorDataHeader : public CursorCreateTable {};

// Compares the header obtained through a cursor that was never opened with the first
// kTableFileHeaderSize bytes of the file, then asks an open cursor for the same header.
TEST_F(CursorDataHeader, OfAClosedTableIsReadFromItsFile) {
  ASSERT_EQ(Create(PeopleCreation()), 0);
  auto cursor = Creator();
  TTableFileHeader header;
  // Preset to a value that must disappear: for a table without encryption GetDataHeader clears the
  // password instead of leaving the caller's text in place.
  std::string password = "x";
  cursor->GetDataHeader(header, password);
  EXPECT_EQ(password, "");
  const std::string disk = ReadFileBytes(DataFile()).substr(0, kTableFileHeaderSize);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.Bytes().data()), kTableFileHeaderSize), disk);
  EXPECT_EQ(header.GetText(kDataDescriptionOffset, kDataDescriptionMax), "People");

  // An open cursor gives the shared table's header.
  auto open = OpenPeople();
  TTableFileHeader openHeader;
  open->GetDataHeader(openHeader, password);
  EXPECT_EQ(openHeader.GetU32(kDataIndexPageSizeOffset), 1024u);
  EXPECT_EQ(openHeader.GetI32(kDataRecordCountOffset), 0);
  // Compares 17 bytes from offset 8, the version byte and the 16 signature bytes. The rest of the
  // two headers is not required to be equal here.
  EXPECT_EQ(0, std::memcmp(openHeader.Bytes().data() + 8, header.Bytes().data() + 8, 17));
}

// The same calls must work when the table has no file. The creator lives in an inner block so that
// it is gone before CloseDirectory closes the database it refers to.
TEST_F(CursorDataHeader, OfATableOfTheMemoryDatabase) {
  TDataDirectory& memory = session_->OpenDirectory("Memory", "", true, false, false);
  {
    auto creator = std::make_unique<TDataCursor>(memory, false);
    creator->SetTableName("people");
    creator->Modes.Exclusive = true;
    TDataCursor::TTableCreation creation = PeopleCreation();
    creator->CreateTable(creation);
    EXPECT_TRUE(memory.TableExists("people", false, false));
    TTableFileHeader header;
    std::string password;
    creator->GetDataHeader(header, password);
    EXPECT_EQ(header.Version(), 6);
    EXPECT_EQ(header.GetText(kDataDescriptionOffset, kDataDescriptionMax), "People");
    creation = PeopleCreation();
    EXPECT_EQ(RaisedCode([&] { creator->CreateTable(creation); }), KORVEX_TABLEEXISTS);
  }
  // The table existed under the same name in the memory database, yet no data file may have
  // appeared in the test folder.
  EXPECT_FALSE(std::filesystem::exists(DataFile()));
  session_->CloseDirectory(&memory);
}

// Changes one byte of a good file at a time. Offset 8 is the version and offset 12 lies inside the
// signature, and both give the same code.
TEST_F(CursorDataHeader, ChecksVersionAndSignature) {
  ASSERT_EQ(Create(PeopleCreation()), 0);
  const std::string original = ReadFileBytes(DataFile());
  struct {
    const char* name;
    size_t offset;
    uint8_t value;
    uint16_t code;
  } cases[] = {{"version 7", 8, 7, KORVEX_BADSIGNATURE},
               {"another signature", 12, 0x5A, KORVEX_BADSIGNATURE},
               {"missing file", 0, 0, KORVEX_OSENOENT}};
  for (const auto& c : cases) {
    // Starts from the undamaged bytes each time, so damage does not add up. The missing-file case
    // also edits this copy but never writes it, which makes its offset and value irrelevant.
    std::string damaged = original;
    damaged[c.offset] = static_cast<char>(c.value);
    if (c.code == KORVEX_OSENOENT)
      std::remove(DataFile().c_str());
    else
      dir_.Write("people.dat", damaged);
    TTableFileHeader header;
    std::string password;
    EXPECT_EQ(RaisedCode([&] { Creator()->GetDataHeader(header, password); }), c.code) << c.name;
  }
}

// The table is created in one session and read in another, so the password has to come through the
// other session's event. The handler first declines, which ends in KORVEX_NOTSUFFTABLERIGHTS after
// a single question, and then adds the password and returns true.
TEST_F(CursorDataHeader, AnEncryptedTablesPasswordComesFromTheSession) {
  TDataCursor::TTableCreation creation = PeopleCreation();
  creation.Encrypted = true;
  creation.Password = "geheim";
  ASSERT_EQ(Create(creation), 0);

  // A session that does not know the password asks its event.
  TDataSession& other = engine_.CreateSession();
  TDataDirectory& database = other.OpenDirectory("db2", dir_.path(), true, false, false);
  int asked = 0;
  bool give = false;
  other.SetOnPassword([&](TDataSession& s) {
    ++asked;
    if (give) s.AddPassword("geheim");
    return give;
  });
  auto cursor = std::make_unique<TDataCursor>(database, false);
  cursor->SetTableName("people");
  TTableFileHeader header;
  std::string password;
  EXPECT_EQ(RaisedCode([&] { cursor->GetDataHeader(header, password); }), KORVEX_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(asked, 1);
  give = true;
  cursor->GetDataHeader(header, password);
  EXPECT_EQ(password, "geheim");
  EXPECT_EQ(header.GetU8(kDataEncryptedOffset), 1);

  cursor->OpenCursor();
  // Cleared so that the value checked next must come from this call on the open cursor and not
  // from the earlier one.
  password.clear();
  cursor->GetDataHeader(header, password);
  EXPECT_EQ(password, "geheim");
  cursor.reset();  // before its database, which would free it
  other.CloseDirectory(&database);
  engine_.FreeSession(&other);
}

// ---- Attributes and installed descriptors -----------------------------------------------------

TEST_F(CursorCreateTable, SetTableAttributesWritesTheDataHeader) {
  // Distinct numbers are passed for the two versions, the counter and the two sizes, so an
  // argument stored at the wrong offset would show. The minor version, 4, is the last argument,
  // far from the major version, 3.
  ASSERT_EQ(Create(PeopleCreation()), 0);
  {
    auto cursor = OpenPeople(nullptr, true);
    cursor->SetTableAttributes(kEnglishUSLocaleId, 3, 77, 1024, 2048, "Neu", {}, false, 4);
    // The header is read below by a cursor that is not open, which takes it from the file, so the
    // changed attributes have to be written out first.
    cursor->FlushBuffers(true, false, false, false, false);
  }
  TTableFileHeader header;
  std::string password;
  Creator()->GetDataHeader(header, password);
  EXPECT_EQ(header.GetU32(kDataLocaleOffset), kEnglishUSLocaleId);
  EXPECT_EQ(header.GetU16(kDataUserMajorOffset), 3);
  EXPECT_EQ(header.GetU16(kDataUserMinorOffset), 4);
  EXPECT_EQ(header.GetI32(kDataLastAutoIncOffset), 77);
  EXPECT_EQ(header.GetU32(kDataBlobBlockSizeOffset), 1024u);
  EXPECT_EQ(header.GetU32(kDataIndexPageSizeOffset), 2048u);
  EXPECT_EQ(header.GetText(kDataDescriptionOffset, kDataDescriptionMax), "Neu");
  EXPECT_EQ(header.GetU8(kDataEncryptedOffset), 0);
}

TEST_F(CursorCreateTable, SetFieldDescriptorsPlacesComputedFieldsBehindTheRecord) {
  // Computed fields have no place in the stored record. SetFieldDescriptors gives them offsets
  // behind it, so the cursor's record grows while the stored part keeps its layout.
  ASSERT_EQ(Create(PeopleCreation()), 0);
  auto cursor = OpenPeople();
  const uint16_t stored = cursor->RecordSize();
  std::vector<TFieldDesc> fields = cursor->FieldDescs();
  TFieldDesc total = MakeField(4, "TOTAL", kFieldInteger, 0, 0, 0, 0);
  total.Bytes()[kFieldDescComputedOffset] = 1;
  fields.push_back(total);
  fields.push_back(total);
  // The second copy needs its own number and name, because a repeated name is refused, as the last
  // step of this test shows.
  SetFieldNumberOf(fields.back(), 5);
  EncodeShortText(fields.back().Bytes().data() + kFieldDescNameOffset, 60, "TOTAL2");
  cursor->SetFieldDescriptors(fields);
  EXPECT_TRUE(cursor->HasComputedFields());
  ASSERT_EQ(cursor->FieldCount(), 5);
  const auto offsetOf = [&](int i) {
    return varnis::platform::DecodeFixed16(cursor->FieldDescs()[static_cast<size_t>(i)].Bytes().data() +
                                           kFieldDescRecordOffsetOffset);
  };
  EXPECT_EQ(offsetOf(3), stored);
  // An integer takes 4 bytes and a NULL byte, so the second computed field starts 5 bytes after
  // the first, and the two together add 10 to the record size and to a new image.
  EXPECT_EQ(offsetOf(4), stored + 5);
  EXPECT_EQ(cursor->RecordSize(), stored + 10);
  EXPECT_EQ(cursor->NewImage().size(), stored + 10u);

  fields.back() = fields.front();  // the name ID twice
  // The list is checked before it is installed. A failing call therefore leaves the cursor with
  // its earlier five descriptors instead of a half-replaced set.
  EXPECT_EQ(RaisedCode([&] { cursor->SetFieldDescriptors(fields); }), KORVEX_INVALIDFIELDNAME);
  EXPECT_EQ(cursor->FieldCount(), 5);  // the installed ones stay
}

}  // namespace
}  // namespace korvex
