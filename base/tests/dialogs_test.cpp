/*
 * Checks who owns a modal box or query, where it appears, what its buttons answer and how the
 * input form is laid out. The fixture shows and registers a main window. A test queues an action
 * with WhenShown and then makes the blocking call; the action runs in the dialog's event loop,
 * copies out what is to be compared and ends the dialog so that the call returns. The plain tests
 * below build dialogs without showing them and read their state directly.
 */
#include "base/dialogs.h"
#include "base/message_boxes.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace varnis::base {
namespace {

// The lookup goes by object name, "Button" plus the number of the enum value, so it does not
// depend on the caption. It gives null when there is no such button; callers ask for buttons the
// dialog is expected to have.
QPushButton* Button(QWidget& dialog, TMsgDlgBtn b) {
  return dialog.findChild<QPushButton*>(QStringLiteral("Button%1").arg(static_cast<int>(b)));
}

// The message boxes and queries are shown for real (exec in the offscreen
// platform); the test acts on a dialog from a zero-interval timer that fires
// inside the dialog's own event loop as soon as the dialog is the active
// modal window.
class ModalRule : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = std::make_unique<QWidget>();
    main_->setWindowTitle("Hauptfenster");
    main_->setGeometry(40, 30, 500, 400);
    main_->show();
    SetMainWindow(main_.get());
    // Keeps a broken test from waiting for ever: closes whatever is still
    // open. Never fires in a passing run.
    watchdog_.setSingleShot(true);
    QObject::connect(&watchdog_, &QTimer::timeout, [] {
      // ADD_FAILURE marks the test as failed without leaving the lambda, so the loop still runs.
      // Each done() uncovers the next modal dialog below, which unblocks nested calls from the
      // innermost outwards.
      ADD_FAILURE() << "a dialog was left open";
      while (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) modal->done(mrNone);
    });
    // Milliseconds, so 30 seconds for the whole test, not for each dialog.
    watchdog_.start(30000);
  }
  // Deleting the timers also ends one that still waits for a dialog. Its action may refer to
  // locals of the test body, which are gone by now.
  void TearDown() override {
    watchdog_.stop();
    SetMainWindow(nullptr);
    timers_.clear();
  }

  // Runs action on the next modal dialog shown above the present one.
  void WhenShown(std::function<void(QDialog&)> action) {
    // Taken when WhenShown is called, not when the timer fires. Inside an action the present
    // dialog is still the active one and has to be passed over; outside any dialog this is null
    // and the first modal dialog matches.
    QWidget* below = QApplication::activeModalWidget();
    auto timer = std::make_unique<QTimer>();
    QTimer* t = timer.get();
    t->setInterval(0);
    // The action is copied into the lambda, but what it captured by reference must live until the
    // dialog has been handled.
    QObject::connect(t, &QTimer::timeout, [t, below, action] {
      auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!modal || modal == below || !modal->isVisible()) return;
      // One call of WhenShown serves one dialog. A timer left running could act again on a later
      // one.
      t->stop();
      action(*modal);
    });
    t->start();
    timers_.push_back(std::move(timer));
  }

  QRect WorkArea() const { return main_->screen()->availableGeometry(); }

  std::unique_ptr<QWidget> main_;
  QTimer watchdog_;
  // The lambdas hold the raw address of their timer, so each timer lives on the heap, where growth
  // of the vector does not move it.
  std::vector<std::unique_ptr<QTimer>> timers_;
};

TEST_F(ModalRule, BoxFromTheMainWindowIsOwnedByItAndCentred) {
  QWidget* owner = nullptr;
  QRect frame;
  QString caption;
  // Owner, frame and caption are read while the box is open, because MessageDlg hands back no more
  // than the answer.
  WhenShown([&](QDialog& box) {
    owner = box.parentWidget();
    frame = box.frameGeometry();
    caption = box.windowTitle();
    EXPECT_TRUE(box.isModal());
    Button(box, TMsgDlgBtn::mbOK)->click();
  });
  EXPECT_EQ(MessageDlg("Die Datei fehlt.", TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK}), mrOk);
  EXPECT_EQ(owner, main_.get());
  EXPECT_EQ(caption, "Warnung");
  // The expected corner is computed from the frame the box really had, so the check does not
  // depend on font or border sizes.
  EXPECT_EQ(frame.topLeft(), CenteredPosition(frame.size(), WorkArea()));
}

TEST_F(ModalRule, BoxesFromInsideAModalDialogAreOwnedByIt) {
  QDialog outer;
  outer.resize(300, 200);
  // These start with values other than the expected ones, so an action that did not run cannot
  // pass unnoticed.
  QWidget* outerOwner = nullptr;
  QWidget* boxOwner = nullptr;
  QWidget* queryOwner = nullptr;
  QRect boxFrame;
  int boxResult = -1;
  bool queryResult = false;
  QString value = "alt";
  // This action runs inside the event loop of the outer dialog. Each inner WhenShown stands
  // directly before its blocking call, while outer is the active modal window, so it waits for the
  // dialog opened above outer.
  WhenShown([&](QDialog& dialog) {
    outerOwner = dialog.parentWidget();
    WhenShown([&](QDialog& box) {
      boxOwner = box.parentWidget();
      boxFrame = box.frameGeometry();
      Button(box, TMsgDlgBtn::mbYes)->click();
    });
    boxResult = MessageDlg("Speichern?", TMsgDlgType::mtConfirmation, mbYesNo);
    WhenShown([&](QDialog& query) {
      queryOwner = query.parentWidget();
      query.findChild<QLineEdit*>("Value")->setText("neu");
      query.findChild<QPushButton*>("OK")->click();
    });
    queryResult = InputQuery("Name", "Neuer Name:", value);
    // Ends the outer event loop; without it ShowDialogModal would wait until the watchdog steps
    // in.
    dialog.done(mrOk);
  });
  EXPECT_EQ(ShowDialogModal(outer), mrOk);
  EXPECT_EQ(outerOwner, main_.get());
  EXPECT_EQ(boxOwner, &outer);
  EXPECT_EQ(boxResult, mrYes);
  // Centred on the main window's screen, not on the dialog that owns it.
  EXPECT_EQ(boxFrame.topLeft(), CenteredPosition(boxFrame.size(), WorkArea()));
  EXPECT_EQ(queryOwner, &outer);
  EXPECT_TRUE(queryResult);
  EXPECT_EQ(value, "neu");
  // The caller's dialog gets its own parent back.
  EXPECT_EQ(outer.parentWidget(), nullptr);
  EXPECT_TRUE(outer.isWindow());
}

TEST_F(ModalRule, BoxFromAnotherModelessWindowIsOwnedByTheMainWindow) {
  // This window is visible and activated but not modal, so being active must not make it the
  // owner.
  QWidget palette;
  palette.setWindowTitle("Werkzeuge");
  palette.show();
  palette.activateWindow();
  QWidget* owner = nullptr;
  WhenShown([&](QDialog& box) {
    owner = box.parentWidget();
    box.reject();
  });
  ShowMessage("Hinweis");
  EXPECT_EQ(owner, main_.get());
}

TEST_F(ModalRule, WithoutMainWindowABoxHasNoOwnerAndUsesThePrimaryScreen) {
  // The window of the fixture still exists and is visible; what counts is that it is no longer
  // registered.
  SetMainWindow(nullptr);
  // Null is the expected result here, so the variable starts with something else.
  QWidget* owner = main_.get();
  QRect frame;
  WhenShown([&](QDialog& box) {
    owner = box.parentWidget();
    frame = box.frameGeometry();
    box.reject();
  });
  ShowMessage("Hinweis");
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(frame.topLeft(),
            CenteredPosition(frame.size(), QGuiApplication::primaryScreen()->availableGeometry()));

  // Deleting the registered window must clear the registration by itself, or MainWindow() would
  // give a dangling pointer.
  auto* window = new QWidget;
  SetMainWindow(window);
  EXPECT_EQ(MainWindow(), window);
  delete window;
  EXPECT_EQ(MainWindow(), nullptr);
}

TEST_F(ModalRule, PopupParentFollowsTheRule) {
  QDialog other;  // declared first: it outlives its child form
  QDialog form;
  SetModalPopupParent(form, &form);  // as without a parent
  EXPECT_EQ(form.parentWidget(), main_.get());
  // QWidget::setParent called with just a parent drops the window type and would embed the form in
  // its parent, so isWindow is checked after each change.
  EXPECT_TRUE(form.isWindow());

  SetModalPopupParent(form, &other);
  EXPECT_EQ(form.parentWidget(), &other);
  EXPECT_TRUE(form.isWindow());

  QDialog outer;
  QWidget* chosen = nullptr;
  WhenShown([&](QDialog& dialog) {
    // Inner is destroyed when the action returns, before its parent; just the parent's address is
    // kept. Without a second argument the active modal dialog is chosen.
    QDialog inner;
    SetModalPopupParent(inner);
    chosen = inner.parentWidget();
    dialog.reject();
  });
  ShowDialogModal(outer);
  EXPECT_EQ(chosen, &outer);
}

TEST_F(ModalRule, DialogCentringAndScaling) {
  // Half the free space is added to the corner of the area: (800 - 200) / 2 = 300, and 1920 +
  // (1280 - 200) / 2 = 2460. An odd rest is rounded down, 599 / 2 giving 299. A dialog larger than
  // the area starts at the area's corner, not at a negative offset.
  const struct {
    QSize size;
    QRect area;
    QPoint expected;
  } centre[] = {
      {{200, 100}, {0, 0, 800, 600}, {300, 250}},
      {{201, 101}, {0, 0, 800, 600}, {299, 249}},
      {{200, 100}, {1920, 24, 1280, 1000}, {2460, 474}},
      {{900, 700}, {0, 20, 800, 600}, {0, 20}},  // larger than the area
  };
  for (const auto& c : centre) EXPECT_EQ(CenteredPosition(c.size, c.area), c.expected);

  // The product is divided and rounded to the nearest whole number, halves away from zero: 15 / 4
  // = 3.75 gives 4, 6 / 4 = 1.5 gives 2 and -1.5 gives -2. A divisor of zero gives -1.
  const struct {
    int a, b, c, expected;
  } muldiv[] = {
      {8, 7, 4, 14}, {164, 7, 4, 287}, {5, 3, 4, 4}, {2, 3, 4, 2},
      {1, 1, 4, 0},  {-2, 3, 4, -2},  {14, 15, 8, 26}, {1, 2, 0, -1},
  };
  for (const auto& m : muldiv) EXPECT_EQ(MulDiv(m.a, m.b, m.c), m.expected) << m.a << "*" << m.b << "/" << m.c;

  QFont font("DejaVu Sans", 9);
  const QFontMetrics metrics(font);
  const QString letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const QSize units = GetAveCharSize(font);
  // Together the two bounds say that the width is the advance of the 52 letters divided by 52 and
  // rounded down. An advance of 380 would have to give 7, since 364 <= 380 < 416.
  EXPECT_LE(units.width() * 52, metrics.horizontalAdvance(letters));
  EXPECT_GT((units.width() + 1) * 52, metrics.horizontalAdvance(letters));
  EXPECT_EQ(units.height(), metrics.height());
}

TEST(MessageDialog, CaptionsButtonsAndAnswers) {
  const struct {
    TMsgDlgType type;
    const char* caption;
  } captions[] = {
      {TMsgDlgType::mtWarning, "Warnung"},
      {TMsgDlgType::mtError, "Fehler"},
      {TMsgDlgType::mtInformation, "Information"},
      {TMsgDlgType::mtConfirmation, "Bestätigung"},
  };
  for (const auto& c : captions) {
    EXPECT_EQ(CreateMessageDialog("x", c.type, {TMsgDlgBtn::mbOK})->windowTitle(), c.caption);
  }

  const struct {
    const char* name;
    // The order in which a row names its buttons does not matter: the row that begins with mbClose
    // expects that button last.
    TMsgDlgButtons buttons;
    std::vector<QString> texts;  // in layout order
    TMsgDlgBtn defaultButton;
    // Yes/no answers mrNo and a lone OK answers mrOk. Abort/retry/ignore has no Cancel button and
    // still gives mrCancel.
    int escape;
  } sets[] = {
      {"yes/no", mbYesNo, {"&Ja", "&Nein"}, TMsgDlgBtn::mbYes, mrNo},
      {"yes/no/cancel", mbYesNoCancel, {"&Ja", "&Nein", "Abbrechen"}, TMsgDlgBtn::mbYes, mrCancel},
      {"ok/cancel", mbOKCancel, {"OK", "Abbrechen"}, TMsgDlgBtn::mbOK, mrCancel},
      {"ok", {TMsgDlgBtn::mbOK}, {"OK"}, TMsgDlgBtn::mbOK, mrOk},
      {"abort/retry/ignore", mbAbortRetryIgnore, {"&Abbrechen", "&Wiederholen", "&Ignorieren"},
       TMsgDlgBtn::mbAbort, mrCancel},
      {"all of them",
       {TMsgDlgBtn::mbClose, TMsgDlgBtn::mbHelp, TMsgDlgBtn::mbYesToAll, TMsgDlgBtn::mbNoToAll, TMsgDlgBtn::mbAll},
       {"&Alle", "N&ein für alle", "Ja für &alle", "&Hilfe", "&Schließen"},
       TMsgDlgBtn::mbAll, mrCancel},
      {"none gives OK", {}, {"OK"}, TMsgDlgBtn::mbOK, mrOk},
  };
  for (const auto& s : sets) {
    SCOPED_TRACE(s.name);
    auto dialog = CreateMessageDialog("Text", TMsgDlgType::mtCustom, s.buttons);
    // The dialog is not shown, so the layout has to be run by hand; until then the x positions say
    // nothing about the order.
    dialog->layout()->activate();
    std::vector<std::pair<int, QString>> shown;
    for (auto* b : dialog->findChildren<QPushButton*>()) shown.emplace_back(b->x(), b->text());
    // findChildren follows the object tree, not the screen, hence the sort by x.
    std::sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<QString> texts;
    for (const auto& [x, text] : shown) texts.push_back(text);
    EXPECT_EQ(texts, s.texts);
    EXPECT_TRUE(Button(*dialog, s.defaultButton)->isDefault());
    dialog->reject();  // Escape and the window's close button
    EXPECT_EQ(dialog->result(), s.escape);
  }

  // Each button answers its result; Help leaves the dialog open.
  auto dialog = CreateMessageDialog("Text", TMsgDlgType::mtCustom,
                                    {TMsgDlgBtn::mbRetry, TMsgDlgBtn::mbHelp, TMsgDlgBtn::mbClose});
  // Help comes first, while no answer is stored yet, so mrNone afterwards shows that it sets none.
  Button(*dialog, TMsgDlgBtn::mbHelp)->click();
  EXPECT_EQ(dialog->result(), mrNone);
  Button(*dialog, TMsgDlgBtn::mbClose)->click();
  EXPECT_EQ(dialog->result(), mrClose);
  Button(*dialog, TMsgDlgBtn::mbRetry)->click();
  EXPECT_EQ(dialog->result(), mrRetry);
}

TEST(MessageDialog, TextIsShownAsItStands) {
  auto dialog = CreateMessageDialog("<b>a & b</b>", TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
  auto* label = dialog->findChild<QLabel*>("Message");
  ASSERT_NE(label, nullptr);
  // Under the label's default AutoText, Qt would take the tags for rich text and not show them.
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(label->text(), "<b>a & b</b>");
}

TEST(InputQueryForm, LayoutFollowsTheDialogUnitsOfItsFont) {
  const QString prompt =
      "Bitte geben Sie den neuen Namen des Gewerks ein, so wie er im Katalog erscheinen soll:";
  auto form = CreateInputQueryForm("Umbenennen", prompt, "Rohbau");
  auto* label = form->findChild<QLabel*>("Prompt");
  auto* edit = form->findChild<QLineEdit*>("Value");
  auto* ok = form->findChild<QPushButton*>("OK");
  auto* cancel = form->findChild<QPushButton*>("Cancel");
  ASSERT_TRUE(label && edit && ok && cancel);

  const QFontMetrics metrics(form->font());
  const int dux = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52;
  const int duy = metrics.height();
  // Horizontal units are quarters of the average letter width, vertical ones eighths of the font
  // height; adding half the divisor rounds to nearest. With dux 7, h(164) = 1150 / 4 = 287; with
  // duy 15, v(14) = 214 / 8 = 26.
  auto h = [&](int n) { return (n * dux + 2) / 4; };
  auto v = [&](int n) { return (n * duy + 4) / 8; };

  EXPECT_EQ(form->windowTitle(), "Umbenennen");
  EXPECT_EQ(label->pos(), QPoint(h(8), v(8)));
  EXPECT_LE(label->width(), h(164));
  EXPECT_GT(label->height(), metrics.height());  // this prompt wraps
  EXPECT_EQ(label->height(),
            metrics.boundingRect(QRect(0, 0, h(164), 10000), Qt::TextWordWrap, prompt).height());
  EXPECT_TRUE(label->wordWrap());

  // The gaps of 5, 15 and 13 are plain pixels and do not grow with the font, unlike the h and v
  // distances.
  EXPECT_EQ(edit->geometry(), QRect(h(8), label->y() + label->height() + 5, h(164), edit->sizeHint().height()));
  EXPECT_EQ(edit->maxLength(), 255);
  EXPECT_EQ(edit->text(), "Rohbau");
  EXPECT_EQ(edit->selectedText(), "Rohbau");

  const int top = edit->y() + edit->height() + 15;
  // In units OK spans 38 to 88 and Cancel 92 to 142. With a form 180 wide that leaves 38 on both
  // sides.
  EXPECT_EQ(ok->geometry(), QRect(h(38), top, h(50), v(14)));
  EXPECT_EQ(cancel->geometry(), QRect(h(92), top, h(50), v(14)));
  EXPECT_EQ(ok->text(), "OK");
  EXPECT_EQ(cancel->text(), "Abbrechen");
  EXPECT_TRUE(ok->isDefault());
  EXPECT_EQ(form->size(), QSize(h(180), top + v(14) + 13));

  // A longer value than the usual limit is not cut.
  const QString longValue(300, 'x');
  // QLineEdit cuts text to its maxLength, so the limit of 255 has to give way for a value of 300
  // characters.
  EXPECT_EQ(CreateInputQueryForm("", "", longValue)->findChild<QLineEdit*>("Value")->text(), longValue);
}

TEST_F(ModalRule, InputQueryAnswersOkAndCancel) {
  QString value = "Rohbau";
  WhenShown([](QDialog& query) {
    query.findChild<QLineEdit*>("Value")->setText("Ausbau");
    query.findChild<QPushButton*>("OK")->click();
  });
  EXPECT_TRUE(InputQuery("Umbenennen", "Name:", value));
  EXPECT_EQ(value, "Ausbau");

  // The variable is passed by reference and must keep its earlier text when the query is
  // cancelled, whatever was typed.
  WhenShown([](QDialog& query) {
    query.findChild<QLineEdit*>("Value")->setText("verworfen");
    query.findChild<QPushButton*>("Cancel")->click();
  });
  EXPECT_FALSE(InputQuery("Umbenennen", "Name:", value));
  EXPECT_EQ(value, "Ausbau");

  WhenShown([](QDialog& query) {
    query.findChild<QLineEdit*>("Value")->setText("verworfen");
    query.reject();  // Escape
  });
  EXPECT_FALSE(InputQuery("Umbenennen", "Name:", value));
  EXPECT_EQ(value, "Ausbau");

  // InputBox cannot report a cancel; it gives back the default, just as if that had been
  // confirmed.
  WhenShown([](QDialog& query) { query.reject(); });
  EXPECT_EQ(InputBox("Umbenennen", "Name:", "Vorgabe"), "Vorgabe");
  WhenShown([](QDialog& query) {
    query.findChild<QLineEdit*>("Value")->setText("Eingabe");
    query.findChild<QPushButton*>("OK")->click();
  });
  EXPECT_EQ(InputBox("Umbenennen", "Name:", "Vorgabe"), "Eingabe");
}

}  // namespace
}  // namespace varnis::base
