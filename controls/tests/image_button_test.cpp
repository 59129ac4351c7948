// Size, image choice and clicks of the image buttons.
#include "controls/image_button.h"

#include "controls/align_layout.h"

#include <QAction>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace varnis::controls {
namespace {

// The list holds a single opaque image, so 0 is its only valid index. The caller keeps ownership,
// and the buttons are handed a plain pointer.
std::unique_ptr<TImageList> SolidList(QRgb colour, int size = 16) {
  auto list = std::make_unique<TImageList>(size, size);
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(colour);
  list->Add(image);
  return list;
}

// Sends the event straight to the widget, so the real cursor position plays no part and the button
// need not be shown.
void Hover(QWidget* w, bool enter) {
  if (enter) {
    QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(w, &e);
  } else {
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(w, &e);
  }
}

void Mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  // As in real Qt input, the held buttons include the pressed one during a press but no longer
  // contain it on release.
  QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button,
                type == QEvent::MouseButtonPress ? button : Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

// The colour at the middle of the image the button shows.
QRgb ShownColour(TmxImageButton& b) {
  const QImage img = b.grab().toImage();
  // Samples 4 pixels in from the image's top left corner; the lists are solid, so any point within
  // the image would do. Alpha is forced to full to match qRgb().
  return img.pixel(b.ImageRect().left + 4, b.ImageRect().top + 4) | 0xFF000000u;
}

// Expected sizes start from the default 25 x 25. An auto-sized side is the image plus a margin of
// 2 at both ends: 16 + 4 = 20, or just 4 without an image. Right justification and alTop keep the
// width, alLeft keeps the height.
struct SizeCase {
  const char* name;
  TAlignment alignment;
  TAlign align;
  bool withImage;
  int w, h;
};

TEST(ImageButtonSize, AutoSizeFollowsImageMarginAndAlignment) {
  const SizeCase cases[] = {
      {"left", TAlignment::taLeftJustify, TAlign::alNone, true, 20, 20},
      {"right keeps the width", TAlignment::taRightJustify, TAlign::alNone, true, 25, 20},
      {"top aligned changes only the height", TAlignment::taLeftJustify, TAlign::alTop, true, 25, 20},
      {"left aligned changes only the width", TAlignment::taLeftJustify, TAlign::alLeft, true, 20, 25},
      {"no image", TAlignment::taLeftJustify, TAlign::alNone, false, 4, 4},
  };
  auto list = SolidList(qRgb(255, 0, 0));
  for (const SizeCase& c : cases) {
    TmxImageButton b;
    EXPECT_EQ(b.width(), 25);
    EXPECT_EQ(b.height(), 25);
    b.SetNormal(list.get());
    // Index -1 means no image even though a list is assigned.
    b.SetImageIndex(c.withImage ? 0 : -1);
    b.SetAlignment(c.alignment);
    SetAlign(&b, c.align);
    b.SetAutoSize(true);
    b.UpdateLayout();
    EXPECT_EQ(b.width(), c.w) << c.name;
    EXPECT_EQ(b.height(), c.h) << c.name;
  }
}

TEST(ImageButtonImages, HoverAndDisabledChooseTheirLists) {
  auto normal = SolidList(qRgb(255, 0, 0));
  auto hot = SolidList(qRgb(0, 255, 0));
  auto disabled = SolidList(qRgb(0, 0, 255));
  TmxImageButton b;
  b.SetNormal(normal.get());
  b.SetImageIndex(0);
  EXPECT_EQ(ShownColour(b), qRgb(255, 0, 0));

  Hover(&b, true);
  EXPECT_EQ(ShownColour(b), qRgb(255, 0, 0));  // no Hot list: Normal stays
  // The button is still hovered, so the new list shows without another enter event.
  b.SetHot(hot.get());
  EXPECT_EQ(ShownColour(b), qRgb(0, 255, 0));
  // Taken while the Hot image shows, to prove below that switching to the Disabled image does not
  // move it.
  const TRect place = b.ImageRect();

  b.SetDisabled(disabled.get());
  b.setEnabled(false);
  Hover(&b, true);
  EXPECT_EQ(ShownColour(b), qRgb(0, 0, 255));  // disabled wins over hover
  EXPECT_EQ(b.ImageRect(), place);             // always at the same place
  b.setEnabled(true);
  // No leave event was sent, so enabling itself must clear the hover state; the pointer has to
  // enter again before Hot shows.
  EXPECT_FALSE(b.IsHot());                     // enabling again starts cold

  Hover(&b, true);
  // Destroying the list while it is on display must clear the button's pointer, or the next paint
  // would read freed memory. The image falls back to Normal although no leave event has come.
  hot.reset();  // the list goes away: the button forgets it
  EXPECT_EQ(b.Hot(), nullptr);
  EXPECT_EQ(ShownColour(b), qRgb(255, 0, 0));
  Hover(&b, false);
  EXPECT_FALSE(b.IsHot());
}

TEST(ImageButtonClick, OnlyALeftReleaseOverThePressedButtonClicks) {
  TmxImageButton b;
  int clicks = 0;
  b.OnClick = [&] { ++clicks; };

  Mouse(&b, QEvent::MouseButtonPress, QPoint(5, 5));
  EXPECT_TRUE(b.IsPressed());
  Mouse(&b, QEvent::MouseButtonRelease, QPoint(5, 5));
  EXPECT_FALSE(b.IsPressed());
  EXPECT_EQ(clicks, 1);

  Mouse(&b, QEvent::MouseButtonPress, QPoint(5, 5));
  // x = 40 lies beyond the default width of 25. The event still goes to the button, which ends the
  // press without clicking.
  Mouse(&b, QEvent::MouseButtonRelease, QPoint(40, 5));  // released outside
  EXPECT_FALSE(b.IsPressed());
  EXPECT_EQ(clicks, 1);

  Mouse(&b, QEvent::MouseButtonPress, QPoint(5, 5), Qt::RightButton);
  Mouse(&b, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::RightButton);
  EXPECT_EQ(clicks, 1);
}

TEST(ImageButtonAction, ImageIndexAndClickComeFromTheAction) {
  QAction action;
  action.setProperty("imageIndex", 5);
  int triggered = 0;
  QObject::connect(&action, &QAction::triggered, [&] { ++triggered; });

  TmxImageButton fresh;
  // With true, the action fills in only what the button has not set itself. The unset index is 0,
  // so -1 survives and the 0 below is replaced by 5.
  fresh.SetAction(&action, true);
  EXPECT_EQ(fresh.ImageIndex(), -1);  // -1 is a value of its own here

  TmxImageButton zero;
  zero.SetImageIndex(0);
  zero.SetAction(&action, true);
  EXPECT_EQ(zero.ImageIndex(), 5);  // 0 counts as not set

  TmxImageButton linked;
  // Without the flag the action's index replaces even -1, and later changes to its enabled state
  // carry over.
  linked.SetAction(&action);
  EXPECT_EQ(linked.ImageIndex(), 5);
  action.setEnabled(false);
  EXPECT_FALSE(linked.isEnabled());
  // Enabled again first, because a disabled QAction does not trigger.
  action.setEnabled(true);
  linked.Click();
  EXPECT_EQ(triggered, 1);
}

TEST(ImageButtonVersion, IsFixed) {
  TmxImageButton b;
  b.SetVersion(QStringLiteral("9.9"));
  // The setter has no effect, and the trailing space is part of the value.
  EXPECT_EQ(b.Version(), QStringLiteral("3.17 "));
  EXPECT_TRUE(b.property(kGraphicControlProperty).toBool());
}

}  // namespace
}  // namespace varnis::controls
