// A small RTF reader for the tests, written apart from the form filler so
// that it checks the filler's output and does not repeat its mistakes: it
// reads a document character by character, keeps a state per group, and
// collects the body text and the form fields as a word processor shows them.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace varnis::app::test {

struct TRtfReadout {
  std::string Text;                             // body text (UTF-8), \par and \line as "\n"
  std::map<std::string, std::string> Fields;    // text form field name -> shown text
  std::map<std::string, bool> CheckBoxes;       // check box name -> checked
  int FieldGroups = 0;                          // every \field group, form field or not
  bool FormProtected = false;                   // \formprot in the document group
  bool OtherProtection = false;                 // \readprot, \annotprot or \revprot there
};

// Reads `rtf`; a document it cannot read fails the calling test (gtest).
TRtfReadout ReadRtf(std::string_view rtf);

}  // namespace varnis::app::test
