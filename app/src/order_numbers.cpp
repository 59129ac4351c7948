/*
 * Converts order numbers between a 15-character key of zero-padded parts plus a letter and a
 * dotted display text: "01002003000000a" in the five-part format reads "1.2.3.a". A field table
 * describes each of the two formats, and shared templates do the work for both. The parser classes
 * read strictly and raise on malformed text, whereas the edit dialogs' objects read leniently and
 * rebuild key and display after every change to a part or the letter.
 */
#include "app/order_numbers.h"

#include "base/errors.h"

#include <array>
#include <charconv>
#include <span>

namespace varnis::app {

namespace {

// Where the parts of each format stand (0-based start, width).
struct Field {
  size_t start;
  size_t width;
};
constexpr std::array<Field, 5> kHazardFields{{{0, 2}, {2, 3}, {5, 3}, {8, 3}, {11, 3}}};
constexpr std::array<Field, 7> kDocumentationFields{
    {{0, 2}, {2, 2}, {4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 2}}};
// Both tables fill positions 0 to 13, as 2+3+3+3+3 and as seven times 2, so one letter position
// and one length serve both formats. A changed table must keep that sum.
constexpr size_t kLetterPosition = 14;
constexpr size_t kOZLength = 15;

// Yields an empty or shortened piece when the text ends early, instead of throwing. StrictInt then
// rejects the empty piece, while LenientInt turns it into 0.
std::string_view Slice(std::string_view text, Field f) {
  if (f.start >= text.size()) return {};
  return text.substr(f.start, f.width);
}

// The run-time library's integer conversion: optional blanks before, an
// optional sign, decimal digits; anything else raises.
int32_t StrictInt(std::string_view text) {
  std::string_view t = text;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  // from_chars accepts a minus sign but not a plus, so the plus is removed by hand.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // The comparison with the end rejects trailing characters: " 12" reads as 12, but "12 " raises.
  // Numbers too large for 32 bits raise as well.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size())
    throw base::EConversionError("'" + std::string(text) + "' is not a valid integer value");
  return value;
}

int32_t LenientInt(std::string_view text) {
  try {
    return StrictInt(text);
  } catch (const base::EConversionError&) {
    return 0;
  }
}

// The dotted display form shared by every OZ kind.
std::string DisplayOf(std::span<const int32_t> parts, char letter) {
  std::string display = std::to_string(parts[0]);
  // The second part is shown even when it is 0, later ones only above 0. Parts 1, 0, 2, 0, 0 give
  // "1.0.2", and a zero in the middle simply disappears.
  if (parts[1] >= 0) display += "." + std::to_string(parts[1]);
  for (size_t i = 2; i < parts.size(); ++i)
    if (parts[i] > 0) display += "." + std::to_string(parts[i]);
  // A '0' or a null character means that there is no letter. The unsigned comparison makes bytes
  // above 127 count as letters, whatever the sign of char.
  if (static_cast<unsigned char>(letter) > static_cast<unsigned char>('0')) {
    display += '.';
    display += letter;
  }
  return display;
}

template <size_t N>
std::string OZOf(const std::array<int32_t, N>& parts, const std::array<Field, N>& fields, char letter) {
  std::string oz;
  for (size_t i = 0; i < N; ++i) {
    std::string digits = std::to_string(parts[i]);
    // Pads to the width of the field, so 7 becomes "007" in a field of three. A longer number is
    // not cut and would shift everything behind it; CheckPart keeps the setters within the width.
    if (digits.size() < fields[i].width) digits.insert(0, fields[i].width - digits.size(), '0');
    oz += digits;
  }
  oz += letter;
  return oz;
}

// Parts read strictly; the caller's object changes only when all are read.
template <size_t N>
std::array<int32_t, N> StrictParts(std::string_view oz, const std::array<Field, N>& fields) {
  std::array<int32_t, N> parts{};
  for (size_t i = 0; i < N; ++i) parts[i] = StrictInt(Slice(oz, fields[i]));
  return parts;
}

template <size_t N>
std::array<int32_t, N> LenientParts(std::string_view oz, const std::array<Field, N>& fields) {
  std::array<int32_t, N> parts{};
  for (size_t i = 0; i < N; ++i) parts[i] = LenientInt(Slice(oz, fields[i]));
  return parts;
}

int32_t MaximumOf(Field f) { return f.width == 2 ? 99 : 999; }

// level counts from 1 and appears only in the message. In a two-digit field 99 passes and 100
// raises.
void CheckPart(int32_t value, Field f, int level) {
  if (value < 0 || value > MaximumOf(f))
    throw EOrderNumberFull("Die Ordnungsziffer hat auf Ebene " + std::to_string(level) +
                           " keine freie Nummer mehr (erlaubt sind 0 bis " +
                           std::to_string(MaximumOf(f)) + ").");
}

void CheckLetter(char value) {
  // Stepping on from 'z' gives '{', which is rejected here. Only the upper end is limited.
  if (static_cast<unsigned char>(value) > static_cast<unsigned char>('z'))
    throw EOrderNumberFull("Die Ordnungsziffer hat keinen freien Buchstaben mehr (höchster ist \"z\").");
}

char LetterOf(std::string_view oz) { return oz.size() > kLetterPosition ? oz[kLetterPosition] : '\0'; }

std::string StripTrailingZeros(std::string_view oz) {
  while (!oz.empty() && oz.back() == '0') oz.remove_suffix(1);
  return std::string(oz);
}

// Tells whether the deepest level in use has reached its highest number. Dropping the trailing
// zeros reveals that level: "019990000000000" shrinks to "01999", which ends with the second field
// of kHazardFields, and 999 is its maximum.
template <size_t N>
bool LevelFull(std::string_view oz, const std::array<Field, N>& fields) {
  const std::string s = StripTrailingZeros(oz);
  if (s.size() == kOZLength) {
    const char c = s[kLetterPosition];
    return c == 'z' || c == 'Z';
  }
  // A part ending in 0 loses digits and matches no field end, so the result is false. That is
  // correct, because the maximum ends in 9. An empty key is not full either.
  for (const Field& f : fields)
    if (s.size() == f.start + f.width) return StrictInt(s.substr(f.start, f.width)) == MaximumOf(f);
  return false;
}

// Pointers to the numeric parts of an object, in order.
std::array<int32_t*, 5> PartsOf(TSiGeOZTemp& t) {
  // Entry i must belong to entry i of the field table, since the setters address both by one
  // index.
  return {&t.Part1, &t.Part2, &t.Part3, &t.Part4, &t.Part5};
}
std::array<int32_t*, 7> PartsOf(TUnterOZTemp& t) {
  return {&t.Part1, &t.Part2, &t.Part3, &t.Part4, &t.Part5, &t.Part6, &t.Part7};
}

template <size_t N>
std::array<int32_t, N> Values(const std::array<int32_t*, N>& ptrs) {
  std::array<int32_t, N> values{};
  for (size_t i = 0; i < N; ++i) values[i] = *ptrs[i];
  return values;
}

// The edit dialogs' objects share every step; only the format differs.
template <typename T, size_t N>
struct Temp {
  // The wrapper is created for a single call and keeps only references. Its methods can be const
  // because the changes go to the object behind t.
  T& t;
  const std::array<Field, N>& fields;

  std::array<int32_t, N> Parts() const { return Values(PartsOf(t)); }
  void UpdateOZ() const { t.OZ = OZOf(Parts(), fields, t.Letter); }
  void UpdateDisplay() const { t.Display = DisplayOf(Parts(), t.Letter); }
  void SetPart(size_t index, int32_t value) const {
    // The check comes before the assignment, so a rejected value leaves the object untouched. Both
    // texts are rebuilt afterwards to stay in step with the parts.
    CheckPart(value, fields[index], static_cast<int>(index) + 1);
    *PartsOf(t)[index] = value;
    UpdateOZ();
    UpdateDisplay();
  }
  void SetLetter(char value) const {
    CheckLetter(value);
    t.Letter = value;
    UpdateOZ();
    UpdateDisplay();
  }
  // Unreadable or missing parts become 0 instead of raising. This fills the parts, the letter and
  // Display but does not assign OZ.
  void SetOZ(std::string_view text) const {
    const auto parts = LenientParts(text, fields);
    for (size_t i = 0; i < N; ++i) *PartsOf(t)[i] = parts[i];
    // The letter is taken only from a text of exactly 15 characters.
    t.Letter = text.size() == kOZLength ? text[kLetterPosition] : kLetterBeforeA;
    UpdateDisplay();
  }
  // Levels 1 to N step a part, N+1 steps the letter, and other levels do nothing. Deeper parts
  // keep their values.
  void Increment(int level) const {
    if (level >= 1 && level <= static_cast<int>(N)) {
      SetPart(static_cast<size_t>(level - 1), *PartsOf(t)[static_cast<size_t>(level - 1)] + 1);
    } else if (level == static_cast<int>(N) + 1) {
      SetLetter(static_cast<char>(t.Letter + 1));
    }
  }
};

Temp<TSiGeOZTemp, 5> Of(TSiGeOZTemp& t) { return {t, kHazardFields}; }
Temp<TUnterOZTemp, 7> Of(TUnterOZTemp& t) { return {t, kDocumentationFields}; }

}  // namespace

// --- Parsers ---

void TOT_SiGeOrdnungsZiffer::SetOZ(std::string_view OZ) {
  // An empty text leaves the object as it was, including its display.
  if (OZ.empty()) return;
  const auto parts = StrictParts(OZ, kHazardFields);
  Part1 = parts[0];
  Part2 = parts[1];
  Part3 = parts[2];
  Part4 = parts[3];
  Part5 = parts[4];
  Letter = LetterOf(OZ);
  BuildDisplay();
}

void TOT_SiGeOrdnungsZiffer::BuildDisplay() {
  const std::array<int32_t, 5> parts{Part1, Part2, Part3, Part4, Part5};
  Display = DisplayOf(parts, Letter);
}

void TOT_UnterOrdnungsZiffer::SetOZ(std::string_view OZ) {
  if (OZ.empty()) return;
  const auto parts = StrictParts(OZ, kDocumentationFields);
  Part1 = parts[0];
  Part2 = parts[1];
  Part3 = parts[2];
  Part4 = parts[3];
  Part5 = parts[4];
  Part6 = parts[5];
  Part7 = parts[6];
  Letter = LetterOf(OZ);
  BuildDisplay();
}

void TOT_UnterOrdnungsZiffer::BuildDisplay() {
  const std::array<int32_t, 7> parts{Part1, Part2, Part3, Part4, Part5, Part6, Part7};
  Display = DisplayOf(parts, Letter);
}

// Drops the first level with its dot: "1.2.3.a" becomes "2.3.a". A text without a dot is returned
// whole.
std::string DisplayWithoutDB(std::string_view Display) {
  const size_t dot = Display.find('.');
  if (dot == std::string_view::npos) return std::string(Display);
  return std::string(Display.substr(dot + 1));
}

bool IsGKLevelFull(std::string_view OZ) { return LevelFull(OZ, kHazardFields); }

// In this format "010299000000000" is full, since it shrinks to "010299" and the third part is 99.
bool IsUNLevelFull(std::string_view OZ) { return LevelFull(OZ, kDocumentationFields); }

// --- Edit dialogs' objects ---

void TSiGeOZTemp::SetOZ(std::string_view Text) { Of(*this).SetOZ(Text); }
void TSiGeOZTemp::Increment(int Level) { Of(*this).Increment(Level); }
void TSiGeOZTemp::SetPart1(int32_t value) { Of(*this).SetPart(0, value); }
void TSiGeOZTemp::SetPart2(int32_t value) { Of(*this).SetPart(1, value); }
void TSiGeOZTemp::SetPart3(int32_t value) { Of(*this).SetPart(2, value); }
void TSiGeOZTemp::SetPart4(int32_t value) { Of(*this).SetPart(3, value); }
void TSiGeOZTemp::SetPart5(int32_t value) { Of(*this).SetPart(4, value); }
void TSiGeOZTemp::SetLetter(char value) { Of(*this).SetLetter(value); }
void TSiGeOZTemp::UpdateOZ() { Of(*this).UpdateOZ(); }
void TSiGeOZTemp::UpdateDisplay() { Of(*this).UpdateDisplay(); }

void TUnterOZTemp::SetOZ(std::string_view Text) { Of(*this).SetOZ(Text); }
// With seven parts the letter is level 8 here; in the five-part object it is level 6.
void TUnterOZTemp::Increment(int Level) { Of(*this).Increment(Level); }
void TUnterOZTemp::SetPart1(int32_t value) { Of(*this).SetPart(0, value); }
void TUnterOZTemp::SetPart2(int32_t value) { Of(*this).SetPart(1, value); }
void TUnterOZTemp::SetPart3(int32_t value) { Of(*this).SetPart(2, value); }
void TUnterOZTemp::SetPart4(int32_t value) { Of(*this).SetPart(3, value); }
void TUnterOZTemp::SetPart5(int32_t value) { Of(*this).SetPart(4, value); }
void TUnterOZTemp::SetPart6(int32_t value) { Of(*this).SetPart(5, value); }
void TUnterOZTemp::SetPart7(int32_t value) { Of(*this).SetPart(6, value); }
void TUnterOZTemp::SetLetter(char value) { Of(*this).SetLetter(value); }
void TUnterOZTemp::UpdateOZ() { Of(*this).UpdateOZ(); }
void TUnterOZTemp::UpdateDisplay() { Of(*this).UpdateDisplay(); }

}  // namespace varnis::app
