/*
 * Keeps the list of custom functions a program declares and turns it into the table the engine
 * works with. Changes go through CheckEngineInactive, so the declarations stay fixed while the
 * engine is active. Names need not be unique or even set while the list is edited; lookups take
 * the first match, and BuildTable checks that the declared types have an engine type.
 */
#include "engine/components/functions.h"

#include "engine/components/engine_component.h"
#include "engine/components/engine_text.h"
#include "engine/components/params.h"
#include "engine/components/src/component_names.h"
#include "platform/core/database_error.h"

namespace korvex {

using varnis::platform::EDatabaseError;
using varnis::platform::TFieldType;

namespace {

// The engine type of a declared type; every BLOB type is a BLOB.
std::pair<uint8_t, uint8_t> DeclaredType(TFieldType type) { return EngineTypeOf(type); }

}  // namespace

void TKORVEXFunctions::CheckEngineInactive() {
  // With no engine component in the program there is nothing to protect, and the change is
  // allowed.
  if (TKORVEXEngine* engine = FindEngineComponent()) engine->CheckInactive();
}

void TKORVEXFunction::SetName(std::string_view name) {
  // Setting the present value again returns before the check, so it is allowed even while the
  // engine is active. The other setters do the same.
  if (name == name_) return;
  TKORVEXFunctions::CheckEngineInactive();
  name_ = name;
}

void TKORVEXFunction::SetResultType(TFieldType type) {
  if (type == resultType_) return;
  TKORVEXFunctions::CheckEngineInactive();
  resultType_ = type;
}

void TKORVEXFunction::SetParams(std::vector<TFieldType> params) {
  if (params == params_) return;
  TKORVEXFunctions::CheckEngineInactive();
  // BuildTable writes entry.Params by index and narrows the count to one byte without a check of
  // its own; it relies on this limit.
  if (params.size() > kMaxCustomFunctionParams) {
    throw EDatabaseError("The function '" + DisplayName() + "' declares " + std::to_string(params.size()) +
                         " parameters; at most " + std::to_string(kMaxCustomFunctionParams) + " are allowed");
  }
  params_ = std::move(params);
}

std::string TKORVEXFunction::DisplayName() const {
  if (!name_.empty()) return name_;
  for (int i = 0; i < owner_->Count(); ++i) {
    // Comparing addresses works because Items returns an unnamed entry itself. The number is
    // one-based: index 0 gives "Function1".
    if (&owner_->Items(i) == this) return "Function" + std::to_string(i + 1);
  }
  // Reached while Add is still filling in an unnamed item, which is not in the list yet.
  return "Function";
}

TKORVEXFunction& TKORVEXFunctions::Items(int index) const {
  // The cast turns a negative index into a huge one, so at() throws for it as for one past the
  // end.
  TKORVEXFunction& item = *items_.at(static_cast<size_t>(index));
  if (item.Name().empty()) return item;
  // Resolving by name makes a duplicate yield the first entry of that name, not the one at this
  // index.
  return FunctionByName(item.Name());
}

TKORVEXFunction& TKORVEXFunctions::Add(std::string_view name, TFieldType resultType, std::vector<TFieldType> params) {
  CheckEngineInactive();
  // The item is completed before it joins the list, so a setter that throws leaves the list
  // unchanged.
  auto item = std::make_unique<TKORVEXFunction>(*this);
  item->SetName(name);
  item->SetResultType(resultType);
  item->SetParams(std::move(params));
  items_.push_back(std::move(item));
  return *items_.back();
}

void TKORVEXFunctions::Clear() {
  if (items_.empty()) return;
  CheckEngineInactive();
  items_.clear();
}

void TKORVEXFunctions::Assign(const TKORVEXFunctions& source) {
  // Without this test, clearing the list would destroy the source before it is copied.
  if (&source == this) return;
  CheckEngineInactive();
  items_.clear();
  for (const auto& item : source.items_) Add(item->Name(), item->ResultType(), item->Params());
}

TKORVEXFunction* TKORVEXFunctions::FindFunction(std::string_view name) const {
  for (const auto& item : items_) {
    if (SameComponentName(item->Name(), name)) return item.get();
  }
  return nullptr;
}

TKORVEXFunction& TKORVEXFunctions::FunctionByName(std::string_view name) const {
  TKORVEXFunction* function = FindFunction(name);
  if (function == nullptr) throw EDatabaseError(FormatName("Function '%s' not found", name));
  return *function;
}

void TKORVEXFunctions::BuildTable(TCustomFunctionTable& table, size_t maximum) const {
  // Walks items_ directly, not through Items, so duplicates are entered with their own
  // declarations.
  for (size_t i = 0; i < items_.size() && i < maximum; ++i) {
    const TKORVEXFunction& f = *items_[i];
    TCustomFunction entry;
    // Cutting after the conversion counts whole characters; cutting the UTF-8 form could split
    // one.
    entry.Name = ToEngineText(f.Name(), "the function name").substr(0, kMaxCustomFunctionNameLength);
    const auto [type, subtype] = DeclaredType(f.ResultType());
    // Type 0 is what EngineTypeOf returns for a type the engine has no form for.
    if (type == 0) throw EDatabaseError(FormatName("No function result type for function '%s'", f.DisplayName()));
    entry.ResultType = type;
    entry.ResultSubType = subtype;
    entry.ParamCount = static_cast<uint8_t>(f.Params().size());
    for (size_t j = 0; j < f.Params().size(); ++j) {
      const auto [ptype, psubtype] = DeclaredType(f.Params()[j]);
      if (ptype == 0)
        throw EDatabaseError(FormatName("Function parameter data type missing for function '%s'", f.DisplayName()));
      entry.Params[j] = {ptype, psubtype};
    }
    table.Add(entry);
  }
}

}  // namespace korvex
