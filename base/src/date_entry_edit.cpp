/*
 * Holds an optional date and treats the edit's text as a rendering of it. Finished typing is
 * either parsed into the date or discarded, and both outcomes redraw the text from the stored
 * value.
 */
#include "base/date_entry_edit.h"

#include "base/date_entry.h"
#include "base/platform_texts.h"

namespace varnis::base {

TSmartDateEdit::TSmartDateEdit(QWidget* parent)
    : QLineEdit(parent), display_format_(platform::DefaultFormatSettings().shortDateFormat) {
  connect(this, &QLineEdit::editingFinished, this, [this] { CommitText(); });
  texts_listener_ = AddPlatformTextsListener([this] { ShowValue(); });
}

// The listener captures this, so it must not outlive the edit.
TSmartDateEdit::~TSmartDateEdit() { RemovePlatformTextsListener(texts_listener_); }

void TSmartDateEdit::SetDate(std::optional<platform::TDateTime> date) {
  date_ = date;
  ShowValue();
}

void TSmartDateEdit::SetDisplayFormat(std::string pattern) {
  display_format_ = std::move(pattern);
  ShowValue();
}

bool TSmartDateEdit::CommitText() {
  const std::string typed = text().trimmed().toStdString();
  std::optional<platform::TDateTime> value;
  if (!typed.empty()) {
    platform::TDateTime converted = 0;
    if (!TextToDate(typed, converted)) {
      // date_ still holds the last accepted value, which replaces the rejected text before the
      // handler runs.
      ShowValue();
      if (OnDateRejected) OnDateRejected(QString::fromStdString(PlatformText("cxSDateError")));
      return false;
    }
    value = converted;
  }
  // Compared before date_ is overwritten, so retyping the same date does not fire OnDateChanged.
  const bool changed = value != date_;
  date_ = value;
  ShowValue();
  if (changed && OnDateChanged) OnDateChanged();
  return true;
}

void TSmartDateEdit::ShowValue() {
  setText(date_ ? QString::fromStdString(platform::FormatDateTime(display_format_, *date_)) : QString());
}

}  // namespace varnis::base
