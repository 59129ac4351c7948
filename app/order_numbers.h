// Order numbers (OZ): the 15-character keys of the catalogue trees.
//
// Hazard catalogue: database number (2 digits), trade (3), second trade
// number (3), activity (3), hazard (3) and the solution letter; the levels
// above the solution carry "000" for their deeper parts and the letter "0":
//   "51001001002003a" is solution a of hazard 3, activity 2, trade 1.1,
//   database 51; its display form is "51.1.1.2.3.a".
// Documentation catalogue: database number (2 digits), six 2-digit parts and
// the letter.
//
// Two kinds of objects take an OZ apart:
// - the parsers of the main window (TOT_SiGeOrdnungsZiffer,
//   TOT_UnterOrdnungsZiffer) read stored OZs strictly: a part that is not a
//   number raises base::EConversionError and changes nothing;
// - the OZ objects of the edit dialogs (TSiGeOZTemp, TUnterOZTemp) read
//   leniently (0 for what is not a number), count parts up and build the OZ
//   again. They never build an OZ longer than its format: a part above its
//   maximum (99 for the database number and the documentation parts, 999 for
//   the hazard parts) or a letter past "z" raises EOrderNumberFull, so a
//   char(15) column can never cut a 16-character OZ into a wrong or
//   duplicate one.
//
// Display form: the database number; "." and the first part (also when 0);
// "." and every further part above 0; "." and the letter when it sorts
// above "0".
//
// Plain value objects; no shared state.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varnis::app {

// An OZ part or letter would run past its format. The message is German and
// may be shown to the user as it stands.
class EOrderNumberFull : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The letter the edit dialogs' objects take when the text carries none: the
// character before "a", so that the next letter is "a".
inline constexpr char kLetterBeforeA = '`';

// --- Parsers of the main window ---------------------------------------------

class TOT_SiGeOrdnungsZiffer {
 public:
  // Parses positions 1-2, 3-5, 6-8, 9-11, 12-14 and the letter at 15 (none,
  // '\0', when the OZ is shorter), then BuildDisplay. An empty OZ changes
  // nothing. Raises base::EConversionError for a part that is not a number.
  void SetOZ(std::string_view OZ);
  void BuildDisplay();

  int32_t Part1 = 0;
  int32_t Part2 = 0;
  int32_t Part3 = 0;
  int32_t Part4 = 0;
  int32_t Part5 = 0;
  char Letter = '\0';
  std::string Display;
};

class TOT_UnterOrdnungsZiffer {
 public:
  // Positions 1-2, 3-4, ..., 13-14 and the letter at 15; as above.
  void SetOZ(std::string_view OZ);
  void BuildDisplay();

  int32_t Part1 = 0;
  int32_t Part2 = 0;
  int32_t Part3 = 0;
  int32_t Part4 = 0;
  int32_t Part5 = 0;
  int32_t Part6 = 0;
  int32_t Part7 = 0;
  char Letter = '\0';
  std::string Display;
};

// The display text without the database number: everything up to and
// including the first "." removed; a text without "." comes back unchanged.
std::string DisplayWithoutDB(std::string_view Display);

// Whether the level of the OZ has no free number left: trailing "0"s are
// removed, and the remaining length names the level; its part must be at its
// maximum (99 or 999), a solution letter "z" or "Z". Any other length is not
// full. A non-numeric part at the tested place raises base::EConversionError.
bool IsGKLevelFull(std::string_view OZ);
bool IsUNLevelFull(std::string_view OZ);

// --- OZ objects of the edit dialogs -------------------------------------------

// A hazard-catalogue OZ in parts. Every setter and Increment rebuild OZ
// ("%2.2d%3.3d%3.3d%3.3d%3.3d" and the letter), then Display.
class TSiGeOZTemp {
 public:
  // Parts from positions 1-2, 3-5, 6-8, 9-11, 12-14 (0 for what is not a
  // number); Letter from position 15 when the text is exactly 15 characters
  // long, else kLetterBeforeA. Rebuilds Display only; OZ keeps its text.
  void SetOZ(std::string_view Text);
  // Levels 1 to 5 add 1 to Part1 to Part5, level 6 moves to the next letter;
  // other levels do nothing. Raises EOrderNumberFull past the maximum (the
  // object is then unchanged).
  void Increment(int Level);
  // Each raises EOrderNumberFull for a value outside 0..maximum (a letter
  // above "z"), leaving the object unchanged.
  void SetPart1(int32_t value);
  void SetPart2(int32_t value);
  void SetPart3(int32_t value);
  void SetPart4(int32_t value);
  void SetPart5(int32_t value);
  void SetLetter(char value);
  void UpdateOZ();
  void UpdateDisplay();

  int32_t Part1 = 0;
  int32_t Part2 = 0;
  int32_t Part3 = 0;
  int32_t Part4 = 0;
  int32_t Part5 = 0;
  char Letter = '0';
  std::string Display;
  std::string OZ;
};

// A documentation-catalogue OZ in parts ("%2.2d" seven times and the letter).
// Levels 1 to 7 count Part1 to Part7, level 8 the letter; otherwise as
// TSiGeOZTemp.
class TUnterOZTemp {
 public:
  void SetOZ(std::string_view Text);
  void Increment(int Level);
  void SetPart1(int32_t value);
  void SetPart2(int32_t value);
  void SetPart3(int32_t value);
  void SetPart4(int32_t value);
  void SetPart5(int32_t value);
  void SetPart6(int32_t value);
  void SetPart7(int32_t value);
  void SetLetter(char value);
  void UpdateOZ();
  void UpdateDisplay();

  int32_t Part1 = 0;
  int32_t Part2 = 0;
  int32_t Part3 = 0;
  int32_t Part4 = 0;
  int32_t Part5 = 0;
  int32_t Part6 = 0;
  int32_t Part7 = 0;
  char Letter = '0';
  std::string Display;
  std::string OZ;
};

}  // namespace varnis::app
