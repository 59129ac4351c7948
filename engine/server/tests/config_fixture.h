// Hand-written configuration files of the versions the server reads, built
// field by field here (not by the server's own writer), so the reader is
// checked against the layout itself.
#pragma once

#include "engine/core/engine.h"
#include "engine/server/configuration_file.h"
#include "engine/support/byte_scrambler.h"
#include "engine/support/md5.h"
#include "platform/core/byte_codec.h"

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::testing {

// Appends the fields of one body in the layout of `version`.
class ConfigFixture {
 public:
  explicit ConfigFixture(int64_t version) : version_(version) {}

  int64_t Version() const { return version_; }
  bool Old() const { return version_ < 40000; }
  bool HasProcedures() const { return version_ > 40400; }
  bool HasUserMaxConnections() const { return version_ >= 40900; }
  bool HasDatabaseDescription() const { return version_ >= 42200; }
  bool HasProcedureDescription() const { return version_ >= 42300; }

  void U8(uint8_t v) { body_.push_back(static_cast<char>(v)); }
  void U16(uint16_t v) { varnis::platform::PutFixed16(body_, v); }
  void U32(uint32_t v) { varnis::platform::PutFixed32(body_, v); }
  void F64(double v) { varnis::platform::PutFixed64(body_, std::bit_cast<uint64_t>(v)); }
  void Text(std::string_view text) {
    std::string bytes(text);
    if (Old() && !bytes.empty())
      ScrambleBytes(bytes.data(), static_cast<uint32_t>(bytes.size()), kConfigScrambleLow,
                    kConfigScrambleHigh);
    U32(static_cast<uint32_t>(bytes.size()));
    body_ += bytes;
  }
  void Raw(std::string_view bytes) { body_ += bytes; }

  const std::string& Body() const { return body_; }

  // The whole file: version, then the body as the version stores it.
  std::vector<uint8_t> File(TDataEngine& engine, std::string_view password) const {
    std::string file;
    varnis::platform::PutFixed64(file, static_cast<uint64_t>(version_));
    if (Old()) {
      file += body_;
    } else {
      std::vector<uint8_t> packed = engine.CompressBuffer(body_.data(), body_.size(), 9);
      const TMD5Digest key = MD5DigestOfString(password);
      TCipherContext cipher = engine.CryptoInit(key.data(), static_cast<int>(key.size()));
      engine.EncryptBuffer(cipher, packed.data(), packed.size());
      file.append(packed.begin(), packed.end());
    }
    return std::vector<uint8_t>(file.begin(), file.end());
  }

 private:
  int64_t version_;
  std::string body_;
};

// A typical configuration in the layout of `version`: two authorized and one
// blocked pattern, settings, two users, one database with two entries, one
// procedure (where the version has them) and one event (from 4.00). Names
// come in sorted order, as the server writes them.
inline ConfigFixture TypicalConfiguration(int64_t version) {
  ConfigFixture f(version);
  f.U32(2);
  f.Text("192.168.*");
  f.Text("10.0.0.*");
  f.U32(1);
  f.Text("192.168.1.5");
  f.U8(1);  // deny logins
  f.U16(7);
  f.U16(120);
  f.U16(45);
  f.U16(3600);
  f.U16(16);
  f.Text("/srv/korvex/temp");

  f.U32(2);
  f.Text("Admin");
  f.Text("Server Administrator");
  f.Text("$pbkdf2-sha256$1$00112233445566778899aabbccddeeff$"
         "0000000000000000000000000000000000000000000000000000000000000000");
  f.Text("First administrator");
  f.U8(1);
  if (f.HasUserMaxConnections()) f.U16(9);
  f.Text("Anna");
  f.Text("");
  f.Text("plain-secret");
  f.Text("Sales");
  f.U8(0);
  if (f.HasUserMaxConnections()) f.U16(2);

  f.U32(1);
  f.Text("Sales");
  if (f.HasDatabaseDescription()) f.Text("Sales figures");
  f.Text("data/sales");
  f.U32(2);
  f.Text("*");
  if (f.Old()) f.U8(1); else f.U32(1);
  f.Text("Anna");
  if (f.Old()) f.U8(0xFF); else f.U32(0x7FF);
  if (f.Old()) return f;

  if (f.HasProcedures()) {
    f.U32(1);
    f.Text("Cleanup");
    if (f.HasProcedureDescription()) f.Text("Nightly clean-up");
    f.U32(1);
    f.Text("Anna");
    f.U32(1);
  }

  f.U32(1);
  f.Text("Nightly");
  f.Text("Runs at night");
  f.U8(2);          // run kind
  f.F64(45000.0);   // start date
  f.F64(46000.0);   // end date
  f.F64(0.125);     // start time
  f.F64(0.25);      // end time
  f.U16(90);        // interval, then the first two day flags again
  f.U8(1);
  f.U8(0);
  for (uint8_t day : {1, 0, 1, 0, 1, 0, 1}) f.U8(day);
  f.U8(33);         // day code
  f.U8(4);          // weekday
  for (int month = 0; month < 12; ++month) f.U8(month % 2 == 0 ? 1 : 0);
  f.F64(45123.5);   // last run
  return f;
}

}  // namespace korvex::testing
