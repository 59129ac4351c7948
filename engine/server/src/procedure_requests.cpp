// Running a server procedure for the client (request 1251): the user must
// be allowed to run it; the parameter lists travel as descriptors and value
// items and are handed to the engine's procedure hook in the engine's
// parameter buffer (descriptors, the length of the value area, the value
// area with each value at its descriptor's offset, then the BLOB bytes in
// parameter order). Both lists are checked item by item before use.
#include "engine/core/engine.h"
#include "engine/core/event_hooks.h"
#include "engine/core/field_descriptors.h"
#include "engine/core/request_codes.h"
#include "engine/core/session.h"
#include "engine/server/configuration.h"
#include "engine/server/connection_threads.h"
#include "engine/server/data_server.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

#include <span>
#include <string>
#include <vector>

namespace korvex {

namespace {

using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::EncodeFixed32;

constexpr uint16_t kMaxProcedureParams = 1023;

bool IsBlobParam(const TFieldDesc& field) { return field.Type() == kFieldBlob && field.StorageSize() >= 4; }

// The engine session as the procedure hook sees it.
class TProcedureSession final : public TClientModeSession {
 public:
  explicit TProcedureSession(TDataSession& session) : session_(session) {}
  bool ClientMode() const override { return session_.ClientMode(); }
  void SetClientMode(bool on) override { session_.SetClientMode(on); }

 private:
  TDataSession& session_;
};

// The client's parameter list as the engine's buffer.
std::vector<uint8_t> ReadParams(TRemoteMessage& request, uint16_t& count) {
  count = request.ReadUInt16();
  if (count > kMaxProcedureParams) RaiseError(KORVEX_REMOTEINVREQUEST);
  std::vector<TFieldDesc> fields;
  for (uint16_t i = 0; i < count; ++i) {
    const std::span<const uint8_t> item = request.ReadItem();
    if (item.size() != kFieldDescSize) RaiseError(KORVEX_REMOTEINVREQUEST);
    fields.emplace_back(item.first<kFieldDescSize>());
  }
  std::vector<uint8_t> values;
  std::vector<uint8_t> blobs;
  for (TFieldDesc& field : fields) {
    const std::span<const uint8_t> value = request.ReadItem();
    if (value.size() != size_t{1} + field.StorageSize() || values.size() > 0xFFFF)
      RaiseError(KORVEX_REMOTEINVREQUEST);
    // Each value lies where its descriptor says, whatever the client wrote.
    varnis::platform::EncodeFixed16(field.Bytes().data() + kFieldDescRecordOffsetOffset,
                                    static_cast<uint16_t>(values.size()));
    values.insert(values.end(), value.begin(), value.end());
    if (!IsBlobParam(field)) continue;
    const std::span<const uint8_t> bytes = request.ReadItem();
    if (bytes.size() != DecodeFixed32(value.data() + 1)) RaiseError(KORVEX_REMOTEINVREQUEST);
    blobs.insert(blobs.end(), bytes.begin(), bytes.end());
  }
  std::vector<uint8_t> buffer;
  for (const TFieldDesc& field : fields) buffer.insert(buffer.end(), field.Bytes().begin(), field.Bytes().end());
  uint8_t length[4];
  EncodeFixed32(length, static_cast<uint32_t>(values.size()));
  buffer.insert(buffer.end(), length, length + 4);
  buffer.insert(buffer.end(), values.begin(), values.end());
  buffer.insert(buffer.end(), blobs.begin(), blobs.end());
  return buffer;
}

// The procedure's output buffer as the reply's parameter list; a buffer
// that does not hold what its count says is the procedure's fault (11308).
void WriteParams(TRemoteMessage& reply, int32_t count, std::span<const uint8_t> buffer) {
  if (count <= 0 || buffer.empty()) {
    reply.WriteUInt16(0);
    return;
  }
  const auto damaged = [] { RaiseError(KORVEX_REMOTEINVREQUEST); };
  if (count > kMaxProcedureParams) damaged();
  const size_t descriptorBytes = static_cast<size_t>(count) * kFieldDescSize;
  if (buffer.size() < descriptorBytes + 4) damaged();
  const size_t valueBytes = DecodeFixed32(buffer.data() + descriptorBytes);
  if (buffer.size() - descriptorBytes - 4 < valueBytes) damaged();
  const std::span<const uint8_t> values = buffer.subspan(descriptorBytes + 4, valueBytes);
  std::span<const uint8_t> rest = buffer.subspan(descriptorBytes + 4 + valueBytes);
  reply.WriteUInt16(static_cast<uint16_t>(count));
  for (int32_t i = 0; i < count; ++i)
    reply.WriteItem(buffer.data() + static_cast<size_t>(i) * kFieldDescSize, kFieldDescSize);
  for (int32_t i = 0; i < count; ++i) {
    const TFieldDesc field(buffer.subspan(static_cast<size_t>(i) * kFieldDescSize).first<kFieldDescSize>());
    const size_t slot = DecodeFixed16(field.Bytes().data() + kFieldDescRecordOffsetOffset);
    const size_t size = size_t{1} + field.StorageSize();
    if (slot + size > values.size()) damaged();
    reply.WriteItem(values.data() + slot, size);
    if (!IsBlobParam(field)) continue;
    const size_t length = DecodeFixed32(values.data() + slot + 1);
    if (length > rest.size()) damaged();
    reply.WriteItem(rest.data(), length);
    rest = rest.subspan(length);
  }
}

}  // namespace

void TServerThread::RunProcedure() {
  const std::string name = request_.ReadShortText();
  if (!server_.Configuration().CanExecuteProcedure(GetUserName(), name))
    RaiseError(kErrorRemoteNoProc, {.procedure = name});
  uint16_t count = 0;
  const std::vector<uint8_t> input = ReadParams(request_, count);
  TProcedureSession session(EngineSession());
  const TServerProcedureResult output =
      server_.Engine().DoServerProcedure(session, name, {.Count = count, .Buffer = input});
  BeginReply(0);
  WriteParams(reply_, output.OutputCount, output.Buffer);
}

}  // namespace korvex
