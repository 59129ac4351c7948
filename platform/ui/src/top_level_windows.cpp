/*
 * Lists the top-level windows of an X display with caption, instance name and class name, or
 * reports why no list can be had. The X11 source connects once in its constructor; each listing
 * then picks candidate windows, sends the property requests in a batch and decodes the replies.
 * Failures travel as an unavailable list with a reason, so callers can tell them from an empty
 * desktop. OpenDesktopWindowSource picks the source from the environment, and a fake source
 * returns prepared listings.
 */
#include "platform/ui/top_level_windows.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace varnis::platform {
namespace {

// The longest text property read, in 32-bit units (4 KiB). A longer caption
// is cut; a caption of that length is no installer's title.
constexpr uint32_t kMaxTextWords = 1024;
// The longest client list read (a million windows is more than any desktop).
constexpr uint32_t kMaxClientWords = 1u << 20;

// Latin-1 codes equal the first 256 Unicode code points, so a byte from 0x80 up needs exactly two
// UTF-8 bytes: 0xFC becomes 0xC3 0xBC.
std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Frees an xcb reply when it goes out of scope.
struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// A source that can list nothing, with the reason why.
class NoWindowSource final : public TopLevelWindowSource {
 public:
  explicit NoWindowSource(std::string reason) : reason_(std::move(reason)) {}
  TopLevelWindowList ListTopLevelWindows() override { return {false, reason_, {}}; }

 private:
  std::string reason_;
};

class X11WindowSource final : public TopLevelWindowSource {
 public:
  explicit X11WindowSource(const std::string& displayName) : displayName_(displayName) {
    int screenNumber = 0;
    connection_ = xcb_connect(displayName.c_str(), &screenNumber);
    // xcb_connect returns an object even when it fails, so the destructor can disconnect in either
    // case. Leaving early keeps root_ at none, which ListTopLevelWindows reports as unavailable.
    if (xcb_connection_has_error(connection_)) return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // The display name may select a screen, as ":0.1" selects screen 1; its root is reached by
    // stepping through the iterator.
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) return;
    root_ = it.data->root;
    // Interned even when new: a window manager started later uses the same.
    const xcb_intern_atom_cookie_t cookies[] = {
        Intern("_NET_CLIENT_LIST"), Intern("_NET_WM_NAME")};
    xcb_atom_t* targets[] = {&netClientList_, &netWmName_};
    for (std::size_t i = 0; i < std::size(cookies); ++i) {
      Reply<xcb_intern_atom_reply_t> reply(
          xcb_intern_atom_reply(connection_, cookies[i], nullptr));
      *targets[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
  }

  ~X11WindowSource() override { xcb_disconnect(connection_); }
  X11WindowSource(const X11WindowSource&) = delete;
  X11WindowSource& operator=(const X11WindowSource&) = delete;

  TopLevelWindowList ListTopLevelWindows() override {
    // An xcb connection that has failed stays failed, so this source does not recover; a new one
    // has to be opened.
    if (xcb_connection_has_error(connection_) || root_ == XCB_WINDOW_NONE)
      return {false, "cannot connect to the X display \"" + displayName_ + "\"", {}};
    TopLevelWindowList list;
    const std::vector<xcb_window_t> candidates = Candidates();
    // All property requests go out first; the replies are collected after,
    // so the listing costs one round trip whatever the number of windows.
    struct Pending {
      xcb_get_property_cookie_t netName, name, wmClass;
    };
    std::vector<Pending> pending;
    pending.reserve(candidates.size());
    for (const xcb_window_t window : candidates) {
      pending.push_back({TextProperty(window, netWmName_), TextProperty(window, XCB_ATOM_WM_NAME),
                         TextProperty(window, XCB_ATOM_WM_CLASS)});
    }
    for (const Pending& p : pending) {
      auto netName = PropertyReply(p.netName);
      auto name = PropertyReply(p.name);
      auto wmClass = PropertyReply(p.wmClass);
      // PropertyReply also gives null for an absent property, so a living window with none of the
      // three is left out too.
      if (!netName && !name && !wmClass) continue;  // the window went away meanwhile
      TopLevelWindow window;
      window.caption = Text(netName.get());
      // The UTF-8 name of newer window managers' conventions wins; WM_NAME serves programs that
      // set only the old property.
      if (window.caption.empty()) window.caption = Text(name.get());
      const std::string classes = Text(wmClass.get());
      // WM_CLASS holds two strings, each ended by a NUL: "xterm\0XTerm\0" gives instanceName
      // "xterm" and className "XTerm". Without a NUL the whole text is the instance name and the
      // class stays empty.
      const std::size_t nul = classes.find('\0');
      window.instanceName = classes.substr(0, nul);
      if (nul != std::string::npos) {
        const std::string rest = classes.substr(nul + 1);
        window.className = rest.substr(0, rest.find('\0'));
      }
      list.windows.push_back(std::move(window));
    }
    // On a broken connection the replies come back null and their windows are skipped, which would
    // look like a short or empty list. This check turns that into a failure.
    if (xcb_connection_has_error(connection_))
      return {false, "the connection to the X display \"" + displayName_ + "\" broke", {}};
    list.available = true;
    return list;
  }

 private:
  xcb_intern_atom_cookie_t Intern(std::string_view name) {
    return xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.data());
  }

  xcb_get_property_cookie_t TextProperty(xcb_window_t window, xcb_atom_t property) {
    // Sequence 0 marks a request that was not sent; PropertyReply turns it into null without
    // asking xcb.
    if (property == XCB_ATOM_NONE) return {0};
    return xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                            kMaxTextWords);
  }

  // The reply of a property request; empty when the property is absent or
  // the window no longer exists.
  Reply<xcb_get_property_reply_t> PropertyReply(xcb_get_property_cookie_t cookie) {
    if (cookie.sequence == 0) return nullptr;
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, &error));
    // xcb hands the error over to the caller. A window destroyed since it was listed gives an
    // error and a null reply, which counts as no property.
    std::free(error);
    // The server answers for an absent property with type none, not with an error.
    if (reply && reply->type == XCB_ATOM_NONE) reply.reset();
    return reply;
  }

  // The text of an 8-bit property in UTF-8.
  std::string Text(const xcb_get_property_reply_t* reply) const {
    if (!reply || reply->format != 8) return {};
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply));
    // The value has no terminating NUL and may contain some inside, so its length must go along
    // with the pointer.
    const std::string_view bytes(data, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    if (reply->type == XCB_ATOM_STRING) return Latin1ToUtf8(bytes);
    return std::string(bytes);  // UTF8_STRING; compound text is read for its ASCII part
  }

  // The client list of the window manager, else the root's tree to depth 2.
  std::vector<xcb_window_t> Candidates() {
    if (netClientList_ != XCB_ATOM_NONE) {
      Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
          connection_,
          xcb_get_property(connection_, 0, root_, netClientList_, XCB_ATOM_WINDOW, 0, kMaxClientWords),
          nullptr));
      // A list that is present but empty is taken as the answer; the tree is walked only when the
      // property is missing or has another type or format.
      if (reply && reply->type == XCB_ATOM_WINDOW && reply->format == 32) {
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
        // The length is in bytes and each id takes four: 12 bytes are 3 windows.
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        return std::vector<xcb_window_t>(ids, ids + count);
      }
    }
    std::vector<xcb_window_t> windows;
    const std::vector<xcb_window_t> children = Children(root_);
    std::vector<xcb_query_tree_cookie_t> cookies;
    cookies.reserve(children.size());
    // Queries for all children go out before the first reply is read; cookies[i] belongs to
    // children[i].
    for (const xcb_window_t child : children) cookies.push_back(xcb_query_tree(connection_, child));
    for (std::size_t i = 0; i < children.size(); ++i) {
      windows.push_back(children[i]);
      // Window managers often put a program's window inside a frame of their own, so the titled
      // window may be a grandchild of the root.
      const std::vector<xcb_window_t> grandchildren = TreeReply(cookies[i]);
      windows.insert(windows.end(), grandchildren.begin(), grandchildren.end());
    }
    return windows;
  }

  std::vector<xcb_window_t> Children(xcb_window_t window) {
    return TreeReply(xcb_query_tree(connection_, window));
  }

  std::vector<xcb_window_t> TreeReply(xcb_query_tree_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(connection_, cookie, &error));
    std::free(error);
    // A window that vanished before the query simply has no children.
    if (!reply) return {};
    const xcb_window_t* ids = xcb_query_tree_children(reply.get());
    return std::vector<xcb_window_t>(ids, ids + xcb_query_tree_children_length(reply.get()));
  }

  std::string displayName_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_atom_t netClientList_ = XCB_ATOM_NONE;
  xcb_atom_t netWmName_ = XCB_ATOM_NONE;
};

}  // namespace

std::unique_ptr<TopLevelWindowSource> OpenX11WindowSource(const std::string& displayName) {
  return std::make_unique<X11WindowSource>(displayName);
}

// DISPLAY is looked at first, so a Wayland session that also offers an X display gets the X11
// source. An empty variable counts as unset.
std::unique_ptr<TopLevelWindowSource> OpenDesktopWindowSource() {
  const char* display = std::getenv("DISPLAY");
  if (display && *display) return OpenX11WindowSource(display);
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland)
    return std::make_unique<NoWindowSource>(
        "Wayland session without an X display: the windows of other programs cannot be listed");
  return std::make_unique<NoWindowSource>("no X display (DISPLAY is not set)");
}

// The hook gets the number of earlier calls, 0 at the first. It runs before the reason and the
// windows are read, so changes it makes to them show in the same listing. Unavailable listings are
// counted too.
TopLevelWindowList FakeWindowSource::ListTopLevelWindows() {
  if (hook_) hook_(listings_);
  ++listings_;
  if (!unavailableReason_.empty()) return {false, unavailableReason_, {}};
  return {true, {}, windows_};
}

}  // namespace varnis::platform
