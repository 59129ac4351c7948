// The shared helpers: picture import of every symbol format, the CD search
// over a mount table, and opening a copy of a document template.
#include "app/global_helpers.h"

#include "app/notices.h"
#include "platform/core/shell_folders.h"
#include "platform/testing/test_env.h"
#include "platform/ui/desktop_opener.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace varnis::app {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;

// Little-endian bytes of a metafile under construction.
class Bytes {
 public:
  Bytes& U16(uint32_t v) {
    for (int i = 0; i < 2; ++i) b_ += static_cast<char>((v >> (8 * i)) & 0xFF);
    return *this;
  }
  Bytes& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b_ += static_cast<char>((v >> (8 * i)) & 0xFF);
    return *this;
  }
  void Put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b_[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  size_t size() const { return b_.size(); }
  const std::string& str() const { return b_; }

 private:
  std::string b_;
};

// A placeable Windows metafile of `width` x `height` logical units at `inch`
// units per inch: a red rectangle on the whole picture.
std::string MakeWmf(int width, int height, int inch) {
  Bytes b;
  // Placeable header: key, handle, bounding box, units per inch, reserved, checksum.
  const uint16_t words[] = {0xCDD7, 0x9AC6, 0, 0, 0, static_cast<uint16_t>(width),
                            static_cast<uint16_t>(height), static_cast<uint16_t>(inch), 0, 0};
  uint16_t checksum = 0;
  for (const uint16_t w : words) {
    b.U16(w);
    checksum ^= w;
  }
  b.U16(checksum);
  const size_t header = b.size();
  // Standard header: memory metafile, 9 words, version 3; sizes filled in below.
  b.U16(1).U16(9).U16(0x0300).U32(0).U16(1).U32(0).U16(0);
  auto record = [&](uint16_t function, std::vector<uint16_t> params) {
    b.U32(3 + static_cast<uint32_t>(params.size())).U16(function);
    for (const uint16_t p : params) b.U16(p);
  };
  record(0x020B, {0, 0});                                   // SETWINDOWORG y, x
  record(0x020C, {static_cast<uint16_t>(height), static_cast<uint16_t>(width)});  // SETWINDOWEXT
  record(0x02FC, {0, 0x00FF, 0x0000, 0});                   // CREATEBRUSHINDIRECT solid red
  record(0x012D, {0});                                      // SELECTOBJECT 0
  record(0x041B, {static_cast<uint16_t>(height), static_cast<uint16_t>(width), 0, 0});  // RECTANGLE b, r, t, l
  record(0x0000, {});                                       // EOF
  b.Put32(header + 6, static_cast<uint32_t>((b.size() - header) / 2));
  b.Put32(header + 12, 7);  // largest record in words
  return b.str();
}

// An enhanced metafile whose frame is `w` x `h` hundredths of a millimetre:
// a blue rectangle on the whole picture (device units of 1/100 mm too).
std::string MakeEmf(int w, int h) {
  Bytes b;
  b.U32(1).U32(108);                      // header record, 108 bytes
  b.U32(0).U32(0).U32(w).U32(h);          // bounds
  b.U32(0).U32(0).U32(w).U32(h);          // frame, 0.01 mm
  b.U32(0x464D4520).U32(0x10000);         // " EMF", version
  b.U32(0).U32(5).U16(2).U16(0);          // bytes (below), records, handles, reserved
  b.U32(0).U32(0).U32(0);                 // description, palette
  b.U32(100000).U32(100000);              // reference device in pixels
  b.U32(1000).U32(1000);                  // and in millimetres: 1 px = 0.01 mm
  b.U32(0).U32(0).U32(0);                 // pixel format, OpenGL
  b.U32(1000000).U32(1000000);            // micrometres
  b.U32(39).U32(24).U32(1).U32(0).U32(0x00FF0000).U32(0);  // CREATEBRUSHINDIRECT blue
  b.U32(37).U32(12).U32(1);                                // SELECTOBJECT 1
  b.U32(43).U32(24).U32(0).U32(0).U32(w).U32(h);           // RECTANGLE
  b.U32(14).U32(20).U32(0).U32(16).U32(20);                // EOF
  b.Put32(48, static_cast<uint32_t>(b.size()));
  return b.str();
}

// A 1 x 1 GIF: Qt reads it, but GIF is no symbol format.
constexpr char kTinyGif[] =
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
    "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b";

// A red rectangle one inch wide and half an inch high.
constexpr char kRedEps[] =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 72 36\n"
    "1 0 0 setrgbcolor 0 0 72 36 rectfill showpage\n";

// The binary form: a 30-byte header in front of the PostScript.
std::string BinaryEps(const std::string& postScript) {
  Bytes b;
  b.U32(0xC6D3D0C5).U32(30).U32(static_cast<uint32_t>(postScript.size()));
  b.U32(0).U32(0).U32(0).U32(0).U16(0xFFFF);
  return b.str() + postScript;
}

std::string MakeBitmapFile(const TempDir& dir, const char* name, const char* format, QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor(200, 30, 30));
  const std::string path = dir.File(name);
  EXPECT_TRUE(image.save(QString::fromStdString(path), format));
  return path;
}

TEST(LoadPictureFile, KindsAndSizesOfEveryFormat) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string file;
    uint8_t kind;
    QSize size;  // pixels for bitmaps, 0.01 mm for metafiles
  };
  const Case cases[] = {
      {"png", MakeBitmapFile(dir, "s.png", "PNG", {12, 7}), kPictureBitmap, {12, 7}},
      {"jpeg", MakeBitmapFile(dir, "s.jpg", "JPEG", {9, 5}), kPictureBitmap, {9, 5}},
      {"bmp", MakeBitmapFile(dir, "s.bmp", "BMP", {4, 3}), kPictureBitmap, {4, 3}},
      {"bmp named .png", MakeBitmapFile(dir, "really_bmp.png", "BMP", {3, 2}), kPictureBitmap, {3, 2}},
      {"wmf", dir.Write("s.wmf", MakeWmf(1440, 720, 1440)), kPictureMetafile, {2540, 1270}},
      {"emf", dir.Write("s.emf", MakeEmf(3000, 1500)), kPictureMetafile, {3000, 1500}},
      {"dxf", dir.Write("s.dxf", "0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n"), kPictureNotImported, {}},
      {"eps", dir.Write("s.eps", kRedEps), kPictureBitmap, {96, 48}},
      {"binary eps", dir.Write("b.eps", BinaryEps(kRedEps)), kPictureBitmap, {96, 48}},
      {"postscript that is no eps", dir.Write("p.eps", "%!PS-Adobe-3.0\nshowpage\n"), kPictureNotImported, {}},
      {"gif", dir.Write("s.gif", std::string(kTinyGif, sizeof kTinyGif - 1)), kPictureNotImported, {}},
      {"damaged png", dir.Write("d.png", "\x89PNG\r\n\x1a\n garbage"), kPictureNotImported, {}},
      {"damaged emf", dir.Write("d.emf", MakeEmf(3000, 1500).substr(0, 60)), kPictureNotImported, {}},
      {"missing", dir.File("missing.png"), kPictureNotImported, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file.empty()) continue;
    Picture picture;
    const uint8_t kind = LoadPictureFile(picture, c.file, false);
    EXPECT_EQ(kind, c.kind);
    if (kind == kPictureBitmap) EXPECT_EQ(picture.Bitmap.size(), c.size);
    if (kind == kPictureMetafile) {
      EXPECT_EQ(picture.MetafileSize, c.size);
      EXPECT_TRUE(picture.Bitmap.isNull());
    }
    if (kind == kPictureNotImported) EXPECT_TRUE(picture.IsEmpty());
  }
}

TEST(LoadPictureFile, MetafilesAreDrawnWithTheirColours) {
  TempDir dir;
  Picture wmf;
  ASSERT_EQ(LoadPictureFile(wmf, dir.Write("s.wmf", MakeWmf(1440, 720, 1440)), false), kPictureMetafile);
  const QImage w = wmf.Render({200, 200});
  ASSERT_EQ(w.size(), QSize(200, 100));
  EXPECT_EQ(QColor(w.pixel(100, 50)), QColor(255, 0, 0));

  Picture emf;
  ASSERT_EQ(LoadPictureFile(emf, dir.Write("s.emf", MakeEmf(3000, 1500)), false), kPictureMetafile);
  const QImage e = emf.Render({300, 300});
  ASSERT_EQ(e.size(), QSize(300, 150));
  EXPECT_EQ(QColor(e.pixel(150, 75)), QColor(0, 0, 255));
}

TEST(LoadPictureFile, GreyCopyAndUnreadableFileLeavesThePicture) {
  TempDir dir;
  Picture picture;
  ASSERT_EQ(LoadPictureFile(picture, MakeBitmapFile(dir, "s.png", "PNG", {5, 5}), true), kPictureBitmap);
  const QColor grey(picture.Bitmap.pixel(2, 2));
  EXPECT_EQ(grey.red(), grey.green());
  EXPECT_EQ(grey.green(), grey.blue());
  EXPECT_EQ(picture.Bitmap.format(), QImage::Format_Grayscale8);

  const QImage before = picture.Bitmap;
  EXPECT_EQ(LoadPictureFile(picture, dir.Write("x.dxf", "0\nEOF\n"), false), kPictureNotImported);
  EXPECT_EQ(picture.Bitmap, before);
  EXPECT_TRUE(picture.Svg.isEmpty());
}

TEST(LoadPictureFile, EpsIsDrawnAndCannotTouchOtherFiles) {
  TempDir dir;
  Picture picture;
  ASSERT_EQ(LoadPictureFile(picture, dir.Write("s.eps", kRedEps), false), kPictureBitmap);
  EXPECT_EQ(QColor(picture.Bitmap.pixel(48, 24)), QColor(255, 0, 0));

  // A file that tries to write elsewhere fails and leaves the picture alone,
  // also in the temporary folder (which Ghostscript would allow).
  const std::string targets[] = {dir.File("written-by-eps"),
                                 platform::PrivateTempFolder() + "/written-by-eps"};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    const std::string hostile = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n(" + target +
                                ") (w) file (x) writestring showpage\n";
    EXPECT_EQ(LoadPictureFile(picture, dir.Write("h.eps", hostile), false), kPictureNotImported);
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(picture.Bitmap.size(), QSize(96, 48));
  }
}

TEST(FindCDRomDrive, ReadsTheMountTable) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* table;
    const char* drive;
  };
  const Case cases[] = {
      {"no optical drive",
       "proc /proc proc rw 0 0\n/dev/sda1 / ext4 rw 0 0\nsrv:/x /mnt/dead nfs rw 0 0\n", ""},
      {"first of two", "/dev/sda1 / ext4 rw 0 0\n/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
                       "/dev/sr1 /media/dvd udf ro 0 0\n", "/media/cdrom/"},
      {"udf with a blank", "/dev/sr1 /media/BG\\040Info udf ro 0 0\n", "/media/BG Info/"},
      {"damaged lines", "garbage\n\n/dev/sr0\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string drive = "old";
    FindCDRomDrive(drive, dir.Write("mounts", c.table));
    EXPECT_EQ(drive, c.drive);
  }
  std::string drive = "old";
  FindCDRomDrive(drive, dir.File("no-such-table"));
  EXPECT_EQ(drive, "");
}

class OpenDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetNoticeHook([this](NoticeKind kind, const std::string& text) {
      EXPECT_EQ(kind, NoticeKind::kError);
      errors_.push_back(text);
    });
  }
  void TearDown() override { SetNoticeHook({}); }
  TempDir dir_;
  platform::RecordingUrlLauncher launcher_;
  platform::DesktopOpener opener_{launcher_};
  std::vector<std::string> errors_;
};

TEST_F(OpenDocumentTest, OpensACopyAndNeverTheTemplate) {
  const std::string tmpl = dir_.Write("SysData/EHILFES1.RTF", "{\\rtf1 Notfall}");
  const auto stamp = std::filesystem::last_write_time(tmpl);
  const std::string copy = OpenDocumentInWord(tmpl, "", 0, opener_);
  ASSERT_FALSE(copy.empty());
  EXPECT_TRUE(errors_.empty());
  EXPECT_NE(copy, tmpl);
  EXPECT_EQ(ReadFileBytes(copy), "{\\rtf1 Notfall}");
  EXPECT_EQ(std::filesystem::path(copy).extension(), ".RTF");
  ASSERT_EQ(launcher_.launched.size(), 1u);
  EXPECT_EQ(launcher_.launched[0].toLocalFile().toStdString(), copy);
  EXPECT_EQ(std::filesystem::last_write_time(tmpl), stamp);
  // A second opening makes a second copy, so two open documents never share a file.
  const std::string second = OpenDocumentInWord(tmpl, "", 0, opener_);
  EXPECT_NE(second, copy);

  // The template's name is found without regard to case.
  EXPECT_FALSE(OpenDocumentInWord(dir_.File("SysData/ehilfes1.rtf"), "", 0, opener_).empty());
}

TEST_F(OpenDocumentTest, MissingTemplateAndFailedOpenAreReported) {
  const std::string missing = dir_.File("BRANDS1.RTF");
  EXPECT_EQ(OpenDocumentInWord(missing, "", 0, opener_), "");
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "Datei: " + missing + " nicht gefunden!");
  EXPECT_TRUE(launcher_.launched.empty());

  launcher_.result = false;
  EXPECT_EQ(OpenDocumentInWord(dir_.Write("BRANDS1.RTF", "{\\rtf1}"), "", 0, opener_), "");
  ASSERT_EQ(errors_.size(), 2u);
  EXPECT_EQ(errors_[1].rfind("Microsoft Word konnte nicht gestartet werden!\r\n\r\n", 0), 0u);
}

}  // namespace
}  // namespace varnis::app
