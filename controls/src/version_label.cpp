/*
 * Shows one piece of a program file's version information, such as a version string, the build
 * flags, the file date or the size. VersionLabelText does the lookup without a widget and reports
 * failures as bracketed texts instead of errors. TVersionLabel holds the settings, and its
 * UpdateText turns them into a request, adds the prefix and sets the label. The translation
 * travels in both directions: the lookup may replace the marker "-1", and the label keeps the
 * result.
 */
#include "controls/version_label.h"

#include "platform/core/date_time.h"
#include "platform/core/format_settings.h"
#include "platform/core/program.h"
#include "platform/core/version_block.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <optional>
#include <string_view>

namespace varnis::controls {

namespace {

// The key looks up a string in the version block, and the prefix is the default text before the
// value. Two rows may share a key, as the full and the short file version do.
struct ResourceRow {
  const char* key;
  const char* prefix;
};

// One row per TVersionResources value, in declaration order.
constexpr ResourceRow kRows[] = {
    {"CompanyName", "Company Name:"},
    {"FileDescription", "File Description:"},
    {"FileVersion", "File Version:"},
    {"InternalName", "Internal Name:"},
    {"LegalCopyright", "Legal Copyright:"},
    {"LegalTradeMarks", "Legal Trademarks:"},
    {"OriginalFilename", "Original Filename:"},
    {"ProductName", "Product Name:"},
    {"ProductVersion", "Product Version:"},
    {"Comments", "Comments:"},
    {"Flags", "Flags:"},
    {"FileVersion", "v"},
    {"DateTime", "File Date/Time:"},
    {"Filesize", "File Size:"},
};
// Only the number of rows is checked. Two swapped rows would compile and pair a resource with the
// wrong key and prefix.
static_assert(std::size(kRows) == static_cast<size_t>(TVersionResources::vrFileSize) + 1);

// The one translation a version block implies: German, Windows-1252.
constexpr std::string_view kBlockTranslation = "040704e4";

// The four texts tell the failures apart: no version block at all, a file that cannot be opened or
// dated, a key or translation that is absent, and a key that is present with an empty value.
constexpr std::string_view kNoData = "< No Data Available >";
constexpr std::string_view kNoFileHandle = "<Error getting file handle>";
constexpr std::string_view kNoStringInfo = "< Error retrieving string version info >";
constexpr std::string_view kNoVersionInfo = "< No Version Info >";

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // The sizes are compared first, since the three-iterator std::equal would otherwise read past a
  // shorter b. The cast is needed because tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string FlagsText(uint32_t flags) {
  static constexpr const char* kNames[] = {", Debug Build",   ", Pre-Release Build",
                                           ", Patched Build", ", Private Build",
                                           ", InfoInferred",  ", Special Build"};
  std::string text;
  // Bit n selects name n, and higher bits are ignored. A value of 3 collects ", Debug Build,
  // Pre-Release Build", from which the leading comma and blank are then removed; 0 gives an empty
  // text.
  for (int bit = 0; bit < 6; ++bit)
    if (flags & (1u << bit)) text += kNames[bit];
  if (!text.empty() && text[0] == ',') text.erase(0, 2);
  return text;
}

// The text before sep, and the rest after it; without sep the whole rest.
std::string SplitOff(std::string& rest, char sep) {
  const size_t at = rest.find(sep);
  // Without a separator, at is npos and substr returns the whole text. The rest becomes empty, so
  // a further call yields an empty head, which IntOrZero turns into 0.
  std::string head = rest.substr(0, at);
  rest = at == std::string::npos ? std::string() : rest.substr(at + 1);
  return head;
}

int IntOrZero(const std::string& text) {
  int value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars accepts a minus sign but no plus sign, so a leading plus is skipped by hand.
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  // The whole text has to be a number in int range: "12a", an empty text and an overflowing value
  // all give 0, not a partial result.
  return (ec == std::errc() && end == last && first != last) ? value : 0;
}

std::string ShortVersion(std::string value) {
  const int major = IntOrZero(SplitOff(value, '.'));
  const int minor = IntOrZero(SplitOff(value, '.'));
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%d.%.2d", major, minor);
  return buffer;
}

// Opens the file for reading as the date and size texts need it.
struct OpenFile {
  // The descriptor is negative when opening fails, and callers must check it before use. O_CLOEXEC
  // keeps it from being inherited by programs started with exec.
  explicit OpenFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same descriptor twice, so copying is ruled out.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd;
};

std::string FileDateText(const std::string& path, const std::string& format) {
  OpenFile file(path);
  struct stat st {};
  // The file is opened, not just queried by name, so a file without read permission gives the
  // error text as well.
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0) return std::string(kNoFileHandle);
  std::tm local{};
  const time_t seconds = st.st_mtim.tv_sec;
  if (!localtime_r(&seconds, &local)) return std::string(kNoFileHandle);
  // The tm fields count years from 1900 and months from 0, while the encoder is given calendar
  // numbers.
  const auto date =
      varnis::platform::EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  // tm_sec may be 60 for a leap second and is held at 59. The nanoseconds are cut down to
  // milliseconds, 0 to 999.
  const auto time = varnis::platform::EncodeTime(
      local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
      static_cast<int>(st.st_mtim.tv_nsec / 1'000'000));
  if (!date || !time) return std::string(kNoFileHandle);
  return varnis::platform::FormatDateTime(format, *date + *time);
}

std::string FileSizeText(const std::string& path, const std::string& format) {
  OpenFile file(path);
  struct stat st {};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0) return std::string(kNoFileHandle);
  // The low 32 bits, as the classic size query returned them.
  const uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size));
  // A file of 5368709120 bytes is therefore shown as 1073741824, the remainder after 4294967296. A
  // double holds each 32-bit value exactly.
  return varnis::platform::FormatFloat(format, static_cast<double>(low));
}

}  // namespace

const char* VersionResourceKey(TVersionResources resource) {
  // The value is used as an index without a range check, so it must be a declared one.
  return kRows[static_cast<size_t>(resource)].key;
}

const char* VersionResourcePrefix(TVersionResources resource) {
  return kRows[static_cast<size_t>(resource)].prefix;
}

std::string VersionLabelText(const VersionTextRequest& request, std::string& langCharset) {
  std::string path = request.filename;
  // Backslashes in a configured path are turned into the separator that the file calls here
  // expect.
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::optional<varnis::platform::VersionBlock> block =
      path.empty() ? varnis::platform::OwnVersionBlock()
                   : varnis::platform::ReadVersionBlockFromFile(path);
  if (!block) return std::string(kNoData);
  // The program's own path is filled in only after the block was chosen, because an empty path is
  // what selects the program's own block. The date and size texts below need a real file name.
  if (path.empty()) path = varnis::platform::ExecutablePath();

  // These three do not come from the string table, so neither the key nor the translation matters
  // and langCharset is left alone. They still need a version block: without one the function has
  // already returned.
  switch (request.resource) {
    case TVersionResources::vrFlags:
      return FlagsText(block->flags);
    case TVersionResources::vrDateTime:
      return FileDateText(path, request.dateTimeFormat);
    case TVersionResources::vrFileSize:
      return FileSizeText(path, request.fileSizeFormat);
    default:
      break;
  }
  // The first translation is taken once and kept for later refreshes.
  if (langCharset == "-1") langCharset = std::string(kBlockTranslation);
  const std::string* value =
      EqualsNoCase(langCharset, kBlockTranslation) ? block->Text(request.key) : nullptr;
  if (!value) return std::string(kNoStringInfo);
  // A value of fewer than two characters with its terminating zero is empty.
  if (value->empty()) return std::string(kNoVersionInfo);
  // Only the short form is reduced to major and minor; it is read with the same key as the full
  // file version.
  if (request.resource == TVersionResources::vrShortFileVersion) return ShortVersion(*value);
  return *value;
}

// --- TVersionLabel ---

TVersionLabel::TVersionLabel(QWidget* parent) : QLabel(parent) {
  dateTimeFormat_ =
      QString::fromStdString(varnis::platform::DefaultFormatSettings().shortDateFormat);
  fileSizeFormat_ = QStringLiteral("#,#0\" Bytes\"");
  setWordWrap(false);
  // The fields are set directly, not through the setters, so the text is built once, when all of
  // them are ready.
  key_ = QString::fromLatin1(varnis::controls::VersionResourceKey(resource_));
  infoPrefix_ = QString::fromLatin1(VersionResourcePrefix(resource_));
  UpdateText();
}

void TVersionLabel::SetVersionResource(TVersionResources resource) {
  resource_ = resource;
  SetVersionResourceKey(QString::fromLatin1(varnis::controls::VersionResourceKey(resource)));
  // This call comes last because it triggers the refresh, and by then the new resource and key are
  // stored. It refreshes only if the prefix actually differs.
  SetInfoPrefix(QString::fromLatin1(VersionResourcePrefix(resource)));
}

void TVersionLabel::SetVersionResourceKey(const QString& key) {
  // Stores the key without a refresh; the label picks it up at the next UpdateText.
  if (key != key_) key_ = key;
}

void TVersionLabel::SetInfoPrefix(const QString& prefix) {
  if (prefix == infoPrefix_) return;
  infoPrefix_ = prefix;
  UpdateText();
}

void TVersionLabel::SetShowInfoPrefix(bool show) {
  if (show == showInfoPrefix_) return;
  showInfoPrefix_ = show;
  UpdateText();
}

void TVersionLabel::SetLangCharset(const QString& langCharset) {
  if (langCharset == langCharset_) return;
  langCharset_ = langCharset;
  UpdateText();
}

void TVersionLabel::SetFilename(const QString& filename) {
  // There is no comparison with the old name, so setting the same name again repeats the lookup
  // and can pick up a replaced file.
  filename_ = filename;
  UpdateText();
}

void TVersionLabel::SetDateTimeFormat(const QString& format) {
  // An empty format is ignored and the previous one stays in force.
  if (format.isEmpty()) return;
  dateTimeFormat_ = format;
  UpdateText();
}

void TVersionLabel::SetFileSizeFormat(const QString& format) {
  if (format.isEmpty()) return;
  fileSizeFormat_ = format;
  UpdateText();
}

void TVersionLabel::SetAutoSize(bool autoSize) {
  if (autoSize == autoSize_) return;
  autoSize_ = autoSize;
  // Switching on fits the label at once; switching off leaves its present size.
  if (autoSize_) adjustSize();
}

void TVersionLabel::UpdateText() {
  VersionTextRequest request;
  request.resource = resource_;
  request.key = key_.toStdString();
  // The file name is converted to the encoding used for file names on the system, while the other
  // settings are passed as UTF-8.
  request.filename = QFile::encodeName(filename_).toStdString();
  request.dateTimeFormat = dateTimeFormat_.toStdString();
  request.fileSizeFormat = fileSizeFormat_.toStdString();
  // A local copy is handed over because VersionLabelText may rewrite it.
  std::string charset = langCharset_.toStdString();
  QString text = QString::fromStdString(VersionLabelText(request, charset));
  // A translation found in the file is kept without a further refresh.
  langCharset_ = QString::fromStdString(charset);
  if (showInfoPrefix_) text = infoPrefix_ + u' ' + text;
  setText(text);
  // The stored text includes the prefix when it is shown, so it equals what the label displays.
  infoString_ = text;
  if (autoSize_) adjustSize();
}

}  // namespace varnis::controls
