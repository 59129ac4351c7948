// libFuzzer target for the reader of received exchange streams: what the
// planning program puts on the clipboard.
//
// Input: one byte that picks the record (its value modulo 5), then the
// stream as it lies on the clipboard.
//
// Reading must succeed or raise the stream error. A stream that was read is
// written again, and that stream must read back to the same bytes; the
// address and information fields of what was read are then looked up as the
// document assistants do. Anything else (a crash, a sanitizer report,
// another exception) is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "app/exchange.h"

namespace {

using namespace varnis::app;

std::unique_ptr<varnis::platform::Component> Record(uint8_t pick) {
  switch (pick % 5) {
    case 0: return std::make_unique<TOT_SiGeExchange>();
    case 1: return std::make_unique<TOT_UnterExchange>();
    case 2: return std::make_unique<TOT_SymbolExchange>();
    case 3: return std::make_unique<TOT_ProjectDataExchange>();
    default: return std::make_unique<TOT_SiGeInfoDataExchange>();
  }
}

void LookUpFields(varnis::platform::Component& record) {
  if (auto* project = dynamic_cast<TOT_ProjectDataExchange*>(&record)) {
    project->Addresses.clear();
    for (const char* role : kAddressRoles) SplitProjectAddresses(*project, role);
    for (const char* role : kAddressRoles)
      for (int index = 0; index < 3; ++index) {
        project->FormatAddress(role, index);
        project->GetAddressField(role, index, 255);
      }
  } else if (auto* info = dynamic_cast<TOT_SiGeInfoDataExchange*>(&record)) {
    for (int index = 0; index < static_cast<int>(info->SiGeInfoList.size()) && index < 8; ++index)
      for (int field = 0; field < 8; ++field) {
        try {
          info->GetSiGeInfoField(index, field);
        } catch (const std::out_of_range&) {
          // a field beyond the line, as the string list reports it
        }
      }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  auto record = Record(data[0]);
  try {
    ReadExchange(stream, *record);
  } catch (const varnis::platform::ComponentStreamError&) {
    return 0;
  }
  const std::string written = WriteExchange(*record);
  auto again = Record(data[0]);
  ReadExchange(written, *again);
  if (WriteExchange(*again) != written) std::abort();
  LookUpFields(*record);
  return 0;
}
