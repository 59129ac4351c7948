// The parts of the built-in function dispatcher that live in their own
// files: numbers (exp_builtins_math.cpp) and the functions that reach the
// engine or the clock (exp_builtins_services.cpp). Each returns false for a
// code it does not handle.
#pragma once

#include <cstdint>

#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_token.h"

namespace korvex::exp_eval {

// The argument at index i after evaluating it; nil when the tree has none.
TExpToken* EvaluatedArgument(TExpToken& node, int32_t i, const TExpEvalEnvironment& env);

// The integer rule on a computed node (NumericValueToInteger).
int32_t IntegerArgument(const TExpToken& node);
// The floating rule on a computed node (NumericValueToFloat).
long double FloatArgument(const TExpToken& node);

bool EvaluateNumberFunction(TExpToken& node, const TExpEvalEnvironment& env);
bool EvaluateServiceFunction(TExpToken& node, const TExpEvalEnvironment& env);

}  // namespace korvex::exp_eval
