// The locales the engine offers for tables, and their sort tables.
//
// The list holds "ANSI Standard" (id 0, bytewise) first, then the locales of
// the built-in locale data sorted by name: English (United States) 1033,
// German (Germany) 1031 and, right after German (Germany) is found, the
// German phone book 66567. Names and three-letter abbreviations are those
// Windows gives these locales, because table definitions name locales by
// these texts.
//
// The engine object owns one TDataLocaleList, loads it once when it is
// created and only reads it afterwards; a locale's sort table is built on
// first use. Once loaded, every const member may be called from any thread.
#pragma once

#include "engine/support/collation.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

inline constexpr const char* kAnsiStandardLocaleName = "ANSI Standard";
inline constexpr const char* kAnsiStandardShortName = "ANSI";

class TDataLocale {
 public:
  // Names longer than 255 characters are cut.
  TDataLocale(uint32_t localeId, std::string_view name, std::string_view shortName);
  TDataLocale(const TDataLocale&) = delete;
  TDataLocale& operator=(const TDataLocale&) = delete;

  // The 16-bit language id, with the sort id in bits 16..19 for the phone
  // book; 0 for "ANSI Standard".
  uint32_t LocaleId() const { return localeId_; }
  const std::string& Name() const { return name_; }
  const std::string& ShortName() const { return shortName_; }

  // Built on the first call (by whichever thread comes first); the table
  // lives as long as the locale.
  const SortTable& GetSortTable() const;
  bool SortTableBuilt() const;

 private:
  uint32_t localeId_;
  std::string name_;
  std::string shortName_;
  mutable std::once_flag sortTableOnce_;
  mutable SortTable sortTable_{};
  mutable std::atomic<bool> sortTableBuilt_{false};
};

class TDataLocaleList {
 public:
  TDataLocaleList() = default;
  TDataLocaleList(const TDataLocaleList&) = delete;
  TDataLocaleList& operator=(const TDataLocaleList&) = delete;

  // Replaces the list by the offered locales (see above).
  void LoadLocales();
  void FreeLocales();

  size_t Count() const { return locales_.size(); }
  const TDataLocale& At(size_t index) const { return *locales_.at(index); }

  // Case-insensitive search by Name. LocaleIdFromName gives 0 for an unknown
  // name as for "ANSI Standard"; ask IsLocaleNameValid to tell them apart.
  bool IsLocaleNameValid(std::string_view name) const;
  uint32_t LocaleIdFromName(std::string_view name) const;

  // The sort table of the first locale with this id, else that of the first
  // locale of the list; the identity table while the list is empty.
  const SortTable& GetSortTable(uint32_t localeId) const;

 private:
  const TDataLocale* FindByName(std::string_view name) const;

  std::vector<std::unique_ptr<TDataLocale>> locales_;
};

}  // namespace korvex
