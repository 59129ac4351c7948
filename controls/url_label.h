// TURLLabel: a label that looks like a hyperlink and opens its URL on a click.
//
// The label is bold and underlined; while the mouse is over a label with a
// caption the cursor is a pointing hand and the text takes URLColor. A click
// runs OnClick and then hands the URL to the desktop opener. Only http,
// https and mailto addresses are opened (a text without a scheme is read as
// a mail address when it is one, "info@example.de", else as a web address,
// "www.example.de"); anything else, local files and
// programs included, is refused with a debug-log line. The address is parsed
// and percent-encoded by QUrl, never glued together as text. Whether the
// desktop managed to open it is not checked, as the label never reported it.
//
// The opener is replaceable per label so that tests can capture the address
// instead of starting a browser. The label lives in the user-interface thread.
#pragma once

#include "platform/core/tcolor.h"

#include <QColor>
#include <QLabel>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace varnis::controls {

using varnis::platform::TColor;

// The address that a click on a label with the URL text would open, or
// std::nullopt when the text names nothing the label may open.
std::optional<QUrl> UrlForOpening(const QString& text);

class TURLLabel : public QLabel {
 public:
  using UrlOpener = std::function<void(const QUrl&)>;

  explicit TURLLabel(QWidget* parent = nullptr);
  TURLLabel(const TURLLabel&) = delete;
  TURLLabel& operator=(const TURLLabel&) = delete;

  const QString& URL() const { return url_; }
  void SetURL(const QString& url) { url_ = url; }

  TColor URLColor() const { return urlColor_; }
  void SetURLColor(TColor color) { urlColor_ = color; }

  // Replaces how an accepted address is opened; an empty function restores
  // the desktop opener (QDesktopServices::openUrl).
  void SetUrlOpener(UrlOpener opener);

  // OnClick, then the URL is opened when it is an allowed address.
  void Click();

  // Event handler, as the form wires it; empty means none.
  std::function<void()> OnClick;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString url_;
  TColor urlColor_ = varnis::platform::clBlue;
  UrlOpener opener_;
  bool pressed_ = false;
  bool colorSaved_ = false;
  QColor savedColor_;
};

}  // namespace varnis::controls
