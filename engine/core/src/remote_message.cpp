// Messages of the remote protocol: building, decoding, items and transfer.
#include "engine/core/remote_message.h"

#include "engine/core/engine.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace korvex {

namespace {

using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;
using varnis::platform::EncodeFixed64;

// An MD5 digest is 16 bytes long, so the comparisons and the copy into the header cover the whole
// digest.
constexpr size_t kSignatureSize = 16;
constexpr size_t kSmallPayloadPlain = 16;
constexpr size_t kSmallPayloadFast = 1024;
constexpr uint8_t kFastLevel = 1;
// Two decimal digits reach from 0 to 99, so 100 is the first byte that cannot hold a pair of
// levels.
constexpr uint8_t kFirstInvalidCompressionByte = 100;

// The static is computed on the first call and kept, so later checks of a signature cost no new
// hashing and the returned reference stays valid.
const TMD5Digest& DefaultSignatureDigest() {
  static const TMD5Digest digest = MD5DigestOfString(kDefaultEngineSignature);
  return digest;
}

// Either digest will do: the caller's own one or that of the default signature. At least 16 bytes
// must be readable at `bytes`.
bool IsAcceptedSignature(const uint8_t* bytes, const TMD5Digest& ownDigest) {
  return std::memcmp(bytes, ownDigest.data(), kSignatureSize) == 0 ||
         std::memcmp(bytes, DefaultSignatureDigest().data(), kSignatureSize) == 0;
}

[[noreturn]] void RaiseTooLarge(uint32_t maxSize) {
  RaiseError(KORVEX_REMOTEUNKNOWN,
             {.message = "The message exceeds the limit of " + std::to_string(maxSize) + " bytes"});
}

// Reads exactly `count` bytes, waiting (at most timeoutMs each time) before
// every piece but the first when `waitedAlready` is set.
// With `progress`, reports (offset + bytes read, total) after every piece.
bool ReadExactly(TMessageTransport& transport, uint8_t* destination, size_t count, int timeoutMs,
                 bool waitedAlready, const TTransferProgress& progress = {}, size_t offset = 0,
                 size_t total = 0) {
  size_t done = 0;
  bool mayRead = waitedAlready;
  while (done < count) {
    if (!mayRead && transport.WaitReadable(timeoutMs) != TSocketWait::kReady) return false;
    mayRead = false;
    const size_t piece = std::min(count - done, kMessageTransferPiece);
    const int64_t n = transport.Receive(destination + done, piece);
    // Receive may deliver less than was asked for, so the loop goes on until `count` is reached.
    // Zero or a negative result ends it as a failure, with the bytes read so far left in the
    // destination.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
    if (progress) progress(offset + done, total);
  }
  return true;
}

}  // namespace

bool IsAcceptedPeerVersion(int64_t version) { return version >= 40000 && version <= 49999; }

// A byte above kMaxCompressionLevel holds two decimal digits: the ones are the level used for this
// message, the tens the level wanted from the peer. So 61 was packed with level 1 while level 6 is
// wanted, and 60 was not packed at all.
uint8_t CompressionLevelUsed(uint8_t compressionByte) {
  return compressionByte <= kMaxCompressionLevel ? compressionByte : compressionByte % 10;
}

uint8_t CompressionLevelWanted(uint8_t compressionByte) {
  return compressionByte <= kMaxCompressionLevel ? compressionByte : compressionByte / 10;
}

bool IsValidCompressionByte(uint8_t compressionByte) {
  return compressionByte < kFirstInvalidCompressionByte;
}

// Equal levels are stored as that one digit: 6 and 6 give 6, while used 1 and wanted 6 give 61.
// Both levels must be single digits, or the two readers above would not get them back.
uint8_t ComposeCompressionByte(uint8_t levelUsed, uint8_t levelWanted) {
  if (levelUsed == levelWanted) return levelUsed;
  return static_cast<uint8_t>(levelUsed + 10 * levelWanted);
}

// The limits are inclusive and apply to the payload before packing. With level 6 wanted, 16 bytes
// stay plain, 17 to 1024 bytes use level 1, and 1025 bytes use level 6. Peers below
// kSmallPayloadRuleVersion get the wanted level at every size.
uint8_t ChooseCompressionLevel(uint8_t levelWanted, size_t payloadLength, int64_t peerVersion) {
  if (levelWanted == 0 || peerVersion < kSmallPayloadRuleVersion) return levelWanted;
  if (payloadLength <= kSmallPayloadPlain) return 0;
  if (payloadLength <= kSmallPayloadFast) return kFastLevel;
  return levelWanted;
}

// Rounds header and payload up to a multiple of 8: a sum of 41 becomes 48, and 40 stays 40. The
// 64-bit arithmetic lets callers compare a very large sum with their limit before it is narrowed
// to 32 bits.
uint64_t MessageTotalLength(uint64_t payloadLength) {
  return (kMessageHeaderSize + payloadLength + 7) / 8 * 8;
}

// Judges a frame by its first bytes, before room is made for the rest. The length is looked at
// only once the signature fits, and `totalLength` is written only for kValid, so a caller must not
// use it after another result.
TFrameStart CheckFrameStart(std::span<const uint8_t, kMessageFrameStartSize> start,
                            const TMD5Digest& ownDigest, uint32_t maxSize, uint32_t& totalLength) {
  if (!IsAcceptedSignature(start.data() + kMessageSignatureOffset, ownDigest))
    return TFrameStart::kBadSignature;
  const uint32_t total = DecodeFixed32(start.data() + kMessageTotalLengthOffset);
  if (total < kMessageHeaderSize) return TFrameStart::kTooShort;
  if (total > maxSize) return TFrameStart::kTooLong;
  totalLength = total;
  return TFrameStart::kValid;
}

// ---- TRemoteMessage --------------------------------------------------------------

TRemoteMessage::TRemoteMessage(uint32_t maxSize)
    : maxSize_(std::max<uint32_t>(maxSize, kMessageHeaderSize + 8)) {
  // The floor on maxSize_ ensures that the header always fits, so Begin cannot fail on the limit.
  // No TMessageMemory is attached yet, hence the plain resize instead of Resize.
  buffer_.resize(std::min<size_t>(kMessageBufferStep, maxSize_));
}

// While memory_ is set, the bytes taken from it for this message equal buffer_.size(). Each change
// of the buffer's size has to keep that balance, or this call would give back the wrong amount.
TRemoteMessage::~TRemoteMessage() {
  if (memory_ != nullptr) memory_->Give(buffer_.size());
}

// The bytes taken from memory_ move along with the buffer. The source is left with a null memory_,
// so its destructor does not give the same bytes back a second time.
TRemoteMessage::TRemoteMessage(TRemoteMessage&& other) noexcept
    : maxSize_(other.maxSize_), memory_(std::exchange(other.memory_, nullptr)),
      buffer_(std::move(other.buffer_)), writePosition_(other.writePosition_),
      readPosition_(other.readPosition_), payloadLength_(other.payloadLength_),
      totalLength_(other.totalLength_), code_(other.code_),
      compressionByte_(other.compressionByte_) {
  other.buffer_.clear();
}

TRemoteMessage& TRemoteMessage::operator=(TRemoteMessage&& other) noexcept {
  // Without this test a self-assignment would give back the bytes and then lose both memory_ and
  // the buffer.
  if (this == &other) return *this;
  // The old buffer is about to be replaced, so its bytes go back while memory_ and buffer_ still
  // describe it.
  if (memory_ != nullptr) memory_->Give(buffer_.size());
  maxSize_ = other.maxSize_;
  memory_ = std::exchange(other.memory_, nullptr);
  buffer_ = std::move(other.buffer_);
  other.buffer_.clear();
  writePosition_ = other.writePosition_;
  readPosition_ = other.readPosition_;
  payloadLength_ = other.payloadLength_;
  totalLength_ = other.totalLength_;
  code_ = other.code_;
  compressionByte_ = other.compressionByte_;
  return *this;
}

// A lower limit does not shrink a buffer that is already larger; it takes effect in the checks of
// later calls.
void TRemoteMessage::SetMaxSize(uint32_t maxSize) {
  maxSize_ = std::max<uint32_t>(maxSize, kMessageHeaderSize + 8);
}

// Moves the count of the present buffer from the old memory object to the new one. The result of
// Take is not looked at here, unlike in Resize, because the buffer exists already.
void TRemoteMessage::SetMemory(TMessageMemory* memory) {
  if (memory_ != nullptr) memory_->Give(buffer_.size());
  memory_ = memory;
  if (memory_ != nullptr) memory_->Take(buffer_.size(), false);
}

// Only the difference is taken or given back: growing from 4096 to 12288 bytes takes 8192. Take
// comes before the resize, so a refusal throws with the buffer and its content unchanged.
void TRemoteMessage::Resize(size_t size) {
  if (memory_ != nullptr) {
    if (size > buffer_.size()) {
      if (!memory_->Take(size - buffer_.size(), true)) throw EMessageMemoryRefused();
    } else {
      memory_->Give(buffer_.size() - size);
    }
  }
  buffer_.resize(size);
}

// Grows in whole steps to keep reallocations rare, and cuts the last step at maxSize_. It never
// shrinks. Growing may move the buffer, so pointers and spans into it must be fetched again after
// this call.
void TRemoteMessage::Reserve(size_t size) {
  if (size > maxSize_) RaiseTooLarge(maxSize_);
  if (size <= buffer_.size()) return;
  const size_t stepped = (size + kMessageBufferStep - 1) / kMessageBufferStep * kMessageBufferStep;
  Resize(std::min<size_t>(stepped, maxSize_));
}

// Starts a new message in the old buffer. The header bytes are left as they are until Finish fills
// them in; totalLength_ is 0 until then, so Frame is empty.
void TRemoteMessage::Begin(uint16_t code) {
  Reserve(kMessageHeaderSize);
  writePosition_ = kMessageHeaderSize;
  readPosition_ = kMessageHeaderSize;
  payloadLength_ = 0;
  totalLength_ = 0;
  compressionByte_ = 0;
  code_ = code;
}

// Appends a length field and the bytes. `data` must not point into this message, as Reserve may
// move the buffer before the copy.
void TRemoteMessage::WriteItem(const void* data, size_t length) {
  const uint64_t payload = writePosition_ - kMessageHeaderSize + kMessageItemLengthSize + length;
  // Checked before anything is written, so a refused item leaves the message as it was. The padded
  // length is compared, so an item that fits only without its padding is refused too. INT32_MAX is
  // the bound because ReadItem takes the length as signed.
  if (length > INT32_MAX || MessageTotalLength(payload) > maxSize_) RaiseTooLarge(maxSize_);
  Reserve(writePosition_ + kMessageItemLengthSize + length);
  EncodeFixed32(buffer_.data() + writePosition_, static_cast<uint32_t>(length));
  // An empty string_view may have a null data pointer, which memcpy must not get even for zero
  // bytes.
  if (length > 0) std::memcpy(buffer_.data() + writePosition_ + kMessageItemLengthSize, data, length);
  writePosition_ += kMessageItemLengthSize + length;
  payloadLength_ = writePosition_ - kMessageHeaderSize;
}

void TRemoteMessage::WriteFlag(bool value) { WriteUInt8(value ? 1 : 0); }

void TRemoteMessage::WriteUInt8(uint8_t value) { WriteItem(&value, 1); }

void TRemoteMessage::WriteUInt16(uint16_t value) {
  uint8_t bytes[2];
  EncodeFixed16(bytes, value);
  WriteItem(bytes, sizeof bytes);
}

void TRemoteMessage::WriteUInt32(uint32_t value) {
  uint8_t bytes[4];
  EncodeFixed32(bytes, value);
  WriteItem(bytes, sizeof bytes);
}

void TRemoteMessage::WriteInt32(int32_t value) { WriteUInt32(static_cast<uint32_t>(value)); }

void TRemoteMessage::WriteInt64(int64_t value) {
  uint8_t bytes[8];
  EncodeFixed64(bytes, static_cast<uint64_t>(value));
  WriteItem(bytes, sizeof bytes);
}

// Sends the bit pattern of the double, not a converted number, so ReadDateTime restores exactly
// the same value.
void TRemoteMessage::WriteDateTime(double value) {
  uint8_t bytes[8];
  EncodeFixed64(bytes, std::bit_cast<uint64_t>(value));
  WriteItem(bytes, sizeof bytes);
}

// Longer text is cut without an error, counted in bytes, because ReadShortText refuses anything
// above the same limit.
void TRemoteMessage::WriteShortText(std::string_view text) {
  WriteLongText(text.substr(0, kShortTextItemMax));
}

void TRemoteMessage::WriteLongText(std::string_view text) { WriteItem(text.data(), text.size()); }

// Turns the written items into a frame: pack, pad, fill in the header, encrypt. Packing and
// encryption replace the buffer's content in place while writePosition_ stays, so call it once for
// each Begin and write no items afterwards.
void TRemoteMessage::Finish(TDataEngine& engine, const TMD5Digest& signature, uint8_t levelWanted,
                            int64_t peerVersion, TCipherContext* cipher) {
  size_t payload = writePosition_ - kMessageHeaderSize;
  const uint8_t level = ChooseCompressionLevel(levelWanted, payload, peerVersion);
  if (level != 0) {
    const std::vector<uint8_t> packed =
        engine.CompressBuffer(buffer_.data() + kMessageHeaderSize, payload, level);
    // The packed bytes are used even if they came out longer than the plain ones, so the limit has
    // to be tested again.
    if (MessageTotalLength(packed.size()) > maxSize_) RaiseTooLarge(maxSize_);
    Reserve(kMessageHeaderSize + packed.size());
    std::memcpy(buffer_.data() + kMessageHeaderSize, packed.data(), packed.size());
    payload = packed.size();
  }
  const uint64_t total = MessageTotalLength(payload);
  if (total > maxSize_) RaiseTooLarge(maxSize_);
  Reserve(static_cast<size_t>(total));
  // Clears the padding, which could otherwise carry bytes of an earlier message to the peer. If
  // header and payload take 41 bytes, the last 7 of the 48 are set to zero.
  std::fill(buffer_.begin() + static_cast<ptrdiff_t>(kMessageHeaderSize + payload),
            buffer_.begin() + static_cast<ptrdiff_t>(total), uint8_t{0});

  // Fetched after the last Reserve, since growing may have moved the buffer.
  uint8_t* header = buffer_.data();
  std::memcpy(header + kMessageSignatureOffset, signature.data(), kSignatureSize);
  EncodeFixed32(header + kMessageTotalLengthOffset, static_cast<uint32_t>(total));
  compressionByte_ = ComposeCompressionByte(level, levelWanted);
  header[kMessageCompressionOffset] = compressionByte_;
  EncodeFixed16(header + kMessageCodeOffset, code_);
  // This is the length as stored, packed or plain, without the padding. Decode needs it to tell
  // where the padding begins.
  EncodeFixed32(header + kMessagePayloadLengthOffset, static_cast<uint32_t>(payload));
  payloadLength_ = payload;
  totalLength_ = static_cast<uint32_t>(total);
  // Encryption comes last because it also covers the padding and whatever header fields lie past
  // kMessageEncryptedFrom. A receiver checks the signature and total length before it decrypts, so
  // these two must lie in front of that offset.
  if (cipher != nullptr)
    engine.EncryptBuffer(*cipher, header + kMessageEncryptedFrom, total - kMessageEncryptedFrom);
}

// The span points into the buffer and holds only until the message is next changed. After Begin
// and before Finish it is empty, and SendMessage would then report success without sending a byte.
std::span<const uint8_t> TRemoteMessage::Frame() const {
  return {buffer_.data(), totalLength_};
}

// Makes room for the whole frame at once and leaves the filling to the caller. BeginReceive is the
// counterpart that lets the buffer grow as bytes arrive.
std::span<uint8_t> TRemoteMessage::PrepareReceive(uint32_t totalLength) {
  if (totalLength < kMessageHeaderSize || totalLength > maxSize_) RaiseError(KORVEX_UNCOMPRESS);
  Reserve(totalLength);
  totalLength_ = totalLength;
  payloadLength_ = 0;
  readPosition_ = writePosition_ = kMessageHeaderSize;
  return {buffer_.data(), totalLength};
}

// Keeps the frame start that was already read and records the announced length, which from then on
// bounds ReceiveRoom. Room is made only for the start itself.
void TRemoteMessage::BeginReceive(uint32_t totalLength, std::span<const uint8_t> start) {
  if (totalLength < kMessageHeaderSize || totalLength > maxSize_ || start.size() > totalLength)
    RaiseError(KORVEX_UNCOMPRESS);
  Reserve(start.size());
  std::memcpy(buffer_.data(), start.data(), start.size());
  totalLength_ = totalLength;
  payloadLength_ = 0;
  readPosition_ = writePosition_ = kMessageHeaderSize;
}

// Returns the place for the next piece. The buffer at least doubles when it is full, but does not
// go past what the announced length needs: with 4096 bytes held, 5000 needed and 100000 announced,
// it asks for 8192. The pointer is good only until the next call that grows the buffer.
uint8_t* TRemoteMessage::ReceiveRoom(size_t offset, size_t count) {
  const size_t needed = offset + count;
  if (needed > totalLength_) RaiseError(KORVEX_UNCOMPRESS);
  if (needed > buffer_.size())
    Reserve(std::min<size_t>(totalLength_, std::max(needed, buffer_.size() * 2)));
  return buffer_.data() + offset;
}

// Undoes Finish in reverse order: decrypt, read the header, unpack. All totalLength_ bytes must
// have arrived. It works in place, so a second call would decrypt plain bytes.
void TRemoteMessage::Decode(TDataEngine& engine, TCipherContext* cipher) {
  if (totalLength_ < kMessageHeaderSize) RaiseError(KORVEX_UNCOMPRESS);
  uint8_t* header = buffer_.data();
  if (cipher != nullptr)
    engine.DecryptBuffer(*cipher, header + kMessageEncryptedFrom,
                         totalLength_ - kMessageEncryptedFrom);
  compressionByte_ = header[kMessageCompressionOffset];
  code_ = DecodeFixed16(header + kMessageCodeOffset);
  const uint32_t payload = DecodeFixed32(header + kMessagePayloadLengthOffset);
  // The test at the top makes this subtraction safe from wrapping below zero. A stored length
  // larger than the frame is refused before any payload byte is touched.
  if (!IsValidCompressionByte(compressionByte_) || payload > totalLength_ - kMessageHeaderSize)
    RaiseError(KORVEX_UNCOMPRESS);
  if (CompressionLevelUsed(compressionByte_) != 0) {
    const std::vector<uint8_t> plain = engine.DecompressBuffer(
        header + kMessageHeaderSize, payload, maxSize_ - kMessageHeaderSize);
    // Unpacked data may need a larger buffer, and growing can leave `header` dangling, so the copy
    // below asks for buffer_.data() again. `plain` is a separate vector, so overwriting the packed
    // bytes does no harm.
    Reserve(kMessageHeaderSize + plain.size());
    std::memcpy(buffer_.data() + kMessageHeaderSize, plain.data(), plain.size());
    payloadLength_ = plain.size();
  } else {
    payloadLength_ = payload;
  }
  // From here on the message ends with its payload: padding is never read.
  totalLength_ = static_cast<uint32_t>(kMessageHeaderSize + payloadLength_);
  readPosition_ = kMessageHeaderSize;
  writePosition_ = kMessageHeaderSize + payloadLength_;
}

// Reads the item and steps back, so a damaged length raises the same error here as in ReadItem.
size_t TRemoteMessage::NextItemSize() {
  const size_t position = readPosition_;
  const size_t size = ReadItem().size();
  readPosition_ = position;
  return size;
}

// Returns a view into the buffer, not a copy; it holds until the message is changed. With 10 bytes
// left, the 4-byte length field leaves room for an item of up to 6 bytes, and 7 raises an error.
// Length 0 is a valid, empty item. The read position moves only after both checks.
std::span<const uint8_t> TRemoteMessage::ReadItem() {
  const size_t end = kMessageHeaderSize + payloadLength_;
  const size_t remaining = readPosition_ < end ? end - readPosition_ : 0;
  if (remaining < kMessageItemLengthSize) RaiseError(KORVEX_UNCOMPRESS);
  // Read as signed, so a length with its top bit set turns negative and is refused below.
  const auto length = static_cast<int32_t>(DecodeFixed32(buffer_.data() + readPosition_));
  if (length < 0 || static_cast<size_t>(length) > remaining - kMessageItemLengthSize)
    RaiseError(KORVEX_UNCOMPRESS);
  const std::span<const uint8_t> item(buffer_.data() + readPosition_ + kMessageItemLengthSize,
                                      static_cast<size_t>(length));
  readPosition_ += kMessageItemLengthSize + static_cast<size_t>(length);
  return item;
}

// Returns the real item length, which may be below `capacity`; the rest of the destination is left
// untouched. An item that is too large raises an error after it has been consumed.
size_t TRemoteMessage::ReadItemInto(void* destination, size_t capacity) {
  const std::span<const uint8_t> item = ReadItem();
  if (item.size() > capacity) RaiseError(KORVEX_REMOTEINVREQUEST);
  if (!item.empty()) std::memcpy(destination, item.data(), item.size());
  return item.size();
}

// Puts the number together with the lowest byte first: 0x34, 0x12 gives 0x1234. Items shorter than
// `width` are accepted and filled up with zeros, so an empty item is 0 and a single 0xFF read as a
// signed 32-bit number is 255, not -1.
uint64_t TRemoteMessage::ReadFixed(size_t width) {
  const std::span<const uint8_t> item = ReadItem();
  if (item.size() > width) RaiseError(KORVEX_REMOTEINVREQUEST);
  uint64_t value = 0;
  // Widened before the shift, because shifts go up to 56 bits and would overflow an int.
  for (size_t i = 0; i < item.size(); ++i) value |= uint64_t{item[i]} << (8 * i);
  return value;
}

bool TRemoteMessage::ReadFlag() { return ReadFixed(1) != 0; }
uint8_t TRemoteMessage::ReadUInt8() { return static_cast<uint8_t>(ReadFixed(1)); }
uint16_t TRemoteMessage::ReadUInt16() { return static_cast<uint16_t>(ReadFixed(2)); }
uint32_t TRemoteMessage::ReadUInt32() { return static_cast<uint32_t>(ReadFixed(4)); }
int32_t TRemoteMessage::ReadInt32() { return static_cast<int32_t>(ReadFixed(4)); }
int64_t TRemoteMessage::ReadInt64() { return static_cast<int64_t>(ReadFixed(8)); }
double TRemoteMessage::ReadDateTime() { return std::bit_cast<double>(ReadFixed(8)); }

std::string TRemoteMessage::ReadShortText() { return ReadLongText(kShortTextItemMax); }

// The limit counts bytes. The string is built from the item's full range, so zero bytes inside the
// text are kept.
std::string TRemoteMessage::ReadLongText(size_t maxLength) {
  const std::span<const uint8_t> item = ReadItem();
  if (item.size() > maxLength) RaiseError(KORVEX_REMOTEINVREQUEST);
  return std::string(item.begin(), item.end());
}

// Gives memory back after a large message. A buffer of at most one step is left alone together
// with its message; otherwise the message is dropped, since its end may have been cut off.
void TRemoteMessage::Shrink() {
  if (buffer_.size() <= kMessageBufferStep) return;
  Resize(kMessageBufferStep);
  buffer_.shrink_to_fit();
  totalLength_ = 0;
  payloadLength_ = 0;
  readPosition_ = writePosition_ = kMessageHeaderSize;
}

// ---- Transfer -------------------------------------------------------------------

std::string EncodeLoginBlock(TDataEngine& engine, TCipherContext& cipher, std::string_view user,
                             std::string_view password) {
  constexpr size_t kCipherBlock = 8;
  std::string block;
  for (std::string_view text : {user, password}) {
    text = text.substr(0, kShortTextItemMax);
    // One byte holds the length, so kShortTextItemMax must not exceed 255. A user of 3 bytes and a
    // password of 6 make 1 + 3 + 1 + 6 = 11 bytes, padded below to 16.
    block += static_cast<char>(text.size());
    block += text;
  }
  block.resize((block.size() + kCipherBlock - 1) / kCipherBlock * kCipherBlock, '\0');
  engine.EncryptBuffer(cipher, block.data(), block.size());
  return block;
}

TSocketWait TSocketTransport::WaitReadable(int timeoutMs) {
  return WaitSocketReadable(socket_, timeoutMs, stop_);
}

TSocketWait TSocketTransport::WaitWritable(int timeoutMs) {
  return WaitSocketWritable(socket_, timeoutMs, stop_);
}

int64_t TSocketTransport::Receive(void* buffer, size_t count) {
  return ReceiveSocketBytes(socket_, buffer, count);
}

int64_t TSocketTransport::Send(const void* buffer, size_t count) {
  return SendSocketBytes(socket_, buffer, count);
}

// Reads one frame but leaves it packed and encrypted: Decode must run before any item is read.
// kTimedOut means that no byte was taken, so the caller can simply wait again. A timeout later on
// is kFailed, because the stream then stands in the middle of a message.
TReceiveResult ReceiveMessage(TMessageTransport& transport, TRemoteMessage& message,
                              const TMD5Digest& ownDigest, int timeoutMs,
                              const TTransferProgress& progress) {
  const TSocketWait first = transport.WaitReadable(timeoutMs);
  if (first == TSocketWait::kTimedOut) return TReceiveResult::kTimedOut;
  if (first != TSocketWait::kReady) return TReceiveResult::kFailed;
  // Reports the start of a message while its length is still unknown, hence a total of 0.
  if (progress) progress(0, 0);

  uint8_t start[kMessageFrameStartSize];
  // The signature is checked as soon as its 16 bytes are in, so a peer with a wrong one is turned
  // away without waiting for more. The first call passes true because the wait above already found
  // data.
  if (!ReadExactly(transport, start, kSignatureSize, timeoutMs, true) ||
      !IsAcceptedSignature(start, ownDigest) ||
      !ReadExactly(transport, start + kSignatureSize, kMessageFrameStartSize - kSignatureSize,
                   timeoutMs, false))
    return TReceiveResult::kFailed;
  uint32_t total = 0;
  if (CheckFrameStart(std::span<const uint8_t, kMessageFrameStartSize>(start), ownDigest,
                      message.MaxSize(), total) != TFrameStart::kValid)
    return TReceiveResult::kFailed;

  // The buffer grows with the bytes that arrive, not with the length a
  // peer announces.
  message.BeginReceive(total, start);
  size_t done = kMessageFrameStartSize;
  while (done < total) {
    if (transport.WaitReadable(timeoutMs) != TSocketWait::kReady) return TReceiveResult::kFailed;
    const size_t piece = std::min<size_t>(total - done, kMessageTransferPiece);
    // ReceiveRoom is called for each piece because the buffer may have moved. It can throw
    // EMessageMemoryRefused when the growth is refused, and that exception passes through to the
    // caller.
    const int64_t n = transport.Receive(message.ReceiveRoom(done, piece), piece);
    if (n <= 0) return TReceiveResult::kFailed;
    done += static_cast<size_t>(n);
    if (progress) progress(done, total);
  }
  return TReceiveResult::kReceived;
}

// Sends the finished frame in pieces and goes on after a partial send. On false the peer may have
// received part of the frame, so the stream cannot be used for a fresh message.
bool SendMessage(TMessageTransport& transport, const TRemoteMessage& message, int timeoutMs,
                 const TTransferProgress& progress) {
  const std::span<const uint8_t> frame = message.Frame();
  size_t done = 0;
  while (done < frame.size()) {
    if (transport.WaitWritable(timeoutMs) != TSocketWait::kReady) return false;
    const size_t piece = std::min(frame.size() - done, kMessageTransferPiece);
    const int64_t n = transport.Send(frame.data() + done, piece);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
    if (progress) progress(done, frame.size());
  }
  return true;
}

}  // namespace korvex
