/*
 * Keeps one process-wide hook for exceptions that reach HandleException and falls back to stderr
 * when none is set or when the hook itself throws.
 */
#include "platform/core/exception_hook.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace varnis::platform {

namespace {

std::mutex gHookLock;
ExceptionHook gHook;

void WriteToStandardError(const std::exception_ptr& error) noexcept {
  std::string text = "Unhandled exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

void SetExceptionHook(ExceptionHook hook) {
  std::lock_guard<std::mutex> guard(gHookLock);
  gHook = std::move(hook);
}

void HandleException(std::exception_ptr error) noexcept {
  if (!error) return;
  // Copied under the lock but called after it is released, so a hook may itself call
  // SetExceptionHook without deadlocking on the non-recursive mutex.
  ExceptionHook hook;
  try {
    std::lock_guard<std::mutex> guard(gHookLock);
    hook = gHook;
  } catch (...) {
  }
  if (!hook) {
    WriteToStandardError(error);
    return;
  }
  try {
    hook(error);
  } catch (...) {
    WriteToStandardError(std::current_exception());
  }
}

}  // namespace varnis::platform
