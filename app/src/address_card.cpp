/*
 * Reads an address into a plain record, formats it as a text block and shows it as a small card. A
 * card is filled through a callback that answers a field's text by name, so a memory table and a
 * grid model can share one field list. The view builds its labels once, and Show then replaces
 * their texts. A grid delegate that tints the sorted column is here as well.
 */
#include "app/address_card.h"

#include "base/dialog_style.h"
#include "controls/url_label.h"
#include "platform/core/memory_table.h"
#include "platform/ui/qt_color.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace varnis::app {

namespace {

// A field the table does not have reads as empty text, so tables with fewer columns still give a
// card.
std::string FieldText(platform::TMemoryTable& table, std::string_view name) {
  const platform::TField* field = table.FindField(name);
  return field == nullptr ? std::string() : field->AsString();
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Setting the palette is not enough: a child widget paints its own background only with
// autoFillBackground on.
void Paint(QWidget* widget, platform::TColor color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, platform::ToQColor(color));
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

class SortedColumnDelegate : public QStyledItemDelegate {
 public:
  SortedColumnDelegate(int column, QObject* parent) : QStyledItemDelegate(parent), column_(column) {}

 protected:
  // The base call comes first because it fills the option from the model and would otherwise
  // overwrite the tint.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.column() == column_)
      option->backgroundBrush = platform::ToQColor(base::ReduceLuminance(base::SortColumnColor(), 231));
  }

 private:
  int column_;
};

}  // namespace

// A view does not own its delegate, so the grid is made its parent and deletes it. Calling this
// again moves the mark to the new column.
void MarkSortedColumn(QTableView& grid, int column) { grid.setItemDelegate(new SortedColumnDelegate(column, &grid)); }

// Asks for ten fields by name. A source that answers from a fixed field list, such as the insurer
// grid's, must include them all.
TAddressCard AddressCardFrom(const std::function<std::string(const char* name)>& field) {
  TAddressCard card;
  card.CompanyName = field("COMPANY_NAME");
  card.CompanyName2 = field("COMPANY_NAME2");
  card.Street = field("STREET");
  card.Country = field("COUNTRY");
  card.Zip = field("ZIP");
  card.City = field("CITY");
  card.TelBusiness = field("TEL_BUSINESS");
  card.Fax = field("FAX");
  card.EMail = field("EMAIL1");
  card.HomePage = field("HOMEPAGE");
  return card;
}

// Reads the table's current record without moving the cursor. A closed or empty table gives a
// blank card.
TAddressCard AddressCardOf(platform::TMemoryTable& table) {
  if (!table.Active() || table.IsEmpty()) return {};
  return AddressCardFrom([&](const char* name) { return FieldText(table, name); });
}

// An empty second name leaves no gap, but an empty street still leaves its blank line. "Amt", no
// second name, "Weg 1", "D", "10115" and "Berlin" give "Amt", "Weg 1", a blank line and "D 10115
// Berlin". The spaces in the last line are written even when its parts are empty.
std::string AuthorityAddressBlock(const TAddressCard& card) {
  std::string block = card.CompanyName;
  if (!card.CompanyName2.empty()) block += "\r" + card.CompanyName2;
  block += "\r" + card.Street;
  block += "\r\r" + card.Country + " " + card.Zip + " " + card.City;
  return block;
}

TAddressCardView::TAddressCardView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("mxcAddrCard"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* frame = new QFrame(this);
  frame->setObjectName(QStringLiteral("mxcCard"));
  // The selector limits the border to the frame; a rule without it would also be applied to the
  // labels inside.
  frame->setStyleSheet(QStringLiteral("#mxcCard { border: 1px solid %1; }")
                           .arg(platform::ToQColor(base::SkinLineColor()).name()));
  outer->addWidget(frame);
  auto* inner = new QVBoxLayout(frame);
  // One pixel of margin keeps the painted children from covering the border.
  inner->setContentsMargins(1, 1, 1, 1);
  inner->setSpacing(0);
  dblCompanyName = new QLabel(frame);
  dblCompanyName->setObjectName(QStringLiteral("dblCompanyName"));
  QFont bold = dblCompanyName->font();
  bold.setBold(true);
  dblCompanyName->setFont(bold);
  dblCompanyName->setWordWrap(true);
  dblCompanyName->setMargin(4);
  Paint(dblCompanyName, base::SkinHeadColor());
  inner->addWidget(dblCompanyName);
  auto* body = new QWidget(frame);
  Paint(body, base::SkinBodyColor());
  inner->addWidget(body);
  auto* grid = new QGridLayout(body);
  grid->setContentsMargins(6, 4, 6, 4);
  grid->setVerticalSpacing(2);
  int row = 0;
  // Adds one row: the caption in column 0 and a new label in each column after it. The list holds
  // addresses of the member pointers, so the members are unset until their row has been added and
  // can be named only afterwards.
  auto line = [&](const char* caption, std::initializer_list<QLabel**> values) {
    grid->addWidget(new QLabel(QString::fromUtf8(caption), body), row, 0);
    int column = 1;
    for (QLabel** value : values) {
      *value = new QLabel(body);
      grid->addWidget(*value, row, column++);
    }
    ++row;
  };
  line("Name2", {&dblCompanyName2});
  line("Strasse", {&dblStreet});
  line("PLZ / Ort", {&dblCountry, &dblZIP, &dblCity});
  line("Geschäftlich", {&dblTelBusiness});
  line("Fax", {&dblFax});
  dblCompanyName2->setObjectName(QStringLiteral("dblCompanyName2"));
  dblStreet->setObjectName(QStringLiteral("dblStreet"));
  dblCountry->setObjectName(QStringLiteral("dblCountry"));
  dblZIP->setObjectName(QStringLiteral("dblZIP"));
  dblCity->setObjectName(QStringLiteral("dblCity"));
  dblTelBusiness->setObjectName(QStringLiteral("dblTelBusiness"));
  dblFax->setObjectName(QStringLiteral("dblFax"));
  URLMail1 = new controls::TURLLabel(body);
  URLHomePage = new controls::TURLLabel(body);
  // Spans all four columns, the width of the longest row: a caption plus country, postcode and
  // city.
  grid->addWidget(URLMail1, row++, 0, 1, 4);
  grid->addWidget(URLHomePage, row++, 0, 1, 4);
  // The city's column takes the spare width, which keeps country and postcode close together.
  grid->setColumnStretch(3, 1);
}

// Keeps the whole record next to the labels, so it can be handed on without reading texts back
// from the widgets. Every label is set each time, so nothing of the previous address remains.
void TAddressCardView::Show(const TAddressCard& card) {
  card_ = card;
  dblCompanyName->setText(Q(card.CompanyName));
  dblCompanyName2->setText(Q(card.CompanyName2));
  dblStreet->setText(Q(card.Street));
  dblCountry->setText(Q(card.Country));
  dblZIP->setText(Q(card.Zip));
  dblCity->setText(Q(card.City));
  dblTelBusiness->setText(Q(card.TelBusiness));
  dblFax->setText(Q(card.Fax));
  URLMail1->setText(Q(card.EMail));
  // Without an address the URL is empty too, rather than a bare "mailto:"; the home page is
  // handled the same way.
  URLMail1->SetURL(card.EMail.empty() ? QString() : "mailto:" + Q(card.EMail));
  URLHomePage->setText(Q(card.HomePage));
  URLHomePage->SetURL(card.HomePage.empty() ? QString() : "http://" + Q(card.HomePage));
}

}  // namespace varnis::app
