// The display of a help text: mini-HTML ("<B>", "<br>", links, pictures)
// shown at its full height inside a scroll area (the view itself never
// scrolls; its height follows the text at the width it is given).
//
// Picture references: SRC "idx:" + a decimal index into the application
// pictures (the editing form), "idx:$" + a hexadecimal index into the
// pictures of the stored texts. The lists are borrowed from the frame.
#pragma once

#include "help/help_images.h"

#include <QTextBrowser>

namespace varnis::help {

class THelpTextView : public QTextBrowser {
 public:
  THelpTextView(const THelpImageList* application, const THelpImageList* helpText,
                QWidget* parent = nullptr);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QVariant loadResource(int type, const QUrl& name) override;

  // The picture a SRC value names; a null image when it names none.
  QImage PictureOf(const QString& source) const;

 private:
  const THelpImageList* application_;
  const THelpImageList* helpText_;
};

}  // namespace varnis::help
