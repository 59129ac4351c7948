#include "engine/support/src/collation_weights.h"

#include "engine/support/locale.h"

#include <cassert>

namespace korvex::collation {
namespace {

// Diacritic codes of the secondary level.
enum Diacritic : uint8_t {
  kNone = 0,
  kAcute,
  kGrave,
  kCircumflex,
  kDiaeresis,
  kTilde,
  kRing,
  kCedilla,
  kStroke,
  kCaron,
  kEth,
  kHook,
};

constexpr uint8_t kLower = 0;
constexpr uint8_t kUpper = 1;
constexpr uint8_t kVariant = 2;  // (1 << 1) | 0

// Symbols and punctuation in collation order, each with a primary of its
// own. Hyphen and apostrophe come first (the word sort sets them apart), then
// dashes, space, the marks, quotes, signs, the arithmetic symbols and last
// the currency signs.
constexpr unsigned char kSymbolOrder[] = {
    0x27, 0x2D, 0xAD, 0x96, 0x97, 0x20, 0x21, 0xA1, 0x22, 0x23, 0x25, 0x26, 0x28, 0x29,
    0x2A, 0x2C, 0x2E, 0x85, 0x2F, 0x3A, 0x3B, 0x3F, 0xBF, 0x40, 0x5B, 0x5C, 0x5D, 0x5E,
    0x88, 0x5F, 0x60, 0xB4, 0xA8, 0xAF, 0xB8, 0x98, 0x7B, 0x7C, 0xA6, 0x7D, 0x7E, 0x91,
    0x92, 0x82, 0x93, 0x94, 0x84, 0x8B, 0x9B, 0xAB, 0xBB, 0x86, 0x87, 0x95, 0xB7, 0xB6,
    0xA7, 0xA9, 0xAE, 0x99, 0xB0, 0x89, 0x2B, 0xB1, 0x3C, 0x3D, 0x3E, 0xAC, 0xD7, 0xF7,
    0xA4, 0xA2, 0x24, 0xA3, 0xA5, 0x80,
};

// The accented letters of 0xC0-0xFF: base letter (0 for no letter or a
// ligature handled apart) and diacritic, by offset from 0xC0 (upper case)
// and 0xE0 (lower case).
constexpr char kLatin1Base[32] = {'a', 'a', 'a', 'a', 'a', 'a', 0,   'c', 'e', 'e', 'e',
                                  'e', 'i', 'i', 'i', 'i', 'd', 'n', 'o', 'o', 'o', 'o',
                                  'o', 0,   'o', 'u', 'u', 'u', 'u', 'y', 0,   0};
constexpr uint8_t kLatin1Diacritic[32] = {
    kGrave, kAcute, kCircumflex, kTilde, kDiaeresis, kRing,      kNone,  kCedilla,
    kGrave, kAcute, kCircumflex, kDiaeresis, kGrave, kAcute, kCircumflex, kDiaeresis,
    kEth,   kTilde, kGrave, kAcute, kCircumflex, kTilde, kDiaeresis, kNone,
    kStroke, kGrave, kAcute, kCircumflex, kDiaeresis, kAcute, kNone, kNone};

class TableBuilder {
 public:
  explicit TableBuilder(bool phoneBook) {
    // NUL lowest, then the control characters and the five bytes Windows
    // leaves undefined, in byte order.
    for (int c = 0; c < 0x20; ++c) Own(static_cast<unsigned char>(c));
    for (unsigned char c : {0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D}) Own(c);

    for (unsigned char c : kSymbolOrder) {
      Own(c);
      if (c == 0x20) One(0xA0, table_.chars[0x20].elements[0].primary, kNone, kVariant);
    }
    table_.chars[0x27].wordSortSpecial = true;
    table_.chars[0x2D].wordSortSpecial = true;

    for (int d = 0; d < 10; ++d) Own(static_cast<unsigned char>('0' + d));
    One(0xB9, Primary('1'), kNone, kVariant);
    One(0xB2, Primary('2'), kNone, kVariant);
    One(0xB3, Primary('3'), kNone, kVariant);
    for (unsigned char c : {0xBC, 0xBD, 0xBE}) Own(c);

    for (int l = 0; l < 26; ++l) {
      const uint16_t p = next_++;
      One(static_cast<unsigned char>('a' + l), p, kNone, kLower);
      One(static_cast<unsigned char>('A' + l), p, kNone, kUpper);
    }
    const uint16_t thorn = next_++;
    One(0xFE, thorn, kNone, kLower);
    One(0xDE, thorn, kNone, kUpper);
    Own(0xB5);  // micro sign: a Greek letter, after the Latin ones

    for (int i = 0; i < 32; ++i) {
      if (kLatin1Base[i] == 0) continue;
      const uint16_t p = Primary(static_cast<unsigned char>(kLatin1Base[i]));
      One(static_cast<unsigned char>(0xC0 + i), p, kLatin1Diacritic[i], kUpper);
      One(static_cast<unsigned char>(0xE0 + i), p, kLatin1Diacritic[i], kLower);
    }
    One(0xFF, Primary('y'), kDiaeresis, kLower);
    One(0x9F, Primary('y'), kDiaeresis, kUpper);
    One(0x9A, Primary('s'), kCaron, kLower);
    One(0x8A, Primary('s'), kCaron, kUpper);
    One(0x9E, Primary('z'), kCaron, kLower);
    One(0x8E, Primary('z'), kCaron, kUpper);
    One(0x83, Primary('f'), kHook, kLower);
    One(0xAA, Primary('a'), kNone, kVariant);
    One(0xBA, Primary('o'), kNone, kVariant);

    Two(0xE6, 'a', 'e', kNone, kLower);
    Two(0xC6, 'a', 'e', kNone, kUpper);
    Two(0x9C, 'o', 'e', kNone, kLower);
    Two(0x8C, 'o', 'e', kNone, kUpper);
    Two(0xDF, 's', 's', kNone, kLower);
    if (phoneBook) {
      Two(0xE4, 'a', 'e', kDiaeresis, kLower);
      Two(0xC4, 'a', 'e', kDiaeresis, kUpper);
      Two(0xF6, 'o', 'e', kDiaeresis, kLower);
      Two(0xD6, 'o', 'e', kDiaeresis, kUpper);
      Two(0xFC, 'u', 'e', kDiaeresis, kLower);
      Two(0xDC, 'u', 'e', kDiaeresis, kUpper);
    }
    for ([[maybe_unused]] const CharWeights& w : table_.chars) assert(w.count > 0);
  }

  const WeightTable& table() const { return table_; }

 private:
  void Own(unsigned char c) { One(c, next_++, kNone, kLower); }
  void One(unsigned char c, uint16_t primary, uint8_t secondary, uint8_t tertiary) {
    CharWeights& w = table_.chars[c];
    w.count = 1;
    w.elements[0] = {primary, secondary, tertiary};
  }
  // Both elements take the case of the character, so that upper-casing a
  // text keeps expanded and spelt-out forms equal (MÜLLER = MUELLER).
  void Two(unsigned char c, char first, char second, uint8_t secondary, uint8_t tertiary) {
    CharWeights& w = table_.chars[c];
    w.count = 2;
    w.elements[0] = {Primary(static_cast<unsigned char>(first)), secondary, tertiary};
    w.elements[1] = {Primary(static_cast<unsigned char>(second)), kNone, tertiary};
  }
  uint16_t Primary(unsigned char c) const { return table_.chars[c].elements[0].primary; }

  WeightTable table_{};
  uint16_t next_ = 1;
};

// Walks the collation elements of a text, expanding two-element characters
// and, in the word sort, skipping hyphen and apostrophe.
class ElementStream {
 public:
  ElementStream(const WeightTable& table, const unsigned char* text, size_t length, bool wordSort)
      : table_(table), text_(text), length_(length), wordSort_(wordSort) {}

  bool Next(Element& element) {
    while (pos_ < length_) {
      const CharWeights& w = table_.chars[text_[pos_]];
      if (wordSort_ && w.wordSortSpecial) {
        ++pos_;
        continue;
      }
      element = w.elements[sub_++];
      if (sub_ >= w.count) {
        sub_ = 0;
        ++pos_;
      }
      return true;
    }
    return false;
  }

 private:
  const WeightTable& table_;
  const unsigned char* text_;
  size_t length_;
  bool wordSort_;
  size_t pos_ = 0;
  uint8_t sub_ = 0;
};

template <typename Weight>
int CompareLevel(const WeightTable& table, const unsigned char* a, size_t alen,
                 const unsigned char* b, size_t blen, bool wordSort, Weight weight) {
  ElementStream sa(table, a, alen, wordSort);
  ElementStream sb(table, b, blen, wordSort);
  Element ea, eb;
  for (;;) {
    const bool hasA = sa.Next(ea);
    const bool hasB = sb.Next(eb);
    if (!hasA || !hasB) return hasA ? 1 : (hasB ? -1 : 0);
    const unsigned wa = weight(ea), wb = weight(eb);
    if (wa != wb) return wa < wb ? -1 : 1;
  }
}

// Word sort, last level: the hyphens and apostrophes themselves, by place
// and then by kind. A text without them sorts first.
int CompareWordSortSpecials(const WeightTable& table, const unsigned char* a, size_t alen,
                            const unsigned char* b, size_t blen) {
  size_t i = 0, j = 0;
  for (;;) {
    while (i < alen && !table.chars[a[i]].wordSortSpecial) ++i;
    while (j < blen && !table.chars[b[j]].wordSortSpecial) ++j;
    const bool hasA = i < alen, hasB = j < blen;
    if (!hasA || !hasB) return hasA ? 1 : (hasB ? -1 : 0);
    // An earlier special character weighs more.
    if (i != j) return i < j ? 1 : -1;
    if (a[i] != b[j]) {
      return table.chars[a[i]].elements[0].primary < table.chars[b[j]].elements[0].primary ? -1
                                                                                            : 1;
    }
    ++i;
    ++j;
  }
}

}  // namespace

const WeightTable& CommonWeights() {
  static const TableBuilder builder(false);
  return builder.table();
}

const WeightTable& PhoneBookWeights() {
  static const TableBuilder builder(true);
  return builder.table();
}

const WeightTable& WeightsForLocale(uint32_t localeId) {
  return localeId == kGermanPhoneBookLocaleId ? PhoneBookWeights() : CommonWeights();
}

int CompareWeighted(const WeightTable& table, const unsigned char* a, size_t alen,
                    const unsigned char* b, size_t blen, CompareOptions options) {
  const bool word = options.wordSort;
  int r = CompareLevel(table, a, alen, b, blen, word,
                       [](const Element& e) -> unsigned { return e.primary; });
  if (r == 0 && !options.ignoreDiacritics) {
    r = CompareLevel(table, a, alen, b, blen, word,
                     [](const Element& e) -> unsigned { return e.secondary; });
  }
  if (r == 0) {
    if (options.ignoreCase) {
      r = CompareLevel(table, a, alen, b, blen, word,
                       [](const Element& e) -> unsigned { return e.tertiary >> 1; });
    } else {
      r = CompareLevel(table, a, alen, b, blen, word,
                       [](const Element& e) -> unsigned { return e.tertiary; });
    }
  }
  if (r == 0 && word) r = CompareWordSortSpecials(table, a, alen, b, blen);
  return r;
}

}  // namespace korvex::collation
