// Documents from RTF form templates: the document assistants fill the form
// fields of a template with values and show the result to the user.
//
// The template is read, never written: the filled document is a new file,
// created exclusively (mode 0600) in the user's private temporary folder
// under a fresh name, and handed to the desktop's program for RTF files.
//
// Value lines, the assistants' way of naming what goes where, have three
// fields separated by "|": the kind ("STRING" for a text field, "CHECKBOX"
// for a check box, case ignored), the form field's name, and the value, which
// is everything after the second "|" (it may hold "|", CR and LF).
//
// A form field is the RTF field group that Word writes for one:
//   {\field{\*\fldinst{ FORMTEXT {\*\formfield{\fftype0...{\*\ffname NAME}}}}}
//          {\fldrslt{shown text}}}
// (FORMCHECKBOX, \fftype1 and \ffres0/1 for a check box). A text field gets
// the value as its shown text; a check box gets \ffres1 for "TRUE", else
// \ffres0. Every value is written as RTF text: backslash and braces escaped,
// characters beyond ASCII as \uN? escapes, line breaks (CR LF, CR or LF) as
// \line, other control characters dropped; so no value can open a group,
// start a field or a picture link, or carry a control word. The document
// stays protected for form filling (\formprot); another protection of the
// template (annotations, revisions, read-only) gives way to it.
//
// GUI thread only for FillWordDocument (message boxes, the desktop opener);
// the byte functions may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnis::platform {
class DesktopOpener;
}

namespace varnis::app {

// One parsed value line.
struct rValueRec {
  uint8_t Kind = 0;   // 0 STRING, 1 CHECKBOX, 2 any other kind (never filled)
  std::string Name;   // the form field's name
  std::string Value;  // upper-cased for a CHECKBOX
};

inline constexpr uint8_t kValueString = 0;
inline constexpr uint8_t kValueCheckBox = 1;
inline constexpr uint8_t kValueUnknown = 2;

// Splits one value line. A line without a second "|" has an empty value; a
// line without any "|" is all kind.
void ParseReplaceEntry(std::string_view Line, rValueRec& Rec);

// A UTF-8 text as RTF text (see above). Invalid UTF-8 is read as
// Windows-1252. The result needs \uc1 in effect (the RTF default) for the
// "?" after each \uN to be skipped.
std::string RtfEscape(std::string_view utf8);

// The outcome of filling a template in memory.
struct TRtfFillResult {
  std::string Document;             // the filled RTF
  std::vector<std::string> Errors;  // NAME + " mit Wert: " + VALUE per line not filled
};

// Fills the form fields of `templ` (RTF bytes) from the value lines, in list
// order; a name is matched without regard to case. A line whose field is
// missing, or is of the other kind, is an error entry and the others are
// still filled. Raises std::runtime_error when `templ` is no well-formed RTF
// document.
TRtfFillResult FillRtfForm(std::string_view templ, const std::vector<std::string>& ReplaceList);

// Builds RTF documents with form fields: the form creator of the value lines
// (CreateRtfForm) and the demo pool's templates.
class TRtfFormWriter {
 public:
  TRtfFormWriter();
  // A bold heading paragraph.
  void Heading(std::string_view text);
  // Plain text in the current paragraph.
  void Text(std::string_view text);
  // A text form field with `shown` as its text (and default text).
  void TextField(std::string_view name, std::string_view shown = {});
  // A check-box form field.
  void CheckBox(std::string_view name, bool checked);
  // Ends the paragraph.
  void Paragraph();
  // The document, protected for form filling.
  std::string Document() const;

 private:
  std::string body_;
};

// The form the value lines describe: one field per line in list order
// (STRING: a text field showing the value; CHECKBOX: a check box, checked
// for "TRUE"), two blanks after each. Lines of another kind are left out.
std::string CreateRtfForm(const std::vector<std::string>& ReplaceList);

// Fills the template's form fields from the value lines into a new file in
// the private temporary folder and opens it with `opener`; answers the new
// file's name, or the empty text when nothing was opened. What goes wrong is
// told to the user, and nothing reaches the caller:
// - template missing: "Datei: <Template> nicht gefunden!", nothing is written
//   or opened;
// - a value line not filled: after opening, one warning "Konnte folgende
//   Formularfelder nicht füllen:" with all entries, one a line;
// - template unreadable or no RTF, or the new file cannot be written or
//   opened: "Es ist ein Problem beim Verwenden von Microsoft Word
//   aufgetreten!" with the reason.
// An empty list gives an unfilled copy. The template is found without regard
// to case in its folder when the exact name does not exist.
std::string FillWordDocument(const std::string& Template, const std::vector<std::string>& ReplaceList,
                             platform::DesktopOpener& opener);
// The same with the program's desktop opener.
std::string FillWordDocument(const std::string& Template, const std::vector<std::string>& ReplaceList);

}  // namespace varnis::app
