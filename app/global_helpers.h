// Helpers several parts of the application share: the search for the
// insurers' information CD, opening a document template for the user, and
// importing a symbol picture of any supported format.
//
// The hazard-catalogue OZ object of the edit dialogs (TSiGeOZTemp) is in
// order_numbers.h.
//
// Pictures: PNG, JPEG and BMP are read by Qt's image readers into a bitmap;
// EMF (libemf2svg) and WMF (libwmf) are converted into SVG, which Qt SVG
// draws, and keep their size in hundredths of a millimetre; EPS (text or
// binary form) is drawn into a bitmap at 96 pixels per inch by Ghostscript,
// run with -dSAFER (the file can neither read nor write other files) and
// stopped after 10 seconds. A file is recognised by its contents, not by its
// name. DXF is not imported (kind 2): nothing here reads it; neither is EPS
// when Ghostscript is missing.
//
// GUI thread only (message boxes, the desktop opener).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QSize>

#include <cstdint>
#include <string>
#include <string_view>

namespace varnis::platform {
class DesktopOpener;
}

namespace varnis::app {

// The mount table FindCDRomDrive reads by default.
inline constexpr std::string_view kMountTable = "/proc/self/mounts";

// Drive receives the mount folder (with a trailing "/") of the first mounted
// CD or DVD (file system iso9660 or udf) in the mount table, or the empty
// text. Only the table is read (the kernel's copy in memory): no mounted
// file system is touched, so a dead network mount cannot stall it.
void FindCDRomDrive(std::string& Drive, std::string_view mountTable = kMountTable);

// The file itself, or the file of that name in its folder found without
// regard to case; empty when neither exists.
QString FindFileIgnoringCase(const QString& fileName);

// Writes `bytes` into a new file of the private temporary folder, created
// exclusively with mode 0600 and named after `nameLike` (its base name, "_",
// six random characters and its extension). Answers the file's name, or the
// empty text with the reason in `error`.
QString WritePrivateDocument(const QString& nameLike, const QByteArray& bytes, QString& error);

// Shows the user a document made from the template FileName, leaving the
// template itself unchanged: the template is copied into the private
// temporary folder under a new name and the copy is opened with the desktop's
// program for it. A missing template gives the error box "Datei: <name>
// nicht gefunden!"; a copy or open that fails gives "Microsoft Word konnte
// nicht gestartet werden!" and the reason (the texts the users know). Filling
// a form field (FieldIndex not 0) is not offered here: no caller asks for it,
// and the document assistants fill their templates themselves.
// Answers the copy's name, or the empty text on failure.
std::string OpenDocumentInWord(const std::string& FileName, const std::string& FieldValue = {},
                               int FieldIndex = 0);
// The same with another opener (tests).
std::string OpenDocumentInWord(const std::string& FileName, const std::string& FieldValue,
                               int FieldIndex, platform::DesktopOpener& opener);

// A symbol picture: a bitmap, or a metafile kept as SVG.
struct Picture {
  QImage Bitmap;       // kind 0
  QByteArray Svg;      // kind 1: the metafile converted to SVG
  QSize MetafileSize;  // kind 1: width and height in hundredths of a millimetre

  bool IsEmpty() const { return Bitmap.isNull() && Svg.isEmpty(); }
  bool IsMetafile() const { return !Svg.isEmpty(); }
  // The picture drawn into an image of at most `size` pixels, scaled to fit
  // with its aspect ratio kept, on white; a null image when empty.
  QImage Render(QSize size) const;
};

// Kinds LoadPictureFile answers.
inline constexpr uint8_t kPictureBitmap = 0;
inline constexpr uint8_t kPictureMetafile = 1;
inline constexpr uint8_t kPictureNotImported = 2;

// Reads FileName into Picture: 0 a bitmap (grey with Gray), 1 a metafile,
// 2 not imported (unknown, unreadable or damaged file; Picture is then left
// as it was). Raises nothing.
uint8_t LoadPictureFile(Picture& picture, const std::string& FileName, bool Gray);

// The metafile conversions. Each answers the SVG document and sets `size` to
// the picture's size in hundredths of a millimetre; an empty result when the
// bytes are no metafile of that kind or cannot be converted.
QByteArray EmfToSvg(const QByteArray& emf, QSize& size);
QByteArray WmfToSvg(const QByteArray& wmf, QSize& size);

}  // namespace varnis::app
