// Custom SQL functions the program declares for the engine.
//
// Each declaration names the function (compared without regard to case),
// its result type and its parameter types. The engine component's
// Functions() holds them; the engine reads them when it starts, and the
// component's OnCustomFunction handler computes each call (the arguments
// as TKORVEXParams, params.h). Declarations change only while the engine
// is inactive ("Cannot perform this operation when the engine is active").
// Two declarations of one name: the first one counts.
//
// Errors (EDatabaseError): "Function '%s' not found", "No function result
// type for function '%s'", "Function parameter data type missing for
// function '%s'", and a declaration of more than 64 parameters is refused.
//
// Used by the thread that drives the engine.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/custom_functions.h"
#include "platform/core/field_defs.h"

namespace korvex {

class TKORVEXFunctions;

class TKORVEXFunction {
 public:
  explicit TKORVEXFunction(TKORVEXFunctions& owner) : owner_(&owner) {}
  TKORVEXFunction(const TKORVEXFunction&) = delete;
  TKORVEXFunction& operator=(const TKORVEXFunction&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(std::string_view name);
  varnis::platform::TFieldType ResultType() const { return resultType_; }
  void SetResultType(varnis::platform::TFieldType type);
  const std::vector<varnis::platform::TFieldType>& Params() const { return params_; }
  void SetParams(std::vector<varnis::platform::TFieldType> params);
  // The name, or "Function<n>".
  std::string DisplayName() const;

 private:
  TKORVEXFunctions* owner_;
  std::string name_;
  varnis::platform::TFieldType resultType_ = varnis::platform::TFieldType::ftUnknown;
  std::vector<varnis::platform::TFieldType> params_;
};

class TKORVEXFunctions {
 public:
  TKORVEXFunctions() = default;
  TKORVEXFunctions(const TKORVEXFunctions&) = delete;
  TKORVEXFunctions& operator=(const TKORVEXFunctions&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // The item, resolved: the first item of its name.
  TKORVEXFunction& Items(int index) const;
  TKORVEXFunction& Add(std::string_view name, varnis::platform::TFieldType resultType,
                       std::vector<varnis::platform::TFieldType> params = {});
  void Clear();
  void Assign(const TKORVEXFunctions& source);
  // Null when no item has the name.
  TKORVEXFunction* FindFunction(std::string_view name) const;
  // Raises "Function '%s' not found".
  TKORVEXFunction& FunctionByName(std::string_view name) const;
  // One engine entry per declaration, in order.
  void BuildTable(TCustomFunctionTable& table, size_t maximum) const;
  // Raises while the engine is active.
  static void CheckEngineInactive();

 private:
  std::vector<std::unique_ptr<TKORVEXFunction>> items_;
};

}  // namespace korvex
