// Field and index definitions of a data set: what a table's columns and
// indexes are, as a data set reads them from its source or as a program
// describes a table it wants created or altered.
//
// There is one copy of each definition. Besides the common attributes
// (name, type, size, required; fields, options) it carries the database
// engine's extras: a field's default, minimum, maximum, description,
// character case and BLOB compression, an index's descending fields, key
// compression and key statistics. A data set that has no use for the
// extras leaves them empty.
//
// Setters apply the rules of the attributes at once (a data type gives its
// default size, a size is checked, descending fields mark the index
// descending) and then tell the owning collection that it changed. A
// collection batches these notices between BeginUpdate and EndUpdate into
// one. Failures raise EDatabaseError with the texts noted at each routine.
//
// Definitions are owned by their collection (std::unique_ptr); pointers
// and references handed out stay valid until the item is removed or the
// collection cleared. Not thread-safe: used by the thread of the data set.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varnis::platform {

enum class TFieldType : uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftGuid,
};

// Stored by the engine as 0, 1, 2.
enum class TFieldCharCase : uint8_t { fcNoChange = 0, fcLowerCase = 1, fcUpperCase = 2 };

// Index options: a set of flags.
enum TIndexOption : uint8_t {
  ixPrimary = 1 << 0,
  ixUnique = 1 << 1,
  ixDescending = 1 << 2,
  ixCaseInsensitive = 1 << 3,
  ixExpression = 1 << 4,
  ixNonMaintained = 1 << 5,
};
using TIndexOptions = uint8_t;

enum class TIndexCompression : uint8_t { icNone, icDuplicateByte, icTrailingByte, icFull };

// The size a data type gives a definition: 20 for texts, 16 for byte
// strings, 4 for BCD, 10 for arrays, 38 for GUIDs, else 0.
int DefaultFieldSize(TFieldType type);

// The size check of a field definition, for a size other than 0: texts,
// byte strings and GUIDs take 1..512, BCD up to 32, other types none.
// Raises "Ungültige Feldgröße".
void ValidateFieldSize(TFieldType type, int size);

class TDefCollectionBase;

class TFieldDef {
 public:
  explicit TFieldDef(TDefCollectionBase* owner = nullptr) : owner_(owner) {}
  TFieldDef(const TFieldDef&) = delete;
  TFieldDef& operator=(const TFieldDef&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(std::string_view name);
  int FieldNo() const { return fieldNo_; }
  void SetFieldNo(int number);
  TFieldType DataType() const { return dataType_; }
  // Also sets Size to the type's default size, unchecked.
  void SetDataType(TFieldType type);
  int Size() const { return size_; }
  // Stored, then checked (ValidateFieldSize) when the type is known and
  // the size not 0; a refused size stays stored.
  void SetSize(int size);
  bool Required() const { return required_; }
  void SetRequired(bool required);
  const std::string& DefaultValue() const { return defaultValue_; }
  void SetDefaultValue(std::string_view text);
  const std::string& MinValue() const { return minValue_; }
  void SetMinValue(std::string_view text);
  const std::string& MaxValue() const { return maxValue_; }
  void SetMaxValue(std::string_view text);
  const std::string& Description() const { return description_; }
  void SetDescription(std::string_view text);
  TFieldCharCase CharCase() const { return charCase_; }
  void SetCharCase(TFieldCharCase charCase);
  uint8_t Compression() const { return compression_; }
  void SetCompression(uint8_t level);

  // Copies every attribute of `source` inside one update of the owning
  // collection; with `withExtras` false the engine's extras stay as they
  // are (a source that only knows the common attributes).
  void Assign(const TFieldDef& source, bool withExtras = true);

 private:
  void Changed();

  TDefCollectionBase* owner_;
  std::string name_;
  int fieldNo_ = 0;
  TFieldType dataType_ = TFieldType::ftUnknown;
  int size_ = 0;
  bool required_ = false;
  std::string defaultValue_;
  std::string minValue_;
  std::string maxValue_;
  std::string description_;
  TFieldCharCase charCase_ = TFieldCharCase::fcNoChange;
  uint8_t compression_ = 0;
};

// A collection of items that batches change notices.
class TDefCollectionBase {
 public:
  // Called once per change, or once at the end of an update that changed
  // something.
  void SetOnChanged(std::function<void()> handler) { onChanged_ = std::move(handler); }
  void BeginUpdate() { ++updating_; }
  void EndUpdate();
  // Not up to date: the owner reads the definitions again on Update.
  bool Updated() const { return updated_; }
  void SetUpdated(bool updated) { updated_ = updated; }
  // The owner's reader of the definitions, run by Update while they are
  // not up to date.
  void SetUpdater(std::function<void()> updater) { updater_ = std::move(updater); }
  void Update();
  void ItemChanged();

 private:
  std::function<void()> onChanged_;
  std::function<void()> updater_;
  int updating_ = 0;
  bool pending_ = false;
  bool updated_ = false;
};

// The items of a collection, owned, in order.
template <typename Item>
class TDefCollection : public TDefCollectionBase {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  Item& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
  void Clear() {
    if (items_.empty()) return;
    items_.clear();
    ItemChanged();
  }
  // Every item of `source`, copied, inside one update.
  void Assign(const TDefCollection& source) {
    BeginUpdate();
    try {
      Clear();
      for (int i = 0; i < source.Count(); ++i) AddItem().Assign(source.Items(i));
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  }

 protected:
  // A new empty item at the end.
  Item& AddItem() {
    items_.push_back(std::make_unique<Item>(this));
    ItemChanged();
    return *items_.back();
  }
  // Takes a finished item (made with this collection as its owner).
  Item& Take(std::unique_ptr<Item> item) {
    items_.push_back(std::move(item));
    return *items_.back();
  }
  std::vector<std::unique_ptr<Item>> items_;
};

class TFieldDefs : public TDefCollection<TFieldDef> {
 public:
  TFieldDefs() = default;
  TFieldDefs(const TFieldDefs&) = delete;
  TFieldDefs& operator=(const TFieldDefs&) = delete;

  // A new empty definition at the end.
  TFieldDef& AddFieldDef() { return AddItem(); }
  // A new definition with every attribute, inside one update. An empty name
  // raises "Feldname fehlt"; a refused size raises and adds nothing.
  TFieldDef& Add(int fieldNo, std::string_view name, TFieldType dataType, int size, bool required,
                 std::string_view defaultValue = {}, std::string_view minValue = {},
                 std::string_view maxValue = {}, std::string_view description = {},
                 TFieldCharCase charCase = TFieldCharCase::fcNoChange, uint8_t compression = 0);
  // By name without regard to case; null when none.
  TFieldDef* FindDef(std::string_view name) const;
  // Raises "Das Feld '%s' wurde nicht gefunden".
  TFieldDef& Find(std::string_view name) const;
};

class TIndexDef {
 public:
  explicit TIndexDef(TDefCollectionBase* owner = nullptr) : owner_(owner) {}
  TIndexDef(const TIndexDef&) = delete;
  TIndexDef& operator=(const TIndexDef&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(std::string_view name);
  // Empty while the index is an expression index.
  std::string Fields() const;
  // Takes the text and ends an expression index.
  void SetFields(std::string_view fields);
  const std::string& DescFields() const { return descFields_; }
  // A non-empty text makes the index descending.
  void SetDescFields(std::string_view fields);
  TIndexOptions Options() const { return options_; }
  // A descending index without descending fields gets all its fields.
  void SetOptions(TIndexOptions options);
  TIndexCompression Compression() const { return compression_; }
  void SetCompression(TIndexCompression compression);
  bool NoKeyStatistics() const { return noKeyStatistics_; }
  void SetNoKeyStatistics(bool on);
  // The name; an unnamed primary index shows "<Primary>".
  std::string DisplayName() const;
  // Copies every attribute inside one update of the owning collection;
  // with `withExtras` false compression and key statistics are reset.
  void Assign(const TIndexDef& source, bool withExtras = true);

 private:
  void Changed();

  TDefCollectionBase* owner_;
  std::string name_;
  std::string fields_;
  std::string descFields_;
  TIndexOptions options_ = 0;
  TIndexCompression compression_ = TIndexCompression::icNone;
  bool noKeyStatistics_ = false;
};

class TIndexDefs : public TDefCollection<TIndexDef> {
 public:
  TIndexDefs() = default;
  TIndexDefs(const TIndexDefs&) = delete;
  TIndexDefs& operator=(const TIndexDefs&) = delete;

  TIndexDef& AddIndexDef() { return AddItem(); }
  // A name that is there already raises "Doppelter Indexname '%s'".
  TIndexDef& Add(std::string_view name, std::string_view fields, TIndexOptions options,
                 std::string_view descFields = {}, TIndexCompression compression = TIndexCompression::icNone,
                 bool noKeyStatistics = false);
  // Raises "Index '%s' wurde nicht gefunden".
  TIndexDef& Find(std::string_view name);
  // After Update: the first index (neither descending nor an expression;
  // case-insensitive when asked for) whose fields are the list, else the
  // first whose fields begin with the list followed by ";" or the end.
  // Null when none.
  TIndexDef* FindIndexForFields(std::string_view fields, bool caseInsensitive);
  // Raises "Kein Index für die Felder '%s' vorhanden".
  TIndexDef& GetIndexForFields(std::string_view fields);
};

}  // namespace varnis::platform
