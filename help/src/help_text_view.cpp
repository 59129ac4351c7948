/*
 * Shows a help text without scroll bars and reports the height the text needs at a given width, so
 * that the surrounding layout can make room for it. While the text is laid out, loadResource asks
 * PictureOf for "idx:" pictures and leaves other names to QTextBrowser.
 */
#include "help/src/help_text_view.h"

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>

#include <memory>

namespace varnis::help {

THelpTextView::THelpTextView(const THelpImageList* application, const THelpImageList* helpText,
                             QWidget* parent)
    : QTextBrowser(parent), application_(application), helpText_(helpText) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  // A click on a link is only signalled; the view does not replace its text with the target.
  setOpenLinks(false);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // New text or a late picture changes the height, so the parent layout has to ask again.
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
          [this] { updateGeometry(); });
}

int THelpTextView::heightForWidth(int width) const {
  // Measured on a copy, because setting the width on the shown document would lay it out anew and
  // set off documentSizeChanged from within a size query.
  std::unique_ptr<QTextDocument> copy(document()->clone());
  copy->setTextWidth(std::max(1, width - 2 * frameWidth()));
  return static_cast<int>(std::ceil(copy->size().height())) + 2 * frameWidth();
}

QSize THelpTextView::sizeHint() const {
  const int width = std::max(100, this->width());
  return {width, heightForWidth(width)};
}

// "idx:31" is entry 31 of the application pictures, "idx:$1F" is entry 31 of the stored ones. A
// missing list, a malformed number or an index out of range gives a null image.
QImage THelpTextView::PictureOf(const QString& source) const {
  if (!source.startsWith(QStringLiteral("idx:"), Qt::CaseInsensitive)) return {};
  QString index = source.mid(4);
  const THelpImageList* list = application_;
  int base = 10;
  if (index.startsWith('$')) {
    index = index.mid(1);
    list = helpText_;
    base = 16;
  }
  bool ok = false;
  const int n = index.toInt(&ok, base);
  if (!ok || list == nullptr || n < 0 || n >= list->Count()) return {};
  return list->Image(n);
}

QVariant THelpTextView::loadResource(int type, const QUrl& name) {
  if (type == QTextDocument::ImageResource) {
    const QImage picture = PictureOf(name.toString());
    if (!picture.isNull()) return picture;
  }
  return QTextBrowser::loadResource(type, name);
}

}  // namespace varnis::help
