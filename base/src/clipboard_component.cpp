/*
 * Passes one component through the clipboard as a byte stream under the caller's format number.
 * Both directions first open the clipboard with retries; failing that, reading throws and writing
 * answers false. Reading takes the content away: once open, the clipboard is emptied and closed
 * again, even when the format is missing or the data is rejected.
 */
#include "base/clipboard_component.h"

#include "platform/ui/clipboard.h"

#include <QCoreApplication>

#include <thread>

namespace varnis::base {
namespace {

// Opens the port, trying as often as the classic clipboard code did: another
// program may hold the clipboard for a moment.
bool OpenWithRetries(platform::ClipboardPort& port, std::chrono::milliseconds pause) {
  for (int attempt = 1; attempt <= kClipboardOpenAttempts; ++attempt) {
    if (port.Open()) return true;
    // Pending Qt events run here, so their handlers can execute in the middle of a clipboard call.
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
    if (attempt < kClipboardOpenAttempts && pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  return false;
}

// Empties and closes the clipboard when it leaves scope, also by an
// exception.
class ConsumeOnExit {
 public:
  explicit ConsumeOnExit(platform::ClipboardPort& port) : port_(port) {}
  ~ConsumeOnExit() {
    port_.Clear();
    port_.Close();
  }
  ConsumeOnExit(const ConsumeOnExit&) = delete;
  ConsumeOnExit& operator=(const ConsumeOnExit&) = delete;

 private:
  platform::ClipboardPort& port_;
};

}  // namespace

// The literal is split because a hex escape takes in all hex digits that follow; the two f's would
// otherwise join \xB6.
ClipboardError::ClipboardError()
    : std::runtime_error("Zwischenablage kann nicht ge\xC3\xB6" "ffnet werden") {}

platform::Component* ReadComponentFromClipboard(uint16_t format, platform::Component& instance,
                                                std::chrono::milliseconds pause) {
  platform::ClipboardPort& port = platform::CurrentClipboard();
  if (!OpenWithRetries(port, pause)) throw ClipboardError();
  ConsumeOnExit consume(port);
  const std::optional<std::string> data = port.GetData(format);
  if (!data) return nullptr;
  if (data->size() > kMaxClipboardComponentBytes)
    throw platform::ComponentStreamError(kMaxClipboardComponentBytes, "clipboard data of " +
                                                                          std::to_string(data->size()) +
                                                                          " bytes is larger than a component may be");
  platform::ReadSingleComponent(*data, instance);
  return &instance;
}

bool WriteComponentToClipboard(uint16_t format, const platform::Component& component,
                               std::chrono::milliseconds pause) {
  // Streamed before opening, so an exception here leaves the clipboard closed and its content
  // intact.
  const std::string stream = platform::WriteComponent(component);
  platform::ClipboardPort& port = platform::CurrentClipboard();
  if (!OpenWithRetries(port, pause)) return false;
  // When SetData fails, the previous content is already gone.
  const bool stored = port.Clear() && port.SetData(format, stream);
  port.Close();
  return stored;
}

}  // namespace varnis::base
