/*
 * Moves clipboard data in and out under 16-bit format numbers, which MimeTypeOf turns into the
 * MIME types the desktop understands. Names registered at run time get numbers from a table that a
 * mutex guards. The Qt port works as a transaction: Open claims it, Clear and SetData change a
 * staged copy, and Close hands that copy to the desktop. The memory port follows the same calls on
 * a plain map and can play a busy clipboard. CurrentClipboard chooses between the port that was
 * set and a built-in Qt port.
 */
#include "platform/ui/clipboard.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <QWindow>
#include <qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

#include <mutex>
#include <vector>

namespace varnis::platform {
namespace {

// Registered formats take 0xC000 to 0xFFFF, which is 0x10000 - 0xC000 = 16384 numbers. The cap
// keeps the sum of base and index within uint16_t, so that a number cannot wrap round into the
// fixed formats.
constexpr uint16_t kFirstRegisteredFormat = 0xC000;
constexpr std::size_t kMaxRegisteredFormats = 0x10000 - kFirstRegisteredFormat;

// A format's number is its position in `names`, so entries are only appended. Removing or
// reordering one would change the meaning of numbers already handed out.
struct FormatTable {
  std::mutex mutex;
  std::vector<std::string> names;  // id = kFirstRegisteredFormat + index
};

FormatTable& Formats() {
  static FormatTable table;
  return table;
}

// Folds ASCII letters only, independent of the locale; other bytes must match exactly.
bool SameNameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Gives an empty string for a number that is neither fixed nor registered, and the ports take that
// as "not supported". The lookup locks the format table, so calling this with the table's mutex
// held would deadlock.
QString MimeTypeOf(uint16_t format) {
  switch (format) {
    case CF_BITMAP: return QStringLiteral("image/png");
    case CF_UNICODETEXT: return QStringLiteral("text/plain");
    case CF_ENHMETAFILE: return QStringLiteral("image/svg+xml");
    default: break;
  }
  const std::string name = ClipboardFormatName(format);
  if (name.empty()) return {};
  // This is the form Qt uses for named Windows formats. A format registered as "Foo" becomes
  // application/x-qt-windows-mime;value="Foo".
  return QStringLiteral("application/x-qt-windows-mime;value=\"%1\"").arg(QString::fromStdString(name));
}

// The Qt port that has the clipboard open, if any. Two Qt ports exclude each
// other as two windows do on the classic clipboard.
const QtClipboardPort* g_qtHolder = nullptr;

// Not owned. While it is nullptr, CurrentClipboard falls back to the built-in Qt port.
ClipboardPort* g_current = nullptr;

// The desktop clipboard; nullptr before a QGuiApplication exists.
QClipboard* DesktopClipboard() {
  // The cast also fails for a plain QCoreApplication, which has no clipboard.
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr
             ? QGuiApplication::clipboard()
             : nullptr;
}

}  // namespace

// Does nothing unless the program runs on X11 and has a window already created there. It handles
// waiting events before it returns, so timers and posted events may change the caller's state
// meanwhile.
void RefreshClipboardTime() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr) return;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return;
  QWindow* window = nullptr;
  for (QWindow* w : QGuiApplication::topLevelWindows())
    if (w->handle() != nullptr) {
      // A window that already has a platform handle is needed because winId() would otherwise
      // create the native window as a side effect.
      window = w;
      break;
    }
  if (window == nullptr) return;
  xcb_connection_t* connection = x11->connection();
  // Interned once per process; a failure is remembered as well and turns later calls into no-ops.
  static const xcb_atom_t atom = [connection] {
    static constexpr char kName[] = "_VARNIS_TIME";
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr);
    const xcb_atom_t a = reply != nullptr ? reply->atom : XCB_ATOM_NONE;
    // xcb replies are allocated with malloc and belong to the caller.
    std::free(reply);
    return a;
  }();
  if (atom == XCB_ATOM_NONE) return;
  // The change of a property of our own window comes back as a notification
  // carrying the server's time; the round trip makes sure it has arrived
  // before the events are handled.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), atom,
                      XCB_ATOM_CARDINAL, 32, 0, nullptr);
  // The answer itself is of no interest. The server handles requests in order, so once it arrives
  // the property change before it has been processed.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Registering a name again, in whatever ASCII case, returns the number it already has, and the
// first spelling is kept. The first name gets 0xC000, the third different one 0xC002. 0 means an
// empty name or a full table.
uint16_t RegisterClipboardFormat(std::string_view name) {
  if (name.empty()) return 0;
  FormatTable& table = Formats();
  std::lock_guard lock(table.mutex);
  for (std::size_t i = 0; i < table.names.size(); ++i)
    if (SameNameNoCase(table.names[i], name)) return static_cast<uint16_t>(kFirstRegisteredFormat + i);
  if (table.names.size() >= kMaxRegisteredFormats) return 0;
  table.names.emplace_back(name);
  return static_cast<uint16_t>(kFirstRegisteredFormat + table.names.size() - 1);
}

// Returns a copy taken under the lock, since a later registration may move the strings. Fixed and
// unknown numbers give an empty string.
std::string ClipboardFormatName(uint16_t format) {
  if (format < kFirstRegisteredFormat) return {};
  FormatTable& table = Formats();
  std::lock_guard lock(table.mutex);
  const std::size_t index = format - kFirstRegisteredFormat;
  return index < table.names.size() ? table.names[index] : std::string();
}

std::string ClipboardMimeType(uint16_t format) { return MimeTypeOf(format).toStdString(); }

// ---- Qt port --------------------------------------------------------------

QtClipboardPort::QtClipboardPort() = default;

// Frees the claim without publishing: changes that were not followed by Close are lost.
QtClipboardPort::~QtClipboardPort() {
  if (g_qtHolder == this) g_qtHolder = nullptr;
}

// The port that already holds the clipboard may open it again, and its staged changes stay.
bool QtClipboardPort::Open() {
  if (g_qtHolder != nullptr && g_qtHolder != this) return false;
  if (DesktopClipboard() == nullptr) return false;
  g_qtHolder = this;
  open_ = true;
  return true;
}

// The staged changes reach the desktop here in one step. Without a change the desktop clipboard is
// left alone, so opening just to read does not take it over.
void QtClipboardPort::Close() {
  if (!open_) return;
  QClipboard* clipboard = DesktopClipboard();
  if (changed_ && clipboard != nullptr) {
    // A Clear with no SetData after it leaves an empty set, which becomes a real clearing of the
    // clipboard.
    if (pending_ && !pending_->formats().isEmpty())
      clipboard->setMimeData(pending_.release());  // the clipboard takes ownership
    else
      clipboard->clear();
  }
  pending_.reset();
  changed_ = false;
  open_ = false;
  if (g_qtHolder == this) g_qtHolder = nullptr;
}

// Empties the staged copy; other programs still see the old content until Close.
bool QtClipboardPort::Clear() {
  if (!open_) return false;
  pending_ = std::make_unique<QMimeData>();
  changed_ = true;
  return true;
}

// Needs no Open. After a change it answers from the staged copy, so the port sees its own writes
// before they are published.
bool QtClipboardPort::HasFormat(uint16_t format) const {
  const QString mime = MimeTypeOf(format);
  if (mime.isEmpty()) return false;
  if (changed_) return pending_ && pending_->hasFormat(mime);
  QClipboard* clipboard = DesktopClipboard();
  const QMimeData* data = clipboard != nullptr ? clipboard->mimeData() : nullptr;
  return data != nullptr && data->hasFormat(mime);
}

std::optional<std::string> QtClipboardPort::GetData(uint16_t format) {
  if (!open_) return std::nullopt;
  const QString mime = MimeTypeOf(format);
  if (mime.isEmpty()) return std::nullopt;
  QClipboard* clipboard = DesktopClipboard();
  const QMimeData* data = changed_ ? pending_.get()
                                   : (clipboard != nullptr ? clipboard->mimeData() : nullptr);
  if (data == nullptr || !data->hasFormat(mime)) return std::nullopt;
  const QByteArray bytes = data->data(mime);
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

bool QtClipboardPort::SetData(uint16_t format, std::string_view bytes) {
  if (!open_) return false;
  const QString mime = MimeTypeOf(format);
  if (mime.isEmpty()) return false;
  if (!changed_) {
    // Writing without clearing adds to what the clipboard holds.
    pending_ = std::make_unique<QMimeData>();
    QClipboard* clipboard = DesktopClipboard();
    if (const QMimeData* current = clipboard != nullptr ? clipboard->mimeData() : nullptr) {
      // setMimeData replaces the whole content at Close, so the formats already there are copied
      // first or they would be lost.
      for (const QString& f : current->formats()) pending_->setData(f, current->data(f));
    }
    changed_ = true;
  }
  // The explicit size copies the bytes with any zeros among them, and the caller's buffer is free
  // afterwards.
  pending_->setData(mime, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return true;
}

// ---- Memory port ----------------------------------------------------------

bool MemoryClipboardPort::Open() {
  // Refused attempts count too. With busyAttempts_ at 2, two calls fail and the third succeeds,
  // which lets a caller's retries be tested.
  ++openAttempts_;
  if (busyAttempts_ > 0) {
    --busyAttempts_;
    return false;
  }
  open_ = true;
  return true;
}

// The data stays, as on a real clipboard, and can be read after the next Open.
void MemoryClipboardPort::Close() { open_ = false; }

bool MemoryClipboardPort::Clear() {
  if (!open_) return false;
  data_.clear();
  return true;
}

bool MemoryClipboardPort::HasFormat(uint16_t format) const { return data_.count(format) != 0; }

std::optional<std::string> MemoryClipboardPort::GetData(uint16_t format) {
  if (!open_) return std::nullopt;
  const auto it = data_.find(format);
  if (it == data_.end()) return std::nullopt;
  return it->second;
}

bool MemoryClipboardPort::SetData(uint16_t format, std::string_view bytes) {
  // Formats without a MIME type are refused, as in the Qt port, so a number must be registered
  // before it is used.
  if (!open_ || MimeTypeOf(format).isEmpty()) return false;
  data_[format] = std::string(bytes);
  return true;
}

// ---- Current port ---------------------------------------------------------

ClipboardPort& CurrentClipboard() {
  if (g_current != nullptr) return *g_current;
  static QtClipboardPort qtPort;
  return qtPort;
}

// Returns the earlier port so that the caller can put it back; nullptr selects the built-in Qt
// port.
ClipboardPort* SetCurrentClipboard(ClipboardPort* port) {
  ClipboardPort* previous = g_current;
  g_current = port;
  return previous;
}

}  // namespace varnis::platform
