// One filter condition of a cursor (data_cursor.h): an expression over the
// table's columns, or a routine of the caller that answers for one record
// at a time.
//
// On a local cursor a filter keeps a records bitmap: one bit per physical
// record number, set for the records that pass. The cursor builds it when
// the filter is activated (every record slot, or the records the cursor
// narrowed the candidates to, is tested), keeps it up to date when its own
// writes change a record, and combines the bitmaps of its active filters
// into the set of records it shows.
//
// Where the candidates come from. BuildBitmap narrows the candidates it is
// given. A node of the expression that the cursor's index analysis marked
// (OptimizeLevel 1 or 2) is answered by IndexToBitmap; every other node is
// evaluated record by record. Without the analysis every node has level 0:
// every candidate is tested by the expression.
//
// Failures: a routine or an expression that raises while a record is tested
// never lets that record (nor any candidate not yet tested) pass; the error
// reaches the caller. A record that another user changed or deleted while it
// was being read (8708) simply fails the filter.
//
// Threads: a filter belongs to its cursor and is used by the cursor's
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/expr/exp_parser.h"
#include "engine/expr/exp_token.h"
#include "engine/support/records_bitmap.h"

namespace korvex {

class TDataCursor;

// The caller's routine: (data, record size, record buffer, physical record
// number) -> whether the record passes. It may raise.
using TFilterCallback = bool (*)(void* data, uint16_t recordSize, const uint8_t* record, int32_t recordNumber);

class TFilter {
 public:
  // A callback filter when `callback` is given, else an expression filter
  // over `expression` (owned when `ownsExpression`). Starts inactive, with
  // an empty bitmap.
  TFilter(TDataCursor& cursor, TFilterCallback callback, void* callbackData, bool dependent, bool ownsExpression,
          TExpToken* expression, std::string text);
  ~TFilter();
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  void Activate() { Active = true; }
  void Deactivate() { Active = false; }

  // Narrows `Bitmap` (sized to the record slots, holding the candidates) to
  // the candidates that pass.
  void BuildBitmap();
  // After the cursor wrote record `number` (`record` its new image): the
  // bitmap grows to `slotCount`, the record is tested, its bit set exactly when
  // it passes. Returns whether it passed.
  bool RecordModified(int32_t number, const uint8_t* record, int32_t slotCount);
  bool RecordInserted(int32_t number, const uint8_t* record, int32_t slotCount) {
    return RecordModified(number, record, slotCount);
  }
  void RecordDeleted(int32_t number);
  // Every constant of the expression that copies another expression's value
  // (ValueSource) takes that value again.
  void RefreshConstants();

  TDataCursor& Cursor;
  bool OwnsExpression = false;
  std::string Text;
  TExpToken* Expression = nullptr;
  void* CallbackData = nullptr;
  TFilterCallback Callback = nullptr;
  TRecordsBitmap Bitmap;
  bool Active = false;
  bool IsCallback = false;
  // 0 none, 1 partial, 2 full: how much of the expression the index
  // analysis answers.
  uint8_t OptimizeLevel = 0;
  // Tested only on the records that passed the filters before it.
  bool Dependent = false;
  uint32_t RemoteHandle = 0;
  // The analysis reordered the AND operands by cost.
  bool Rewritten = false;

  // Records kept while the filter is inactive (cursor_filter_reuse.cpp):
  // activating it again takes them instead of building them when nothing
  // the build depends on has changed since. `Whole`: the bitmap holds
  // exactly the records that pass (no build or test failed half-way).
  // `BuiltConstants`: the expression's constants the bitmap was built with.
  struct TKept {
    uint64_t generation = 0;  // the cursor's filter generation; 0: nothing kept
    uint32_t dataCounter = 0;
    uint32_t indexCounter = 0;
    uint32_t blobCounter = 0;
    int32_t slotCount = 0;
    // The sorted key list of the active index `keysIndex` while this filter
    // alone made the visible set (-1: none).
    std::vector<std::vector<uint8_t>> keys;
    int keysIndex = -1;
  };
  bool Whole = false;
  std::vector<uint8_t> BuiltConstants;
  TKept Kept;

 private:
  // Narrows `bitmap` by `node` (see the header comment); `parent` is the
  // operator code of the node above (0 at the root).
  void OptimizeToBitmap(TRecordsBitmap& bitmap, TExpToken& node, uint8_t parent);
  // The index path of a marked comparison, IN, BETWEEN or TEXTSEARCH node.
  void IndexToBitmap(TRecordsBitmap& bitmap, TExpToken& node);
  // Tests every candidate of `bitmap` by `node` (null: the routine).
  void EvaluateToBitmap(TRecordsBitmap& bitmap, TExpToken* node);
  void RemoveDeleted(TRecordsBitmap& bitmap);
};

}  // namespace korvex
