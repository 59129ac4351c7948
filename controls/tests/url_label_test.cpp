/*
 * Checks which texts a URL label turns into an address and how the label reacts to clicks and to
 * the mouse passing over it. The address table calls UrlForOpening directly, while the widget
 * tests send Qt events to a label or call its Click. The label's opener and OnClick append to one
 * list of strings, so a test can compare what happened and in which order without starting a
 * browser. Hover effects depend on the caption that SetUp gives the label.
 */
#include "controls/url_label.h"

#include "platform/ui/qt_color.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnis::controls {
namespace {

TEST(UrlForOpening, OnlyWebAndMailAddressesEncoded) {
  struct Case {
    const char* text;
    const char* expected;  // fully encoded; nullptr = refused
  } cases[] = {
      {"http://example.org/a b", "http://example.org/a%20b"},
      {"https://example.org/?q=\xC3\xBC&x=1", "https://example.org/?q=%C3%BC&x=1"},
      {"  HTTP://Example.org/  ", "http://example.org/"},
      {"www.bg-bau.de", "http://www.bg-bau.de"},
      {"mailto:info@example.org", "mailto:info@example.org"},
      {"info@ortelan.example", "mailto:info@ortelan.example"},
      {" Info.Team@ortelan.example ", "mailto:Info.Team@ortelan.example"},
      {"info@ortelan.example?subject=Guten Tag",
       "mailto:info@ortelan.example?subject=Guten%20Tag"},
      {"www.example.org/@team", "http://www.example.org/@team"},
      {"http://user@example.org/", "http://user@example.org/"},
      {"info@", nullptr},
      {"mailto:info@example.org?subject=Frage zur Pr\xC3\xBC" "fung",
       "mailto:info@example.org?subject=Frage%20zur%20Pr%C3%BC" "fung"},
      {"", nullptr},
      {"   ", nullptr},
      {"mailto:", nullptr},
      {"file:///etc/passwd", nullptr},
      {"/usr/bin/xterm", nullptr},
      {"C:\\Windows\\notepad.exe", nullptr},
      {"javascript:alert(1)", nullptr},
      {"ftp://example.org/file", nullptr},
      {"smb://server/share", nullptr},
      {"http:///no-host", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<QUrl> url = UrlForOpening(QString::fromUtf8(c.text));
    if (c.expected == nullptr) {
      // The message is evaluated only when the expectation fails, which is when url holds a value,
      // so the dereference never meets an empty optional.
      EXPECT_FALSE(url) << c.text << " gave " << url->toString().toStdString();
    } else {
      // Ends the test on a refused address, because the next line dereferences url.
      ASSERT_TRUE(url) << c.text;
      EXPECT_EQ(url->toString(QUrl::FullyEncoded).toStdString(), c.expected) << c.text;
    }
  }
}

class UrlLabelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    label.setText("info@example.org");
    // The click at (10, 10) falls inside this size, the release at (500, 10) outside it.
    label.resize(120, 20);
    label.SetUrlOpener([this](const QUrl& url) {
      events.push_back("open " + url.toString(QUrl::FullyEncoded).toStdString());
    });
    label.OnClick = [this] { events.push_back("click"); };
  }
  void ClickAt(QPoint p) {
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      // The buttons argument is the state after the event: left is held after the press, nothing
      // after the release.
      QMouseEvent e(type, p, label.mapToGlobal(p), Qt::LeftButton,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                    Qt::NoModifier);
      QApplication::sendEvent(&label, &e);
    }
  }
  void Enter() {
    QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&label, &e);
  }
  void Leave() {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(&label, &e);
  }
  QColor TextColor() const { return label.palette().color(QPalette::WindowText); }

  TURLLabel label;
  std::vector<std::string> events;
};

TEST_F(UrlLabelTest, ClickRunsOnClickThenOpensTheEncodedAddress) {
  label.SetURL("mailto:info@example.org?subject=Guten Tag");
  ClickAt(QPoint(10, 10));
  EXPECT_EQ(events, (std::vector<std::string>{
                        "click", "open mailto:info@example.org?subject=Guten%20Tag"}));
}

TEST_F(UrlLabelTest, RefusedAddressOnlyClicks) {
  for (const char* url : {"", "file:///etc/passwd", "/bin/sh"}) {
    // The list lives through the whole loop; without this the second address would see two clicks.
    events.clear();
    label.SetURL(url);
    label.Click();
    EXPECT_EQ(events, std::vector<std::string>{"click"}) << url;
  }
}

TEST_F(UrlLabelTest, ReleaseOutsideDoesNotClick) {
  label.SetURL("http://example.org");
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), label.mapToGlobal(QPointF(10, 10)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&label, &press);
  // Sent to the label although x = 500 lies past its width of 120, because Qt delivers a release
  // to the widget that took the press.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(500, 10),
                      label.mapToGlobal(QPointF(500, 10)), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(&label, &release);
  EXPECT_TRUE(events.empty());
}

TEST_F(UrlLabelTest, LooksLikeALinkWhileTheMouseIsOver) {
  EXPECT_TRUE(label.font().bold());
  EXPECT_TRUE(label.font().underline());
  EXPECT_EQ(label.URLColor(), varnis::platform::clBlue);
  const QColor before = TextColor();
  Enter();
  EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(TextColor(), varnis::platform::ToQColor(varnis::platform::clBlue));
  Leave();
  EXPECT_EQ(label.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(TextColor(), before);
}

TEST_F(UrlLabelTest, EmptyCaptionKeepsCursorAndColour) {
  label.setText("");
  const QColor before = TextColor();
  Enter();
  // Qt sets this attribute in setCursor, so it shows that no cursor was chosen at all; comparing
  // the shape could not tell that from an explicit arrow.
  EXPECT_FALSE(label.testAttribute(Qt::WA_SetCursor));
  EXPECT_EQ(TextColor(), before);
  Leave();
  EXPECT_EQ(TextColor(), before);
}

}  // namespace
}  // namespace varnis::controls
