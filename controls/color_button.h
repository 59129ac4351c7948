// TdxfColorButton: the round, shaded two-colour push button.
//
// The face is a radial shading from a dark shade of Color to white, raised
// (lit from the upper left) when up and pressed in (lit from the lower right)
// when down. Buttons with the same non-zero GroupIndex under one parent widget
// form a radio group: setting one down, by mouse or through setDown(), puts
// the others up. The application's decision aid uses pairs of them as yes/no
// buttons and drives them by their OnClick events. The button reports the
// mouse as the classic controls did (mouse_events.h): click, double click,
// mouse down, move and up; the events run before the button changes its
// state.
//
// Only the ellipse inscribed in the rectangle (-1, -1, Width + 1, Height + 1)
// belongs to the button: it is the widget mask, and presses outside it are
// ignored (passed on to the parent), so a corner click does nothing.
//
// Both faces are rendered once per size and colour into 32-bit images; a
// paint copies one face and draws glyph and caption lines over it. Captions
// may carry "&" accelerators; Alt plus such a letter clicks the button.
//
// The geometry (shading, content positions, the click area) sits in the pure
// functions below so that it can be checked without a widget. Widgets live in
// the user-interface thread; the pure functions may be called from any thread.
#pragma once

#include "controls/geometry.h"
#include "controls/mouse_events.h"
#include "platform/core/tcolor.h"

#include <QImage>
#include <QRegion>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace varnis::controls {

using varnis::platform::TColor;

enum class TdxfButtonLayout { dxfGlyphLeft, dxfGlyphRight, dxfGlyphTop, dxfGlyphBottom };

// Per channel Trunc(C1 + (C2 - C1) * Pos / Max); both colours plain RGB
// values ($00BBGGRR). Max must not be 0.
TColor MixColor(TColor c1, TColor c2, int pos, int max);

// Fills the ellipse inscribed in r (exclusive right and bottom edges): a pixel
// belongs to it when its centre lies inside or on the ellipse. Pixels outside
// the image are skipped. An empty rectangle draws nothing.
void FillEllipse(QImage& image, const TRect& r, QRgb color);

// True when pixel (x, y) of a width x height button lies in its click area,
// the ellipse of (-1, -1, width + 1, height + 1).
bool IsInColorButtonArea(int width, int height, int x, int y);

// The click area as a region, pixel for pixel the same as the test above.
QRegion ColorButtonRegion(int width, int height);

// One face of a width x height button of the given colour (system colours are
// resolved), in QImage::Format_RGB32.
QImage RenderColorButtonFace(int width, int height, TColor color, bool down);

// Positions of glyph and text block (top left corners) inside the button.
struct ColorButtonContent {
  int glyphX = 0;
  int glyphY = 0;
  int textX = 0;
  int textY = 0;
  friend bool operator==(const ColorButtonContent&, const ColorButtonContent&) = default;
};

// width x height button, glyph glyphWidth x glyphHeight (0 x 0 for none),
// widest caption line textWidth, text block height textHeight (lines x line
// height). A shown-down button has everything one pixel right and down.
ColorButtonContent ComputeColorButtonContent(int width, int height, int glyphWidth,
                                             int glyphHeight, int textWidth, int textHeight,
                                             TdxfButtonLayout layout, bool shownDown);

// Left edge of a caption line of lineWidth pixels inside the text block that
// starts at textX and is textWidth wide: centred when enabled; a disabled
// line is centred in the block narrowed from the left by the layout's offset.
int ColorButtonLineX(int textX, int textWidth, int lineWidth, TdxfButtonLayout layout,
                     bool enabled);

class TdxfColorButton : public QWidget, public TMouseEvents {
 public:
  explicit TdxfColorButton(QWidget* parent = nullptr);
  ~TdxfColorButton() override;
  TdxfColorButton(const TdxfColorButton&) = delete;
  TdxfColorButton& operator=(const TdxfColorButton&) = delete;

  TColor Color() const { return color_; }
  void SetColor(TColor color);

  bool Down() const { return down_; }
  void SetDown(bool down);
  // The face shown at the moment: pressed while held, or down.
  bool ShownDown() const { return shownDown_; }

  const QStringList& Caption() const { return caption_; }
  void SetCaption(const QStringList& lines);

  // A copy is kept. An image without an alpha channel is drawn transparently:
  // the colour of its bottom-left pixel is left out.
  const QImage& Glyph() const { return glyph_; }
  void SetGlyph(const QImage& glyph);

  TdxfButtonLayout Layout() const { return layout_; }
  void SetLayout(TdxfButtonLayout layout);

  int GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int index) { groupIndex_ = index; }

  // With AllowAllUp a release on a grouped button that is down puts it up.
  bool AllowAllUp() const { return allowAllUp_; }
  void SetAllowAllUp(bool allow) { allowAllUp_ = allow; }

  // Face, glyph and caption as paintEvent puts them on the screen.
  QImage RenderImage() const;

  // Runs OnClick when the button is enabled.
  void Click() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void RebuildBitmaps();
  void UpdateRegion();
  void BroadcastDown();
  // Another button of the group went down.
  void ButtonPressed(int groupIndex, const TdxfColorButton* sender);
  // A left press or double click inside the round area.
  void PressAt();
  bool InArea(const QMouseEvent& event) const;
  void MouseEntered();
  void MouseLeft();
  void SetShownDown(bool shown);
  void RegisterAccelerators();
  void ReleaseAccelerators();

  TColor color_ = varnis::platform::clWhite;
  bool down_ = false;
  bool shownDown_ = false;
  bool mousePressed_ = false;  // pressed on this button while up; not yet released
  bool mouseInside_ = false;
  bool leftHeld_ = false;  // a left press inside the area, not yet released
  QStringList caption_;
  QImage upBitmap_;
  QImage downBitmap_;
  QImage glyph_;  // ARGB32 with the transparent colour already taken out
  TdxfButtonLayout layout_ = TdxfButtonLayout::dxfGlyphLeft;
  int groupIndex_ = 0;
  bool allowAllUp_ = false;
  QList<int> shortcutIds_;
};

}  // namespace varnis::controls
