// TVersionLabel: a label that shows one field of a program file's version
// block, its file date or its file size, with an optional prefix.
//
// The version block (platform/core/version_block.h) stands in for the version
// resource of a Windows file. It holds the file version, the file flags, the
// texts of the classic string table (company and product name, file
// description, copyright, comments, file and product version, internal and
// original file name) and one implied translation, German with the
// Windows-1252 code page ("040704e4"). A string field is looked up by its key,
// ignoring case; a key the block does not hold, or another translation, is
// answered "< Error retrieving string version info >", an empty value
// "< No Version Info >". A file without a block shows "< No Data Available >",
// and file date and size are shown only for files that carry a block.
//
// The text is computed when a property that refreshes changes, not when the
// label paints; a file that changes later keeps its old text until the next
// refresh. Failures never raise: they become the bracketed texts above in the
// caption. User-interface thread only; VersionLabelText is pure apart from
// reading the file and may be called from any thread.
#pragma once

#include <QLabel>
#include <QString>

#include <string>

namespace varnis::controls {

enum class TVersionResources {
  vrCompanyName,
  vrFileDescription,
  vrFileVersion,
  vrInternalName,
  vrLegalCopyright,
  vrLegalTrademark,
  vrOriginalFilename,
  vrProductName,
  vrProductVersion,
  vrComments,
  vrFlags,
  vrShortFileVersion,
  vrDateTime,
  vrFileSize,
};

// The value name looked up for a field and the prefix written before it.
const char* VersionResourceKey(TVersionResources resource);
const char* VersionResourcePrefix(TVersionResources resource);

// What the label shows, without prefix. filename empty means the running
// program. langCharset "-1" is replaced by the file's first translation when
// a string value is looked up.
struct VersionTextRequest {
  TVersionResources resource = TVersionResources::vrFileVersion;
  std::string key = "FileVersion";
  std::string filename;
  std::string dateTimeFormat;
  std::string fileSizeFormat;
};
std::string VersionLabelText(const VersionTextRequest& request, std::string& langCharset);

class TVersionLabel : public QLabel {
 public:
  explicit TVersionLabel(QWidget* parent = nullptr);
  TVersionLabel(const TVersionLabel&) = delete;
  TVersionLabel& operator=(const TVersionLabel&) = delete;

  TVersionResources VersionResource() const { return resource_; }
  // Also sets the field's key and prefix (and so refreshes).
  void SetVersionResource(TVersionResources resource);

  const QString& VersionResourceKey() const { return key_; }
  // Does not refresh by itself.
  void SetVersionResourceKey(const QString& key);

  const QString& InfoPrefix() const { return infoPrefix_; }
  void SetInfoPrefix(const QString& prefix);

  bool ShowInfoPrefix() const { return showInfoPrefix_; }
  void SetShowInfoPrefix(bool show);

  // Eight hexadecimal digits (language, then code page) or "-1" for the
  // file's first translation.
  const QString& LangCharset() const { return langCharset_; }
  void SetLangCharset(const QString& langCharset);

  // The text shown last.
  const QString& InfoString() const { return infoString_; }

  const QString& Filename() const { return filename_; }
  // Always refreshes, also when the name stays the same.
  void SetFilename(const QString& filename);

  // Classic date-time pattern; an empty value is ignored.
  const QString& DateTimeFormat() const { return dateTimeFormat_; }
  void SetDateTimeFormat(const QString& format);

  // Classic number pattern; an empty value is ignored.
  const QString& FileSizeFormat() const { return fileSizeFormat_; }
  void SetFileSizeFormat(const QString& format);

  // The label takes the size of its text after each refresh.
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool autoSize);

  // Computes the text now.
  void UpdateText();

 private:
  TVersionResources resource_ = TVersionResources::vrFileVersion;
  QString infoPrefix_;
  bool showInfoPrefix_ = true;
  QString key_;
  QString langCharset_ = QStringLiteral("-1");
  QString infoString_;
  QString filename_;
  QString dateTimeFormat_;
  QString fileSizeFormat_;
  bool autoSize_ = true;
};

}  // namespace varnis::controls
