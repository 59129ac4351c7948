/*
 * Docks child widgets to the sides of a container, keeping the arithmetic apart from the widgets.
 * SetAlign stores the alignment as a dynamic property; Realign reads it back through GetAlign,
 * passes it with the current geometries to AlignBounds and sets the resulting rectangles. A
 * TAlignLayout is a child object of its container and listens as an event filter, so changes to
 * the container or its children start Realign again. The aligning_ flag stops it from answering
 * the resizes it causes itself.
 */
#include "controls/align_layout.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace varnis::controls {

namespace {

constexpr const char kAlignProperty[] = "varnisAlign";
constexpr const char kLayoutName[] = "varnisAlignLayout";

// True when `a` goes before `b` among the children of one alignment.
bool InsertBefore(const TRect& a, const TRect& b, TAlign align) {
  // The child nearest the outer edge goes first, so bottom and right children compare their far
  // edges: of two bottom children ending at 90 and 100, the one at 100 gets the lowest strip.
  switch (align) {
    case TAlign::alTop: return a.top < b.top;
    case TAlign::alBottom: return a.bottom > b.bottom;
    case TAlign::alLeft: return a.left < b.left;
    case TAlign::alRight: return a.right > b.right;
    default: return false;
  }
}

}  // namespace

void SetAlign(QWidget* widget, TAlign align) {
  if (widget == nullptr) return;
  widget->setProperty(kAlignProperty, static_cast<int>(align));
  if (QWidget* parent = widget->parentWidget()) {
    // If the parent has no layout yet, the value is only stored, and a later Realign picks it up.
    if (TAlignLayout* layout = TAlignLayout::Of(parent)) layout->Realign();
  }
}

TAlign GetAlign(const QWidget* widget) {
  if (widget == nullptr) return TAlign::alNone;
  const QVariant v = widget->property(kAlignProperty);
  if (!v.isValid()) return TAlign::alNone;
  const int n = v.toInt();
  // Any code can set the property to any number, so one outside the enum's range reads as alNone.
  return n >= 0 && n <= static_cast<int>(TAlign::alClient) ? static_cast<TAlign>(n) : TAlign::alNone;
}

std::vector<TRect> AlignBounds(const TRect& client, const std::vector<TAlignItem>& items) {
  std::vector<TRect> out(items.size());
  // Children with alNone keep these bounds, as no pass below selects them.
  for (size_t i = 0; i < items.size(); ++i) out[i] = items[i].bounds;
  // The room still free. In a 100 by 100 client, a top child 20 high takes the full width, a left
  // child 30 wide then gets the remaining height of 80, and a client child gets 70 by 80 at (30,
  // 20).
  TRect rest = client;
  for (TAlign align : {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight, TAlign::alClient}) {
    // Insertion in child order: a child goes before the first one it
    // precedes, so equal positions keep the child order.
    std::vector<size_t> order;
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].align != align) continue;
      size_t j = 0;
      while (j < order.size() && !InsertBefore(items[i].bounds, items[order[j]].bounds, align)) ++j;
      order.insert(order.begin() + static_cast<std::ptrdiff_t>(j), i);
    }
    for (size_t i : order) {
      const int w = items[i].bounds.Width(), h = items[i].bounds.Height();
      switch (align) {
        case TAlign::alTop:
          out[i] = Bounds(rest.left, rest.top, rest.Width(), h);
          rest.top += h;
          break;
        case TAlign::alBottom:
          // The edge moves first because Bounds wants the top left corner, which lies h above the
          // old bottom edge.
          rest.bottom -= h;
          out[i] = Bounds(rest.left, rest.bottom, rest.Width(), h);
          break;
        case TAlign::alLeft:
          out[i] = Bounds(rest.left, rest.top, w, rest.Height());
          rest.left += w;
          break;
        case TAlign::alRight:
          rest.right -= w;
          out[i] = Bounds(rest.right, rest.top, w, rest.Height());
          break;
        default:
          // A client child takes nothing from rest, so several of them get the same rectangle.
          out[i] = rest;
          break;
      }
    }
  }
  return out;
}

TAlignLayout::TAlignLayout(QWidget* container, std::function<TRect()> clientRect)
    : QObject(container), container_(container), client_rect_(std::move(clientRect)) {
  setObjectName(kLayoutName);
  container_->installEventFilter(this);
  // Children that exist already send no ChildAdded event, so they get the filter here.
  for (QObject* child : container_->children()) {
    if (child->isWidgetType()) child->installEventFilter(this);
  }
}

TAlignLayout* TAlignLayout::Of(const QWidget* container) {
  if (container == nullptr) return nullptr;
  // No meta-object of its own: Qt's typed search would match any child of
  // that name, so check the real type.
  for (QObject* child : container->children())
    if (child->objectName() == kLayoutName)
      if (auto* layout = dynamic_cast<TAlignLayout*>(child)) return layout;
  return nullptr;
}

void TAlignLayout::Realign() {
  // The setGeometry calls below can deliver Resize events to this filter at once; each would
  // otherwise start a nested pass while siblings still have their old places.
  if (aligning_) return;
  aligning_ = true;
  const TRect client = client_rect_ ? client_rect_() : TRect(0, 0, container_->width(), container_->height());
  std::vector<QWidget*> widgets;
  std::vector<TAlignItem> items;
  for (QObject* child : container_->children()) {
    if (!child->isWidgetType()) continue;
    QWidget* w = static_cast<QWidget*>(child);
    // Hidden children take no room; a child that was merely never shown yet
    // (its container not shown either) still does.
    if (w->isWindow() || !w->isVisibleTo(container_)) continue;
    widgets.push_back(w);
    items.push_back({GetAlign(w), TRect::FromQRect(w->geometry())});
  }
  const std::vector<TRect> bounds = AlignBounds(client, items);
  for (size_t i = 0; i < widgets.size(); ++i) {
    if (items[i].align == TAlign::alNone) continue;
    const TRect& b = bounds[i];
    // Children that need more than the client leave a negative rest: with 100 of height, a top
    // child of 70 and a bottom one of 50 leave -20 for the client child, which becomes 0.
    widgets[i]->setGeometry(b.left, b.top, std::max(b.Width(), 0), std::max(b.Height(), 0));
  }
  aligning_ = false;
}

bool TAlignLayout::eventFilter(QObject* watched, QEvent* event) {
  if (watched == container_) {
    switch (event->type()) {
      case QEvent::ChildAdded:
      case QEvent::ChildRemoved: {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) {
          if (event->type() == QEvent::ChildAdded) child->installEventFilter(this);
          Realign();
        }
        break;
      }
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::LayoutRequest:
        Realign();
        break;
      default:
        break;
    }
  } else if (watched->isWidgetType() && static_cast<QWidget*>(watched)->parentWidget() == container_) {
    // A child moved to another parent keeps the filter; the parent test above ignores its events.
    switch (event->type()) {
      case QEvent::ShowToParent:
      case QEvent::HideToParent:
        Realign();
        break;
      case QEvent::Resize:
        // An unaligned child takes no room from the others, so its size does not matter.
        if (GetAlign(static_cast<QWidget*>(watched)) != TAlign::alNone) Realign();
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace varnis::controls
