// Waits until a program shows a top-level window of the given name on the X
// display of $DISPLAY, lets it paint, saves the window as a PNG file and
// asks it to close as a window manager would:
//   varnis_window_shot "Varnis 4.0" out.png [settle-ms] [timeout-ms]
// scripts/main-window-screenshot.sh runs it beside varnis4 under xvfb-run.
#include "platform/testing/x11_test_display.h"

#include <QGuiApplication>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s WINDOW-NAME OUT.png [settle-ms] [timeout-ms]\n", argv[0]);
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  varnis::testing::X11TestClient client(display != nullptr ? display : "");
  if (!client.ok()) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const int settle = argc > 3 ? std::atoi(argv[3]) : 3000;
  const int timeout = argc > 4 ? std::atoi(argv[4]) : 60000;
  client.WatchTopLevelMaps();
  const auto window = client.WaitForMappedWindow(argv[1], timeout);
  if (window == 0) {
    std::fprintf(stderr, "no window \"%s\" appeared\n", argv[1]);
    return 1;
  }
  // A tool, not a test: give the program time to paint.
  std::this_thread::sleep_for(std::chrono::milliseconds(settle));
  int width = 0, height = 0;
  const std::vector<uint32_t> pixels = client.GrabWindow(window, width, height);
  if (pixels.empty()) {
    std::fprintf(stderr, "cannot read the window\n");
    return 1;
  }
  QImage image(reinterpret_cast<const uchar*>(pixels.data()), width, height, QImage::Format_ARGB32);
  const bool saved = image.copy().save(QString::fromLocal8Bit(argv[2]));
  client.RequestClose(window);
  return saved ? 0 : 1;
}
