// Test support for code that talks to an X server: a private Xvfb server
// and a small client that makes top-level windows on it.
//
// XvfbDisplay starts Xvfb on a display number the server picks itself
// (-displayfd: it writes the number down a pipe once it accepts clients), so
// tests running side by side never share a display and nothing waits by the
// clock. The server is stopped and reaped when the object goes away.
//
// X11TestClient owns one connection; every window it made disappears with it.
// Each call that changes something returns only after the server has carried
// it out (a round trip), so another client asking next sees the change.
//
// For one test thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct xcb_connection_t;

namespace varnis::testing {

// Whether an Xvfb program is on the PATH.
bool XvfbInstalled();

class XvfbDisplay {
 public:
  // screen: the size and depth of its one screen, "<w>x<h>x<depth>".
  explicit XvfbDisplay(const std::string& screen = "640x480x24");
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool running() const { return pid_ > 0; }
  // ":<number>", empty when the server did not start.
  const std::string& name() const { return name_; }
  // Why the server did not start.
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::string error_;
};

class X11TestClient {
 public:
  using WindowId = uint32_t;

  // Connects to the display; ok() tells whether that worked.
  explicit X11TestClient(const std::string& displayName);
  ~X11TestClient();
  X11TestClient(const X11TestClient&) = delete;
  X11TestClient& operator=(const X11TestClient&) = delete;

  bool ok() const;
  WindowId root() const { return root_; }

  struct WindowSpec {
    std::string netWmName{};     // _NET_WM_NAME (UTF-8); not set when empty
    std::string wmName{};        // WM_NAME (type STRING, the bytes as given); not set when empty
    std::string instanceName{};  // WM_CLASS, set when either part is not empty
    std::string className{};
    WindowId parent = 0;         // 0: the root window
  };
  // Creates and maps a window.
  WindowId CreateWindow(const WindowSpec& spec);
  void DestroyWindow(WindowId window);
  // Publishes a client list on the root window as a window manager does.
  void SetClientList(const std::vector<WindowId>& windows);
  void RemoveClientList();

  // Watching another program's windows. WatchTopLevelMaps must come before
  // the program starts, so that no map is missed; WaitForMappedWindow then
  // waits (on the connection's events, up to timeoutMs) until a top-level
  // window whose _NET_WM_NAME is `name` is mapped (or finds one that is
  // already shown), and answers it (0 on time-out).
  void WatchTopLevelMaps();
  WindowId WaitForMappedWindow(const std::string& name, int timeoutMs);
  // The same for the first window whose name `wanted` accepts.
  WindowId WaitForMappedWindowNamed(const std::function<bool(const std::string&)>& wanted, int timeoutMs);
  // Waits (up to timeoutMs) until the window is no longer shown; false on
  // time-out.
  bool WaitUntilHidden(WindowId window, int timeoutMs);
  // The names of the top-level windows shown now (for failure messages).
  std::vector<std::string> ShownWindowNames();

  // Real input through the server's XTEST extension, as a user's mouse and
  // keyboard would give it: the pointer moves to a point of a window, a
  // left click there, a key (by its keysym, e.g. 0xFFBE for F1) pressed and
  // released. False when the extension or the key is missing.
  bool MovePointer(WindowId window, int x, int y);
  bool Click(WindowId window, int x, int y);
  bool PressKey(uint32_t keysym);
  // Where the window's top left corner lies on the screen; false when the
  // window is gone.
  bool ScreenPosition(WindowId window, int& x, int& y);
  // Asks for a new size of a top-level window, as a user dragging its
  // border would (there is no window manager to refuse).
  void ResizeWindow(WindowId window, int width, int height);
  // The window's pixels as 0xAARRGGBB values, row by row (empty on
  // failure); width and height are set.
  std::vector<uint32_t> GrabWindow(WindowId window, int& width, int& height);
  // Asks the window to close as a window manager does (WM_DELETE_WINDOW).
  void RequestClose(WindowId window);
  // The window's _NET_WM_NAME (UTF-8), empty when it has none.
  std::string NetWmName(WindowId window);

 private:
  uint32_t Atom(std::string_view name);
  void Sync();
  bool FakeInput(uint8_t type, uint8_t detail, int16_t rootX = 0, int16_t rootY = 0);

  xcb_connection_t* connection_ = nullptr;
  WindowId root_ = 0;
};

}  // namespace varnis::testing
