// TSmartDateEdit: a one-line date editor with free date entry.
//
// The user types a date the way date_entry.h describes ("3.7", "morgen+2",
// "3.7.12 14:30"). When the text is committed (Enter, leaving the field, or
// CommitText) it is converted with TextToDate: a date is taken and shown in
// the display format; an empty text clears the date; a text TextToDate
// refuses is refused: the old value is shown again and OnDateRejected gets
// the message "ungültiges Datum" (the current platform text "cxSDateError").
// The value is never changed by a refused text.
//
// The editor re-shows its value when the platform texts change
// (InstallGermanEditorTexts), as the open editors of the platform do.
//
// GUI thread only. The widget tree owns the editor.
#pragma once

#include <QLineEdit>

#include <functional>
#include <optional>
#include <string>

#include "platform/core/date_time.h"
#include "platform/core/format_settings.h"

namespace varnis::base {

class TSmartDateEdit : public QLineEdit {
 public:
  explicit TSmartDateEdit(QWidget* parent = nullptr);
  ~TSmartDateEdit() override;
  TSmartDateEdit(const TSmartDateEdit&) = delete;
  TSmartDateEdit& operator=(const TSmartDateEdit&) = delete;

  // The value; std::nullopt when the editor holds no date.
  std::optional<platform::TDateTime> Date() const { return date_; }
  // Sets the value and shows it; OnDateChanged is not called.
  void SetDate(std::optional<platform::TDateTime> date);

  // The pattern the value is shown in (format_settings.h); the short date
  // format of the process's format settings unless set.
  const std::string& DisplayFormat() const { return display_format_; }
  void SetDisplayFormat(std::string pattern);

  // Converts the typed text now. Answers whether it was taken (a date, or
  // an empty text that clears the value).
  bool CommitText();

  // Called after a committed text changed the value.
  std::function<void()> OnDateChanged;
  // Called when a committed text was refused, with the message to show.
  std::function<void(const QString& message)> OnDateRejected;

 private:
  void ShowValue();

  std::optional<platform::TDateTime> date_;
  std::string display_format_;
  int texts_listener_ = 0;
};

}  // namespace varnis::base
