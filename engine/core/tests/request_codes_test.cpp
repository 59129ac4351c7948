// Remote request codes and their names.

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/request_codes.h"

namespace korvex {
namespace {

// Checks the lookup from request code to name in three ways: picked codes against literal names,
// the whole 16-bit range for doubled names, and a few named constants. An unknown code gives an
// empty name, which the full scan relies on to skip the gaps.
TEST(RequestCodes, NamesOfKnownAndUnknownCodes) {
  const struct {
    uint16_t code;
    const char* name;
  } cases[] = {
      {0, "REQUEST_CONNECTPARAMS"},
      {1, "REQUEST_PING"},
      {41, "REQUEST_DELALLMEMTABLES"},
      {133, "REQUEST_RESTORE"},
      {451, "REQUEST_TABLESIZE"},
      {770, "REQUEST_GETFILTEROPTIMIZELEVEL"},
      {1171, "REQUEST_GETMAINTHREADCACHESIZE"},
      {1181, "REQUEST_GETADMINTHREADCACHESIZE"},
      {1251, "REQUEST_PROCEDURE"},
      {1310, "REQUEST_READABSOLUTERECORDBLOCK"},
      {1360, "REQUEST_DELETERECORDBLOCK"},
      // Not requests of the protocol.
      {2, ""},
      {460, ""},
      {840, ""},
      {845, ""},
      {1260, ""},
      {1361, ""},
      {65535, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(GetRequestName(c.code), c.name);
  }
}

TEST(RequestCodes, EveryCodeHasOneDistinctName) {
  std::set<std::string> names;
  // The counter is wider than the code: a uint16_t would wrap from 65535 to 0 and the loop would
  // never end.
  for (uint32_t code = 0; code <= 0xFFFF; ++code) {
    const std::string name = GetRequestName(static_cast<uint16_t>(code));
    if (name.empty()) continue;
    EXPECT_EQ(name.rfind("REQUEST_", 0), 0u) << code;
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  // Ties the count constant to the lookup, so a code added to only one of them fails here.
  EXPECT_EQ(names.size(), static_cast<size_t>(kRequestCodeCount));
}

TEST(RequestCodes, ConstantsMatchTheirNames) {
  EXPECT_EQ(GetRequestName(REQUEST_LOGIN), "REQUEST_LOGIN");
  EXPECT_EQ(GetRequestName(REQUEST_EXECUTESTMT), "REQUEST_EXECUTESTMT");
  EXPECT_EQ(GetRequestName(REQUEST_GETUTCDATETIME), "REQUEST_GETUTCDATETIME");
}

}  // namespace
}  // namespace korvex
