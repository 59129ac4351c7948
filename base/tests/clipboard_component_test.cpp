/*
 * Checks how a component travels through the clipboard as a stream: what arrives, what is left on
 * the clipboard, and what happens on foreign data, damaged streams and a busy clipboard. Most
 * tests use the real desktop clipboard through Qt; the retry test swaps in a memory port that can
 * play busy and count attempts. The fixture registers the classes and empties the desktop
 * clipboard around each test, since reading consumes the data.
 */
#include "base/clipboard_component.h"

#include "platform/ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

namespace varnis::base {
namespace {

using platform::Component;
using platform::ComponentStreamError;
using platform::FieldProperty;
using platform::PropertyKind;

// Carries a field for each kind of property under test: string, string list and float. The fields
// take part in streaming through the registration below.
class ClipExchange : public Component {
 public:
  std::string ClassName() const override { return "TOT_ClipExchange"; }
  std::string gewerk;
  std::string loesung;
  std::vector<std::string> lines;
  double height = 0;
};

class OtherExchange : public Component {
 public:
  std::string ClassName() const override { return "TOT_OtherExchange"; }
};

// SetUp calls this before each test, but the static initialiser runs its lambda once per process,
// so the classes are registered a single time.
void RegisterClasses() {
  static const bool registered = [] {
    platform::RegisterComponentClass(
        {"TOT_ClipExchange",
         [] { return std::make_unique<ClipExchange>(); },
         {FieldProperty("Gewerk", PropertyKind::kString, &ClipExchange::gewerk),
          FieldProperty("Loesung", PropertyKind::kString, &ClipExchange::loesung),
          FieldProperty("Lines", PropertyKind::kStringList, &ClipExchange::lines),
          FieldProperty("Height", PropertyKind::kFloat, &ClipExchange::height)}});
    platform::RegisterComponentClass(
        {"TOT_OtherExchange", [] { return std::make_unique<OtherExchange>(); }, {}});
    return true;
  }();
  (void)registered;
}

QClipboard& Desktop() { return *QGuiApplication::clipboard(); }

bool DesktopClipboardEmpty() {
  const QMimeData* data = Desktop().mimeData();
  return data == nullptr || data->formats().isEmpty();
}

// The explicit size keeps zero bytes inside the stream. The clipboard takes ownership of the mime
// object, so it is not deleted here.
void PutOnDesktop(uint16_t format, const std::string& bytes) {
  auto* mime = new QMimeData;
  mime->setData(QString::fromStdString(platform::ClipboardMimeType(format)),
                QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  Desktop().setMimeData(mime);
}

// Makes the retries follow each other without waiting, which keeps the busy tests fast.
constexpr std::chrono::milliseconds kNoPause{0};

class ClipboardComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterClasses();
    Desktop().clear();
  }
  void TearDown() override { Desktop().clear(); }

  const uint16_t format_ = platform::RegisterClipboardFormat("TOT_ClipTest");
};

TEST_F(ClipboardComponentTest, RoundTripThroughTheDesktopClipboardConsumesTheData) {
  ClipExchange sent;
  sent.gewerk = "Gr\xC3\xBCndungsarbeiten f\xC3\xBCr \xC3\x96lf\xC3\xA4sser";  // umlauts
  sent.loesung = "Absturz \xE2\x86\x92 Gel\xC3\xA4nder \xE2\x98\x83";  // → and ☃: not Windows-1252
  // The literal is split because a hex escape would otherwise take the following "e" as another
  // digit. The empty second line checks that a trailing empty entry survives.
  sent.lines = {"Stra\xC3\x9F" "e", ""};
  // Exactly representable in binary, so the test may compare with plain equality.
  sent.height = 12.5;
  ASSERT_TRUE(WriteComponentToClipboard(format_, sent, kNoPause));

  const QMimeData* data = Desktop().mimeData();
  ASSERT_NE(data, nullptr);
  // Reads the bytes by their full mime name, independent of the helper that builds it.
  const QByteArray raw =
      data->data(QStringLiteral("application/x-qt-windows-mime;value=\"TOT_ClipTest\""));
  EXPECT_TRUE(raw.startsWith("TPF0"));

  ClipExchange received;
  EXPECT_EQ(ReadComponentFromClipboard(format_, received, kNoPause), &received);
  EXPECT_EQ(received.gewerk, sent.gewerk);
  EXPECT_EQ(received.loesung, sent.loesung);
  EXPECT_EQ(received.lines, sent.lines);
  EXPECT_EQ(received.height, 12.5);
  EXPECT_TRUE(DesktopClipboardEmpty());
}

TEST_F(ClipboardComponentTest, NoDataOfTheFormatGivesNothingAndEmptiesTheClipboard) {
  // Puts data on the clipboard that has plain text but not the requested format.
  Desktop().setText("fremder Text");
  ClipExchange received;
  received.gewerk = "unber\xC3\xBChrt";
  EXPECT_EQ(ReadComponentFromClipboard(format_, received, kNoPause), nullptr);
  EXPECT_EQ(received.gewerk, "unber\xC3\xBChrt");
  EXPECT_TRUE(DesktopClipboardEmpty());
}

TEST_F(ClipboardComponentTest, ReaderErrorsComeAfterTheClipboardWasEmptiedAndClosed) {
  // In the damaged stream the string value announces 0x50 = 80 characters, but the stream ends
  // there. The child case is well formed, yet nests a second component. The oversized case starts
  // with a valid component and exceeds the limit through the zeros appended to it.
  struct Case {
    const char* name;
    // The literals with inner zeros need their length spelled out, 31 and 44 bytes; a plain
    // conversion would stop at the first zero.
    std::string stream;
  } cases[] = {
      {"damaged", std::string("TPF0\x10TOT_ClipExchange\x00\x06Gewerk\x06\x50", 31)},
      {"no signature", "XXXX"},
      {"other class", platform::WriteComponent(OtherExchange())},
      {"child component", std::string("TPF0\x10TOT_ClipExchange\x00\x00\x10TOT_ClipExchange\x00\x00\x00\x00", 44)},
      {"larger than a component may be", platform::WriteComponent(ClipExchange()) +
                                             std::string(kMaxClipboardComponentBytes, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutOnDesktop(format_, c.stream);
    ClipExchange received;
    EXPECT_THROW(ReadComponentFromClipboard(format_, received, kNoPause), ComponentStreamError);
    EXPECT_TRUE(DesktopClipboardEmpty());
    // Closed again: another holder can open it at once.
    platform::QtClipboardPort other;
    EXPECT_TRUE(other.Open());
    other.Close();
  }
}

TEST_F(ClipboardComponentTest, BusyClipboardIsRetriedSixTimes) {
  const std::string stream = [] {
    ClipExchange e;
    e.gewerk = "Dach";
    return platform::WriteComponent(e);
  }();
  {
    platform::MemoryClipboardPort memory;
    // While this object lives, the reads go to the memory port instead of the desktop clipboard.
    platform::ScopedClipboard scoped(memory);
    ASSERT_TRUE(memory.Open() && memory.SetData(format_, stream));
    memory.Close();
    // Five attempts fail and the sixth succeeds. The count below is 1 + 6 because the Open that
    // stored the data is counted too.
    memory.StayBusyFor(5);
    ClipExchange received;
    EXPECT_EQ(ReadComponentFromClipboard(format_, received, kNoPause), &received);
    EXPECT_EQ(received.gewerk, "Dach");
    EXPECT_EQ(memory.OpenAttempts(), 1 + 6);
    EXPECT_FALSE(memory.IsOpen());
    EXPECT_TRUE(memory.Empty());
  }
  {
    platform::MemoryClipboardPort memory;
    platform::ScopedClipboard scoped(memory);
    ASSERT_TRUE(memory.Open() && memory.SetData(format_, stream));
    memory.Close();
    // One more busy answer than above, so all six attempts fail and the read gives up with an
    // error.
    memory.StayBusyFor(6);
    ClipExchange received;
    try {
      ReadComponentFromClipboard(format_, received, kNoPause);
      ADD_FAILURE() << "no error";
    } catch (const ClipboardError& e) {
      EXPECT_STREQ(e.what(), "Zwischenablage kann nicht ge\xC3\xB6" "ffnet werden");
    }
    EXPECT_EQ(memory.OpenAttempts(), 1 + 6);
    EXPECT_FALSE(memory.Empty()) << "a clipboard never opened is left alone";
    EXPECT_TRUE(received.gewerk.empty());
  }
}

// The two directions report a held clipboard differently: reading throws, writing answers false.
TEST_F(ClipboardComponentTest, ClipboardHeldByAnotherHolderRaisesAndWriteReportsFailure) {
  platform::QtClipboardPort holder;
  ASSERT_TRUE(holder.Open());
  ClipExchange e;
  EXPECT_THROW(ReadComponentFromClipboard(format_, e, kNoPause), ClipboardError);
  EXPECT_FALSE(WriteComponentToClipboard(format_, e, kNoPause));
  holder.Close();
}

}  // namespace
}  // namespace varnis::base
