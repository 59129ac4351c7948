// Function calls in the expression language: what the parser needs to know
// of custom functions, and the names of the built-in ones.
//
// The parser reads every built-in function, aggregate, CASE and CAST itself
// (TExpressionParser, exp_parser.h); each call becomes one node of kind 8
// whose Code and argument order are fixed per function. A name that is no
// built-in one may name a custom function that the application registered
// with the engine. The engine's table of those lives above this library, so
// the parser asks through TCustomFunctionCatalog, which the parser's owner
// supplies (a cursor or an SQL statement hands over its engine's table).
//
// Built-in names win over custom functions, which win over column names; a
// bracketed or double-quoted name is never a function.
//
// Threads: a catalog is read by the parser of one cursor or statement at a
// time; an implementation over the engine's table, which is read-only while
// the engine runs, may be shared by any number of parsers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvex {

// What a call of a custom function needs at parse time.
struct TCustomFunctionSignature {
  uint8_t ResultType = 0;     // engine type code of the result
  uint8_t ResultSubType = 0;
  int32_t ParamCount = 0;     // the call passes exactly this many arguments
};

class TCustomFunctionCatalog {
 public:
  virtual ~TCustomFunctionCatalog() = default;
  // The function registered under the name, compared without regard to
  // case; nullopt when there is none.
  virtual std::optional<TCustomFunctionSignature> FindCustomFunction(std::string_view name) const = 0;
};

}  // namespace korvex
