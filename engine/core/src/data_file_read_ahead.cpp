// The data file's read-ahead: how many records one read of a miss brings
// in, asked of the reading cursor.
#include <algorithm>

#include "engine/core/data_cursor.h"
#include "engine/core/data_file.h"

namespace korvex {

uint32_t TDataFile::ReadAheadCount(BufferRequester* cursor, uint8_t direction) {
  // A miss that continues no walk (a lookup) reads its record alone.
  constexpr uint32_t kFirstRun = 1;
  const auto* reader = dynamic_cast<const TDataCursor*>(cursor);
  if (reader == nullptr || direction == kNoDirection) return 1;
  const int64_t number = reader->GetPhysicalRecNo();
  const uint32_t limit = std::max<uint32_t>(1, CachedReadAheadLimit());
  // Forward runs cover [number, number + count), backward ones
  // (number - count, number]; either way the next miss of the walk lies
  // just past the last run, or inside it when that read came short.
  const bool forward = direction != kBackward;
  const bool continues = missRun_ > 0 && direction == missDirection_ &&
                         (forward ? number > missFrom_ && number <= missTo_
                                  : number < missFrom_ && number >= missTo_);
  missRun_ = continues ? std::min<uint32_t>(limit, missRun_ * 2) : std::min(limit, kFirstRun);
  const int32_t wanted = reader->GetReadAheadCount(static_cast<int32_t>(missRun_), direction);
  uint32_t count = std::clamp<uint32_t>(static_cast<uint32_t>(std::max(wanted, 1)), 1, missRun_);
  // A changed record in the cache ends a forward run: records appended
  // here and not written yet (a transaction) are not in the file, and a
  // read that comes short of the header's count is an error.
  if (forward) {
    for (uint32_t i = 1; i < count; ++i) {
      const TBuffer* cached = CachedBuffer(static_cast<uint32_t>(number) + i);
      if (cached != nullptr && cached->Dirty) {
        count = i;
        break;
      }
    }
  }
  missDirection_ = direction;
  missFrom_ = number;
  missTo_ = forward ? number + count : number - count;
  return count;
}

}  // namespace korvex
