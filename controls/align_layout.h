// Child placement by alignment, the way the classic toolkit placed aligned
// controls: first all top-aligned children from the top edge down, then the
// bottom-aligned ones from the bottom edge up, then left, then right, each
// taking its strip from what remains of the client rectangle; client-aligned
// children get what is left. Children aligned to none keep their bounds.
// Within one alignment, children are taken in the order of their current
// position (top ones by Top, bottom ones by bottom edge descending, left ones
// by Left, right ones by right edge descending), ties in child order.
//
// A child's alignment is kept on the widget itself (SetAlign/GetAlign), so
// any QWidget can take part. TAlignLayout is attached to one container
// widget: it realigns that widget's direct children whenever the container is
// resized, a child is added, removed, shown or hidden, an aligned child
// changes its size, or SetAlign changes a child. Qt holds back the resize
// events of a container that is not shown; such a container realigns when it
// is shown (or when Realign is called). The container supplies its
// client rectangle (its inner margins) through a callback. The layout is a
// child QObject of the container and dies with it. GUI thread only.
#pragma once

#include "controls/geometry.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <vector>

class QWidget;

namespace varnis::controls {

enum class TAlign : uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient };

// Stores the alignment on the widget and asks its parent to realign.
void SetAlign(QWidget* widget, TAlign align);
TAlign GetAlign(const QWidget* widget);

struct TAlignItem {
  TAlign align = TAlign::alNone;
  TRect bounds;  // current bounds in the parent's coordinates
};

// The bounds each item gets inside `client`; items aligned to none keep
// theirs. Widths and heights that the client rectangle cannot hold come out
// as they were computed (possibly zero or negative).
std::vector<TRect> AlignBounds(const TRect& client, const std::vector<TAlignItem>& items);

class TAlignLayout : public QObject {
 public:
  // Attaches to `container`; `clientRect` gives the area children are placed
  // in (defaults to the container's rectangle).
  explicit TAlignLayout(QWidget* container, std::function<TRect()> clientRect = {});

  // Places the visible children now.
  void Realign();

  // The layout attached to `container`, or null.
  static TAlignLayout* Of(const QWidget* container);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* container_;
  std::function<TRect()> client_rect_;
  bool aligning_ = false;
};

}  // namespace varnis::controls
