/*
 * Starts a private X server as a child process and drives an X display through one xcb connection.
 * The server side spawns Xvfb, blocks on a pipe until the display number arrives, and keeps the
 * pid for its destructor. The client side sends requests and then usually makes a round trip, so
 * that their effect is in place on return. The waiting methods combine direct queries with events
 * that arrive only after WatchTopLevelMaps has selected them on the root window. Replies and
 * events from xcb are malloc'd and belong to the caller, hence the free calls and the unique_ptr
 * deleters.
 */
#include "platform/testing/x11_test_display.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace varnis::testing {

namespace {

// Returns the first match in PATH order, or an empty string. The regular-file test matters because
// a searchable directory also passes X_OK. Empty PATH entries are skipped instead of meaning the
// current folder.
std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path && *path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + program;
    struct stat st{};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

}  // namespace

bool XvfbInstalled() { return !FindOnPath("Xvfb").empty(); }

XvfbDisplay::XvfbDisplay(const std::string& screen) {
  const std::string program = FindOnPath("Xvfb");
  if (program.empty()) {
    error_ = "Xvfb is not installed";
    return;
  }
  int fds[2];
  // Close-on-exec keeps both original pipe ends out of the server; it gets only the copy made by
  // dup2 below.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  // The server writes its display number to the pipe's write end, which it
  // must inherit under a number of its own (dup2 clears close-on-exec).
  constexpr int kNumberFd = 3;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // If pipe2 returned 3 and 4, for example, the child's descriptor 3 (its copy of the read end) is
  // replaced by the write end, while the parent's descriptors stay as they are.
  posix_spawn_file_actions_adddup2(&actions, fds[1], kNumberFd);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string fdText = std::to_string(kNumberFd);
  const char* argv[] = {program.c_str(), "-displayfd", fdText.c_str(), "-nolisten", "tcp",
                        "-screen", "0", screen.c_str(), nullptr};
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, which is why rc goes to
  // strerror below. The child gets the current environment, including earlier setenv changes.
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end: otherwise, if the server died early, read() would never
  // see end of file and would block forever.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    error_ = std::string("cannot start Xvfb: ") + std::strerror(rc);
    return;
  }
  pid_ = pid;
  std::string number;
  char ch = 0;
  // Collects the digits up to the newline, so "99" and a newline give the name ":99". End of file
  // or a read error also ends the loop, with whatever has come so far.
  for (;;) {
    const ssize_t n = read(fds[0], &ch, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1 || ch == '\n') break;
    number += ch;
  }
  close(fds[0]);
  if (number.empty()) {
    error_ = "Xvfb ended without naming a display";
    // The child may still be alive although it closed the pipe, so it is killed and reaped here.
    // Resetting pid_ makes running() false and leaves the destructor nothing to do.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return;
  }
  name_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() {
  // This guard is vital: kill(-1, ...) would signal every process this user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

X11TestClient::X11TestClient(const std::string& displayName) {
  int screenNumber = 0;
  // xcb_connect returns a connection object even on failure, so the destructor can disconnect
  // unconditionally. In that case root_ stays 0.
  connection_ = xcb_connect(displayName.c_str(), &screenNumber);
  if (xcb_connection_has_error(connection_)) return;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  // The display name may select a screen: ":5.1" gives screenNumber 1, so one step leads to the
  // second root.
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem > 0) root_ = it.data->root;
}

X11TestClient::~X11TestClient() { xcb_disconnect(connection_); }

bool X11TestClient::ok() const { return !xcb_connection_has_error(connection_) && root_ != 0; }

// The 0 passed to the request means "create the atom if it does not exist". Nothing is cached, so
// each call costs a round trip; a failed one yields XCB_ATOM_NONE.
uint32_t X11TestClient::Atom(std::string_view name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.data()),
      nullptr);
  const uint32_t atom = reply ? reply->atom : uint32_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// The server handles one connection's requests in order, so the reply to this harmless query
// proves that the earlier ones were processed. Waiting for it also flushes the output buffer.
void X11TestClient::Sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

X11TestClient::WindowId X11TestClient::CreateWindow(const WindowSpec& spec) {
  const xcb_window_t window = xcb_generate_id(connection_);
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, spec.parent ? spec.parent : root_, 0, 0,
                    64, 32, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  auto setText = [&](xcb_atom_t property, xcb_atom_t type, const std::string& bytes) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                        static_cast<uint32_t>(bytes.size()), bytes.data());
  };
  if (!spec.netWmName.empty()) setText(Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), spec.netWmName);
  if (!spec.wmName.empty()) setText(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, spec.wmName);
  if (!spec.instanceName.empty() || !spec.className.empty()) {
    // WM_CLASS holds two null-terminated strings in a row: instance "a" and class "B" become the
    // four bytes a, 0, B, 0. An empty part still needs its terminator.
    std::string classes = spec.instanceName;
    classes += '\0';
    classes += spec.className;
    classes += '\0';
    setText(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, classes);
  }
  // Mapping comes after the properties, so a client that reacts to the map event can already read
  // the name and class.
  xcb_map_window(connection_, window);
  Sync();
  return window;
}

void X11TestClient::DestroyWindow(WindowId window) {
  xcb_destroy_window(connection_, window);
  Sync();
}

void X11TestClient::SetClientList(const std::vector<WindowId>& windows) {
  // With format 32 the length counts window ids, not bytes. An empty vector leaves a property with
  // no items, which differs from RemoveClientList, where the property itself goes.
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, Atom("_NET_CLIENT_LIST"),
                      XCB_ATOM_WINDOW, 32, static_cast<uint32_t>(windows.size()), windows.data());
  Sync();
}

void X11TestClient::RemoveClientList() {
  xcb_delete_property(connection_, root_, Atom("_NET_CLIENT_LIST"));
  Sync();
}

void X11TestClient::WatchTopLevelMaps() {
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  // Substructure events on the root report its direct children only. This replaces the event mask
  // this connection had on the root; masks of other clients are unaffected.
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
  Sync();
}

std::string X11TestClient::NetWmName(WindowId window) {
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(connection_, 0, window, Atom("_NET_WM_NAME"), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(connection_, cookie, nullptr), &std::free);
  if (!reply) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

X11TestClient::WindowId X11TestClient::WaitForMappedWindow(const std::string& name, int timeoutMs) {
  return WaitForMappedWindowNamed([&name](const std::string& shown) { return shown == name; }, timeoutMs);
}

// Scans the windows already shown, then follows map events. With the watch set beforehand, a
// window mapped during the scan still leaves an event in the queue. The name is checked when the
// map event is handled, so a window that gets its name later is not noticed.
X11TestClient::WindowId X11TestClient::WaitForMappedWindowNamed(
    const std::function<bool(const std::string&)>& wanted, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // A window mapped before the watch began.
  std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
      xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr), &std::free);
  if (tree) {
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
      std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
          xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, children[i]), nullptr),
          &std::free);
      if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && wanted(NetWmName(children[i])))
        return children[i];
    }
  }
  for (;;) {
    // The queue has to be drained before poll(): waiting for a reply can move events from the
    // socket into xcb's queue, where poll() on the descriptor would not see them.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      // The top bit marks events sent by another client with SendEvent; masking it off leaves the
      // event type.
      const bool map = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
      const WindowId window = map ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : 0;
      std::free(event);
      if (map && wanted(NetWmName(window))) return window;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Checked after the scan and the drain, so even a timeout of 0 finds a window that is already
    // there.
    if (left.count() <= 0 || xcb_connection_has_error(connection_)) return 0;
    pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()));
  }
}

bool X11TestClient::WaitUntilHidden(WindowId window, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr),
        &std::free);
    // A destroyed window gives an error instead of a reply, which counts as hidden. So does a
    // mapped window whose ancestor is unmapped, since it is not viewable.
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return true;
    // Any event on the watched root (an unmap among them) asks again.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) std::free(event);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || xcb_connection_has_error(connection_)) return false;
    pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
    // An unmap event may have been thrown away by the drain above, or the root may not be watched,
    // so the wait is capped: with 250 ms left and no events, it asks again after about 100, 200
    // and 250 ms.
    poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
  }
}

// Names come in the server's stacking order, bottom window first. A shown window without a
// _NET_WM_NAME adds an empty string.
std::vector<std::string> X11TestClient::ShownWindowNames() {
  std::vector<std::string> names;
  std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
      xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr), &std::free);
  if (!tree) return names;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, children[i]), nullptr),
        &std::free);
    if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) names.push_back(NetWmName(children[i]));
  }
  return names;
}

bool X11TestClient::FakeInput(uint8_t type, uint8_t detail, int16_t rootX, int16_t rootY) {
  // The checked form delivers an X error to the call below instead of the event queue.
  // XCB_CURRENT_TIME asks for no delay, and the coordinates matter only for motion.
  const xcb_void_cookie_t cookie =
      xcb_test_fake_input_checked(connection_, type, detail, XCB_CURRENT_TIME, root_, rootX, rootY, 0);
  std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(connection_, cookie),
                                                                    &std::free);
  return error == nullptr;
}

bool X11TestClient::ScreenPosition(WindowId window, int& x, int& y) {
  std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> onRoot(
      xcb_translate_coordinates_reply(connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0),
                                      nullptr),
      &std::free);
  if (!onRoot) return false;
  x = onRoot->dst_x;
  y = onRoot->dst_y;
  return true;
}

bool X11TestClient::MovePointer(WindowId window, int x, int y) {
  int left = 0, top = 0;
  if (!ScreenPosition(window, left, top)) return false;
  const bool moved =
      FakeInput(XCB_MOTION_NOTIFY, 0, static_cast<int16_t>(left + x), static_cast<int16_t>(top + y));
  Sync();
  return moved;
}

bool X11TestClient::Click(WindowId window, int x, int y) {
  // The chain stops at the first failure, so no button is pressed when the pointer could not be
  // moved to the window.
  const bool clicked = MovePointer(window, x, y) && FakeInput(XCB_BUTTON_PRESS, 1) && FakeInput(XCB_BUTTON_RELEASE, 1);
  Sync();
  return clicked;
}

// Looks the keysym up in the server's keyboard table, which has perCode entries for each keycode.
// With first 8 and perCode 7, a match at index 415 is code 59, level 2, hence keycode 67. The
// level is not turned into modifiers: a keysym found only on a shifted level still presses the
// bare key.
bool X11TestClient::PressKey(uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  const uint8_t first = setup->min_keycode;
  const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapping(
      xcb_get_keyboard_mapping_reply(connection_, xcb_get_keyboard_mapping(connection_, first, count), nullptr),
      &std::free);
  if (!mapping) return false;
  const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
  const int perCode = mapping->keysyms_per_keycode;
  for (int code = 0; code < count; ++code) {
    for (int level = 0; level < perCode; ++level) {
      if (symbols[code * perCode + level] != keysym) continue;
      const uint8_t keycode = static_cast<uint8_t>(first + code);
      const bool pressed = FakeInput(XCB_KEY_PRESS, keycode) && FakeInput(XCB_KEY_RELEASE, keycode);
      Sync();
      return pressed;
    }
  }
  return false;
}

void X11TestClient::ResizeWindow(WindowId window, int width, int height) {
  const uint32_t size[] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  Sync();
}

// Reads the window in one request, sized by a geometry query just before. The server refuses the
// image of a window that is not viewable or lies partly off the screen, which ends in the empty
// result with both sizes 0.
std::vector<uint32_t> X11TestClient::GrabWindow(WindowId window, int& width, int& height) {
  width = height = 0;
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr), &std::free);
  if (!geometry) return {};
  std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
      xcb_get_image_reply(connection_,
                          xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width,
                                        geometry->height, ~0u),
                          nullptr),
      &std::free);
  if (!image || image->depth < 24) return {};
  const std::size_t count = std::size_t{geometry->width} * geometry->height;
  // Four bytes per pixel are required: a 64x32 window needs 2048 * 4 = 8192 bytes. A shorter
  // reply, such as one with packed 3-byte pixels, is rejected before memcpy could read past its
  // end.
  if (static_cast<std::size_t>(xcb_get_image_data_length(image.get())) < count * 4) return {};
  std::vector<uint32_t> pixels(count);
  std::memcpy(pixels.data(), xcb_get_image_data(image.get()), count * 4);
  // 0x00336699 becomes 0xFF336699, fully opaque. At depth 32 this also overwrites the window's own
  // alpha.
  for (uint32_t& p : pixels) p |= 0xFF000000u;  // the server's padding byte
  width = geometry->width;
  height = geometry->height;
  return pixels;
}

void X11TestClient::RequestClose(WindowId window) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = Atom("WM_PROTOCOLS");
  message.data.data32[0] = Atom("WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  // With an empty event mask the message goes to the client that created the window. Sync shows
  // only that the server has handled the request; the program may close later or not at all, so
  // use WaitUntilHidden to see the result.
  xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  Sync();
}

}  // namespace varnis::testing
