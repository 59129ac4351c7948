/*
 * Paints the command icons and the tree pictures in code, so no image files are needed.
 * CommandIcon has Draw paint the same glyph at two sizes and bundles the results; TreeImage works
 * apart from it and picks shape, colour and edge from an index. CommandIcon creates pixmaps, so
 * the Qt GUI application must exist before it is called.
 */
#include "app/src/glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace varnis::app::glyphs {

namespace {

// Pen and brush stay as the last helper or case left them, so each step sets what it needs or
// builds on what the helper before it set. A glyph without a case gives a fully transparent image.
QImage Draw(Glyph glyph, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // All coordinates below are on a 32 by 32 grid. Pen widths scale too: at size 16 a pen of 4
  // draws 2 pixels wide.
  p.scale(size / 32.0, size / 32.0);
  const QColor blue(31, 100, 192), green(40, 150, 60), red(200, 40, 40), orange(230, 150, 20),
      grey(110, 110, 110), paper(250, 250, 250);
  auto sheet = [&](QRectF r, QColor edge) {
    p.setPen(QPen(edge, 1.5));
    p.setBrush(paper);
    p.drawRect(r);
    p.setPen(QPen(grey, 1));
    // For the sheet at (5, 3) sized 18 by 25, lines fall at y = 8, 12, 16, 20 and 24, from x = 8
    // to 20; the limit keeps them off the lower edge.
    for (double y = r.top() + 5; y < r.bottom() - 2; y += 4) p.drawLine(QPointF(r.left() + 3, y), QPointF(r.right() - 3, y));
  };
  auto arrow = [&](QColor c) {
    QPainterPath path;
    path.moveTo(4, 12); path.lineTo(18, 12); path.lineTo(18, 5); path.lineTo(29, 16);
    path.lineTo(18, 27); path.lineTo(18, 20); path.lineTo(4, 20); path.closeSubpath();
    p.setPen(QPen(c.darker(140), 1.5));
    p.setBrush(c);
    p.drawPath(path);
  };
  auto disc = [&](QColor c, const QString& text) {
    p.setPen(QPen(c.darker(150), 1.5));
    p.setBrush(c);
    p.drawEllipse(QRectF(3, 3, 26, 26));
    QFont f(QStringLiteral("DejaVu Sans"), 14, QFont::Bold);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(3, 3, 26, 26), Qt::AlignCenter, text);
  };
  switch (glyph) {
    case Glyph::kSend: arrow(green); break;
    case Glyph::kSendMode: arrow(orange); break;
    case Glyph::kEdit:
      sheet(QRectF(5, 3, 18, 25), blue);
      p.setPen(QPen(orange, 4));
      p.drawLine(QPointF(14, 24), QPointF(28, 8));
      break;
    case Glyph::kCopy:
      sheet(QRectF(4, 3, 16, 20), blue);
      // Drawn second so that its paper fill covers part of the first sheet and looks like it lies
      // in front.
      sheet(QRectF(12, 9, 16, 20), blue);
      break;
    case Glyph::kPaste:
      p.setPen(QPen(QColor(120, 80, 40), 1.5));
      p.setBrush(QColor(200, 150, 90));
      p.drawRoundedRect(QRectF(4, 5, 20, 24), 2, 2);
      sheet(QRectF(12, 11, 16, 18), blue);
      break;
    case Glyph::kDelete:
      p.setPen(QPen(red, 5, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(8, 8, 24, 24);
      p.drawLine(24, 8, 8, 24);
      break;
    case Glyph::kNew:
      sheet(QRectF(6, 3, 18, 25), blue);
      p.setPen(QPen(green, 4));
      p.drawLine(22, 18, 22, 30);
      p.drawLine(16, 24, 28, 24);
      break;
    case Glyph::kRefresh:
      p.setPen(QPen(green, 4));
      p.setBrush(Qt::NoBrush);
      // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. The
      // arc starts at 30 degrees and spans 280, leaving a gap on the right; the arrowhead sits
      // near the start.
      p.drawArc(QRectF(6, 6, 20, 20), 30 * 16, 280 * 16);
      p.setBrush(green);
      p.drawPolygon(QPolygonF({QPointF(22, 2), QPointF(29, 9), QPointF(20, 12)}));
      break;
    case Glyph::kInfo: disc(blue, QStringLiteral("i")); break;
    case Glyph::kHelp: disc(blue, QStringLiteral("?")); break;
    case Glyph::kFolder:
      p.setPen(QPen(QColor(170, 120, 20), 1.5));
      p.setBrush(QColor(250, 205, 90));
      p.drawRect(QRectF(3, 9, 26, 18));
      p.drawRect(QRectF(3, 6, 11, 4));
      break;
    case Glyph::kOptions:
      p.setPen(QPen(grey, 6));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QRectF(8, 8, 16, 16));
      // Eight teeth, 45 degrees apart. Each reaches from 10 to 15 units from the centre and the
      // ring's outer edge lies at 11, so they join without a gap. Save and restore keep the turns
      // from adding up.
      for (int a = 0; a < 8; ++a) {
        p.save();
        p.translate(16, 16);
        p.rotate(a * 45);
        p.fillRect(QRectF(-2, -15, 4, 5), grey);
        p.restore();
      }
      break;
    case Glyph::kOrder:
      p.setPen(QPen(grey, 2.5));
      p.setBrush(Qt::NoBrush);
      p.drawPolyline(QPolygonF({QPointF(2, 6), QPointF(7, 6), QPointF(11, 22), QPointF(26, 22), QPointF(29, 10), QPointF(9, 10)}));
      p.setBrush(grey);
      p.drawEllipse(QRectF(10, 24, 5, 5));
      p.drawEllipse(QRectF(22, 24, 5, 5));
      break;
    case Glyph::kVersion:
      // An empty text leaves the disc plain for the tick drawn over it.
      disc(green, QString());
      p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
      p.drawPolyline(QPolygonF({QPointF(9, 16), QPointF(14, 22), QPointF(23, 10)}));
      break;
    case Glyph::kHotline: disc(orange, QStringLiteral("☎")); break;
    case Glyph::kDiagnosis: disc(red, QStringLiteral("+")); break;
    case Glyph::kDocument: sheet(QRectF(6, 3, 20, 26), blue); break;
    case Glyph::kPrint:
      sheet(QRectF(9, 3, 14, 12), grey);
      // The outline still uses the thin grey pen that sheet left behind. The body comes second and
      // hides the bottom of the paper.
      p.setBrush(grey);
      p.drawRoundedRect(QRectF(3, 13, 26, 12), 2, 2);
      break;
    case Glyph::kExpand:
    case Glyph::kCollapse:
      p.setPen(QPen(grey, 1.5));
      p.setBrush(paper);
      p.drawRect(QRectF(5, 5, 22, 22));
      p.setPen(QPen(blue, 4));
      p.drawLine(10, 16, 22, 16);
      // Both glyphs share the box and the horizontal bar; the vertical bar turns the minus into a
      // plus.
      if (glyph == Glyph::kExpand) p.drawLine(16, 10, 16, 22);
      break;
    case Glyph::kPin:
      p.setPen(QPen(grey, 2));
      p.drawLine(16, 18, 16, 30);
      p.setBrush(red);
      p.drawEllipse(QRectF(8, 2, 16, 16));
      break;
    case Glyph::kShrink:
    case Glyph::kStandard:
      p.setPen(QPen(blue, 2));
      p.setBrush(paper);
      p.drawRect(glyph == Glyph::kShrink ? QRectF(4, 10, 24, 12) : QRectF(4, 4, 24, 24));
      p.fillRect(glyph == Glyph::kShrink ? QRectF(4, 10, 24, 4) : QRectF(4, 4, 24, 5), blue);
      break;
    case Glyph::kExit: arrow(red); break;
    case Glyph::kColumns:
      p.setPen(QPen(grey, 1.5));
      p.setBrush(paper);
      // Boxes start at x = 4, 12 and 20 and are 8 wide, so neighbours share an edge.
      for (int c = 0; c < 3; ++c) p.drawRect(QRectF(4 + c * 8, 5, 8, 22));
      break;
    case Glyph::kAddress:
      p.setPen(QPen(blue, 1.5));
      p.setBrush(paper);
      p.drawRect(QRectF(3, 7, 26, 18));
      p.setBrush(blue);
      p.drawEllipse(QRectF(6, 10, 8, 8));
      break;
    case Glyph::kSymbol:
      p.setPen(QPen(red, 2));
      p.setBrush(QColor(255, 220, 0));
      p.drawPolygon(QPolygonF({QPointF(16, 3), QPointF(29, 27), QPointF(3, 27)}));
      p.setPen(QPen(Qt::black, 3));
      p.drawLine(16, 11, 16, 20);
      p.drawPoint(16, 24);
      break;
    case Glyph::kBook:
      p.setPen(QPen(QColor(120, 40, 40), 1.5));
      p.setBrush(QColor(180, 60, 60));
      p.drawRect(QRectF(6, 3, 20, 26));
      p.fillRect(QRectF(10, 7, 12, 4), paper);
      break;
  }
  return image;
}

}  // namespace

// The small picture is painted afresh at 16 pixels, not scaled down from the large one.
QIcon CommandIcon(Glyph glyph) {
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(Draw(glyph, 32)));
  icon.addPixmap(QPixmap::fromImage(Draw(glyph, 16)));
  return icon;
}

QImage TreeImage(int index) {
  // Base images 0..12 and their selected variants 13..25: a database
  // cylinder, then one coloured marker per level kind.
  static const QColor kColors[13] = {
      QColor(150, 150, 150),                                              // 0 database
      QColor(255, 255, 191), QColor(183, 219, 255), QColor(255, 198, 191), QColor(200, 255, 191),  // 1..4 hazard levels
      QColor(255, 255, 191), QColor(255, 228, 193), QColor(183, 219, 255), QColor(255, 198, 191),  // 5..8 documentation
      QColor(200, 255, 191),                                              // 9 documentation solution
      QColor(210, 225, 245), QColor(170, 200, 240),                       // 10, 11 address groups
      QColor(255, 220, 0),                                                // 12 symbol
  };
  const bool selected = index >= 13;
  // Index 15 becomes base 2, selected. Out-of-range values are clamped, so the colour lookup stays
  // within the table: -1 gives base 0 and 30 gives base 12, selected.
  const int base = std::clamp(selected ? index - 13 : index, 0, 12);
  QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Selection changes only the colour and width of the edge; fill and shape stay those of the base
  // image.
  const QColor edge = selected ? QColor(200, 90, 0) : QColor(90, 90, 90);
  p.setPen(QPen(edge, selected ? 2 : 1));
  p.setBrush(kColors[base]);
  if (base == 0) {
    // The half-unit offsets let a one-pixel edge fill whole pixels instead of blurring across two.
    p.drawRect(QRectF(2.5, 4.5, 11, 9));
    // Comes after the body, so its fill hides the straight top edge and forms the lid.
    p.drawEllipse(QRectF(2.5, 2.5, 11, 4));
  } else if (base == 12) {
    p.drawPolygon(QPolygonF({QPointF(8, 1.5), QPointF(14.5, 14.5), QPointF(1.5, 14.5)}));
  } else {
    p.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 2, 2);
  }
  return image;
}

}  // namespace varnis::app::glyphs
