// The real varnis4 on a private Xvfb display, on a copy of the demo pool,
// with its home, XDG folders and temporary folder in a test folder: it
// shows its main window, which is saved as a picture and closed through the
// window manager's close request; the program ends with 0, its settings
// file holds the window's size and its usage statistics the run.
#include <sys/wait.h>

#include <QImage>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/tests/varnis4_process.h"

namespace varnis::app {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using Varnis4Process = test::Varnis4OnXvfb;

TEST_F(Varnis4Process, ShowsItsWindowClosesOnRequestAndStoresTheSize) {
  testing::X11TestClient& client = *this->client;
  int width = 0, height = 0;
  const std::vector<uint32_t> pixels = client.GrabWindow(window, width, height);
  ASSERT_FALSE(pixels.empty());
  QImage shot(reinterpret_cast<const uchar*>(pixels.data()), width, height, QImage::Format_ARGB32);
  EXPECT_TRUE(shot.copy().save(QStringLiteral(VARNIS4_SCREENSHOT)));
  EXPECT_EQ(width, 920);
  EXPECT_EQ(height, 710);

  client.RequestClose(window);
  const int status = program->WaitForExit(60000);
  ASSERT_GE(status, 0) << "the program did not end after the close request";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::string ini = ReadText(program->Home() + "/.local/share/Ortelan/Varnis4/Varnis4.INI");
  EXPECT_NE(ini.find("WIDTH=" + std::to_string(width)), std::string::npos) << ini;
  EXPECT_NE(ini.find("HEIGHT=" + std::to_string(height)), std::string::npos) << ini;
  // The docking layout went to the user's registry store.
  const std::string registry = ReadText(program->Home() + "/.config/Ortelan/registry.ini");
  EXPECT_NE(registry.find("[Software\\Ortelan\\Varnis 4.0\\Layout]"), std::string::npos) << registry;

  // The usage statistics counted the start and the regular end.
  const std::string stats = ReadText(program->Home() + "/.local/share/Ortelan/Varnis4.xdt");
  EXPECT_NE(stats.find("RunCounter=\"1\""), std::string::npos) << stats;
  EXPECT_NE(stats.find("CloseCounter=\"1\""), std::string::npos) << stats;
  EXPECT_NE(stats.find("Running=\"0\""), std::string::npos) << stats;
}

}  // namespace
}  // namespace varnis::app
