// The header strips of the application's dialogs.
//
// TDialogTitlePanel shows a bold title (TitleFont, at first the panel's font
// made bold), a one-line caption below
// it and an icon at the right on a plain ground, closed by an etched line at
// the bottom. TDialogTitlePanelEx does the same over a stretched background
// picture, draws through an off-screen image and wraps the caption before the
// icon. Both derive from TCustomTitlePanel, which holds the icon, its source
// (IconType), the ground colour and the caption, and repaints on every change
// of text, font, colour, size, icon or picture.
//
// Each panel owns copies of the pictures it is given. The text colours are the
// classic font colours: Font's colour is the palette's WindowText, TitleFont's
// colour is TitleFontColor. Geometry sits in the pure functions below, which
// any thread may call; the widgets belong to the user-interface thread.
#pragma once

#include "controls/geometry.h"
#include "platform/core/tcolor.h"

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>

namespace varnis::controls {

using varnis::platform::TColor;

enum class TIconType { itCustom, itForm, itApplication };

// Where the icon goes in a panel whose client rectangle is client: 8 pixels
// from the right edge, vertically centred (division toward zero).
QPoint TitlePanelIconPosition(const TRect& client, int iconWidth, int iconHeight);

// The rectangle the Ex panel wraps its caption into: from (captionLeft,
// captionTop) to the client's bottom and to 8 pixels left of the right edge,
// or, with an icon, left of the icon and another 8 pixels.
TRect TitlePanelExCaptionRect(const TRect& client, bool hasIcon, int iconWidth, int captionLeft,
                              int captionTop);

// Size of the Ex panel's off-screen image: the client size, at most the
// desktop size each way.
QSize TitlePanelExBufferSize(const QSize& client, const QSize& desktop);

// Icon size taken from a QIcon (form or application icon): the classic large
// icon.
inline constexpr int kTitlePanelIconSize = 32;

class TCustomTitlePanel : public QWidget {
 public:
  explicit TCustomTitlePanel(QWidget* parent = nullptr);
  ~TCustomTitlePanel() override;
  TCustomTitlePanel(const TCustomTitlePanel&) = delete;
  TCustomTitlePanel& operator=(const TCustomTitlePanel&) = delete;

  const QImage& Icon() const { return icon_; }
  // Copies the picture and makes IconType itCustom.
  void SetIcon(const QImage& icon);

  TIconType IconType() const { return iconType_; }
  // itForm takes the icon of the window the panel sits in, when that window
  // has an icon of its own (else nothing changes); itApplication takes the
  // application's icon; itCustom keeps the icon.
  void SetIconType(TIconType type);

  TColor Color() const { return color_; }
  void SetColor(TColor color);

  const QString& Caption() const { return caption_; }
  void SetCaption(const QString& caption);

  // The panel as paintEvent puts it on the screen, in Format_RGB32.
  virtual QImage RenderImage() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void SetIconCopy(const QImage& icon);

 private:
  QImage icon_;
  TIconType iconType_ = TIconType::itCustom;
  TColor color_ = varnis::platform::clGray;
  QString caption_;
};

class TDialogTitlePanel : public TCustomTitlePanel {
 public:
  explicit TDialogTitlePanel(QWidget* parent = nullptr);

  const QString& Title() const { return title_; }
  void SetTitle(const QString& title);

  const QFont& TitleFont() const { return titleFont_; }
  void SetTitleFont(const QFont& font);
  TColor TitleFontColor() const { return titleFontColor_; }
  void SetTitleFontColor(TColor color);

  int TitleLeft() const { return titleLeft_; }
  void SetTitleLeft(int value);
  int TitleTop() const { return titleTop_; }
  void SetTitleTop(int value);
  int CaptionLeft() const { return captionLeft_; }
  void SetCaptionLeft(int value);
  int CaptionTop() const { return captionTop_; }
  void SetCaptionTop(int value);

  QImage RenderImage() const override;

 protected:
  // Writes the title at (TitleLeft, TitleTop), the top left of its text cell.
  void DrawTitle(QImage& image) const;

 private:
  QString title_;
  QFont titleFont_;
  TColor titleFontColor_ = varnis::platform::clWindowText;
  int titleLeft_ = 17;
  int titleTop_ = 11;
  int captionLeft_ = 28;
  int captionTop_ = 32;
};

class TDialogTitlePanelEx : public TDialogTitlePanel {
 public:
  explicit TDialogTitlePanelEx(QWidget* parent = nullptr);

  const QImage& Bitmap() const { return bitmap_; }
  // Copies the picture; it is stretched over the whole panel.
  void SetBitmap(const QImage& bitmap);

  QImage RenderImage() const override;

 private:
  QImage bitmap_;
};

}  // namespace varnis::controls
