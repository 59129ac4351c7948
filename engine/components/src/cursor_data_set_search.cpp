// The cursor data set's filters, searches and bookmarks.
#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/components/cursor_data_set.h"
#include "engine/components/engine_text.h"
#include "engine/components/src/engine_boundary.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"
#include "platform/core/database_error.h"

namespace korvex {

using varnis::platform::EDatabaseError;
using varnis::platform::SplitFieldNames;
using varnis::platform::TDataSetState;
using varnis::platform::TField;
using varnis::platform::TFieldType;
using varnis::platform::TFieldValue;

namespace {

// LocateRecord accepts 128 key fields and raises at 129.
constexpr size_t kMaxLocateFields = 128;

// GUID fields count as text here, so a partial key works on them too.
bool IsTextField(const TField& field) {
  const TFieldType type = field.DataType();
  return type == TFieldType::ftString || type == TFieldType::ftFixedChar || type == TFieldType::ftWideString ||
         type == TFieldType::ftGuid;
}

bool IsBlobField(const TField& field) {
  const TFieldType type = field.DataType();
  return type == TFieldType::ftMemo || type == TFieldType::ftBlob || type == TFieldType::ftGraphic;
}

// Runs `restore` after `action`, also when it raises.
template <typename Action, typename Restore>
decltype(auto) Finally(Action&& action, Restore&& restore) {
  try {
    // A void result cannot be held in a variable, so that case has its own branch. In the other,
    // the result is taken before the restore step runs.
    if constexpr (std::is_void_v<decltype(action())>) {
      action();
      restore();
    } else {
      decltype(auto) result = action();
      restore();
      return result;
    }
  } catch (...) {
    restore();
    throw;
  }
}

}  // namespace

// ---- Opening and closing ----------------------------------------------------------------------

void TKORVEXDataSet::OpenSearchState() {
  expressionFilter_ = nullptr;
  callbackFilter_ = nullptr;
  filtersActive_ = false;
  editedKey_ = nullptr;
  // An index chosen while the data set was closed takes effect here. It comes before the buffers
  // are set up because the bookmark size depends on the active index.
  if (!indexName_.empty()) {
    const std::string name = ToEngineShortText(indexName_, "the index name");
    CallEngine([&] { cursor_->SetIndexName(name); });
    bookmark_.assign(cursor_->GetBookmarkSize(), 0);
  }
  // Until this buffer has a size, GetSearchRecBuf does not hand it out.
  filterRecord_.assign(cursor_->RecordSize(), 0);
  candidate_.assign(cursor_->RecordSize(), 0);
  for (int k = 0; k < kKeyBufferCount; ++k) {
    InitKeyBuffer(keyBuffers_[k]);
    InitKeyBuffer(savedKeyBuffers_[k]);
  }
  UpdateIndexInfo();
}

void TKORVEXDataSet::CloseSearchState() {
  // The filters go with the cursor.
  expressionFilter_ = nullptr;
  callbackFilter_ = nullptr;
  filtersActive_ = false;
  editedKey_ = nullptr;
  filterRecord_.clear();
  candidate_.clear();
  for (int k = 0; k < kKeyBufferCount; ++k) {
    keyBuffers_[k].clear();
    savedKeyBuffers_[k].clear();
  }
  // The index name, the filter text and options, the filter handler and filtered_ are left alone,
  // so these settings outlast the cursor.
  indexInfo_ = {};
}

// Picks the buffer that field access works on in the two special states: the record part of the
// edited key, past its header, or the filter record. On false, the caller's pointer is not
// touched.
bool TKORVEXDataSet::GetSearchRecBuf(uint8_t*& buffer) {
  if (State() == TDataSetState::dsSetKey && editedKey_ != nullptr) {
    buffer = editedKey_->data() + kKeyHeaderSize;
    return true;
  }
  if (State() == TDataSetState::dsFilter && !filterRecord_.empty()) {
    buffer = filterRecord_.data();
    return true;
  }
  return false;
}

// ---- Filters ------------------------------------------------------------------------------------

bool TKORVEXDataSet::FilterRecordCallback(void* data, uint16_t recordSize, const uint8_t* record, int32_t) {
  // The pointer is the one NewCallbackFilter passed to AddFilter, so it is this data set.
  auto& self = *static_cast<TKORVEXDataSet*>(data);
  if (!self.onFilterRecord_) return true;
  // The handler reads a copy, so what it writes never reaches the engine's
  // record; a search record being built stays as it was.
  std::vector<uint8_t> tested(record, record + recordSize);
  // The copy takes the length of filterRecord_, so after the swap that buffer keeps its full size
  // whatever length the engine passed.
  tested.resize(self.filterRecord_.size());
  std::swap(tested, self.filterRecord_);
  const TDataSetState previous = self.SetTempState(TDataSetState::dsFilter);
  // A handler that leaves the flag alone accepts the record.
  bool accept = true;
  try {
    // The state and the search record are back in place before the catch block below runs, so the
    // exception hook never sees the data set in the filter state set for this record.
    Finally([&] { self.onFilterRecord_(self, accept); },
            [&] {
              self.RestoreState(previous);
              std::swap(tested, self.filterRecord_);
            });
  } catch (...) {
    // The record is refused either way. While a filter is put in force
    // the error stops that and reaches its caller; while the engine tests
    // a record on its own (after a write, a refresh) the operation
    // completes and the error goes to the exception hook.
    if (self.applyingFilters_) throw;
    self.InternalHandleException(std::current_exception());
    return false;
  }
  return accept;
}

// The handler's errors reach the caller while `operation` runs.
template <typename Operation>
void TKORVEXDataSet::ApplyingFilters(Operation&& operation) {
  // The earlier value is kept and put back, so the end of a nested call does not clear the flag
  // while the outer operation still runs.
  const bool outer = std::exchange(applyingFilters_, true);
  Finally([&] { CallEngine(operation); }, [&] { applyingFilters_ = outer; });
}

// Empty text gives null, which ReplaceFilter takes as no filter. The new filter is only added to
// the cursor here; ReplaceFilter puts it in force.
TFilter* TKORVEXDataSet::NewExpressionFilter(std::string_view text, TFilterOptions options) {
  if (text.empty()) return nullptr;
  const std::string engineText = ToEngineText(text, "the filter");
  return CallEngine([&] {
    return cursor_->AddFilter(nullptr, engineText, nullptr, false, nullptr, false, false,
                              (options & foCaseInsensitive) != 0, (options & foNoPartialCompare) != 0);
  });
}

TFilter* TKORVEXDataSet::NewCallbackFilter() {
  return CallEngine(
      [&] { return cursor_->AddFilter(this, "", nullptr, false, &FilterRecordCallback, false, false, false, false); });
}

// The callers create the new filter in the argument, so text the engine refuses raises before this
// runs, with the old filter still in its slot. The slot is emptied before the drop, so an error
// there leaves no pointer to a filter that may be gone.
void TKORVEXDataSet::ReplaceFilter(TFilter*& slot, TFilter* filter) {
  if (TFilter* old = std::exchange(slot, nullptr)) {
    MarkCursorMoved();
    ApplyingFilters([&] { cursor_->DropFilter(old); });
  }
  slot = filter;
  // With neither flag set, the filter waits in its slot without being put in force. The callers
  // must therefore set their flag before they call this.
  if (filter == nullptr || !(filtered_ || filtersActive_)) return;
  MarkCursorMoved();
  try {
    ApplyingFilters([&] { cursor_->ActivateFilter(filter); });
  } catch (...) {
    // A filter that failed to build is not left in force with part of its
    // records.
    slot = nullptr;
    try {
      ApplyingFilters([&] { cursor_->DropFilter(filter); });
    } catch (...) {
      InternalHandleException(std::current_exception());
    }
    throw;
  }
}

// Builds both filters anew from the current text and handler. The ones that DeactivateFilters left
// in the slots are dropped on the way.
void TKORVEXDataSet::ActivateFilters() {
  if (!cursor_) return;
  ReplaceFilter(expressionFilter_, NewExpressionFilter(filterText_, filterOptions_));
  ReplaceFilter(callbackFilter_, onFilterRecord_ ? NewCallbackFilter() : nullptr);
}

void TKORVEXDataSet::DeactivateFilters() {
  if (!cursor_) return;
  MarkCursorMoved();
  // The filters are taken out of force but stay in their slots, owned by the cursor, until
  // ReplaceFilter drops them or the cursor closes.
  for (TFilter* filter : {callbackFilter_, expressionFilter_}) {
    if (filter != nullptr) ApplyingFilters([&] { cursor_->DeactivateFilter(filter); });
  }
}

void TKORVEXDataSet::SetFilterData(std::string_view text, TFilterOptions options) {
  const bool live = Active() && filtered_;
  if (live) {
    CheckBrowseMode();
    // Unchanged settings cost no rebuild. The members are stored only after the new filter is in
    // force, so a refused expression leaves the old text and options readable.
    if (text != filterText_ || options != filterOptions_) {
      ReplaceFilter(expressionFilter_, NewExpressionFilter(text, options));
    }
  }
  filterText_ = text;
  filterOptions_ = options;
  if (live) First();
}

void TKORVEXDataSet::SetFiltered(bool filtered) {
  // On a closed data set only the wish is stored.
  if (!Active()) {
    filtered_ = filtered;
    return;
  }
  CheckBrowseMode();
  if (filtered != filtered_) {
    // Set before the filters are built, because ReplaceFilter reads it to decide whether to put
    // them in force.
    filtered_ = filtered;
    try {
      filtered ? ActivateFilters() : DeactivateFilters();
    } catch (...) {
      // A filter that could not be built (or whose handler raised) is not
      // left half in force: the data set shows what it showed before.
      const std::exception_ptr failure = std::current_exception();
      // Puts the flag back and then follows both flags. If switching on failed and filtersActive_
      // is off, the filters are taken out of force again. The first error is held in a variable,
      // so one raised during this recovery goes to the hook without replacing it.
      filtered_ = !filtered;
      try {
        filtered_ || filtersActive_ ? ActivateFilters() : DeactivateFilters();
        First();
      } catch (...) {
        InternalHandleException(std::current_exception());
      }
      std::rethrow_exception(failure);
    }
  }
  // Runs also when the value did not change, so each successful call on an open data set ends on
  // the first record.
  First();
}

// While the data set is closed or not filtered the handler is just stored, and ActivateFilters
// makes a filter for it later. An empty handler on a filtered data set drops the callback filter.
void TKORVEXDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (!Active() || !filtered_) {
    onFilterRecord_ = std::move(handler);
    return;
  }
  CheckBrowseMode();
  // Exchanged before the filter is put in force, since the engine may test records at once and
  // FilterRecordCallback calls whatever handler is stored.
  TFilterRecordEvent previous = std::exchange(onFilterRecord_, std::move(handler));
  try {
    ReplaceFilter(callbackFilter_, onFilterRecord_ ? NewCallbackFilter() : nullptr);
  } catch (...) {
    // The handler that failed goes; the one before it filters again.
    const std::exception_ptr failure = std::current_exception();
    onFilterRecord_ = std::move(previous);
    try {
      ReplaceFilter(callbackFilter_, onFilterRecord_ ? NewCallbackFilter() : nullptr);
      First();
    } catch (...) {
      InternalHandleException(std::current_exception());
    }
    std::rethrow_exception(failure);
  }
  First();
}

// Puts the filters in force without touching filtered_ or moving to the first record. FindRecord
// uses it to search by the filter while the data set goes on showing all records.
void TKORVEXDataSet::SetFiltersActive(bool on) {
  if (!Active()) return;
  CheckBrowseMode();
  if (on == filtersActive_) return;
  filtersActive_ = on;
  on ? ActivateFilters() : DeactivateFilters();
}

// Sets the filters aside without any call to the engine. The slots must be emptied, or the next
// ReplaceFilter would drop a filter that RestoreFilters still needs. There is one place to keep
// them, so each suspension has to be restored before the next.
void TKORVEXDataSet::SuspendFilters() {
  suspended_ = {filtered_, filtersActive_, filterText_, filterOptions_, expressionFilter_, callbackFilter_};
  expressionFilter_ = nullptr;
  callbackFilter_ = nullptr;
  filtersActive_ = false;
  filtered_ = false;
  filterText_.clear();
  filterOptions_ = 0;
  SaveKeyBuffers();
}

// Filtering goes off first, so that clearing the handler only stores the empty one and neither
// rebuilds a filter nor moves the data set. The answer tells whether a range was cancelled.
bool TKORVEXDataSet::ClearFiltersAndRange() {
  SetFiltered(false);
  SetFiltersActive(false);
  SetOnFilterRecord(nullptr);
  SetFilterText("");
  SetFilterOptions(0);
  return CancelRangeOfCursor();
}

// The filter pointers return to their slots as they were, so the data set must again be on the
// cursor that owns them. The key buffers come back before the range is applied, because
// ApplyRangeToCursor reads them.
bool TKORVEXDataSet::RestoreFilters() {
  expressionFilter_ = suspended_.Expression;
  callbackFilter_ = suspended_.Callback;
  filtersActive_ = suspended_.FiltersActive;
  filterText_ = suspended_.Text;
  filterOptions_ = suspended_.Options;
  filtered_ = suspended_.Filtered;
  suspended_ = {};
  RestoreKeyBuffers();
  return ApplyRangeToCursor();
}

// ---- Searching ----------------------------------------------------------------------------------

bool TKORVEXDataSet::ShowCursorRecord() {
  // The cached position is given up first, so that Resync builds the view from where the cursor
  // now stands. RaiseCalcFailure comes last: whatever it raises finds the record shown and the
  // listeners notified.
  MarkCursorMoved();
  Resync();
  NotifyDataSetChanged();
  RaiseCalcFailure();
  return !IsEmpty();
}

// Finds a record by the filter even when the data set is not filtered. Restart with forward gives
// the first match, restart with backward the last; without restart the search goes on from the
// shown record.
bool TKORVEXDataSet::FindRecord(bool restart, bool forward) {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  found_ = false;
  // The cursor may stand elsewhere after a lookup or a bookmark test, and next and prior count
  // from where it stands.
  PutCursorOnShownRecord(false);
  const bool switchOn = !filtered_;
  std::vector<uint8_t> hit;
  Finally(
      [&] {
        if (switchOn) SetFiltersActive(true);
        MarkCursorMoved();
        CallEngine([&] {
          if (restart) forward ? cursor_->SetToBegin() : cursor_->SetToEnd();
          const uint16_t code = forward ? cursor_->GetNextRecord(nullptr) : cursor_->GetPriorRecord(nullptr);
          if (code != TDataCursor::kRecordDelivered) return;
          // The hit is kept as a bookmark because the position is lost when the filters go off. An
          // empty vector afterwards means that nothing was found.
          hit.assign(cursor_->GetBookmarkSize(), 0);
          cursor_->GetBookmark(hit.data());
        });
      },
      [&] {
        // Runs after an error too, so a failed search does not leave the filters in force.
        if (switchOn) SetFiltersActive(false);
      });
  if (hit.empty()) return false;
  // Switching the filters off repositioned the cursor: back onto the hit.
  const bool exact = CallEngine([&] { return cursor_->SetToBookmark(hit.data(), false, false); });
  // found_ was cleared before the search, so an error or a bookmark that is not met exactly leaves
  // it false.
  found_ = exact && ShowCursorRecord();
  if (found_ && AfterScroll) AfterScroll(*this);
  return found_;
}

// Moves the cursor to the first match and copies that record to candidate_, but shows nothing;
// Locate and LookupValues decide what happens next. All checks on the fields come before the state
// changes.
bool TKORVEXDataSet::LocateRecord(std::string_view keyFields, const std::vector<TFieldValue>& keyValues,
                                  TLocateOptions options) {
  CheckBrowseMode();
  MarkCursorMoved();
  std::vector<TField*> fields;
  for (const std::string& name : SplitFieldNames(keyFields)) fields.push_back(&FieldByName(name));
  if (fields.empty()) throw EDatabaseError("No fields specified for locate");
  if (fields.size() > kMaxLocateFields) throw EDatabaseError("Too many fields for locate");
  // Fewer values than fields are accepted: the fields left over keep what ClearRecordBuffer put in
  // the search record.
  if (keyValues.size() > fields.size()) throw EDatabaseError("Field index out of range");
  for (const TField* field : fields) {
    if (field->Calculated()) throw EDatabaseError("Das Feld '" + field->FieldName() + "' wurde nicht gefunden");
    if (IsBlobField(*field)) {
      throw EDatabaseError("Blob field '" + field->DisplayLabel() + "' not allowed in locate or lookup");
    }
  }
  // In this state GetSearchRecBuf hands out filterRecord_, so the values set below go into the
  // search record and not into the shown one.
  const TDataSetState previous = SetTempState(TDataSetState::dsFilter);
  return Finally(
      [&] {
        CallEngine([&] { cursor_->ClearRecordBuffer(filterRecord_.data()); });
        for (size_t i = 0; i < keyValues.size(); ++i) fields[i]->SetValue(keyValues[i]);
        // The engine searches through an index whose leading key fields are
        // the wanted ones when there is one, else through a filter.
        uint16_t partialLength = 0;
        // A partial match applies to the last key field only, and only when that field is text and
        // has a value. Searching a city and a name for Bonn and Sch gives length 3 for the name.
        // The length is that of the engine text, capped at 65535; in all other cases it stays 0.
        if ((options & loPartialKey) != 0 && IsTextField(*fields.back()) && keyValues.size() == fields.size() &&
            !keyValues.back().IsNull()) {
          const std::string text = ToEngineText(fields.back()->AsString(), "the locate value");
          partialLength = static_cast<uint16_t>(std::min<size_t>(text.size(), UINT16_MAX));
        }
        std::vector<int16_t> numbers;
        for (const TField* field : fields) numbers.push_back(static_cast<int16_t>(field->FieldNo()));
        const bool caseInsensitive = (options & loCaseInsensitive) != 0;
        return CallEngine([&] {
          if (!cursor_->Locate(static_cast<int32_t>(numbers.size()), numbers.data(), filterRecord_.data(),
                               caseInsensitive, partialLength, nullptr)) {
            return false;
          }
          // LookupValues reads its results from this copy, since the shown record is a different
          // one.
          cursor_->GetCurrentRecord(candidate_.data(), false);
          return true;
        });
      },
      [&] { RestoreState(previous); });
}

// BeforeScroll fires before the outcome is known, AfterScroll only when a match is shown. Without
// a match the view stays as it is.
bool TKORVEXDataSet::Locate(std::string_view keyFields, const std::vector<TFieldValue>& keyValues,
                            TLocateOptions options) {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  if (!LocateRecord(keyFields, keyValues, options)) return false;
  if (!ShowCursorRecord()) return false;
  if (AfterScroll) AfterScroll(*this);
  return true;
}

std::vector<TFieldValue> TKORVEXDataSet::LookupValues(std::string_view keyFields,
                                                      const std::vector<TFieldValue>& keyValues,
                                                      std::string_view resultFields) {
  // The result names are resolved before the search, so an unknown or calculated one raises
  // without moving the cursor.
  std::vector<TField*> results;
  for (const std::string& name : SplitFieldNames(resultFields)) {
    TField& field = FieldByName(name);
    // Computed fields exist for the shown record only.
    if (field.Calculated()) {
      throw EDatabaseError("Field '" + field.FieldName() + "' is calculated; Lookup answers data fields only");
    }
    results.push_back(&field);
  }
  // One value for each result field, returned unfilled when nothing matches. The size is therefore
  // the same for a hit and a miss.
  std::vector<TFieldValue> values(results.size());
  // The search moves the cursor away from the shown record, which stays
  // shown: the next edit or move puts the cursor back first.
  if (!LocateRecord(keyFields, keyValues, 0)) return values;
  for (size_t i = 0; i < results.size(); ++i) values[i] = ReadFieldValue(*cursor_, *results[i], candidate_.data(), false);
  return values;
}

TFieldValue TKORVEXDataSet::Lookup(std::string_view keyFields, const std::vector<TFieldValue>& keyValues,
                                   std::string_view resultField) {
  std::vector<TFieldValue> values = LookupValues(keyFields, keyValues, resultField);
  // Checked on the values returned, which are there even without a match, so two result names
  // raise whether or not a record was found.
  if (values.size() != 1) throw EDatabaseError("Lookup answers one result field; use LookupValues for several");
  return std::move(values.front());
}

// ---- Bookmarks ----------------------------------------------------------------------------------

TKORVEXDataSet::TBookmark TKORVEXDataSet::GetBookmark() const {
  // A record being inserted has no place in the cursor yet, so it gets the empty bookmark, as does
  // an empty data set. GotoBookmark ignores an empty bookmark.
  if (!cursor_ || !hasShown_ || IsEmpty() || State() == TDataSetState::dsInsert) return {};
  return bookmark_;
}

namespace {

void CheckBookmarkSize(const TDataCursor& cursor, const std::vector<uint8_t>& bookmark) {
  // The length depends on the active index, so one that differs shows the bookmark was taken under
  // another index. The cursor gets a bare pointer and no length, which is why this comes first.
  if (bookmark.size() != cursor.GetBookmarkSize()) {
    throw EDatabaseError("The bookmark belongs to another order of the records");
  }
}

}  // namespace

void TKORVEXDataSet::GotoBookmark(const TBookmark& bookmark) {
  CheckBrowseMode();
  if (bookmark.empty() || !cursor_) return;
  CheckBookmarkSize(*cursor_, bookmark);
  // Comes after the size check, so a refused bookmark fires no scroll event.
  if (BeforeScroll) BeforeScroll(*this);
  MarkCursorMoved();
  CallEngine([&] { cursor_->SetToBookmark(bookmark.data(), false, false); });
  ShowCursorRecord();
  if (AfterScroll) AfterScroll(*this);
}

// A bookmark that is set sorts before an empty one: set against empty gives -1, empty against set
// gives 1, and two empty ones are equal. These cases need no cursor.
int TKORVEXDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
  if (a.empty() && b.empty()) return 0;
  if (b.empty()) return -1;
  if (a.empty()) return 1;
  if (!cursor_) return 0;
  CheckBookmarkSize(*cursor_, a);
  CheckBookmarkSize(*cursor_, b);
  const int order = CallEngine([&] { return cursor_->CompareBookmarks(a.data(), b.data()); });
  // The cursor's answer 2 is passed on as equal; other answers go through unchanged.
  return order == 2 ? 0 : order;
}

bool TKORVEXDataSet::BookmarkValid(const TBookmark& bookmark) {
  // A wrong length means not valid here and raises nothing, unlike in GotoBookmark.
  if (!cursor_ || bookmark.size() != cursor_->GetBookmarkSize()) return false;
  // The test moves the cursor; the shown record stays shown.
  MarkCursorMoved();
  return CallEngine([&] { return cursor_->SetToBookmark(bookmark.data(), false, false); });
}

}  // namespace korvex
