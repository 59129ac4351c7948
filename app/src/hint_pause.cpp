/*
 * Shows widget tool tips for milliseconds_ instead of Qt's own display time.
 */
#include "app/hint_pause.h"

#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

namespace varnis::app {

bool THintHidePause::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (widget->toolTip().isEmpty()) return false;  // the widget's own handling (none shown)
  const auto* help = static_cast<QHelpEvent*>(event);
  QToolTip::showText(help->globalPos(), widget->toolTip(), widget, {}, milliseconds_);
  // True ends the event here; passed on, QWidget would show the tip again with its own duration.
  return true;
}

}  // namespace varnis::app
