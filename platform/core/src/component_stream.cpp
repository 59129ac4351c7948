/*
 * Turns a tree of components into a binary stream and back, guided by a registry that describes
 * each class by its properties, their accessors and their defaults. Classes must be registered
 * first, since both directions look them up by name. The writer walks the tree from the root and
 * appends to one string; the reader moves a single position through the data and hands each value
 * to the property's setter. Values pass through the same normalising step on writing, on reading
 * and in SetProperty, so all three accept the same types and identifiers. Stream errors are thrown
 * with the byte offset at which they were found.
 */
#include "platform/core/component_stream.h"

#include "platform/core/byte_codec.h"
#include "platform/core/src/extended_float.h"
#include "platform/core/win1252.h"

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>

namespace varnis::platform {
namespace {

constexpr std::string_view kSignature = "TPF0";
// A string list named Items is streamed under the name "Items.Strings"; the reader takes the
// suffix off again to find the property.
constexpr std::string_view kStringsSuffix = ".Strings";

// Filer flags of the prefix byte.
constexpr uint8_t kPrefixMarker = 0xF0;
// When this bit is set, an integer value with the child's position follows the prefix byte.
constexpr uint8_t kFlagChildPos = 0x02;

// A class name of 240 bytes or more would start with a byte that reads as a
// filer-flags prefix, so the writer refuses it.
constexpr std::size_t kMaxClassNameBytes = kPrefixMarker - 1;

// Children nest by recursion; a hostile stream must not exhaust the stack.
constexpr int kMaxNesting = 64;

// Only A to Z change. The bytes of multi-byte UTF-8 characters pass through untouched, so names
// compare the same under every locale.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && EqualsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The variant alternative that holds values of a kind.
std::size_t ValueIndexOf(PropertyKind kind) {
  // The numbers follow the order of the alternatives in PropertyValue: string, int32, int64, bool,
  // double, string vector. Changing that order means changing this table, or the type checks would
  // accept the wrong alternative and std::get would throw.
  switch (kind) {
    case PropertyKind::kString:
    case PropertyKind::kEnumeration:
      return 0;
    case PropertyKind::kInteger:
      return 1;
    case PropertyKind::kInt64:
      return 2;
    case PropertyKind::kBoolean:
      return 3;
    case PropertyKind::kFloat:
    case PropertyKind::kDateTime:
      return 4;
    case PropertyKind::kStringList:
    case PropertyKind::kSet:
      return 5;
  }
  return 0;
}

const char* KindName(PropertyKind kind) {
  switch (kind) {
    case PropertyKind::kString: return "string";
    case PropertyKind::kInteger: return "integer";
    case PropertyKind::kInt64: return "64-bit integer";
    case PropertyKind::kBoolean: return "boolean";
    case PropertyKind::kFloat: return "float";
    case PropertyKind::kDateTime: return "date-time";
    case PropertyKind::kStringList: return "string list";
    case PropertyKind::kEnumeration: return "enumeration";
    case PropertyKind::kSet: return "set";
  }
  return "?";
}

// The identifier as the property declares it, or nullptr when it accepts no
// such identifier. A property without a list accepts any identifier.
const std::string* FindIdentifier(const PropertyInfo& p, const std::string& ident) {
  for (const auto& known : p.identifiers)
    if (EqualsNoCase(known, ident)) return &known;
  // Without a list the result points at the caller's own string, so the assignment in
  // NormaliseValue then assigns the string to itself.
  return p.identifiers.empty() ? &ident : nullptr;
}

// Brings a value into the form the property keeps: checks its type, widens an
// int32 for a 64-bit property and spells identifiers as declared. Returns an
// error text, empty when the value fits.
std::string NormaliseValue(const PropertyInfo& p, PropertyValue& v) {
  // Widening comes before the index check, which would otherwise refuse an int32 for a 64-bit
  // property. There is no narrowing the other way: an int64 given to an integer property is an
  // error.
  if (p.kind == PropertyKind::kInt64 && std::holds_alternative<int32_t>(v))
    v = int64_t{std::get<int32_t>(v)};
  if (v.index() != ValueIndexOf(p.kind))
    return "value does not fit the " + std::string(KindName(p.kind)) + " property " + p.name;
  // The declared spelling matters later: the writer compares set members with == and values with
  // the default, and both comparisons are case-sensitive.
  if (p.kind == PropertyKind::kEnumeration) {
    auto& ident = std::get<std::string>(v);
    const std::string* known = FindIdentifier(p, ident);
    if (known == nullptr) return "\"" + ident + "\" is not a value of the property " + p.name;
    ident = *known;
  } else if (p.kind == PropertyKind::kSet) {
    for (auto& member : std::get<std::vector<std::string>>(v)) {
      const std::string* known = FindIdentifier(p, member);
      if (known == nullptr) return "\"" + member + "\" is not a member of the property " + p.name;
      member = *known;
    }
  }
  return {};
}

// The returned pointer leads into cls, so the caller has to keep the class alive while using it.
const PropertyInfo* FindProperty(const ComponentClass& cls, std::string_view name) {
  for (const auto& p : cls.properties)
    if (EqualsNoCase(p.name, name)) return &p;
  return nullptr;
}

// ---- Registry -------------------------------------------------------------

struct Registry {
  // Guards the map only. The classes are const once they are stored, so they are read without the
  // lock.
  std::mutex mutex;
  // Keyed by the lower-case name, which makes class lookup ignore case. Shared ownership lets a
  // caller go on using a class after the lock is released.
  std::map<std::string, std::shared_ptr<const ComponentClass>> byLowerName;
};

Registry& TheRegistry() {
  // Built on first use, so classes can be registered from static initialisers whatever order these
  // run in.
  static Registry registry;
  return registry;
}

// ---- Texts ----------------------------------------------------------------

// Bytes of the 8-bit text forms: UTF-8 when they are valid UTF-8, else
// Windows-1252.
std::string Decode8BitText(std::string_view bytes) {
  // Nothing in the stream tells the two encodings apart, so validity decides: a lone byte E9 is
  // not valid UTF-8 and reads as "é", while C3 A9 is valid and reads as "é" too.
  return IsValidUtf8(bytes) ? std::string(bytes) : Win1252ToUtf8(bytes);
}

struct EncodedText {
  std::string bytes;
  bool utf8 = false;  // true: only the UTF-8 string form reads these bytes back
};

// The 8-bit form of a text when it reads back unchanged, else its UTF-8 form.
// Windows-1252 bytes that happen to be valid UTF-8 (say "Ã¤") would read back
// as other characters, so such texts go out as UTF-8 too.
EncodedText EncodeText(std::string_view utf8) {
  // ASCII bytes are the same in both encodings, so they need no UTF-8 mark although they are valid
  // UTF-8.
  if (IsAscii(utf8)) return {std::string(utf8), false};
  if (auto cp = Utf8ToWin1252(utf8); cp && !IsValidUtf8(*cp)) return {std::move(*cp), false};
  return {std::string(utf8), true};
}


// ---- Writer ---------------------------------------------------------------

class Writer {
 public:
  // Moves the buffer out, so this is the last call on a writer.
  std::string Finish() { return std::move(out_); }

  void Signature() { out_.append(kSignature); }

  // The layout is class name, component name, properties, a zero byte, children, a zero byte. A
  // property or child starts with the length byte of its name, and a zero in that place ends the
  // list. Registration refuses empty class names, so a child cannot be taken for the end.
  void Component(const platform::Component& c, int depth) {
    // The root has depth 0, so 64 levels may lie below it. Reader::Component applies the same
    // limit, so a tree that is written here is not refused for its depth.
    if (depth > kMaxNesting) Fail("components nest deeper than " + std::to_string(kMaxNesting));
    const std::string className = c.ClassName();
    const auto cls = FindComponentClass(className);
    if (!cls) Fail("class " + className + " is not registered");
    const EncodedText encodedClass = EncodeText(className);
    // The limit counts encoded bytes, not characters, because the encoded size becomes the length
    // byte that the reader tests for a prefix.
    if (encodedClass.bytes.size() > kMaxClassNameBytes)
      Fail("class name " + className + " is too long");
    ShortString(className, "class name");
    ShortString(c.Name(), "component name");
    for (const auto& p : cls->properties) Property(*cls, p, c);
    out_.push_back('\0');
    for (const auto& child : c.Children()) Component(*child, depth + 1);
    out_.push_back('\0');
  }

 private:
  // The offset reported is the number of bytes written so far, which is where the refused item
  // would have begun or continued.
  [[noreturn]] void Fail(const std::string& what) const { throw ComponentStreamError(out_.size(), what); }

  void Type(StreamValueType t) { out_.push_back(static_cast<char>(t)); }

  void ShortString(std::string_view utf8, const char* what) {
    if (!IsValidUtf8(utf8)) Fail(std::string(what) + " is not valid UTF-8");
    // The utf8 mark is not needed here. EncodeText picks the 8-bit bytes only when they are not
    // valid UTF-8, so Decode8BitText finds the right encoding from the bytes alone.
    const EncodedText text = EncodeText(utf8);
    if (text.bytes.size() > 255)
      Fail(std::string(what) + " \"" + std::string(utf8) + "\" is longer than 255 bytes");
    out_.push_back(static_cast<char>(text.bytes.size()));
    out_.append(text.bytes);
  }

  // Picks the narrowest type that holds the value: 127 goes out as int8, 200 and -129 as int16,
  // 40000 as int32. The reader accepts every width for an integer property and checks the range
  // itself, so the choice only affects size.
  void Integer(int64_t v) {
    if (v >= INT8_MIN && v <= INT8_MAX) {
      Type(StreamValueType::kInt8);
      out_.push_back(static_cast<char>(static_cast<int8_t>(v)));
    } else if (v >= INT16_MIN && v <= INT16_MAX) {
      Type(StreamValueType::kInt16);
      PutFixed16(out_, static_cast<uint16_t>(static_cast<int16_t>(v)));
    } else if (v >= INT32_MIN && v <= INT32_MAX) {
      Type(StreamValueType::kInt32);
      PutFixed32(out_, static_cast<uint32_t>(static_cast<int32_t>(v)));
    } else {
      Type(StreamValueType::kInt64);
      PutFixed64(out_, static_cast<uint64_t>(v));
    }
  }

  void Text(const std::string& utf8) {
    if (!IsValidUtf8(utf8)) Fail("text is not valid UTF-8");
    const EncodedText text = EncodeText(utf8);
    // Checked before the casts below, since the length field has 32 bits and a larger size would
    // be cut off.
    if (text.bytes.size() > UINT32_MAX) Fail("text is too long");
    // Lengths count bytes in all three forms. An ASCII text of 255 bytes still fits the form with
    // a one-byte length; with 256 bytes it needs the long form.
    if (text.utf8) {
      Type(StreamValueType::kUtf8String);
      PutFixed32(out_, static_cast<uint32_t>(text.bytes.size()));
    } else if (text.bytes.size() <= 255) {
      Type(StreamValueType::kString);
      out_.push_back(static_cast<char>(text.bytes.size()));
    } else {
      Type(StreamValueType::kLString);
      PutFixed32(out_, static_cast<uint32_t>(text.bytes.size()));
    }
    out_.append(text.bytes);
  }

  void Property(const ComponentClass& cls, const PropertyInfo& p, const platform::Component& c) {
    PropertyValue v = p.get(c);
    // Normalises the copy in v, not the component. A getter that returns a wrong type or an
    // unknown identifier stops the writing here, before std::get below could throw.
    if (const std::string error = NormaliseValue(p, v); !error.empty())
      Fail(cls.name + "." + p.name + ": " + error);
    // A value equal to its default is left out, and the reader does not touch properties that the
    // stream leaves out. A default therefore has to match what a freshly created component holds,
    // or the value changes on the way.
    if (p.defaultValue && *p.defaultValue == v) return;
    if (p.kind == PropertyKind::kStringList) {
      ShortString(p.name + std::string(kStringsSuffix), "property name");
      Type(StreamValueType::kList);
      // Each line is a full text value with its own type and length, so an empty line is kept and
      // differs from the zero byte that ends the list.
      for (const auto& line : std::get<std::vector<std::string>>(v)) Text(line);
      out_.push_back('\0');
      return;
    }
    ShortString(p.name, "property name");
    switch (p.kind) {
      case PropertyKind::kString:
        Text(std::get<std::string>(v));
        break;
      case PropertyKind::kInteger:
        Integer(std::get<int32_t>(v));
        break;
      case PropertyKind::kInt64:
        Integer(std::get<int64_t>(v));
        break;
      case PropertyKind::kBoolean:
        Type(std::get<bool>(v) ? StreamValueType::kTrue : StreamValueType::kFalse);
        break;
      case PropertyKind::kFloat: {
        Type(StreamValueType::kExtended);
        // Floats go out in the extended format and date-times as the raw bits of the double. The
        // reader accepts either format for both kinds.
        const auto bytes = detail::EncodeExtended(std::get<double>(v));
        out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        break;
      }
      case PropertyKind::kDateTime:
        Type(StreamValueType::kDate);
        PutFixed64(out_, std::bit_cast<uint64_t>(std::get<double>(v)));
        break;
      case PropertyKind::kEnumeration:
        Type(StreamValueType::kIdent);
        ShortString(std::get<std::string>(v), "identifier");
        break;
      case PropertyKind::kSet: {
        Type(StreamValueType::kSet);
        const auto& members = std::get<std::vector<std::string>>(v);
        // With no declared identifiers there is no order to follow, so the members keep the order
        // and the repeats of the value.
        if (p.identifiers.empty()) {
          for (const auto& m : members) ShortString(m, "set member");
        } else {
          // Members in declaration order, each once, as the classic writer
          // walks the set's ordinal values.
          for (const auto& ident : p.identifiers)
            for (const auto& m : members)
              if (m == ident) {
                // Leaves the inner loop after the first match, which drops repeats. With a, b, c
                // declared, the value {c, a, c} is written as a, c.
                ShortString(ident, "set member");
                break;
              }
        }
        out_.push_back('\0');
        break;
      }
      case PropertyKind::kStringList:
        break;  // handled above
    }
  }

  std::string out_;
};

// ---- Reader ---------------------------------------------------------------

class Reader {
 public:
  // data_ is a view, so the caller's buffer must outlive the reader.
  explicit Reader(std::string_view data, bool allowChildren = true) : data_(data), allowChildren_(allowChildren) {}

  // Must run before Component, which starts reading at pos_ and expects the signature to be behind
  // it.
  void Signature() {
    if (data_.size() < kSignature.size() || data_.substr(0, kSignature.size()) != kSignature)
      Fail(0, "signature \"TPF0\" missing");
    pos_ = kSignature.size();
  }

  // Reads one component. With `instance` the stream must hold its class;
  // without one the class is created through the registry and returned.
  std::unique_ptr<platform::Component> Component(platform::Component* instance, int depth) {
    if (depth > kMaxNesting)
      Fail(pos_, "components nest deeper than " + std::to_string(kMaxNesting));
    Prefix();
    // Taken after the prefix, so that errors about the class point at its name.
    const std::size_t classAt = pos_;
    const std::string className = ShortString("class name");
    std::unique_ptr<platform::Component> created;
    std::shared_ptr<const ComponentClass> cls;
    if (instance != nullptr) {
      if (!EqualsNoCase(className, instance->ClassName()))
        Fail(classAt, "stream holds a " + className + ", not a " + instance->ClassName());
      // Looks up the instance's own class name, which may differ in case from the one in the
      // stream.
      cls = FindComponentClass(instance->ClassName());
      if (!cls) Fail(classAt, "class " + instance->ClassName() + " is not registered");
    } else {
      cls = FindComponentClass(className);
      if (!cls) Fail(classAt, "class " + className + " is not registered");
      created = cls->create();
      if (!created) Fail(classAt, "class " + className + " could not be created");
      // From here both cases work through instance. Ownership stays with created, so an exception
      // further on frees the new component; when the caller supplied the instance, the returned
      // pointer is null.
      instance = created.get();
    }
    instance->SetName(ShortString("component name"));

    // PeekByte does not move the position: a nonzero byte is the length of the next name and is
    // read again by ShortString, while the closing zero is stepped over after the loop.
    while (PeekByte("property name") != 0) {
      const std::size_t nameAt = pos_;
      const std::string name = ShortString("property name");
      Property(*cls, *instance, name, nameAt);
    }
    ++pos_;
    while (PeekByte("child component") != 0) {
      // Reached only when a child is really there, so a stream with an empty child list passes
      // even when children are not accepted.
      if (!allowChildren_) Fail(pos_, "child components are not accepted here");
      // Children are always created through the registry. Each is attached only after it has been
      // read completely, with its own children.
      instance->AddChild(Component(nullptr, depth + 1));
    }
    ++pos_;
    return created;
  }

 private:
  [[noreturn]] void Fail(std::size_t at, const std::string& what) const {
    throw ComponentStreamError(at, what);
  }

  // pos_ moves only after a check that the bytes exist, so it never passes the end and the
  // subtraction cannot wrap.
  std::size_t Remaining() const { return data_.size() - pos_; }

  uint8_t PeekByte(const char* what) const {
    if (Remaining() < 1) Fail(pos_, std::string("stream ends before the ") + what);
    return static_cast<uint8_t>(data_[pos_]);
  }

  uint8_t Byte(const char* what) {
    const uint8_t b = PeekByte(what);
    ++pos_;
    return b;
  }

  // The next n bytes; `at` is where the item they belong to began.
  const uint8_t* Take(uint64_t n, std::size_t at, const char* what) {
    // Compares against what is left instead of adding n to pos_, so a huge length cannot overflow.
    // The pointer returned leads into the stream and carries no alignment promise.
    if (n > Remaining())
      Fail(at, std::string(what) + " needs " + std::to_string(n) + " bytes, " +
                   std::to_string(Remaining()) + " are left");
    const auto* p = reinterpret_cast<const uint8_t*>(data_.data() + pos_);
    pos_ += static_cast<std::size_t>(n);
    return p;
  }

  std::string ShortString(const char* what) {
    const std::size_t at = pos_;
    const uint8_t length = Byte(what);
    const uint8_t* p = Take(length, at, what);
    return Decode8BitText(std::string_view(reinterpret_cast<const char*>(p), length));
  }

  // The filer-flags prefix in front of a component, when there is one. The
  // flags only matter to form inheritance, which no streamed class here
  // uses; they and the child position are read past.
  void Prefix() {
    // The high four bits mark a prefix and the low four are flags: F2 announces a child position,
    // F1 does not. Any other byte is the length of the class name and stays unread for
    // ShortString.
    if ((PeekByte("component") & 0xF0) != kPrefixMarker) return;
    const uint8_t flags = Byte("component") & 0x0F;
    if (flags & kFlagChildPos) {
      const std::size_t at = pos_;
      const auto t = static_cast<StreamValueType>(Byte("child position"));
      if (t != StreamValueType::kInt8 && t != StreamValueType::kInt16 && t != StreamValueType::kInt32)
        Fail(at, "child position is not an integer");
      // Called only to move past the bytes; the position itself is dropped.
      IntegerPayload(t, at);
    }
  }

  // The payload of an integer value whose type byte has been read; nullopt
  // when the type is not an integer type.
  std::optional<int64_t> IntegerPayload(StreamValueType t, std::size_t at) {
    // The casts to signed types restore the sign before widening: the int16 bytes FF FF give -1,
    // not 65535. On nullopt nothing has been consumed beyond the type byte.
    switch (t) {
      case StreamValueType::kInt8:
        return static_cast<int8_t>(*Take(1, at, "int8 value"));
      case StreamValueType::kInt16:
        return static_cast<int16_t>(DecodeFixed16(Take(2, at, "int16 value")));
      case StreamValueType::kInt32:
        return static_cast<int32_t>(DecodeFixed32(Take(4, at, "int32 value")));
      case StreamValueType::kInt64:
        return static_cast<int64_t>(DecodeFixed64(Take(8, at, "int64 value")));
      default:
        return std::nullopt;
    }
  }

  std::optional<double> FloatPayload(StreamValueType t, std::size_t at) {
    switch (t) {
      case StreamValueType::kExtended: {
        const auto v = detail::DecodeExtended(Take(detail::kExtendedSize, at, "extended value"));
        // Fails instead of returning nullopt, because the type was acceptable and only the
        // magnitude is not.
        if (!v) Fail(at, "extended value is too large for a double");
        return v;
      }
      case StreamValueType::kSingle:
        return static_cast<double>(std::bit_cast<float>(DecodeFixed32(Take(4, at, "single value"))));
      case StreamValueType::kDouble:
      case StreamValueType::kDate:
        return std::bit_cast<double>(DecodeFixed64(Take(8, at, "double value")));
      case StreamValueType::kCurrency:
        // Currency is an integer count of ten-thousandths, so 12345 reads as 1.2345.
        return static_cast<double>(static_cast<int64_t>(DecodeFixed64(Take(8, at, "currency value")))) /
               10000.0;
      default:
        // Integers are accepted where a float is expected. An int64 beyond 2^53 may be rounded to
        // the nearest double.
        if (auto i = IntegerPayload(t, at)) return static_cast<double>(*i);
        return std::nullopt;
    }
  }

  std::optional<std::string> TextPayload(StreamValueType t, std::size_t at) {
    switch (t) {
      case StreamValueType::kString: {
        const uint8_t length = *Take(1, at, "string length");
        const uint8_t* p = Take(length, at, "string value");
        return Decode8BitText(std::string_view(reinterpret_cast<const char*>(p), length));
      }
      case StreamValueType::kLString: {
        const uint32_t length = DecodeFixed32(Take(4, at, "long string length"));
        // Take checks the length before the string is built, so a false length fails without a
        // large allocation.
        const uint8_t* p = Take(length, at, "long string value");
        return Decode8BitText(std::string_view(reinterpret_cast<const char*>(p), length));
      }
      case StreamValueType::kUtf8String: {
        const uint32_t length = DecodeFixed32(Take(4, at, "UTF-8 string length"));
        const uint8_t* p = Take(length, at, "UTF-8 string value");
        std::string text(reinterpret_cast<const char*>(p), length);
        // This form names its encoding, so there is no fallback to Windows-1252 as in the 8-bit
        // forms.
        if (!IsValidUtf8(text)) Fail(at, "UTF-8 string value is not valid UTF-8");
        return text;
      }
      case StreamValueType::kWString: {
        const uint32_t units = DecodeFixed32(Take(4, at, "wide string length"));
        // The length counts 16-bit units. Widening it first keeps the doubling exact: 0x80000000
        // units would come out as 0 bytes in 32-bit arithmetic.
        const uint8_t* p = Take(uint64_t{units} * 2, at, "wide string value");
        std::u16string wide(units, u'\0');
        // Units are decoded one by one because the data may lie at an odd address.
        for (uint32_t i = 0; i < units; ++i) wide[i] = static_cast<char16_t>(DecodeFixed16(p + 2 * i));
        std::optional<std::string> text = Utf16ToUtf8(wide);
        if (!text) Fail(at, "wide string value holds a lone surrogate");
        return *text;
      }
      default:
        return std::nullopt;
    }
  }

  // An identifier value; false, true, nil and null read as their names.
  std::optional<std::string> IdentPayload(StreamValueType t, std::size_t at) {
    switch (t) {
      case StreamValueType::kIdent: {
        const uint8_t length = *Take(1, at, "identifier length");
        const uint8_t* p = Take(length, at, "identifier");
        return Decode8BitText(std::string_view(reinterpret_cast<const char*>(p), length));
      }
      case StreamValueType::kFalse: return "False";
      case StreamValueType::kTrue: return "True";
      case StreamValueType::kNil: return "nil";
      case StreamValueType::kNull: return "Null";
      default: return std::nullopt;
    }
  }

  StreamValueType ValueType(const char* what) {
    const std::size_t at = pos_;
    const uint8_t t = Byte(what);
    // Checked on the raw byte, since kDouble is the highest type the reader knows. A known type
    // that does not suit the property is reported by InvalidValue.
    if (t > static_cast<uint8_t>(StreamValueType::kDouble))
      Fail(at, "unknown value type " + std::to_string(t));
    return static_cast<StreamValueType>(t);
  }

  [[noreturn]] void InvalidValue(std::size_t at, StreamValueType t, const PropertyInfo& p) const {
    Fail(at, "invalid value type " + std::to_string(static_cast<int>(t)) + " for the " +
                 KindName(p.kind) + " property " + p.name);
  }

  std::string Text(const PropertyInfo& p) {
    // Taken before the type byte is read, so errors in the payload point at the start of the
    // value.
    const std::size_t at = pos_;
    const StreamValueType t = ValueType("string value");
    auto text = TextPayload(t, at);
    if (!text) InvalidValue(at, t, p);
    return std::move(*text);
  }

  void Property(const ComponentClass& cls, platform::Component& target, const std::string& name,
                std::size_t nameAt) {
    const PropertyInfo* p = FindProperty(cls, name);
    bool asStrings = false;
    // The full name is tried first, and only when it is unknown is the suffix removed:
    // "Items.Strings" has 13 characters and leaves the first 5, "Items". A property that is not a
    // string list is dropped again, so "Caption.Strings" counts as unknown even if Caption exists.
    if (p == nullptr && EndsWithNoCase(name, kStringsSuffix)) {
      p = FindProperty(cls, std::string_view(name).substr(0, name.size() - kStringsSuffix.size()));
      if (p != nullptr && p->kind != PropertyKind::kStringList) p = nullptr;
      asStrings = p != nullptr;
    }
    if (p == nullptr) Fail(nameAt, "property " + name + " does not exist in class " + cls.name);
    if (p->kind == PropertyKind::kStringList && !asStrings)
      Fail(nameAt, "string list " + p->name + " must be streamed as " + p->name + ".Strings");

    const std::size_t at = pos_;
    PropertyValue value;
    switch (p->kind) {
      case PropertyKind::kString:
        value = Text(*p);
        break;
      case PropertyKind::kInteger: {
        const StreamValueType t = ValueType("integer value");
        const auto v = IntegerPayload(t, at);
        if (!v) InvalidValue(at, t, *p);
        // Any integer width is accepted, even an int64, as long as the value itself fits; 5 stored
        // as int64 is fine.
        if (*v < INT32_MIN || *v > INT32_MAX) Fail(at, "value of " + p->name + " exceeds 32 bits");
        value = static_cast<int32_t>(*v);
        break;
      }
      case PropertyKind::kInt64: {
        const StreamValueType t = ValueType("integer value");
        const auto v = IntegerPayload(t, at);
        if (!v) InvalidValue(at, t, *p);
        value = *v;
        break;
      }
      case PropertyKind::kBoolean: {
        const StreamValueType t = ValueType("boolean value");
        // The value types for true and false arrive as names, so they and a written-out identifier
        // such as "true" take the same path.
        const auto ident = IdentPayload(t, at);
        if (ident && EqualsNoCase(*ident, "True")) {
          value = true;
        } else if (ident && EqualsNoCase(*ident, "False")) {
          value = false;
        } else {
          InvalidValue(at, t, *p);
        }
        break;
      }
      case PropertyKind::kFloat:
      case PropertyKind::kDateTime: {
        const StreamValueType t = ValueType("float value");
        const auto v = FloatPayload(t, at);
        if (!v) InvalidValue(at, t, *p);
        value = *v;
        break;
      }
      case PropertyKind::kStringList: {
        const StreamValueType t = ValueType("list");
        if (t != StreamValueType::kList) InvalidValue(at, t, *p);
        // Each line carries its own type, so one list may mix the string forms.
        std::vector<std::string> lines;
        while (PeekByte("end of list") != 0) lines.push_back(Text(*p));
        ++pos_;
        value = std::move(lines);
        break;
      }
      case PropertyKind::kEnumeration: {
        const StreamValueType t = ValueType("identifier");
        auto ident = IdentPayload(t, at);
        if (!ident) InvalidValue(at, t, *p);
        // Whether the property knows this identifier is checked by NormaliseValue after the
        // switch.
        value = std::move(*ident);
        break;
      }
      case PropertyKind::kSet: {
        const StreamValueType t = ValueType("set");
        if (t != StreamValueType::kSet) InvalidValue(at, t, *p);
        // Members are bare short strings without a type byte, and a zero length byte ends the set.
        std::vector<std::string> members;
        while (PeekByte("end of set") != 0) members.push_back(ShortString("set member"));
        ++pos_;
        value = std::move(members);
        break;
      }
    }
    // The setter runs only on a checked value, with identifiers in their declared spelling.
    if (const std::string error = NormaliseValue(*p, value); !error.empty()) Fail(at, error);
    p->set(target, std::move(value));
  }

  std::string_view data_;
  std::size_t pos_ = 0;
  bool allowChildren_ = true;
};

}  // namespace

// Offsets count from the start of the stream, signature included, so the root component begins at
// offset 4.
ComponentStreamError::ComponentStreamError(std::size_t offset, const std::string& what)
    : std::runtime_error("component stream, offset " + std::to_string(offset) + ": " + what),
      offset_(offset) {}

// Takes the class by value because it fills in and normalises defaults before storing it.
// Everything is checked first and the registry changes only in the last step, so a refused class
// leaves no trace there.
void RegisterComponentClass(ComponentClass cls) {
  if (cls.name.empty()) throw std::logic_error("component class without a name");
  if (!cls.create) throw std::logic_error("component class " + cls.name + " without a factory");
  std::set<std::string> seen;
  for (auto& p : cls.properties) {
    // Names are compared in lower case because FindProperty ignores case; of "Size" and "size" the
    // second could never be found.
    if (p.name.empty() || !seen.insert(AsciiLower(p.name)).second)
      throw std::logic_error("component class " + cls.name + ": empty or repeated property name " +
                             p.name);
    if (!p.get || !p.set)
      throw std::logic_error("component class " + cls.name + ": property " + p.name +
                             " without accessors");
    // The kinds not listed here get no default, so integers, booleans, enumerations and sets
    // without a declared one are written every time.
    if (!p.defaultValue) {
      switch (p.kind) {
        case PropertyKind::kString: p.defaultValue = std::string(); break;
        case PropertyKind::kInt64: p.defaultValue = int64_t{0}; break;
        case PropertyKind::kFloat:
        case PropertyKind::kDateTime: p.defaultValue = 0.0; break;
        case PropertyKind::kStringList: p.defaultValue = std::vector<std::string>(); break;
        default: break;
      }
    }
    if (p.defaultValue) {
      // Brings the default into the form the writer compares against. An int32 default of 5 on a
      // 64-bit property becomes an int64; left as it was, it would never equal the value.
      if (const std::string error = NormaliseValue(p, *p.defaultValue); !error.empty())
        throw std::logic_error("component class " + cls.name + ": default: " + error);
    }
  }
  // One instance proves that the factory makes the class it is registered
  // for and that every accessor gives and takes the value type of its kind;
  // a mismatch would otherwise surface only when a stream is read.
  const std::unique_ptr<Component> probe = cls.create();
  if (!probe || !EqualsNoCase(probe->ClassName(), cls.name))
    throw std::logic_error("component class " + cls.name + ": factory makes another class");
  for (const auto& p : cls.properties) {
    PropertyValue v = p.get(*probe);
    if (v.index() != ValueIndexOf(p.kind))
      throw std::logic_error("component class " + cls.name + ": property " + p.name +
                             " does not hold a " + KindName(p.kind) + " value");
    try {
      // Gives the probe its own value back, so the test needs no invented input. std::get inside
      // the setter throws bad_variant_access when it expects another type; other exceptions pass
      // through unchanged.
      p.set(*probe, std::move(v));
    } catch (const std::bad_variant_access&) {
      throw std::logic_error("component class " + cls.name + ": property " + p.name +
                             " does not take a " + KindName(p.kind) + " value");
    }
  }

  Registry& r = TheRegistry();
  // Locked only after the factory and the accessors have run. They may call FindComponentClass
  // themselves, which would deadlock on this non-recursive mutex.
  std::lock_guard lock(r.mutex);
  const std::string key = AsciiLower(cls.name);
  if (r.byLowerName.count(key) != 0)
    throw std::logic_error("component class " + cls.name + " is already registered");
  r.byLowerName.emplace(key, std::make_shared<const ComponentClass>(std::move(cls)));
}

// Gives null for an unknown name, so callers decide which error to raise.
std::shared_ptr<const ComponentClass> FindComponentClass(std::string_view className) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  const auto it = r.byLowerName.find(AsciiLower(className));
  return it == r.byLowerName.end() ? nullptr : it->second;
}

Component::~Component() = default;

namespace {

// The reference returned leads into the class, so the caller passes in cls to hold the class for
// as long as it uses the reference.
const PropertyInfo& PropertyFor(const Component& c, std::string_view name,
                                std::shared_ptr<const ComponentClass>& cls) {
  cls = FindComponentClass(c.ClassName());
  if (!cls) throw std::invalid_argument("class " + c.ClassName() + " is not registered");
  const PropertyInfo* p = FindProperty(*cls, name);
  if (p == nullptr)
    throw std::invalid_argument("property " + std::string(name) + " does not exist in class " +
                                cls->name);
  return *p;
}

}  // namespace

PropertyValue Component::GetProperty(std::string_view name) const {
  std::shared_ptr<const ComponentClass> cls;
  return PropertyFor(*this, name, cls).get(*this);
}

void Component::SetProperty(std::string_view name, PropertyValue value) {
  std::shared_ptr<const ComponentClass> cls;
  const PropertyInfo& p = PropertyFor(*this, name, cls);
  // A refused value throws before the setter is called, so the component stays as it was.
  if (const std::string error = NormaliseValue(p, value); !error.empty())
    throw std::invalid_argument(error);
  p.set(*this, std::move(value));
}

// Takes ownership. The reference stays valid as more children are added, because the vector moves
// only the pointers and not the components.
Component& Component::AddChild(std::unique_ptr<Component> child) {
  if (!child) throw std::invalid_argument("no child component");
  children_.push_back(std::move(child));
  return *children_.back();
}

std::string WriteComponent(const Component& component) {
  Writer w;
  w.Signature();
  w.Component(component, 0);
  return w.Finish();
}

// Values are set as they are read, so after an exception the instance may already hold part of the
// stream. Properties missing from the stream keep the values they had.
void ReadComponent(std::string_view stream, Component& instance) {
  Reader r(stream);
  r.Signature();
  r.Component(&instance, 0);
}

// Differs from ReadComponent only in that the first child component in the stream is an error.
void ReadSingleComponent(std::string_view stream, Component& instance) {
  Reader r(stream, false);
  r.Signature();
  r.Component(&instance, 0);
}

// The root's class comes from the stream and must be registered; the caller owns the result and,
// through it, the whole tree.
std::unique_ptr<Component> ReadComponent(std::string_view stream) {
  Reader r(stream);
  r.Signature();
  return r.Component(nullptr, 0);
}

}  // namespace varnis::platform
