// The custom-function table and the engine object's custom-function hook.

#include "engine/core/custom_functions.h"

#include "engine/core/engine.h"
#include "engine/support/locale.h"

namespace korvex {

// Keeps its own copy of the function. A refusal returns false and leaves the table as it was: the
// table is full, the name is empty or too long, or there are too many parameters. Names are not
// compared with existing entries, so a duplicate is stored but stays hidden behind the earlier one
// in Find.
bool TCustomFunctionTable::Add(const TCustomFunction& function) {
  if (entries_.size() >= kMaxCustomFunctions) return false;
  if (function.Name.empty() || function.Name.size() > kMaxCustomFunctionNameLength) return false;
  if (function.ParamCount > kMaxCustomFunctionParams) return false;
  // Each entry is a separate heap object, so a pointer handed out by Find stays valid while
  // entries_ grows.
  auto entry = std::make_unique<TCustomFunction>(function);
  // Parameter slots past ParamCount are reset, so leftovers in the caller's struct are not kept.
  // With ParamCount 2, slots 2 and up become empty.
  for (size_t i = entry->ParamCount; i < kMaxCustomFunctionParams; ++i) entry->Params[i] = {};
  entries_.push_back(std::move(entry));
  return true;
}

// Linear search without regard to case; the first match in order of adding wins. The table keeps
// ownership of the result.
const TCustomFunction* TCustomFunctionTable::Find(std::string_view name) const {
  for (const auto& entry : entries_) {
    if (SameTextIgnoringCase(entry->Name, name)) return entry.get();
  }
  return nullptr;
}

void TDataEngine::SetFunctionsLoader(TFunctionsLoaderHook hook) {
  functionsLoader_ = std::move(hook);
}

void TDataEngine::SetOnCustomFunction(TCustomFunctionHook hook) {
  onCustomFunction_ = std::move(hook);
}

// Clearing first makes a reload replace the old set instead of adding to it. Without a loader the
// table stays empty. Pointers obtained earlier from FindFunction must not be used after this.
void TDataEngine::LoadFunctions() {
  functions_.Clear();
  if (functionsLoader_) functionsLoader_(functions_, kMaxCustomFunctions);
}

void TDataEngine::FreeFunctions() { functions_.Clear(); }

const TCustomFunction* TDataEngine::FindFunction(std::string_view name) const {
  return functions_.Find(name);
}

// An empty result also stands for "no hook is set"; otherwise the hook's answer is passed on
// unchanged.
std::optional<std::vector<uint8_t>> TDataEngine::DoCustomFunction(
    const TCustomFunctionCall& call) {
  if (!onCustomFunction_) return std::nullopt;
  return onCustomFunction_(call);
}

// ---- The engine's functions for the expression language ------------------------

std::optional<TCustomFunctionSignature> TEngineFunctions::FindCustomFunction(std::string_view name) const {
  const TCustomFunction* function = engine_->FindFunction(name);
  if (function == nullptr) return std::nullopt;
  return TCustomFunctionSignature{function->ResultType, function->ResultSubType, function->ParamCount};
}

// An unknown name gives no value, while a known function without parameters gives an empty list.
std::optional<std::vector<TExpOperandType>> TEngineFunctions::FunctionParameters(std::string_view name) const {
  const TCustomFunction* function = engine_->FindFunction(name);
  if (function == nullptr) return std::nullopt;
  std::vector<TExpOperandType> params;
  for (size_t i = 0; i < function->ParamCount; ++i)
    params.push_back({function->Params[i].DataType, function->Params[i].SubType});
  return params;
}

// The value is the parameter count, so 0 is a valid find and differs from no value.
std::optional<int32_t> TEngineFunctions::FindFunction(std::string_view name) {
  const TCustomFunction* function = engine_->FindFunction(name);
  if (function == nullptr) return std::nullopt;
  return function->ParamCount;
}

// Goes straight to the hook without a look-up in the function table; the name travels along so
// that the hook can tell the functions apart.
std::optional<std::vector<uint8_t>> TEngineFunctions::CallFunction(const TExpCustomFunctionCall& call) {
  return engine_->DoCustomFunction({.Name = call.Name,
                                    .ParamCount = call.ParamCount,
                                    .ParamDescriptors = call.ParamDescriptors,
                                    .DescriptorLimit = call.DescriptorLimit,
                                    .ParamValues = call.ParamValues,
                                    .ParamMemoBytes = call.ParamMemoBytes,
                                    .ResultType = call.ResultType});
}

}  // namespace korvex
