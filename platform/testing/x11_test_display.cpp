#include "platform/testing/x11_test_display.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace varnis::testing {

namespace {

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

XvfbDisplay::XvfbDisplay() {
  const std::string program = FindOnPath("Xvfb");
  if (program.empty()) {
    error_ = "Xvfb is not installed";
    return;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  // The server writes its display number to the pipe's write end, which it
  // must inherit under a number of its own (dup2 clears close-on-exec).
  constexpr int kNumberFd = 3;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kNumberFd);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string fdText = std::to_string(kNumberFd);
  const char* argv[] = {program.c_str(), "-displayfd", fdText.c_str(), "-nolisten", "tcp",
                        "-screen", "0", "640x480x24", nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    error_ = std::string("cannot start Xvfb: ") + std::strerror(rc);
    return;
  }
  pid_ = pid;
  std::string number;
  char ch = 0;
  for (;;) {
    const ssize_t n = read(fds[0], &ch, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1 || ch == '\n') break;
    number += ch;
  }
  close(fds[0]);
  if (number.empty()) {
    error_ = "Xvfb ended without naming a display";
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return;
  }
  name_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

X11TestClient::X11TestClient(const std::string& displayName) {
  int screenNumber = 0;
  connection_ = xcb_connect(displayName.c_str(), &screenNumber);
  if (xcb_connection_has_error(connection_)) return;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem > 0) root_ = it.data->root;
}

X11TestClient::~X11TestClient() { xcb_disconnect(connection_); }

bool X11TestClient::ok() const { return !xcb_connection_has_error(connection_) && root_ != 0; }

uint32_t X11TestClient::Atom(std::string_view name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.data()),
      nullptr);
  const uint32_t atom = reply ? reply->atom : uint32_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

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
    std::string classes = spec.instanceName;
    classes += '\0';
    classes += spec.className;
    classes += '\0';
    setText(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, classes);
  }
  xcb_map_window(connection_, window);
  Sync();
  return window;
}

void X11TestClient::DestroyWindow(WindowId window) {
  xcb_destroy_window(connection_, window);
  Sync();
}

void X11TestClient::SetClientList(const std::vector<WindowId>& windows) {
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, Atom("_NET_CLIENT_LIST"),
                      XCB_ATOM_WINDOW, 32, static_cast<uint32_t>(windows.size()), windows.data());
  Sync();
}

void X11TestClient::RemoveClientList() {
  xcb_delete_property(connection_, root_, Atom("_NET_CLIENT_LIST"));
  Sync();
}

}  // namespace varnis::testing
