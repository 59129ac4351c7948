// Main of the test programs that need no Qt.
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  varnis::testing::IsolateTestEnvironment();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
