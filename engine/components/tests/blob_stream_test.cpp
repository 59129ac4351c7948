// The BLOB stream over the memo of the catalogue's table: replacing,
// resizing, seeking, sharing the open BLOB within an edit, and the modes a
// data set refuses.
#include "engine/components/blob_stream.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/components/database_component.h"
#include "engine/components/engine_component.h"
#include "engine/components/record_data_set.h"
#include "engine/components/tests/catalogue_table.h"
#include "engine/components/tests/component_test_util.h"
#include "platform/testing/test_env.h"

namespace korvex {
namespace {

using testing_util::MessageOf;
using varnis::platform::TField;

// These tests open BLOB streams on the memo of one posted record whose text is 1000 times 'm', and
// check what the streams, the field and the cursor show afterwards. Streams live in inner blocks
// so that they are gone before Post, Cancel or a check of the open BLOB count. The fixture gives
// each test its own folder, database and record, so changes do not carry over. The data set is
// declared after the database it refers to and is therefore destroyed first.
class BlobStream : public testing::Test {
 protected:
  BlobStream() {
    database_.SetDatabaseName("SiGeDB");
    database_.SetDirectory(folder_.path());
    database_.Open();
    testing_util::CreateCatalogueTable(database_, "GKCUSTOM");
    data_.Open();
    data_.Append();
    data_.FieldByName("ID").SetAsString("1");
    data_.FieldByName("TEXTMEMO").SetAsString(std::string(1000, 'm'));
    data_.Post();
  }

  TField& Memo() { return data_.FieldByName("TEXTMEMO"); }

  static std::string ReadAll(TKORVEXBlobStream& stream) {
    std::string text(static_cast<size_t>(stream.Size()), '\0');
    stream.Seek(0, TSeekOrigin::soBeginning);
    // Cutting the text to the count Read returns makes a short read show up as a shorter string.
    // The stream's position is left behind the last byte read.
    text.resize(static_cast<size_t>(stream.Read(text.data(), static_cast<int64_t>(text.size()))));
    return text;
  }

  varnis::testing::TempDir folder_;
  TKORVEXEngine engine_;
  TKORVEXDatabase database_;
  testing_util::TTableDataSet data_{database_, "GKCUSTOM"};
};

TEST_F(BlobStream, WritingReplacesResizingAndSeekingWorkOnTheOpenBlob) {
  data_.Edit();
  {
    // Write mode starts from an empty BLOB: the size is 0 although the field still held 1000
    // bytes.
    auto writer = data_.CreateBlobStream(Memo(), TBlobStreamMode::bmWrite);
    EXPECT_EQ(writer->Size(), 0);
    EXPECT_EQ(writer->Write("0123456789", 10), 10);
    // A second stream of the same edit shares the changed BLOB.
    auto reader = data_.CreateBlobStream(Memo(), TBlobStreamMode::bmRead);
    EXPECT_EQ(ReadAll(*reader), "0123456789");
    // Three back from the end of 10 bytes is position 7, so the request for 8 bytes gets the 3
    // that are left. The zero-filled buffer terminates the text.
    EXPECT_EQ(reader->Seek(-3, TSeekOrigin::soEnd), 7);
    char tail[8] = {};
    EXPECT_EQ(reader->Read(tail, 8), 3);
    EXPECT_EQ(std::string(tail), "789");
  }
  EXPECT_TRUE(data_.Modified());
  data_.Post();
  EXPECT_EQ(Memo().AsString(), "0123456789");
  EXPECT_EQ(data_.Cursor()->OpenBlobCount(), 0u);

  data_.Edit();
  {
    auto stream = data_.CreateBlobStream(Memo(), TBlobStreamMode::bmReadWrite);
    stream->SetSize(10);  // the same size: nothing changes
  }
  // The edit is still on, yet the BLOB is already closed: a stream that changed nothing leaves
  // neither the modified flag nor an open BLOB behind.
  EXPECT_FALSE(data_.Modified());
  EXPECT_EQ(data_.Cursor()->OpenBlobCount(), 0u);
  {
    auto stream = data_.CreateBlobStream(Memo(), TBlobStreamMode::bmReadWrite);
    stream->SetSize(12);
    EXPECT_EQ(ReadAll(*stream), std::string("0123456789") + std::string(2, '\0'));
    // Truncate cuts at the current position, and ReadAll left that at the end, so the seek decides
    // what remains: bytes 0 to 3.
    stream->Seek(4, TSeekOrigin::soBeginning);
    stream->Truncate();
  }
  // Before any Post the field already reads the changed BLOB of the edit; Cancel then brings back
  // the ten posted characters.
  EXPECT_EQ(Memo().AsString(), "0123");
  data_.Cancel();
  EXPECT_EQ(Memo().AsString(), "0123456789");
  EXPECT_EQ(data_.Cursor()->OpenBlobCount(), 0u);
  data_.Edit();
  // The temporary stream is destroyed at the end of this statement, before Post. A memo cut to
  // size 0 is stored as null.
  data_.CreateBlobStream(Memo(), TBlobStreamMode::bmReadWrite)->SetSize(0);
  data_.Post();
  EXPECT_TRUE(Memo().IsNull());
}

TEST_F(BlobStream, MemoOfAHundredKilobytesRoundTrips) {
  constexpr int64_t kSize = 100 * 1024;
  std::string text(kSize, '\0');
  // The letters repeat every 26 bytes, and i / 913 shifts the pattern by one letter every 913
  // bytes, so that a block put in the wrong place is likely to differ.
  for (int64_t i = 0; i < kSize; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 913) % 26);
  data_.Edit();
  {
    auto writer = data_.CreateBlobStream(Memo(), TBlobStreamMode::bmWrite);
    // In pieces that do not line up with anything the engine uses.
    for (int64_t at = 0; at < kSize; at += 3001) {
      EXPECT_EQ(writer->Write(text.data() + at, std::min<int64_t>(3001, kSize - at)),
                std::min<int64_t>(3001, kSize - at));
    }
  }
  data_.Post();
  EXPECT_EQ(Memo().AsString(), text);

  data_.Edit();
  {
    auto stream = data_.CreateBlobStream(Memo(), TBlobStreamMode::bmReadWrite);
    EXPECT_EQ(stream->Size(), kSize);
    EXPECT_EQ(stream->Seek(60000, TSeekOrigin::soBeginning), 60000);
    stream->Truncate();
    EXPECT_EQ(stream->Size(), 60000);
    stream->SetSize(kSize);  // grows with zero bytes
    EXPECT_EQ(stream->Seek(-5, TSeekOrigin::soEnd), kSize - 5);
    EXPECT_EQ(stream->Write("ENDE!", 5), 5);
    // The write ended at 102400, so this lands on 32400, well before the cut at 60000, where the
    // original text must have survived.
    EXPECT_EQ(stream->Seek(-70000, TSeekOrigin::soCurrent), kSize - 70000);
    char head[4] = {};
    EXPECT_EQ(stream->Read(head, 4), 4);
    EXPECT_EQ(std::string(head, 4), text.substr(kSize - 70000, 4));
  }
  data_.Post();
  // 60000 old bytes, 42395 zero bytes from the growth and the 5 bytes written last make up 102400
  // again.
  const std::string expected = text.substr(0, 60000) + std::string(kSize - 60000 - 5, '\0') + "ENDE!";
  // A second data set has a cursor of its own, so it reads what was posted and not the state of
  // the first one's edit. Reading needs no Edit.
  testing_util::TTableDataSet second(database_, "GKCUSTOM");
  second.Open();
  EXPECT_EQ(ReadAll(*second.CreateBlobStream(second.FieldByName("TEXTMEMO"), TBlobStreamMode::bmRead)), expected);
}

TEST_F(BlobStream, ChangesReleasedUnderALiveStreamAreReported) {
  // Declared before the writer so that the hook is still set when the writer is destroyed.
  testing_util::HookedMessages hooked;
  data_.Edit();
  {
    auto writer = data_.CreateBlobStream(Memo(), TBlobStreamMode::bmWrite);
    writer->Write("neu", 3);
    // Closes the BLOB while the writer still holds three unsaved bytes. The loss is reported
    // through the exception hook and does not end the test as an exception.
    data_.CloseBlob(Memo());
  }
  EXPECT_EQ(hooked.Messages(), std::vector<std::string>{"Changes to the BLOB field 'TEXTMEMO' were lost"});
  data_.Cancel();
  EXPECT_EQ(Memo().AsString(), std::string(1000, 'm'));
}

TEST_F(BlobStream, ModesTheDataSetsRefuseOrTurnIntoReading) {
  struct Case {
    const char* name;
    std::function<void()> create;
    const char* message;
  };
  // The cases build on each other and must keep this order: the first needs browse state, the
  // second starts an edit and makes the memo read-only, and the third runs within that edit.
  const Case cases[] = {
      {"browsing", [&] { data_.CreateBlobStream(Memo(), TBlobStreamMode::bmWrite); },
       "Table is not in edit or insert mode"},
      {"read-only",
       [&] {
         data_.Edit();
         Memo().SetReadOnly(true);
         data_.CreateBlobStream(Memo(), TBlobStreamMode::bmReadWrite);
       },
       "Field 'TEXTMEMO' cannot be modified"},
      {"no BLOB", [&] { data_.CreateBlobStream(data_.FieldByName("OZ"), TBlobStreamMode::bmRead); },
       "Field 'OZ' is not a BLOB field"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MessageOf(c.create), c.message);
  }
  // Undoes what the second case left behind. The refused streams must not have left a BLOB open.
  data_.Cancel();
  Memo().SetReadOnly(false);
  EXPECT_EQ(data_.Cursor()->OpenBlobCount(), 0u);

  // A record data set that only browses reads and writes nothing.
  TDataCursor cursor(*database_.EngineDatabase(), false);
  cursor.SetTableName("GKCUSTOM");
  cursor.OpenCursor();
  // The record is bound to these buffers by pointer, so they and the cursor are declared before it
  // and outlive it.
  std::vector<uint8_t> current(cursor.RecordSize()), old(cursor.RecordSize());
  ASSERT_EQ(cursor.GetNextRecord(current.data()), 0);
  TKORVEXRecord record;
  record.Bind(cursor, 1, current.data(), old.data(), false);
  {
    auto stream = record.DataSet().CreateBlobStream(record.DataSet().FieldByName("TEXTMEMO"),
                                                    TBlobStreamMode::bmWrite);
    // The size is 1000 and not 0, which shows that write mode was turned into reading; the write
    // then takes 0 bytes and raises nothing.
    EXPECT_EQ(stream->Size(), 1000);
    EXPECT_EQ(stream->Write("x", 1), 0);
  }
  EXPECT_EQ(cursor.OpenBlobCount(), 0u);
  EXPECT_EQ(record.DataSet().FieldByName("TEXTMEMO").AsString(), std::string(1000, 'm'));
}

}  // namespace
}  // namespace korvex
