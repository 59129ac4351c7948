// The custom-function table: loading at start-up, lookup, limits and the
// custom-function hook.

#include "engine/core/custom_functions.h"

#include "engine/core/engine.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

// Builds an entry with result type 3, which the tests use to recognise it. ParamCount is stored as
// given, even above the limit, so that the table's own check can be tested.
TCustomFunction Function(std::string name, uint8_t paramCount = 0) {
  TCustomFunction f;
  f.Name = std::move(name);
  f.ResultType = 3;
  f.ParamCount = paramCount;
  // The second bound keeps the loop inside the Params array: for 65 parameters, 64 are filled
  // while ParamCount still says 65.
  for (uint8_t i = 0; i < paramCount && i < kMaxCustomFunctionParams; ++i) f.Params[i] = {1, 2};
  return f;
}

// With neither loader nor hook set, lookups give null and a call gives no value; neither is an
// error.
TEST(CustomFunctions, WithoutALoaderTheTableStaysEmpty) {
  TDataEngine engine;
  engine.Startup("korvex.lck", TServerSettings{});
  EXPECT_EQ(engine.Functions().Count(), 0);
  for (const char* name : {"", "MYFUNC", "Upper"}) EXPECT_EQ(engine.FindFunction(name), nullptr);
  EXPECT_FALSE(engine.DoCustomFunction({.Name = "MYFUNC"}).has_value());
}

TEST(CustomFunctions, LoadedAtStartupFoundWithoutRegardToCaseFreedAtShutdown) {
  TDataEngine engine;
  int loads = 0;
  // The loader runs once in each Startup and is told how many functions the table can hold.
  engine.SetFunctionsLoader([&](TCustomFunctionTable& table, size_t maximum) {
    ++loads;
    EXPECT_EQ(maximum, 1023u);
    EXPECT_EQ(table.Count(), 0);  // a fresh table every start
    table.Add(Function("MyFunc", 2));
    table.Add(Function("T\xE4glich"));
    // Equal names are accepted and both count. The different result type shows which of the two a
    // lookup returns.
    TCustomFunction second = Function("MYFUNC");
    second.ResultType = 9;
    table.Add(second);
  });
  engine.Startup("korvex.lck", TServerSettings{});
  EXPECT_EQ(loads, 1);
  ASSERT_EQ(engine.Functions().Count(), 3);

  const TCustomFunction* found = engine.FindFunction("MYFUNC");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Name, "MyFunc");  // the first of equal names
  EXPECT_EQ(found->ResultType, 3);
  EXPECT_EQ(found->ParamCount, 2);
  EXPECT_EQ(found->Params[1].DataType, 1);
  // Entries past ParamCount stay zero; only Params[0] and Params[1] were filled.
  EXPECT_EQ(found->Params[2].DataType, 0);
  // The same pointer, not just an equal entry: every spelling leads to the first one added.
  EXPECT_EQ(engine.FindFunction("myfunc"), found);
  EXPECT_EQ(engine.FindFunction("MyFun"), nullptr);
  // Windows-1252 letters fold too: "ä" (0xE4) and "Ä" (0xC4).
  EXPECT_NE(engine.FindFunction("T\xC4GLICH"), nullptr);

  // Shutdown empties the table, so found must not be used from here on.
  engine.Shutdown();
  EXPECT_EQ(engine.Functions().Count(), 0);
  EXPECT_EQ(engine.FindFunction("MYFUNC"), nullptr);
  // The loader stays set across a shutdown. The count is 3 again and not 6, because the table is
  // filled from empty.
  engine.Startup("korvex.lck", TServerSettings{});
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(engine.Functions().Count(), 3);
}

TEST(CustomFunctions, TableRefusesWhatItCannotHold) {
  TCustomFunctionTable table;
  const struct {
    const char* name;
    TCustomFunction function;
    bool accepted;
  } cases[] = {
      {"empty name", Function(""), false},
      {"128 characters", Function(std::string(128, 'F')), true},
      {"129 characters", Function(std::string(129, 'F')), false},
      {"64 parameters", Function("P64", 64), true},
      {"65 parameters", Function("P65", 65), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one table, so each compares with the count just before it; a refused entry
    // must leave that count unchanged.
    const uint16_t before = table.Count();
    EXPECT_EQ(table.Add(c.function), c.accepted);
    EXPECT_EQ(table.Count(), before + (c.accepted ? 1 : 0));
  }
  // The two entries accepted above would take two of the 1023 places, and the loop would then fail
  // at i = 1021.
  table.Clear();
  for (size_t i = 0; i < kMaxCustomFunctions; ++i) {
    ASSERT_TRUE(table.Add(Function("F" + std::to_string(i))));
  }
  EXPECT_FALSE(table.Add(Function("OneTooMany")));
  EXPECT_EQ(table.Count(), 1023);
  // Numbering starts at 0, so F1022 is the last of the 1023 entries.
  EXPECT_NE(table.Find("f1022"), nullptr);
}

TEST(CustomFunctions, HookReceivesTheCallAndGivesTheResult) {
  TDataEngine engine;
  const std::vector<uint8_t> descriptors(2 * 768, 0);
  // The first byte says whether there is a value and the next one carries it: 1, 42 makes the hook
  // return 84.
  const std::vector<uint8_t> values = {1, 42, 0, 0, 0};
  engine.SetOnCustomFunction(
      [&](const TCustomFunctionCall& call) -> std::optional<std::vector<uint8_t>> {
        EXPECT_EQ(call.Name, "DOUBLE");
        EXPECT_EQ(call.ParamCount, 2);
        EXPECT_EQ(call.ParamDescriptors.size(), descriptors.size());
        EXPECT_EQ(call.ResultType, 3);
        if (call.ParamValues[0] == 0) return std::nullopt;  // NULL in, NULL out
        return std::vector<uint8_t>{static_cast<uint8_t>(call.ParamValues[1] * 2)};
      });
  TCustomFunctionCall call{.Name = "DOUBLE",
                           .ParamCount = 2,
                           .ParamDescriptors = descriptors,
                           .ParamValues = values,
                           .ResultType = 3};
  const auto result = engine.DoCustomFunction(call);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::vector<uint8_t>{84});

  // A leading 0 marks NULL, and the hook's nullopt reaches the caller as a missing result.
  const std::vector<uint8_t> nullValues = {0, 0, 0, 0, 0};
  call.ParamValues = nullValues;
  EXPECT_FALSE(engine.DoCustomFunction(call).has_value());

  engine.SetOnCustomFunction(nullptr);
  // The non-NULL values are put back so that the missing result can only come from the removed
  // hook.
  call.ParamValues = values;
  EXPECT_FALSE(engine.DoCustomFunction(call).has_value());
}

}  // namespace
}  // namespace korvex
