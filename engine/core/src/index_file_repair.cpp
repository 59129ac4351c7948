// TIndexFile::Verify and TIndexFile::Repair: the checks of the index file's
// header and descriptors, their messages and corrections.
//
// Repair reports the same findings in both modes (only the suffix differs),
// except that in repair mode a corrected item is checked as corrected. The
// pages themselves are not looked at here: when Repair returns false the
// table-level repair empties the file and rebuilds every index from the
// records, which also mends the free page pointer and the root pages that
// are reported but left alone here.
//
// Decisions beyond the bare rules, so that a repaired file passes the next
// verification:
// - a renamed secondary index gets a name no other secondary index has
//   ("_" put in front until it is free, else "_<slot>_<n>");
// - a key field removed from an index takes its descending flag with it;
// - a BLOB key field, and a key field of the text index that is neither a
//   string nor a MEMO field, is reported and removed like a field number
//   that no data field has: the verification refuses both, and without
//   this no repair could ever make such a table open again.
#include <string>

#include "engine/core/index_file.h"
#include "engine/core/src/index_names.h"
#include "engine/core/src/key_field_rules.h"
#include "engine/support/field_types.h"
#include "engine/support/index_key.h"
#include "engine/support/text_helpers.h"

namespace korvex {

namespace {

constexpr std::string_view kFixed = ", error fixed";
constexpr std::string_view kFieldRemoved = ", error fixed and field removed from index";
constexpr std::string_view kIndexRemoved = ", error fixed and index removed";

std::string Cut(std::string text) {
  if (text.size() > static_cast<size_t>(kMaxIndexNameLength)) text.resize(kMaxIndexNameLength);
  return text;
}

// Removes key field `position`: the later numbers and flags move down one
// place, the last becomes 0.
void RemoveKeyField(TIndexDesc& desc, int position) {
  for (int i = position; i + 1 < kMaxIndexKeyFields; ++i) {
    desc.SetFieldNumber(i, desc.FieldNumber(i + 1));
    desc.SetFieldDescending(i, desc.FieldDescending(i + 1));
  }
  desc.SetFieldNumber(kMaxIndexKeyFields - 1, 0);
  desc.SetFieldDescending(kMaxIndexKeyFields - 1, false);
}

}  // namespace

// ---- Verify -------------------------------------------------------------------------------

void TIndexFile::Verify() {
  const KeyFieldRules rules([this](int16_t number) { return owner_.FieldDescByNumber(number); }, pageSize_);
  if (!IsValidPage(GetFirstFreePage())) RaiseHeaderCorrupt();
  const int count = std::min<int>(GetIndexCount(), kMaxSecondaryIndexes);
  for (int i = 0; i <= count; ++i) {
    const TIndexDesc& desc = descriptors_[static_cast<size_t>(i)];
    if (i >= 1) {
      if (NameStartsBadly(desc.Name()) || desc.NameLength() > kMaxIndexNameLength) RaiseHeaderCorrupt();
      const std::string trimmed = TrimName(desc.Name());
      for (int j = 1; j <= count; ++j)
        if (j != i && SameTextIgnoringCase(TrimName(descriptors_[static_cast<size_t>(j)].Name()), trimmed))
          RaiseHeaderCorrupt();
    } else if (desc.NameLength() != 0 || !desc.Unique() || desc.FieldNumber(0) == 0) {
      RaiseHeaderCorrupt();
    }
    if (desc.FieldCount() == 0 || desc.FieldCount() > kMaxIndexKeyFields) RaiseHeaderCorrupt();
    for (int j = 0; j < kMaxIndexKeyFields; ++j) {
      const int16_t number = desc.FieldNumber(j);
      if (number == 0 ? NonZeroAfter(desc, j) : !rules.Usable(number)) RaiseHeaderCorrupt();
    }
    if (!rules.KeySizeValid(rules.KeySizeOf(desc))) RaiseHeaderCorrupt();
    if (!IsValidPage(GetRootPage(i)) || !IsValidPage(GetDataRootPage(i))) RaiseHeaderCorrupt();
  }

  const TIndexDesc& text = descriptors_[kTextIndexNumber];
  if (text.FieldCount() > kMaxIndexKeyFields) RaiseHeaderCorrupt();
  if (!SameTextIgnoringCase(text.Name(), kTextIndexName) || text.KeySize() != kTextIndexKeySizeValue ||
      text.Compression() != kCompressFull || !text.NoKeyStatistics())
    RaiseHeaderCorrupt();
  for (int j = 0; j < kMaxIndexKeyFields; ++j) {
    const int16_t number = text.FieldNumber(j);
    if (number == 0 ? NonZeroAfter(text, j) : !rules.IsText(number)) RaiseHeaderCorrupt();
  }
  if (!IsValidPage(GetRootPage(kTextIndexNumber)) || !IsValidPage(GetDataRootPage(kTextIndexNumber)))
    RaiseHeaderCorrupt();
}

// ---- Repair ----------------------------------------------------------------------------------

void TIndexFile::Repair() { Repair(TRepairLog{}, false); }

bool TIndexFile::Repair(const TRepairLog& log, bool verifyOnly) {
  TRepairFindings findings(log, verifyOnly);
  const KeyFieldRules rules([this](int16_t number) { return owner_.FieldDescByNumber(number); }, pageSize_);
  const int count = std::min<int>(GetIndexCount(), kMaxSecondaryIndexes);

  // Whether another secondary index than `self` is named `name` (trimmed,
  // without regard to case).
  const auto nameTaken = [&](std::string_view name, int self) {
    const std::string trimmed = UpperName(TrimName(name));
    for (int j = 1; j <= count; ++j)
      if (j != self && SameTextIgnoringCase(TrimName(descriptors_[static_cast<size_t>(j)].Name()), trimmed))
        return true;
    return false;
  };
  const auto uniqueName = [&](int self, const std::string& name) {
    std::string candidate = Cut("_" + name);
    for (int tries = 0; nameTaken(candidate, self) && tries < kMaxIndexNameLength; ++tries)
      candidate = Cut("_" + candidate);
    for (int n = 1; nameTaken(candidate, self); ++n)
      candidate = "_" + std::to_string(self) + "_" + std::to_string(n);
    return candidate;
  };

  // The key field checks of one index; returns the number of key fields found.
  const auto checkFields = [&](TIndexDesc& desc, bool textIndex) {
    int found = 0;
    for (int j = 0; j < kMaxIndexKeyFields;) {
      const int16_t number = desc.FieldNumber(j);
      bool bad = false;
      if (number == 0) {
        if (!NonZeroAfter(desc, j)) break;
        bad = true;
      } else {
        bad = textIndex ? !rules.IsText(number) : !rules.Usable(number);
      }
      if (bad) {
        const std::string before = "Invalid field number " + std::to_string(number) + " in index ";
        if (findings.Report(before, desc.Name(), {}, kFieldRemoved)) {
          RemoveKeyField(desc, j);
          continue;  // the next field now stands at j
        }
      } else {
        ++found;
      }
      ++j;
    }
    return found;
  };
  const auto checkCountAndPages = [&](int i, TIndexDesc& desc, int found) {
    if (desc.FieldCount() != found) {
      const std::string before =
          "Invalid key field count of " + std::to_string(desc.FieldCount()) + " for index ";
      if (findings.Report(before, desc.Name(), {}, kFixed)) desc.SetFieldCount(static_cast<uint8_t>(found));
    }
    if (!IsValidPage(GetRootPage(i)))
      findings.Report("Invalid root page pointer for index ", desc.Name(), {}, kFixed);
    if (!IsValidPage(GetDataRootPage(i)))
      findings.Report("Invalid data root page pointer for index ", desc.Name(), {}, kFixed);
  };

  if (!IsValidPage(GetFirstFreePage())) findings.Report("Invalid free index page pointer", kFixed);

  for (int i = 0; i <= count; ++i) {
    TIndexDesc& desc = descriptors_[static_cast<size_t>(i)];
    desc.SetMarkedForRemoval(false);
    if (i >= 1) {
      if (NameStartsBadly(desc.Name()) &&
          findings.Report("Invalid index name for index ", desc.Name(), {}, kFixed))
        desc.SetName(Cut("_" + desc.Name()));
      if (desc.NameLength() > kMaxIndexNameLength &&
          findings.Report("Invalid index name (too long) for index ", desc.Name(), {}, kFixed))
        desc.SetName(desc.Name());
      if (nameTaken(desc.Name(), i) &&
          findings.Report("Duplicate index name for index ", desc.Name(), {}, kFixed))
        desc.SetName(uniqueName(i, desc.Name()));
    } else if (desc.NameLength() != 0 || !desc.Unique() || desc.FieldNumber(0) == 0) {
      if (findings.Report("Invalid primary index definition", kFixed)) {
        if (desc.FieldNumber(0) == 0) {
          desc = TIndexDesc::DefaultPrimary();
        } else {
          desc.SetName({});
          desc.SetUnique(true);
        }
      }
    }

    const int found = checkFields(desc, false);
    const int keySize = rules.KeySizeOf(desc);
    if (!rules.KeySizeValid(keySize)) {
      const std::string before = "Invalid key size of " + std::to_string(keySize) + " for index ";
      if (findings.Report(before, desc.Name(), {}, kIndexRemoved)) desc.SetMarkedForRemoval(true);
    } else {
      const int expected = keySize + (desc.Unique() ? 0 : static_cast<int>(kRecordIdKeySize));
      if (desc.KeySize() != expected) {
        const std::string before = "Invalid key size of " + std::to_string(desc.KeySize()) + " for index ";
        if (findings.Report(before, desc.Name(), {}, kFixed))
          desc.SetKeySize(static_cast<uint16_t>(expected));
      }
    }
    checkCountAndPages(i, desc, found);
  }

  TIndexDesc& text = descriptors_[kTextIndexNumber];
  if (!SameTextIgnoringCase(text.Name(), kTextIndexName) || text.KeySize() != kTextIndexKeySizeValue ||
      text.Compression() != kCompressFull || !text.NoKeyStatistics()) {
    if (findings.Report("Invalid index definition for index ", text.Name(), {}, kFixed)) {
      text.SetName(kTextIndexName);
      text.SetKeySize(kTextIndexKeySizeValue);
      text.SetCompression(kCompressFull);
      text.SetNoKeyStatistics(true);
    }
  }
  checkCountAndPages(kTextIndexNumber, text, checkFields(text, true));

  if (!verifyOnly) {
    for (int i = count; i >= 1; --i)
      if (descriptors_[static_cast<size_t>(i)].MarkedForRemoval()) RemoveIndex(i, true);
    if (descriptors_[kPrimaryIndexNumber].MarkedForRemoval()) {
      RemoveIndex(kPrimaryIndexNumber, false);
      descriptors_[kPrimaryIndexNumber] = TIndexDesc::DefaultPrimary();
    }
    header_.SetVersion(kTableFileVersion);
    SetHeaderChanged();
    descriptorsChanged_ = true;
  }
  return findings.Sound();
}

}  // namespace korvex
