/*
 * Keeps fixed-size picture lists, stores them as a byte stream and moves pictures between lists.
 * Pictures enter a list through Add, which brings them to the list's size and one pixel form, so
 * that two pictures can be compared directly. The stream is a run of records, each a mark, a
 * 16-bit length and a 24-bit BMP. BMP at that depth has no alpha, so transparency travels as a
 * colour that writer and reader both find through MaskRow. ConvertImageReferences rewrites help
 * text, copying the application pictures it names into the list of stored pictures.
 */
#include "help/help_images.h"

#include "platform/core/byte_codec.h"

#include <algorithm>

namespace varnis::help {
namespace {

constexpr char kRecordMark = 'B';
constexpr int kRecordHeaderSize = 3;         // mark and 16-bit length
// A 16x16 picture takes 54 + 48 * 16 = 822 bytes, far below this limit.
constexpr qsizetype kLargestPicture = 65535;  // what the 16-bit length holds

constexpr int kBmpFileHeaderSize = 14;
constexpr int kBmpInfoHeaderSize = 40;
constexpr QRgb kFuchsia = 0xFFFF00FF;

// The row whose first pixel gives the transparent colour.
int MaskRow(const QImage& image) { return std::min(15, image.height() - 1); }

// ARGB with every transparent pixel exactly 0.
QImage Canonical(const QImage& image) {
  // Transparent pixels may still carry different colour bits, and QImage's comparison would then
  // call two pictures that look alike different. FindOrAddImage relies on them being equal here.
  QImage out = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      if (qAlpha(line[x]) == 0) line[x] = 0;
    }
  }
  return out;
}

// BMP numbers are little-endian, and these two helpers write the BMP headers, so the encoders have
// to put the low byte first. PutU16 also writes the record length that DecodeFixed16 reads back.
void PutU16(QByteArray& out, unsigned value) {
  uint8_t bytes[2];
  platform::EncodeFixed16(bytes, static_cast<uint16_t>(value));
  out.append(reinterpret_cast<const char*>(bytes), 2);
}

void PutU32(QByteArray& out, std::uint32_t value) {
  uint8_t bytes[4];
  platform::EncodeFixed32(bytes, value);
  out.append(reinterpret_cast<const char*>(bytes), 4);
}

[[noreturn]] void Damaged() { throw EHelpImageError(kDamagedImageListMessage); }

}  // namespace

int THelpImageList::Add(const QImage& image) {
  QImage picture = image;
  // The aspect ratio is ignored because each picture must fill the list's cell exactly.
  if (picture.width() != width_ || picture.height() != height_) {
    picture = picture.scaled(width_, height_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  images_.push_back(Canonical(picture));
  return Count() - 1;
}

// Clears the pixels of the mask colour before Add scales the picture. Smooth scaling blends
// neighbouring colours, so afterwards the pixels at the edges would no longer match the mask.
int THelpImageList::AddMasked(const QImage& image, QRgb mask) {
  QImage picture = image.convertToFormat(QImage::Format_ARGB32);
  // Alpha is forced to full on both sides, so only the colour counts: a mask of 0x00FF00FF matches
  // the pixel 0x80FF00FF as well.
  const QRgb key = mask | 0xFF000000;
  for (int y = 0; y < picture.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x = 0; x < picture.width(); ++x) {
      if ((line[x] | 0xFF000000) == key) line[x] = 0;
    }
  }
  return Add(picture);
}

QByteArray PictureToBmp(const QImage& picture) {
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  const int width = image.width();
  const int height = image.height();
  const QRgb maskPixel = image.pixel(0, MaskRow(image));
  // The loader takes the colour at column 0 of MaskRow as the transparent one. If that pixel is
  // opaque, its colour stands for transparency; if it is transparent, it is itself written in
  // fuchsia, and the loader finds fuchsia there.
  const QRgb transparent = qAlpha(maskPixel) != 0 ? maskPixel : kFuchsia;
  // BMP rows are padded to a multiple of four bytes: a width of 16 gives 48 bytes and no padding,
  // a width of 17 gives 51 bytes rounded up to 52.
  const int stride = (width * 3 + 3) & ~3;
  const std::uint32_t imageSize = static_cast<std::uint32_t>(stride) * static_cast<std::uint32_t>(height);
  const std::uint32_t offset = kBmpFileHeaderSize + kBmpInfoHeaderSize;

  QByteArray bmp;
  bmp.reserve(static_cast<qsizetype>(offset + imageSize));
  // File header: "BM", file size, two reserved words, offset of the pixels.
  bmp.append("BM", 2);
  PutU32(bmp, offset + imageSize);
  PutU32(bmp, 0);
  PutU32(bmp, offset);
  // Info header: size, width, height (positive: bottom-up), one plane,
  // 24 bits, no compression, pixel bytes, no resolution, no palette.
  PutU32(bmp, kBmpInfoHeaderSize);
  PutU32(bmp, static_cast<std::uint32_t>(width));
  PutU32(bmp, static_cast<std::uint32_t>(height));
  PutU16(bmp, 1);
  PutU16(bmp, 24);
  PutU32(bmp, 0);
  PutU32(bmp, imageSize);
  PutU32(bmp, 0);
  PutU32(bmp, 0);
  PutU32(bmp, 0);
  PutU32(bmp, 0);
  // The positive height in the header promises the bottom row first, so the rows are written from
  // last to first, each pixel as blue, green, red.
  for (int y = height - 1; y >= 0; --y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < width; ++x) {
      const QRgb pixel = qAlpha(line[x]) == 0 ? transparent : line[x];
      bmp.append(static_cast<char>(qBlue(pixel)));
      bmp.append(static_cast<char>(qGreen(pixel)));
      bmp.append(static_cast<char>(qRed(pixel)));
    }
    for (int pad = width * 3; pad < stride; ++pad) bmp.append('\0');
  }
  return bmp;
}

void SaveImageListToStream(const THelpImageList& list, QByteArray& stream) {
  // Records are gathered apart and appended at the end, so a picture that is too large throws
  // before the caller's stream has changed.
  QByteArray records;
  for (int i = 0; i < list.Count(); ++i) {
    const QByteArray bmp = PictureToBmp(list.Image(i));
    if (bmp.size() > kLargestPicture) {
      throw EHelpImageError(
          QString("Bild %1 der Bildliste ist zu groß (%2 Bytes, höchstens %3)")
              .arg(i)
              .arg(bmp.size())
              .arg(kLargestPicture)
              .toStdString());
    }
    records.append(kRecordMark);
    PutU16(records, static_cast<unsigned>(bmp.size()));
    records.append(bmp);
  }
  stream.append(records);
}

// Adds the stored pictures behind those already in the list. When a record is damaged, the
// pictures of the records before it stay in the list.
void LoadImageListFromStream(THelpImageList& list, const QByteArray& stream) {
  qsizetype pos = 0;
  // One or two bytes left over cannot hold a header and end the loop without an error.
  while (stream.size() - pos > 2) {
    if (stream.size() - pos < kRecordHeaderSize || stream[pos] != kRecordMark) Damaged();
    const auto* header = reinterpret_cast<const uint8_t*>(stream.constData() + pos);
    const qsizetype length = platform::DecodeFixed16(header + 1);
    pos += kRecordHeaderSize;
    // The length is checked against what remains after the header, so the BMP reader is never
    // handed bytes beyond the stream.
    if (length > stream.size() - pos) Damaged();
    QImage picture;
    if (!picture.loadFromData(reinterpret_cast<const uchar*>(stream.constData() + pos),
                              static_cast<int>(length), "BMP")) {
      Damaged();
    }
    pos += length;
    // Must use the same pixel as PictureToBmp, or the wrong colour would turn transparent.
    list.AddMasked(picture, picture.pixel(0, MaskRow(picture)));
  }
}

// Answers the position in target of a picture equal to the source's, adding it only when there is
// none, so repeated use of one picture takes one entry. Different list sizes or an index outside
// the source give -1.
int FindOrAddImage(const THelpImageList& source, THelpImageList& target, int index) {
  if (source.Width() != target.Width() || source.Height() != target.Height()) return -1;
  if (index < 0 || index >= source.Count()) return -1;
  const QImage& picture = source.Image(index);
  for (int i = 0; i < target.Count(); ++i) {
    if (target.Image(i) == picture) return i;
  }
  return target.Add(picture);
}

}  // namespace varnis::help

namespace varnis::help {

// Turns decimal application references into hexadecimal references to helpText. If the picture
// lands at position 10, IDX:12 becomes IDX:$0A. Tags that already contain ":$" are left alone, so
// converting a text twice does not change it again.
QString ConvertImageReferences(const QString& text, const THelpImageList& application,
                               THelpImageList& helpText) {
  static const QString kTagStart = QStringLiteral("<IMG SRC=\"IDX:");
  QString result;
  qsizetype from = 0;
  while (true) {
    const qsizetype start = text.indexOf(kTagStart, from, Qt::CaseInsensitive);
    if (start < 0) {
      result += text.mid(from);
      return result;
    }
    const qsizetype close = text.indexOf('>', start);
    // An unclosed tag runs to the end of the text.
    const qsizetype end = close < 0 ? text.size() : close + 1;
    QString tag = text.mid(start, end - start);
    if (!tag.contains(QStringLiteral(":$"))) {
      const qsizetype colon = tag.indexOf(':');
      const qsizetype quote = tag.indexOf('"', colon + 1);
      const QString indexText = tag.mid(colon + 1, quote < 0 ? -1 : quote - colon - 1);
      // The digits are tested by hand because toInt would also accept signs and surrounding
      // blanks. A number too large for int passes this test but leaves ok false, and its tag stays
      // as it was.
      const bool decimal = !indexText.isEmpty() &&
                           std::all_of(indexText.begin(), indexText.end(),
                                       [](QChar c) { return c >= '0' && c <= '9'; });
      bool ok = false;
      const int index = decimal ? indexText.toInt(&ok) : 0;
      if (ok) {
        const int stored = FindOrAddImage(application, helpText, index);
        if (stored < 0) {
          throw EHelpImageError(
              QString("Das Programmbild %1 kann nicht in die Bilder der Hilfetexte übernommen "
                      "werden.")
                  .arg(index)
                  .toStdString());
        }
        // Two digits are the minimum, not the limit: position 300 becomes $12C.
        const QString hex = QString("$%1").arg(stored, 2, 16, QChar('0')).toUpper();
        // The tag's fixed beginning contains no digits, so the first match is the index itself and
        // not a number in a later attribute.
        tag.replace(tag.indexOf(indexText), indexText.size(), hex);
      }
    }
    result += text.mid(from, start - from);
    result += tag;
    from = end;
  }
}

}  // namespace varnis::help
