/*
 * Keeps texts in the order of a locale, ignoring case, and finds them by binary search. Add,
 * IndexOf and the Find variants all go through Search, which relies on the items being sorted by
 * the same comparison that Sort uses. Find and FindWildcard cover the whole list, while
 * FindPartial starts at a given position.
 */
#include "engine/support/locale_string_list.h"

#include "engine/support/locale.h"

#include <algorithm>
#include <stdexcept>

namespace korvex {

int TLocaleStringList::Add(std::string_view text) {
  int index = 0;
  // A text that differs from a stored one only by case counts as present and is not added.
  // Otherwise Find leaves the insertion position in index.
  if (Find(text, index)) return index;
  items_.insert(items_.begin() + index, std::string(text));
  return index;
}

void TLocaleStringList::Delete(int index) {
  if (index < 0 || index >= Count()) throw std::out_of_range("TLocaleStringList index out of range");
  items_.erase(items_.begin() + index);
}

int TLocaleStringList::IndexOf(std::string_view text) const {
  int index = 0;
  return Find(text, index) ? index : -1;
}

void TLocaleStringList::Sort() {
  std::stable_sort(items_.begin(), items_.end(), [this](const std::string& a, const std::string& b) {
    return CompareTextLocale(localeId_, a.c_str(), b.c_str(), true, 0) < 0;
  });
}

int TLocaleStringList::CompareLocaleListItems(int first, int second) const {
  return CompareTextLocale(localeId_, (*this)[first].c_str(), (*this)[second].c_str(), true, 0);
}

bool TLocaleStringList::Find(std::string_view text, int& index) const {
  return Search(text, 0, MatchLength::kWhole, 0, index);
}

bool TLocaleStringList::FindWildcard(std::string_view text, int& index) const {
  return Search(text, 0, MatchLength::kWildcard, 0, index);
}

bool TLocaleStringList::FindPartial(std::string_view text, int& index, int length) const {
  // On entry index is the first position to search. It is passed by value as low, so writing the
  // result to it is harmless.
  return Search(text, index, MatchLength::kFixed, length, index);
}

bool TLocaleStringList::Search(std::string_view text, int low, MatchLength mode, int length,
                               int& index) const {
  // The comparison reads zero-terminated texts.
  const std::string key(text);
  if (low < 0) low = 0;
  int high = Count() - 1;
  bool found = false;
  while (low <= high) {
    const int mid = low + (high - low) / 2;
    const std::string& item = items_[static_cast<size_t>(mid)];
    int maxLength = 0;
    // A limit of 0 compares whole texts. In wildcard mode the item carries the star: "abc*" is
    // compared over 3 characters and matches the key "abcdef".
    if (mode == MatchLength::kFixed)
      maxLength = length;
    else if (mode == MatchLength::kWildcard && !item.empty() && item.back() == '*')
      maxLength = static_cast<int>(item.size()) - 1;
    const int c = CompareTextLocale(localeId_, item.c_str(), key.c_str(), true, maxLength);
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (c == 0) {
        // Since high is already mid - 1, low = mid ends the loop. With a partial length several
        // neighbours can match: for "ab", "ac", "ad" and one character of "a", the result is 1,
        // not 0.
        found = true;
        // Duplicates are never stored, so the first match ends the search.
        low = mid;
      }
    }
  }
  // Without a match this is where the key belongs: for "b" in "a", "c" it is 1.
  index = low;
  return found;
}

}  // namespace korvex
