/*
 * Runs the order wizard with its four pages: seller, addresses, price list and summary.
 * TOT_OrderDlg2::Execute configures TfrmBestAssi2, lets it load the order file and shows it. Two
 * OrderProductModel objects work on the same product vector, one editable for the price list and
 * one limited to ordered items, so quantities typed on page 3 reach page 4 after a Refresh. On the
 * last page the two navigation buttons print and mail the order, both from the OrderData that
 * CurrentOrder collects. The entered addresses are saved when the form is destroyed.
 */
#include "service/order_assistant.h"

#include "base/dialogs.h"
#include "base/message_boxes.h"
#include "controls/title_panel.h"
#include "platform/core/clock.h"
#include "platform/core/format_settings.h"
#include "service/context_help.h"
#include "service/order_print.h"

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

namespace varnis::service {

namespace {

constexpr int kColumnCount = 4;
// Limits both the spin box and setData, so the editor cannot offer a quantity that the model
// refuses.
constexpr int kMaxQuantity = 99999;

// Help context and header caption of each page.
struct PageInfo {
  int helpContext;
  const char* caption;
};
// Indexed by the page number, so the entries must keep the order in which the constructor adds the
// pages.
constexpr PageInfo kPages[] = {
    {1010, "Hier können Sie eine Bestellung erfassen und dann per Fax oder e-mail an die "
           "untenstehende Adresse senden"},
    {1020, "Geben Sie bitte hier Ihre vollständige Postadresse ein, bei abweichender "
           "Rechnungsanschrift erfassen Sie diese ebenfalls."},
    {1030, "Tragen Sie hier die gewünschten Anzahl der Produkte ein die Sie bestellen möchten."},
    {1040, "Sie haben die unten aufgeführten Produkte ausgewählt. Sie können nun die Bestellung "
           "ausdrucken oder direkt per eMail versenden."},
};

constexpr const char* kNextText = "&Weiter >";
constexpr const char* kBackText = "< &Zurück";

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

QString Money(double value) {
  return Q(platform::FormatFloat("#,##0.00", value));
}

// The quantity editor: a spin box from 0.
class QuantityDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                        const QModelIndex&) const override {
    // The base delegate carries the number between spin box and model through EditRole, so only
    // the creation of the editor is needed here.
    auto* spin = new QSpinBox(parent);
    spin->setRange(0, kMaxQuantity);
    spin->setAlignment(Qt::AlignRight);
    return spin;
  }
};

// The model must be set before the header is sized, because the sections exist only then. Column
// 1, the description, takes the width the fixed columns leave.
QTreeView* NewGrid(QAbstractItemModel* model, QWidget* parent) {
  auto* grid = new QTreeView(parent);
  grid->setModel(model);
  grid->setUniformRowHeights(false);
  grid->setRootIsDecorated(true);
  grid->setAlternatingRowColors(false);
  grid->header()->setStretchLastSection(false);
  grid->header()->resizeSection(0, 70);
  grid->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  grid->header()->resizeSection(2, 85);
  grid->header()->resizeSection(3, 85);
  return grid;
}

// Needed after each Refresh of the model: a model reset makes the view forget which rows are open
// and which span all columns.
void ExpandGroups(QTreeView* grid) {
  grid->expandAll();
  for (int r = 0; r < grid->model()->rowCount(); ++r) grid->setFirstColumnSpanned(r, {}, true);
}

// The positions of the products, by group number and then as listed.
std::vector<size_t> GroupOrder(const std::vector<OrderProduct>& products) {
  std::vector<size_t> order(products.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Sorts positions, not products, because the model and its edits refer to places in the original
  // vector. Group numbers 2, 1, 2 give the order 1, 0, 2; the stable sort keeps equal numbers as
  // listed.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return products[a].GroupNo < products[b].GroupNo;
  });
  return order;
}

QLabel* NewTotalLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

}  // namespace

// --- TOT_OrderDlg2 -------------------------------------------------------

bool TOT_OrderDlg2::Execute() const {
  TfrmBestAssi2 form;
  base::SetModalPopupParent(form);
  if (!Caption.isEmpty()) form.setWindowTitle(Caption);
  form.SetLocalSettingsFile(LocalSettingsFile);
  form.SetDefaultOrderAddress(DefaultOrderAddress);
  form.SetMailer(MailProgram);
  if (!form.LoadOrderIni(OrderIniFile)) return false;
  form.AddRecipient(Recipients);
  // Passing false lets the caller's address in only where loading left both name and postcode
  // empty.
  if (!DeliverAddress.IsEmpty()) form.SetDeliverAddress(DeliverAddress, false);
  if (!InvoiceAddress.IsEmpty()) form.SetInvoiceAddress(InvoiceAddress, false);
  return base::ShowDialogModal(form) == base::mrOk;
}

// --- OrderProductModel ---------------------------------------------------

OrderProductModel::OrderProductModel(std::vector<OrderProduct>& products, bool orderedOnly,
                                     QObject* parent)
    : QAbstractItemModel(parent), products_(products), orderedOnly_(orderedOnly) {
  Refresh();
}

// Rebuilds the groups from the vector. Products join by caption, and the groups appear in the
// order in which GroupOrder first meets each caption, so two group numbers with the same caption
// share one group. With orderedOnly_, products without a quantity are left out, and groups that
// would be empty do not arise.
void OrderProductModel::Refresh() {
  beginResetModel();
  groups_.clear();
  for (size_t i : GroupOrder(products_)) {
    const OrderProduct& p = products_[i];
    if (orderedOnly_ && p.Menge <= 0) continue;
    const QString caption = Q(p.Group);
    auto it = std::find_if(groups_.begin(), groups_.end(),
                           [&](const Group& g) { return g.caption == caption; });
    if (it == groups_.end()) it = groups_.insert(groups_.end(), Group{caption, {}});
    it->members.push_back(i);
  }
  endResetModel();
}

// Adds up the products in the groups as of the last Refresh. In the summary model, a product
// ordered since then is missing until the next one.
double OrderProductModel::Total() const {
  double total = 0;
  for (const Group& g : groups_) {
    for (size_t i : g.members) total += products_[i].PosPreis();
  }
  return total;
}

// Group rows carry the id 0, product rows the id group + 1.
QModelIndex OrderProductModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= kColumnCount) return {};
  if (!parent.isValid()) {
    return row < static_cast<int>(groups_.size()) ? createIndex(row, column, quintptr{0})
                                                  : QModelIndex();
  }
  if (parent.internalId() != 0) return {};
  const Group& g = groups_[static_cast<size_t>(parent.row())];
  if (row >= static_cast<int>(g.members.size())) return {};
  return createIndex(row, column, static_cast<quintptr>(parent.row() + 1));
}

// Groups are at the top and have no parent. The parent of a product is the group's cell in column
// 0, the one for which rowCount reports children.
QModelIndex OrderProductModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == 0) return {};
  return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr{0});
}

int OrderProductModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(groups_.size());
  // Products have no rows below them, and only column 0 of a group reports its members, as is
  // usual for Qt tree models.
  if (parent.internalId() != 0 || parent.column() != 0) return 0;
  return static_cast<int>(groups_[static_cast<size_t>(parent.row())].members.size());
}

int OrderProductModel::columnCount(const QModelIndex&) const { return kColumnCount; }

// Valid for product indexes only: with the id 0 of a group row the subtraction would wrap around.
size_t OrderProductModel::ProductPosition(const QModelIndex& index) const {
  const Group& g = groups_[index.internalId() - 1];
  return g.members[static_cast<size_t>(index.row())];
}

// Returns null for invalid indexes and group rows; data, setData and flags use that to tell groups
// from products.
const OrderProduct* OrderProductModel::Product(const QModelIndex& index) const {
  if (!index.isValid() || index.internalId() == 0) return nullptr;
  return &products_[ProductPosition(index)];
}

QVariant OrderProductModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const OrderProduct* p = Product(index);
  if (!p) {
    // A group has content in column 0 only, which ExpandGroups stretches over the whole row.
    if (index.column() != 0) return {};
    if (role == Qt::DisplayRole) return groups_[static_cast<size_t>(index.row())].caption;
    if (role == Qt::FontRole) {
      QFont font;
      font.setBold(true);
      return font;
    }
    return {};
  }
  if (role == Qt::TextAlignmentRole && index.column() != 1) {
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignTop);
  }
  // Gives the editor the plain number to start from.
  if (role == Qt::EditRole && index.column() == 0) return p->Menge;
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case 0: return p->Menge;
    // Line ends are reduced to a single newline, so multi-line descriptions do not keep a stray
    // carriage return.
    case 1: return Q(p->Bezeichnung).replace(QLatin1String("\r\n"), QLatin1String("\n"));
    case 2: return Money(p->Preis);
    default: return Money(p->PosPreis());
  }
}

// Accepts a new quantity in column 0 of the editable model and refuses everything else: group
// rows, text that is no number, and values outside 0 to 99999. A refusal leaves the product as it
// was.
bool OrderProductModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || index.column() != 0 || orderedOnly_) return false;
  const OrderProduct* p = Product(index);
  bool ok = false;
  const int quantity = value.toInt(&ok);
  if (!p || !ok || quantity < 0 || quantity > kMaxQuantity) return false;
  products_[ProductPosition(index)].Menge = quantity;
  // Reports the whole row, because the total price in the last column depends on the quantity.
  emit dataChanged(index.siblingAtColumn(0), index.siblingAtColumn(kColumnCount - 1));
  // Called after the change is stored, so the form's UpdateTotals already adds up the new value.
  if (onQuantityChanged) onQuantityChanged();
  return true;
}

Qt::ItemFlags OrderProductModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Editing is offered under the same conditions that setData checks: editable model, column 0,
  // product row.
  if (!orderedOnly_ && index.column() == 0 && Product(index)) f |= Qt::ItemIsEditable;
  return f;
}

QVariant OrderProductModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kHeads[] = {"Menge", "Bezeichnung", "Einzelpreis", "Gesamtpreis"};
  return section >= 0 && section < kColumnCount ? QVariant(QString::fromUtf8(kHeads[section]))
                                                : QVariant();
}

// --- TfrmBestAssi2 -------------------------------------------------------

TfrmBestAssi2::TfrmBestAssi2(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmBestAssi2"));
  setWindowTitle(QStringLiteral("Bestellassistent"));
  setFixedSize(498, 376);

  dtpBestAssi_ = new controls::TDialogTitlePanelEx(this);
  dtpBestAssi_->setObjectName(QStringLiteral("dtpBestAssi"));
  dtpBestAssi_->SetTitle(QStringLiteral("Bestellassistent"));
  dtpBestAssi_->setFixedHeight(66);

  pcBestAssi_ = new QStackedWidget(this);
  pcBestAssi_->setObjectName(QStringLiteral("pcBestAssi"));

  // Page 1: the seller.
  auto* info = new QWidget;
  info->setObjectName(QStringLiteral("tsBestellInfo"));
  auto* infoLayout = new QGridLayout(info);
  auto* heading = new QLabel(QStringLiteral("Bestellanschrift"));
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  infoLayout->addWidget(heading, 0, 0, 1, 2);
  static const char* const kSellerNames[] = {"lblName1", "lblName2", "lblStrasse", "lblOrt",
                                             "lblTelefon", "lblFax", "lblEMail"};
  static const char* const kSellerCaptions[] = {"", "", "", "", "Telefon", "Fax", "e-Mail"};
  for (size_t i = 0; i < sellerLabels_.size(); ++i) {
    sellerLabels_[i] = new QLabel(info);
    sellerLabels_[i]->setObjectName(QString::fromLatin1(kSellerNames[i]));
    // Leaves row 5 free as a gap between address and contact data: index 3 goes to row 4, index 4
    // to row 6.
    const int row = static_cast<int>(i) + (i >= 4 ? 2 : 1);
    infoLayout->addWidget(new QLabel(QString::fromUtf8(kSellerCaptions[i])), row, 0);
    infoLayout->addWidget(sellerLabels_[i], row, 1);
  }
  infoLayout->setRowMinimumHeight(5, 12);
  infoLayout->setColumnStretch(1, 1);
  infoLayout->setRowStretch(9, 1);
  infoLayout->setContentsMargins(40, 16, 16, 8);
  pcBestAssi_->addWidget(info);

  // Page 2: the addresses.
  addressPages_ = new QTabWidget;
  addressPages_->setObjectName(QStringLiteral("tsAdresse"));
  addressPages_->addTab(BuildAddressPage(deliverEdits_, true), QStringLiteral("Lieferanschrift"));
  QWidget* invoicePage = BuildAddressPage(invoiceEdits_, false);
  auto* copy = new QPushButton(QStringLiteral("von Lieferanschrift übernehmen"), invoicePage);
  copy->setObjectName(QStringLiteral("btnCopyDeliver"));
  // Otherwise Enter in an address field could press this button and overwrite the invoice address.
  copy->setAutoDefault(false);
  connect(copy, &QPushButton::clicked, this, [this] { CopyDeliverToInvoice(); });
  // Row 9 lies below the rows that BuildAddressPage fills (0 to 8). The cast relies on that
  // function giving the page a grid layout.
  static_cast<QGridLayout*>(invoicePage->layout())->addWidget(copy, 9, 1, 1, 3, Qt::AlignLeft);
  addressPages_->addTab(invoicePage, QStringLiteral("Rechnungsanschrift"));
  pcBestAssi_->addWidget(addressPages_);

  // Page 3: the price list.
  productModel_ = new OrderProductModel(products_, false, this);
  productModel_->onQuantityChanged = [this] { UpdateTotals(); };
  auto* productsPage = new QWidget;
  productsPage->setObjectName(QStringLiteral("tsProdukte"));
  auto* productsLayout = new QVBoxLayout(productsPage);
  productsLayout->setContentsMargins(6, 4, 6, 2);
  productsLayout->setSpacing(2);
  lblPreislistenstand_ = new QLabel(productsPage);
  lblPreislistenstand_->setObjectName(QStringLiteral("lblPreislistenstand"));
  productsLayout->addWidget(lblPreislistenstand_);
  auto* note = new QLabel(QStringLiteral(
      "Irrtümer und Preisänderungen vorbehalten. Sollten wir jedoch eine Bestellung mit falschen "
      "Preisen erhalten, dann rufen wir zurück bevor wir die Bestellung absenden."));
  note->setWordWrap(true);
  productsLayout->addWidget(note);
  grdProducts_ = NewGrid(productModel_, productsPage);
  grdProducts_->setObjectName(QStringLiteral("grdProducts"));
  // The view does not take ownership of a delegate, so the grid is given as its parent to have it
  // deleted.
  grdProducts_->setItemDelegateForColumn(0, new QuantityDelegate(grdProducts_));
  grdProducts_->setEditTriggers(QAbstractItemView::AllEditTriggers);
  productsLayout->addWidget(grdProducts_, 1);
  lblTotal_ = NewTotalLabel(productsPage);
  lblTotal_->setObjectName(QStringLiteral("lblTotal"));
  productsLayout->addWidget(lblTotal_);
  pcBestAssi_->addWidget(productsPage);

  // Page 4: the ordered products.
  summaryModel_ = new OrderProductModel(products_, true, this);
  auto* summaryPage = new QWidget;
  summaryPage->setObjectName(QStringLiteral("tsSummary"));
  auto* summaryLayout = new QVBoxLayout(summaryPage);
  summaryLayout->setContentsMargins(6, 4, 6, 2);
  summaryLayout->setSpacing(2);
  grdSummary_ = NewGrid(summaryModel_, summaryPage);
  grdSummary_->setObjectName(QStringLiteral("grdSummary"));
  grdSummary_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  summaryLayout->addWidget(grdSummary_, 1);
  lblSummaryTotal_ = NewTotalLabel(summaryPage);
  lblSummaryTotal_->setObjectName(QStringLiteral("lblSummaryTotal"));
  summaryLayout->addWidget(lblSummaryTotal_);
  pcBestAssi_->addWidget(summaryPage);

  btnBack_ = new QPushButton(QString::fromUtf8(kBackText), this);
  btnBack_->setObjectName(QStringLiteral("btnBack"));
  btnNext_ = new QPushButton(QString::fromUtf8(kNextText), this);
  btnNext_->setObjectName(QStringLiteral("btnNext"));
  btnCancel_ = new QPushButton(QStringLiteral("Abbrechen"), this);
  btnCancel_->setObjectName(QStringLiteral("btnCancel"));
  // Keeps Enter in an input field from moving on a page, mailing or cancelling.
  for (QPushButton* b : {btnBack_, btnNext_, btnCancel_}) b->setAutoDefault(false);
  connect(btnBack_, &QPushButton::clicked, this, [this] { Back(); });
  connect(btnNext_, &QPushButton::clicked, this, [this] { Next(); });
  connect(btnCancel_, &QPushButton::clicked, this, [this] {
    // Calls the base class directly and so skips the check in our own reject; cancelCloses_
    // decides here instead.
    if (cancelCloses_) QDialog::reject();
  });

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(8, 4, 8, 8);
  buttons->addStretch(1);
  buttons->addWidget(btnBack_);
  buttons->addWidget(btnNext_);
  buttons->addSpacing(10);
  buttons->addWidget(btnCancel_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(dtpBestAssi_);
  layout->addWidget(pcBestAssi_, 1);
  layout->addLayout(buttons);

  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  // Reads the page at the moment F1 is pressed, so one shortcut serves all pages.
  connect(help, &QShortcut::activated, this,
          [this] { ShowServiceHelp(this, kPages[CurrentPage()].helpContext); });

  UpdateTotals();
  ShowPage(tsBestellInfo);
}

// Saving depends on a successful load, so an order file that could not be read does not replace
// the stored addresses with empty fields.
TfrmBestAssi2::~TfrmBestAssi2() {
  // The user's own file, never the shared ORDER.INI; a failure loses the
  // addresses silently.
  if (loaded_) SaveEnteredAddresses(localSettingsFile_, EnteredDeliverAddress(), EnteredInvoiceAddress());
}

// Creates the input fields of one address page and stores them in edits. Without contact only ten
// are made and the last element is not assigned, so loops over the invoice fields must stop before
// kAnsprechpartner.
QWidget* TfrmBestAssi2::BuildAddressPage(std::array<QLineEdit*, 11>& edits, bool withContact) {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(10, 6, 10, 4);
  grid->setVerticalSpacing(2);
  const int fields = withContact ? 11 : 10;
  for (int i = 0; i < fields; ++i) {
    edits[static_cast<size_t>(i)] = new QLineEdit(page);
    edits[static_cast<size_t>(i)]->setObjectName(
        QStringLiteral("edt%1%2").arg(withContact ? "Liefer" : "Rechnung").arg(i));
  }
  // Puts a caption in column 0 and its field across columns 1 to 3. The buddy makes the letter
  // after '&' jump to the field. Row 4 is laid out by hand, as it holds three fields.
  auto row = [&](int r, const char* caption, QWidget* edit) {
    auto* label = new QLabel(QString::fromUtf8(caption), page);
    label->setBuddy(edit);
    grid->addWidget(label, r, 0);
    grid->addWidget(edit, r, 1, 1, 3);
  };
  row(0, "Name &1", edits[kVorname]);
  row(1, "Name &2", edits[kName]);
  row(2, "&Zusatz", edits[kZusatz]);
  row(3, "&Straße", edits[kStrasse]);
  auto* townLabel = new QLabel(QStringLiteral("&Land / PLZ / Ort"), page);
  townLabel->setBuddy(edits[kLand]);
  grid->addWidget(townLabel, 4, 0);
  edits[kLand]->setFixedWidth(40);
  edits[kPLZ]->setFixedWidth(70);
  grid->addWidget(edits[kLand], 4, 1);
  grid->addWidget(edits[kPLZ], 4, 2);
  grid->addWidget(edits[kOrt], 4, 3);
  row(5, "&Telefon", edits[kTelefon]);
  row(6, "&Fax", edits[kFax]);
  row(7, "&e-Mail", edits[kEMail]);
  if (withContact) row(8, "&Ansprechpartner", edits[kAnsprechpartner]);
  // The spare width goes to column 3, which lets the town field grow beside the fixed country and
  // postcode fields.
  grid->setColumnStretch(3, 1);
  grid->setRowStretch(10, 1);
  return page;
}

// Empties the price list first, so a failed load shows a warning and leaves no old products
// behind. On success it fills seller, addresses, recipients and products from the file, replacing
// what was in the fields.
bool TfrmBestAssi2::LoadOrderIni(const std::string& fileName) {
  products_.clear();
  // The models hold positions in products_, so both must be refreshed right after the vector is
  // cleared, before anything reads through them.
  productModel_->Refresh();
  summaryModel_->Refresh();
  UpdateTotals();
  try {
    list_ = LoadOrderList(fileName, defaultOrderAddress_);
  } catch (const OrderListError& e) {
    base::MessageDlg(QString::fromUtf8(e.what()), base::TMsgDlgType::mtWarning,
                     {base::TMsgDlgBtn::mbOK});
    return false;
  }
  const SellerAddress& s = list_.Seller;
  // In the order of the seller labels built by the constructor; the loop pairs them by index.
  const std::string* seller[] = {&s.Name1, &s.Name2, &s.Strasse, &s.Ort, &s.Telefon, &s.Fax, &s.eMail};
  for (size_t i = 0; i < sellerLabels_.size(); ++i) sellerLabels_[i]->setText(Q(*seller[i]));

  // Copies, so that the user's stored addresses can go over the values of the order file without
  // changing list_.
  TDeliverAddress deliver = list_.Deliver;
  TInvoiceAddress invoice = list_.Invoice;
  LoadEnteredAddresses(localSettingsFile_, deliver, invoice);
  SetDeliverAddress(deliver, true);
  SetInvoiceAddress(invoice, true);

  lblPreislistenstand_->setText(Q(list_.PriceListLine()));
  recipientList_ = list_.Recipients;
  // The form works on its own copy; quantities typed later do not alter list_.
  products_ = list_.Products;
  productModel_->Refresh();
  summaryModel_->Refresh();
  // Must follow the Refresh above, whose reset closes the groups in the view.
  ExpandGroups(grdProducts_);
  if (productModel_->rowCount() > 0) grdProducts_->setCurrentIndex(productModel_->index(0, 0));
  UpdateTotals();
  // From here on the destructor saves the addresses.
  loaded_ = true;
  return true;
}

// Joins with ';', the sign at which SplitRecipients takes the list apart: "a" plus "b" becomes
// "a;b". An empty address changes nothing.
void TfrmBestAssi2::AddRecipient(const std::string& address) {
  if (address.empty()) return;
  if (recipientList_.empty() || recipientList_.find(address) != std::string::npos) {
    recipientList_ = address;
  } else {
    recipientList_ += ";" + address;
  }
}

namespace {
// Lists the members in the order of the edit fields, so one index addresses both, and works for
// either address type. An invoice address has no contact; its last pointer is null, and callers
// must stop before it.
template <typename Address>
std::array<std::string*, 11> Fields(Address& a, std::string* contact) {
  return {&a.Vorname, &a.Name, &a.Zusatz, &a.Strasse, &a.Land, &a.PLZ,
          &a.Ort,     &a.Telefon, &a.Fax, &a.eMail, contact};
}
}  // namespace

// Without force, the address is taken only if name and postcode are both empty, so that one
// already present is not mixed with another. A filled postcode alone is enough to refuse it.
void TfrmBestAssi2::SetDeliverAddress(const TDeliverAddress& address, bool force) {
  if (!force && !(deliverEdits_[kName]->text().isEmpty() && deliverEdits_[kPLZ]->text().isEmpty())) {
    return;
  }
  // Fields hands out pointers to non-const members, so it needs a copy of the const argument.
  TDeliverAddress copy = address;
  const auto fields = Fields(copy, &copy.Ansprechpartner);
  for (size_t i = 0; i < fields.size(); ++i) deliverEdits_[i]->setText(Q(*fields[i]));
}

// Follows the same rule as SetDeliverAddress, judged by the invoice fields alone.
void TfrmBestAssi2::SetInvoiceAddress(const TInvoiceAddress& address, bool force) {
  if (!force && !(invoiceEdits_[kName]->text().isEmpty() && invoiceEdits_[kPLZ]->text().isEmpty())) {
    return;
  }
  TInvoiceAddress copy = address;
  const auto fields = Fields(copy, nullptr);
  // Stops before the contact, for which this page has neither a field nor a pointer.
  for (size_t i = 0; i < kAnsprechpartner; ++i) invoiceEdits_[i]->setText(Q(*fields[i]));
}

// Reads the fields as they stand now, including edits made since loading. The text is not trimmed
// or checked here.
TDeliverAddress TfrmBestAssi2::EnteredDeliverAddress() const {
  TDeliverAddress a;
  const auto fields = Fields(a, &a.Ansprechpartner);
  for (size_t i = 0; i < fields.size(); ++i) *fields[i] = S(deliverEdits_[i]->text());
  return a;
}

TInvoiceAddress TfrmBestAssi2::EnteredInvoiceAddress() const {
  TInvoiceAddress a;
  const auto fields = Fields(a, nullptr);
  for (size_t i = 0; i < kAnsprechpartner; ++i) *fields[i] = S(invoiceEdits_[i]->text());
  return a;
}

// Overwrites all invoice fields, even filled ones. The contact is left out, as the invoice page
// has no field for it.
void TfrmBestAssi2::CopyDeliverToInvoice() {
  for (size_t i = 0; i < kAnsprechpartner; ++i) invoiceEdits_[i]->setText(deliverEdits_[i]->text());
}

bool TfrmBestAssi2::InvoiceAddressDiffers() const {
  // The qualifier picks the free function; without it the name would find this member instead.
  return service::InvoiceAddressDiffers(EnteredDeliverAddress(), EnteredInvoiceAddress());
}

// Collects the order afresh from input fields and products_ at each call, so mail and print both
// show the state at the moment of the click.
OrderData TfrmBestAssi2::CurrentOrder() const {
  OrderData order;
  order.Seller = list_.Seller;
  order.Deliver = EnteredDeliverAddress();
  order.Invoice = EnteredInvoiceAddress();
  order.InvoiceDiffers = InvoiceAddressDiffers();
  order.Date = platform::FormatDateTime("ddddd", platform::CurrentClock().Now());
  order.PriceListLine = S(lblPreislistenstand_->text());
  // In the order of the summary grid.
  for (size_t i : GroupOrder(products_)) {
    // Tests the quantity directly and not through the summary model, so the result does not depend
    // on when that was last refreshed.
    if (products_[i].Menge > 0) order.Ordered.push_back(products_[i]);
  }
  return order;
}

std::string TfrmBestAssi2::BuildOrderText() const { return service::BuildOrderText(CurrentOrder()); }

// Recipients come from the order file and AddRecipient, the subject from the window title. The
// result is not used, because SendMailOrWarn already tells the user about a failure, and the
// wizard stays open either way.
void TfrmBestAssi2::SendOrderMail() {
  MailMessage mail;
  mail.recipients = SplitRecipients(recipientList_);
  mail.subject = S(windowTitle());
  mail.body = BuildOrderText();
  SendMailOrWarn(mailer_, std::move(mail), "Bestellung.txt", base::TMsgDlgType::mtInformation);
}

// Page mode and document name are set before the dialog opens, which then works on the same
// printer object. Cancelling it prints nothing; the order is collected only after the choice.
void TfrmBestAssi2::PrintOrder() {
  QPrinter printer(QPrinter::HighResolution);
  printer.setFullPage(true);
  printer.setDocName(QStringLiteral("Ortelan Bestellung"));
  QPrintDialog dialog(&printer, this);
  if (base::ShowDialogModal(dialog) != QDialog::Accepted) return;
  PrintOrderForm(printer, CurrentOrder());
}

// Each letter switches one thing, upper case on and lower case off: A the cancel button, W next, Z
// back, and C whether cancel closes the window. "zWA" disables back and enables the other two.
// Letters are applied from left to right and unknown ones are ignored.
void TfrmBestAssi2::SetButtonStates(std::string_view code) {
  for (const char c : code) {
    switch (c) {
      case 'A': btnCancel_->setEnabled(true); break;
      case 'a': btnCancel_->setEnabled(false); break;
      case 'C': cancelCloses_ = true; break;
      case 'c': cancelCloses_ = false; break;
      case 'W': btnNext_->setEnabled(true); break;
      case 'w': btnNext_->setEnabled(false); break;
      case 'Z': btnBack_->setEnabled(true); break;
      case 'z': btnBack_->setEnabled(false); break;
      default: break;
    }
  }
}

int TfrmBestAssi2::CurrentPage() const { return pcBestAssi_->currentIndex(); }

// Switches the page and sets captions and button states to match. Numbers outside the range are
// clamped, so going back from the first page stays there.
void TfrmBestAssi2::ShowPage(int page) {
  page = std::clamp(page, static_cast<int>(tsBestellInfo), static_cast<int>(tsSummary));
  pcBestAssi_->setCurrentIndex(page);
  // Standard texts are set on each change first; only the summary replaces them below.
  btnNext_->setText(QString::fromUtf8(kNextText));
  btnBack_->setText(QString::fromUtf8(kBackText));
  btnCancel_->setText(QStringLiteral("Abbrechen"));
  SetButtonStates(page == tsBestellInfo ? "zWA" : "ZWA");
  dtpBestAssi_->SetCaption(QString::fromUtf8(kPages[page].caption));
  if (page == tsAdresse) addressPages_->setCurrentIndex(0);
  if (page == tsSummary) {
    btnNext_->setText(QStringLiteral("&Drucken"));
    btnBack_->setText(QStringLiteral("&eMail"));
    btnCancel_->setText(QStringLiteral("B&eenden"));
    // Picks up the quantities typed since the last visit; the reset closes the groups, so they
    // must be opened again.
    summaryModel_->Refresh();
    ExpandGroups(grdSummary_);
  }
  // After the Refresh, since the summary total counts only products that are in its groups.
  UpdateTotals();
}

// On the summary this button reads "Drucken" and prints instead of moving on.
void TfrmBestAssi2::Next() {
  if (CurrentPage() == tsSummary) {
    PrintOrder();
  } else {
    ShowPage(CurrentPage() + 1);
  }
}

// On the summary this button reads "eMail", so from there it sends the order and does not lead
// back.
void TfrmBestAssi2::Back() {
  if (CurrentPage() == tsSummary) {
    SendOrderMail();
  } else {
    ShowPage(CurrentPage() - 1);
  }
}

// Escape and closing the window arrive here and are ignored while the cancel button is disabled.
void TfrmBestAssi2::reject() {
  if (btnCancel_->isEnabled()) QDialog::reject();
}

// Called on each quantity change, page change and load, so both labels follow the models without
// further signals.
void TfrmBestAssi2::UpdateTotals() {
  lblTotal_->setText(Money(productModel_->Total()));
  lblSummaryTotal_->setText(Money(summaryModel_->Total()));
}

}  // namespace varnis::service
