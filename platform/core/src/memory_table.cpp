/*
 * Keeps rows in memory and serves them as a dataset that can be sorted, ranged, filtered and
 * watched. The rows are owned in the order of a rising sequence number, and each index is a
 * further ordering of pointers to the same rows, sorted when first needed. The view is what range
 * and filter leave of the current ordering; it is built on demand and dropped when its basis
 * changes. The cursor is a row, not a number, and its position is found by comparison, so it
 * outlasts re-sorting. Edits gather in a buffer, and posting carries them into the row, the
 * indexes and the view while observers are told.
 */
#include "platform/core/memory_table.h"

#include <algorithm>
#include <cstring>

namespace varnis::platform {

namespace {

// The next code point of a UTF-8 text; a byte that starts no valid sequence
// stands for itself, so any text has a total order.
uint32_t NextCodePoint(std::string_view text, size_t& at) {
  // `at` must lie inside the text. It moves on by at least one byte a call, so loops over a text
  // end.
  const auto lead = static_cast<uint8_t>(text[at]);
  // The length comes from the leading bits: C3 begins a sequence of two, E2 one of three. A stray
  // continuation byte gives 0 and is treated like a single byte.
  int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length <= 1 || at + static_cast<size_t>(length) > text.size()) {
    ++at;
    return lead;
  }
  // Masks off the length bits: for C3 84 the lead leaves 3, and 3 * 64 + 4 is C4, the code of "Ä".
  uint32_t code = lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    const auto next = static_cast<uint8_t>(text[at + static_cast<size_t>(i)]);
    // A broken sequence uses up its lead byte alone; the byte that broke it is read afresh next
    // time.
    if ((next & 0xC0) != 0x80) {
      ++at;
      return lead;
    }
    code = (code << 6) | (next & 0x3F);
  }
  at += static_cast<size_t>(length);
  return code;
}

// Folds ASCII and Latin-1 capitals (not the multiplication sign) to small.
uint32_t FoldCase(uint32_t code) {
  // Both ranges lie 32 below their small letters. Capitals beyond Latin-1, such as "Š", stay
  // different from their small forms.
  if (code >= 'A' && code <= 'Z') return code + 32;
  if (code >= 0xC0 && code <= 0xDE && code != 0xD7) return code + 32;
  return code;
}

// `key` against `text`; with `partial` a key that is the beginning of the
// text matches it.
int CompareTexts(std::string_view key, std::string_view text, bool caseInsensitive, bool partial) {
  if (!caseInsensitive) {
    // With partial, "Mül" equals "Müller", and an empty key equals any text. The matching texts
    // stand side by side in sorted order, so a binary search can use this result too.
    if (partial && text.substr(0, key.size()) == key) return 0;
    // Compares bytes as unsigned values, which for valid UTF-8 is also the order of the code
    // points.
    const int c = key.compare(text);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  size_t i = 0;
  size_t j = 0;
  while (i < key.size() && j < text.size()) {
    const uint32_t a = FoldCase(NextCodePoint(key, i));
    const uint32_t b = FoldCase(NextCodePoint(text, j));
    if (a != b) return a < b ? -1 : 1;
  }
  // If the key runs out first, it sorts before the longer text unless a partial match was asked
  // for.
  if (i == key.size()) return (partial || j == text.size()) ? 0 : -1;
  return 1;
}

bool IsNumber(const TFieldValue::Storage& value) {
  return std::holds_alternative<bool>(value) || std::holds_alternative<int64_t>(value) ||
         std::holds_alternative<double>(value);
}

// Call this only for values that IsNumber accepts; std::get throws for others.
double NumberOf(const TFieldValue::Storage& value) {
  if (const auto* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
  if (const auto* i = std::get_if<int64_t>(&value)) return static_cast<double>(*i);
  return std::get<double>(value);
}

int CompareValues(const TFieldValue& a, const TFieldValue& b, bool caseInsensitive, bool partial) {
  // A null sorts before any value and equals another null, so null keys stand together in an
  // index.
  if (a.IsNull() || b.IsNull()) return a.IsNull() == b.IsNull() ? 0 : a.IsNull() ? -1 : 1;
  const auto& x = a.Get();
  const auto& y = b.Get();
  if (const auto* s = std::get_if<std::string>(&x)) {
    if (const auto* t = std::get_if<std::string>(&y)) return CompareTexts(*s, *t, caseInsensitive, partial);
  }
  // Two integers are compared as such, because a double cannot tell 9007199254740993 from
  // 9007199254740992.
  if (const auto* i = std::get_if<int64_t>(&x)) {
    if (const auto* j = std::get_if<int64_t>(&y)) return *i < *j ? -1 : *i > *j ? 1 : 0;
  }
  if (IsNumber(x) && IsNumber(y)) {
    const double p = NumberOf(x);
    const double q = NumberOf(y);
    return p < q ? -1 : p > q ? 1 : 0;
  }
  // A number against something else goes by the text of both, so 10 sorts before "9".
  if (IsNumber(x) != IsNumber(y)) return CompareTexts(a.AsString(), b.AsString(), caseInsensitive, partial);
  // What is left are two values that are neither numbers nor both strings; their bytes decide.
  const TFieldValue::TBytes p = a.AsBytes();
  const TFieldValue::TBytes q = b.AsBytes();
  return p < q ? -1 : p > q ? 1 : 0;
}

bool IsAutoInc(const TFieldDefs& defs, size_t column) {
  return defs.Items(static_cast<int>(column)).DataType() == TFieldType::ftAutoInc;
}

}  // namespace

// Flushes the reset that observers owe while controls were disabled: the
// base tells its links once when the last EnableControls comes.
class TMemoryTable::EnableLink : public TDataLink {
 public:
  explicit EnableLink(TMemoryTable& owner) : owner_(owner) {}

 protected:
  void ActiveChanged() override { Flush(); }
  void DataSetChanged() override { Flush(); }

 private:
  void Flush() {
    if (!owner_.resetPending_ || owner_.ControlsDisabled()) return;
    // Cleared first, so a notice that an observer sets off during the reset does not flush again.
    owner_.resetPending_ = false;
    owner_.TellReset();
  }
  TMemoryTable& owner_;
};

// The table is the data source of its own link, which is how it hears that controls are enabled
// again.
TMemoryTable::TMemoryTable() : enableLink_(std::make_unique<EnableLink>(*this)) { enableLink_->SetDataSet(this); }

TMemoryTable::~TMemoryTable() {
  // Closes while the members of this class still exist, and only then lets go of the link.
  CloseQuietly();
  enableLink_->SetDataSet(nullptr);
}

// ---- Structure ----------------------------------------------------------------------------

void TMemoryTable::CopyStructure(TDataSet& source) {
  if (Active()) throw EDatabaseError("Cannot perform this operation on an open dataset");
  source.FieldDefs().Update();
  FieldDefs().Assign(source.FieldDefs());
}

void TMemoryTable::LoadFromDataSet(TDataSet& source, bool copyStructure) {
  if (copyStructure) {
    // CopyStructure refuses an open table, so it is closed first.
    Close();
    CopyStructure(source);
  }
  // The loaded rows replace those of an open table; opening a closed one starts it empty as well.
  if (Active()) {
    CheckBrowseMode();
    DropRows();
  } else {
    Open();
  }
  // With controls disabled the notices below collapse into one reset, sent when they are enabled
  // again.
  DisableControls();
  source.DisableControls();
  try {
    std::vector<TField*> from;
    // Columns are matched by name. One that the source lacks stays as a null pointer here, and its
    // values remain null.
    for (int i = 0; i < FieldDefs().Count(); ++i) from.push_back(source.FindField(FieldDefs().Items(i).Name()));
    source.First();
    for (; !source.Eof(); source.Next()) {
      auto row = std::make_unique<Row>();
      // Numbers only rise, which keeps rows_ and the physical order sorted by them; InternalDelete
      // relies on that for its binary searches.
      row->Seq = nextSeq_++;
      row->Values.resize(from.size());
      for (size_t c = 0; c < from.size(); ++c) {
        if (from[c] == nullptr) continue;
        row->Values[c] = ForFieldType(FieldDefs().Items(static_cast<int>(c)).DataType(), from[c]->Value());
        if (IsAutoInc(FieldDefs(), c) && !row->Values[c].IsNull()) {
          // Keeps the counter above the loaded numbers: after a 7 the next automatic number is at
          // least 8.
          nextAutoInc_ = std::max(nextAutoInc_, row->Values[c].AsInteger() + 1);
        }
      }
      // Taken before the move. The row lives on the heap, so the pointer holds when rows_ grows.
      Row* raw = row.get();
      rows_.push_back(std::move(row));
      bySeq_.emplace(raw->Seq, raw);
      physical_.Order.push_back(raw);
      for (Index& index : indexes_) {
        index.Order.push_back(raw);
        // Appending and sorting once on first use is cheaper than finding the place of each row.
        index.Sorted = false;
      }
    }
  } catch (...) {
    // Rows loaded before the failure stay in the table; view and observers are brought in line
    // with them before the exception goes on.
    source.EnableControls();
    InvalidateView();
    TellReset();
    EnableControls();
    throw;
  }
  source.EnableControls();
  InvalidateView();
  TellReset();
  // The cursor is placed while controls are still disabled, so observers hear of the reset when
  // the first row is in place.
  First();
  EnableControls();
}

void TMemoryTable::EmptyTable() {
  CheckActive();
  CheckBrowseMode();
  DropRows();
  Resync();
  NotifyDataSetChanged();
  TellReset();
}

void TMemoryTable::DropRows() {
  // The other containers and the cursor hold plain pointers into rows_, so they must be emptied
  // along with it. The sequence counter is not reset, so a bookmark of a dropped row cannot meet a
  // new one.
  rows_.clear();
  bySeq_.clear();
  physical_.Order.clear();
  for (Index& index : indexes_) {
    index.Order.clear();
    index.Sorted = true;
  }
  nextAutoInc_ = 1;
  cursorRow_ = shownRow_ = filterRow_ = nullptr;
  crack_ = Crack::kBof;
  InvalidateView();
}

// ---- Indexes --------------------------------------------------------------------------------

void TMemoryTable::AddIndex(std::string_view name, std::string_view fields, TIndexOptions options) {
  std::string plain;
  std::string descending;
  for (std::string part : SplitFieldNames(fields)) {
    bool desc = false;
    // Splits off a mark for descending order: "Name;Date:D" gives the fields "Name;Date" with
    // "Date" descending. The size check leaves at least one character for the name.
    if (part.size() > 2 && part[part.size() - 2] == ':' && (part.back() == 'D' || part.back() == 'd')) {
      part.resize(part.size() - 2);
      desc = true;
    }
    plain += (plain.empty() ? "" : ";") + part;
    if (desc) descending += (descending.empty() ? "" : ";") + part;
  }
  TIndexDef& definition = IndexDefs().Add(name, plain, options, descending);
  // For a closed table the definition is enough; BuildIndexes makes the index on opening.
  if (!Active()) return;
  Index index = MakeIndex(definition);
  index.Order = physical_.Order;
  // Fewer than two rows are sorted as they stand; otherwise EnsureSorted does the work on first
  // use.
  index.Sorted = index.Order.size() < 2;
  indexes_.push_back(std::move(index));
}

bool TMemoryTable::HasIndex(std::string_view name) const {
  auto& defs = const_cast<TMemoryTable*>(this)->IndexDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    if (SameName(defs.Items(i).Name(), name)) return true;
  }
  return false;
}

TMemoryTable::Index TMemoryTable::MakeIndex(const TIndexDef& definition) const {
  Index index;
  index.Name = definition.Name();
  index.CaseInsensitive = (definition.Options() & ixCaseInsensitive) != 0;
  index.Unique = (definition.Options() & ixUnique) != 0;
  const std::vector<std::string> descending = SplitFieldNames(definition.DescFields());
  for (const std::string& field : SplitFieldNames(definition.Fields())) {
    KeyPart part;
    // Names are turned into column numbers once, so comparing rows needs no search; an unknown
    // field throws here.
    part.Column = ColumnOf(field);
    part.Descending = std::any_of(descending.begin(), descending.end(),
                                  [&](const std::string& d) { return SameName(d, field); });
    index.Parts.push_back(part);
  }
  return index;
}

void TMemoryTable::BuildIndexes() {
  indexes_.clear();
  currentIndex_ = -1;
  for (int i = 0; i < IndexDefs().Count(); ++i) {
    indexes_.push_back(MakeIndex(IndexDefs().Items(i)));
    // The index in use is remembered by name across closing, so its position is looked up again
    // each time.
    if (!indexName_.empty() && SameName(indexes_.back().Name, indexName_)) currentIndex_ = i;
  }
  // If its definition is gone, the table falls back to physical order.
  if (!indexName_.empty() && currentIndex_ < 0) indexName_.clear();
}

void TMemoryTable::SetIndexName(std::string_view name) {
  if (SameName(name, indexName_) && name.size() == indexName_.size()) return;
  if (!name.empty() && !HasIndex(name)) throw EDatabaseError("Index '" + std::string(name) + "' wurde nicht gefunden");
  if (!Active()) {
    // Only noted while closed; opening turns the name into a position.
    indexName_ = name;
    return;
  }
  CheckBrowseMode();
  indexName_ = name;
  // An empty name matches no index and leaves -1, the physical order.
  currentIndex_ = -1;
  for (size_t i = 0; i < indexes_.size(); ++i) {
    if (SameName(indexes_[i].Name, name)) currentIndex_ = static_cast<int>(i);
  }
  // The range values belong to the columns of the former index and mean nothing under the new one.
  rangeActive_ = false;
  InvalidateView();
  if (shownRow_ != nullptr) {
    // Starts from the row shown last, so the table stays on that record and only its neighbours
    // change.
    cursorRow_ = shownRow_;
    crack_ = Crack::kOn;
  }
  Resync();
  NotifyDataSetChanged();
  TellReset();
}

std::string TMemoryTable::IndexFieldNames() const {
  if (currentIndex_ < 0) return {};
  std::string names;
  for (const KeyPart& part : indexes_[static_cast<size_t>(currentIndex_)].Parts) {
    names += (names.empty() ? "" : ";") + Defs().Items(part.Column).Name();
  }
  return names;
}

TMemoryTable::Index& TMemoryTable::Current() {
  // The physical ordering is used like any index; as it gets no key parts, its rows compare by
  // sequence number.
  return currentIndex_ < 0 ? physical_ : indexes_[static_cast<size_t>(currentIndex_)];
}

void TMemoryTable::EnsureSorted(Index& index) {
  if (index.Sorted) return;
  // No two rows compare equal, thanks to the sequence number, so an unstable sort still gives one
  // fixed order.
  std::sort(index.Order.begin(), index.Order.end(),
            [&](const Row* a, const Row* b) { return CompareRows(index, a, b) < 0; });
  index.Sorted = true;
}

int TMemoryTable::CompareRows(const Index& index, const Row* a, const Row* b) const {
  for (const KeyPart& part : index.Parts) {
    const auto column = static_cast<size_t>(part.Column);
    int c = CompareValues(a->Values[column], b->Values[column], index.CaseInsensitive, false);
    // Reverses nulls too, so they come last in a descending part.
    if (part.Descending) c = -c;
    if (c != 0) return c;
  }
  // Rows with equal keys stand in the order they were added. Zero is left for a row and itself, or
  // a copy with its number, which lets the searches find one exact row.
  return a->Seq < b->Seq ? -1 : a->Seq > b->Seq ? 1 : 0;
}

// The sign tells where the key stands: positive means that it comes after the row. A key may have
// fewer values than the index has parts, and then "Meyer" alone equals any row of that name; an
// empty key equals all rows.
int TMemoryTable::CompareKey(const Index& index, const std::vector<TFieldValue>& key, const Row* row,
                             bool partial) const {
  const size_t count = std::min(key.size(), index.Parts.size());
  for (size_t i = 0; i < count; ++i) {
    const KeyPart& part = index.Parts[i];
    int c = CompareValues(key[i], row->Values[static_cast<size_t>(part.Column)], index.CaseInsensitive,
                          partial && i + 1 == count);
    if (part.Descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

// Brings each value to its column's type, so that it compares by the same rules as the stored
// ones. Values beyond the columns are dropped, and a short key stays short.
std::vector<TFieldValue> TMemoryTable::CoerceKey(const std::vector<int>& columns,
                                                 const std::vector<TFieldValue>& key) const {
  std::vector<TFieldValue> result;
  for (size_t i = 0; i < key.size() && i < columns.size(); ++i) {
    result.push_back(ForFieldType(Defs().Items(columns[i]).DataType(), key[i]));
  }
  return result;
}

// The place of the first row that does not sort before the given one. That row need not be in the
// index, which is how the place of a new row is found.
size_t TMemoryTable::LowerBound(Index& index, const Row* row) {
  EnsureSorted(index);
  return static_cast<size_t>(
      std::partition_point(index.Order.begin(), index.Order.end(),
                           [&](const Row* x) { return CompareRows(index, x, row) < 0; }) -
      index.Order.begin());
}

void TMemoryTable::InsertIntoIndexes(Row* row) {
  // All unique indexes are checked before any index is changed, so a refusal leaves nothing to
  // undo.
  for (Index& index : indexes_) {
    if (!index.Unique) continue;
    const size_t at = LowerBound(index, row);
    // Equal keys stand side by side, and the sequence number decides on which side the row would
    // fall, so both neighbours are looked at. For place 0 the second value wraps round to the
    // largest number and fails the size test.
    for (size_t near : {at, at - 1}) {
      if (near >= index.Order.size()) continue;
      Row* other = index.Order[near];
      bool same = true;
      for (const KeyPart& part : index.Parts) {
        const auto column = static_cast<size_t>(part.Column);
        // Two nulls compare equal, so a unique index takes a key made up of nulls once.
        same = same && CompareValues(other->Values[column], row->Values[column], index.CaseInsensitive, false) == 0;
      }
      if (same) throw EDatabaseError("Key violation");
    }
  }
  for (Index& index : indexes_) {
    if (!index.Sorted) {
      // An unsorted index will be sorted as a whole later, so the place does not matter.
      index.Order.push_back(row);
    } else if (index.Order.empty() || CompareRows(index, index.Order.back(), row) < 0) {
      index.Order.push_back(row);
    } else {
      index.Order.insert(index.Order.begin() + static_cast<std::ptrdiff_t>(LowerBound(index, row)), row);
    }
  }
}

// Call this while the row still has the values it was sorted by, or the binary search looks in the
// wrong place.
void TMemoryTable::RemoveFromIndexes(Row* row) {
  for (Index& index : indexes_) {
    if (index.Sorted) {
      const size_t at = LowerBound(index, row);
      if (at < index.Order.size() && index.Order[at] == row) {
        index.Order.erase(index.Order.begin() + static_cast<std::ptrdiff_t>(at));
        continue;
      }
    }
    // A full scan for an index that is not sorted, or when the search did not meet the row.
    std::erase(index.Order, row);
  }
}

int TMemoryTable::ColumnOf(std::string_view fieldName) const {
  for (int i = 0; i < Defs().Count(); ++i) {
    if (SameName(Defs().Items(i).Name(), fieldName)) return i;
  }
  throw EDatabaseError("Field '" + std::string(fieldName) + "' not found");
}

// ---- The view ----------------------------------------------------------------------------------

bool TMemoryTable::RowAccepted(Row* row) {
  if (!filtered_ || !onFilterRecord_) return true;
  // The former row and state are saved and put back, also when the handler throws, so a filter run
  // during another one does not disturb it.
  Row* const savedRow = filterRow_;
  filterRow_ = row;
  // In this state GetFieldData reads from filterRow_, so the handler sees the row under test and
  // not the current one.
  const TDataSetState saved = SetTempState(TDataSetState::dsFilter);
  bool accept = true;
  try {
    onFilterRecord_(*this, accept);
  } catch (...) {
    RestoreState(saved);
    filterRow_ = savedRow;
    throw;
  }
  RestoreState(saved);
  filterRow_ = savedRow;
  return accept;
}

bool TMemoryTable::InRange(const Row* row) {
  if (!rangeActive_) return true;
  const Index& index = Current();
  // Both ends belong to the range, and each compares only as many parts as it was given values.
  return CompareKey(index, rangeStart_, row, false) <= 0 && CompareKey(index, rangeEnd_, row, false) >= 0;
}

void TMemoryTable::InvalidateView() {
  viewValid_ = false;
  view_.clear();
}

void TMemoryTable::EnsureView() {
  if (viewValid_) return;
  Index& index = Current();
  EnsureSorted(index);
  viewBegin_ = 0;
  viewEnd_ = index.Order.size();
  if (rangeActive_) {
    // The first row that does not come before the start. With keys 10, 20, 20, 30 and a range from
    // 20 to 20, the bounds become 1 and 3.
    const auto begin = std::partition_point(index.Order.begin(), index.Order.end(), [&](const Row* x) {
      return CompareKey(index, rangeStart_, x, false) > 0;
    });
    // Searching from the first bound on keeps the end from falling before it: a start above the
    // end gives an empty view.
    const auto end = std::partition_point(begin, index.Order.end(), [&](const Row* x) {
      return CompareKey(index, rangeEnd_, x, false) >= 0;
    });
    viewBegin_ = static_cast<size_t>(begin - index.Order.begin());
    viewEnd_ = static_cast<size_t>(end - index.Order.begin());
  }
  view_.clear();
  // Only a filter needs a list of its own; without one the two bounds describe the view.
  if (filtered_ && onFilterRecord_) {
    for (size_t i = viewBegin_; i < viewEnd_; ++i) {
      if (RowAccepted(index.Order[i])) view_.push_back(index.Order[i]);
    }
  }
  // Set last, so a handler that throws leaves the view marked as not built.
  viewValid_ = true;
}

int TMemoryTable::ViewSize() {
  EnsureView();
  if (filtered_ && onFilterRecord_) return static_cast<int>(view_.size());
  return static_cast<int>(viewEnd_ - viewBegin_);
}

// The position must lie between 0 and ViewSize() - 1; it is not checked here.
TMemoryTable::Row* TMemoryTable::ViewAt(int position) {
  EnsureView();
  if (filtered_ && onFilterRecord_) return view_[static_cast<size_t>(position)];
  return Current().Order[viewBegin_ + static_cast<size_t>(position)];
}

// The position the row has in the view or, if it is not there, the one it would take. Posting,
// deleting and stepping depend on this second case.
int TMemoryTable::ViewLowerBound(const Row* row) {
  EnsureView();
  Index& index = Current();
  if (filtered_ && onFilterRecord_) {
    return static_cast<int>(
        std::partition_point(view_.begin(), view_.end(), [&](const Row* x) { return CompareRows(index, x, row) < 0; }) -
        view_.begin());
  }
  // The clamp keeps rows outside the range at its edges: with bounds 1 and 3, places 0 and 5 give
  // positions 0 and 2.
  const size_t at = std::clamp(LowerBound(index, row), viewBegin_, viewEnd_);
  return static_cast<int>(at - viewBegin_);
}

int TMemoryTable::ViewPositionOfRow(const Row* row) {
  const int at = ViewLowerBound(row);
  // -1 for a row that range or filter hides.
  return at < ViewSize() && ViewAt(at) == row ? at : -1;
}

// ---- Navigation ----------------------------------------------------------------------------------

void TMemoryTable::InternalFirst() {
  // The cursor stands in front of the first row here and on none, so the next step forward yields
  // position 0.
  cursorRow_ = nullptr;
  crack_ = Crack::kBof;
}

void TMemoryTable::InternalLast() {
  cursorRow_ = nullptr;
  crack_ = Crack::kEof;
}

void TMemoryTable::ShowRow(Row* row) {
  // Cursor and shown row part when a row is sought but not yet fetched; here they meet again.
  cursorRow_ = row;
  crack_ = Crack::kOn;
  shownRow_ = row;
}

TGetResult TMemoryTable::GetRecord(TGetMode mode, bool doCheck) {
  (void)doCheck;
  const int size = ViewSize();
  int at = 0;
  switch (mode) {
    case TGetMode::gmCurrent:
      if (crack_ != Crack::kOn) return crack_ == Crack::kBof ? TGetResult::grBOF : TGetResult::grEOF;
      // If the row has left the view, this is the one that follows it.
      at = ViewLowerBound(cursorRow_);
      break;
    case TGetMode::gmNext:
      if (crack_ == Crack::kEof) return TGetResult::grEOF;
      if (crack_ == Crack::kBof) {
        at = 0;
      } else {
        at = ViewLowerBound(cursorRow_);
        // Steps on only if the row is still in the view; otherwise the position found is already
        // that of its successor.
        if (at < size && ViewAt(at) == cursorRow_) ++at;
      }
      break;
    case TGetMode::gmPrior:
      if (crack_ == Crack::kBof) return TGetResult::grBOF;
      // In an empty view the last position is -1, which the test below turns into the beginning of
      // the table.
      at = crack_ == Crack::kEof ? size - 1 : ViewLowerBound(cursorRow_) - 1;
      if (at < 0) {
        InternalFirst();
        return TGetResult::grBOF;
      }
      break;
  }
  // Also catches an empty view and a current row with nothing behind it.
  if (at >= size) {
    InternalLast();
    return TGetResult::grEOF;
  }
  ShowRow(ViewAt(at));
  return TGetResult::grOK;
}

bool TMemoryTable::UpdateCursorPos() {
  if (shownRow_ == nullptr) return false;
  // Fetching may have moved the cursor away from the shown row; this leads it back.
  cursorRow_ = shownRow_;
  crack_ = Crack::kOn;
  return true;
}

int TMemoryTable::GetRecordCount() { return ViewSize(); }

int TMemoryTable::GetRecNo() {
  if (State() == TDataSetState::dsInsert || shownRow_ == nullptr) return 0;
  // Counts from 1. A shown row that the view hides gives -1 + 1, that is 0.
  return ViewPositionOfRow(shownRow_) + 1;
}

bool TMemoryTable::InternalSetToRecNo(int n) {
  if (n < 1 || n > ViewSize()) return false;
  // Only places the cursor; the row is shown by the next fetch.
  cursorRow_ = ViewAt(n - 1);
  crack_ = Crack::kOn;
  return true;
}

void TMemoryTable::JumpTo(Row* row) {
  // Settles a pending edit before the cursor moves, so it cannot end up on another row.
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  cursorRow_ = row;
  crack_ = Crack::kOn;
  Resync();
  NotifyDataSetChanged();
  RaiseCalcFailure();
  if (AfterScroll) AfterScroll(*this);
}

// ---- Opening and closing ---------------------------------------------------------------------------

void TMemoryTable::InternalOpen() {
  if (FieldDefs().Count() == 0) throw EDatabaseError("No fields defined");
  // Field numbers count from 1, so a field's column is its number minus 1 throughout.
  for (int i = 0; i < FieldDefs().Count(); ++i) FieldDefs().Items(i).SetFieldNo(i + 1);
  DropRows();
  BuildIndexes();
  rangeActive_ = false;
  TellReset();
}

void TMemoryTable::InternalClose() {
  DropRows();
  // The index name is kept, so opening the table again selects the same order.
  indexes_.clear();
  rangeActive_ = false;
  editBuffer_.clear();
  oldValues_.clear();
  TellReset();
}

// ---- Editing ---------------------------------------------------------------------------------------

void TMemoryTable::InternalInitRecord() {
  // One null for each column. A buffer that is not empty is also how GetFieldData tells that a
  // record is being edited.
  editBuffer_.assign(static_cast<size_t>(FieldDefs().Count()), TFieldValue());
  oldValues_.clear();
}

void TMemoryTable::InternalEdit() {
  // Works on a copy, so cancelling only has to drop the buffers.
  editBuffer_ = shownRow_->Values;
  oldValues_ = shownRow_->Values;
}

void TMemoryTable::InternalCancel() {
  editBuffer_.clear();
  oldValues_.clear();
}

void TMemoryTable::InternalPost() {
  editBuffer_.resize(static_cast<size_t>(FieldDefs().Count()));
  if (State() == TDataSetState::dsInsert) {
    // Counted in a local variable, so a refused key uses up no number.
    int64_t autoInc = nextAutoInc_;
    for (size_t c = 0; c < editBuffer_.size(); ++c) {
      if (!IsAutoInc(FieldDefs(), c)) continue;
      if (editBuffer_[c].IsNull()) editBuffer_[c] = TFieldValue(autoInc);
      // A number given by hand pushes the counter on: after 50 comes 51, while a smaller one
      // leaves it alone.
      autoInc = std::max(autoInc, editBuffer_[c].AsInteger() + 1);
    }
    auto owned = std::make_unique<Row>();
    // The counter itself rises only once the row is accepted.
    owned->Seq = nextSeq_;
    owned->Values = editBuffer_;
    Row* row = owned.get();
    const bool visible = InRange(row) && RowAccepted(row);
    // Found before the row joins any index; with nothing taken out, it is also the row's final
    // position.
    const int at = visible ? ViewLowerBound(row) : -1;
    InsertIntoIndexes(row);  // may refuse a key; nothing has changed then
    ++nextSeq_;
    nextAutoInc_ = autoInc;
    if (visible) Tell([&](TMemoryTableObserver& o) { o.BeginInsertRow(at); });
    rows_.push_back(std::move(owned));
    bySeq_.emplace(row->Seq, row);
    physical_.Order.push_back(row);
    // A filtered view is patched in place, which saves calling the handler for all rows again.
    // Without a filter only the bounds have to be found anew.
    if (filtered_ && onFilterRecord_ && viewValid_ && visible) {
      view_.insert(view_.begin() + at, row);
    } else if (!(filtered_ && onFilterRecord_)) {
      viewValid_ = false;
    }
    if (visible) Tell([&](TMemoryTableObserver& o) { o.EndInsertRow(); });
    ShowRow(row);
  } else {
    Row* row = shownRow_;
    const int oldAt = ViewPositionOfRow(row);
    // A copy with the new values and the same number stands in for the row, so that visibility and
    // position can be found while the row is still in its old place.
    Row changed{row->Seq, editBuffer_};
    const bool visible = InRange(&changed) && RowAccepted(&changed);
    int newAt = visible ? ViewLowerBound(&changed) : -1;
    // The new position was counted with the old row still in the view. In A, B, C, if A now sorts
    // behind C, the search gives 3, and with A taken out it is 2.
    if (oldAt >= 0 && newAt > oldAt) --newAt;
    // Must come before the swap, because the search needs the old values.
    RemoveFromIndexes(row);
    std::swap(row->Values, changed.Values);
    try {
      InsertIntoIndexes(row);
    } catch (...) {
      // The key was refused: the old values return and the row goes back into the indexes before
      // the exception goes on.
      std::swap(row->Values, changed.Values);
      InsertIntoIndexes(row);
      throw;
    }
    const bool filteredView = filtered_ && onFilterRecord_;
    // The row kept its place, so observers hear of a changed row and need not move anything.
    if (oldAt >= 0 && oldAt == newAt) {
      if (filteredView) view_[static_cast<size_t>(oldAt)] = row;
      viewValid_ = viewValid_ && filteredView;
      Tell([&](TMemoryTableObserver& o) { o.RowChanged(oldAt); });
    } else {
      // A move is told as a removal and an insertion. A row that enters or leaves the filter or
      // range takes just one of the two steps.
      if (oldAt >= 0) {
        Tell([&](TMemoryTableObserver& o) { o.BeginRemoveRow(oldAt); });
        if (filteredView) view_.erase(view_.begin() + oldAt);
        Tell([&](TMemoryTableObserver& o) { o.EndRemoveRow(); });
      }
      if (newAt >= 0) {
        Tell([&](TMemoryTableObserver& o) { o.BeginInsertRow(newAt); });
        if (filteredView) view_.insert(view_.begin() + newAt, row);
        Tell([&](TMemoryTableObserver& o) { o.EndInsertRow(); });
      }
      if (!filteredView) viewValid_ = false;
    }
    ShowRow(row);
  }
  editBuffer_.clear();
  oldValues_.clear();
}

void TMemoryTable::InternalDelete() {
  Row* row = shownRow_;
  const int at = ViewPositionOfRow(row);
  // The successor is sought while the row can still be compared. If the row is not in the view,
  // the position found is already the next one.
  int next = ViewLowerBound(row);
  if (next < ViewSize() && ViewAt(next) == row) ++next;
  Row* successor = next < ViewSize() ? ViewAt(next) : nullptr;
  if (at >= 0) Tell([&](TMemoryTableObserver& o) { o.BeginRemoveRow(at); });
  const bool filteredView = filtered_ && onFilterRecord_;
  if (filteredView && at >= 0) view_.erase(view_.begin() + at);
  RemoveFromIndexes(row);
  const auto physicalAt =
      std::lower_bound(physical_.Order.begin(), physical_.Order.end(), row->Seq,
                       [](const Row* x, uint64_t seq) { return x->Seq < seq; });
  physical_.Order.erase(physicalAt);
  bySeq_.erase(row->Seq);
  const auto ownedAt = std::lower_bound(rows_.begin(), rows_.end(), row->Seq,
                                        [](const std::unique_ptr<Row>& x, uint64_t seq) { return x->Seq < seq; });
  // Frees the row, so it must have left the view, the indexes, the physical order and bySeq_ by
  // now.
  rows_.erase(ownedAt);
  if (!filteredView) viewValid_ = false;
  shownRow_ = nullptr;
  cursorRow_ = successor;
  // Without a successor the cursor stands behind the last row, from where a step back shows the
  // new last one.
  crack_ = successor != nullptr ? Crack::kOn : Crack::kEof;
  if (at >= 0) Tell([&](TMemoryTableObserver& o) { o.EndRemoveRow(); });
}

bool TMemoryTable::GetIsIndexField(const TField& field) {
  // A number below 1 belongs to no stored column.
  if (currentIndex_ < 0 || field.FieldNo() < 1) return false;
  const auto& parts = indexes_[static_cast<size_t>(currentIndex_)].Parts;
  return std::any_of(parts.begin(), parts.end(), [&](const KeyPart& p) { return p.Column == field.FieldNo() - 1; });
}

TFieldValue TMemoryTable::GetFieldData(const TField& field) {
  if (field.Calculated()) return GetCalcFieldData(field);
  const auto column = static_cast<size_t>(field.FieldNo() - 1);
  const std::vector<TFieldValue>* values = nullptr;
  const bool editing = !editBuffer_.empty();
  switch (State()) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsNewValue:
      values = &editBuffer_;
      break;
    case TDataSetState::dsOldValue:
      // Outside an edit nothing differs from the stored row, so its values are the old ones too.
      values = editing ? &oldValues_ : shownRow_ != nullptr ? &shownRow_->Values : nullptr;
      break;
    case TDataSetState::dsFilter:
      values = filterRow_ != nullptr ? &filterRow_->Values : nullptr;
      break;
    case TDataSetState::dsCalcFields:
      // During an edit calculated fields follow the buffer, so they show what was typed and not
      // what is stored.
      values = editing ? &editBuffer_ : shownRow_ != nullptr ? &shownRow_->Values : nullptr;
      break;
    default:
      values = shownRow_ != nullptr ? &shownRow_->Values : nullptr;
      break;
  }
  // Without a row the result is null. A field number of 0 wraps round to a huge column and ends
  // here as well.
  if (values == nullptr || column >= values->size()) return {};
  return (*values)[column];
}

void TMemoryTable::SetFieldData(TField& field, const TFieldValue& value) {
  const TDataSetState state = State();
  if (field.Calculated() && (state == TDataSetState::dsCalcFields || state == TDataSetState::dsEdit ||
                             state == TDataSetState::dsInsert)) {
    SetCalcFieldData(field, value);
    // No notice while calculated fields are being worked out; only a change during an edit is
    // announced.
    if (state != TDataSetState::dsCalcFields) NotifyFieldChange(field);
    return;
  }
  if (state != TDataSetState::dsEdit && state != TDataSetState::dsInsert) {
    throw EDatabaseError("Table is not in edit or insert mode");
  }
  if (field.ReadOnly()) throw EDatabaseError("Field '" + field.DisplayLabel() + "' cannot be modified");
  const auto column = static_cast<size_t>(field.FieldNo() - 1);
  if (column >= editBuffer_.size()) editBuffer_.resize(column + 1);
  editBuffer_[column] = value;
  NotifyFieldChange(field);
}

void TMemoryTable::SetStateFieldValue(TDataSetState state, TField& field, const TFieldValue& value) {
  // Only the old value of a stored field is handled here; the base class takes the rest.
  if (state != TDataSetState::dsOldValue || field.Calculated()) {
    TDataSet::SetStateFieldValue(state, field, value);
    return;
  }
  const auto column = static_cast<size_t>(field.FieldNo() - 1);
  if (column >= oldValues_.size()) oldValues_.resize(static_cast<size_t>(FieldDefs().Count()));
  oldValues_[column] = value;
}

// ---- Searching ---------------------------------------------------------------------------------------

TMemoryTable::Row* TMemoryTable::FindInView(const std::vector<int>& columns, const std::vector<TFieldValue>& rawValues,
                                            TLocateOptions options) {
  const bool caseInsensitive = (options & loCaseInsensitive) != 0;
  const bool partial = (options & loPartialKey) != 0;
  const std::vector<TFieldValue> values = CoerceKey(columns, rawValues);
  // CoerceKey shortens a list that is too long, so this catches keys with fewer values than
  // fields.
  if (values.size() != columns.size()) throw EDatabaseError("Field index out of range");
  // An index whose first fields are the key, the current one first.
  std::vector<Index*> candidates;
  // The current index comes first because its order is that of the view: its first visible hit is
  // the answer, without looking at the others.
  if (currentIndex_ >= 0) candidates.push_back(&Current());
  for (Index& index : indexes_) candidates.push_back(&index);
  for (Index* index : candidates) {
    // An index that treats case differently is ordered by another rule, so a binary search in it
    // would miss matches.
    if (index->Parts.size() < columns.size() || index->CaseInsensitive != caseInsensitive) continue;
    bool fits = true;
    for (size_t i = 0; i < columns.size(); ++i) fits = fits && index->Parts[i].Column == columns[i];
    if (!fits) continue;
    EnsureSorted(*index);
    auto it = std::partition_point(index->Order.begin(), index->Order.end(),
                                   [&](const Row* x) { return CompareKey(*index, values, x, partial) > 0; });
    Row* best = nullptr;
    const bool current = index == &Current();
    for (; it != index->Order.end() && CompareKey(*index, values, *it, partial) == 0; ++it) {
      if (!InRange(*it) || !RowAccepted(*it)) continue;
      // In another index the matches are not in view order, so all of them are compared to find
      // the one that comes first in the view.
      if (best == nullptr || CompareRows(Current(), *it, best) < 0) best = *it;
      if (current) break;
    }
    return best;
  }
  // No index fits, so the view is searched row by row; the first match is again the first in view
  // order.
  const int size = ViewSize();
  for (int at = 0; at < size; ++at) {
    Row* row = ViewAt(at);
    bool match = true;
    for (size_t i = 0; i < columns.size() && match; ++i) {
      match = CompareValues(values[i], row->Values[static_cast<size_t>(columns[i])], caseInsensitive,
                            partial && i + 1 == columns.size()) == 0;
    }
    if (match) return row;
  }
  return nullptr;
}

bool TMemoryTable::Locate(std::string_view keyFields, const std::vector<TFieldValue>& keyValues,
                          TLocateOptions options) {
  CheckBrowseMode();
  std::vector<int> columns;
  for (const std::string& name : SplitFieldNames(keyFields)) columns.push_back(ColumnOf(name));
  Row* row = FindInView(columns, keyValues, options);
  // Without a match the table stays on its record.
  if (row == nullptr) return false;
  JumpTo(row);
  return true;
}

TFieldValue TMemoryTable::Lookup(std::string_view keyFields, const std::vector<TFieldValue>& keyValues,
                                 std::string_view resultField) {
  CheckActive();
  std::vector<int> columns;
  for (const std::string& name : SplitFieldNames(keyFields)) columns.push_back(ColumnOf(name));
  // Compares exactly and with case, honours range and filter like Locate, but does not move the
  // cursor.
  Row* row = FindInView(columns, keyValues, 0);
  if (row == nullptr) return {};
  return row->Values[static_cast<size_t>(ColumnOf(resultField))];
}

// With keys 10, 20 and 30, seeking 15 finds nothing if exact and 20 otherwise. The key may have
// fewer values than the index has parts.
TMemoryTable::Row* TMemoryTable::FirstVisibleFrom(const std::vector<TFieldValue>& keyValues, bool exact) {
  if (currentIndex_ < 0) throw EDatabaseError("No index currently active");
  std::vector<int> columns;
  for (const KeyPart& part : Current().Parts) columns.push_back(part.Column);
  const std::vector<TFieldValue> key = CoerceKey(columns, keyValues);
  Index& index = Current();
  EnsureSorted(index);
  auto it = std::partition_point(index.Order.begin(), index.Order.end(),
                                 [&](const Row* x) { return CompareKey(index, key, x, false) > 0; });
  // An exact search stops at the end of the equal rows; otherwise it goes on until a visible row
  // turns up.
  for (; it != index.Order.end() && (!exact || CompareKey(index, key, *it, false) == 0); ++it) {
    if (InRange(*it) && RowAccepted(*it)) return *it;
  }
  return nullptr;
}

bool TMemoryTable::FindKey(const std::vector<TFieldValue>& keyValues) {
  CheckBrowseMode();
  Row* row = FirstVisibleFrom(keyValues, true);
  if (row != nullptr) JumpTo(row);
  return row != nullptr;
}

void TMemoryTable::FindNearest(const std::vector<TFieldValue>& keyValues) {
  CheckBrowseMode();
  Row* row = FirstVisibleFrom(keyValues, false);
  if (row != nullptr) {
    JumpTo(row);
  } else {
    // No visible row lies at or behind the key, so the last one is the nearest.
    Last();
  }
}

// ---- Filters and ranges ----------------------------------------------------------------------------

void TMemoryTable::SetOnFilterRecord(TFilterRecordEvent handler) {
  onFilterRecord_ = std::move(handler);
  InvalidateView();
  // A handler set while filtering is off has no effect on the view yet, so nothing moves.
  if (Active() && filtered_) {
    First();
    TellReset();
  }
}

void TMemoryTable::SetFiltered(bool filtered) {
  if (filtered == filtered_) return;
  // A pending edit is settled under the old filter before the new one takes over.
  if (Active()) CheckBrowseMode();
  filtered_ = filtered;
  InvalidateView();
  if (Active()) {
    First();
    TellReset();
  }
}

void TMemoryTable::SetRange(const std::vector<TFieldValue>& start, const std::vector<TFieldValue>& end) {
  CheckBrowseMode();
  if (currentIndex_ < 0) throw EDatabaseError("No index currently active");
  std::vector<int> columns;
  for (const KeyPart& part : Current().Parts) columns.push_back(part.Column);
  // Fewer values than index fields are allowed: on an index of name and city, the same name at
  // both ends covers all its cities.
  rangeStart_ = CoerceKey(columns, start);
  rangeEnd_ = CoerceKey(columns, end);
  rangeActive_ = true;
  InvalidateView();
  First();
  TellReset();
}

void TMemoryTable::CancelRange() {
  if (!rangeActive_) return;
  CheckBrowseMode();
  rangeActive_ = false;
  InvalidateView();
  First();
  TellReset();
}

// ---- Bookmarks and the view -----------------------------------------------------------------------

TMemoryTable::Row* TMemoryTable::RowOf(TBookmark bookmark) const {
  // A bookmark is the row's sequence number, so it survives sorting, filtering and edits and ends
  // when the row is deleted.
  const auto it = bySeq_.find(bookmark);
  return it == bySeq_.end() ? nullptr : it->second;
}

TMemoryTable::TBookmark TMemoryTable::GetBookmark() const {
  // 0 says that there is no row to return to, as for a record still being inserted.
  if (State() == TDataSetState::dsInsert || shownRow_ == nullptr || IsEmpty()) return 0;
  return shownRow_->Seq;
}

bool TMemoryTable::BookmarkValid(TBookmark bookmark) const { return RowOf(bookmark) != nullptr; }

void TMemoryTable::GotoBookmark(TBookmark bookmark) {
  CheckActive();
  Row* row = RowOf(bookmark);
  if (row == nullptr) throw EDatabaseError("Record not found");
  JumpTo(row);
}

int TMemoryTable::ViewCount() { return Active() ? ViewSize() : 0; }

TFieldValue TMemoryTable::ViewValue(int position, std::string_view fieldName) {
  CheckActive();
  // ViewAt does not check its position, so it is done here before the row is touched.
  if (position < 0 || position >= ViewSize()) throw EDatabaseError("List index out of bounds");
  return ViewAt(position)->Values[static_cast<size_t>(ColumnOf(fieldName))];
}

TMemoryTable::TBookmark TMemoryTable::ViewBookmark(int position) {
  CheckActive();
  if (position < 0 || position >= ViewSize()) throw EDatabaseError("List index out of bounds");
  return ViewAt(position)->Seq;
}

int TMemoryTable::ViewPosition(TBookmark bookmark) {
  Row* row = Active() ? RowOf(bookmark) : nullptr;
  // -1 for a closed table, an unknown bookmark and a row the view hides.
  return row == nullptr ? -1 : ViewPositionOfRow(row);
}

// ---- Observers ------------------------------------------------------------------------------------------

void TMemoryTable::AddObserver(TMemoryTableObserver& observer) { observers_.push_back(&observer); }

// The table does not own its observers; one must be removed before it is destroyed.
void TMemoryTable::RemoveObserver(TMemoryTableObserver& observer) { std::erase(observers_, &observer); }

template <typename Notice>
void TMemoryTable::Tell(Notice&& notice) {
  if (observers_.empty()) return;
  if (ControlsDisabled()) {
    // While controls are disabled, single notices are replaced by one reset that EnableLink sends
    // later.
    resetPending_ = true;
    NotifyDataSetChanged();
    return;
  }
  // A copy, so that an observer may add or remove observers during the notice without upsetting
  // the loop.
  const std::vector<TMemoryTableObserver*> observers = observers_;
  for (TMemoryTableObserver* observer : observers) notice(*observer);
}

void TMemoryTable::TellReset() {
  Tell([](TMemoryTableObserver& o) { o.ViewReset(); });
}

}  // namespace varnis::platform
