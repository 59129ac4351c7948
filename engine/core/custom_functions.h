// The custom-function table of the engine object and the custom-function
// hook.
//
// The application declares functions (name, result type, parameter types)
// that filters and SQL may call; the functions loader fills the table at
// Startup, Shutdown empties it. The evaluator looks a name up with
// TDataEngine::FindFunction and calls it through TDataEngine::DoCustomFunction,
// which hands the call to the OnCustomFunction hook.
//
// TEngineFunctions presents the engine's table to the expression language:
// the parser's catalog of callable names and the evaluator's service that
// runs a call through DoCustomFunction.
//
// The table owns its entries. It is filled and emptied only while the engine
// starts or stops; while the engine is active it is read-only and any thread
// may search it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/exp_builtins.h"
#include "engine/expr/exp_functions_syntax.h"
#include "engine/expr/exp_typing.h"

namespace korvex {

class TDataEngine;

inline constexpr size_t kMaxCustomFunctions = 1023;
inline constexpr size_t kMaxCustomFunctionNameLength = 128;
inline constexpr size_t kMaxCustomFunctionParams = 64;

struct TCustomFunctionParam {
  uint8_t DataType = 0;  // engine type code
  uint8_t SubType = 0;
};

struct TCustomFunction {
  std::string Name;  // as declared; at most 128 characters
  uint8_t ResultType = 0;
  uint8_t ResultSubType = 0;
  uint8_t ParamCount = 0;  // 0..64
  // One pair per parameter, in order; pairs beyond ParamCount are zero.
  std::array<TCustomFunctionParam, kMaxCustomFunctionParams> Params{};
};

class TCustomFunctionTable {
 public:
  TCustomFunctionTable() = default;
  TCustomFunctionTable(const TCustomFunctionTable&) = delete;
  TCustomFunctionTable& operator=(const TCustomFunctionTable&) = delete;

  // Appends a function. Refused (false, the table unchanged) when the table
  // already holds 1023 functions, the name is empty or longer than 128
  // characters, or the parameter count is above 64. Parameter pairs beyond
  // the count are stored as zero.
  bool Add(const TCustomFunction& function);
  void Clear() { entries_.clear(); }

  uint16_t Count() const { return static_cast<uint16_t>(entries_.size()); }
  const TCustomFunction& At(size_t index) const { return *entries_.at(index); }
  // First entry whose name equals `name` case-insensitively, or null.
  const TCustomFunction* Find(std::string_view name) const;

 private:
  std::vector<std::unique_ptr<TCustomFunction>> entries_;
};

// Fills the table (through Add) from the application's declarations; the
// maximum is kMaxCustomFunctions.
using TFunctionsLoaderHook = std::function<void(TCustomFunctionTable& table, size_t maximum)>;

// One call of a custom function as the evaluator builds it
// (TExpCustomFunctionCall, exp_builtins.h, has the layout of each part).
struct TCustomFunctionCall {
  std::string_view Name{};  // upper-cased
  int ParamCount = 0;
  // ParamCount 768-byte field descriptors that describe the parameters and
  // their slots in ParamValues.
  std::span<const uint8_t> ParamDescriptors{};
  int32_t DescriptorLimit = kCustomFunctionDescriptorLimit;
  // Per parameter a flag byte and the value in its record-field form. A
  // memo parameter (a BLOB or a text longer than 512 characters) holds its
  // length and a reference of 0 there; its bytes are ParamMemoBytes[i].
  std::span<const uint8_t> ParamValues{};
  // One entry per parameter (empty for all but memo parameters); may be
  // empty as a whole when no parameter is a memo.
  std::span<const std::span<const uint8_t>> ParamMemoBytes{};
  uint8_t ResultType = 0;
};

// The result bytes in the result type's stored form, or nullopt for NULL.
using TCustomFunctionHook =
    std::function<std::optional<std::vector<uint8_t>>(const TCustomFunctionCall& call)>;

// The engine's custom functions as the expression language asks for them.
// Borrows the engine, which must outlive it. Any number of parsers and
// evaluators may share one (the table is read-only while the engine runs).
class TEngineFunctions final : public TCustomFunctionCatalog, public TExpCustomFunctionService {
 public:
  explicit TEngineFunctions(TDataEngine& engine) : engine_(&engine) {}
  TDataEngine& Engine() const { return *engine_; }

  // Parse time: result type and parameter count of the named function.
  std::optional<TCustomFunctionSignature> FindCustomFunction(std::string_view name) const override;
  // The declared parameter types, for the verifier's checks of a call.
  std::optional<std::vector<TExpOperandType>> FunctionParameters(std::string_view name) const;
  // Evaluation: the parameter count of the named function.
  std::optional<int32_t> FindFunction(std::string_view name) override;
  // Hands the call, memo bytes beside the parameter block, to
  // TDataEngine::DoCustomFunction.
  std::optional<std::vector<uint8_t>> CallFunction(const TExpCustomFunctionCall& call) override;

 private:
  TDataEngine* engine_;
};

}  // namespace korvex
