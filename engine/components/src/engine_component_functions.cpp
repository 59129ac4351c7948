// The engine component's custom-function and server-procedure dispatch:
// the engine's arguments into parameters, the handler's result into the
// engine's form.
#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/components/engine_component.h"
#include "engine/components/engine_text.h"
#include "engine/components/params.h"
#include "engine/components/session_component.h"
#include "engine/core/session.h"
#include "engine/core/engine.h"
#include "engine/support/bcd.h"
#include "engine/support/field_types.h"
#include "engine/support/value_convert.h"
#include "platform/core/byte_codec.h"
#include "platform/core/database_error.h"
#include "platform/core/exception_hook.h"

namespace korvex {

using varnis::platform::EDatabaseError;

namespace {

// The engine's result buffer of a non-BLOB custom function.
constexpr size_t kResultBufferSize = 513;

}  // namespace

// Installs or removes the engine hook, and CheckInactive runs first so that a refused change
// leaves both the member and the hook as they were. The lambda captures this and reads the handler
// from onCustomFunction_ when called, so the component has to outlive the hook.
void TKORVEXEngine::SetOnCustomFunction(TCustomFunctionEvent handler) {
  CheckInactive();
  onCustomFunction_ = std::move(handler);
  if (onCustomFunction_) {
    Engine().SetOnCustomFunction([this](const TCustomFunctionCall& call) {
      try {
        return DispatchCustomFunction(call);
      } catch (...) {
        // The statement sees NULL; the program learns why.
        varnis::platform::HandleException(std::current_exception());
        // Rethrown after the report because the lambda has no result to return here; the engine
        // ends the call through the exception.
        throw;
      }
    });
  } else {
    Engine().SetOnCustomFunction({});
  }
}

bool TSessionClientMode::ClientMode() const { return session_.ClientMode(); }
void TSessionClientMode::SetClientMode(bool on) { session_.SetClientMode(on); }

// Unlike the custom function handler, this one is kept in no member: it is moved into the closure,
// and setting another handler or an empty one replaces the closure.
void TKORVEXEngine::SetOnServerProcedure(TServerProcedureEvent handler) {
  CheckInactive();
  if (!handler) {
    Engine().SetOnServerProcedure({});
    return;
  }
  Engine().SetOnServerProcedure([this, handler = std::move(handler)](TClientModeSession& serverSession,
                                                                     std::string_view procedureName,
                                                                     const TServerProcedureParams& input) {
    // The session component lives on the stack for one call, so a handler must not keep a
    // reference to it or to its parameters.
    TKORVEXSession session;
    // A server session of another class leaves the component unattached; the handler then still
    // gets its parameters but no engine session.
    if (auto* known = dynamic_cast<TSessionClientMode*>(&serverSession)) session.AttachEngineSession(known->Session());
    // A damaged buffer throws here, before the handler has run.
    session.ProcedureParams().FromEngineBuffer(input.Count, input.Buffer);
    handler(*this, session, FromEngineText(procedureName));
    TServerProcedureResult result;
    // One collection serves both directions: what it holds after the handler returns is the
    // output. A handler that leaves it alone sends the input parameters back, and one that clears
    // it returns a count of 0 and no buffer.
    result.OutputCount = session.ProcedureParams().Count();
    if (result.OutputCount > 0) result.Buffer = session.ProcedureParams().ToEngineBuffer();
    return result;
  });
}

// The result is first encoded in the form that fits the variant's own kind, then converted in
// place to the declared type. An empty optional stands for NULL.
std::optional<std::vector<uint8_t>> TKORVEXEngine::DispatchCustomFunction(const TCustomFunctionCall& call) {
  if (!onCustomFunction_) return std::nullopt;
  TKORVEXParams params;
  params.FillFromEngine(call.ParamCount, call.ParamDescriptors, call.ParamValues, call.ParamMemoBytes);
  Variant result = Variant::Null();
  const std::string name = FromEngineText(call.Name);
  onCustomFunction_(*this, name, params, result);
  if (result.IsUnassignedOrNull()) return std::nullopt;

  uint8_t subtype = 0;
  // The call carries the result type but the subtype comes from the declared function; without a
  // declaration it stays 0.
  if (const TCustomFunction* declared = Engine().FindFunction(call.Name)) subtype = declared->ResultSubType;
  // BLOB results leave early because they have no size limit here and need no conversion. Bytes
  // and text are accepted; another kind, such as an integer, gives NULL.
  if (call.ResultType == kFieldBlob) {
    std::vector<uint8_t> bytes;
    if (result.Kind() == TVariantKind::Bytes) {
      bytes = result.AsBytes();
    } else if (result.Kind() == TVariantKind::Text) {
      const std::string text = ToEngineText(result.AsText(), "the result of function " + name);
      bytes.assign(text.begin(), text.end());
    } else {
      return std::nullopt;
    }
    // One zero byte follows the content, so a result of 3 bytes is returned as 4.
    bytes.push_back(0);
    return bytes;
  }

  // The zero fill matters: the text case below copies no terminator and relies on the byte after
  // the text being 0.
  std::vector<uint8_t> buffer(kResultBufferSize, 0);
  uint8_t type = 0;
  int32_t size = 0;
  int32_t scale = 0;
  switch (result.Kind()) {
    case TVariantKind::SmallInt:
      type = kFieldSmallInt;
      size = 2;
      // The cast keeps the bit pattern, so -1 is stored as 0xFFFF.
      varnis::platform::EncodeFixed16(buffer.data(), static_cast<uint16_t>(result.AsInteger()));
      break;
    case TVariantKind::Integer:
      type = kFieldInteger;
      size = 4;
      varnis::platform::EncodeFixed32(buffer.data(), static_cast<uint32_t>(result.AsInteger()));
      break;
    case TVariantKind::LargeInt:
      type = kFieldLargeInt;
      size = 8;
      varnis::platform::EncodeFixed64(buffer.data(), static_cast<uint64_t>(result.AsLargeInt()));
      break;
    case TVariantKind::Float:
      type = kFieldFloat;
      size = 8;
      varnis::platform::EncodeFixed64(buffer.data(), std::bit_cast<uint64_t>(result.AsFloat()));
      break;
    case TVariantKind::Currency:
    case TVariantKind::Bcd:
      type = kFieldBcd;
      size = kBcdSize;
      // Both kinds pass through Currency, so the scale is four decimals whatever the BCD value
      // carried.
      scale = 4;
      CurrencyToBCD(4, buffer.data(), result.AsCurrency());
      break;
    case TVariantKind::DateTime:
      type = kFieldTimestamp;
      size = 8;
      varnis::platform::EncodeFixed64(buffer.data(), std::bit_cast<uint64_t>(result.AsEngineTimestamp()));
      break;
    case TVariantKind::Boolean:
      type = kFieldBoolean;
      size = 2;
      varnis::platform::EncodeFixed16(buffer.data(), result.AsBoolean() ? 1 : 0);
      break;
    case TVariantKind::Text: {
      const std::string text = ToEngineText(result.AsText(), "the result of function " + name);
      // The length is taken after conversion to one byte per character, and the terminator needs a
      // byte too: 512 characters fill the buffer of 513, and 513 characters throw.
      if (text.size() + 1 > kResultBufferSize) {
        throw EDatabaseError("The result of the custom function " + name + " is " + std::to_string(text.size()) +
                             " characters long; a function not declared as a BLOB returns at most " +
                             std::to_string(kResultBufferSize - 1));
      }
      type = kFieldString;
      size = static_cast<int32_t>(text.size()) + 1;
      std::memcpy(buffer.data(), text.data(), text.size());
      break;
    }
    default: return std::nullopt;
  }
  const int32_t targetSize = MaxValueSize(call.ResultType, subtype);
  const int32_t targetScale = call.ResultType == kFieldBcd ? 4 : 0;
  // A value that cannot be converted to the declared type becomes NULL, not an exception.
  if (!ConvertFieldValue(type, size, scale, call.ResultType, targetSize, targetScale, buffer.data(), buffer.size()))
    return std::nullopt;
  if (call.ResultType == kFieldString) {
    // Text is cut behind its first zero: "abc" gives length 3 and 4 bytes. If the buffer holds no
    // zero, length is the full size and the resize appends one.
    const auto length = static_cast<size_t>(std::find(buffer.begin(), buffer.end(), 0) - buffer.begin());
    buffer.resize(length + 1);
  } else {
    buffer.resize(static_cast<size_t>(FieldStorageSize(call.ResultType, subtype, 0)));
  }
  return buffer;
}

}  // namespace korvex
