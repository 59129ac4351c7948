// Attached files of the help: each HelpObj row holds a zip archive of one
// file. The rows come from a help database that may lie in a shared folder,
// so nothing from it is trusted:
//   - only the entry the row names is extracted, by its bare name ("", "."
//     and ".." are refused), into the caller's folder (the private per-user
//     temporary folder);
//   - the file is written beside its place and renamed into it, so an
//     existing file or link of that name is replaced, never written through;
//     it gets no executable bit;
//   - only documents of a short list (PDF, text, web pages, pictures) are
//     handed to the desktop.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <stdexcept>

namespace varnis::help {

class EHelpAttachmentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bare file name of a stored name ("a/b.pdf" and "a\b.pdf" give
// "b.pdf"); empty for "", "." and "..".
QString AttachmentBaseName(const QString& storedName);

// Whether a file of that name is shown in the picture window (".JPG",
// ".BMP", ".WMF", ".EMF", case ignored).
bool IsAttachedPicture(const QString& fileName);

// Whether a file of that name may be handed to the desktop opener.
bool IsOpenableAttachment(const QString& fileName);

// Extracts the entry of `zip` whose bare name equals the bare name of
// `fileName` (case ignored) into `folder` and answers the path written.
// Raises EHelpAttachmentError for a refused name, an archive that cannot be
// read, a missing entry or a failed write.
QString ExtractAttachment(const QByteArray& zip, const QString& fileName, const QString& folder);

// A zip archive (deflated) holding the file `path` under its bare name.
// `progress` (may be empty) gets the percentage done. Raises
// EHelpAttachmentError when the file cannot be read.
QByteArray ZipAttachment(const QString& path, const std::function<void(int)>& progress = {});

}  // namespace varnis::help
