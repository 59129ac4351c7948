// The program's message boxes, message dialogs and input queries.
//
// These are the only way the program asks the user something in a standard
// box: each is shown with ShowDialogModal (dialogs.h), so it is owned by the
// active modal dialog, else the main window, and opens centred on the main
// window's screen. Captions and button texts are the German ones of
// platform_texts.h (dialog_texts). Message texts are shown as plain text,
// never interpreted as markup.
//
// A message dialog's buttons are laid out in the order of TMsgDlgBtn. Its
// default button is OK, else Yes, else the first one; Escape and closing the
// window answer Cancel, else No, else OK when present, else mrCancel. The
// Help button keeps the dialog open (there is no help context to show).
//
// GUI thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <initializer_list>
#include <memory>

class QDialog;

namespace varnis::base {

enum class TMsgDlgType : std::uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum class TMsgDlgBtn : std::uint8_t {
  mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp, mbClose
};

// A set of buttons.
class TMsgDlgButtons {
 public:
  constexpr TMsgDlgButtons() = default;
  constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
    for (const TMsgDlgBtn b : buttons) bits_ |= Bit(b);
  }
  constexpr bool Has(TMsgDlgBtn b) const { return (bits_ & Bit(b)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }

 private:
  static constexpr std::uint16_t Bit(TMsgDlgBtn b) {
    return static_cast<std::uint16_t>(1u << static_cast<unsigned>(b));
  }
  std::uint16_t bits_ = 0;
};

inline constexpr TMsgDlgButtons mbYesNo{TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo};
inline constexpr TMsgDlgButtons mbYesNoCancel{TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbCancel};
inline constexpr TMsgDlgButtons mbOKCancel{TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel};
inline constexpr TMsgDlgButtons mbAbortRetryIgnore{TMsgDlgBtn::mbAbort, TMsgDlgBtn::mbRetry,
                                                   TMsgDlgBtn::mbIgnore};

// Object names of the parts of the dialogs below, for code that inspects
// them (the tests): "Message", "Prompt", "Value" and one button per
// TMsgDlgBtn named "Button<index>"; the input query's "OK" and "Cancel".
// The modal result of a message dialog's button is in its property
// "modalResult".

// The message dialog for a text, a type and a set of buttons, not yet shown.
// An empty set gives an OK button. Caption: "Warnung", "Fehler",
// "Information", "Bestätigung", or the application's display name for
// mtCustom.
std::unique_ptr<QDialog> CreateMessageDialog(const QString& message, TMsgDlgType type,
                                             TMsgDlgButtons buttons);

// Shows the message dialog and answers the modal result of the button used
// (mrYes, mrOk, ...; dialogs.h). helpContext is accepted and not used.
int MessageDlg(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext = 0);

// MessageDlg(message, mtCustom, {mbOK}).
void ShowMessage(const QString& message);

// The input query form, not yet shown: caption, the prompt at 8/8 dialog
// units wrapped to at most 164 units, an edit 164 units wide 5 pixels below
// it holding value (all of it selected, at least 255 characters allowed),
// and 15 pixels below that the buttons "OK" (default) and "Abbrechen"
// (Escape), 50 x 14 units, at 38 and 92 units; the client area is 180 units
// wide and ends 13 pixels below the buttons. Dialog units are those of the
// form's font (GetAveCharSize).
std::unique_ptr<QDialog> CreateInputQueryForm(const QString& caption, const QString& prompt,
                                              const QString& value);

// Asks for one line of text. On OK value becomes the edited text and the
// answer is true; otherwise value is unchanged and the answer is false.
bool InputQuery(const QString& caption, const QString& prompt, QString& value);

// The edited text on OK, defaultValue otherwise.
QString InputBox(const QString& caption, const QString& prompt, const QString& defaultValue);

}  // namespace varnis::base
