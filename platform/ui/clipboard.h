// The clipboard port: the clipboard with registered formats, as the program
// and its planning-program partner exchange data through it.
//
// A registered format is a name; RegisterClipboardFormat gives it a 16-bit id
// from 0xC000 up, the same id for the same name compared without regard to
// case. Ids are per process: between programs the name is what counts. On
// the desktop clipboard a format travels under the MIME type
// `application/x-qt-windows-mime;value="<format name>"`, the name Qt gives a
// registered Windows format, so data placed by a program on Windows through
// Qt's bridge and data placed here look alike.
//
// ClipboardPort keeps the open/close discipline of the classic clipboard:
// Open may fail while another holder has it open; Clear, GetData and SetData
// work only between Open and Close. Changes made while open become visible to
// other programs at Close.
//
// The process-wide current port is the Qt one (it needs a QGuiApplication)
// unless a test installs another. Everything here belongs to the
// user-interface thread, except format registration, which any thread may
// call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QMimeData;

namespace varnis::platform {

// The standard formats the program puts on the clipboard besides its
// registered ones, with the ids the classic clipboard gives them. On the
// desktop clipboard they travel as "text/plain" (UTF-8 text),
// "image/png" (a PNG file) and "image/svg+xml" (a metafile converted to an
// SVG document).
inline constexpr uint16_t CF_BITMAP = 2;
inline constexpr uint16_t CF_UNICODETEXT = 13;
inline constexpr uint16_t CF_ENHMETAFILE = 14;

// The id of a registered format; 0 when the name is empty or the id range
// (0xC000-0xFFFF) is used up.
uint16_t RegisterClipboardFormat(std::string_view name);

// The name a format id was registered with; empty for any other id.
std::string ClipboardFormatName(uint16_t format);

// The MIME type that carries a standard or registered format; empty for an
// unknown id.
std::string ClipboardMimeType(uint16_t format);

class ClipboardPort {
 public:
  virtual ~ClipboardPort() = default;

  // False when another holder has the clipboard open.
  virtual bool Open() = 0;
  virtual void Close() = 0;
  // Empties the clipboard and takes it over. False when not open.
  virtual bool Clear() = 0;
  virtual bool HasFormat(uint16_t format) const = 0;
  // The bytes stored under the format; nullopt when there are none or the
  // clipboard is not open.
  virtual std::optional<std::string> GetData(uint16_t format) = 0;
  // Stores bytes under the format beside what the clipboard holds. False
  // when not open or the format is not registered.
  virtual bool SetData(uint16_t format, std::string_view bytes) = 0;
};

// The desktop clipboard through QClipboard.
class QtClipboardPort : public ClipboardPort {
 public:
  QtClipboardPort();
  ~QtClipboardPort() override;
  QtClipboardPort(const QtClipboardPort&) = delete;
  QtClipboardPort& operator=(const QtClipboardPort&) = delete;

  bool Open() override;
  void Close() override;
  bool Clear() override;
  bool HasFormat(uint16_t format) const override;
  std::optional<std::string> GetData(uint16_t format) override;
  bool SetData(uint16_t format, std::string_view bytes) override;

 private:
  // What Close hands to the desktop clipboard; set once the open holder
  // clears or writes.
  bool open_ = false;
  bool changed_ = false;
  std::unique_ptr<QMimeData> pending_;
};

// A clipboard in memory for tests. It can be told to refuse the next N opens,
// as when another program holds the clipboard.
class MemoryClipboardPort : public ClipboardPort {
 public:
  bool Open() override;
  void Close() override;
  bool Clear() override;
  bool HasFormat(uint16_t format) const override;
  std::optional<std::string> GetData(uint16_t format) override;
  bool SetData(uint16_t format, std::string_view bytes) override;

  void StayBusyFor(int openAttempts) { busyAttempts_ = openAttempts; }
  bool IsOpen() const { return open_; }
  int OpenAttempts() const { return openAttempts_; }
  bool Empty() const { return data_.empty(); }

 private:
  bool open_ = false;
  int busyAttempts_ = 0;
  int openAttempts_ = 0;
  std::map<uint16_t, std::string> data_;
};

// The port the program uses: the one installed, else the Qt port.
ClipboardPort& CurrentClipboard();

// Call before reading what another program has just put on the desktop
// clipboard and announced by a message. An X11 clipboard owner refuses
// requests stamped before it took the clipboard, and this program's stamp is
// the time of the last event it handled, which may be older: this brings a
// fresh server time in. Does nothing without an X11 connection.
void RefreshClipboardTime();

// Installs a port (borrowed; nullptr goes back to the Qt port) and returns
// the one installed before.
ClipboardPort* SetCurrentClipboard(ClipboardPort* port);

// Installs a port for the lifetime of the object.
class ScopedClipboard {
 public:
  explicit ScopedClipboard(ClipboardPort& port) : previous_(SetCurrentClipboard(&port)) {}
  ~ScopedClipboard() { SetCurrentClipboard(previous_); }
  ScopedClipboard(const ScopedClipboard&) = delete;
  ScopedClipboard& operator=(const ScopedClipboard&) = delete;

 private:
  ClipboardPort* previous_;
};

}  // namespace varnis::platform
