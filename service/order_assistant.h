// The order assistant: a four-page wizard that orders the maker's products.
//
// Page 1 shows the seller's address, page 2 takes the delivery address and a
// differing invoice address, page 3 offers the price list of ORDER.INI with
// quantities, page 4 sums up the ordered products; from there the order is
// printed as a fax form (order_print.h) or mailed through the desktop's mail
// program (mail.h). The order data, the order text and the number rules are
// in order_list.h.
//
// TOT_OrderDlg2 is the caller's side: the caller fills its fields and calls
// Execute. ORDER.INI is only read. The addresses the user enters are written
// to the user's own settings file (LocalSettingsFile) when the window
// closes, and offered from there the next time; a file that cannot be
// written loses them silently.
//
// GUI thread only.
#pragma once

#include "service/mail.h"
#include "service/order_list.h"

#include <QAbstractItemModel>
#include <QDialog>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTreeView;

namespace varnis::controls {
class TDialogTitlePanelEx;
}

namespace varnis::service {

// The caller's side of the assistant.
class TOT_OrderDlg2 {
 public:
  QString Caption;
  std::string OrderIniFile;
  std::string Recipients;          // added to the recipients of ORDER.INI
  std::string LocalSettingsFile;   // the user's settings file (addresses kept)
  std::string DefaultOrderAddress; // recipients when ORDER.INI names none
  TDeliverAddress DeliverAddress;  // offered when not empty
  TInvoiceAddress InvoiceAddress;  // offered when not empty
  Mailer* MailProgram = nullptr;   // none: the desktop's mail program

  // Loads ORDER.INI (a warning and false when that fails) and shows the
  // assistant modally; true when it closed with OK (its buttons close it
  // with Cancel).
  bool Execute() const;
};

// The products of the order as a grid grouped by product group: the top
// rows are the groups ("<number>. <caption>", ordered by number), their
// children the products with the columns Menge (editable unless the model
// shows only the ordered products), Bezeichnung, Einzelpreis and
// Gesamtpreis. Two models may share one product list; Refresh re-reads it.
class OrderProductModel final : public QAbstractItemModel {
 public:
  OrderProductModel(std::vector<OrderProduct>& products, bool orderedOnly,
                    QObject* parent = nullptr);

  void Refresh();
  // The sum of Gesamtpreis over the products shown.
  double Total() const;
  // Called after a quantity changed.
  std::function<void()> onQuantityChanged;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  struct Group {
    QString caption;
    std::vector<size_t> members;  // positions in products_
  };
  // Null for a group row.
  const OrderProduct* Product(const QModelIndex& index) const;
  // The position in products_ of a product row.
  size_t ProductPosition(const QModelIndex& index) const;

  std::vector<OrderProduct>& products_;
  bool orderedOnly_;
  std::vector<Group> groups_;
};

class TfrmBestAssi2 : public QDialog {
 public:
  enum Page { tsBestellInfo, tsAdresse, tsProdukte, tsSummary };

  explicit TfrmBestAssi2(QWidget* parent = nullptr);
  // Keeps the entered addresses in the user's settings file.
  ~TfrmBestAssi2() override;

  void SetLocalSettingsFile(std::string file) { localSettingsFile_ = std::move(file); }
  void SetDefaultOrderAddress(std::string address) { defaultOrderAddress_ = std::move(address); }
  void SetMailer(Mailer* mailer) { mailer_ = mailer; }

  // Reads ORDER.INI into the labels, the edits (the user's own addresses
  // win over the file's) and the product list; a warning and false when it
  // cannot be read or a price is no number.
  bool LoadOrderIni(const std::string& fileName);
  void AddRecipient(const std::string& address);
  const std::string& RecipientList() const { return recipientList_; }

  // Into the page's edits when force is set or both its Name and PLZ edits
  // are empty.
  void SetDeliverAddress(const TDeliverAddress& address, bool force);
  void SetInvoiceAddress(const TInvoiceAddress& address, bool force);
  TDeliverAddress EnteredDeliverAddress() const;
  TInvoiceAddress EnteredInvoiceAddress() const;
  // "von Lieferanschrift übernehmen": the ten texts without the contact.
  void CopyDeliverToInvoice();
  bool InvoiceAddressDiffers() const;

  OrderData CurrentOrder() const;
  std::string BuildOrderText() const;
  void SendOrderMail();
  // Shows the printer's set-up dialog and prints the order form on OK.
  void PrintOrder();

  // Each letter in turn: "A"/"a" enables/disables Cancel, "C"/"c" makes
  // Cancel close the window or not, "W"/"w" enables/disables Next,
  // "Z"/"z" enables/disables Back; other letters are ignored.
  void SetButtonStates(std::string_view code);
  void ShowPage(int page);
  int CurrentPage() const;
  // The Next and Back buttons: the next or previous page; on the summary
  // page they print and mail.
  void Next();
  void Back();

  // For the program's tests.
  std::vector<OrderProduct>& Products() { return products_; }
  OrderProductModel* ProductModel() const { return productModel_; }
  OrderProductModel* SummaryModel() const { return summaryModel_; }
  QTreeView* ProductGrid() const { return grdProducts_; }
  QLabel* TotalLabel() const { return lblTotal_; }
  QLabel* SummaryTotalLabel() const { return lblSummaryTotal_; }
  QLabel* PriceListLabel() const { return lblPreislistenstand_; }
  QPushButton* NextButton() const { return btnNext_; }
  QPushButton* BackButton() const { return btnBack_; }
  QPushButton* CancelButton() const { return btnCancel_; }
  controls::TDialogTitlePanelEx* Header() const { return dtpBestAssi_; }
  QTabWidget* AddressPages() const { return addressPages_; }

 protected:
  void reject() override;

 private:
  enum AddressField { kVorname, kName, kZusatz, kStrasse, kLand, kPLZ, kOrt, kTelefon, kFax,
                      kEMail, kAnsprechpartner };
  QWidget* BuildAddressPage(std::array<QLineEdit*, 11>& edits, bool withContact);
  void UpdateTotals();

  std::string localSettingsFile_;
  std::string defaultOrderAddress_;
  Mailer* mailer_ = nullptr;
  bool loaded_ = false;
  bool cancelCloses_ = true;
  std::string recipientList_;
  OrderList list_;
  std::vector<OrderProduct> products_;

  controls::TDialogTitlePanelEx* dtpBestAssi_ = nullptr;
  QStackedWidget* pcBestAssi_ = nullptr;
  QTabWidget* addressPages_ = nullptr;
  std::array<QLabel*, 7> sellerLabels_{};
  std::array<QLineEdit*, 11> deliverEdits_{};
  std::array<QLineEdit*, 11> invoiceEdits_{};  // the last one stays null
  QLabel* lblPreislistenstand_ = nullptr;
  QTreeView* grdProducts_ = nullptr;
  QTreeView* grdSummary_ = nullptr;
  OrderProductModel* productModel_ = nullptr;
  OrderProductModel* summaryModel_ = nullptr;
  QLabel* lblTotal_ = nullptr;
  QLabel* lblSummaryTotal_ = nullptr;
  QPushButton* btnBack_ = nullptr;
  QPushButton* btnNext_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
};

}  // namespace varnis::service
