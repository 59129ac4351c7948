// Components on the clipboard: reading the component stream another program
// put there under a registered format, and writing one for it.
//
// Both go through the current clipboard port (platform/ui/clipboard.h) and
// the component stream (platform/core/component_stream.h). The clipboard is
// tried up to six times; between the attempts pending events are processed
// and the caller's pause (100 ms by default) passes, so user-interface events
// may run inside these calls.
//
// The caller owns the component. User-interface thread only.
#pragma once

#include "platform/core/component_stream.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace varnis::base {

inline constexpr std::chrono::milliseconds kClipboardRetryPause{100};
inline constexpr int kClipboardOpenAttempts = 6;
// The largest stream read from the clipboard.
inline constexpr std::size_t kMaxClipboardComponentBytes = 4u << 20;

// The clipboard stayed busy through every attempt.
class ClipboardError : public std::runtime_error {
 public:
  ClipboardError();
};

// Reads the data stored under `format` as a component stream into
// `instance` and returns it; nullptr when the clipboard holds no data of that
// format. In every case the clipboard is then emptied and closed: the data is
// consumed by reading it. Throws ClipboardError when the clipboard cannot be
// opened, and lets a ComponentStreamError of the reader through after the
// clipboard was emptied and closed. The data comes from another program: it
// is read only into `instance` (a child component in it is an error, so
// nothing is created from a class name it names), and data larger than
// kMaxClipboardComponentBytes is refused unread.
platform::Component* ReadComponentFromClipboard(uint16_t format, platform::Component& instance,
                                                std::chrono::milliseconds pause = kClipboardRetryPause);

// Empties the clipboard and puts the component's stream on it under
// `format`. The stream is built first, so a component that cannot be
// streamed (ComponentStreamError) leaves the clipboard alone. False when the
// clipboard cannot be opened or refuses the data.
[[nodiscard]] bool WriteComponentToClipboard(uint16_t format, const platform::Component& component,
                                             std::chrono::milliseconds pause = kClipboardRetryPause);

}  // namespace varnis::base
