#include "controls/url_label.h"

#include "base/debug_log.h"
#include "platform/ui/qt_color.h"

#include <QDesktopServices>
#include <QMouseEvent>

namespace varnis::controls {

namespace {

bool IsAllowedWebUrl(const QUrl& url) {
  return (url.scheme() == u"http" || url.scheme() == u"https") && !url.host().isEmpty();
}

// A text without a scheme that reads as a mail address: one "@" with
// something on both sides, before any "?" (the mail's subject and body), and
// nothing that belongs to a web address (a "/", ":" or blank) before it.
bool IsBareMailAddress(const QString& text) {
  const QString address = text.section(u'?', 0, 0);
  const qsizetype at = address.indexOf(u'@');
  if (at <= 0 || at == address.size() - 1 || address.indexOf(u'@', at + 1) >= 0) return false;
  for (const QChar c : address)
    if (c == u'/' || c == u':' || c.isSpace()) return false;
  return true;
}

}  // namespace

std::optional<QUrl> UrlForOpening(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  // Tolerant parsing percent-encodes what may not stand in an address
  // (blanks, umlauts) instead of refusing it.
  QUrl url(trimmed, QUrl::TolerantMode);
  if (url.isValid() && url.scheme().isEmpty()) {
    // No scheme: a mail address is mailed to; anything else is read like an
    // address typed into a browser (a local path becomes a file address
    // here and is refused below).
    url = IsBareMailAddress(trimmed)
              ? QUrl(QStringLiteral("mailto:") + trimmed, QUrl::TolerantMode)
              : QUrl::fromUserInput(trimmed);
  }
  if (!url.isValid()) return std::nullopt;
  if (url.scheme() == u"mailto") {
    if (url.path().isEmpty()) return std::nullopt;
    return url;
  }
  if (IsAllowedWebUrl(url)) return url;
  return std::nullopt;
}

TURLLabel::TURLLabel(QWidget* parent) : QLabel(parent) {
  QFont f = font();
  f.setBold(true);
  f.setUnderline(true);
  setFont(f);
}

void TURLLabel::SetUrlOpener(UrlOpener opener) { opener_ = std::move(opener); }

void TURLLabel::Click() {
  if (OnClick) OnClick();
  const std::optional<QUrl> url = UrlForOpening(url_);
  if (!url) {
    if (!url_.isEmpty())
      varnis::base::DebugLog("TURLLabel: address not opened: " + url_.toStdString());
    return;
  }
  if (opener_) opener_(*url);
  else QDesktopServices::openUrl(*url);
}

void TURLLabel::enterEvent(QEnterEvent* event) {
  QLabel::enterEvent(event);
  if (text().isEmpty()) return;
  setCursor(Qt::PointingHandCursor);
  savedColor_ = palette().color(QPalette::WindowText);
  colorSaved_ = true;
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, varnis::platform::ToQColor(urlColor_));
  setPalette(pal);
}

void TURLLabel::leaveEvent(QEvent* event) {
  QLabel::leaveEvent(event);
  if (text().isEmpty()) return;
  unsetCursor();
  // Only a colour that was saved on entering comes back.
  if (!colorSaved_) return;
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, savedColor_);
  setPalette(pal);
  colorSaved_ = false;
}

void TURLLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    pressed_ = true;
    event->accept();
    return;
  }
  QLabel::mousePressEvent(event);
}

void TURLLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QLabel::mouseReleaseEvent(event);
    return;
  }
  const bool wasPressed = pressed_;
  pressed_ = false;
  if (wasPressed && rect().contains(event->position().toPoint())) Click();
}

}  // namespace varnis::controls
