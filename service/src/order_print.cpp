/*
 * Paints an order as a form on A4 pages of a paged device and returns the number of pages.
 * Positions are in millimetres, and the writer holds the state shared by all steps: current line,
 * font and page number. Drawing a text does not move the line, so everything side by side is drawn
 * first and NewLines then steps down by the height of the font set at that moment. Page breaks
 * happen only where CheckPage is called, which therefore comes before the texts it protects.
 */
#include "service/order_print.h"

#include <QFont>
#include <QFontMetricsF>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QString>

namespace varnis::service {

namespace {

// Margins in millimetres. The device's own margins are set to zero in PrintOrderForm, so these
// alone keep the text off the paper's edges.
constexpr double kLeft = 20;
constexpr double kRight = 10;
constexpr double kTop = 20;
constexpr double kBottom = 20;
constexpr double kColumn = 120;  // the delivery address, from the paper's left edge

QString Q(const std::string& text) { return QString::fromStdString(text); }

// A writer that keeps a current line position in millimetres and prints
// texts on it, as a banded report does.
class FormWriter {
 public:
  // The painter starts on the device here and ends when the writer is destroyed, so the page
  // layout has to be set beforehand.
  FormWriter(QPagedPaintDevice& device, std::string header)
      : device_(device), painter_(&device), header_(std::move(header)) {
    const QSizeF paper = device.pageLayout().fullRect(QPageLayout::Millimeter).size();
    pageWidth_ = paper.width();
    pageHeight_ = paper.height();
    // An inch has 25.4 mm, so 300 dpi gives about 11.8 dots per millimetre. The horizontal value
    // is used for both directions.
    dotsPerMm_ = device.logicalDpiX() / 25.4;
    y_ = kTop;
    SetFont(10);
  }

  double PageWidth() const { return pageWidth_; }
  double RightMargin() const { return pageWidth_ - kRight; }
  int Pages() const { return page_; }

  // Builds a fresh font each time, so a style not passed is switched off; SetFont(10) is how bold
  // or italic text ends.
  void SetFont(double points, bool bold = false, bool italic = false, bool underline = false) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setItalic(italic);
    font.setUnderline(underline);
    painter_.setFont(font);
  }
  // Width of a text in the current font, in millimetres.
  double TextWidth(const QString& text) const {
    // The metrics are given the device so that the width is in its dots and can be divided by
    // dotsPerMm_.
    return QFontMetricsF(painter_.font(), &device_).horizontalAdvance(text) / dotsPerMm_;
  }

  // Texts stand on the current line with their top at the line's top.
  void Left(double x, const QString& text) { Draw(x, text, Qt::AlignLeft); }
  void Right(double x, const QString& text) { Draw(x, text, Qt::AlignRight); }
  // Centres on the whole paper, not between the unequal margins.
  void Center(const QString& text) { Draw((pageWidth_ - TextWidth(text)) / 2, text, Qt::AlignLeft); }

  void NewLines(int count = 1) {
    for (int i = 0; i < count; ++i) y_ += LineHeight();
  }
  // A new page when the current position has reached the bottom margin.
  void CheckPage() {
    // Tests room for one line in the current font. On A4 a line may end at 277 mm at the latest,
    // which is 297 less the bottom margin of 20.
    if (y_ + LineHeight() <= pageHeight_ - kBottom) return;
    device_.newPage();
    ++page_;
    y_ = kTop;
    // The page header needs its own font, so the caller's font is saved here and restored at the
    // end; a break may thus fall between two texts without changing their look.
    const QFont font = painter_.font();
    SetFont(10, true);
    Left(kLeft, QStringLiteral("Bestellung ") + Q(header_));
    Right(RightMargin(), QString::number(page_));
    NewLines(3);
    painter_.setFont(font);
  }

 private:
  double LineHeight() const {
    return QFontMetricsF(painter_.font(), &device_).lineSpacing() / dotsPerMm_;
  }
  void Draw(double x, const QString& text, Qt::Alignment align) {
    if (text.isEmpty()) return;
    const QFontMetricsF metrics(painter_.font(), &device_);
    double left = x * dotsPerMm_;
    // For right alignment x is the text's right edge, so the text starts its own width further
    // left.
    if (align == Qt::AlignRight) left -= metrics.horizontalAdvance(text);
    // drawText expects the baseline, so the ascent is added to bring the top of the text to the
    // line position.
    painter_.drawText(QPointF(left, y_ * dotsPerMm_ + metrics.ascent()), text);
  }

  QPagedPaintDevice& device_;
  QPainter painter_;
  std::string header_;
  double pageWidth_ = 210;
  double pageHeight_ = 297;
  double dotsPerMm_ = 1;
  double y_ = 0;
  int page_ = 1;
};

// Leaves out the comma when there is no first name.
QString NameLine(const TInvoiceAddress& a) {
  return a.Vorname.empty() ? Q(a.Name) : Q(a.Name + ", " + a.Vorname);
}

QString TownLine(const TInvoiceAddress& a) { return Q(a.Land + "-" + a.PLZ + " " + a.Ort); }

}  // namespace

int PrintOrderForm(QPagedPaintDevice& device, const OrderData& order,
                   const platform::FormatSettings& settings) {
  // Zero device margins make painter coordinates start at the paper's corner, which the absolute
  // positions below rely on.
  device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                   QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
  const std::string sender = SenderLine(order.Deliver);
  FormWriter w(device, sender);
  const SellerAddress& seller = order.Seller;
  const TDeliverAddress& d = order.Deliver;

  // 1. The heading, as large as fits between the margins.
  const QString heading = QStringLiteral("Fax ") + Q(seller.Fax);
  double points = 44;
  w.SetFont(points, true, false, true);
  // Shrinks in whole points from 44 until the heading fits into 210 - 20 - 10 = 180 mm. At 6
  // points it stops, even if the text is still wider.
  while (points > 6 && w.TextWidth(heading) > w.PageWidth() - kLeft - kRight) {
    w.SetFont(--points, true, false, true);
  }
  w.Center(heading);
  w.NewLines();

  // 2. The sender line.
  w.SetFont(8);
  w.NewLines(3);
  w.SetFont(8, false, true);
  w.Left(kLeft, Q(sender));
  w.Left(kColumn, QStringLiteral("Lieferanschrift :"));

  // 3. Seller and delivery address side by side.
  w.SetFont(10);
  w.NewLines(2);
  w.Left(kLeft, Q(seller.Name1));
  w.Left(kColumn, NameLine(d));
  w.NewLines();
  w.Left(kLeft, Q(seller.Name2));
  w.Left(kColumn, Q(d.Zusatz));
  w.NewLines();
  w.Left(kLeft, Q(seller.Strasse));
  w.Left(kColumn, Q(d.Strasse));
  w.NewLines(2);
  w.SetFont(10, true);
  w.Left(kLeft, Q(seller.Ort));
  w.Left(kColumn, TownLine(d));
  w.SetFont(10);
  w.NewLines(2);
  w.Left(kColumn, Q("Telefon " + d.Telefon));
  w.NewLines();
  w.Left(kColumn, Q("Fax " + d.Fax));
  w.NewLines();
  w.Left(kColumn, Q("e-Mail " + d.eMail));
  w.NewLines();
  if (!d.Ansprechpartner.empty()) {
    w.NewLines();
    w.Left(kColumn, Q("Ansprechpartner : " + d.Ansprechpartner));
    w.NewLines();
  }

  // 4. A differing invoice address.
  if (order.InvoiceDiffers) {
    // The block stands in the right column under the delivery address. Unlike there, an empty
    // Zusatz, phone, fax or e-mail takes up no line.
    const TInvoiceAddress& i = order.Invoice;
    w.NewLines();
    w.SetFont(8, false, true);
    w.Left(kColumn, QStringLiteral("Rechnungsanschrift :"));
    w.NewLines();
    w.SetFont(10);
    w.Left(kColumn, NameLine(i));
    w.NewLines();
    if (!i.Zusatz.empty()) {
      w.Left(kColumn, Q(i.Zusatz));
      w.NewLines();
    }
    w.Left(kColumn, Q(i.Strasse));
    w.NewLines(2);
    w.SetFont(10, true);
    w.Left(kColumn, TownLine(i));
    w.SetFont(10);
    w.NewLines();
    for (const auto& [label, value] : {std::pair{"Telefon ", &i.Telefon}, std::pair{"Fax ", &i.Fax},
                                       std::pair{"e-Mail ", &i.eMail}}) {
      if (value->empty()) continue;
      w.Left(kColumn, Q(label + *value));
      w.NewLines();
    }
  }

  // 5. Title, date and the price list.
  w.NewLines(2);
  w.SetFont(16, true);
  w.Left(kLeft, QStringLiteral("Bestellung"));
  // Set before the date and before NewLines, so the date is small and the step down is two 10
  // point lines, not two of the title's.
  w.SetFont(10);
  w.Right(w.RightMargin(), Q(order.Date));
  w.NewLines(2);
  w.Left(kLeft, Q(order.PriceListLine));
  w.NewLines(2);

  // 6. Column heads.
  w.SetFont(8, true);
  // Heads start at 20, 40, 140 and 173 mm. The amounts below are right-aligned to 155 and 190 mm,
  // so heads and figures are tied together by these offsets.
  w.Left(kLeft, QStringLiteral("Menge"));
  w.Left(kLeft + 20, QStringLiteral("Bezeichnung"));
  w.Left(kLeft + 120, QStringLiteral("Einzelpreis"));
  w.Left(kLeft + 153, QStringLiteral("Gesamtpreis"));
  w.SetFont(10);
  w.NewLines(2);

  // 7. The products.
  for (const OrderProduct& p : order.Ordered) {
    // Checked once per product, before its first line, so name, article number and spacing stay on
    // one page.
    w.CheckPage();
    w.Right(kLeft + 8, QString::number(p.Menge));
    w.SetFont(10, true);
    w.Left(kLeft + 20, Q(p.FirstLine()));
    w.SetFont(10);
    // Right already aligns the figure, so the padding added by FixedTwo is trimmed off.
    w.Right(kLeft + 135, Q(FixedTwo(p.Preis, 8, settings)).trimmed());
    w.Right(kLeft + 170, Q(FixedTwo(p.PosPreis(), 8, settings)).trimmed());
    w.NewLines();
    w.SetFont(8);
    w.Left(kLeft + 20, Q(p.ArtikelNo));
    w.NewLines();
    w.SetFont(10);
    w.NewLines();
  }

  // 8. Total, notes and signature.
  w.CheckPage();
  w.SetFont(10, true);
  w.Left(kLeft + 20, QStringLiteral("GESAMT NETTO"));
  // With a total of zero the label stands without an amount.
  if (order.Total() > 0) w.Right(kLeft + 170, Q(FixedTwo(order.Total(), 8, settings)).trimmed());
  w.SetFont(10);
  w.NewLines(2);
  for (const char* note : kOrderPriceNotes) {
    w.CheckPage();
    w.Left(kLeft, QString::fromUtf8(note));
    w.NewLines();
  }
  w.NewLines(3);
  // Checked after the gap and before both labels, so place, date and signature share a page.
  w.CheckPage();
  w.Left(kLeft, QStringLiteral("Ort, Datum :"));
  w.Left(100, QStringLiteral("Unterschrift :"));
  w.NewLines();
  return w.Pages();
}

}  // namespace varnis::service
