// Helpers shared by the optimizer's source files.
#pragma once

#include <string>
#include <string_view>

#include "engine/expr/exp_token.h"

namespace korvex::exp_optimizer {

// The value of a constant node written as a literal of the expression
// language, for the Text of the constants the optimizer makes: NULL, TRUE,
// FALSE, numbers, texts in quotes (quotes doubled), dates, times and
// timestamps in quotes in the engine's literal forms. Bytes and BLOB values
// have no literal and give an empty text.
std::string ConstantLiteralText(const TExpToken& constant);

// The text in a node's value buffer: up to the first zero byte, within Size
// and the buffer.
std::string_view ValueText(const TExpToken& node);

}  // namespace korvex::exp_optimizer
