/*
 * Keeps one process-wide help callback that SetContextHelpHandler replaces and ShowServiceHelp
 * calls, doing nothing while none is set.
 */
#include "service/context_help.h"

#include <utility>

namespace varnis::service {

namespace {
ContextHelpHandler& Handler() {
  static ContextHelpHandler handler;
  return handler;
}
}  // namespace

void SetContextHelpHandler(ContextHelpHandler handler) { Handler() = std::move(handler); }

void ShowServiceHelp(QWidget* form, int context) {
  if (Handler()) Handler()(form, context);
}

}  // namespace varnis::service
