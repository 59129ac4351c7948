// Locale-aware character and text comparison and case mapping of the engine.
//
// Engine texts are 8-bit Windows-1252. A locale id is a 32-bit Windows locale
// id; 0 means "no locale": bytes compare as unsigned numbers and case maps by
// the Windows-1252 ANSI rules. Every other id compares through the project's
// own fixed collation tables (collation.h), never through strcoll, the C
// locale or ICU, because index order is part of the table file format.
//
// The locales the engine knows are English (United States) 1033, German
// (Germany) 1031 and German phone book 66567 (1031 with sort id 1). English
// and German share one collation, as they do on Windows; the phone book
// differs only in reading ä, ö, ü as ae, oe, ue. A non-zero id outside these
// never passes IsInstalledLocale, so no table is created with it; should one
// reach the comparison anyway it is compared by the common collation, so the
// result is still -1, 0 or 1.
//
// Texts are zero-terminated. With a maximum length n no byte at or beyond n
// is read, so key segments need no terminator inside the compared range.
//
// Pure functions over constant tables; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace korvex {

inline constexpr uint32_t kAnsiLocaleId = 0;
inline constexpr uint32_t kGermanLocaleId = 1031;            // 0x0407
inline constexpr uint32_t kEnglishUSLocaleId = 1033;         // 0x0409
inline constexpr uint32_t kGermanPhoneBookLocaleId = 66567;  // 0x10407
// The locale that stands for "the user's default locale" (CompareShortText).
// Linux has no such setting that the engine may follow; the program's texts
// and formats are German, so this is German.
inline constexpr uint32_t kUserDefaultLocaleId = kGermanLocaleId;

// True for the locales listed above except 0 (as Windows, which does not call
// the neutral id 0 an installed locale).
bool IsInstalledLocale(uint32_t localeId);

// -1, 0 or 1: case-insensitive comparison in the user's default locale, as
// names of tables, indexes and fields are compared: diacritics count, case
// does not, and hyphen and apostrophe count only when all else is equal.
int CompareShortText(std::string_view a, std::string_view b);

// -1, 0 or 1. With a locale: the locale's string sort of the two single
// characters, case-sensitive, diacritics ignored. With locale 0: the bytes as
// unsigned numbers.
int CompareCharLocale(uint32_t localeId, char a, char b);

// -1, 0 or 1. maxLength 0 compares the whole texts; n > 0 compares each text
// over its own length or n characters, whichever is smaller.
// With a locale: string sort, diacritics ignored, case ignored on request.
// With locale 0: bytewise up to the first difference or the common end; with
// ignoreCase both texts compare as if upper-cased by UpperCaseLocale(0, ...).
int CompareTextLocale(uint32_t localeId, const char* a, const char* b, bool ignoreCase,
                      int maxLength);

// Convert a zero-terminated text in place. Windows-1252 has one case mapping
// for every known locale (the ANSI one): a-z, à-þ except ÷, and š œ ž ÿ;
// ß, µ and ƒ have no capital in the code page and stay.
void UpperCaseLocale(uint32_t localeId, char* text);
void LowerCaseLocale(uint32_t localeId, char* text);

// The single-byte forms of the case mapping above.
unsigned char UpperCaseChar(unsigned char c);
unsigned char LowerCaseChar(unsigned char c);
// The 256 upper-case forms (UpperCaseChar of each byte) for loops over many
// characters.
const unsigned char* UpperCaseTable();

// True when the texts are equal byte by byte under that upper-case mapping:
// the ANSI comparison of names (tables, files, extensions) without regard to
// case, with no locale's sort rules.
bool SameTextIgnoringCase(std::string_view a, std::string_view b);

}  // namespace korvex
