// The address card of the prior-notice and accident-report dialogs: an
// authority's or insurer's address read from the current row of an address
// cache, shown in a bordered card (bold name on the head colour, the lines on
// the body colour, mail and web links), and the address block that the forms
// receive for it.
//
// GUI thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QTableView;

namespace varnis::platform {
class TMemoryTable;
}
namespace varnis::controls {
class TURLLabel;
}

namespace varnis::app {

struct TAddressCard {
  std::string CompanyName, CompanyName2, Street, Country, Zip, City, TelBusiness, Fax, EMail, HomePage;
  friend bool operator==(const TAddressCard&, const TAddressCard&) = default;
};

// The address whose fields (by their cache names, below) `field` reads.
TAddressCard AddressCardFrom(const std::function<std::string(const char* name)>& field);

// The address at the current row of `table` (fields COMPANY_NAME,
// COMPANY_NAME2, STREET, COUNTRY, ZIP, CITY, TEL_BUSINESS, FAX, EMAIL1,
// HOMEPAGE; a missing field reads empty). Empty when the table is closed or
// empty.
TAddressCard AddressCardOf(platform::TMemoryTable& table);

// The form's address of an authority or insurer: the name, CR and the second
// name when there is one, CR and the street, CR, CR, and country, postcode
// and town separated by blanks.
std::string AuthorityAddressBlock(const TAddressCard& card);

// Draws the cells of `column` of the grid in the colour of sorted columns
// (the sort colour with its luminance reduced, as the main window's grids).
void MarkSortedColumn(QTableView& grid, int column);

class TAddressCardView : public QWidget {
 public:
  explicit TAddressCardView(QWidget* parent = nullptr);
  void Show(const TAddressCard& card);
  const TAddressCard& Card() const { return card_; }

  QLabel *dblCompanyName, *dblCompanyName2, *dblStreet, *dblCountry, *dblZIP, *dblCity, *dblTelBusiness, *dblFax;
  controls::TURLLabel *URLMail1, *URLHomePage;

 private:
  TAddressCard card_;
};

}  // namespace varnis::app
