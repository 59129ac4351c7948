/*
 * Every notice is logged first; then an installed hook takes it in place of the message box, and
 * without a hook an OK box shows it as error or warning.
 */
#include "app/notices.h"

#include "base/debug_log.h"
#include "base/message_boxes.h"

#include <QString>

namespace varnis::app {

namespace {
NoticeHook& Hook() {
  static NoticeHook hook;
  return hook;
}
}  // namespace

void ShowNotice(NoticeKind kind, const std::string& text) {
  base::DebugLog(text);
  if (Hook()) {
    Hook()(kind, text);
    return;
  }
  const auto type = kind == NoticeKind::kError ? base::TMsgDlgType::mtError : base::TMsgDlgType::mtWarning;
  base::MessageDlg(QString::fromStdString(text), type, {base::TMsgDlgBtn::mbOK});
}

void SetNoticeHook(NoticeHook hook) { Hook() = std::move(hook); }

}  // namespace varnis::app
