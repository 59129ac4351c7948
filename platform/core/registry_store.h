// The registry store: the stand-in for the current user's registry.
//
// Values live in one ini file, $XDG_CONFIG_HOME/Ortelan/registry.ini: a key
// path is a section ("Software\Ortelan\Varnis 4.0"), a value name a key of
// it. Key paths and value names are compared without regard to case; "/" and
// "\" separate key levels alike (a key path is stored with "\"). Integers are
// stored as decimal text and read back with a default, as the ini-style
// registry class of the old program did.
//
// Every call reads the file anew, so a value another process published is
// seen at once; every change is one read-modify-write under an advisory lock
// on "registry.ini.lock" beside the file and replaces the file atomically, so
// two programs that publish at the same time lose neither value.
//
// RegistryStore is the interface the program uses; FileRegistryStore is the
// real one and MemoryRegistryStore the stand-in for tests of its users.
// Nothing here throws: a value that cannot be read answers its default, a
// change that cannot be stored answers false. A FileRegistryStore may be used
// from any thread; a MemoryRegistryStore by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnis::platform {

class RegistryStore {
 public:
  virtual ~RegistryStore() = default;

  // The value as text; nothing when the key or value does not exist.
  virtual std::optional<std::string> ReadString(std::string_view key, std::string_view name) const = 0;
  // False when the value could not be stored (unwritable file, a text with a
  // line break, an empty key or name).
  virtual bool WriteString(std::string_view key, std::string_view name, std::string_view value) = 0;
  // False when nothing was removed or the file could not be written.
  virtual bool DeleteValue(std::string_view key, std::string_view name) = 0;
  // True when the key itself holds (or held) values; a key that only has
  // subkeys does not count.
  virtual bool KeyExists(std::string_view key) const = 0;
  // The names of the keys one level below `key` (that hold values themselves
  // or have keys below them), each once, in stored order and spelling.
  virtual std::vector<std::string> SubKeyNames(std::string_view key) const = 0;
  // The values of a key as name and value, in stored order; nothing when the
  // key does not exist.
  using ValueList = std::vector<std::pair<std::string, std::string>>;
  virtual std::optional<ValueList> KeyValues(std::string_view key) const = 0;

  // A decimal text value; fallback when missing or not a 32-bit number.
  int32_t ReadInteger(std::string_view key, std::string_view name, int32_t fallback) const;
  bool WriteInteger(std::string_view key, std::string_view name, int32_t value);
  std::string ReadStringOr(std::string_view key, std::string_view name, std::string_view fallback) const;
};

// $XDG_CONFIG_HOME/Ortelan/registry.ini (read from the environment on each call).
std::string DefaultRegistryFileName();

class FileRegistryStore : public RegistryStore {
 public:
  // The program's store; a test names a file of its own.
  FileRegistryStore() : FileRegistryStore(std::string()) {}
  // Empty: DefaultRegistryFileName() at each call.
  explicit FileRegistryStore(std::string fileName) : fileName_(std::move(fileName)) {}

  std::optional<std::string> ReadString(std::string_view key, std::string_view name) const override;
  bool WriteString(std::string_view key, std::string_view name, std::string_view value) override;
  bool DeleteValue(std::string_view key, std::string_view name) override;
  bool KeyExists(std::string_view key) const override;
  std::vector<std::string> SubKeyNames(std::string_view key) const override;
  std::optional<ValueList> KeyValues(std::string_view key) const override;

  std::string FileName() const;

 private:
  std::string fileName_;
};

class MemoryRegistryStore : public RegistryStore {
 public:
  std::optional<std::string> ReadString(std::string_view key, std::string_view name) const override;
  bool WriteString(std::string_view key, std::string_view name, std::string_view value) override;
  bool DeleteValue(std::string_view key, std::string_view name) override;
  bool KeyExists(std::string_view key) const override;
  std::vector<std::string> SubKeyNames(std::string_view key) const override;
  std::optional<ValueList> KeyValues(std::string_view key) const override;

  // When set, every change fails (as an unwritable file would).
  bool failWrites = false;

 private:
  // A key as first written: its path and its values in writing order (a
  // name keeps its first spelling).
  struct StoredKey {
    std::string path;
    ValueList values;
  };
  // By folded key path (which is the stored order of this store).
  std::map<std::string, StoredKey> keys_;
};

// The key path in the stored form: "/" becomes "\", runs of separators one,
// no separator at either end.
std::string NormalizeRegistryKey(std::string_view key);

}  // namespace varnis::platform
