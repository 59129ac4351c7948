// TLocaleStringList: a sorted list of texts compared under a table's locale.
//
// The stop-word lists of the full-text index and lists of names keep their
// items in the order of CompareTextLocale (locale.h) with case ignored, so
// that lookups are binary searches. Items that compare equal to one already
// in the list are not added (duplicates ignored). Texts are Windows-1252.
//
// The locale is 0 (bytewise after upper-casing) until set. Setting it does
// not re-sort: call Sort after changing the locale of a filled list.
//
// Threads: a list belongs to one thread at a time; it has no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

class TLocaleStringList {
 public:
  TLocaleStringList() = default;

  uint32_t GetLocaleID() const { return localeId_; }
  void SetLocaleID(uint32_t localeId) { localeId_ = localeId; }

  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& operator[](int index) const { return items_.at(static_cast<size_t>(index)); }
  const std::vector<std::string>& Items() const { return items_; }

  // Inserts the text at its sorted place and returns that index; when an
  // equal item exists, nothing is added and its index is returned.
  int Add(std::string_view text);
  // Removes the item at `index` (0 .. Count() - 1); std::out_of_range else.
  void Delete(int index);
  void Clear() { items_.clear(); }
  // The index of the item equal to the text, or -1.
  int IndexOf(std::string_view text) const;

  // Sorts the items by CompareLocaleListItems (stable for equal items).
  void Sort();

  // Binary search over the whole texts. True when an equal item exists;
  // `index` is then the first equal item, else the place to insert the text.
  bool Find(std::string_view text, int& index) const;
  // As Find, but an item ending in "*" matches every text that begins with
  // the item's characters before the "*".
  bool FindWildcard(std::string_view text, int& index) const;
  // As Find, starting at the index passed in and comparing only the first
  // `length` characters of item and text (0 compares whole texts).
  bool FindPartial(std::string_view text, int& index, int length) const;

  // CompareTextLocale of two items under the list's locale, ignoring case.
  int CompareLocaleListItems(int first, int second) const;

 private:
  enum class MatchLength { kWhole, kWildcard, kFixed };
  bool Search(std::string_view text, int low, MatchLength mode, int length, int& index) const;

  std::vector<std::string> items_;
  uint32_t localeId_ = 0;
};

}  // namespace korvex
