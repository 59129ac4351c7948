// Reading and writing the configuration file.
#include "engine/server/configuration_file.h"

#include "engine/core/engine.h"
#include "engine/support/byte_scrambler.h"
#include "engine/support/engine_error.h"
#include "engine/support/like_match.h"
#include "engine/support/locale.h"
#include "engine/support/text_helpers.h"
#include "platform/core/byte_codec.h"

#include <bit>
#include <cstring>

namespace korvex {

namespace {

using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::DecodeFixed64;
using varnis::platform::PutFixed16;
using varnis::platform::PutFixed32;
using varnis::platform::PutFixed64;

constexpr size_t kVersionSize = 8;
// Versions 0 to 49999 pass the range check in DecodeConfigurationFile, and 50000 is the first one
// refused. The version that EncodeConfigurationFile writes has to stay below this, or the files it
// writes could not be read back.
constexpr int64_t kConfigVersionFirstUnknown = 50000;
constexpr uint8_t kZlibBestCompression = 9;

// ---- Writing ----------------------------------------------------------------

void PutText(std::string& out, std::string_view text) {
  // The cut comes before the length is written, so prefix and bytes agree. A 300-byte text is
  // stored as length 255 plus its first 255 bytes, silently losing the rest; BodyReader::Text
  // refuses anything longer.
  text = text.substr(0, kConfigTextMax);
  PutFixed32(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

void PutByte(std::string& out, uint8_t value) { out.push_back(static_cast<char>(value)); }

// Stores the bit pattern of the double, so BodyReader::DateTime gets back exactly the same value
// with no rounding.
void PutDateTime(std::string& out, double value) { PutFixed64(out, std::bit_cast<uint64_t>(value)); }

void PutNameList(std::string& out, const std::vector<std::string>& names) {
  PutFixed32(out, static_cast<uint32_t>(names.size()));
  for (const std::string& name : names) PutText(out, name);
}

// Rights go out as 4 bytes here. ReadGrants also knows an older form with 1 byte, which is not
// written any more.
void PutGrants(std::string& out, const TConfigGrants& grants) {
  PutFixed32(out, static_cast<uint32_t>(grants.Users().Count()));
  for (const auto& [pattern, rights] : grants.Users().Entries()) {
    PutText(out, pattern);
    PutFixed32(out, rights);
  }
}

// Writes the newest layout without looking at a version. There are no tags or section lengths, so
// the order and width of the fields are the format: a change here needs the same change in
// DecodeBody, behind a version test so that older files still load.
std::string EncodeBody(const TConfigurationData& data) {
  std::string out;
  const TConfigSettings& s = data.Settings;
  PutNameList(out, s.AuthorizedAddresses);
  PutNameList(out, s.BlockedAddresses);
  PutByte(out, s.DenyLogins ? 1 : 0);
  PutFixed16(out, s.MaxConnections);
  PutFixed16(out, s.ConnectionTimeout);
  PutFixed16(out, s.DeadSessionInterval);
  PutFixed16(out, s.DeadSessionExpiry);
  PutFixed16(out, s.MaxDeadSessions);
  PutText(out, s.TempDirectory);

  PutFixed32(out, static_cast<uint32_t>(data.Users.Count()));
  for (const auto& [name, user] : data.Users.Entries()) {
    PutText(out, name);
    PutText(out, user.Title);
    PutText(out, user.Password);
    PutText(out, user.Description);
    PutByte(out, user.Administrator ? 1 : 0);
    PutFixed16(out, user.MaxConnections);
  }

  PutFixed32(out, static_cast<uint32_t>(data.Databases.Count()));
  for (const auto& [name, database] : data.Databases.Entries()) {
    PutText(out, name);
    PutText(out, database.Description);
    PutText(out, database.Directory);
    PutGrants(out, database);
  }

  PutFixed32(out, static_cast<uint32_t>(data.Procedures.Count()));
  for (const auto& [name, procedure] : data.Procedures.Entries()) {
    PutText(out, name);
    PutText(out, procedure.Description);
    PutGrants(out, procedure);
  }

  PutFixed32(out, static_cast<uint32_t>(data.Events.Count()));
  for (const auto& [name, event] : data.Events.Entries()) {
    PutText(out, name);
    PutText(out, event.Description);
    PutByte(out, event.RunKind);
    PutDateTime(out, event.StartDate);
    PutDateTime(out, event.EndDate);
    PutDateTime(out, event.StartTime);
    PutDateTime(out, event.EndTime);
    // The interval's 4-byte field repeats the first two day flags in its
    // upper half.
    PutFixed16(out, event.Interval);
    // These two bytes fill the field up to 4 bytes, and the loop below writes the same two flags
    // again. With Interval 30 and both days set the field is 1E 00 01 01; DecodeBody reads it as
    // 0x0101001E and masks it back to 30.
    PutByte(out, event.Days[0] ? 1 : 0);
    PutByte(out, event.Days[1] ? 1 : 0);
    for (bool day : event.Days) PutByte(out, day ? 1 : 0);
    PutByte(out, event.DayCode);
    PutByte(out, event.Weekday);
    for (bool month : event.Months) PutByte(out, month ? 1 : 0);
    PutDateTime(out, event.LastRun);
  }
  return out;
}

// ---- Reading ----------------------------------------------------------------

class BodyReader {
 public:
  // A forward cursor over bytes it does not own: the buffer and the file name must outlive the
  // reader. baseOffset is added to positions in error messages. With scrambled set, Text
  // unscrambles what it reads, while numbers and lengths are taken as they stand.
  BodyReader(std::span<const uint8_t> bytes, std::string_view fileName, size_t baseOffset,
             bool scrambled)
      : bytes_(bytes), fileName_(fileName), baseOffset_(baseOffset), scrambled_(scrambled) {}

  // Does not return, so callers need no error path. The offset is where the cursor stands: a field
  // that is cut short is reported at its start, while an overlong text is reported just after its
  // 4-byte length.
  [[noreturn]] void Fail(std::string_view what) const {
    RaiseError(KORVEX_BADSIGNATURE,
               {.table = fileName_,
                .message = std::string(what) + " at offset " + std::to_string(baseOffset_ + at_)});
  }

  const uint8_t* Take(size_t count, std::string_view what) {
    // Comparing with the remaining bytes, rather than testing at_ + count, cannot overflow,
    // because at_ never passes the size. The cursor moves only after the check succeeds.
    if (count > bytes_.size() - at_) Fail(std::string("cut short in ") + std::string(what));
    const uint8_t* p = bytes_.data() + at_;
    at_ += count;
    return p;
  }
  uint8_t Byte(std::string_view what) { return *Take(1, what); }
  bool Flag(std::string_view what) { return Byte(what) != 0; }
  uint16_t U16(std::string_view what) { return DecodeFixed16(Take(2, what)); }
  uint32_t U32(std::string_view what) { return DecodeFixed32(Take(4, what)); }
  double DateTime(std::string_view what) {
    return std::bit_cast<double>(DecodeFixed64(Take(8, what)));
  }
  std::string Text(std::string_view what) {
    const uint32_t length = U32(what);
    // Checked before the bytes are taken, so a damaged length gives this message instead of a "cut
    // short" one. A length of exactly 255 is accepted.
    if (length > kConfigTextMax) Fail(std::string("text longer than 255 bytes in ") + std::string(what));
    const uint8_t* p = Take(length, what);
    std::string text(reinterpret_cast<const char*>(p), length);
    // Works on the copy in text, leaving the source bytes unchanged. An empty text has nothing to
    // unscramble.
    if (scrambled_ && length > 0)
      ScrambleBytes(text.data(), length, kConfigScrambleLow, kConfigScrambleHigh);
    return text;
  }
  std::vector<std::string> NameList(std::string_view what) {
    const uint32_t count = U32(what);
    // Nothing is reserved from count, since a damaged file could claim billions of names; the list
    // grows only as texts are really read.
    std::vector<std::string> names;
    // Every text needs at least its length: no count can make this loop
    // outrun the body.
    for (uint32_t i = 0; i < count; ++i) names.push_back(Text(what));
    return names;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
  std::string_view fileName_;
  size_t baseOffset_;
  bool scrambled_;
  size_t at_ = 0;
};

// The caller picks the width from the file version. A wrong choice would shift each later field by
// 3 bytes per entry.
void ReadGrants(BodyReader& in, TConfigGrants& grants, bool oneByteRights) {
  const uint32_t count = in.U32("user entries");
  for (uint32_t i = 0; i < count; ++i) {
    const std::string pattern = in.Text("user entry");
    const uint32_t rights = oneByteRights ? in.Byte("user rights") : in.U32("user rights");
    grants.AddUser(pattern, rights);
  }
}

// Fields that the given version lacks are skipped without consuming bytes and keep the defaults of
// their struct. The caller checks AtEnd afterwards, because leftover bytes mean that layout and
// version do not match.
TConfigurationData DecodeBody(BodyReader& in, int64_t version) {
  TConfigurationData data;
  TConfigSettings& s = data.Settings;
  // The same limit that makes DecodeConfigurationFile read a scrambled, uncompressed body also
  // means 1-byte rights and a body that ends after the databases.
  const bool old = version < kConfigVersionCompressed;
  s.AuthorizedAddresses = in.NameList("authorized addresses");
  s.BlockedAddresses = in.NameList("blocked addresses");
  s.DenyLogins = in.Flag("settings");
  s.MaxConnections = in.U16("settings");
  s.ConnectionTimeout = in.U16("settings");
  s.DeadSessionInterval = in.U16("settings");
  s.DeadSessionExpiry = in.U16("settings");
  s.MaxDeadSessions = in.U16("settings");
  s.TempDirectory = NormalizePathDelimiters(in.Text("temporary directory"));

  const uint32_t users = in.U32("users");
  for (uint32_t i = 0; i < users; ++i) {
    const std::string name = in.Text("user");
    TConfigUser user;
    user.Title = in.Text("user");
    user.Password = in.Text("user");
    user.Description = in.Text("user");
    user.Administrator = in.Flag("user");
    if (version >= kConfigVersionUserMaxConnections) user.MaxConnections = in.U16("user");
    data.Users.Add(name, std::move(user));
  }

  const uint32_t databases = in.U32("databases");
  for (uint32_t i = 0; i < databases; ++i) {
    const std::string name = in.Text("database");
    TConfigDatabase database;
    if (version >= kConfigVersionDatabaseDescription) database.Description = in.Text("database");
    database.Directory = NormalizePathDelimiters(in.Text("database"));
    ReadGrants(in, database, old);
    data.Databases.Add(name, std::move(database));
  }
  if (old) return data;

  // The constant is itself a version without the section, hence > and not >=. Reading a count for
  // that version would take the number of events for the number of procedures.
  if (version > kConfigVersionLastWithoutProcedures) {
    const uint32_t procedures = in.U32("procedures");
    for (uint32_t i = 0; i < procedures; ++i) {
      const std::string name = in.Text("procedure");
      TConfigProcedure procedure;
      if (version >= kConfigVersionProcedureDescription) procedure.Description = in.Text("procedure");
      ReadGrants(in, procedure, false);
      data.Procedures.Add(name, std::move(procedure));
    }
  }

  const uint32_t events = in.U32("events");
  for (uint32_t i = 0; i < events; ++i) {
    const std::string name = in.Text("event");
    TConfigEvent event;
    event.Description = in.Text("event");
    event.RunKind = in.Byte("event");
    event.StartDate = in.DateTime("event");
    event.EndDate = in.DateTime("event");
    event.StartTime = in.DateTime("event");
    event.EndTime = in.DateTime("event");
    // Only the low half of the interval field counts; its upper half
    // repeats day flags that follow anyway.
    event.Interval = static_cast<uint16_t>(in.U32("event") & 0xFFFF);
    for (bool& day : event.Days) day = in.Flag("event");
    event.DayCode = in.Byte("event");
    event.Weekday = in.Byte("event");
    for (bool& month : event.Months) month = in.Flag("event");
    event.LastRun = in.DateTime("event");
    data.Events.Add(name, std::move(event));
  }
  return data;
}

}  // namespace

int CompareConfigNames(std::string_view a, std::string_view b) { return CompareShortText(a, b); }

// ---- TConfigGrants -------------------------------------------------------------

bool TConfigGrants::AddUser(std::string_view pattern, uint32_t rights) {
  return users_.Add(pattern, rights);
}

// Looks the pattern up as an entry name, without wildcard matching, and does not create a missing
// entry.
bool TConfigGrants::ModifyUser(std::string_view pattern, uint32_t rights) {
  uint32_t* entry = users_.Find(pattern);
  if (entry == nullptr) return false;
  *entry = rights;
  return true;
}

bool TConfigGrants::DeleteUser(std::string_view pattern) { return users_.Remove(pattern); }

// When the pattern has no entry, rights is left as the caller set it, so the result must be tested
// first.
bool TConfigGrants::GetUser(std::string_view pattern, uint32_t& rights) const {
  const uint32_t* entry = users_.Find(pattern);
  if (entry == nullptr) return false;
  rights = *entry;
  return true;
}

// The first entry whose pattern matches the user name decides; rights of several matching entries
// are not combined. A result of 0 can mean no match or a matching entry that grants nothing.
uint32_t TConfigGrants::GetUserRights(std::string_view userName) const {
  for (const auto& [pattern, rights] : users_.Entries())
    if (WildcardMatch(userName, pattern, false, "", false)) return rights;
  return 0;
}

// ---- File ------------------------------------------------------------------------

std::vector<uint8_t> EncodeConfigurationFile(const TConfigurationData& data, TDataEngine& engine,
                                             TCipherContext& cipher) {
  const std::string body = EncodeBody(data);
  // Compression has to come before encryption, as encrypted bytes hardly shrink. Decoding undoes
  // the two steps in reverse order.
  std::vector<uint8_t> packed = engine.CompressBuffer(body.data(), body.size(), kZlibBestCompression);
  engine.EncryptBuffer(cipher, packed.data(), packed.size());
  std::vector<uint8_t> file(kVersionSize + packed.size());
  // The version stays outside the encrypted part, because the reader needs it to decide whether
  // there is anything to decrypt.
  varnis::platform::EncodeFixed64(file.data(), static_cast<uint64_t>(kConfigVersionCurrent));
  std::copy(packed.begin(), packed.end(), file.begin() + kVersionSize);
  return file;
}

TConfigurationData DecodeConfigurationFile(std::span<const uint8_t> bytes, TDataEngine& engine,
                                           TCipherContext& cipher, std::string_view fileName,
                                           size_t maxBodySize) {
  BodyReader header(bytes, fileName, 0, false);
  const auto version = static_cast<int64_t>(DecodeFixed64(header.Take(kVersionSize, "version")));
  // The 8 bytes are read as a signed number, so a set top bit shows up as a negative version and
  // is refused here too.
  if (version < 0 || version >= kConfigVersionFirstUnknown)
    header.Fail("unknown version " + std::to_string(version));

  if (version < kConfigVersionCompressed) {
    // Taking the version has already proved that 8 bytes exist, so the subspan is valid. Passing 8
    // as base makes errors count from the start of the file: body position 12 is reported as
    // offset 20.
    BodyReader in(bytes.subspan(kVersionSize), fileName, kVersionSize, true);
    TConfigurationData data = DecodeBody(in, version);
    if (!in.AtEnd()) in.Fail("bytes after the last section");
    return data;
  }

  // Decryption works in place, and the input is read-only, so it needs a copy.
  std::vector<uint8_t> packed(bytes.begin() + kVersionSize, bytes.end());
  engine.DecryptBuffer(cipher, packed.data(), packed.size());
  std::vector<uint8_t> body;
  try {
    // A wrong password shows up here, when the decrypted bytes fail to inflate. The engine's error
    // is turned into the same bad-signature error as other damage, with the file name attached.
    body = engine.DecompressBuffer(packed.data(), packed.size(), maxBodySize);
  } catch (const EKORVEXEngineError&) {
    header.Fail("body that does not decrypt and inflate (another password, or damage)");
  }
  // Offsets reported from here on count within the inflated body, not within the file, hence the
  // base of 0.
  BodyReader in(body, fileName, 0, false);
  TConfigurationData data = DecodeBody(in, version);
  if (!in.AtEnd()) in.Fail("bytes after the last section of the inflated body");
  return data;
}

}  // namespace korvex
