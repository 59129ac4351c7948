// F1 in the service dialogs.
//
// The dialogs of this folder ask for their help through one handler that the
// program sets at start-up (the context help of the help folder); until a
// handler is set, F1 shows nothing. The handler gets the dialog and the help
// context of what is shown (0 for the dialog as a whole).
//
// GUI thread only.
#pragma once

#include <functional>

class QWidget;

namespace varnis::service {

// The property that holds a window's help context (an int above 0); the
// program's manual reads the same name.
inline constexpr char kHelpContextPropertyName[] = "helpContext";

using ContextHelpHandler = std::function<void(QWidget* form, int context)>;

// Replaces the handler; an empty one switches the help off.
void SetContextHelpHandler(ContextHelpHandler handler);

// Calls the handler, when there is one.
void ShowServiceHelp(QWidget* form, int context);

}  // namespace varnis::service
