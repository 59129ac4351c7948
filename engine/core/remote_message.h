// The messages of the remote protocol between the engine's remote client and
// the database server, and their transfer over a stream.
//
// A message is a 27-byte header, a payload of items and padding; integers
// are little-endian:
//
//   offset size
//      0    16  signature digest (MD5 of the engine signature text)
//     16     4  total length: 27 + payload length, rounded up to 8
//     20     1  compression byte (below)
//     21     2  request code, or result code in a reply
//     23     4  payload length, after compression
//     27     n  payload: items, each a 4-byte signed length and its bytes
//   27 + n      padding up to the total length; never read as items
//
// Compression byte: levels 0 (plain) to 9 (zlib). A byte of 9 or less is
// the level the payload was compressed with, and also the level wanted for
// the answer; from 10 on, the level used is the byte modulo 10 and the level
// wanted is the byte divided by 10. A byte of 100 or more names no level and
// is refused.
//
// Encryption covers the message from offset 20 to its end in whole 8-byte
// blocks (the cipher's buffer rule); which messages of a connection are
// encrypted is the connection's affair: the caller passes the cipher or none.
//
// Bounds. Every length that arrives is checked before it is used: the total
// length before anything is allocated for it (at least the header, at most
// the message's limit, 64 MiB unless set otherwise), the payload length
// against the total, a compressed payload's plain size against the same
// limit while it is inflated, and every item length against what remains
// (negative lengths refused). A damaged payload raises 15002
// (KORVEX_UNCOMPRESS); an item longer than the receiver's room for it raises
// 11308 (KORVEX_REMOTEINVREQUEST); a message that would outgrow its limit
// while it is built raises 11279 (KORVEX_REMOTEUNKNOWN) naming the limit.
//
// Threads: a message and a transport belong to one connection thread.
#pragma once

#include "engine/core/engine_hooks.h"
#include "engine/support/md5.h"
#include "engine/support/os_sockets.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

class TDataEngine;

// ---- Layout ------------------------------------------------------------------

inline constexpr size_t kMessageSignatureOffset = 0;
inline constexpr size_t kMessageTotalLengthOffset = 16;
inline constexpr size_t kMessageCompressionOffset = 20;
inline constexpr size_t kMessageCodeOffset = 21;
inline constexpr size_t kMessagePayloadLengthOffset = 23;
inline constexpr size_t kMessageHeaderSize = 27;
// Encryption starts at the compression byte.
inline constexpr size_t kMessageEncryptedFrom = 20;
// Signature and total length: what a receiver reads before it knows the size.
inline constexpr size_t kMessageFrameStartSize = 20;
inline constexpr size_t kMessageItemLengthSize = 4;

// Buffers grow in these steps and shrink back to one step after a request;
// transfers move at most this many bytes at a time.
inline constexpr size_t kMessageBufferStep = 65536;
inline constexpr size_t kMessageTransferPiece = 65536;
inline constexpr uint32_t kDefaultMaxMessageSize = 64u * 1024u * 1024u;

// The longest short-text item.
inline constexpr size_t kShortTextItemMax = 255;

// ---- Versions ----------------------------------------------------------------
// A version is a fixed-point number with four decimals in a 64-bit integer
// (4.29 is 42900).

inline constexpr int64_t kRemoteEngineVersion = 42900;
// From this peer version on, small payloads skip compression or use level 1.
inline constexpr int64_t kSmallPayloadRuleVersion = 41100;
// Only engines of major version 4 talk to each other.
bool IsAcceptedPeerVersion(int64_t version);

// ---- Compression byte --------------------------------------------------------

inline constexpr uint8_t kMaxCompressionLevel = 9;

uint8_t CompressionLevelUsed(uint8_t compressionByte);
uint8_t CompressionLevelWanted(uint8_t compressionByte);
// False for a byte that names no level (100 and above).
bool IsValidCompressionByte(uint8_t compressionByte);
// The used level when it equals the wanted one, else used + 10 * wanted.
uint8_t ComposeCompressionByte(uint8_t levelUsed, uint8_t levelWanted);
// The level a payload is compressed with: the wanted one, except that a peer
// from 4.11 on gets payloads of at most 16 bytes plain and payloads of at
// most 1024 bytes at level 1.
uint8_t ChooseCompressionLevel(uint8_t levelWanted, size_t payloadLength, int64_t peerVersion);

// 27 + payload length, rounded up to a multiple of 8.
uint64_t MessageTotalLength(uint64_t payloadLength);

// ---- Frame start ---------------------------------------------------------------

enum class TFrameStart { kValid, kBadSignature, kTooShort, kTooLong };

// Checks the first 20 bytes of a message: the signature must be this
// engine's digest or the digest of the default signature text, and the total
// length must lie between the header size and `maxSize`. On kValid,
// `totalLength` holds the length.
TFrameStart CheckFrameStart(std::span<const uint8_t, kMessageFrameStartSize> start,
                            const TMD5Digest& ownDigest, uint32_t maxSize, uint32_t& totalLength);

// ---- Messages ------------------------------------------------------------------

// Where the buffers of messages are counted (a server bounds the memory all
// its connections hold). Take may refuse unless it is told it must not;
// a message whose buffer would grow past a refusal raises instead.
class TMessageMemory {
 public:
  virtual ~TMessageMemory() = default;
  virtual bool Take(size_t bytes, bool mayRefuse) = 0;
  virtual void Give(size_t bytes) = 0;
};

// Raised when a message's buffer may not grow because its memory refused.
class EMessageMemoryRefused : public std::runtime_error {
 public:
  EMessageMemoryRefused() : std::runtime_error("The memory for messages is exhausted") {}
};

class TRemoteMessage {
 public:
  explicit TRemoteMessage(uint32_t maxSize = kDefaultMaxMessageSize);
  ~TRemoteMessage();
  TRemoteMessage(const TRemoteMessage&) = delete;
  TRemoteMessage& operator=(const TRemoteMessage&) = delete;
  TRemoteMessage(TRemoteMessage&& other) noexcept;
  TRemoteMessage& operator=(TRemoteMessage&& other) noexcept;

  uint32_t MaxSize() const { return maxSize_; }
  // The largest message from now on (at least a header and one item); the
  // buffer held keeps its size until the next Shrink.
  void SetMaxSize(uint32_t maxSize);
  // Counts this message's buffer in `memory` from now on (its present size
  // taken without refusal); null stops counting.
  void SetMemory(TMessageMemory* memory);

  // ---- Building ----
  // Starts a message with the code: write position after the header,
  // payload empty.
  void Begin(uint16_t code);
  void SetCode(uint16_t code) { code_ = code; }
  // Appends one item: its 4-byte length and its bytes.
  void WriteItem(const void* data, size_t length);
  void WriteFlag(bool value);
  void WriteUInt8(uint8_t value);
  void WriteUInt16(uint16_t value);
  void WriteUInt32(uint32_t value);
  void WriteInt32(int32_t value);
  void WriteInt64(int64_t value);
  void WriteVersion(int64_t version) { WriteInt64(version); }
  // A classic date-time (days since 1899-12-30) as its 8 IEEE bytes.
  void WriteDateTime(double value);
  // The characters only; a short text longer than 255 bytes is cut.
  void WriteShortText(std::string_view text);
  void WriteLongText(std::string_view text);
  // Compresses the payload at the level ChooseCompressionLevel picks, writes
  // the header with `signature`, pads to the total length with zero bytes
  // and, with a cipher, encrypts from offset 20. The message is then ready
  // to send (Frame()).
  void Finish(TDataEngine& engine, const TMD5Digest& signature, uint8_t levelWanted,
              int64_t peerVersion, TCipherContext* cipher);
  // The finished message, total length bytes.
  std::span<const uint8_t> Frame() const;

  // ---- Receiving ----
  // Room for a message of `totalLength` bytes (already checked by
  // CheckFrameStart; a length outside header size .. MaxSize raises 15002).
  std::span<uint8_t> PrepareReceive(uint32_t totalLength);
  // The same, growing as the bytes arrive: the frame start `start` is
  // copied, and ReceiveRoom gives room for each further piece (the buffer
  // at most doubles beyond what has arrived).
  void BeginReceive(uint32_t totalLength, std::span<const uint8_t> start);
  uint8_t* ReceiveRoom(size_t offset, size_t count);
  // Decodes a received message: with a cipher decrypts from offset 20, reads
  // the header, checks the payload length against the total, inflates a
  // compressed payload (at most MaxSize - 27 plain bytes) and sets the read
  // position to the first item. 15002 on damage.
  void Decode(TDataEngine& engine, TCipherContext* cipher);

  uint16_t Code() const { return code_; }
  uint8_t CompressionByte() const { return compressionByte_; }
  // The level the peer wants its answer compressed with.
  uint8_t ReplyLevel() const { return CompressionLevelWanted(compressionByte_); }
  // Payload bytes (plain after Decode; as sent after Finish).
  size_t PayloadLength() const { return payloadLength_; }
  uint32_t TotalLength() const { return totalLength_; }

  // ---- Reading items ----
  bool AtEnd() const { return readPosition_ >= kMessageHeaderSize + payloadLength_; }
  // The next item's bytes (valid until the message changes). 15002 when
  // fewer than 4 bytes remain, the length is negative, or fewer bytes remain
  // than it says.
  std::span<const uint8_t> ReadItem();
  // The next item's length, checked as ReadItem checks it, without reading
  // it: how a reader tells which of two items of different widths follows.
  size_t NextItemSize();
  // Copies the next item into `destination` and returns its length; an item
  // longer than `capacity` is refused (11308).
  size_t ReadItemInto(void* destination, size_t capacity);
  // Fixed-width values: an item longer than the value is refused (11308); a
  // shorter one fills the low bytes and leaves the rest zero.
  bool ReadFlag();
  uint8_t ReadUInt8();
  uint16_t ReadUInt16();
  uint32_t ReadUInt32();
  int32_t ReadInt32();
  int64_t ReadInt64();
  int64_t ReadVersion() { return ReadInt64(); }
  double ReadDateTime();
  // At most 255 bytes (11308 beyond).
  std::string ReadShortText();
  // At most `maxLength` bytes (11308 beyond).
  std::string ReadLongText(size_t maxLength);

  // Gives memory beyond one buffer step back (after each request).
  void Shrink();
  // Bytes the message holds allocated now.
  size_t BufferSize() const { return buffer_.size(); }

 private:
  uint64_t ReadFixed(size_t width);
  void Reserve(size_t size);

  void Resize(size_t size);

  uint32_t maxSize_;
  TMessageMemory* memory_ = nullptr;
  std::vector<uint8_t> buffer_;
  size_t writePosition_ = kMessageHeaderSize;
  size_t readPosition_ = kMessageHeaderSize;
  size_t payloadLength_ = 0;
  uint32_t totalLength_ = 0;
  uint16_t code_ = 0;
  uint8_t compressionByte_ = 0;
};

// ---- The login block -----------------------------------------------------------

// The block that request 20 carries: the user name and the password, each a
// length byte and at most 255 bytes (longer texts are cut), padded with
// zeros to whole 8-byte cipher blocks and enciphered with `cipher`.
std::string EncodeLoginBlock(TDataEngine& engine, TCipherContext& cipher, std::string_view user,
                             std::string_view password);

// ---- Transfer ------------------------------------------------------------------

// A byte stream with stoppable waits; a connected socket in practice, a pipe
// or memory in tests.
class TMessageTransport {
 public:
  virtual ~TMessageTransport() = default;
  virtual TSocketWait WaitReadable(int timeoutMs) = 0;
  virtual TSocketWait WaitWritable(int timeoutMs) = 0;
  // As ReceiveSocketBytes / SendSocketBytes: bytes moved, 0 at the peer's
  // end (receive), -1 on failure.
  virtual int64_t Receive(void* buffer, size_t count) = 0;
  virtual int64_t Send(const void* buffer, size_t count) = 0;
};

// A connected socket (borrowed) and the stop signal of its owner.
class TSocketTransport final : public TMessageTransport {
 public:
  TSocketTransport(OSSocket socket, const TStopSignal& stop) : socket_(socket), stop_(stop) {}
  TSocketWait WaitReadable(int timeoutMs) override;
  TSocketWait WaitWritable(int timeoutMs) override;
  int64_t Receive(void* buffer, size_t count) override;
  int64_t Send(const void* buffer, size_t count) override;

 private:
  OSSocket socket_;
  const TStopSignal& stop_;
};

enum class TReceiveResult { kReceived, kTimedOut, kFailed };

// Told the bytes of a message moved so far and its total length, after every
// piece; (0, 0) when a message starts arriving and its length is not known
// yet.
using TTransferProgress = std::function<void(size_t done, size_t total)>;

// Reads one whole message into `message` (not yet decoded). Nothing arriving
// within `timeoutMs` before the message starts is kTimedOut; a bad
// signature, a total length out of bounds, the peer's end, a stop, a failed
// read or a time-out in the middle of the message is kFailed. The total
// length is checked before the message's buffer grows for it.
TReceiveResult ReceiveMessage(TMessageTransport& transport, TRemoteMessage& message,
                              const TMD5Digest& ownDigest, int timeoutMs,
                              const TTransferProgress& progress = {});

// Writes the finished message in pieces of at most 64 KiB. True only when
// every byte went out; a stop, the peer's end or a time-out of `timeoutMs`
// while the peer takes nothing is a failure.
bool SendMessage(TMessageTransport& transport, const TRemoteMessage& message, int timeoutMs,
                 const TTransferProgress& progress = {});

}  // namespace korvex
