/*
 * Checks the byte format that carries a picture list through a stream, and the lookup that copies
 * single pictures between lists. Pictures come from Picture, pass through SaveImageListToStream,
 * are inspected or damaged as raw bytes and return through LoadImageListFromStream into a list of
 * the same picture size. Stream failures must surface as EHelpImageError, while the lookup answers
 * -1 when it can't deliver a picture.
 */
#include "help/help_images.h"

#include <QColor>

#include <gtest/gtest.h>

namespace varnis::help {
namespace {

// A 16x16 picture in one colour with a transparent bottom-left corner.
QImage Picture(QRgb colour, int size = 16) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(colour);
  // qRgb gives full alpha, so after the fill this is the one transparent pixel.
  image.setPixel(0, size - 1, 0);
  return image;
}

TEST(HelpImageList, ThreePicturesRoundTripThroughTheirRecords) {
  THelpImageList list;
  list.Add(Picture(qRgb(255, 0, 0)));
  list.Add(Picture(qRgb(0, 128, 0)));
  QImage third = Picture(qRgb(0, 0, 255));
  third.setPixel(5, 3, qRgb(1, 2, 3));
  list.Add(third);

  QByteArray stream;
  SaveImageListToStream(list, stream);
  // 14 + 40 header bytes and 16 rows of 48 bytes: L = 822 per record.
  constexpr int kBmp = 14 + 40 + 16 * 48;
  ASSERT_EQ(stream.size(), 3 * (3 + kBmp));
  for (int r = 0; r < 3; ++r) {
    // A record is the mark 'B', a two-byte length with the low byte first, then the BMP file: 3 +
    // 822 = 825 bytes, so r = 2 starts at byte 1650. The length 822 is 0x0336, stored as 0x36,
    // 0x03.
    const QByteArray record = stream.mid(r * (3 + kBmp), 3 + kBmp);
    EXPECT_EQ(record[0], 'B');
    EXPECT_EQ(static_cast<unsigned char>(record[1]) | (static_cast<unsigned char>(record[2]) << 8), kBmp);
    EXPECT_EQ(record.mid(3, 2), QByteArray("BM"));
    EXPECT_EQ(static_cast<unsigned char>(record[3 + 28]), 24) << "bits per pixel";
  }
  // The first pixel data byte of record 1 is the bottom row's first pixel, in
  // fuchsia because it is transparent (blue, green, red).
  EXPECT_EQ(stream.mid(3 + 54, 3), QByteArray("\xFF\x00\xFF", 3));

  THelpImageList back;
  LoadImageListFromStream(back, stream);
  ASSERT_EQ(back.Count(), 3);
  // QImage compares alpha too, so the fuchsia pixel must have become fully transparent again.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(back.Image(i), list.Image(i)) << i;
  EXPECT_EQ(back.Image(2).pixel(5, 3), qRgb(1, 2, 3));
  EXPECT_EQ(qAlpha(back.Image(0).pixel(0, 15)), 0);
}

TEST(HelpImageList, EmptyListWritesNothing) {
  QByteArray stream;
  SaveImageListToStream(THelpImageList(), stream);
  EXPECT_TRUE(stream.isEmpty());
}

TEST(HelpImageList, DamagedStreamsFailWithTheTemplateMessage) {
  THelpImageList list;
  list.Add(Picture(qRgb(10, 20, 30)));
  list.Add(Picture(qRgb(40, 50, 60)));
  QByteArray good;
  SaveImageListToStream(list, good);

  QByteArray wrongMark = good;
  wrongMark[0] = 'X';
  // The stream has 2 * 825 = 1650 bytes; without the last 10 the second record holds 812 of its
  // 822 announced picture bytes.
  QByteArray cut = good.left(good.size() - 10);
  QByteArray noPicture = good;
  noPicture[3] = 'X';  // "XM" is no BMP file
  for (const QByteArray& stream : {wrongMark, cut, noPicture}) {
    THelpImageList target;
    try {
      LoadImageListFromStream(target, stream);
      ADD_FAILURE() << "no error";
    } catch (const EHelpImageError& e) {
      EXPECT_STREQ(e.what(), "Failed to Load Image List! Template Damaged!");
    }
  }
  // Two bytes or fewer left over are not a record.
  THelpImageList target;
  LoadImageListFromStream(target, good + QByteArray("B\x01", 2));
  EXPECT_EQ(target.Count(), 2);
}

TEST(HelpImageList, PictureTooLargeForTheLengthIsRefused) {
  // 148 x 148 pixels: 54 + 148 * 444 = 65,766 bytes of BMP.
  THelpImageList list(148, 148);
  // The two length bytes can express at most 65,535, so this picture has no valid record.
  list.Add(Picture(qRgb(1, 1, 1), 148));
  QByteArray stream("vorher");
  EXPECT_THROW(SaveImageListToStream(list, stream), EHelpImageError);
  // A refused save must leave the caller's bytes as they were.
  EXPECT_EQ(stream, QByteArray("vorher"));
  // 147 x 147 still fits: 54 + 147 * 444 = 65,322 bytes.
  THelpImageList fits(147, 147);
  // A row of 147 pixels takes 441 bytes and is padded to 444, a multiple of four.
  fits.Add(Picture(qRgb(1, 1, 1), 147));
  QByteArray ok;
  SaveImageListToStream(fits, ok);
  THelpImageList back(147, 147);
  LoadImageListFromStream(back, ok);
  EXPECT_EQ(back.Count(), 1);
}

TEST(HelpImageList, FindOrAddImageCases) {
  THelpImageList application;
  application.Add(Picture(qRgb(200, 0, 0)));
  QImage rightHalf = Picture(qRgb(200, 0, 0));
  // Only x = 8 to 15 of row 4 differ, so a comparison that stops short of a row's full byte width
  // would take this for the plain picture.
  for (int x = 8; x < 16; ++x) rightHalf.setPixel(x, 4, qRgb(0, 0, 0));
  application.Add(rightHalf);

  THelpImageList target;
  target.Add(Picture(qRgb(0, 0, 200)));
  target.Add(Picture(qRgb(200, 0, 0)));

  struct Case { const char* name; int index; int expected; int countAfter; };
  const Case cases[] = {
      {"equal picture found", 0, 1, 2},
      {"differs in the right half of a row: appended", 1, 2, 3},
      {"the appended one is found again", 1, 2, 3},
      {"no such picture", 7, -1, 3},
  };
  // The cases share target and depend on their order: the second appends at index 2, and the third
  // must find that entry.
  for (const Case& c : cases) {
    EXPECT_EQ(FindOrAddImage(application, target, c.index), c.expected) << c.name;
    EXPECT_EQ(target.Count(), c.countAfter) << c.name;
  }
  THelpImageList wrongSize(24, 24);
  EXPECT_EQ(FindOrAddImage(application, wrongSize, 0), -1);
  EXPECT_EQ(wrongSize.Count(), 0);
}

}  // namespace
}  // namespace varnis::help
