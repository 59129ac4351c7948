// Picture lists of the help and their stored form.
//
// THelpImageList holds pictures of one size (16 x 16 by default) in list
// order, the way the help texts address them ("idx:" and an index). Each
// picture is kept as a 32-bit ARGB image whose transparent pixels are
// exactly 0x00000000, so that two equal pictures compare equal pixel by
// pixel.
//
// The stored form (the HelpObj row "$$USED_IMAGES$$") is one record per
// picture, in list order:
//   offset 0  1 byte   0x42 ("B")
//   offset 1  2 bytes  L, the length of the picture data, unsigned 16-bit
//                      little-endian
//   offset 3  L bytes  a complete BMP file of the picture, 24 bits per pixel
// Transparent pixels are written in the colour of the bottom-left pixel
// (column 0, row 15 of a 16-pixel picture) when that one is opaque, else in
// fuchsia; reading takes that pixel's colour as the transparent one again.
// A picture whose BMP file would not fit the 16-bit length (65,536 bytes or
// more) is refused.
//
// Plain values; GUI thread (QImage) only as far as Qt requires nothing more.
#pragma once

#include "base/errors.h"

#include <QByteArray>
#include <QImage>

#include <vector>

namespace varnis::help {

// A picture list or its stored form could not be converted.
class EHelpImageError : public base::EConversionError {
 public:
  using base::EConversionError::EConversionError;
};

// The message of a stored picture list that cannot be read.
inline constexpr char kDamagedImageListMessage[] = "Failed to Load Image List! Template Damaged!";

class THelpImageList {
 public:
  explicit THelpImageList(int width = 16, int height = 16) : width_(width), height_(height) {}

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Count() const { return static_cast<int>(images_.size()); }
  const QImage& Image(int index) const { return images_.at(static_cast<size_t>(index)); }

  // Appends a picture (scaled to the list's size when it differs; its alpha
  // channel counts) and answers its index.
  int Add(const QImage& image);
  // Appends a picture whose pixels of colour `mask` are transparent.
  int AddMasked(const QImage& image, QRgb mask);
  void Clear() { images_.clear(); }

 private:
  int width_;
  int height_;
  std::vector<QImage> images_;
};

// The BMP file (24 bits per pixel, bottom-up rows padded to 4 bytes) of a
// picture of the list, as stored.
QByteArray PictureToBmp(const QImage& picture);

// Appends one record per picture to `stream`; an empty list appends nothing.
// Raises EHelpImageError, before anything is appended, when a picture's BMP
// file is 65,536 bytes or larger.
void SaveImageListToStream(const THelpImageList& list, QByteArray& stream);

// Reads records from the start of `stream` while more than 2 bytes remain and
// appends their pictures to `list`. Raises EHelpImageError with
// kDamagedImageListMessage for a record that does not start with "B", whose
// length runs past the end, or whose data is no picture; the pictures read
// before it stay in the list.
void LoadImageListFromStream(THelpImageList& list, const QByteArray& stream);

// The index in `target` of a picture equal (every pixel) to picture `index`
// of `source`, the first in target order; the picture is appended to `target`
// when none is equal. -1 when the lists' picture sizes differ or `index` is
// not a picture of `source`.
int FindOrAddImage(const THelpImageList& source, THelpImageList& target, int index);

}  // namespace varnis::help

namespace varnis::help {

// Rewrites the picture references of a help text from the editing form into
// the stored form: an IMG tag whose SRC is "idx:" and a decimal index N into
// `application` becomes "idx:$" and the upper-case hexadecimal index (at
// least two digits) of the equal picture in `helpText`, which is appended
// there when it is not yet in it (FindOrAddImage). The tag start is found
// ignoring case and the tag keeps its letter case; a tag that already holds
// ":$" or whose index is not a decimal number stays as it is, and the text
// after it is still converted.
//
// A picture that cannot be placed in `helpText` (other picture size, no such
// picture in `application`) refuses the whole conversion with
// EHelpImageError, so that no text is stored with a reference to nothing.
QString ConvertImageReferences(const QString& text, const THelpImageList& application,
                               THelpImageList& helpText);

}  // namespace varnis::help
