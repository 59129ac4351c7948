// libFuzzer target for the reader of remote messages, the first code that
// touches the bytes a peer sends to the database server or its client.
//
// Input: one option byte, then the byte stream as it comes from the peer.
// Option bit 0 puts this engine's signature digest in front of the stream
// (so the fuzzer reaches past the signature check without guessing 16
// bytes), bit 1 decrypts with a fixed key, bit 2 hands the stream over in
// pieces of 7 bytes.
//
// Whatever the input, receiving must end in one of its three results and
// decoding and reading items must either succeed within the message's
// bounds or raise the engine's error; the items read must survive another
// trip through the writer and the reader. Anything else (a crash, a
// sanitizer report, another exception, changed items) is a finding.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/remote_message.h"
#include "engine/support/engine_error.h"
#include "engine/support/md5.h"

namespace {

using namespace korvex;

constexpr uint32_t kFuzzMaxMessageSize = 1 << 20;

class MemoryTransport final : public TMessageTransport {
 public:
  MemoryTransport(std::vector<uint8_t> bytes, size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  TSocketWait WaitReadable(int) override { return TSocketWait::kReady; }
  TSocketWait WaitWritable(int) override { return TSocketWait::kReady; }
  int64_t Receive(void* buffer, size_t count) override {
    const size_t n = std::min({count, piece_, bytes_.size() - at_});
    if (n == 0) return 0;  // the peer's end
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return static_cast<int64_t>(n);
  }
  int64_t Send(const void*, size_t count) override { return static_cast<int64_t>(count); }

 private:
  std::vector<uint8_t> bytes_;
  size_t piece_;
  size_t at_ = 0;
};

TDataEngine& FuzzEngine() {
  static TDataEngine* engine = new TDataEngine();
  return *engine;
}

TCipherContext FuzzCipher() {
  const TMD5Digest key = MD5DigestOfString("fuzz");
  return FuzzEngine().CryptoInit(key.data(), static_cast<int>(key.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TDataEngine& engine = FuzzEngine();
  const uint8_t options = data[0];
  std::vector<uint8_t> stream;
  if ((options & 1) != 0)
    stream.assign(engine.EngineSignatureDigest().begin(), engine.EngineSignatureDigest().end());
  stream.insert(stream.end(), data + 1, data + size);

  MemoryTransport transport(std::move(stream), (options & 4) != 0 ? 7 : SIZE_MAX);
  TRemoteMessage message(kFuzzMaxMessageSize);
  const TReceiveResult result =
      ReceiveMessage(transport, message, engine.EngineSignatureDigest(), 1000);
  if (message.BufferSize() > kFuzzMaxMessageSize + kMessageBufferStep) __builtin_trap();
  if (result != TReceiveResult::kReceived) return 0;

  TCipherContext cipher = FuzzCipher();
  std::vector<std::vector<uint8_t>> items;
  try {
    message.Decode(engine, (options & 2) != 0 ? &cipher : nullptr);
    if (message.TotalLength() != kMessageHeaderSize + message.PayloadLength()) __builtin_trap();
    if (message.PayloadLength() > kFuzzMaxMessageSize - kMessageHeaderSize) __builtin_trap();
    while (!message.AtEnd()) {
      const std::span<const uint8_t> item = message.ReadItem();
      items.emplace_back(item.begin(), item.end());
    }
  } catch (const EKORVEXEngineError&) {
    return 0;
  }

  // The same items written again read back unchanged (with room for a
  // payload that compression makes a little larger).
  TRemoteMessage again(2 * kFuzzMaxMessageSize);
  again.Begin(message.Code());
  for (const auto& item : items) again.WriteItem(item.data(), item.size());
  again.Finish(engine, engine.EngineSignatureDigest(), message.ReplyLevel(), kRemoteEngineVersion,
               nullptr);
  TRemoteMessage reread(2 * kFuzzMaxMessageSize);
  const std::span<const uint8_t> frame = again.Frame();
  std::memcpy(reread.PrepareReceive(static_cast<uint32_t>(frame.size())).data(), frame.data(),
              frame.size());
  reread.Decode(engine, nullptr);
  if (reread.Code() != message.Code()) __builtin_trap();
  for (const auto& item : items) {
    const std::span<const uint8_t> back = reread.ReadItem();
    if (!std::equal(back.begin(), back.end(), item.begin(), item.end())) __builtin_trap();
  }
  if (!reread.AtEnd()) __builtin_trap();
  return 0;
}
