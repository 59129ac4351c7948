// The text-index character sets of a table made through the server and read
// back through it: each set travels as a text listing its members, and a
// set of every character that such a text can list arrives whole.
#include "engine/server/tests/remote_engine_fixture.h"

#include <gtest/gtest.h>

namespace korvex::testing {
namespace {

using RemoteTextIndexParams = RemoteEngineFixture;

TEST_F(RemoteTextIndexParams, FullCharacterSetsTravelWhole) {
  CharSet every, some;
  for (size_t c = 1; c < 256; ++c) every.set(c);
  for (size_t c = 0x80; c < 0x100; ++c) some.set(c);
  some.set('_');
  struct Case {
    const char* name;
    CharSet spaces;
    CharSet includes;
  };
  for (const Case& k : {Case{"every character as space", every, some}, Case{"every character included", some, every}}) {
    SCOPED_TRACE(k.name);
    TDataCursor::TTableCreation creation;
    creation.Fields.push_back(MakeField(1, "ID", kFieldInteger, 0, 0, 0, 0));
    creation.Fields.push_back(MakeField(2, "NAME", kFieldString, 0, 20, 0, 0));
    creation.IndexPageSize = 1024;
    creation.BlobBlockSize = 512;
    creation.SpaceChars = k.spaces;
    creation.IncludeChars = k.includes;
    creation.Overwrite = true;
    Cursors both = MakeBoth("sets");
    for (TDataCursor* cursor : {both.remote.get(), both.local.get()}) {
      cursor->Modes.Exclusive = true;
      TDataCursor::TTableCreation copy = creation;
      cursor->CreateTable(copy);
    }
    Cursors open = OpenBoth("sets");
    for (TDataCursor* cursor : {open.remote.get(), open.local.get()}) {
      cursor->LoadTextIndexParams();
      EXPECT_EQ(cursor->GetSpaceChars(), k.spaces);
      EXPECT_EQ(cursor->GetIncludeChars(), k.includes);
    }
  }
}

}  // namespace
}  // namespace korvex::testing
