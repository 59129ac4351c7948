// The top-level windows of the desktop: caption and class of every one, as
// a program asks when it waits for another program's window to go away.
//
// On X11 the list is the window manager's client list (_NET_CLIENT_LIST on
// the root window) where one publishes it; without a window manager it is
// the root's children and their children (a reparenting manager puts the
// client one level below its frame). The caption is _NET_WM_NAME, else
// WM_NAME; the class is both strings of WM_CLASS (instance and class name).
// Texts are UTF-8; a Latin-1 property (type STRING) is converted.
//
// Under a Wayland session without an X display the windows of other programs
// cannot be listed at all: the listing then says so (available false, with a
// reason for the log) instead of answering an empty list, so a caller never
// mistakes "cannot see" for "nothing there". Under XWayland only the
// windows of X11 programs are seen.
//
// A source belongs to one thread at a time; it keeps its own connection to
// the display and never touches the GUI toolkit's.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varnis::platform {

struct TopLevelWindow {
  std::string caption;
  std::string instanceName;  // first string of WM_CLASS
  std::string className;     // second string of WM_CLASS

  bool operator==(const TopLevelWindow&) const = default;
};

struct TopLevelWindowList {
  bool available = false;  // false: the windows could not be listed
  std::string reason;      // why not, for the log; empty when available
  std::vector<TopLevelWindow> windows;
};

class TopLevelWindowSource {
 public:
  virtual ~TopLevelWindowSource() = default;
  virtual TopLevelWindowList ListTopLevelWindows() = 0;
};

// The X11 source on the given display name (as in DISPLAY, e.g. ":1"). The
// connection is made here; when it fails every listing is unavailable and
// names the display.
std::unique_ptr<TopLevelWindowSource> OpenX11WindowSource(const std::string& displayName);

// The source of this session: the X display of $DISPLAY; without one a
// source whose listings are unavailable (naming a Wayland session when
// $WAYLAND_DISPLAY is set).
std::unique_ptr<TopLevelWindowSource> OpenDesktopWindowSource();

// A list kept in memory, for tests. Each listing answers the current
// windows; SetUnavailable makes the listings fail with the reason given.
class FakeWindowSource : public TopLevelWindowSource {
 public:
  TopLevelWindowList ListTopLevelWindows() override;

  void SetWindows(std::vector<TopLevelWindow> windows) { windows_ = std::move(windows); }
  void SetUnavailable(std::string reason) { unavailableReason_ = std::move(reason); }
  // Called at the start of every listing with the number of listings made
  // before it, so a test can change the windows between two listings.
  void OnListing(std::function<void(int listingsBefore)> hook) { hook_ = std::move(hook); }
  int Listings() const { return listings_; }

 private:
  std::vector<TopLevelWindow> windows_;
  std::string unavailableReason_;
  std::function<void(int)> hook_;
  int listings_ = 0;
};

}  // namespace varnis::platform
