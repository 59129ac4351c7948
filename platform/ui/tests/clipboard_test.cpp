/*
 * Checks the clipboard layer at three levels: the registry of format names and ids, the Qt port
 * against the real QClipboard, and the in-memory port that can stand in for it. The Qt tests write
 * on one side and read on the other, so both directions of the MIME mapping are covered. Access
 * follows Open, then Clear, SetData or GetData, then Close.
 */
#include "platform/ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

namespace varnis::platform {
namespace {

QClipboard& Desktop() { return *QGuiApplication::clipboard(); }

// QClipboard is shared by the whole process, so it is emptied on both sides of a test to keep data
// from leaking into the next.
class QtClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override { Desktop().clear(); }
  void TearDown() override { Desktop().clear(); }
};

// Ids start at 0xC000, the range Windows uses for registered formats. An empty name yields id 0,
// and an unknown id yields an empty name.
TEST(ClipboardFormats, SameNameSameIdWhateverTheCase) {
  const uint16_t a = RegisterClipboardFormat("TOT_FormatTestA");
  const uint16_t b = RegisterClipboardFormat("TOT_FormatTestB");
  EXPECT_GE(a, 0xC000);
  EXPECT_GE(b, 0xC000);
  EXPECT_NE(a, b);
  EXPECT_EQ(RegisterClipboardFormat("tot_formattesta"), a);
  EXPECT_EQ(ClipboardFormatName(a), "TOT_FormatTestA");  // the first spelling stays
  EXPECT_EQ(RegisterClipboardFormat(""), 0);
  EXPECT_EQ(ClipboardFormatName(0xFFFF), "");
  EXPECT_EQ(ClipboardFormatName(1), "");
  EXPECT_EQ(ClipboardMimeType(a), "application/x-qt-windows-mime;value=\"TOT_FormatTestA\"");
}

TEST_F(QtClipboardTest, WrittenDataReachesTheDesktopClipboardAtClose) {
  const uint16_t format = RegisterClipboardFormat("TOT_QtWrite");
  // The explicit length keeps all 7 bytes; without it the string would end at the NUL after 4.
  const std::string bytes("TPF0\0\xFF\x01", 7);  // binary, with a NUL inside
  QtClipboardPort port;
  ASSERT_TRUE(port.Open());
  ASSERT_TRUE(port.Clear());
  ASSERT_TRUE(port.SetData(format, bytes));
  // Data set on the open port is already visible through it before Close.
  EXPECT_TRUE(port.HasFormat(format));
  port.Close();

  const QMimeData* data = Desktop().mimeData();
  ASSERT_NE(data, nullptr);
  const QString mime = QString::fromStdString(ClipboardMimeType(format));
  ASSERT_TRUE(data->hasFormat(mime));
  EXPECT_EQ(data->data(mime).toStdString(), bytes);

  ASSERT_TRUE(port.Open());
  EXPECT_EQ(port.GetData(format), bytes);
  port.Close();
}

TEST_F(QtClipboardTest, DataOfAnotherQtProgramIsRead) {
  const uint16_t format = RegisterClipboardFormat("TOT_QtForeign");
  auto* mime = new QMimeData;
  mime->setData(QStringLiteral("application/x-qt-windows-mime;value=\"TOT_QtForeign\""), "abc");
  // The clipboard takes ownership of the object, so the test must not delete it.
  Desktop().setMimeData(mime);
  QtClipboardPort port;
  EXPECT_TRUE(port.HasFormat(format));
  EXPECT_FALSE(port.GetData(format).has_value()) << "read without opening";
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(port.GetData(format), "abc");
  EXPECT_FALSE(port.GetData(RegisterClipboardFormat("TOT_QtOther")).has_value());
  port.Close();
}

TEST_F(QtClipboardTest, ClearEmptiesAndWritingWithoutClearAdds) {
  const uint16_t format = RegisterClipboardFormat("TOT_QtClear");
  Desktop().setText("Text");
  QtClipboardPort port;
  ASSERT_TRUE(port.Open());
  // No Clear precedes this, so the text set by the other side has to survive next to the new
  // format.
  ASSERT_TRUE(port.SetData(format, "x"));
  port.Close();
  EXPECT_EQ(Desktop().text(), "Text");
  EXPECT_TRUE(port.HasFormat(format));

  ASSERT_TRUE(port.Open());
  ASSERT_TRUE(port.Clear());
  EXPECT_FALSE(port.HasFormat(format));
  port.Close();
  const QMimeData* data = Desktop().mimeData();
  EXPECT_TRUE(data == nullptr || data->formats().isEmpty());
}

// The exclusion holds between two ports of the same process; a refused Open leaves the second port
// unable to clear.
TEST_F(QtClipboardTest, OneHolderAtATime) {
  QtClipboardPort first;
  QtClipboardPort second;
  ASSERT_TRUE(first.Open());
  EXPECT_FALSE(second.Open());
  EXPECT_FALSE(second.Clear()) << "not open";
  first.Close();
  EXPECT_TRUE(second.Open());
  second.Close();
}

TEST(MemoryClipboard, StaysBusyForTheAttemptsItIsTold) {
  MemoryClipboardPort port;
  port.StayBusyFor(2);
  EXPECT_FALSE(port.Open());
  EXPECT_FALSE(port.Open());
  EXPECT_TRUE(port.Open());
  // Refused attempts count as well: two busy ones and the one that succeeded.
  EXPECT_EQ(port.OpenAttempts(), 3);
  const uint16_t format = RegisterClipboardFormat("TOT_Memory");
  EXPECT_FALSE(port.SetData(0xFFFE, "x")) << "unregistered format";
  EXPECT_TRUE(port.SetData(format, "x"));
  EXPECT_EQ(port.GetData(format), "x");
  port.Close();
  EXPECT_FALSE(port.GetData(format).has_value()) << "closed";
  EXPECT_TRUE(port.HasFormat(format));
}

TEST(CurrentClipboard, TestsCanReplaceTheQtPort) {
  EXPECT_NE(dynamic_cast<QtClipboardPort*>(&CurrentClipboard()), nullptr);
  MemoryClipboardPort memory;
  {
    // The replacement lasts as long as this object; the check after the block expects the Qt port
    // back.
    ScopedClipboard scoped(memory);
    EXPECT_EQ(&CurrentClipboard(), &memory);
  }
  EXPECT_NE(dynamic_cast<QtClipboardPort*>(&CurrentClipboard()), nullptr);
}

}  // namespace
}  // namespace varnis::platform
