/*
 * Fills the named form fields of an RTF template from "KIND|Name|Value" lines and writes new forms
 * of the same build. Tokenize cuts the template into tokens with byte offsets, FindFormFields and
 * ProtectForForms read those tokens, and FillRtfForm collects byte edits that it applies in one
 * pass, so bytes outside the edits reach the result unchanged. ParseReplaceEntry serves both the
 * filling and CreateRtfForm. FillWordDocument wraps the filling: it finds and reads the template,
 * has the result written and opened, and turns failures into notices, so that its caller gets a
 * path or an empty string.
 */
#include "app/rtf_form.h"

#include "app/global_helpers.h"
#include "app/notices.h"
#include "base/debug_log.h"
#include "platform/core/win1252.h"
#include "platform/ui/desktop_opener.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <stdexcept>

namespace varnis::app {

namespace {

// FillWordDocument finds the "%s" and replaces it by the template name; without that marker find
// would give npos and replace would throw.
constexpr std::string_view kMissingTemplate = "Datei: %s nicht gefunden!";
constexpr std::string_view kUnfilledFields = "Konnte folgende Formularfelder nicht füllen:";
constexpr std::string_view kDocumentProblem = "Es ist ein Problem beim Verwenden von Microsoft Word aufgetreten!";

// Longest control word and parameter RTF allows; longer ones are no RTF.
constexpr size_t kMaxWordLength = 32;
// Ten digits reach 9999999999, which is past 32 bits but well within int64_t, so std::stoll in
// Tokenize cannot overflow.
constexpr size_t kMaxParamDigits = 10;

// Works byte by byte; the cast to unsigned char is needed because std::toupper is undefined for
// negative values. In the "C" locale the bytes of a UTF-8 "ü" stay as they are.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool SameName(std::string_view a, std::string_view b) { return Upper(a) == Upper(b); }

// ---- Lexer --------------------------------------------------------------------------------------

enum class TokKind : uint8_t { GroupOpen, GroupClose, Word, Symbol, Text };

// One token of the document: its bytes are [begin, end); a control word's
// end includes the blank that delimits it. For a GroupOpen, `match` is the
// index of its GroupClose; `depth` is the nesting depth of the token (the
// document group's own tokens have depth 1).
struct Tok {
  TokKind kind;
  size_t begin = 0;
  size_t end = 0;
  std::string word;  // control word without "\" (Word), the symbol character (Symbol)
  bool hasParam = false;
  // Stays 0 when the word has no number; hasParam tells "\word" from "\word0".
  int64_t param = 0;
  // A GroupClose holds the index of its GroupOpen here; other tokens keep 0.
  size_t match = 0;
  int depth = 0;
};

bool IsBlank(std::string_view text) { return text.find_first_not_of(" \r\n\t") == std::string_view::npos; }
// Plain ASCII ranges, because control words are ASCII and the result must not depend on the
// locale.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The offset counts bytes of the template. FillWordDocument catches the std::runtime_error and
// shows its text in a notice.
[[noreturn]] void Malformed(size_t offset, const char* what) {
  throw std::runtime_error("RTF-Vorlage fehlerhaft bei Byte " + std::to_string(offset) + ": " + what);
}

// The tokens of an RTF document, with groups matched. Raises on anything
// that is no well-formed RTF group structure.
std::vector<Tok> Tokenize(std::string_view s) {
  // "{\rtf1\b Hi}" gives GroupOpen [0,1), Word "rtf" with parameter 1 [1,6), Word "b" with its
  // blank [6,9), Text [9,11) and GroupClose [11,12).
  std::vector<Tok> toks;
  // Token indexes of the groups still open, innermost last.
  std::vector<size_t> open;
  size_t i = 0;
  while (i < s.size()) {
    Tok t{};
    // Tokens touch: each begins where the one before ended, and the byte edits are built from
    // these offsets.
    t.begin = i;
    const char c = s[i];
    if (c == '{') {
      t.kind = TokKind::GroupOpen;
      t.end = ++i;
      t.depth = static_cast<int>(open.size()) + 1;
      open.push_back(toks.size());
    } else if (c == '}') {
      if (open.empty()) Malformed(i, "schließende Klammer ohne Gruppe");
      t.kind = TokKind::GroupClose;
      t.end = ++i;
      t.depth = static_cast<int>(open.size());
      t.match = open.back();
      // Links the pair both ways, so later code can jump over a whole group without counting
      // braces.
      toks[open.back()].match = toks.size();
      open.pop_back();
    } else if (c == '\\') {
      if (i + 1 >= s.size()) Malformed(i, "Backslash am Ende");
      t.depth = static_cast<int>(open.size());
      if (IsLetter(s[i + 1])) {
        size_t j = i + 1;
        while (j < s.size() && IsLetter(s[j])) ++j;
        if (j - i - 1 > kMaxWordLength) Malformed(i, "Steuerwort zu lang");
        t.kind = TokKind::Word;
        t.word.assign(s.substr(i + 1, j - i - 1));
        size_t k = j;
        // The "-" belongs to the word only if digits follow; in "\b-x" it stays behind as the
        // first character of the next text.
        if (k < s.size() && s[k] == '-') ++k;
        size_t digits = k;
        while (digits < s.size() && IsDigit(s[digits])) ++digits;
        if (digits > k) {
          if (digits - k > kMaxParamDigits) Malformed(i, "Parameter zu lang");
          t.hasParam = true;
          t.param = std::stoll(std::string(s.substr(j, digits - j)));
          j = digits;
        }
        // One blank ends the word and belongs to it; a second blank is text.
        if (j < s.size() && s[j] == ' ') ++j;
        if (t.word == "bin" && t.hasParam && t.param > 0) {
          // Raw bytes follow; they are no RTF and may hold braces.
          if (static_cast<uint64_t>(t.param) > s.size() - j) Malformed(i, "\\bin über das Ende hinaus");
          // The check above compares with the bytes that are left instead of adding to j first, so
          // j cannot pass the end here.
          j += static_cast<size_t>(t.param);
        }
        t.end = i = j;
      } else {
        t.kind = TokKind::Symbol;
        t.word.assign(1, s[i + 1]);
        i += 2;
        if (t.word == "'") {
          // Both digits join the token, as "\'fc" would otherwise leave "fc" behind as text.
          if (i + 2 > s.size() || !IsHex(s[i]) || !IsHex(s[i + 1])) Malformed(t.begin, "\\' ohne zwei Hexziffern");
          i += 2;
        }
        t.end = i;
      }
    } else {
      t.kind = TokKind::Text;
      t.depth = static_cast<int>(open.size());
      while (i < s.size() && s[i] != '{' && s[i] != '}' && s[i] != '\\') ++i;
      t.end = i;
    }
    toks.push_back(std::move(t));
  }
  if (!open.empty()) Malformed(s.size(), "Gruppe nicht geschlossen");
  // Empty input, text before the first brace and a first group without \rtf all end here; the size
  // test must come first, since front() and toks[1] need two tokens.
  if (toks.size() < 2 || toks.front().kind != TokKind::GroupOpen || toks[1].kind != TokKind::Word ||
      toks[1].word != "rtf") {
    Malformed(0, "kein RTF-Dokument");
  }
  // Only line ends may follow the document group; they are dropped here so
  // that the document group's "}" is the last token.
  for (size_t k = toks.front().match + 1; k < toks.size(); ++k) {
    if (toks[k].kind != TokKind::Text || !IsBlank(s.substr(toks[k].begin, toks[k].end - toks[k].begin)))
      Malformed(toks[k].begin, "Text nach dem Dokument");
  }
  toks.resize(toks.front().match + 1);
  return toks;
}

// The control word that names the group opened at token `open` ("field",
// "fldinst", "formfield"; a leading "\*" is passed over), or "".
std::string GroupName(const std::vector<Tok>& toks, size_t open) {
  // A group such as "{}" or "{Text}" has no naming word and gives "", which equals none of the
  // names looked for.
  size_t k = open + 1;
  if (k < toks.size() && toks[k].kind == TokKind::Symbol && toks[k].word == "*") ++k;
  if (k < toks.size() && toks[k].kind == TokKind::Word) return toks[k].word;
  return {};
}

// The index of the naming word of the group opened at `open`.
size_t NameToken(const std::vector<Tok>& toks, size_t open) {
  // Meant for groups to which GroupName has given a name; there is no range check. The end of this
  // token is where the content of the group starts.
  size_t k = open + 1;
  if (toks[k].kind == TokKind::Symbol && toks[k].word == "*") ++k;
  return k;
}

// ---- Form fields --------------------------------------------------------------------------------

struct FormField {
  std::string name;
  // -1 until \fftype is read; FillRtfForm accepts 0 and 1, so a field without the word takes no
  // value.
  int64_t type = -1;           // \fftype: 0 text, 1 check box, 2 drop-down
  size_t fieldOpen = 0;        // token of the field group's "{"
  size_t formfieldOpen = 0;    // token of the \formfield group's "{"
  // The two optionals stay empty when the template lacks the part; FillRtfForm then inserts it
  // instead of replacing it.
  std::optional<size_t> ffres;   // token of \ffres
  std::optional<size_t> result;  // token of the \fldrslt group's "{"
};

// Joins the text tokens of the group and its nested groups and trims the ends: "{\*\ffname Kunde
// }" gives "Kunde". A group without visible text gives "".
std::string TextOfGroup(std::string_view s, const std::vector<Tok>& toks, size_t open) {
  std::string out;
  for (size_t k = open + 1; k < toks[open].match; ++k)
    if (toks[k].kind == TokKind::Text) out += s.substr(toks[k].begin, toks[k].end - toks[k].begin);
  const auto first = out.find_first_not_of(" \r\n\t");
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(" \r\n\t") - first + 1);
}

std::vector<FormField> FindFormFields(std::string_view s, const std::vector<Tok>& toks) {
  std::vector<FormField> fields;
  // The search goes on with the next token even after a match, so a field nested in another one
  // gets its own entry.
  for (size_t i = 0; i < toks.size(); ++i) {
    if (toks[i].kind != TokKind::GroupOpen || GroupName(toks, i) != "field") continue;
    FormField field;
    field.fieldOpen = i;
    bool isForm = false;
    // Looks at the direct child groups; the jump to the child's closing brace at the end of the
    // loop passes over their contents.
    for (size_t j = NameToken(toks, i) + 1; j < toks[i].match; ++j) {
      if (toks[j].kind != TokKind::GroupOpen) continue;
      const std::string child = GroupName(toks, j);
      if (child == "fldrslt") field.result = j;
      if (child == "fldinst") {
        for (size_t k = j + 1; k < toks[j].match; ++k) {
          if (toks[k].kind != TokKind::GroupOpen || GroupName(toks, k) != "formfield") continue;
          isForm = true;
          field.formfieldOpen = k;
          // Word keeps the settings in a group inside the \formfield group.
          for (size_t m = NameToken(toks, k) + 1; m < toks[k].match; ++m) {
            const Tok& t = toks[m];
            if (t.kind == TokKind::Word && t.word == "fftype") field.type = t.param;
            if (t.kind == TokKind::Word && t.word == "ffres") field.ffres = m;
            // Reading toks[m + 1] is within range, because at least the closing brace follows a
            // GroupOpen.
            if (t.kind == TokKind::GroupOpen && toks[m + 1].kind == TokKind::Symbol && toks[m + 1].word == "*") {
              if (GroupName(toks, m) == "ffname") field.name = TextOfGroup(s, toks, m);
              m = t.match;  // \ffdeftext, \ffstattext and the like hold no settings
            }
          }
          break;
        }
      }
      j = toks[j].match;
    }
    // Fields without a \formfield group drop out. So do unnamed ones: an empty name would match a
    // value line that has no name either.
    if (isForm && !field.name.empty()) fields.push_back(std::move(field));
  }
  return fields;
}

// ---- Protection ---------------------------------------------------------------------------------

// Byte edits: replace [begin, end) by text. Edits never overlap.
using Edits = std::map<size_t, std::pair<size_t, std::string>>;

// The document stays (or becomes) protected for form filling: other kinds
// of protection of the document group are dropped, \formprot is added where
// the document's settings end when it is missing.
void ProtectForForms(std::string_view s, const std::vector<Tok>& toks, Edits& edits) {
  // In "{\rtf1\ansi\paperw11906\pard Text}" the loop passes \ansi and \paperw as settings and
  // takes \pard as the start of the body, so the result is "{\rtf1\ansi\paperw11906\formprot \pard
  // Text}".
  bool hasFormProt = false;
  std::optional<size_t> bodyStart;
  for (size_t k = 2; k + 1 < toks.size(); ++k) {
    const Tok& t = toks[k];
    // Deeper tokens belong to nested groups; a \plain in a style sheet, for instance, must not
    // count as the start of the body.
    if (t.depth != 1) continue;
    if (t.kind == TokKind::Word) {
      if (t.word == "formprot") hasFormProt = true;
      if (t.word == "annotprot" || t.word == "revprot" || t.word == "readprot") edits[t.begin] = {t.end, ""};
      // A \protlevel without a number has param 0 and is replaced as well.
      if (t.word == "protlevel" && t.param != 2) edits[t.begin] = {t.end, "\\protlevel2 "};
      if (!bodyStart && (t.word == "pard" || t.word == "sectd" || t.word == "plain" || t.word == "par"))
        bodyStart = t.begin;
    } else if (t.kind == TokKind::GroupOpen) {
      const std::string name = GroupName(toks, k);
      if (!bodyStart && (name == "field" || name == "pict" || name == "shp" || name == "object"))
        bodyStart = t.begin;
      k = t.match;
    } else if (!bodyStart && t.kind == TokKind::Symbol) {
      bodyStart = t.begin;
    } else if (!bodyStart && t.kind == TokKind::Text && !IsBlank(s.substr(t.begin, t.end - t.begin))) {
      bodyStart = t.begin;  // line ends between the header groups are no text
    }
  }
  if (!hasFormProt) {
    // If no body was found, the word goes in front of the last brace of the document.
    const size_t at = bodyStart ? *bodyStart : toks.back().begin;
    auto existing = edits.find(at);
    if (existing != edits.end()) {
      existing->second.second = "\\formprot " + existing->second.second;
    } else {
      edits[at] = {at, "\\formprot "};
    }
  }
}

}  // namespace

// ---- Value lines --------------------------------------------------------------------------------

void ParseReplaceEntry(std::string_view Line, rValueRec& Rec) {
  // Just the first two bars separate: "STRING|Ort|a|b" gives the name "Ort" and the value "a|b".
  // "STRING|Ort" gives an empty value, "STRING" alone an empty name too.
  const size_t first = Line.find('|');
  const std::string kind = Upper(Line.substr(0, first));
  // A line of unknown kind still gets its name and value below, because FillRtfForm prints them in
  // its error entry.
  Rec.Kind = kind == "STRING" ? kValueString : kind == "CHECKBOX" ? kValueCheckBox : kValueUnknown;
  Rec.Name.clear();
  Rec.Value.clear();
  if (first == std::string_view::npos) return;
  const std::string_view rest = Line.substr(first + 1);
  const size_t second = rest.find('|');
  Rec.Name.assign(rest.substr(0, second));
  if (second != std::string_view::npos) Rec.Value.assign(rest.substr(second + 1));
  // Check boxes are compared with "TRUE", so "true" must be raised first; string values keep their
  // case.
  if (Rec.Kind == kValueCheckBox) Rec.Value = Upper(Rec.Value);
}

std::string RtfEscape(std::string_view utf8) {
  std::optional<std::u16string> units = platform::Utf8ToUtf16(utf8);
  // Bytes that do not convert as UTF-8 go through DecodeLegacyText and are tried again; if that
  // fails too, the result is empty.
  if (!units) units = platform::Utf8ToUtf16(platform::DecodeLegacyText(utf8));
  std::string out;
  out.reserve(utf8.size() + 8);
  const std::u16string& u = units ? *units : std::u16string();
  for (size_t i = 0; i < u.size(); ++i) {
    const char16_t c = u[i];
    if (c == u'\r' || c == u'\n') {
      // CR LF is one line break, so the LF is passed over.
      if (c == u'\r' && i + 1 < u.size() && u[i + 1] == u'\n') ++i;
      out += "\\line ";
    } else if (c == u'\t') {
      out += "\\tab ";
    } else if (c == u'\\' || c == u'{' || c == u'}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      // Other control characters have no place in a form field.
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // RTF's \uN takes a signed 16-bit number; a surrogate pair is two.
      out += "\\u" + std::to_string(static_cast<int16_t>(c)) + "?";
    }
  }
  return out;
}

// Throws std::runtime_error on a malformed template. A line that fits no field is reported in
// Errors and does not stop the others.
TRtfFillResult FillRtfForm(std::string_view templ, const std::vector<std::string>& ReplaceList) {
  const std::vector<Tok> toks = Tokenize(templ);
  const std::vector<FormField> fields = FindFormFields(templ, toks);
  TRtfFillResult result;
  Edits edits;
  ProtectForForms(templ, toks, edits);
  // The value per field; a later line for the same field wins.
  std::map<size_t, rValueRec> values;
  for (const std::string& line : ReplaceList) {
    rValueRec rec;
    ParseReplaceEntry(line, rec);
    // ASCII case makes no difference; of several fields with the same name the first gets the
    // value.
    const auto field = std::find_if(fields.begin(), fields.end(),
                                    [&](const FormField& f) { return SameName(f.name, rec.Name); });
    const bool fits = field != fields.end() &&
                      ((rec.Kind == kValueString && field->type == 0) ||
                       (rec.Kind == kValueCheckBox && field->type == 1));
    if (!fits) {
      // Reached for an unknown name, an unknown kind, or a kind that does not suit the field, such
      // as CHECKBOX for a text field or either kind for a drop-down. A value already stored for
      // the field stays.
      result.Errors.push_back(rec.Name + " mit Wert: " + rec.Value);
      continue;
    }
    values[static_cast<size_t>(field - fields.begin())] = rec;
  }
  for (const auto& [index, rec] : values) {
    const FormField& field = fields[index];
    if (rec.Kind == kValueCheckBox) {
      // Anything but TRUE, an empty value included, clears the box.
      const std::string ffres = rec.Value == "TRUE" ? "\\ffres1 " : "\\ffres0 ";
      if (field.ffres) {
        edits[toks[*field.ffres].begin] = {toks[*field.ffres].end, ffres};
      } else {
        // Start and end are equal, so this only inserts: "{\*\formfield{" becomes
        // "{\*\formfield\ffres1 {".
        const size_t at = toks[NameToken(toks, field.formfieldOpen)].end;
        edits[at] = {at, ffres};
      }
    } else {
      const std::string shown = "{\\uc1 " + RtfEscape(rec.Value) + "}";
      if (field.result) {
        const size_t from = toks[NameToken(toks, *field.result)].end;
        edits[from] = {toks[toks[*field.result].match].begin, shown};
      } else {
        const size_t at = toks[toks[field.fieldOpen].match].begin;
        edits[at] = {at, "{\\fldrslt " + shown + "}"};
      }
    }
  }
  // The map is sorted by start offset, so one forward pass is enough: copy up to the edit, write
  // its text, go on at its end. An overlap would make begin - at wrap around.
  size_t at = 0;
  for (const auto& [begin, edit] : edits) {
    result.Document.append(templ.substr(at, begin - at));
    result.Document += edit.second;
    at = edit.first;
  }
  result.Document.append(templ.substr(at));
  return result;
}

// ---- Writing forms ------------------------------------------------------------------------------

TRtfFormWriter::TRtfFormWriter() = default;

// Bold at 16 points, as \fs counts half points, then back to 11; the last \pard opens the
// paragraph for whatever is added next.
void TRtfFormWriter::Heading(std::string_view text) {
  body_ += "\\pard\\sa200\\b\\fs32 " + RtfEscape(text) + "\\b0\\fs22\\par\r\n\\pard\\sa120 ";
}

void TRtfFormWriter::Text(std::string_view text) { body_ += RtfEscape(text); }

// The name goes into \ffname and into the bookmark around the field, the value into the default
// text and the visible result. FindFormFields expects this same nesting of groups.
void TRtfFormWriter::TextField(std::string_view name, std::string_view shown) {
  const std::string n = RtfEscape(name);
  const std::string value = RtfEscape(shown);
  body_ += "{\\*\\bkmkstart " + n + "}{\\field{\\*\\fldinst { FORMTEXT {\\*\\formfield{\\fftype0\\ffownhelp0"
           "\\ffownstat0{\\*\\ffname " + n + "}{\\*\\ffdeftext " + value + "}}}}}{\\fldrslt {\\uc1 " + value +
           "}}}{\\*\\bkmkend " + n + "}";
}

// The state is kept in \ffres, the word FillRtfForm replaces when it fills a form; the result
// group stays empty.
void TRtfFormWriter::CheckBox(std::string_view name, bool checked) {
  const std::string n = RtfEscape(name);
  body_ += "{\\*\\bkmkstart " + n + "}{\\field{\\*\\fldinst { FORMCHECKBOX {\\*\\formfield{\\fftype1\\ffres" +
           std::string(checked ? "1" : "0") + "\\ffhps20\\ffdefres0{\\*\\ffname " + n +
           "}}}}}{\\fldrslt }}{\\*\\bkmkend " + n + "}";
}

void TRtfFormWriter::Paragraph() { body_ += "\\par\r\n"; }

std::string TRtfFormWriter::Document() const {
  return "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n"
         "\\formprot\\paperw11906\\paperh16838\r\n\\pard\\fs22 " +
         body_ + "\\par\r\n}\r\n";
}

std::string CreateRtfForm(const std::vector<std::string>& ReplaceList) {
  // The fields follow one another in a single paragraph, with two spaces after each; lines of
  // unknown kind are passed over without a report.
  TRtfFormWriter writer;
  for (const std::string& line : ReplaceList) {
    rValueRec rec;
    ParseReplaceEntry(line, rec);
    if (rec.Kind == kValueString) writer.TextField(rec.Name, rec.Value);
    if (rec.Kind == kValueCheckBox) writer.CheckBox(rec.Name, rec.Value == "TRUE");
    if (rec.Kind != kValueUnknown) writer.Text("  ");
  }
  return writer.Document();
}

// ---- The document for the user ------------------------------------------------------------------

std::string FillWordDocument(const std::string& Template, const std::vector<std::string>& ReplaceList,
                             platform::DesktopOpener& opener) {
  const QString source = FindFileIgnoringCase(QString::fromStdString(Template));
  if (source.isEmpty()) {
    std::string text(kMissingTemplate);
    text.replace(text.find("%s"), 2, Template);
    ShowNotice(NoticeKind::kWarning, text);
    return {};
  }
  base::DebugLog("FillWordDocument: " + source.toStdString());
  // Reading, filling, writing and opening can each fail; an empty `written` marks the failure, and
  // one notice further down shows `problem`.
  QString problem;
  QString written;
  TRtfFillResult filled;
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) {
    problem = in.errorString();
  } else {
    const QByteArray bytes = in.readAll();
    try {
      filled = FillRtfForm(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), ReplaceList);
      written = WritePrivateDocument(source, QByteArray::fromStdString(filled.Document), problem);
    } catch (const std::runtime_error& error) {
      problem = QString::fromStdString(error.what());
    }
  }
  if (!written.isEmpty() && !opener.OpenDocument(written)) {
    problem = "Kein Programm zum Öffnen von " + QFileInfo(source).fileName() + " gefunden.";
    // A document that could not be opened is removed again, and the cleared path leads into the
    // failure notice below.
    QFile::remove(written);
    written.clear();
  }
  if (written.isEmpty()) {
    ShowNotice(NoticeKind::kWarning, std::string(kDocumentProblem) + "\r\n\r\n" + problem.toStdString());
    return {};
  }
  // Unfilled fields are no failure: the document is already open and its path is returned; the
  // notice lists the lines concerned.
  if (!filled.Errors.empty()) {
    std::string text(kUnfilledFields);
    for (const std::string& entry : filled.Errors) text += "\r\n" + entry;
    ShowNotice(NoticeKind::kWarning, text);
  }
  return written.toStdString();
}

// Uses the platform's own opener; the other overload takes one from the caller.
std::string FillWordDocument(const std::string& Template, const std::vector<std::string>& ReplaceList) {
  return FillWordDocument(Template, ReplaceList, platform::Desktop());
}

}  // namespace varnis::app
