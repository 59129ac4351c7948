// Number functions: ABS, ROUND, TRUNCATE, MOD, SIGN, CEILING, FLOOR, PI,
// RAND and the floating-point functions.
//
// Everything is computed in extended precision and stored as the node's
// type (a double for the floating functions). Linux does not trap
// floating-point faults, so each result is checked here: ACOS, ASIN, COT,
// EXP, LOG and LOG10 turn a non-finite result into NULL, the others raise
// the environment's floating-point error (CheckedDouble).
#include <cmath>
#include <cstdint>
#include <mutex>
#include <random>

#include "engine/expr/exp_builtins.h"
#include "engine/support/field_types.h"
#include "engine/support/number_helpers.h"
#include "engine/expr/src/exp_builtins_internal.h"
#include "engine/expr/src/exp_evaluator_values.h"

namespace korvex {

using namespace exp_eval;

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;
// What PI() yields: the double nearest to pi.
constexpr double kPiDouble = 3.141592653589793;

// ---- The process's random generator ----------------------------------------------------

struct RandomGenerator {
  std::mutex mutex;
  std::mt19937_64 engine;
  bool seeded = false;
};

RandomGenerator& Generator() {
  static RandomGenerator generator;
  return generator;
}

// The next raw 64-bit value, seeding from the system on first use.
uint64_t NextRandom() {
  RandomGenerator& g = Generator();
  std::lock_guard lock(g.mutex);
  if (!g.seeded) {
    std::random_device device;
    g.engine.seed((uint64_t{device()} << 32) ^ device());
    g.seeded = true;
  }
  return g.engine();
}

// A value in [0, 1) from the top 53 bits; never 1.
double RandomFraction() { return static_cast<double>(NextRandom() >> 11) * 0x1.0p-53; }

// A whole number in [0, n) for n > 0, without modulo bias.
int64_t RandomBelow(int64_t n) {
  const auto range = static_cast<uint64_t>(n);
  const uint64_t limit = UINT64_MAX - UINT64_MAX % range;
  uint64_t r = NextRandom();
  while (r >= limit) r = NextRandom();
  return static_cast<int64_t>(r % range);
}

// ---- Helpers -----------------------------------------------------------------------------

// Runs a rounding helper of number_helpers.h, turning its math error into
// the engine's floating-point error.
template <typename F>
auto Guarded(F compute, const TExpEvalEnvironment& env, const TExpToken& at) {
  try {
    return compute();
  } catch (const EMathError&) {
    RaiseFloatFault(env, at, FloatFault::kInvalidOperation);
  }
}

void Absolute(TExpToken& node, const TExpToken& value, const TExpEvalEnvironment& env) {
  switch (value.DataType) {
    case kFieldSmallInt: {
      // The smallest value has no positive counterpart and stays as it is.
      const auto v = static_cast<int16_t>(Word16Of(value));
      WriteInt16(node, static_cast<uint16_t>(v < 0 && v != INT16_MIN ? -v : v));
      break;
    }
    case kFieldInteger: {
      const int32_t v = Int32Of(value);
      WriteInt32(node, static_cast<uint32_t>(v < 0 && v != INT32_MIN ? -v : v));
      break;
    }
    case kFieldLargeInt: {
      const int64_t v = IntegerValueOf(value);
      WriteInt64(node, static_cast<uint64_t>(v < 0 && v != INT64_MIN ? -v : v));
      break;
    }
    case kFieldWord:
      WriteInt16(node, Word16Of(value));
      break;
    case kFieldFloat:
      WriteDouble(node, std::fabs(DoubleOf(value)));
      break;
    case kFieldBcd: {
      const Currency c = CurrencyOf(value);
      if (c == INT64_MIN) RaiseFloatFault(env, node, FloatFault::kInvalidOperation);
      WriteBcd(node, c < 0 ? -c : c, node.Scale);
      break;
    }
    default:
      break;
  }
}

// ROUND and TRUNCATE: integers unchanged, floats and BCD to `decimals`.
void RoundOrTruncate(TExpToken& node, const TExpToken& value, uint8_t decimals,
                     const TExpEvalEnvironment& env) {
  const bool round = node.Code == kFuncRound;
  switch (value.DataType) {
    case kFieldSmallInt:
    case kFieldWord:
      WriteInt16(node, Word16Of(value));
      break;
    case kFieldInteger:
      WriteInt32(node, static_cast<uint32_t>(Int32Of(value)));
      break;
    case kFieldLargeInt:
      WriteInt64(node, static_cast<uint64_t>(IntegerValueOf(value)));
      break;
    case kFieldFloat: {
      const double x = DoubleOf(value);
      WriteDouble(node, round ? RoundFloat(decimals, x)
                              : Guarded([&] { return TruncateFloat(decimals, x); }, env, node));
      break;
    }
    case kFieldBcd: {
      const Currency c = CurrencyOf(value);
      WriteBcd(node,
               Guarded([&] { return round ? RoundCurrency(decimals, c) : TruncateCurrency(decimals, c); },
                       env, node),
               node.Scale);
      break;
    }
    default:
      break;
  }
}

// The functions whose faults give NULL.
bool IsNullOnFault(uint8_t code) {
  return code == kFuncACos || code == kFuncASin || code == kFuncCot || code == kFuncExp ||
         code == kFuncLog || code == kFuncLog10;
}

long double Compute(uint8_t code, long double x, long double y) {
  switch (code) {
    case kFuncACos: return std::acos(x);
    case kFuncASin: return std::asin(x);
    case kFuncATan: return std::atan(x);
    case kFuncATan2: return std::atan2(x, y);  // ATAN2(y, x): the first argument is y
    case kFuncCos: return std::cos(x);
    case kFuncCot: return 1.0L / std::tan(x);
    case kFuncDegrees: return x * 180.0L / kPi;
    case kFuncExp: return std::exp(x);
    case kFuncLog: return std::log(x);
    case kFuncLog10: return std::log10(x);
    case kFuncPower: return std::pow(x, y);
    case kFuncRadians: return x * kPi / 180.0L;
    case kFuncSin: return std::sin(x);
    case kFuncSqrt: return std::sqrt(x);
    default: return std::tan(x);  // kFuncTan
  }
}

void FloatingFunction(TExpToken& node, const TExpToken& first, const TExpToken* second,
                      const TExpEvalEnvironment& env) {
  const long double x = FloatArgument(first);
  const long double y = second != nullptr ? FloatArgument(*second) : 0.0L;
  if (node.Code == kFuncPower && x == 0 && y < 0) {
    RaiseFloatFault(env, node, FloatFault::kZeroDivide);
  }
  const long double r = Compute(node.Code, x, y);
  if (IsNullOnFault(node.Code)) {
    const auto stored = static_cast<double>(r);
    if (std::isfinite(stored)) {
      StoreFloat(node, stored, env);
    } else {
      SetNullResult(node);
    }
    return;
  }
  StoreFloat(node, CheckedDouble(r, x, y, env, node), env);
}

}  // namespace

namespace exp_eval {

bool EvaluateNumberFunction(TExpToken& node, const TExpEvalEnvironment& env) {
  switch (node.Code) {
    case kFuncPi:
      StoreFloat(node, kPiDouble, env);
      return true;
    case kFuncRand: {
      TExpToken* range = EvaluatedArgument(node, 0, env);
      if (range == nullptr || range->IsNull) {
        StoreFloat(node, RandomFraction(), env);
      } else {
        const int32_t n = IntegerArgument(*range);
        // An empty range [0, n) yields 0.
        StoreFloat(node, n > 0 ? static_cast<long double>(RandomBelow(n)) : 0.0L, env);
      }
      return true;
    }
    case kFuncMod: {
      TExpToken* a = EvaluatedArgument(node, 0, env);
      TExpToken* b = EvaluatedArgument(node, 1, env);
      if (a != nullptr && b != nullptr) EvaluateBinaryOperator(kOpMod, *a, *b, node, env);
      return true;
    }
    case kFuncAbs:
    case kFuncRound:
    case kFuncTruncate:
    case kFuncSign:
    case kFuncCeiling:
    case kFuncFloor:
    case kFuncACos:
    case kFuncASin:
    case kFuncATan:
    case kFuncATan2:
    case kFuncCos:
    case kFuncCot:
    case kFuncDegrees:
    case kFuncExp:
    case kFuncLog:
    case kFuncLog10:
    case kFuncPower:
    case kFuncRadians:
    case kFuncSin:
    case kFuncSqrt:
    case kFuncTan:
      break;
    default:
      return false;
  }
  TExpToken* value = EvaluatedArgument(node, 0, env);
  const bool twoArguments = node.Code == kFuncATan2 || node.Code == kFuncPower;
  TExpToken* second = twoArguments || node.Code == kFuncRound || node.Code == kFuncTruncate
                          ? EvaluatedArgument(node, 1, env)
                          : nullptr;
  if (value == nullptr || (twoArguments && second == nullptr)) return true;
  if (value->IsNull || (twoArguments && second->IsNull)) {
    SetNullResult(node);
    return true;
  }
  switch (node.Code) {
    case kFuncAbs:
      Absolute(node, *value, env);
      break;
    case kFuncRound:
    case kFuncTruncate: {
      // The low 8 bits of the count: -1 counts as 255.
      const auto decimals =
          second != nullptr ? static_cast<uint8_t>(IntegerArgument(*second) & 0xFF) : uint8_t{0};
      RoundOrTruncate(node, *value, decimals, env);
      break;
    }
    case kFuncSign: {
      const long double x = FloatArgument(*value);
      StoreInteger(node, x < 0 ? -1 : (x > 0 ? 1 : 0), env);
      break;
    }
    case kFuncCeiling:
    case kFuncFloor: {
      const long double x = FloatArgument(*value);
      const long double whole = node.Code == kFuncCeiling ? std::ceil(x) : std::floor(x);
      StoreInteger(node, CheckedTruncate(whole, env, node), env);
      break;
    }
    default:
      FloatingFunction(node, *value, second, env);
      break;
  }
  return true;
}

}  // namespace exp_eval

void SeedRandomGenerator(uint64_t seed) {
  RandomGenerator& g = Generator();
  std::lock_guard lock(g.mutex);
  g.engine.seed(seed);
  g.seeded = true;
}

}  // namespace korvex
