// The process-wide handler of exceptions that no caller can take.
//
// Some work cannot hand its failure back to a caller: a component that is
// destroyed and fails to close, an event that runs outside any call of the
// application. Such code passes the exception to HandleException. The
// application installs its handler (a message box) at start-up; until then,
// and after SetExceptionHook({}), the message is written to standard error.
//
// Threads: HandleException may be called from any thread; it calls the hook
// on that thread, so a hook that shows a window must pass the work to the
// user-interface thread. Install the hook before other threads run.
#pragma once

#include <exception>
#include <functional>

namespace varnis::platform {

using ExceptionHook = std::function<void(std::exception_ptr error)>;

// Installs the hook; an empty one restores the default.
void SetExceptionHook(ExceptionHook hook);

// Hands the exception to the hook. Never throws: what the hook raises is
// written to standard error instead. A null exception does nothing.
void HandleException(std::exception_ptr error) noexcept;

}  // namespace varnis::platform
