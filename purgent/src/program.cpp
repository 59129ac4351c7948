/*
 * Takes the program from its arguments to its exit code: it sets up logging, builds the form on
 * the desktop's window list, runs the event loop and logs the end. Two command line switches set a
 * debug flag shared by the functions here; it forces logging on and puts in a terminate handler,
 * which the finishing step takes out again. Exceptions caught in RunPurgent and those that reach
 * std::terminate are written by the same function, which works only while an exception is being
 * handled.
 */
#include "purgent/program.h"

#include <cxxabi.h>

#include <QApplication>

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

#include "base/command_line.h"
#include "base/debug_log.h"
#include "base/paths.h"
#include "base/startup.h"
#include "platform/core/program.h"
#include "platform/ui/top_level_windows.h"

namespace varnis::purgent {

namespace {

bool gDebugMode = false;
// Also the mark that the hook is in place: non-null from installing to removing, so neither is
// done twice.
std::terminate_handler gPreviousTerminate = nullptr;

std::string Demangled(const char* name) {
  int status = 0;
  // __cxa_demangle returns memory from malloc, hence free as the deleter. If it fails, the mangled
  // name is used as it is.
  std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                   &std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(name);
}

// An exception nobody caught ends the program here; in debug mode it is
// written to the log first.
[[noreturn]] void TerminateWithLog() {
  // std::terminate is also called without an exception, for instance when a joinable thread is
  // destroyed; then there is nothing to write.
  if (std::current_exception()) {
    try {
      throw;
    } catch (...) {
      LogUnhandledException();
    }
  }
  // A terminate handler is not expected to return; abort() covers the case that there is none or
  // that it does.
  if (gPreviousTerminate) gPreviousTerminate();
  std::abort();
}

void InstallExceptionHooks() {
  if (gPreviousTerminate) return;
  gPreviousTerminate = std::set_terminate(TerminateWithLog);
}

void RemoveExceptionHooks() {
  if (!gPreviousTerminate) return;
  std::set_terminate(gPreviousTerminate);
  gPreviousTerminate = nullptr;
}

// A whole, non-negative number of milliseconds from the environment.
bool MillisecondsFromEnvironment(const char* name, std::chrono::milliseconds& value) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return false;
  const std::string_view view(text);
  long long ms = 0;
  // from_chars skips no leading space and stops at the first character that is no digit, so " 7"
  // fails and "5x" ends early; both are refused. So is a number too large for long long. The
  // caller's value changes only on success.
  const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), ms);
  if (ec != std::errc() || end != view.data() + view.size() || ms < 0) return false;
  value = std::chrono::milliseconds(ms);
  return true;
}

}  // namespace

WaitSettings WaitSettingsFromEnvironment() {
  WaitSettings wait;
  std::chrono::milliseconds ms{};
  // Each variable falls back to its default by itself. A limit of 0 is allowed and means giving up
  // after the first look that finds the window.
  if (MillisecondsFromEnvironment("VARNIS_PURGENT_POLL_MS", ms) && ms.count() >= 1) wait.pollInterval = ms;
  if (MillisecondsFromEnvironment("VARNIS_PURGENT_WAIT_LIMIT_MS", ms)) wait.timeLimit = ms;
  return wait;
}

void InitPurgentDebug() {
  // The base library has read "NoLogging" and "NoODS" already; the debug
  // mode turns logging on whatever "NoLogging" said.
  gDebugMode = base::HasCommandLineSwitch("DebugEx") || base::HasCommandLineSwitch("Debug");
  if (gDebugMode) {
    base::EnableLogging();
    InstallExceptionHooks();
  }
  try {
    // The path or the user name may fail to be found; that costs this log line but not the start.
    base::DebugLog(platform::ExecutablePath() + " started by " + base::GetUserNameStr());
  } catch (...) {
  }
  base::ClearMeasureSlots();
}

void FinishPurgentDebug() {
  if (gDebugMode) {
    base::DebugLog(platform::ExecutablePath() + " ended!");
    RemoveExceptionHooks();
  }
  base::ClearMeasureSlots();
}

bool IsPurgentDebugMode() { return gDebugMode; }

void LogUnhandledException() {
  std::string text;
  try {
    // With no exception being handled, this would end the program through std::terminate.
    throw;
  } catch (const std::exception& e) {
    text = "[" + Demangled(typeid(e).name()) + "] " + e.what();
  } catch (...) {
    // What does not derive from std::exception has no text, only a type: throw 42 is logged as
    // "[int]".
    const std::type_info* type = abi::__cxa_current_exception_type();
    text = "[" + (type ? Demangled(type->name()) : std::string("unknown")) + "]";
  }
  for (const char* line : {"", "", "-- Unhandled-Exception --"}) base::DebugLog(line);
  base::DebugLog(text);
  for (const char* line : {"-------------------------", "", ""}) base::DebugLog(line);
}

int RunPurgent(int argc, char** argv) {
  base::InitBaseLibrary("Purgent", argc, argv);
  InitPurgentDebug();
  int result = 0;
  try {
    // The parameters as given, before Qt takes out its own options.
    std::vector<std::string> parameters(argv + (argc > 0 ? 1 : 0), argv + argc);
    QApplication app(argc, argv);
    // Qt has called setlocale(); numbers must not follow the process locale.
    std::setlocale(LC_NUMERIC, "C");
    // Declared before the form and so destroyed after it, because the form works on this object by
    // reference.
    const std::unique_ptr<platform::TopLevelWindowSource> windows = platform::OpenDesktopWindowSource();
    TfrmMain form(std::move(parameters), *windows, WaitSettingsFromEnvironment());
    form.show();
    result = app.exec();
  } catch (...) {
    LogUnhandledException();
    result = 1;
  }
  FinishPurgentDebug();
  return result;
}

}  // namespace varnis::purgent
