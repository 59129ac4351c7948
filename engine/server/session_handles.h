// Per-session handle tables: what a client names by a handle (an open
// database, later cursors and BLOBs) is found through its session's table,
// never by taking the handle as an address. A handle that the table does not
// list, a stale one or a guessed one, raises 11308 and names nothing.
//
// Handles are small non-zero numbers, unique within the table for its life
// (never reused), so a closed handle never comes to name something new.
//
// A table belongs to one server session and is used only by the connection
// thread that serves it (one at a time); it takes no lock.
#pragma once

#include "engine/support/engine_error.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace korvex {

template <typename TEntry>
class TSessionHandleTable {
 public:
  uint32_t Add(TEntry entry) {
    if (next_ == 0) RaiseError(KORVEX_REMOTEINVREQUEST);  // all handles spent
    const uint32_t handle = next_++;
    entries_.emplace(handle, std::move(entry));
    return handle;
  }
  // The entry of `handle`; 11308 when there is none.
  TEntry& Get(uint32_t handle) {
    auto found = entries_.find(handle);
    if (found == entries_.end()) RaiseError(KORVEX_REMOTEINVREQUEST);
    return found->second;
  }
  // Takes the entry out; 11308 when there is none.
  TEntry Take(uint32_t handle) {
    auto found = entries_.find(handle);
    if (found == entries_.end()) RaiseError(KORVEX_REMOTEINVREQUEST);
    TEntry entry = std::move(found->second);
    entries_.erase(found);
    return entry;
  }
  // Takes out every entry that `belongs` accepts.
  template <typename TPredicate>
  std::vector<TEntry> TakeIf(TPredicate belongs) {
    std::vector<TEntry> taken;
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (belongs(it->second)) {
        taken.push_back(std::move(it->second));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    return taken;
  }
  // Calls `visit` with each handle and its entry, in handle order.
  template <typename TVisitor>
  void ForEach(TVisitor visit) const {
    for (const auto& [handle, entry] : entries_) visit(handle, entry);
  }
  // The entry of `handle`, or null.
  TEntry* Find(uint32_t handle) {
    auto found = entries_.find(handle);
    return found == entries_.end() ? nullptr : &found->second;
  }
  size_t Count() const { return entries_.size(); }
  void Clear() { entries_.clear(); }

 private:
  uint32_t next_ = 1;
  std::map<uint32_t, TEntry> entries_;
};

}  // namespace korvex
