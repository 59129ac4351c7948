// How the application's helpers tell the user something: a German message
// box with an OK button (a warning or an error box). Tests put a recorder in
// place of the boxes with SetNoticeHook, so a helper's message can be
// checked without a dialog.
//
// GUI thread only.
#pragma once

#include <functional>
#include <string>

namespace varnis::app {

enum class NoticeKind { kWarning, kError };

using NoticeHook = std::function<void(NoticeKind kind, const std::string& text)>;

// Shows the text in a box of its kind, or hands it to the hook when one is set.
void ShowNotice(NoticeKind kind, const std::string& text);

// Installs the hook; an empty one brings the message boxes back.
void SetNoticeHook(NoticeHook hook);

}  // namespace varnis::app
