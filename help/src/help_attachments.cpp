/*
 * Packs a file into a zip archive held in memory and takes a named file out of such an archive
 * again. Both directions hand minizip a set of callbacks that work on a TMemoryStream instead of a
 * disk file. Extraction reduces names to their last part, looks for the matching entry, checks its
 * length and checksum, and then puts the file into the folder through a temporary file. Failures
 * are raised as EHelpAttachmentError.
 */
#include "help/help_attachments.h"

#include <QFile>
#include <QFileInfo>

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace varnis::help {
namespace {

// A zip archive in memory for minizip's file functions.
struct TMemoryStream {
  QByteArray bytes;
  // Shared by reading and writing; it may lie past the end after a seek from the start.
  ZPOS64_T position = 0;
};

// Hands the TMemoryStream back as the open stream. The name is ignored, which is why the callers
// can pass an empty one.
voidpf MemOpen(voidpf opaque, const void* /*name*/, int /*mode*/) { return opaque; }

// Cuts the request to what is left: with 10 bytes and position 8, a request for 4 returns 2, and
// at the end 0.
uLong MemRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* s = static_cast<TMemoryStream*>(stream);
  const auto total = static_cast<ZPOS64_T>(s->bytes.size());
  const uLong n = s->position >= total ? 0 : static_cast<uLong>(std::min<ZPOS64_T>(size, total - s->position));
  std::memcpy(buf, s->bytes.constData() + s->position, n);
  s->position += n;
  return n;
}

// Overwrites in place and grows the array just as far as needed. minizip relies on this when it
// goes back to an entry's header to fill in the checksum and sizes.
uLong MemWrite(voidpf, voidpf stream, const void* buf, uLong size) {
  auto* s = static_cast<TMemoryStream*>(stream);
  const auto end = s->position + size;
  if (end > static_cast<ZPOS64_T>(s->bytes.size())) s->bytes.resize(static_cast<qsizetype>(end));
  std::memcpy(s->bytes.data() + s->position, buf, size);
  s->position = end;
  return size;
}

ZPOS64_T MemTell(voidpf, voidpf stream) { return static_cast<TMemoryStream*>(stream)->position; }

long MemSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<TMemoryStream*>(stream);
  ZPOS64_T base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = s->position;
  if (origin == ZLIB_FILEFUNC_SEEK_END) base = static_cast<ZPOS64_T>(s->bytes.size());
  if (base + offset > static_cast<ZPOS64_T>(s->bytes.size()) && origin != ZLIB_FILEFUNC_SEEK_SET) {
    return -1;
  }
  s->position = base + offset;
  return 0;
}

int MemClose(voidpf, voidpf) { return 0; }
int MemError(voidpf, voidpf) { return 0; }

// The table keeps a pointer to `stream`, so the stream must outlive the archive handle opened with
// it.
zlib_filefunc64_def MemoryFunctions(TMemoryStream& stream) {
  zlib_filefunc64_def f{};
  f.zopen64_file = MemOpen;
  f.zread_file = MemRead;
  f.zwrite_file = MemWrite;
  f.ztell64_file = MemTell;
  f.zseek64_file = MemSeek;
  f.zclose_file = MemClose;
  f.zerror_file = MemError;
  f.opaque = &stream;
  return f;
}

[[noreturn]] void Fail(const QString& what) { throw EHelpAttachmentError(what.toStdString()); }

// Writes `bytes` as folder/name: a new file beside it (no executable bit),
// then renamed into place, which replaces a file or link of that name
// instead of writing through it.
void WriteReplacing(const QString& folder, const QString& name, const QByteArray& bytes) {
  const std::string target = QFile::encodeName(folder + '/' + name).toStdString();
  std::string temp = QFile::encodeName(folder + "/.help-XXXXXX").toStdString();
  // The temporary file lies in the target folder because rename works only within one file system.
  // mkostemp replaces the X characters in `temp` itself.
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) Fail("Cannot create a file in " + folder);
  qsizetype written = 0;
  // write may take fewer bytes than offered, hence the loop; an error leaves `written` short,
  // which `ok` below turns into a failure.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
    if (n <= 0) break;
    written += n;
  }
  // The data is flushed before the rename, so that the final name does not come to stand for
  // content that is not yet on disk.
  const bool ok = written == bytes.size() && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || std::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    Fail("Cannot write " + name);
  }
}

}  // namespace

// Both kinds of slash count as separators: "C:\Temp\plan.pdf" gives "plan.pdf". A name ending in a
// slash, "." and ".." give an empty result, which ExtractAttachment refuses.
QString AttachmentBaseName(const QString& storedName) {
  QString name = storedName;
  name.replace('\\', '/');
  name = name.mid(name.lastIndexOf('/') + 1);
  if (name == "." || name == "..") return {};
  return name;
}

bool IsAttachedPicture(const QString& fileName) {
  const QString suffix = QFileInfo(fileName).suffix().toUpper();
  return suffix == "JPG" || suffix == "BMP" || suffix == "WMF" || suffix == "EMF";
}

// Just the part after the last dot counts, ignoring case: "plan.PDF" passes, "plan.pdf.exe" does
// not.
bool IsOpenableAttachment(const QString& fileName) {
  static const QStringList kAllowed{"pdf", "txt", "htm", "html", "jpg", "jpeg", "png",
                                    "bmp", "gif", "tif", "tiff", "svg", "wmf", "emf"};
  return kAllowed.contains(QFileInfo(fileName).suffix().toLower());
}

QString ExtractAttachment(const QByteArray& zip, const QString& fileName, const QString& folder) {
  const QString name = AttachmentBaseName(fileName);
  if (name.isEmpty()) Fail("Refused file name: " + fileName);
  TMemoryStream stream{zip, 0};
  zlib_filefunc64_def functions = MemoryFunctions(stream);
  unzFile archive = unzOpen2_64("", &functions);
  if (archive == nullptr) Fail("The attached file is no zip archive");
  QByteArray content;
  bool found = false;
  for (int r = unzGoToFirstFile(archive); r == UNZ_OK && !found; r = unzGoToNextFile(archive)) {
    char entry[1024];
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(archive, &info, entry, sizeof entry, nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
      break;
    }
    // Folders inside the archive and letter case are ignored, so "docs/Plan.PDF" answers a request
    // for "plan.pdf"; the first match wins.
    if (AttachmentBaseName(QString::fromUtf8(entry)).compare(name, Qt::CaseInsensitive) != 0) {
      continue;
    }
    if (unzOpenCurrentFile(archive) != UNZ_OK) break;
    content.resize(static_cast<qsizetype>(info.uncompressed_size));
    const int n = unzReadCurrentFile(archive, content.data(), static_cast<unsigned>(content.size()));
    // minizip reports a wrong checksum when the entry is closed, after all its data was read, so
    // the result of closing counts as much as the length.
    const bool crcOk = unzCloseCurrentFile(archive) == UNZ_OK;
    found = n == content.size() && crcOk;
    if (!found) {
      // Fail throws and nothing else closes the handle, so it has to be closed first.
      unzClose(archive);
      Fail("The attached file is damaged: " + name);
    }
  }
  unzClose(archive);
  if (!found) Fail("The attached file holds no " + name);
  // The file gets the requested name, not the entry's own name or folder.
  WriteReplacing(folder, name, content);
  return folder + '/' + name;
}

QByteArray ZipAttachment(const QString& path, const std::function<void(int)>& progress) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) Fail("Cannot read " + path);
  const QByteArray content = file.readAll();
  const QByteArray name = QFileInfo(path).fileName().toUtf8();
  TMemoryStream stream;
  zlib_filefunc64_def functions = MemoryFunctions(stream);
  zipFile archive = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &functions);
  if (archive == nullptr) Fail("Cannot create a zip archive");
  zip_fileinfo info{};
  bool ok = zipOpenNewFileInZip(archive, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, Z_DEFAULT_COMPRESSION) == ZIP_OK;
  constexpr qsizetype kChunk = 64 * 1024;
  // Works in pieces so that progress can be reported: 150,000 bytes give 43, 87 and 100. An empty
  // file skips the loop, and with it the division by its size.
  for (qsizetype done = 0; ok && done < content.size(); done += kChunk) {
    const auto n = static_cast<unsigned>(std::min(kChunk, content.size() - done));
    ok = zipWriteInFileInZip(archive, content.constData() + done, n) == ZIP_OK;
    if (progress) progress(static_cast<int>((done + n) * 100 / content.size()));
  }
  // The closing calls stand left of && so that they run even after an earlier failure; otherwise
  // the archive handle would stay open.
  ok = zipCloseFileInZip(archive) == ZIP_OK && ok;
  ok = zipClose(archive, nullptr) == ZIP_OK && ok;
  if (!ok) Fail("Cannot zip " + path);
  if (progress) progress(100);
  // The bytes form a complete archive only now, since zipClose writes the directory at its end.
  return stream.bytes;
}

}  // namespace varnis::help
