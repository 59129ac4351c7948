// Messages of the remote protocol: layout, compression byte and levels,
// encryption, items, bounds, and transfer over a socket pair.
#include "engine/core/remote_message.h"
#include "engine/core/remote_request.h"

#include "engine/core/engine.h"
#include "engine/core/tests/engine_file_test_util.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvex {
namespace {

using testing::RaisedCode;
using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::EncodeFixed32;

// The fixed seed makes the text depend on the count alone, so a test can call this again to get
// the expected text instead of keeping the first one.
std::string Filler(size_t count) {
  std::mt19937 random(7);
  std::string text(count, ' ');
  // Letters from a small alphabet: compressible, but not trivially.
  for (char& c : text) c = static_cast<char>('a' + random() % 6);
  return text;
}

// A message with one item of `payloadBytes - 4` bytes, finished for a peer.
TRemoteMessage Finished(TDataEngine& engine, size_t payloadBytes, uint8_t wanted, int64_t peer,
                        TCipherContext* cipher = nullptr) {
  TRemoteMessage message;
  message.Begin(0);
  // The item's own 4-byte length makes up the rest of the payload: 10 asks for 6 letters.
  // payloadBytes must be at least 4, or the unsigned subtraction wraps round.
  message.WriteLongText(Filler(payloadBytes - 4));
  message.Finish(engine, engine.EngineSignatureDigest(), wanted, peer, cipher);
  return message;
}

// The bytes of a finished message, received and decoded as a new message.
TRemoteMessage Reread(TDataEngine& engine, const TRemoteMessage& sent,
                      TCipherContext* cipher = nullptr, uint32_t maxSize = kDefaultMaxMessageSize) {
  // maxSize bounds both the frame that PrepareReceive accepts and the payload that Decode may
  // inflate to.
  TRemoteMessage received(maxSize);
  const std::span<const uint8_t> frame = sent.Frame();
  // The order is fixed: PrepareReceive makes room for the frame, the bytes are copied in, and only
  // then can Decode decrypt and inflate them.
  const std::span<uint8_t> room = received.PrepareReceive(static_cast<uint32_t>(frame.size()));
  std::memcpy(room.data(), frame.data(), frame.size());
  received.Decode(engine, cipher);
  return received;
}

// Finish chooses the level from the payload size, the wanted level and the peer's version, and
// records both the level used and the level wanted in one byte.
TEST(RemoteMessage, CompressionByteAndLevelsFollowTheRules) {
  struct Case {
    const char* name;
    size_t payload;
    uint8_t wanted;
    // The version times 10000, so 42900 is 4.29.
    int64_t peer;
    uint8_t byte;
  };
  // In a byte of 10 or more, the tens digit is the level wanted and the units digit the level
  // used: 60 is plain but wants 6, 61 is level 1 but wants 6. A single digit stands for both. The
  // peers from 4.11 on get the size rules, with 16 and 1024 as the last sizes of their steps; the
  // 4.10 peer gets the wanted level at every size.
  const Case cases[] = {
      {"tiny to 4.29 goes plain", 10, 6, 42900, 60},
      {"small to 4.29 goes at level 1", 500, 6, 42900, 61},
      {"large to 4.29 at the wanted level", 5000, 6, 42900, 6},
      {"tiny to 4.10 at the wanted level", 10, 6, 41000, 6},
      {"small to 4.10 at the wanted level", 500, 6, 41000, 6},
      {"large to 4.10 at the wanted level", 5000, 6, 41000, 6},
      {"nothing wanted stays plain", 5000, 0, 42900, 0},
      {"level 3 wanted", 5000, 3, 42900, 3},
      {"exactly 16 bytes plain", 16, 6, 41100, 60},
      {"exactly 1024 bytes at level 1", 1024, 6, 41100, 61},
      {"1025 bytes at the wanted level", 1025, 6, 41100, 6},
  };
  TDataEngine engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TRemoteMessage sent = Finished(engine, c.payload, c.wanted, c.peer);
    EXPECT_EQ(sent.Frame()[kMessageCompressionOffset], c.byte);
    const bool compressed = CompressionLevelUsed(c.byte) != 0;
    // Before decoding, PayloadLength is the length as sent. The test asks for a different length,
    // not a smaller one, because compressing 10 bytes can make them longer.
    EXPECT_EQ(sent.PayloadLength() != c.payload, compressed);
    const TRemoteMessage received = Reread(engine, sent);
    EXPECT_EQ(received.PayloadLength(), c.payload);
    // The wanted level reaches the receiver even when this message went plain or at level 1, so
    // the reply can still use it.
    EXPECT_EQ(received.ReplyLevel(), c.wanted);
  }
}

TEST(RemoteMessage, RequestByteDecidesDecompressionAndReplyLevel) {
  // Byte 63: used 3, wanted 6. Byte 3: used and wanted 3. Byte 0: plain.
  struct Case {
    uint8_t requestByte;
    uint8_t used;
    uint8_t replyLevel;
  };
  // Byte 10 shows that the digits are read apart: units 0 means plain, tens 1 means the reply may
  // use level 1.
  for (const Case c : {Case{63, 3, 6}, Case{3, 3, 3}, Case{0, 0, 0}, Case{10, 0, 1},
                       Case{99, 9, 9}}) {
    SCOPED_TRACE(int{c.requestByte});
    EXPECT_EQ(CompressionLevelUsed(c.requestByte), c.used);
    EXPECT_EQ(CompressionLevelWanted(c.requestByte), c.replyLevel);
    EXPECT_TRUE(IsValidCompressionByte(c.requestByte));
  }
  // 99 is the largest byte with two level digits; 100 is the first one refused.
  EXPECT_FALSE(IsValidCompressionByte(100));

  // A request sent at level 3 wanting 6 is inflated, and the reply of more
  // than 1024 bytes goes at level 6.
  TDataEngine engine;
  // The byte a 4.29 client writes for a request at level 3 that wants 6.
  TRemoteMessage byHand;
  byHand.Begin(7);
  byHand.WriteLongText(Filler(3000));
  // Byte 3 results, meaning level 3 both used and wanted, and the payload really is compressed at
  // that level.
  byHand.Finish(engine, engine.EngineSignatureDigest(), 3, 41000, nullptr);
  std::vector<uint8_t> frame(byHand.Frame().begin(), byHand.Frame().end());
  // 63 keeps the units digit at 3, so the payload still counts as compressed, and raises only the
  // wanted level to 6.
  frame[kMessageCompressionOffset] = 63;
  TRemoteMessage received;
  std::memcpy(received.PrepareReceive(static_cast<uint32_t>(frame.size())).data(), frame.data(),
              frame.size());
  received.Decode(engine, nullptr);
  EXPECT_EQ(received.Code(), 7);
  // The argument is the longest text the caller accepts, not the length expected.
  EXPECT_EQ(received.ReadLongText(5000), Filler(3000));
  EXPECT_EQ(received.ReplyLevel(), 6);
  const TRemoteMessage reply = Finished(engine, 2000, received.ReplyLevel(), 42900);
  // A single 6, not 66: when the level used equals the level wanted, one digit is written.
  EXPECT_EQ(reply.Frame()[kMessageCompressionOffset], 6);
}

// Pins the byte offsets of the header: signature at 0, total length at 16, compression byte at 20,
// code at 21, payload length at 23 and first item at 27. Peers depend on them, so a change here
// breaks the protocol.
TEST(RemoteMessage, HeaderLayoutAndPadding) {
  TDataEngine engine;
  TRemoteMessage message;
  message.Begin(1234);
  message.WriteItem("ab", 2);  // 6 payload bytes
  message.Finish(engine, engine.EngineSignatureDigest(), 0, 42900, nullptr);
  // The span owns nothing, so the message must stay alive and unchanged while the frame is looked
  // at.
  const std::span<const uint8_t> frame = message.Frame();
  ASSERT_EQ(frame.size(), 40u);  // 27 + 6 = 33, rounded up to 40
  EXPECT_EQ(std::memcmp(frame.data(), engine.EngineSignatureDigest().data(), 16), 0);
  // The total length counts the padding; the payload length at offset 23 does not, and this is how
  // a receiver tells the two apart.
  EXPECT_EQ(DecodeFixed32(frame.data() + 16), 40u);
  EXPECT_EQ(frame[20], 0);
  EXPECT_EQ(DecodeFixed16(frame.data() + 21), 1234);
  EXPECT_EQ(DecodeFixed32(frame.data() + 23), 6u);
  // Each item is its 4-byte length followed by its bytes, so the text starts at 31.
  EXPECT_EQ(DecodeFixed32(frame.data() + 27), 2u);
  EXPECT_EQ(std::string(frame.begin() + 31, frame.begin() + 33), "ab");
  for (size_t i = 33; i < 40; ++i) EXPECT_EQ(frame[i], 0) << i;  // seven bytes of padding

  // The connect request of a 4.29 client with a 7-character host text.
  TRemoteMessage connect;
  connect.Begin(0);
  connect.WriteVersion(42900);
  connect.WriteFlag(false);
  connect.WriteShortText("HOST123");
  connect.WriteUInt32(0x12345678);
  connect.Finish(engine, engine.EngineSignatureDigest(), 0, 0, nullptr);
  // Flag 4 + 1, text 4 + 7 and number 4 + 4 make 24 bytes, which leaves 12 for the version. With
  // the 27 header bytes that is 63, padded to 64.
  EXPECT_EQ(connect.PayloadLength(), 36u);
  EXPECT_EQ(connect.Frame().size(), 64u);
  EXPECT_EQ(connect.Frame()[20], 0);
  EXPECT_EQ(DecodeFixed16(connect.Frame().data() + 21), 0);
  TRemoteMessage received = Reread(engine, connect);
  // Items carry a length but no type, so they must be read in the order and with the types they
  // were written.
  EXPECT_EQ(received.ReadVersion(), 42900);
  EXPECT_FALSE(received.ReadFlag());
  EXPECT_EQ(received.ReadShortText(), "HOST123");
  EXPECT_EQ(received.ReadUInt32(), 0x12345678u);
  EXPECT_TRUE(received.AtEnd());
}

TEST(RemoteMessage, ValuesRoundTripAndShortItemsFillLowBytes) {
  TDataEngine engine;
  TRemoteMessage message;
  message.Begin(5);
  message.WriteFlag(true);
  message.WriteUInt8(200);
  message.WriteUInt16(0xBEEF);
  message.WriteInt32(-5);
  message.WriteInt64(-1234567890123);
  // 45000.75 has an exact binary form, so the comparison after the round trip can be exact.
  message.WriteDateTime(45000.75);
  message.WriteShortText(std::string(300, 'x'));  // cut to 255
  message.WriteItem("\x01\x02", 2);               // read as a 32-bit value
  message.Finish(engine, engine.EngineSignatureDigest(), 0, 42900, nullptr);
  TRemoteMessage received = Reread(engine, message);
  EXPECT_TRUE(received.ReadFlag());
  EXPECT_EQ(received.ReadUInt8(), 200);
  EXPECT_EQ(received.ReadUInt16(), 0xBEEF);
  EXPECT_EQ(received.ReadInt32(), -5);
  EXPECT_EQ(received.ReadInt64(), -1234567890123);
  EXPECT_EQ(received.ReadDateTime(), 45000.75);
  EXPECT_EQ(received.ReadShortText(), std::string(255, 'x'));
  // The first byte is the lowest: 0x01 + 0x02 * 256 is 0x0201, and the two bytes that were not
  // sent read as zero.
  EXPECT_EQ(received.ReadUInt32(), 0x0201u);
  // Nothing is left over, so each read took exactly one item, the cut text included.
  EXPECT_TRUE(received.AtEnd());
}

TEST(RemoteMessage, EncryptionCoversEverythingFromOffset20) {
  TDataEngine engine;
  const TMD5Digest key = MD5DigestOfString("server password");
  TCipherContext cipher = engine.CryptoInit(key.data(), static_cast<int>(key.size()));
  // Both messages carry the same text and settings, so any difference between their frames comes
  // from the cipher.
  const TRemoteMessage plain = Finished(engine, 100, 0, 42900);
  const TRemoteMessage sealed = Finished(engine, 100, 0, 42900, &cipher);
  ASSERT_EQ(plain.Frame().size(), sealed.Frame().size());
  // Signature and total length stay readable; header rest and payload change.
  EXPECT_TRUE(std::equal(plain.Frame().begin(), plain.Frame().begin() + 20, sealed.Frame().begin()));
  // Bytes 20 to 27 are the first encrypted block: compression byte, code, payload length and the
  // first payload byte.
  EXPECT_FALSE(std::equal(plain.Frame().begin() + 20, plain.Frame().begin() + 28,
                          sealed.Frame().begin() + 20));
  // The context that sealed the message also opens it, although it has been used in between.
  TRemoteMessage opened = Reread(engine, sealed, &cipher);
  EXPECT_EQ(opened.ReadLongText(1000), Filler(96));

  // A total length of 32 has one whole block after offset 20; the last
  // four bytes stay plain.
  TRemoteMessage small;
  small.Begin(0);
  small.Finish(engine, engine.EngineSignatureDigest(), 0, 42900, nullptr);
  TRemoteMessage smallSealed;
  smallSealed.Begin(0);
  smallSealed.Finish(engine, engine.EngineSignatureDigest(), 0, 42900, &cipher);
  // 27 header bytes without payload are padded to 32. Of the 12 bytes after offset 20, one 8-byte
  // block is encrypted, and the 4 bytes from 28 on are compared below.
  ASSERT_EQ(small.Frame().size(), 32u);
  EXPECT_TRUE(std::equal(small.Frame().begin() + 28, small.Frame().end(),
                         smallSealed.Frame().begin() + 28));
}

// A server accepts requests signed with the default signature or with its own, but answers with
// its own alone.
TEST(RemoteMessage, DefaultSignatureIsAcceptedBesideTheOwnOne) {
  TDataEngine client;  // default signature
  TDataEngine server;
  server.SetEngineSignature("ANOTHER_SIGNATURE");
  const TRemoteMessage request = Finished(client, 20, 0, 42900);
  uint32_t total = 0;
  // A span of fixed size checks nothing at run time when built from a pointer, so the frame must
  // hold at least kMessageFrameStartSize bytes. This one is 48 bytes long: 27 + 20, padded.
  std::span<const uint8_t, kMessageFrameStartSize> start(request.Frame().data(),
                                                         kMessageFrameStartSize);
  // The server has replaced its signature, so only the rule for the default one can let this
  // request in.
  EXPECT_EQ(CheckFrameStart(start, server.EngineSignatureDigest(), kDefaultMaxMessageSize, total),
            TFrameStart::kValid);
  EXPECT_EQ(total, request.Frame().size());
  // The reply carries the server's own digest, which a third engine with
  // yet another signature refuses.
  const TRemoteMessage reply = Finished(server, 20, 0, 42900);
  EXPECT_EQ(std::memcmp(reply.Frame().data(), server.EngineSignatureDigest().data(), 16), 0);
  TDataEngine other;
  other.SetEngineSignature("THIRD");
  std::span<const uint8_t, kMessageFrameStartSize> replyStart(reply.Frame().data(),
                                                              kMessageFrameStartSize);
  // The third engine knows its own signature and the default one; the server's matches neither.
  EXPECT_EQ(CheckFrameStart(replyStart, other.EngineSignatureDigest(), kDefaultMaxMessageSize,
                            total),
            TFrameStart::kBadSignature);
}

TEST(RemoteMessage, FrameStartBoundsAreCheckedBeforeAnythingIsAllocated) {
  TDataEngine engine;
  std::array<uint8_t, kMessageFrameStartSize> start{};
  // The signature is valid in each case, so only the length decides the result.
  std::memcpy(start.data(), engine.EngineSignatureDigest().data(), 16);
  struct Case {
    uint32_t total;
    TFrameStart result;
  };
  // Both bounds are inclusive: 27, a bare header, and 1 << 20, the limit itself, are valid. 27
  // also shows that a total which is no multiple of 8 passes this check.
  for (const Case c : {Case{0, TFrameStart::kTooShort}, Case{26, TFrameStart::kTooShort},
                       Case{27, TFrameStart::kValid}, Case{1 << 20, TFrameStart::kValid},
                       Case{(1 << 20) + 1, TFrameStart::kTooLong},
                       Case{0xFFFFFFFF, TFrameStart::kTooLong}}) {
    SCOPED_TRACE(c.total);
    EncodeFixed32(start.data() + 16, c.total);
    uint32_t total = 0;
    EXPECT_EQ(CheckFrameStart(start, engine.EngineSignatureDigest(), 1 << 20, total), c.result);
  }
  TRemoteMessage message(1 << 20);
  // PrepareReceive checks the bounds by itself, so a caller that has not run CheckFrameStart is
  // refused too.
  EXPECT_EQ(RaisedCode([&] { message.PrepareReceive((1 << 20) + 8); }), KORVEX_UNCOMPRESS);
  EXPECT_EQ(RaisedCode([&] { message.PrepareReceive(20); }), KORVEX_UNCOMPRESS);
  // Neither refused size made the buffer grow.
  EXPECT_LE(message.BufferSize(), kMessageBufferStep);
}

TEST(RemoteMessage, DamagedPayloadsAreRefused) {
  TDataEngine engine;
  // Each case damages a plain two-item message (items "abc" and "de").
  struct Case {
    const char* name;
    // A plain function pointer, so the damage routines can capture nothing and work on the frame
    // alone.
    void (*damage)(std::vector<uint8_t>& frame);
    // Decode checks the header and the compression but does not walk the items, so a wrong item
    // length shows only when the item is read.
    bool failsAtDecode;
  };
  // The undamaged frame has its item lengths at 27 and 34 and its payload ends at 40. Giving the
  // second item 3 bytes from 38 on would need byte 40, one past the end. A payload length of 40
  // fails in the same way, as 27 + 40 is more than the total.
  const Case cases[] = {
      {"payload length beyond the total",
       [](std::vector<uint8_t>& f) { EncodeFixed32(f.data() + 23, static_cast<uint32_t>(f.size())); },
       true},
      {"compression byte naming no level", [](std::vector<uint8_t>& f) { f[20] = 100; }, true},
      {"compressed flag on plain bytes", [](std::vector<uint8_t>& f) { f[20] = 6; }, true},
      {"item announcing more than remains",
       [](std::vector<uint8_t>& f) { EncodeFixed32(f.data() + 27, 200); }, false},
      {"negative item length",
       [](std::vector<uint8_t>& f) { EncodeFixed32(f.data() + 27, 0x80000000u); }, false},
      {"second item reaching into the padding",
       [](std::vector<uint8_t>& f) { EncodeFixed32(f.data() + 34, 3); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRemoteMessage sent;
    sent.Begin(9);
    sent.WriteItem("abc", 3);
    sent.WriteItem("de", 2);
    sent.Finish(engine, engine.EngineSignatureDigest(), 0, 42900, nullptr);
    std::vector<uint8_t> frame(sent.Frame().begin(), sent.Frame().end());
    c.damage(frame);
    TRemoteMessage received;
    std::memcpy(received.PrepareReceive(static_cast<uint32_t>(frame.size())).data(), frame.data(),
                frame.size());
    if (c.failsAtDecode) {
      EXPECT_EQ(RaisedCode([&] { received.Decode(engine, nullptr); }), KORVEX_UNCOMPRESS);
      continue;
    }
    received.Decode(engine, nullptr);
    // Both items are read because the damage may sit in either; the first bad one raises the
    // error.
    EXPECT_EQ(RaisedCode([&] {
                received.ReadItem();
                received.ReadItem();
              }),
              KORVEX_UNCOMPRESS);
  }
}

// These items are well formed but too big for what the caller reads them into, so the error
// differs from that of a damaged message.
TEST(RemoteMessage, ItemsBeyondTheirRoomAreRefused) {
  TDataEngine engine;
  TRemoteMessage sent;
  sent.Begin(0);
  sent.WriteItem("123456789", 9);
  sent.WriteLongText(std::string(256, 't'));
  sent.WriteItem("abcdef", 6);
  sent.Finish(engine, engine.EngineSignatureDigest(), 0, 42900, nullptr);
  TRemoteMessage received = Reread(engine, sent);
  // 9 bytes do not fit a 64-bit value. The refused item is still passed over: otherwise the next
  // call would read these 9 bytes as a short text and succeed.
  EXPECT_EQ(RaisedCode([&] { received.ReadInt64(); }), KORVEX_REMOTEINVREQUEST);
  // 256 characters are one more than a short text may hold.
  EXPECT_EQ(RaisedCode([&] { received.ReadShortText(); }), KORVEX_REMOTEINVREQUEST);
  char room[5];
  EXPECT_EQ(RaisedCode([&] { received.ReadItemInto(room, sizeof room); }),
            KORVEX_REMOTEINVREQUEST);
}

TEST(RemoteMessage, TheNextItemsLengthIsSeenWithoutReadingIt) {
  TDataEngine engine;
  TRemoteMessage sent;
  sent.Begin(0);
  sent.WriteFlag(true);
  sent.WriteInt32(7);
  sent.Finish(engine, engine.EngineSignatureDigest(), 0, 42900, nullptr);
  TRemoteMessage received = Reread(engine, sent);
  // The 1-byte flag is read as a 32-bit value and gives 1, so a reader can look at the size first
  // and accept either width.
  for (const auto& [size, read] : {std::pair<size_t, int32_t>{1, 1}, {4, 7}}) {
    EXPECT_EQ(received.NextItemSize(), size);
    // Asked twice to show that looking does not move the read position.
    EXPECT_EQ(received.NextItemSize(), size);
    EXPECT_EQ(received.ReadInt32(), read);
  }
  // At the end there is no length to look at, which counts as a damaged message and not as size 0.
  EXPECT_EQ(RaisedCode([&] { received.NextItemSize(); }), KORVEX_UNCOMPRESS);
}

TEST(RemoteWorkCallbacks, EachKindReachesItsRoutineWhateverThePercentsWidth) {
  TDataEngine engine;
  std::string seen;
  // Each routine leaves a distinct text in seen, which shows both which routine ran and what it
  // was given.
  const TRemoteWorkCallbacks all{
      .progress = [&](int32_t percent) { seen = "progress " + std::to_string(percent); },
      .step = [&](const std::string& step, int32_t percent) { seen = step + " " + std::to_string(percent); },
      .log = [&](const std::string& message) { seen = "log " + message; },
      .dataLost =
          [&](TDataLostCause cause, const std::string& context, bool& continueOn, bool& stopAsking) {
            seen = "lost " + std::to_string(static_cast<int>(cause)) + " " + context;
            // Turns the incoming false into true, so the answer proves that the routine received
            // the sent value and that its change travels back.
            continueOn = !continueOn;
            stopAsking = true;
          },
  };
  struct Case {
    const char* name;
    uint16_t kind;
    void (*items)(TRemoteMessage&);
    bool served;
    const char* seen;
  };
  // The percent arrives in two or four bytes depending on the sender, and both widths must reach
  // the routine as the same number.
  const Case cases[] = {
      {"progress, two bytes", kCallbackProgress, [](TRemoteMessage& m) { m.WriteUInt16(37); }, true, "progress 37"},
      {"progress, four bytes", kCallbackProgress, [](TRemoteMessage& m) { m.WriteInt32(38); }, true, "progress 38"},
      {"step, two bytes", kCallbackStepProgress,
       [](TRemoteMessage& m) {
         m.WriteShortText("Verifying");
         m.WriteUInt16(50);
       },
       true, "Verifying 50"},
      {"step, four bytes", kCallbackStepProgress,
       [](TRemoteMessage& m) {
         m.WriteShortText("Repairing");
         m.WriteInt32(60);
       },
       true, "Repairing 60"},
      {"log", kCallbackLog, [](TRemoteMessage& m) { m.WriteShortText("line"); }, true, "log line"},
      {"data lost", kCallbackDataLost,
       [](TRemoteMessage& m) {
         m.WriteUInt8(1);
         m.WriteShortText("NAME");
         m.WriteFlag(false);
         m.WriteFlag(false);
       },
       true, "lost 1 NAME"},
      {"a filter question is not one of them", kCallbackFilter, [](TRemoteMessage&) {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRemoteMessage sent;
    sent.Begin(0);
    c.items(sent);
    sent.Finish(engine, engine.EngineSignatureDigest(), 0, 42900, nullptr);
    TRemoteMessage callback = Reread(engine, sent);
    TRemoteMessage answer;
    // The answer must be begun before the callback is served, because serving a data-lost question
    // writes its items into it.
    answer.Begin(0);
    // Cleared so that a kind that is not served is seen to have called nothing.
    seen.clear();
    EXPECT_EQ(ServeRemoteWorkCallback(c.kind, callback, answer, all), c.served);
    EXPECT_EQ(seen, c.seen);
    if (c.kind == kCallbackDataLost) {
      // The two answers as the routine left them.
      answer.Finish(engine, engine.EngineSignatureDigest(), 0, 42900, nullptr);
      TRemoteMessage answered = Reread(engine, answer);
      EXPECT_TRUE(answered.ReadFlag());
      EXPECT_TRUE(answered.ReadFlag());
      EXPECT_TRUE(answered.AtEnd());
      // Begun anew after Finish, so the message is ready for items again.
      answer.Begin(0);
    }
    // Without its routine a kind is not served.
    TRemoteMessage again = Reread(engine, sent);
    // With no routines set, even a known kind returns false, which leaves the caller to deal with
    // it.
    EXPECT_FALSE(ServeRemoteWorkCallback(c.kind, again, answer, {}));
  }
}

TEST(RemoteMessage, LimitsHoldWhileBuildingAndWhileInflating) {
  TDataEngine engine;
  // Building: the item that would pass the limit is refused.
  TRemoteMessage small(4096);
  small.Begin(0);
  // 27 + 4 + 4000 is 4031 bytes, within the limit of 4096. The next item needs 104 more, which
  // makes 4135.
  small.WriteItem(std::string(4000, 'a').data(), 4000);
  EXPECT_EQ(RaisedCode([&] { small.WriteItem(std::string(100, 'b').data(), 100); }),
            KORVEX_REMOTEUNKNOWN);

  // Inflating: a small compressed payload that would grow beyond the
  // receiver's limit is refused (15002) instead of filling memory.
  TRemoteMessage bomb;
  bomb.Begin(0);
  bomb.WriteLongText(std::string(4 << 20, '\0'));
  bomb.Finish(engine, engine.EngineSignatureDigest(), 9, 42900, nullptr);
  // The frame is far below the receiver's limit, so PrepareReceive lets it through and the refusal
  // has to come from Decode.
  ASSERT_LT(bomb.Frame().size(), 64u * 1024u);
  EXPECT_EQ(RaisedCode([&] { Reread(engine, bomb, nullptr, 1 << 20); }), KORVEX_UNCOMPRESS);
  // The same frame opens under a higher limit, so the refusal above was due to the limit and not
  // to the data.
  EXPECT_NO_THROW(Reread(engine, bomb, nullptr, 8 << 20));
}

// ---- Transfer over a socket pair --------------------------------------------------

class MessageTransfer : public ::testing::Test {
 protected:
  // fds_[0] is the reading end and fds_[1] the writing end in all the tests below.
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
  void TearDown() override {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  void Write(const void* bytes, size_t count) {
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would end the
    // whole test program.
    ASSERT_EQ(send(fds_[1], bytes, count, MSG_NOSIGNAL), static_cast<ssize_t>(count));
  }
  void CloseWriter() {
    close(fds_[1]);
    // Marks the end as closed, so TearDown does not close a number that may by then belong to
    // another descriptor.
    fds_[1] = -1;
  }
  size_t Unread() {
    char buffer[256];
    // MSG_PEEK leaves the bytes in the socket and MSG_DONTWAIT returns at once when there are
    // none, which counts as 0. At most 256 bytes are seen, enough for the 40 sent here.
    const ssize_t n = recv(fds_[0], buffer, sizeof buffer, MSG_DONTWAIT | MSG_PEEK);
    return n < 0 ? 0 : static_cast<size_t>(n);
  }

  int fds_[2] = {-1, -1};
  TStopSignal stop_;
  TDataEngine engine_;
};

TEST_F(MessageTransfer, AMessageSentInPiecesArrivesWhole) {
  TRemoteMessage sent;
  sent.Begin(810);
  sent.WriteLongText(Filler(200000));  // several 64 KiB pieces
  sent.Finish(engine_, engine_.EngineSignatureDigest(), 0, 42900, nullptr);
  TSocketTransport writer(fds_[1], stop_);
  bool sentOk = false;
  // Sent from a second thread because 200000 bytes may not fit the socket's buffer; a single
  // thread could block in the send with nobody reading.
  std::thread sender([&] { sentOk = SendMessage(writer, sent, 10000); });
  TSocketTransport reader(fds_[0], stop_);
  TRemoteMessage received;
  // An EXPECT, not an ASSERT: leaving the test here would destroy a thread that has not been
  // joined, which ends the program.
  EXPECT_EQ(ReceiveMessage(reader, received, engine_.EngineSignatureDigest(), 10000),
            TReceiveResult::kReceived);
  // The join comes before sentOk is read, since the other thread writes it without a lock.
  sender.join();
  EXPECT_TRUE(sentOk);
  received.Decode(engine_, nullptr);
  EXPECT_EQ(received.Code(), 810);
  EXPECT_EQ(received.ReadLongText(1 << 20), Filler(200000));
  // Called after the text has been read; the buffer falls back from over 200000 bytes to one step.
  received.Shrink();
  EXPECT_EQ(received.BufferSize(), kMessageBufferStep);
}

TEST_F(MessageTransfer, NothingArrivingIsATimeOutAndAStopEndsTheWait) {
  TSocketTransport reader(fds_[0], stop_);
  TRemoteMessage received;
  // A wait time of 0 looks once and gives up.
  EXPECT_EQ(ReceiveMessage(reader, received, engine_.EngineSignatureDigest(), 0),
            TReceiveResult::kTimedOut);
  stop_.Raise();
  // -1 waits without limit, so only the raised stop can end this call, and it is reported as a
  // failure rather than a time-out.
  EXPECT_EQ(ReceiveMessage(reader, received, engine_.EngineSignatureDigest(), -1),
            TReceiveResult::kFailed);
}

TEST_F(MessageTransfer, AnOversizedFrameIsRefusedAfterItsFirst20Bytes) {
  std::array<uint8_t, 40> start{};
  std::memcpy(start.data(), engine_.EngineSignatureDigest().data(), 16);
  // The signature is valid, so the announced length alone, far above this receiver's 1 MiB, causes
  // the refusal.
  EncodeFixed32(start.data() + 16, 0x7FFFFFF8);  // 2 GiB announced
  Write(start.data(), start.size());
  TSocketTransport reader(fds_[0], stop_);
  TRemoteMessage received(1 << 20);
  EXPECT_EQ(ReceiveMessage(reader, received, engine_.EngineSignatureDigest(), 10000),
            TReceiveResult::kFailed);
  EXPECT_EQ(Unread(), 20u);  // stopped right after the length
  EXPECT_LE(received.BufferSize(), kMessageBufferStep);
}

TEST_F(MessageTransfer, AForeignSignatureIsRefusedAfterItsFirst16Bytes) {
  std::array<uint8_t, 40> start{};
  start.fill(0x55);
  Write(start.data(), start.size());
  TSocketTransport reader(fds_[0], stop_);
  TRemoteMessage received;
  EXPECT_EQ(ReceiveMessage(reader, received, engine_.EngineSignatureDigest(), 10000),
            TReceiveResult::kFailed);
  // 40 - 16: the signature is judged before the length is even read.
  EXPECT_EQ(Unread(), 24u);
}

TEST_F(MessageTransfer, ATruncatedFrameFails) {
  const TRemoteMessage sent = Finished(engine_, 100, 0, 42900);
  Write(sent.Frame().data(), sent.Frame().size() - 1);
  // The closed end tells the reader that the last byte will not come; otherwise it would wait out
  // the 10 seconds.
  CloseWriter();
  TSocketTransport reader(fds_[0], stop_);
  TRemoteMessage received;
  EXPECT_EQ(ReceiveMessage(reader, received, engine_.EngineSignatureDigest(), 10000),
            TReceiveResult::kFailed);
}

}  // namespace
}  // namespace korvex
