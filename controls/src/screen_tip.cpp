/*
 * Renders screen tips as rich text and keeps them attached to actions as tooltips. The repository
 * owns the tips and remembers which action uses which; a new footer or assignment runs Refresh,
 * which writes the tooltips anew.
 */
#include "controls/screen_tip.h"

#include <QAction>

namespace varnis::controls {

QString ScreenTipHtml(const TScreenTip& tip, const QString& footer) {
  auto lines = [](const QString& text) {
    QString plain = text;
    plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // Escaping comes before the break tags are put in, otherwise they would be escaped too and
    // show up as text.
    return plain.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"));
  };
  // Each part fills its own template before being joined, so a "%1" inside a tip's text is not
  // taken for a placeholder.
  QString html = QStringLiteral("<p style='white-space:pre-wrap'><b><u>%1</u></b></p>").arg(lines(tip.header));
  if (!tip.description.isEmpty()) html += QStringLiteral("<p>%1</p>").arg(lines(tip.description));
  if (tip.useStandardFooter && !footer.isEmpty())
    html += QStringLiteral("<hr><p><i>%1</i></p>").arg(lines(footer));
  return QStringLiteral("<qt>") + html + QStringLiteral("</qt>");
}

TScreenTipRepository::TScreenTipRepository(QObject* parent) : QObject(parent) {}

TScreenTip* TScreenTipRepository::Add(const QString& header, const QString& description,
                                      bool useStandardFooter) {
  // Each tip has its own allocation, so the returned pointer stays valid when the vector grows.
  tips_.push_back(std::make_unique<TScreenTip>(TScreenTip{header, description, useStandardFooter}));
  return tips_.back().get();
}

void TScreenTipRepository::SetFooter(const QString& footer) {
  footer_ = footer;
  Refresh();
}

void TScreenTipRepository::Assign(QAction* action, const TScreenTip* tip) {
  if (action == nullptr) return;
  for (auto& entry : assigned_)
    if (entry.first == action) {
      // A null tip is recorded, but Refresh writes no tooltip for it.
      entry.second = tip;
      Refresh();
      return;
    }
  assigned_.emplace_back(action, tip);
  Refresh();
}

const TScreenTip* TScreenTipRepository::TipOf(const QAction* action) const {
  for (const auto& entry : assigned_)
    if (entry.first == action) return entry.second;
  return nullptr;
}

void TScreenTipRepository::Refresh() {
  // Entries of destroyed actions are dropped first, because the loop below dereferences the
  // action.
  std::erase_if(assigned_, [](const auto& entry) { return entry.first.isNull(); });
  for (const auto& entry : assigned_)
    if (entry.second != nullptr) entry.first->setToolTip(ScreenTipHtml(*entry.second, footer_));
}

}  // namespace varnis::controls
