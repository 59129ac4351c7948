#include "app/global_helpers.h"

#include "app/notices.h"
#include "base/debug_log.h"
#include "base/dialogs.h"
#include "base/paths.h"
#include "platform/core/byte_codec.h"
#include "platform/core/shell_folders.h"
#include "platform/ui/desktop_opener.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <emf2svg.h>
extern "C" {
#include <libwmf/api.h>
#include <libwmf/svg.h>
}

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace varnis::app {

namespace {

// --- Mount table ---

// A field of the mount table with its octal escapes ("\040" for a blank)
// turned back into characters.
std::string Unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// --- Document templates ---

// A private copy of the template in the temporary folder; empty on failure,
// with the reason in `error`.
QString CopyOfTemplate(const QString& source, QString& error) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) {
    error = in.errorString();
    return {};
  }
  return WritePrivateDocument(source, in.readAll(), error);
}

// --- Pictures ---

uint32_t Le32(const QByteArray& b, qsizetype at) {
  return platform::DecodeFixed32(reinterpret_cast<const uint8_t*>(b.constData()) + at);
}

// An enhanced metafile starts with its header record (type 1) and carries
// the signature " EMF" at offset 40.
constexpr qsizetype kEmfHeaderSize = 88;
constexpr qsizetype kEmfFrameOffset = 24;  // four 32-bit values: left, top, right, bottom (0.01 mm)
constexpr qsizetype kEmfSignatureOffset = 40;
constexpr uint32_t kEmfSignature = 0x464D4520;

bool IsEmf(const QByteArray& b) {
  return b.size() >= kEmfHeaderSize && Le32(b, 0) == 1 && Le32(b, kEmfSignatureOffset) == kEmfSignature;
}

// A Windows metafile starts with the placeable header's key, or with the
// standard header: type 1 or 2, header size 9 words.
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
bool IsWmf(const QByteArray& b) {
  if (b.size() >= 22 && Le32(b, 0) == kPlaceableKey) return true;
  if (b.size() < 18) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(b.constData());
  const uint16_t type = platform::DecodeFixed16(p);
  return (type == 1 || type == 2) && platform::DecodeFixed16(p + 2) == 9;
}

// The size of a placeable metafile from its bounds and units per inch, in
// hundredths of a millimetre; empty without a placeable header.
QSize PlaceableSize(const QByteArray& b) {
  if (b.size() < 22 || Le32(b, 0) != kPlaceableKey) return {};
  const auto* p = reinterpret_cast<const uint8_t*>(b.constData());
  const auto word = [p](int at) { return static_cast<int16_t>(platform::DecodeFixed16(p + at)); };
  const int left = word(6), top = word(8), right = word(10), bottom = word(12);
  const int inch = platform::DecodeFixed16(p + 14);
  if (inch <= 0) return {};
  return QSize(base::MulDiv(2540, right - left, inch), base::MulDiv(2540, bottom - top, inch));
}

// Encapsulated PostScript: the text form, or the binary form with a
// preview, whose PostScript part starts at the offset at byte 4 and is as
// long as the value at byte 8.
constexpr uint32_t kBinaryEpsKey = 0xC6D3D0C5;
QByteArray EpsPostScript(const QByteArray& b) {
  if (b.startsWith("%!PS-Adobe") && b.left(b.indexOf('\n')).contains("EPSF")) return b;
  if (b.size() < 30 || Le32(b, 0) != kBinaryEpsKey) return {};
  const qsizetype start = Le32(b, 4);
  const qsizetype length = Le32(b, 8);
  if (start < 30 || length <= 0 || start > b.size() || length > b.size() - start) return {};
  const QByteArray ps = b.mid(start, length);
  return ps.startsWith("%!PS-Adobe") ? ps : QByteArray();
}

// Time Ghostscript gets for one picture.
constexpr int kGhostscriptMs = 10000;

// The EPS drawn by Ghostscript at 96 pixels per inch, cut to its bounding
// box. Ghostscript runs with -dSAFER: the file cannot read or write other
// files or run programs. A null image when Ghostscript is missing, fails or
// takes too long.
QImage RenderEps(const QByteArray& postScript) {
  const QString gs = QStandardPaths::findExecutable("gs");
  if (gs.isEmpty()) return {};
  // Ghostscript lets a file write into the temporary folder even with
  // -dSAFER; it gets an empty folder of its own as that, removed afterwards.
  QTemporaryDir scratch(QString::fromStdString(platform::PrivateTempFolder()) + "/eps_XXXXXX");
  if (!scratch.isValid()) return {};
  QFile in(scratch.filePath("in.eps"));
  const QString out = scratch.filePath("out.png");
  if (!in.open(QIODevice::WriteOnly) || in.write(postScript) != postScript.size() || !in.flush()) return {};
  in.close();
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("TMPDIR", scratch.path());
  env.insert("TEMP", scratch.path());
  env.insert("TMP", scratch.path());
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(gs, {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-dFirstPage=1",
                     "-dLastPage=1", "-sDEVICE=png16m", "-r96", "-dTextAlphaBits=4",
                     "-dGraphicsAlphaBits=4", "-sOutputFile=" + out, "-f", in.fileName()});
  if (!process.waitForFinished(kGhostscriptMs)) {
    process.kill();
    process.waitForFinished();
    return {};
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return {};
  return QImage(out, "PNG");
}

// The formats Qt reads for us; anything else Qt could read is not a symbol.
bool IsSymbolBitmapFormat(const QByteArray& format) {
  return format == "png" || format == "jpeg" || format == "jpg" || format == "bmp";
}

}  // namespace

// The file itself, or the file of that name in its folder found without
// regard to case; empty when neither exists.
QString FindFileIgnoringCase(const QString& fileName) {
  const QFileInfo info(fileName);
  if (info.isFile()) return info.absoluteFilePath();
  const QDir folder = info.absoluteDir();
  if (!folder.exists()) return {};
  for (const QString& entry : folder.entryList(QDir::Files | QDir::Hidden)) {
    if (entry.compare(info.fileName(), Qt::CaseInsensitive) == 0) return folder.filePath(entry);
  }
  return {};
}

QString WritePrivateDocument(const QString& nameLike, const QByteArray& bytes, QString& error) {
  const QFileInfo info(nameLike);
  const QString folder = QString::fromStdString(platform::PrivateTempFolder());
  // QTemporaryFile creates the file with O_EXCL and mode 0600.
  QTemporaryFile file(folder + "/" + info.completeBaseName() + "_XXXXXX." + info.suffix());
  file.setAutoRemove(false);
  if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) {
    error = file.errorString();
    file.remove();
    return {};
  }
  return file.fileName();
}

void FindCDRomDrive(std::string& Drive, std::string_view mountTable) {
  Drive.clear();
  std::ifstream in{std::string(mountTable)};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string device, folder, type;
    if (!(fields >> device >> folder >> type)) continue;
    if (type != "iso9660" && type != "udf") continue;
    Drive = Unescape(folder);
    if (Drive.empty() || Drive.back() != '/') Drive += '/';
    return;
  }
}

std::string OpenDocumentInWord(const std::string& FileName, const std::string& FieldValue, int FieldIndex) {
  return OpenDocumentInWord(FileName, FieldValue, FieldIndex, platform::Desktop());
}

std::string OpenDocumentInWord(const std::string& FileName, const std::string& FieldValue,
                               int FieldIndex, platform::DesktopOpener& opener) {
  const QString source = FindFileIgnoringCase(QString::fromStdString(FileName));
  if (source.isEmpty()) {
    ShowNotice(NoticeKind::kError, "Datei: " + FileName + " nicht gefunden!");
    return {};
  }
  if (FieldIndex != 0) base::DebugLog("OpenDocumentInWord: form fields are not filled here");
  QString error;
  const QString copy = CopyOfTemplate(source, error);
  if (copy.isEmpty() || !opener.OpenDocument(copy)) {
    if (error.isEmpty()) error = "Kein Programm zum Öffnen von " + QFileInfo(source).fileName() + " gefunden.";
    ShowNotice(NoticeKind::kError,
               "Microsoft Word konnte nicht gestartet werden!\r\n\r\n" + error.toStdString());
    if (!copy.isEmpty()) QFile::remove(copy);
    return {};
  }
  return copy.toStdString();
}

QByteArray EmfToSvg(const QByteArray& emf, QSize& size) {
  if (!IsEmf(emf)) return {};
  const int32_t left = static_cast<int32_t>(Le32(emf, kEmfFrameOffset));
  const int32_t top = static_cast<int32_t>(Le32(emf, kEmfFrameOffset + 4));
  const int32_t right = static_cast<int32_t>(Le32(emf, kEmfFrameOffset + 8));
  const int32_t bottom = static_cast<int32_t>(Le32(emf, kEmfFrameOffset + 12));
  const QSize frame(right - left, bottom - top);
  if (frame.width() <= 0 || frame.height() <= 0) return {};

  generatorOptions options{};
  options.nameSpace = const_cast<char*>("");
  options.verbose = false;
  options.emfplus = true;
  options.svgDelimiter = true;
  // Pixels at 96 per inch; Qt SVG scales the drawing to any size anyway.
  options.imgWidth = frame.width() * 96.0 / 2540.0;
  options.imgHeight = frame.height() * 96.0 / 2540.0;
  std::vector<char> in(emf.begin(), emf.end());
  char* out = nullptr;
  size_t outLength = 0;
  const int ok = emf2svg(in.data(), in.size(), &out, &outLength, &options);
  QByteArray svg;
  if (ok && out != nullptr) svg = QByteArray(out, static_cast<qsizetype>(outLength));
  std::free(out);
  if (svg.isEmpty()) return {};
  size = frame;
  return svg;
}

QByteArray WmfToSvg(const QByteArray& wmf, QSize& size) {
  if (!IsWmf(wmf)) return {};
  wmfAPI* api = nullptr;
  wmfAPI_Options options{};
  options.function = wmf_svg_function;
  const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
  if (wmf_api_create(&api, flags, &options) != wmf_E_None) {
    if (api != nullptr) wmf_api_destroy(api);
    return {};
  }
  std::vector<unsigned char> in(wmf.begin(), wmf.end());
  QByteArray svg;
  QSize result;
  wmfD_Rect bbox{};
  if (wmf_mem_open(api, in.data(), static_cast<long>(in.size())) == wmf_E_None &&
      wmf_scan(api, 0, &bbox) == wmf_E_None) {
    result = PlaceableSize(wmf);
    // Without a placeable header the drawing's own extent counts; the
    // library measures it in points.
    if (result.isEmpty())
      result = QSize(qRound((bbox.BR.x - bbox.TL.x) * 2540.0 / 72.0), qRound((bbox.BR.y - bbox.TL.y) * 2540.0 / 72.0));
    wmf_svg_t* device = WMF_SVG_GetData(api);
    device->out = wmf_stream_create(api, nullptr);
    device->Description = const_cast<char*>("Varnis");
    device->bbox = bbox;
    // Raster images go into the SVG itself, never into files beside it.
    device->flags |= WMF_SVG_INLINE_IMAGES;
    device->width = static_cast<unsigned int>(std::max(1, qRound(result.width() * 96.0 / 2540.0)));
    device->height = static_cast<unsigned int>(std::max(1, qRound(result.height() * 96.0 / 2540.0)));
    const wmf_error_t played = result.isEmpty() ? wmf_E_BadFormat : wmf_play(api, 0, &bbox);
    char* out = nullptr;
    unsigned long outLength = 0;
    if (device->out != nullptr) wmf_stream_destroy(api, device->out, &out, &outLength);
    if (played == wmf_E_None && out != nullptr) svg = QByteArray(out, static_cast<qsizetype>(outLength));
  }
  wmf_api_destroy(api);  // frees what the library allocated, the output too
  if (svg.isEmpty()) return {};
  size = result;
  return svg;
}

namespace {

// The picture becomes the image (grey with gray); a null image leaves it.
uint8_t TakeBitmap(Picture& picture, QImage image, bool gray) {
  if (image.isNull()) return kPictureNotImported;
  if (gray) image = image.convertToFormat(QImage::Format_Grayscale8);
  picture.Bitmap = image;
  picture.Svg.clear();
  picture.MetafileSize = QSize();
  return kPictureBitmap;
}

}  // namespace

uint8_t LoadPictureFile(Picture& picture, const std::string& FileName, bool Gray) {
  QFile file(QString::fromStdString(FileName));
  if (!file.open(QIODevice::ReadOnly)) return kPictureNotImported;
  const QByteArray bytes = file.readAll();
  file.close();

  QSize size;
  QByteArray svg = EmfToSvg(bytes, size);
  if (svg.isEmpty()) svg = WmfToSvg(bytes, size);
  if (!svg.isEmpty()) {
    if (!QSvgRenderer(svg).isValid()) return kPictureNotImported;
    picture.Bitmap = QImage();
    picture.Svg = svg;
    picture.MetafileSize = size;
    return kPictureMetafile;
  }

  const QByteArray postScript = EpsPostScript(bytes);
  if (!postScript.isEmpty()) {
    return TakeBitmap(picture, RenderEps(postScript), Gray);
  }

  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  if (!IsSymbolBitmapFormat(reader.format())) return kPictureNotImported;
  return TakeBitmap(picture, reader.read(), Gray);
}

QImage Picture::Render(QSize size) const {
  if (IsEmpty() || size.isEmpty()) return {};
  const QSize own = IsMetafile() ? MetafileSize : Bitmap.size();
  const QSize target = own.isEmpty() ? size : own.scaled(size, Qt::KeepAspectRatio);
  QImage image(target.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  if (IsMetafile()) {
    QSvgRenderer renderer(Svg);
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
  } else {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), image.size()), Bitmap);
  }
  return image;
}

}  // namespace varnis::app
