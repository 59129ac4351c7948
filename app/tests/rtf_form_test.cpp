// The RTF form filler: value lines, filling text fields and check boxes,
// escaping of hostile values, form protection, and the document the user
// gets (a new private file, the template untouched), read back by the tests'
// own RTF reader.
#include "app/rtf_form.h"

#include "app/notices.h"
#include "app/tests/rtf_reader.h"
#include "platform/core/shell_folders.h"
#include "platform/testing/test_env.h"
#include "platform/ui/desktop_opener.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnis::app {
namespace {

using test::ReadRtf;
using test::TRtfReadout;
using testing::ReadFileBytes;
using testing::TempDir;

// The line is cut at the first two bars only, so bars and line breaks in the value survive. The
// kind is read without regard to case. The value of a check box is turned to upper case, that of a
// text is not. A missing second bar gives an empty value, and an unknown kind still gets its name
// and value.
TEST(ParseReplaceEntryTest, SplitsKindNameAndTheWholeRest) {
  struct Case {
    const char* line;
    uint8_t kind;
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"STRING|Pro_Ort|80331 München", kValueString, "Pro_Ort", "80331 München"},
      {"string|Pro_Ort|a|b|c", kValueString, "Pro_Ort", "a|b|c"},
      {"STRING|Adr|Straße 1\r\n80331 München", kValueString, "Adr", "Straße 1\r\n80331 München"},
      {"STRING|Adr|one\rtwo\nthree", kValueString, "Adr", "one\rtwo\nthree"},
      {"STRING|Leer|", kValueString, "Leer", ""},
      {"STRING|OhneWert", kValueString, "OhneWert", ""},
      {"CHECKBOX|Check1|true", kValueCheckBox, "Check1", "TRUE"},
      {"CheckBox|Check1|ja", kValueCheckBox, "Check1", "JA"},
      {"LIST|Feld|x", kValueUnknown, "Feld", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    rValueRec rec;
    ParseReplaceEntry(c.line, rec);
    EXPECT_EQ(rec.Kind, c.kind);
    EXPECT_EQ(rec.Name, c.name);
    EXPECT_EQ(rec.Value, c.value);
  }
}

TEST(RtfEscapeTest, EveryCharacterBecomesPlainRtfText) {
  EXPECT_EQ(RtfEscape("a\\b{c}d"), "a\\\\b\\{c\\}d");
  EXPECT_EQ(RtfEscape("Ä€"), "\\u196?\\u8364?");
  EXPECT_EQ(RtfEscape("\xF0\x9F\x8F\x97"), "\\u-10180?\\u-8233?");  // U+1F3D7, a surrogate pair
  // A pair of carriage return and line feed counts as one line break, each of the two alone as one
  // as well.
  EXPECT_EQ(RtfEscape("a\r\nb\rc\nd"), "a\\line b\\line c\\line d");
  // The length of 8 takes in the zero byte at the end of the literal. It is dropped like the other
  // control characters, while the tab is kept as an RTF word.
  EXPECT_EQ(RtfEscape(std::string("x\x01y\x1Bz\tq", 8)), "xyz\\tab q");
  EXPECT_EQ(RtfEscape("\xE4"), "\\u228?");  // not UTF-8: read as Windows-1252
}

// The template of most tests: three text fields and two check boxes.
std::string SampleTemplate() {
  TRtfFormWriter w;
  w.Heading("Vorankündigung");
  w.Text("Amt: ");
  w.TextField("Adr_Amt", "");
  w.Paragraph();
  w.Text("Ort: ");
  // This default text shows whether a field was left alone. In the same way one check box starts
  // clear and the other checked, so setting and clearing can both be seen.
  w.TextField("Pro_Ort", "Vorgabe");
  w.Paragraph();
  w.Text("Titel: ");
  w.TextField("Pro_Titel");
  w.Paragraph();
  w.CheckBox("Check1", false);
  w.CheckBox("Check2", true);
  return w.Document();
}

TEST(FillRtfFormTest, TextFieldsTakeTheirValuesWithLineBreaksAndPipes) {
  // The entry "pro_ort" fills the field "Pro_Ort", so names match without regard to case.
  const TRtfFillResult result = FillRtfForm(
      SampleTemplate(), {"STRING|Adr_Amt|Landratsamt\r\nAm Markt 1\r\n\r\nD 80331 München",
                         "STRING|pro_ort|Ulm | Neu-Ulm", "STRING|Pro_Titel|Neubau \xF0\x9F\x8F\x97 Halle"});
  EXPECT_TRUE(result.Errors.empty());
  const TRtfReadout read = ReadRtf(result.Document);
  // Each break of the value comes back as one line feed, and the empty line in the middle is kept.
  EXPECT_EQ(read.Fields.at("Adr_Amt"), "Landratsamt\nAm Markt 1\n\nD 80331 München");
  EXPECT_EQ(read.Fields.at("Pro_Ort"), "Ulm | Neu-Ulm");
  EXPECT_EQ(read.Fields.at("Pro_Titel"), "Neubau \xF0\x9F\x8F\x97 Halle");
  EXPECT_NE(read.Text.find("Ort: Ulm | Neu-Ulm\n"), std::string::npos) << read.Text;
  EXPECT_TRUE(read.FormProtected);
  // The fields stay form fields: filling the result again works.
  const TRtfFillResult again = FillRtfForm(result.Document, {"STRING|Pro_Ort|Augsburg"});
  EXPECT_TRUE(again.Errors.empty());
  EXPECT_EQ(ReadRtf(again.Document).Fields.at("Pro_Ort"), "Augsburg");
  // A second filling changes just the fields it names.
  EXPECT_EQ(ReadRtf(again.Document).Fields.at("Adr_Amt"), "Landratsamt\nAm Markt 1\n\nD 80331 München");
}

TEST(FillRtfFormTest, CheckBoxesAreCheckedOnlyByTrue) {
  struct Case {
    const char* value;
    bool checked;
  };
  // Each value goes to both boxes. Check2 is checked in the template, so "ja" and the empty value
  // must clear it and not merely leave it.
  for (const Case& c : {Case{"TRUE", true}, Case{"true", true}, Case{"ja", false}, Case{"", false}}) {
    SCOPED_TRACE(c.value);
    const TRtfFillResult result =
        FillRtfForm(SampleTemplate(), {std::string("CHECKBOX|Check1|") + c.value,
                                       std::string("CHECKBOX|Check2|") + c.value});
    EXPECT_TRUE(result.Errors.empty());
    const TRtfReadout read = ReadRtf(result.Document);
    EXPECT_EQ(read.CheckBoxes.at("Check1"), c.checked);
    EXPECT_EQ(read.CheckBoxes.at("Check2"), c.checked);
  }
}

TEST(FillRtfFormTest, AFieldTheTemplateLacksIsOneErrorAndTheRestIsFilled) {
  const TRtfFillResult result =
      FillRtfForm(SampleTemplate(), {"STRING|Adr_Amt|Amt", "STRING|Adr_SiGeKo2|Zweiter Koordinator",
                                     "STRING|Check1|Text in eine Checkbox", "CHECKBOX|Pro_Ort|TRUE",
                                     "STRING|Pro_Titel|Titel"});
  // A name that exists with the other kind counts as missing too: a text for a check box and a
  // check mark for a text field are both reported and change nothing. The errors keep the order of
  // the entries.
  EXPECT_EQ(result.Errors, (std::vector<std::string>{"Adr_SiGeKo2 mit Wert: Zweiter Koordinator",
                                                     "Check1 mit Wert: Text in eine Checkbox",
                                                     "Pro_Ort mit Wert: TRUE"}));
  const TRtfReadout read = ReadRtf(result.Document);
  EXPECT_EQ(read.Fields.at("Adr_Amt"), "Amt");
  EXPECT_EQ(read.Fields.at("Pro_Titel"), "Titel");
  EXPECT_EQ(read.Fields.at("Pro_Ort"), "Vorgabe");
  EXPECT_FALSE(read.CheckBoxes.at("Check1"));
}

TEST(FillRtfFormTest, HostileValuesComeOutAsPlainText) {
  // The values try to close the group they stand in, to open fields of their own or to announce
  // raw data. Each must come back from the reader character for character.
  const std::vector<std::string> hostile = {
      "}}}{\\field{\\*\\fldinst HYPERLINK \"http://example.invalid\"}{\\fldrslt klick}}",
      "{\\*\\ffname Pro_Titel}\\formprot\\par\\pict\\bin4 {{{{",
      "C:\\Temp\\{x}\\u65?\\'41 }",
      "INCLUDEPICTURE \"file:///etc/passwd\" \\d",
  };
  for (const std::string& value : hostile) {
    SCOPED_TRACE(value);
    const TRtfFillResult result = FillRtfForm(SampleTemplate(), {"STRING|Adr_Amt|" + value});
    EXPECT_TRUE(result.Errors.empty());
    const TRtfReadout read = ReadRtf(result.Document);
    EXPECT_EQ(read.Fields.at("Adr_Amt"), value);
    // The template has three text fields and two check boxes, which makes five.
    EXPECT_EQ(read.FieldGroups, 5);  // no field was added
    EXPECT_EQ(read.Fields.size(), 3u);
    EXPECT_EQ(read.Fields.at("Pro_Titel"), "");
    // The document keeps its group structure: the filler reads it again.
    EXPECT_NO_THROW(FillRtfForm(result.Document, {}));
  }
}

TEST(FillRtfFormTest, AnEmptyListGivesAnUnfilledCopy) {
  const std::string templ = SampleTemplate();
  const TRtfFillResult result = FillRtfForm(templ, {});
  EXPECT_TRUE(result.Errors.empty());
  // The comparison is byte for byte, so filling with no entries must not rewrite this template.
  EXPECT_EQ(result.Document, templ);
}

// The template forbids all changes. The filler replaces that with protection for forms, level 2,
// under which the fields can still be edited. The text behind the field has to follow the new
// value directly.
TEST(FillRtfFormTest, TheDocumentIsProtectedForFormsOnly) {
  const std::string body = "\\pard{\\field{\\*\\fldinst{ FORMTEXT {\\*\\formfield{\\fftype0{\\*\\ffname A}}}}}"
                           "{\\fldrslt{alt}}} Ende\\par}";
  const std::string readOnly =
      "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\r\n\\readprot\\annotprot\\protlevel3\r\n" + body;
  const TRtfFillResult result = FillRtfForm(readOnly, {"STRING|A|neu"});
  const TRtfReadout read = ReadRtf(result.Document);
  EXPECT_TRUE(read.FormProtected);
  EXPECT_FALSE(read.OtherProtection);
  EXPECT_NE(result.Document.find("\\protlevel2"), std::string::npos);
  EXPECT_EQ(read.Fields.at("A"), "neu");
  EXPECT_NE(read.Text.find("neu Ende"), std::string::npos) << read.Text;
}

// In the template \bin3 and one space are followed by the three raw bytes "}{}", and the brace
// after them closes the group. A filler that counted the raw braces would lose track of the
// groups.
TEST(FillRtfFormTest, RawBinaryDataAndFieldsWithoutResultAreHandled) {
  // \bin data may hold braces; a text field without result group gets one.
  const std::string templ =
      "{\\rtf1\\ansi{\\*\\blob\\bin3 }{}}\\pard{\\field{\\*\\fldinst{ FORMTEXT {\\*\\formfield{\\fftype0"
      "{\\*\\ffname B}}}}}}\\par}";
  const TRtfFillResult result = FillRtfForm(templ, {"STRING|B|Wert"});
  EXPECT_TRUE(result.Errors.empty());
  EXPECT_EQ(ReadRtf(result.Document).Fields.at("B"), "Wert");
}

TEST(FillRtfFormTest, SomethingElseThanRtfIsRefused) {
  // In order: no RTF at all twice, a group left open, one closing brace too many, more raw bytes
  // announced than follow, and a hex escape with one digit instead of two.
  for (const std::string bad : {"", "plain text", "{\\rtf1 open", "{\\rtf1 }}", "{\\rtf1 \\bin99 x}",
                                "{\\rtf1 \\'4}"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(FillRtfForm(bad, {}), std::runtime_error);
  }
}

TEST(CreateRtfFormTest, TheFormCreatorMakesOneFieldPerLine) {
  // The value "x" is not true, so the box comes out clear. The line with the unknown kind adds no
  // field.
  const std::string form = CreateRtfForm({"STRING|Eins|erster Wert", "CHECKBOX|Zwei|true", "CHECKBOX|Drei|x",
                                          "LIST|Vier|y"});
  const TRtfReadout read = ReadRtf(form);
  EXPECT_EQ(read.Fields, (std::map<std::string, std::string>{{"Eins", "erster Wert"}}));
  EXPECT_EQ(read.CheckBoxes, (std::map<std::string, bool>{{"Zwei", true}, {"Drei", false}}));
  EXPECT_TRUE(read.FormProtected);
}

class FillWordDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook is shared by the whole program and holds a pointer to this fixture, so TearDown
    // must clear it. A notice of another kind than a warning fails the test.
    SetNoticeHook([this](NoticeKind kind, const std::string& text) {
      EXPECT_EQ(kind, NoticeKind::kWarning);
      warnings_.push_back(text);
    });
  }
  void TearDown() override { SetNoticeHook({}); }
  std::vector<std::string> launched() const {
    std::vector<std::string> files;
    for (const QUrl& url : launcher_.launched) files.push_back(url.toLocalFile().toStdString());
    return files;
  }
  TempDir dir_;
  platform::RecordingUrlLauncher launcher_;
  // The opener works through launcher_, so launcher_ must be declared before it. Documents are
  // recorded there and none is opened on the desktop.
  platform::DesktopOpener opener_{launcher_};
  std::vector<std::string> warnings_;
};

TEST_F(FillWordDocumentTest, WritesANewPrivateFileAndLeavesTheTemplateAlone) {
  const std::string templ = dir_.Write("SysData/VORANK1.RTF", SampleTemplate());
  const auto stamp = std::filesystem::last_write_time(templ);
  const std::string file =
      FillWordDocument(dir_.File("SysData/vorank1.rtf"), {"STRING|Pro_Titel|Neubau", "STRING|Fehlt|x"}, opener_);
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(launched(), std::vector<std::string>{file});
  EXPECT_EQ(std::filesystem::path(file).parent_path(), std::filesystem::path(platform::PrivateTempFolder()));
  EXPECT_EQ(std::filesystem::path(file).extension(), ".RTF");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask leaves the permission bits: the owner may read and write, nobody else may do
  // anything.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadRtf(ReadFileBytes(file)).Fields.at("Pro_Titel"), "Neubau");
  EXPECT_EQ(ReadFileBytes(templ), SampleTemplate());
  EXPECT_EQ(std::filesystem::last_write_time(templ), stamp);
  // A field that could not be filled does not stop the document. It is opened all the same, and
  // the user gets one warning that lists such fields.
  EXPECT_EQ(warnings_, std::vector<std::string>{"Konnte folgende Formularfelder nicht füllen:\r\nFehlt mit Wert: x"});

  // Each document is a file of its own.
  const std::string second = FillWordDocument(templ, {}, opener_);
  EXPECT_NE(second, file);
  EXPECT_EQ(ReadFileBytes(second), SampleTemplate());
  EXPECT_EQ(warnings_.size(), 1u);
}

TEST_F(FillWordDocumentTest, AMissingTemplateOnlySaysSo) {
  const std::string missing = dir_.File("SysData/UNFALL1.RTF");
  // The files are counted before and after because the empty result alone would not show a copy
  // left behind in the folder.
  const auto before = std::distance(std::filesystem::directory_iterator(platform::PrivateTempFolder()),
                                    std::filesystem::directory_iterator());
  EXPECT_EQ(FillWordDocument(missing, {"STRING|Adr_Amt|x"}, opener_), "");
  EXPECT_EQ(warnings_, std::vector<std::string>{"Datei: " + missing + " nicht gefunden!"});
  EXPECT_TRUE(launcher_.launched.empty());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(platform::PrivateTempFolder()),
                          std::filesystem::directory_iterator()),
            before);
}

TEST_F(FillWordDocumentTest, ABrokenTemplateOrAFailedOpenIsAProblemAndLeavesNoFile) {
  EXPECT_EQ(FillWordDocument(dir_.Write("KAPUTT.RTF", "{\\rtf1 {"), {}, opener_), "");
  ASSERT_EQ(warnings_.size(), 1u);
  // Searching from position 0 only makes this a test of how the text begins; what follows is the
  // detail of the error.
  EXPECT_EQ(warnings_[0].rfind("Es ist ein Problem beim Verwenden von Microsoft Word aufgetreten!\r\n\r\n", 0), 0u);
  EXPECT_TRUE(launcher_.launched.empty());

  // The launcher now reports failure but still records the file, so the test knows which path to
  // look for afterwards.
  launcher_.result = false;
  EXPECT_EQ(FillWordDocument(dir_.Write("GUT.RTF", SampleTemplate()), {"STRING|Fehlt|x"}, opener_), "");
  ASSERT_EQ(warnings_.size(), 2u);  // the problem, and no list of unfilled fields
  EXPECT_EQ(warnings_[1].rfind("Es ist ein Problem beim Verwenden von Microsoft Word aufgetreten!", 0), 0u);
  ASSERT_EQ(launched().size(), 1u);
  // The document was already written when opening it failed, so it has to be removed again.
  EXPECT_FALSE(std::filesystem::exists(launched()[0]));
}

}  // namespace
}  // namespace varnis::app
