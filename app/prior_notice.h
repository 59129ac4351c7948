// TfrmLAdrAss: the authority for the prior notice. The user picks the
// federal state; the authorities of that state are listed by postcode; the
// card below shows the address of the authority in the focused row.
// "Übergabe an MS-Word" fills "VORANK1.RTF" with that authority and the
// planning program's project data.
//
// The list is the data module's authority selection (kbmALTemp), refilled
// by SelectAuthorities on every change of state; the card's address is the
// address of the row's DSNR in the address cache (kbmAD).
//
// GUI thread only.
#pragma once

#include "app/address_card.h"
#include "app/document_assistants.h"

#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class QPushButton;
class QTableView;

namespace varnis::app {

class TCatalogueTableModel;

// The federal states in the list's order (alphabetical) with their numbers.
struct TFederalState {
  const char* name;
  int number;
};
const std::vector<TFederalState>& FederalStates();

// The value lines of "VORANK1.RTF" for an authority, the project data and
// today's date (see the form's field list in the code).
std::vector<std::string> PriorNoticeValues(const TAddressCard& authority, const TOT_ProjectDataExchange& project,
                                           const std::string& today);

// The address of the authority DSNR in the address cache; empty when there
// is none.
TAddressCard AuthorityAddress(platform::TMemoryTable& addresses, const std::string& dsnr);

class TfrmLAdrAss : public QDialog {
 public:
  // `addresses` and `project` must outlive the dialog; `fillForm` receives
  // the value lines.
  TfrmLAdrAss(QWidget* parent, TAddressSelections addresses, const TOT_ProjectDataExchange& project,
              std::function<std::string()> today, std::function<void(const std::vector<std::string>&)> fillForm);
  ~TfrmLAdrAss() override;

  // The state change: the authorities of the selected state.
  void iedBLandPropertiesChange();
  // The card follows the focused row.
  void FocusedRowChanged();
  void btnUeberClick();
  std::vector<std::string> FormValues() const;

  static TfrmLAdrAss* Current();

  QComboBox* iedBLand;
  QTableView* cxDBAddrAL;
  TAddressCardView* card;
  QPushButton *btnHilfe, *btnUeber, *btnOK;
  TCatalogueTableModel* model;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TAddressSelections addresses_;
  const TOT_ProjectDataExchange& project_;
  std::function<std::string()> today_;
  std::function<void(const std::vector<std::string>&)> fillForm_;
  bool shown_ = false;
};

}  // namespace varnis::app
