// The data set's share of the table-maintenance operations: the data-lost
// trampoline and the transfers between a cursor and delimited text files or
// stream images.
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "engine/components/cursor_data_set.h"
#include "engine/components/src/engine_boundary.h"

namespace korvex {

using varnis::platform::EDatabaseError;

namespace {

// The most columns a transfer names.
constexpr size_t kMaxTransferFields = 1024;

// Clears the cursor's progress callback when the transfer ends, so the
// cursor never calls a data set that may be gone.
class ProgressBinding {
 public:
  // Only a reference is kept, so the cursor must outlive the binding. Each transfer makes it a
  // local of the lambda run by CallEngine, so the callback is already gone when RunTransfer
  // repositions the data set.
  ProgressBinding(TDataCursor& cursor, void* context, TProgressRoutine routine) : cursor_(cursor) {
    cursor_.SetProgressCallback(context, routine);
  }
  ~ProgressBinding() { cursor_.SetProgressCallback(nullptr, nullptr); }
  ProgressBinding(const ProgressBinding&) = delete;
  ProgressBinding& operator=(const ProgressBinding&) = delete;

 private:
  TDataCursor& cursor_;
};

// Counts the names given by the caller: 1024 pass, 1025 raise. The callers run it before
// RunTransfer, so a refused list leaves the cursor and the view untouched. The list built by
// AllFields is not counted.
void CheckFieldCount(const std::vector<std::string>& fieldNames) {
  if (fieldNames.size() > kMaxTransferFields) throw EDatabaseError("Too many fields for import or export");
}

// Every field of the cursor's field list, in order.
std::vector<const TFieldDesc*> AllFields(TDataCursor& cursor) {
  // The pointers borrow the cursor's own descriptions, so the list is good only as long as those
  // stay in place; here that is one transfer.
  std::vector<const TFieldDesc*> fields;
  for (const TFieldDesc& desc : cursor.FieldDescs()) fields.push_back(&desc);
  return fields;
}

}  // namespace

// The context must be the data set itself, as the cast is unchecked. Without a handler both flags
// keep the values the caller put in.
void TKORVEXDataSet::DataLostTrampoline(void* context, TDataLostCause cause, const std::string& text,
                                        bool& continueOn, bool& stopAsking) {
  auto& self = *static_cast<TKORVEXDataSet*>(context);
  if (self.OnDataLost) self.OnDataLost(self, cause, FromEngineText(text), continueOn, stopAsking);
}

// Runs a transfer and then brings the view back in line with the cursor. On a closed data set the
// transfer still runs, but without the browse check and the repositioning. Import and load pass
// true for reshow because they can add records; export and save pass false.
template <typename Transfer>
void TKORVEXDataSet::RunTransfer(bool reshow, Transfer&& transfer) {
  const bool open = Active();
  if (open) CheckBrowseMode();
  // The cursor may have moved or gained records: the position is read
  // anew, and after adding records the shown one too.
  auto reposition = [&] {
    if (!open) return;
    MarkCursorMoved();
    if (reshow) Resync();
  };
  try {
    CallEngine(transfer);
  } catch (...) {
    // A failed transfer may have moved the cursor or added some records, so the view is
    // repositioned here too. An error raised by that goes to the exception hook, and the caller
    // gets the transfer's own error.
    try {
      reposition();
    } catch (...) {
      InternalHandleException(std::current_exception());
    }
    throw;
  }
  // Stands outside the try block, so an error raised here reaches the caller and does not start a
  // second repositioning.
  reposition();
}

// With readHeaders the cursor gets an empty field list and the names go no further than the count
// check. Otherwise the position in the list is the column: names A, X, B with X unknown give A,
// null, B, so the third column still goes to B.
void TKORVEXDataSet::ImportFromFile(TDataCursor& cursor, const std::string& fileName, char delimiter,
                                    bool readHeaders, const std::vector<std::string>& fieldNames,
                                    const std::string& dateFormat, const std::string& timeFormat,
                                    char decimalSeparator) {
  CheckFieldCount(fieldNames);
  RunTransfer(true, [&] {
    std::vector<const TFieldDesc*> fields;
    if (!readHeaders && fieldNames.empty()) {
      fields = AllFields(cursor);
    } else if (!readHeaders) {
      // A name the cursor lacks stays an empty column, which the import
      // skips.
      for (const std::string& name : fieldNames) {
        const std::string engineName = ToEngineText(name, "field name");
        fields.push_back(cursor.FieldExists(engineName) ? &cursor.GetFieldDescByName(engineName) : nullptr);
      }
    }
    ProgressBinding progress(cursor, this, &ProgressTrampoline<&TKORVEXDataSet::OnImportProgress>);
    cursor.ImportTable(fileName, delimiter, fields, ToEngineText(dateFormat, "date format"),
                       ToEngineText(timeFormat, "time format"), decimalSeparator, readHeaders,
                       static_cast<bool>(OnImportProgress));
  });
}

// An empty name list exports every field; otherwise the columns follow the order of the names.
// Unlike the import, no empty column stands in for a name the cursor lacks.
void TKORVEXDataSet::ExportToFile(TDataCursor& cursor, const std::string& fileName, char delimiter,
                                  bool writeHeaders, const std::vector<std::string>& fieldNames,
                                  const std::string& dateFormat, const std::string& timeFormat,
                                  char decimalSeparator) {
  CheckFieldCount(fieldNames);
  RunTransfer(false, [&] {
    std::vector<const TFieldDesc*> fields;
    if (fieldNames.empty()) {
      fields = AllFields(cursor);
    } else {
      for (const std::string& name : fieldNames) {
        fields.push_back(&cursor.GetFieldDescByName(ToEngineText(name, "field name")));
      }
    }
    ProgressBinding progress(cursor, this, &ProgressTrampoline<&TKORVEXDataSet::OnExportProgress>);
    cursor.ExportTable(fileName, delimiter, fields, ToEngineText(dateFormat, "date format"),
                       ToEngineText(timeFormat, "time format"), decimalSeparator, writeHeaders,
                       static_cast<bool>(OnExportProgress));
  });
}

// The cursor reads the caller's bytes through a view, not a copy, so the vector must not change
// during the load, not even from the progress handler.
void TKORVEXDataSet::LoadCursorFromStream(TDataCursor& cursor, const std::vector<uint8_t>& stream) {
  RunTransfer(true, [&] {
    ProgressBinding progress(cursor, this, &ProgressTrampoline<&TKORVEXDataSet::OnLoadFromStreamProgress>);
    cursor.LoadFromStream(std::span<const uint8_t>(stream), TDataCursor::kStreamModePlain,
                          static_cast<bool>(OnLoadFromStreamProgress), false);
  });
}

void TKORVEXDataSet::SaveCursorToStream(TDataCursor& cursor, std::vector<uint8_t>& stream) {
  RunTransfer(false, [&] {
    ProgressBinding progress(cursor, this, &ProgressTrampoline<&TKORVEXDataSet::OnSaveToStreamProgress>);
    // The image is built in a local and moved out only after the cursor has finished, so a failed
    // save leaves the caller's vector as it was. A successful one replaces its old content.
    std::vector<uint8_t> image;
    cursor.SaveToStream(image, TDataCursor::kStreamModePlain, static_cast<bool>(OnSaveToStreamProgress));
    stream = std::move(image);
  });
}

}  // namespace korvex
