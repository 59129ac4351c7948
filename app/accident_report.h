// TfrmUnfall: the accident report. It lists the statutory accident insurers
// (address types "BG", "GB" and "UH") by postcode, shows the focused
// insurer's card and fills "UNFALL1.RTF" with the insurer and the site
// address. "&Info" opens TfrmUnfInfo, a window that explains when, by whom,
// how often, where to and within which time an accident report is due.
//
// The information windows are children of the accident report: they never
// outlive it, however often "&Info" was clicked.
//
// The insurer list is the data module's address selection (kbmADTemp); it
// keeps the insurers after the dialog closes, until the main window selects
// an address group again.
//
// GUI thread only.
#pragma once

#include "app/address_card.h"
#include "app/document_assistants.h"

#include <QDialog>
#include <QPointer>

#include <string>
#include <vector>

class QPushButton;
class QSortFilterProxyModel;
class QTableView;

namespace varnis::app {

class TCatalogueTableModel;

// Copies every address of the type into the address selection (index ATYP
// of the address cache); nothing when the cache is closed.
void AddAddressType(TAddressSelections& addresses, std::string_view type);

// The value lines of "UNFALL1.RTF".
std::vector<std::string> AccidentReportValues(const TAddressCard& insurer, const TOT_ProjectDataExchange& project);

// The explanation window.
class TfrmUnfInfo : public QDialog {
 public:
  explicit TfrmUnfInfo(QWidget* parent);
  QWidget* memo;
};

class TfrmUnfall : public QDialog {
 public:
  TfrmUnfall(QWidget* parent, TAddressSelections addresses, const TOT_ProjectDataExchange& project,
             std::function<void(const std::vector<std::string>&)> fillForm);
  ~TfrmUnfall() override;

  void btnInfoClick();
  void btnUeberClick();
  void FocusedRowChanged();
  std::vector<std::string> FormValues() const;

  static TfrmUnfall* Current();
  // The information window opened last, while it lives.
  TfrmUnfInfo* InfoWindow() const { return info_; }

  QTableView* cxDBAddrAD;
  TAddressCardView* card;
  QPushButton *btnHilfe, *btnInfo, *btnUeber, *btnOK;
  TCatalogueTableModel* model;
  QSortFilterProxyModel* sorted;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void done(int result) override;

 private:
  void FormClose();

  TAddressSelections addresses_;
  const TOT_ProjectDataExchange& project_;
  std::function<void(const std::vector<std::string>&)> fillForm_;
  QPointer<TfrmUnfInfo> info_;
};

}  // namespace varnis::app
