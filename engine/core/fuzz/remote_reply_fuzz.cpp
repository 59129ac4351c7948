// libFuzzer target for the remote client's reply decoder: a received reply
// is decoded, and its error items (or a callback's kind and items) are read
// as the client reads them.
//
// Input: one option byte (bit 0: the server is older than 4.09, so errors
// carry no line and column; bit 1: decrypt with a fixed key), then the
// reply as it arrives, from its signature on.
//
// Decoding and reading must succeed or raise the engine's error; anything
// else (a crash, a sanitizer report, another exception) is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/core/engine.h"
#include "engine/core/remote_client.h"
#include "engine/core/remote_message.h"
#include "engine/support/engine_error.h"
#include "engine/support/md5.h"

namespace {

using namespace korvex;

constexpr uint32_t kFuzzMaxMessageSize = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + kMessageHeaderSize || size - 1 > kFuzzMaxMessageSize) return 0;
  static TDataEngine engine;
  static const TMD5Digest key = MD5DigestOfString("fuzz key");
  const uint8_t options = data[0];
  TCipherContext cipher = engine.CryptoInit(key.data(), static_cast<int>(key.size()));
  TRemoteMessage reply(kFuzzMaxMessageSize);
  const auto frame = reply.PrepareReceive(static_cast<uint32_t>(size - 1));
  std::memcpy(frame.data(), data + 1, size - 1);
  try {
    reply.Decode(engine, (options & 2) != 0 ? &cipher : nullptr);
    if (reply.Code() == KORVEX_REMOTECALLBACK) {
      reply.ReadUInt16();
      reply.ReadShortText();
      reply.ReadUInt16();
      reply.ReadFlag();
    } else if (reply.Code() != 0) {
      const EKORVEXEngineError error =
          ReadServerError(reply, "fuzz", (options & 1) != 0 ? 40800 : kRemoteEngineVersion);
      if (error.ErrorCode() != reply.Code()) std::abort();
    }
  } catch (const EKORVEXEngineError&) {
  } catch (...) {
    std::abort();
  }
  return 0;
}
