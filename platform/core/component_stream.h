// Binary component streams: components and their published properties as the
// classic UI platform streams them ("TPF0" form).
//
// Layout of one stream:
//   "TPF0"                      signature, once at the start
//   component:
//     [0xF0 | flags]            optional filer-flags byte; flag 2 (child
//                               position) is followed by an integer value
//     class name, name          short strings (length byte + bytes)
//     properties                short-string name + typed value, repeated;
//                               a 0 byte (empty name) ends them
//     child components          as above, repeated; a 0 byte ends them
//
// Texts inside the stream are Windows-1252 (short, string and long-string
// values), UTF-16LE (wide strings) or UTF-8 (UTF-8 strings). Bytes of the
// 8-bit forms are read as UTF-8 when they are valid UTF-8, else as
// Windows-1252. The writer puts a text into the 8-bit form only when the code
// page holds it and the bytes cannot be mistaken for UTF-8; anything else goes
// out as a UTF-8 string, so every text comes back as it went in. Texts in
// this API are UTF-8.
//
// A class is streamable once it is registered with RegisterComponentClass:
// its name, a factory and its published properties in declaration order
// (which is the order they are written in). A property whose value equals its
// default is not written.
//
// Reading checks every length against what remains; a damaged stream, an
// unknown class or property, or a value of the wrong type raises a
// ComponentStreamError that names the offset of the fault. Data after the end
// of the component is ignored (clipboard blocks may be larger than the stream
// they carry).
//
// The registry may be used from any thread (it locks itself). A component is
// owned by whoever created it and is used by one thread at a time. Reading
// and writing are otherwise pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varnis::platform {

// Value type codes of the stream, as stored in its type bytes.
enum class StreamValueType : uint8_t {
  kNull = 0,
  kList = 1,
  kInt8 = 2,
  kInt16 = 3,
  kInt32 = 4,
  kExtended = 5,  // 10-byte x87 float
  kString = 6,    // 1-byte length, Windows-1252
  kIdent = 7,
  kFalse = 8,
  kTrue = 9,
  kBinary = 10,   // 4-byte length
  kSet = 11,
  kLString = 12,  // 4-byte length, Windows-1252
  kNil = 13,
  kCollection = 14,
  kSingle = 15,
  kCurrency = 16,  // int64 of ten-thousandths
  kDate = 17,      // double, days since 1899-12-30
  kWString = 18,   // 4-byte count of UTF-16 units
  kInt64 = 19,
  kUtf8String = 20,  // 4-byte length
  kDouble = 21,
};

// Raised for a damaged stream and for anything the stream asks of the
// registry that it cannot give. offset() is the stream offset of the fault
// (for the writer: the offset in the output being built).
class ComponentStreamError : public std::runtime_error {
 public:
  ComponentStreamError(std::size_t offset, const std::string& what);
  std::size_t offset() const { return offset_; }

 private:
  std::size_t offset_;
};

// The kinds of published property a streamable class may have.
enum class PropertyKind {
  kString,       // std::string; written as a string value
  kInteger,      // int32_t; written in the smallest integer form
  kInt64,        // int64_t; written in the smallest integer form
  kBoolean,      // bool; written as false/true
  kFloat,        // double; written as a 10-byte extended value
  kDateTime,     // double (TDateTime); written as a date value
  kStringList,   // std::vector<std::string>; written as "<Name>.Strings", a list of strings
  kEnumeration,  // std::string (the identifier); written as an ident value
  kSet,          // std::vector<std::string> (member identifiers); written as a set value
};

// A property value. The kind decides the alternative: see PropertyKind.
using PropertyValue =
    std::variant<std::string, int32_t, int64_t, bool, double, std::vector<std::string>>;

class Component;

struct PropertyInfo {
  std::string name;
  PropertyKind kind = PropertyKind::kString;
  std::function<PropertyValue(const Component&)> get;
  std::function<void(Component&, PropertyValue)> set;
  // A value equal to this is not written. Without one the value is always
  // written (an ordinal property without a declared default). Registration
  // gives strings, 64-bit integers, floats, date-times and string lists the
  // default they have on the classic platform: empty or zero.
  std::optional<PropertyValue> defaultValue;
  // Enumeration and set: the identifiers the property accepts, compared
  // without regard to case. Empty: any identifier.
  std::vector<std::string> identifiers;
};

struct ComponentClass {
  std::string name;  // e.g. "TOT_SiGeExchange"
  std::function<std::unique_ptr<Component>()> create;
  std::vector<PropertyInfo> properties;  // declaration order = stream order
};

// Adds a class to the process-wide registry. Class names are compared without
// regard to case; registering a name twice, a property twice, a property
// without accessors or a default of the wrong type throws std::logic_error.
void RegisterComponentClass(ComponentClass cls);

// The registered class of that name, or nullptr.
std::shared_ptr<const ComponentClass> FindComponentClass(std::string_view className);

// Base of every streamable component. Subclasses name their class (the name
// they are registered under) and keep their property values in their own
// fields; the registry's accessors reach them. A component owns its children.
class Component {
 public:
  Component() = default;
  virtual ~Component();
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  virtual std::string ClassName() const = 0;

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // Property access through the registry. Throw std::invalid_argument when
  // the class is not registered, the property does not exist or the value
  // does not fit the property's kind.
  PropertyValue GetProperty(std::string_view name) const;
  void SetProperty(std::string_view name, PropertyValue value);

  const std::vector<std::unique_ptr<Component>>& Children() const { return children_; }
  Component& AddChild(std::unique_ptr<Component> child);

 private:
  std::string name_;
  std::vector<std::unique_ptr<Component>> children_;
};

// A property kept in a field of the subclass C. The field's type must be the
// kind's value type (see PropertyKind).
template <class C, class T>
PropertyInfo FieldProperty(std::string name, PropertyKind kind, T C::*field,
                           std::optional<PropertyValue> defaultValue = std::nullopt,
                           std::vector<std::string> identifiers = {}) {
  PropertyInfo info;
  info.name = std::move(name);
  info.kind = kind;
  info.get = [field](const Component& c) -> PropertyValue {
    return static_cast<const C&>(c).*field;
  };
  info.set = [field](Component& c, PropertyValue v) {
    static_cast<C&>(c).*field = std::get<T>(std::move(v));
  };
  info.defaultValue = std::move(defaultValue);
  info.identifiers = std::move(identifiers);
  return info;
}

// The stream of one component (with its children), signature included.
// Throws ComponentStreamError when a name does not fit a short string or the
// class is not registered.
std::string WriteComponent(const Component& component);

// Reads one component into an existing instance. The stream's class name must
// be the instance's; the component name in the stream becomes the instance's
// name. Children in the stream are created through the registry and added to
// the instance. On failure the instance may be partly filled.
void ReadComponent(std::string_view stream, Component& instance);

// Reads one component without children into an existing instance, for
// streams from another program: a child component in the stream is an error,
// so nothing is ever created from a class name the stream names.
void ReadSingleComponent(std::string_view stream, Component& instance);

// Reads one component, creating it through the registry.
std::unique_ptr<Component> ReadComponent(std::string_view stream);

}  // namespace varnis::platform
