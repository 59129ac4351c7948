/*
 * Builds message boxes and a one-line input form as Qt dialogs and shows them modally. The two
 * Create functions only assemble a dialog and pass its ownership to the caller; ShowAndFree then
 * shows it, lets a callback read the widgets while they still exist, and deletes it. Buttons end a
 * dialog through done() with a modal result, and Escape or the close button reach the same call
 * through reject(). Object names given to the widgets are how the input text is found again
 * afterwards.
 */
#include "base/message_boxes.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

#include "base/dialogs.h"
#include "base/platform_texts.h"

namespace varnis::base {

namespace {

struct ButtonKind {
  TMsgDlgBtn button;
  const char* text;
  int modalResult;  // mrNone: the button does not close the dialog
};

// In the order the buttons are laid out.
constexpr std::array<ButtonKind, 12> kButtons{{
    {TMsgDlgBtn::mbYes, dialog_texts::kYes, mrYes},
    {TMsgDlgBtn::mbNo, dialog_texts::kNo, mrNo},
    {TMsgDlgBtn::mbOK, dialog_texts::kOK, mrOk},
    {TMsgDlgBtn::mbCancel, dialog_texts::kCancel, mrCancel},
    {TMsgDlgBtn::mbAbort, dialog_texts::kAbort, mrAbort},
    {TMsgDlgBtn::mbRetry, dialog_texts::kRetry, mrRetry},
    {TMsgDlgBtn::mbIgnore, dialog_texts::kIgnore, mrIgnore},
    {TMsgDlgBtn::mbAll, dialog_texts::kAll, mrAll},
    {TMsgDlgBtn::mbNoToAll, dialog_texts::kNoToAll, mrNoToAll},
    {TMsgDlgBtn::mbYesToAll, dialog_texts::kYesToAll, mrYesToAll},
    {TMsgDlgBtn::mbHelp, dialog_texts::kHelp, mrNone},
    {TMsgDlgBtn::mbClose, dialog_texts::kClose, mrClose},
}};

// A dialog whose Escape key and close button answer a chosen modal result.
class TStandardForm : public QDialog {
 public:
  explicit TStandardForm(int escapeResult) : escape_result_(escapeResult) {}
  // QDialog routes Escape and the window's close button through reject(), which by itself would
  // finish with QDialog::Rejected rather than the chosen result.
  void reject() override { done(escape_result_); }

 private:
  int escape_result_;
};

QString Caption(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning: return QString::fromUtf8(dialog_texts::kWarning);
    case TMsgDlgType::mtError: return QString::fromUtf8(dialog_texts::kError);
    case TMsgDlgType::mtInformation: return QString::fromUtf8(dialog_texts::kInformation);
    case TMsgDlgType::mtConfirmation: return QString::fromUtf8(dialog_texts::kConfirmation);
    case TMsgDlgType::mtCustom: break;
  }
  return QGuiApplication::applicationDisplayName();
}

// The standard icon of a type; none for mtCustom.
QStyle::StandardPixmap IconOf(TMsgDlgType type, bool& has) {
  has = true;
  switch (type) {
    case TMsgDlgType::mtWarning: return QStyle::SP_MessageBoxWarning;
    case TMsgDlgType::mtError: return QStyle::SP_MessageBoxCritical;
    case TMsgDlgType::mtInformation: return QStyle::SP_MessageBoxInformation;
    case TMsgDlgType::mtConfirmation: return QStyle::SP_MessageBoxQuestion;
    case TMsgDlgType::mtCustom: break;
  }
  // The pixmap returned below only fills the return value; callers must test has before using it.
  has = false;
  return QStyle::SP_MessageBoxInformation;
}

QPushButton* MakeButton(QWidget* parent, const QString& text, const QString& name) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  // Buttons in a QDialog are auto-default unless told otherwise, and the focused one would then
  // take over Enter. Switched off, Enter stays with the button that gets setDefault.
  button->setAutoDefault(false);
  return button;
}

// Shows a dialog that the caller handed over and deletes it afterwards, also
// when something deleted it while it was shown.
template <class Read>
int ShowAndFree(std::unique_ptr<QDialog> form, Read read) {
  // Ownership leaves the unique_ptr here, since it would delete the dialog a second time if
  // something else had already done so. The QPointer turns null in that case, and read is then
  // skipped while the result is still returned.
  QPointer<QDialog> guard(form.release());
  const int result = ShowDialogModal(*guard);
  if (guard) {
    read(*guard, result);
    delete guard.data();
  }
  return result;
}

}  // namespace

std::unique_ptr<QDialog> CreateMessageDialog(const QString& message, TMsgDlgType type,
                                             TMsgDlgButtons buttons) {
  // At least one button is needed, because defaultButton is dereferenced below.
  if (buttons.Empty()) buttons = {TMsgDlgBtn::mbOK};
  // Escape answers Cancel, else No, else OK, depending on which is present: Yes and No give mrNo.
  // A set with none of the three, such as Abort, Retry and Ignore, still answers mrCancel although
  // no such button is shown.
  int escape = mrCancel;
  if (buttons.Has(TMsgDlgBtn::mbCancel)) {
    escape = mrCancel;
  } else if (buttons.Has(TMsgDlgBtn::mbNo)) {
    escape = mrNo;
  } else if (buttons.Has(TMsgDlgBtn::mbOK)) {
    escape = mrOk;
  }

  auto form = std::make_unique<TStandardForm>(escape);
  form->setWindowTitle(Caption(type));

  auto* text = new QLabel(form.get());
  text->setObjectName(QStringLiteral("Message"));
  // Markup in the message is shown literally instead of being interpreted.
  text->setTextFormat(Qt::PlainText);
  text->setText(message);
  text->setWordWrap(true);
  // Long lines wrap at half the screen's width, short ones keep their width.
  const QScreen* screen = DialogScreen();
  const int maxWidth = screen ? screen->availableGeometry().width() / 2 : 400;
  // Each line is measured separately, as horizontalAdvance does not break at newlines. On a screen
  // 1920 wide the cap is 960: a widest line of 300 gives a minimum width of 300, one of 1500 gives
  // 960 and wraps.
  int widest = 0;
  const QFontMetrics metrics(text->font());
  for (const QString& line : message.split(QLatin1Char('\n')))
    widest = std::max(widest, metrics.horizontalAdvance(line));
  text->setMinimumWidth(std::min(widest, maxWidth));

  auto* top = new QHBoxLayout;
  bool hasIcon = false;
  const QStyle::StandardPixmap icon = IconOf(type, hasIcon);
  if (hasIcon) {
    auto* iconLabel = new QLabel(form.get());
    const int size = form->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, form.get());
    iconLabel->setPixmap(form->style()->standardIcon(icon, nullptr, form.get()).pixmap(size, size));
    iconLabel->setAlignment(Qt::AlignTop);
    top->addWidget(iconLabel);
  }
  top->addWidget(text, 1);

  auto* row = new QHBoxLayout;
  row->addStretch(1);
  QPushButton* defaultButton = nullptr;
  QPushButton* firstButton = nullptr;
  // The click handlers capture this raw pointer, which stays valid when form is moved out to the
  // caller.
  QDialog* dialog = form.get();
  for (const ButtonKind& kind : kButtons) {
    if (!buttons.Has(kind.button)) continue;
    auto* button = MakeButton(dialog, QString::fromUtf8(kind.text),
                              QStringLiteral("Button%1").arg(static_cast<int>(kind.button)));
    button->setProperty("modalResult", kind.modalResult);
    if (kind.modalResult != mrNone) {
      const int result = kind.modalResult;
      QObject::connect(button, &QPushButton::clicked, dialog, [dialog, result] { dialog->done(result); });
    }
    if (!firstButton) firstButton = button;
    // OK takes precedence over Yes whatever their order in the table.
    if (kind.button == TMsgDlgBtn::mbOK || (kind.button == TMsgDlgBtn::mbYes && !buttons.Has(TMsgDlgBtn::mbOK)))
      defaultButton = button;
    row->addWidget(button);
  }
  row->addStretch(1);
  // Without OK or Yes the leftmost button is the default, for example Abort among Abort, Retry and
  // Ignore.
  if (!defaultButton) defaultButton = firstButton;
  defaultButton->setDefault(true);
  defaultButton->setFocus();

  auto* layout = new QVBoxLayout(dialog);
  // The dialog follows the layout's size hint and cannot be resized by the user.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addLayout(top);
  layout->addLayout(row);
  return form;
}

int MessageDlg(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons, int /*helpContext*/) {
  return ShowAndFree(CreateMessageDialog(message, type, buttons), [](QDialog&, int) {});
}

void ShowMessage(const QString& message) {
  MessageDlg(message, TMsgDlgType::mtCustom, {TMsgDlgBtn::mbOK});
}

std::unique_ptr<QDialog> CreateInputQueryForm(const QString& caption, const QString& prompt,
                                              const QString& value) {
  auto form = std::make_unique<TStandardForm>(mrCancel);
  QDialog* dialog = form.get();
  dialog->setWindowTitle(caption);

  // Positions are in dialog units, a quarter of the average character width and an eighth of its
  // height. With 8 by 16 characters, horizontal(164) is 328 pixels and vertical(14) is 28.
  const QSize units = GetAveCharSize(dialog->font());
  auto horizontal = [&](int n) { return MulDiv(n, units.width(), 4); };
  auto vertical = [&](int n) { return MulDiv(n, units.height(), 8); };

  auto* label = new QLabel(dialog);
  label->setObjectName(QStringLiteral("Prompt"));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setText(prompt);
  const QFontMetrics metrics(label->font());
  const int maxWidth = horizontal(164);
  // The rectangle is made very tall so that only its width limits the wrapping.
  const QRect textRect = metrics.boundingRect(QRect(0, 0, maxWidth, 1 << 20),
                                              Qt::AlignLeft | Qt::TextWordWrap, prompt);
  // The font height is the lower bound, so an empty prompt still occupies one line.
  label->setGeometry(horizontal(8), vertical(8), std::min(textRect.width(), maxWidth),
                     std::max(textRect.height(), metrics.height()));

  auto* edit = new QLineEdit(dialog);
  edit->setObjectName(QStringLiteral("Value"));
  // A longer value than the usual limit is kept whole, never cut.
  edit->setMaxLength(std::max<int>(255, static_cast<int>(value.size())));
  // Must follow setMaxLength, because QLineEdit truncates text to the limit in force.
  edit->setText(value);
  edit->selectAll();
  // QRect::bottom() is the last row inside the rectangle, hence the + 1 before the gap of 5: a
  // label at 16 with height 20 has bottom 35, and the edit starts at 41.
  edit->setGeometry(label->x(), label->geometry().bottom() + 1 + 5, maxWidth, edit->sizeHint().height());

  const int buttonTop = edit->geometry().bottom() + 1 + 15;
  auto* ok = MakeButton(dialog, QString::fromUtf8(dialog_texts::kOK), QStringLiteral("OK"));
  // Both buttons are centred in the 180 units of the form: 38 + 50, a gap of 4, then 92 + 50 =
  // 142, leaving 38 on the right.
  ok->setGeometry(horizontal(38), buttonTop, horizontal(50), vertical(14));
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, dialog, [dialog] { dialog->done(mrOk); });
  auto* cancel = MakeButton(dialog, QString::fromUtf8(dialog_texts::kCancel), QStringLiteral("Cancel"));
  cancel->setGeometry(horizontal(92), buttonTop, horizontal(50), vertical(14));
  QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(mrCancel); });

  dialog->setFixedSize(horizontal(180), ok->geometry().bottom() + 1 + 13);
  edit->setFocus();
  return form;
}

bool InputQuery(const QString& caption, const QString& prompt, QString& value) {
  QString edited;
  bool read = false;  // false too when the form died while it was shown
  // The text has to be copied inside the callback, since the edit field is deleted with the form
  // before ShowAndFree returns.
  ShowAndFree(CreateInputQueryForm(caption, prompt, value), [&](QDialog& form, int result) {
    if (result != mrOk) return;
    edited = form.findChild<QLineEdit*>(QStringLiteral("Value"))->text();
    read = true;
  });
  if (!read) return false;
  // The caller's value changes only after OK; an emptied field counts as an answer and returns
  // true.
  value = edited;
  return true;
}

QString InputBox(const QString& caption, const QString& prompt, const QString& defaultValue) {
  QString value = defaultValue;
  // Cancelling and confirming the unchanged default give the same text; callers that must tell
  // them apart need InputQuery.
  return InputQuery(caption, prompt, value) ? value : defaultValue;
}

}  // namespace varnis::base
