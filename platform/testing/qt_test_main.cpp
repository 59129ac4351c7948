// Main of the test programs that use Qt: the offscreen platform and one fixed
// font are set before the application object exists, so what widgets paint
// and measure is the same on every machine.
#include "platform/testing/test_env.h"

#include <QApplication>
#include <QFont>

#include <clocale>
#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  varnis::testing::IsolateTestEnvironment();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QT_QPA_FONTDIR", "/usr/share/fonts/truetype/dejavu", 1);
  setenv("QT_SCALE_FACTOR", "1", 1);
  unsetenv("QT_SCREEN_SCALE_FACTORS");
  QApplication::setFont(QFont("DejaVu Sans", 9));
  QApplication app(argc, argv);
  // Qt calls setlocale(); numbers must not follow the process locale.
  std::setlocale(LC_NUMERIC, "C");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
