// Flat, windowless buttons that show an image from an image list.
//
// TmxImageButton shows image ImageIndex of its Normal list; while the mouse
// is over it (and it is enabled) the Hot list's image when there is a Hot
// list, and while it is disabled the Disabled list's image when there is
// one, always at the same place. It has no background, frame or shadow; the
// flat base TmxCustomButton can draw those. Image lists are not owned: a list
// that is destroyed is dropped from every button that uses it. A left-button
// release over a button that was pressed clicks it (OnClick, else its
// action). The buttons report the mouse as the classic controls did
// (mouse_events.h): click, double click, mouse down, move and up and the
// context-menu request. These buttons count as windowless controls for the
// transparent task-pane items (taskpane_item.h).
//
// A linked QAction lends the button its enabled state, tool tip, visibility,
// click and, through the action's int property "imageIndex", its image.
// GUI thread only; the widget tree owns the buttons.
#pragma once

#include "controls/geometry.h"
#include "controls/mouse_events.h"
#include "controls/taskpane_item.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QAction;

namespace varnis::controls {

// A set of images of one size, drawn by index.
class TImageList : public QObject {
 public:
  TImageList(int width, int height, QObject* parent = nullptr);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Count() const { return static_cast<int>(images_.size()); }
  // Adds an image (scaled to the list's size when it differs); its index.
  int Add(const QImage& image);
  const QImage& Image(int index) const;
  // Draws image `index` with its top-left corner at (x, y); an index outside
  // the list draws nothing.
  void Draw(QPainter& painter, int x, int y, int index) const;

 private:
  int width_, height_;
  std::vector<QImage> images_;
};

class TmxGraphicControl : public QWidget {
 public:
  explicit TmxGraphicControl(QWidget* parent = nullptr);
  virtual QString GetVersion() const { return QStringLiteral("1.0"); }
  QString Version() const { return GetVersion(); }
  // The version is fixed; writing it changes nothing.
  void SetVersion(const QString&) {}
};

class TmxCustomButton : public TmxGraphicControl, public TMouseEvents {
 public:
  explicit TmxCustomButton(QWidget* parent = nullptr);
  ~TmxCustomButton() override;

  QString GetVersion() const override { return QStringLiteral("3.17 "); }

  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool value);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  int Margin() const { return margin_; }
  void SetMargin(int value);
  int ImageIndex() const { return image_index_; }
  void SetImageIndex(int value);
  // Index 0 Normal, 1 Disabled, 2 Hot; others yield null.
  TImageList* GetImageList(int index) const;
  void SetImageList(int index, TImageList* list);
  TImageList* Normal() const { return GetImageList(0); }
  TImageList* Disabled() const { return GetImageList(1); }
  TImageList* Hot() const { return GetImageList(2); }
  void SetNormal(TImageList* l) { SetImageList(0, l); }
  void SetDisabled(TImageList* l) { SetImageList(1, l); }
  void SetHot(TImageList* l) { SetImageList(2, l); }
  TmxXPColors& Colors() { return colors_; }
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value);
  bool Framed() const { return framed_; }
  void SetFramed(bool value);

  bool IsHot() const { return hot_; }
  bool IsPressed() const { return pressed_; }

  // Links an action; `checkDefaults` keeps what the button already has (as
  // when both come from a stored form).
  void SetAction(QAction* action, bool checkDefaults = false);
  QAction* Action() const { return action_; }

  TContextPopupEvent OnContextPopup;
  // OnClick when set, else the action.
  void Click() override;

  // Recomputes the layout and, with AutoSize, the size. Also runs at the
  // start of every paint.
  void UpdateLayout();
  // The list the last layout chose (null when none) and the image place.
  TImageList* CurrentList() const { return current_list_; }
  const TRect& ImageRect() const { return image_rect_; }

 protected:
  // The preferred size for the current state; fills the layout results.
  virtual QSize CalcLayout();
  virtual bool IsImageOnly() const { return false; }
  virtual void ActionChange(bool checkDefaults);

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

  bool transparent_ = false;
  bool framed_ = true;

 private:
  bool auto_size_ = false;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  bool hot_ = false;
  bool pressed_ = false;
  int image_index_ = -1;
  int margin_ = 2;
  QPointer<TImageList> lists_[3];
  TmxXPColors colors_;
  QPointer<QAction> action_;
  QMetaObject::Connection action_changed_;
  // Layout results.
  TImageList* current_list_ = nullptr;
  TRect image_rect_;
};

class TmxCustomImageButton : public TmxCustomButton {
 public:
  explicit TmxCustomImageButton(QWidget* parent = nullptr);

 protected:
  bool IsImageOnly() const override { return true; }
};

class TmxImageButton : public TmxCustomImageButton {
 public:
  using TmxCustomImageButton::TmxCustomImageButton;
};

}  // namespace varnis::controls
