// Steps of a filtered cursor along its index over the entries of records it
// does not show. A step per entry (load the record number, test its bit,
// step again) made a walk over a small visible set cost the whole index
// entry by entry; here each leaf's record numbers are tested against the
// combined bitmap in one pass, and the step ends where the entry-by-entry
// steps would: the same spot, sequence number, `moved` and `restart`.
#include <algorithm>

#include "engine/core/data_cursor.h"
#include "engine/core/index_file.h"
#include "platform/core/byte_codec.h"

namespace korvex {

namespace {

// The first entry from `from` on (towards the page's end when forward,
// towards its start otherwise) whose record is in `visible`; 0 when none.
uint16_t FindVisibleInLeaf(const TPage& page, int32_t from, bool forward, const TRecordsBitmap& visible) {
  const int32_t count = page.GetEntryCount();
  if (count == 0) return 0;
  from = forward ? std::max(from, 1) : std::min(from, count);
  if (forward ? from > count : from < 1) return 0;
  // Both ends checked once: every entry in between lies in the page.
  const uint8_t* pointers = page.EntryAddress(1) + page.KeySize();
  page.EntryAddress(static_cast<uint16_t>(count));
  const size_t width = page.EntryWidth();
  const int step = forward ? 1 : -1;
  for (int32_t p = from; p >= 1 && p <= count; p += step) {
    const auto number = static_cast<int32_t>(varnis::platform::DecodeFixed32(pointers + static_cast<size_t>(p - 1) * width));
    if (visible.GetBit(number)) return static_cast<uint16_t>(p);
  }
  return 0;
}

}  // namespace

bool TDataCursor::StepToVisibleEntry(Spot& spot, bool forward, bool& moved, bool& restart) {
  moved = false;
  restart = false;
  const auto moveTo = [&spot](int32_t position) {
    if (spot.seq != kUnknownSequence) spot.seq += position - spot.pos;
    spot.pos = static_cast<uint16_t>(position);
  };
  int32_t from = forward ? spot.pos + 1 : spot.pos - 1;
  for (;;) {
    const uint16_t found = FindVisibleInLeaf(*spot.page, from, forward, combined_);
    if (found != 0) {
      moveTo(found);
      moved = true;
      return true;
    }
    // Nothing shown on this leaf: to its last (first) entry, as the single
    // steps go, then onto the neighbour's first (last) entry.
    const int32_t count = spot.page->GetEntryCount();
    moveTo(forward ? std::max<int32_t>(spot.pos, count) : std::min<int32_t>(spot.pos, 1));
    if (!(forward ? NextLeafPage(spot, restart) : PriorLeafPage(spot, restart))) return false;
    if (spot.seq != kUnknownSequence) spot.seq += forward ? 1 : -1;
    from = spot.pos;
  }
}

}  // namespace korvex
