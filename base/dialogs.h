// The modal rule: who owns a dialog and where it opens.
//
// Every message box, message dialog, input query (message_boxes.h) and every
// dialog of the program that is shown modally is owned by the window the user
// is working in: the active modal dialog, else the main window. It opens
// centred on the work area of the main window's screen. The program shows its
// dialogs through ShowDialogModal (or gives them their owner with
// SetModalPopupParent before its own exec()); showing a QMessageBox, a
// QInputDialog or an exec() of an unowned dialog directly is a defect (the
// test command refuses code outside message_boxes that names Qt's message
// and input boxes: scripts/check-dialogs.sh).
//
// The main window is registered by the application (SetMainWindow); it is
// held weakly, so a destroyed main window counts as none. Without a main
// window and without a modal dialog a dialog has no owner and opens on the
// primary screen.
//
// The standard dialogs that Qt shows on its own (inside its file dialogs, for
// example) cannot be redirected; Qt already owns them by the dialog that
// raised them. They read German once InitBaseUserInterface (startup.h) ran.
//
// GUI thread only.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QDialog;
class QFont;
class QScreen;
class QWidget;

namespace varnis::base {

// Modal results, the values the program compares exec() results with.
inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;
inline constexpr int mrAbort = 3;
inline constexpr int mrRetry = 4;
inline constexpr int mrIgnore = 5;
inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;
inline constexpr int mrClose = 8;
inline constexpr int mrHelp = 9;
inline constexpr int mrAll = 12;
inline constexpr int mrNoToAll = 13;
inline constexpr int mrYesToAll = 14;

// The application's main window; nullptr until registered or once destroyed.
void SetMainWindow(QWidget* window);
QWidget* MainWindow();

// The owner a dialog gets now: the active modal dialog, else the main window;
// nullptr when there is neither.
QWidget* ModalOwner();

// The screen dialogs open on: the main window's, else the primary screen.
QScreen* DialogScreen();

// Top-left corner that centres a window of the given size in area; a window
// larger than the area keeps its top-left corner inside it.
QPoint CenteredPosition(QSize size, const QRect& area);

// Shows form modally under the rule: owner as ModalOwner (never form itself),
// application-modal, centred on DialogScreen's work area. The window is
// created before it is placed, so its frame counts where the platform knows
// it then; a window manager that adds its frame only when the window appears
// moves it by that frame. Returns the result
// of exec(). The form's parent before the call is put back afterwards unless
// the form was deleted while it was shown.
int ShowDialogModal(QDialog& form);

// Gives form its owner before the program shows it modally itself: parent,
// or when parent is nullptr or form, the active modal dialog, else the main
// window. The form stays a window; position and screen are left as they are.
void SetModalPopupParent(QWidget& form, QWidget* parent = nullptr);

// Dialog base units of a font: the average width of the 52 letters A to Z
// and a to z (truncated) and the height of that text.
QSize GetAveCharSize(const QFont& font);

// a * b / c rounded half away from zero, as dialog units are scaled.
int MulDiv(int a, int b, int c);

}  // namespace varnis::base
