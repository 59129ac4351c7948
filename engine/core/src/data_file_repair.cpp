// Verification and repair of the data file's header and field descriptors.
//
// One walk over the descriptors and the header finds every defect in a fixed
// order; Verify stops at the first one it cares about with 8961, Repair
// reports each one through the log and, in repair mode, corrects it in
// memory so that the checks after it see the corrected value.
#include "engine/core/data_file.h"

#include "engine/core/engine.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"
#include "platform/core/byte_codec.h"

#include <algorithm>
#include <functional>
#include <string>

namespace korvex {

using varnis::platform::DecodeFixed16;
using varnis::platform::EncodeFixed16;

namespace {

constexpr size_t kNameMax = 60;
constexpr std::string_view kInTableHeader = " in table header";
constexpr std::string_view kFixed = ", error fixed";
constexpr std::string_view kCannotFix = ", error cannot be fixed";

enum class Defect {
  kBlankName,
  kFirstCharacter,
  kNameTooLong,
  kDuplicateNumber,  // checked by Verify only
  kDuplicateName,
  kUnknownType,
  kLengthTooLarge,
  kLengthZero,  // reported by Repair only
  kLengthNotZero,
  kDefaultValue,
  kMinimumValue,
  kMaximumValue,
  kDecimals,
  kOffset,
  kNumber,
  kRecordLength,
  kAlignment,
  kRecordCount,
  kFreeRecord,
  kBlobFieldCount,  // reported by Repair only
};

// A finding: its kind and its message parts (before + name + after, and
// the suffix in repair mode). Returns true when the walk should correct it.
using DefectSink = std::function<bool(Defect, std::string_view before, std::string_view name,
                                      std::string_view after, std::string_view suffix)>;

bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

std::string Trimmed(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(UpperCaseChar(static_cast<unsigned char>(c)));
  return upper;
}

int16_t NumberOf(const TFieldDesc& desc) {
  return static_cast<int16_t>(DecodeFixed16(&desc.Bytes()[kFieldDescNumberOffset]));
}
void SetNumber(TFieldDesc& desc, int16_t number) {
  EncodeFixed16(&desc.Bytes()[kFieldDescNumberOffset], static_cast<uint16_t>(number));
}
// The stored length byte of the name; above 60 on a damaged descriptor.
size_t NameLength(const TFieldDesc& desc) { return desc.Bytes()[kFieldDescNameOffset]; }
std::string NameOf(const TFieldDesc& desc) {
  return DecodeShortText(&desc.Bytes()[kFieldDescNameOffset], kNameMax);
}
void SetName(TFieldDesc& desc, std::string_view name) {
  EncodeShortText(&desc.Bytes()[kFieldDescNameOffset], kNameMax, name);
}
std::string TextAt(const TFieldDesc& desc, size_t offset) {
  return DecodeShortText(&desc.Bytes()[offset], 100);
}
void ClearTextAt(TFieldDesc& desc, size_t offset) {
  EncodeShortText(&desc.Bytes()[offset], 100, {});
}
uint16_t RecordOffsetOf(const TFieldDesc& desc) {
  return DecodeFixed16(&desc.Bytes()[kFieldDescRecordOffsetOffset]);
}

// Whether another field's trimmed name equals `name`, ignoring case.
bool NameTaken(const std::vector<TFieldDesc>& fields, size_t self, std::string_view name) {
  for (size_t j = 0; j < fields.size(); ++j)
    if (j != self && SameTextIgnoringCase(Trimmed(NameOf(fields[j])), name)) return true;
  return false;
}

// A replacement for a duplicate name that passes the name rules at the next
// verification: "_", the field number, "_", then the old name, cut to 60;
// a running number is added while another field has the result.
std::string UniqueRepairedName(const std::vector<TFieldDesc>& fields, size_t self,
                               int16_t number, std::string_view oldName) {
  const std::string tag = "_" + std::to_string(number) + "_";
  std::string candidate = (tag + std::string(oldName)).substr(0, kNameMax);
  for (size_t k = 2; NameTaken(fields, self, candidate); ++k)
    candidate = (tag + std::to_string(k) + "_" + std::string(oldName)).substr(0, kNameMax);
  return candidate;
}

}  // namespace

// The walk shared by Verify and Repair. The physical sizes and scales are
// recomputed in memory in every mode.
static void WalkDataStructure(TDataFile& file, std::vector<TFieldDesc>& fields,
                              TTableFileHeader& header, const DefectSink& sink) {
  uint32_t running = kRecordFieldsOffset;
  for (size_t index = 0; index < fields.size(); ++index) {
    TFieldDesc& desc = fields[index];
    const int position = static_cast<int>(index + 1);
    ComputeFieldSize(desc);
    ComputeFieldScale(desc);
    const int16_t number = NumberOf(desc);
    const uint8_t type = desc.Type();

    if (NameLength(desc) == 0) {
      if (sink(Defect::kBlankName,
               "Invalid field name (blank) for field # " + std::to_string(number) +
                   std::string(kInTableHeader),
               {}, {}, kFixed))
        SetName(desc, "Repaired_Fld" + std::to_string(number));
    }
    std::string name = NameOf(desc);
    if (!name.empty() && !IsNameStart(static_cast<unsigned char>(name[0]))) {
      if (sink(Defect::kFirstCharacter, "Invalid field name (first character) for field ", name,
               kInTableHeader, kFixed)) {
        SetName(desc, ("_" + name).substr(0, kNameMax));
        name = NameOf(desc);
      }
    }
    if (NameLength(desc) > kNameMax) {
      if (sink(Defect::kNameTooLong, "Invalid field name (too long) for field ", name,
               kInTableHeader, kFixed))
        SetName(desc, name);
    }
    for (size_t j = 0; j < fields.size(); ++j)
      if (j != index && NumberOf(fields[j]) == number) {
        sink(Defect::kDuplicateNumber, {}, {}, {}, {});
        break;
      }
    if (NameTaken(fields, index, Upper(name))) {
      if (sink(Defect::kDuplicateName, "Invalid field name (duplicate) for field ", name,
               kInTableHeader, kFixed)) {
        SetName(desc, UniqueRepairedName(fields, index, number, name));
        name = NameOf(desc);
      }
    }
    if (type == 0)
      sink(Defect::kUnknownType, "Invalid field data type (Unknown) for field ", name,
           kInTableHeader, kCannotFix);
    if (HasDeclaredLength(type)) {
      const uint16_t size = desc.DeclaredSize();
      const uint16_t limit =
          (type == kFieldString && desc.Subtype() == kSubtypeWideText) ? kMaxWideStringLength
                                                                      : kMaxStringLength;
      const std::string after = std::string(kInTableHeader) + " (" + std::to_string(size) + ")";
      if (size > limit) {
        if (sink(Defect::kLengthTooLarge, "Invalid field length for field ", name, after,
                 kFixed)) {
          desc.SetDeclaredSize(limit);
          ComputeFieldSize(desc);
        }
      } else if (size == 0) {
        sink(Defect::kLengthZero, "Invalid field length for field ", name, after, kCannotFix);
      }
    } else if (desc.DeclaredSize() != 0) {
      if (sink(Defect::kLengthNotZero, "Invalid field length for field ", name, kInTableHeader,
               kFixed)) {
        desc.SetDeclaredSize(0);
        ComputeFieldSize(desc);
      }
    }
    struct ValueCheck {
      Defect defect;
      size_t offset;
      const char* text;
    };
    static constexpr ValueCheck kValueChecks[] = {
        {Defect::kDefaultValue, kFieldDescDefaultOffset, "Invalid default value for field "},
        {Defect::kMinimumValue, kFieldDescMinimumOffset, "Invalid minimum value for field "},
        {Defect::kMaximumValue, kFieldDescMaximumOffset, "Invalid maximum value for field "},
    };
    for (const ValueCheck& check : kValueChecks)
      if (!IsValidConstraintText(TextAt(desc, check.offset), type))
        if (sink(check.defect, check.text, name, kInTableHeader, kFixed))
          ClearTextAt(desc, check.offset);
    if (desc.DeclaredScale() != 0 && type != kFieldBcd) {
      if (sink(Defect::kDecimals, "Invalid field decimals for field ", name, kInTableHeader,
               kFixed)) {
        desc.SetDeclaredScale(0);
        ComputeFieldScale(desc);
      }
    }
    if (RecordOffsetOf(desc) != running) {
      if (sink(Defect::kOffset, "Invalid field offset for field ", name, kInTableHeader, kFixed))
        EncodeFixed16(&desc.Bytes()[kFieldDescRecordOffsetOffset], static_cast<uint16_t>(running));
    }
    if (number != position) {
      if (sink(Defect::kNumber, "Invalid field number for field ", name, kInTableHeader, kFixed))
        SetNumber(desc, static_cast<int16_t>(position));
    }
    running += desc.StorageSize() + 1u;
  }

  // The header.
  const uint32_t rounded = (running + 7) / 8 * 8;
  if (header.GetU16(kDataRecordSizeOffset) != rounded) {
    if (rounded > kMaxRecordSize) {
      // The descriptors describe a record no header can hold.
      sink(Defect::kRecordLength, "Invalid physical record length in table header", {}, {},
           kCannotFix);
    } else if (sink(Defect::kRecordLength, "Invalid physical record length in table header", {},
                    {}, kFixed)) {
      header.SetU16(kDataRecordSizeOffset, static_cast<uint16_t>(rounded));
    }
  }
  if (header.GetU16(kDataRecordSizeOffset) > 0) {
    const int64_t records = file.CheckUnitAlignment([&sink] {
      return sink(Defect::kAlignment, "Physical records not aligned on even record size boundaries",
                  {}, {}, kFixed);
    });
    if (header.NextUnit() != records + 1) {
      if (sink(Defect::kRecordCount, "Physical record count not correct", {}, {}, kFixed))
        header.SetNextUnit(static_cast<int32_t>(std::min<int64_t>(records + 1, INT32_MAX)));
    }
    const int32_t freeHead = header.FreeChainHead();
    if (freeHead < 0 || freeHead > records) {
      if (sink(Defect::kFreeRecord, "Invalid next free record pointer", {}, {}, kFixed))
        header.SetFreeChainHead(0);
    }
  }
  uint16_t blobFields = 0;
  for (const TFieldDesc& desc : fields)
    if (desc.Type() == kFieldBlob) ++blobFields;
  if (header.GetU16(kDataBlobFieldCountOffset) != blobFields) {
    if (sink(Defect::kBlobFieldCount, "Invalid BLOB field count in table header", {}, {}, kFixed))
      header.SetU16(kDataBlobFieldCountOffset, blobFields);
  }
}

bool TDataFile::HasUsableLocale() const {
  const uint32_t locale = GetLocaleID();
  return locale == kAnsiLocaleId || IsInstalledLocale(locale);
}

void TDataFile::Verify() {
  if (!HasUsableLocale()) RaiseTableError(KORVEX_CANNOTLOADLDDRV);
  // Verify reads and judges; it corrects nothing, so it walks a copy of the
  // header and lets the descriptors keep only their recomputed sizes.
  TTableFileHeader header = header_;
  WalkDataStructure(*this, descriptors_, header,
                    [this](Defect defect, std::string_view, std::string_view, std::string_view,
                           std::string_view) -> bool {
                      if (defect == Defect::kLengthZero || defect == Defect::kBlobFieldCount)
                        return false;
                      RaiseTableError(KORVEX_HEADERCORRUPT);
                    });
}

bool TDataFile::Repair(const TRepairLog& log, bool verifyOnly) {
  TRepairFindings findings(log, verifyOnly);
  // Which locale the table had cannot be told from a damaged id; the
  // default one lets it open again (the indexes are rebuilt for its order).
  if (!HasUsableLocale() &&
      findings.Report("Invalid locale ID " + std::to_string(GetLocaleID()) + std::string(kInTableHeader), kFixed))
    header_.SetU32(kDataLocaleOffset, kAnsiLocaleId);
  WalkDataStructure(*this, descriptors_, header_,
                    [&findings](Defect defect, std::string_view before, std::string_view name,
                                std::string_view after, std::string_view suffix) {
                      if (defect == Defect::kDuplicateNumber) return false;
                      return findings.Report(before, name, after, suffix);
                    });
  if (!verifyOnly) {
    header_.SetVersion(kTableFileVersion);
    header_.SetFreeChainHead(0);
    SetHeaderDirty();
    descriptorsChanged_ = true;
  }
  return findings.Sound();
}

}  // namespace korvex
