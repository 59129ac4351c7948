/*
 * Checks where HandleException sends an exception: to the function installed with
 * SetExceptionHook, or to standard error when there is none or when it throws itself. The hook
 * outlasts the test that sets it, so the fixture removes it after each test.
 */
#include "platform/core/database_error.h"
#include "platform/core/exception_hook.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace varnis::platform {
namespace {

class ExceptionHookTest : public testing::Test {
 protected:
  void TearDown() override { SetExceptionHook({}); }
};

TEST_F(ExceptionHookTest, TheInstalledHookReceivesTheException) {
  std::string seen;
  SetExceptionHook([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const EDatabaseError& e) {
      seen = e.what();
    }
  });
  HandleException(std::make_exception_ptr(EDatabaseError("Database name is missing")));
  EXPECT_EQ(seen, "Database name is missing");
  HandleException(nullptr);  // nothing to report
  EXPECT_EQ(seen, "Database name is missing");
}

TEST_F(ExceptionHookTest, WithoutAHookOrWhenTheHookFailsTheMessageGoesToStandardError) {
  testing::internal::CaptureStderr();
  HandleException(std::make_exception_ptr(std::runtime_error("first")));
  SetExceptionHook([](std::exception_ptr) { throw std::runtime_error("the hook failed"); });
  HandleException(std::make_exception_ptr(std::runtime_error("second")));
  // The second line is the hook's own error; the text "second" that it was given does not appear.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "first\nthe hook failed\n");
}

}  // namespace
}  // namespace varnis::platform
