/*
 * Builds the list of selectable locales and hands out their names, ids and sort tables.
 * LoadLocales fills the list from a fixed table, sorts it by name and puts the ANSI entry in
 * front, which lookups by id then use as their fallback. The list owns its entries, and each entry
 * builds its sort table only when first asked for it. Lookups by name ignore case, although the
 * list order respects it.
 */
#include "engine/support/locale_catalog.h"

#include "engine/support/locale.h"
#include "engine/support/os_system.h"
#include "engine/support/src/collation_weights.h"

#include <algorithm>

namespace korvex {
namespace {

constexpr size_t kMaxNameLength = 255;

// What the locale data of the system offers. On Linux the engine brings its
// own: exactly the locales whose collation it owns.
struct SystemLocale {
  uint16_t languageId;
  const char* name;
  const char* abbreviation;
};
constexpr SystemLocale kSystemLocales[] = {
    {0x0407, "German (Germany)", "DEU"},
    {0x0409, "English (United States)", "ENU"},
};

constexpr uint16_t kLangGerman = 7;
constexpr uint16_t kSublangGermany = 1;

std::string_view Cut(std::string_view text) { return text.substr(0, kMaxNameLength); }

// Case-sensitive, locale-aware order of locale names (the user's locale).
bool NameLess(const std::unique_ptr<TDataLocale>& a, const std::unique_ptr<TDataLocale>& b) {
  collation::CompareOptions options;
  options.ignoreDiacritics = false;
  options.wordSort = true;
  const std::string& na = a->Name();
  const std::string& nb = b->Name();
  return collation::CompareWeighted(collation::WeightsForLocale(kUserDefaultLocaleId),
                                    reinterpret_cast<const unsigned char*>(na.data()), na.size(),
                                    reinterpret_cast<const unsigned char*>(nb.data()), nb.size(),
                                    options) < 0;
}

const SortTable& IdentityTable() {
  static const SortTable table = BuildSortTable(kAnsiLocaleId);
  return table;
}

}  // namespace

TDataLocale::TDataLocale(uint32_t localeId, std::string_view name, std::string_view shortName)
    : localeId_(localeId), name_(Cut(name)), shortName_(Cut(shortName)) {}

const SortTable& TDataLocale::GetSortTable() const {
  // Concurrent first callers wait until one of them has built the table. If the build throws, the
  // next call tries again.
  std::call_once(sortTableOnce_, [this] {
    sortTable_ = BuildSortTable(localeId_);
    // Stored after the table is complete and paired with the acquire load in SortTableBuilt, so a
    // thread that reads true also sees the finished table.
    sortTableBuilt_.store(true, std::memory_order_release);
  });
  return sortTable_;
}

bool TDataLocale::SortTableBuilt() const {
  return sortTableBuilt_.load(std::memory_order_acquire);
}

void TDataLocaleList::LoadLocales() {
  // Destroys the old entries, so pointers from FindByName and sort table references taken from
  // them end here.
  locales_.clear();
  for (const SystemLocale& system : kSystemLocales) {
    if (std::string_view(system.abbreviation).empty()) continue;
    locales_.push_back(
        std::make_unique<TDataLocale>(system.languageId, system.name, system.abbreviation));
    // 0x0407 splits into language 7 and sublanguage 1, so German (Germany) brings a second entry
    // with phone book order.
    if (PrimaryLanguageID(system.languageId) == kLangGerman &&
        SubLanguageID(system.languageId) == kSublangGermany) {
      locales_.push_back(std::make_unique<TDataLocale>(
          kGermanPhoneBookLocaleId, "German (German Phone Book)", "DEP"));
    }
  }
  // The sort must come before the ANSI entry is inserted; otherwise that entry would move to its
  // place by name and GetSortTable would fall back to another locale.
  std::stable_sort(locales_.begin(), locales_.end(), NameLess);
  locales_.insert(locales_.begin(), std::make_unique<TDataLocale>(
                                        kAnsiLocaleId, kAnsiStandardLocaleName,
                                        kAnsiStandardShortName));
}

void TDataLocaleList::FreeLocales() { locales_.clear(); }

const TDataLocale* TDataLocaleList::FindByName(std::string_view name) const {
  for (const auto& locale : locales_) {
    if (CompareShortText(locale->Name(), name) == 0) return locale.get();
  }
  return nullptr;
}

bool TDataLocaleList::IsLocaleNameValid(std::string_view name) const {
  return FindByName(name) != nullptr;
}

uint32_t TDataLocaleList::LocaleIdFromName(std::string_view name) const {
  const TDataLocale* locale = FindByName(name);
  // An unknown name gives the same id as the ANSI entry itself; IsLocaleNameValid tells the two
  // apart.
  return locale != nullptr ? locale->LocaleId() : kAnsiLocaleId;
}

const SortTable& TDataLocaleList::GetSortTable(uint32_t localeId) const {
  for (const auto& locale : locales_) {
    if (locale->LocaleId() == localeId) return locale->GetSortTable();
  }
  // An unknown id gets the table of the first entry, the ANSI one after LoadLocales. With an empty
  // list the shared static table serves instead.
  if (!locales_.empty()) return locales_.front()->GetSortTable();
  return IdentityTable();
}

}  // namespace korvex
