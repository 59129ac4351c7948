// TmxTaskPaneLabel: a label of the task panes with its own font and colour,
// an underline pen below the text, text styles with ellipsis, and auto-size;
// TmxTaskPaneLine: a thin separator that shows a horizontal gradient inside
// its margins. Both are task-pane items (taskpane_item.h); the label's
// background is transparent by default. GUI thread only; the widget tree
// owns them.
#pragma once

#include "controls/taskpane_item.h"

#include <QFont>
#include <QString>

#include <cstdint>

namespace varnis::controls {

enum class TmxTextStyle : uint8_t { tsStandard, tsPathEllipsis, tsEndEllipsis };
enum class TTextLayout : uint8_t { tlTop, tlCenter, tlBottom };

// Text drawing flags, with the meaning the classic DrawText gave them.
enum TextFlag : uint32_t {
  kTextLeft = 0,
  kTextCenter = 0x1,
  kTextRight = 0x2,
  kTextWordBreak = 0x10,
  kTextExpandTabs = 0x40,
  kTextCalcRect = 0x400,
  kTextNoPrefix = 0x800,
  kTextPathEllipsis = 0x4000,
  kTextEndEllipsis = 0x8000,
};

struct TmxPen {
  TColor color = varnis::platform::clNavy;
  int width = 1;
  friend bool operator==(const TmxPen&, const TmxPen&) = default;
};

class TmxCustomTaskPaneLabel : public TmxCustomTaskPaneItem {
 public:
  explicit TmxCustomTaskPaneLabel(QWidget* parent = nullptr);

  QString Caption() const { return caption_; }
  void SetCaption(const QString& caption);
  const QFont& Font() const { return font_; }
  void SetFont(const QFont& font);
  TColor FontColor() const { return font_color_; }
  void SetFontColor(TColor color);
  const TmxPen& Pen() const { return pen_; }
  void SetPen(const TmxPen& pen);
  TmxTextStyle TextStyle() const { return text_style_; }
  void SetTextStyle(TmxTextStyle value);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  TTextLayout Layout() const { return layout_; }
  void SetLayout(TTextLayout value);
  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool value);
  bool ShowAccelChar() const { return show_accel_char_; }
  void SetShowAccelChar(bool value);
  bool WordWrap() const { return word_wrap_; }
  void SetWordWrap(bool value);
  int Distance() const { return distance_; }
  void SetDistance(int value);

  void UpdateItem() override;
  void Paint(QImage& canvas) override;
  // Resizes to the text when AutoSize is on.
  virtual void AdjustBounds();

  // Draws (or, with kTextCalcRect, measures into `rect`) the label text.
  // `canvas` may be null when measuring.
  virtual void DoDrawText(QImage* canvas, TRect& rect, uint32_t flags);
  virtual QString GetLabelText() const { return caption_; }

 protected:
  virtual void BeforeDrawText(TRect& rect) {}
  virtual void BeforeAutoSize(int& width, int& height) {}
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  uint32_t AlignmentFlag() const;
  uint32_t StyleFlags() const;

  QString caption_;
  TmxTextStyle text_style_ = TmxTextStyle::tsStandard;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  TTextLayout layout_ = TTextLayout::tlCenter;
  TmxPen pen_;
  QFont font_;
  TColor font_color_ = varnis::platform::clWindowText;
  bool auto_size_ = false;
  bool show_accel_char_ = true;
  bool word_wrap_ = false;
  int distance_ = 1;
  bool in_update_ = false;
};

class TmxTaskPaneLabel : public TmxCustomTaskPaneLabel {
 public:
  using TmxCustomTaskPaneLabel::TmxCustomTaskPaneLabel;
};

class TmxCustomTaskPaneLine : public TmxCustomTaskPaneItem {
 public:
  explicit TmxCustomTaskPaneLine(QWidget* parent = nullptr);
  void Paint(QImage& canvas) override;
};

class TmxTaskPaneLine : public TmxCustomTaskPaneLine {
 public:
  using TmxCustomTaskPaneLine::TmxCustomTaskPaneLine;

  // Index 0 the gradient's BeginColor, 1 its EndColor; others read $FFFFFF
  // and write nothing. Writing repaints the line.
  TColor EdgeColor(int index) const;
  void SetEdgeColor(int index, TColor color);
  TColor BeginColor() const { return EdgeColor(0); }
  TColor EndColor() const { return EdgeColor(1); }
  void SetBeginColor(TColor c) { SetEdgeColor(0, c); }
  void SetEndColor(TColor c) { SetEdgeColor(1, c); }
};

}  // namespace varnis::controls
