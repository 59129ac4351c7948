/*
 * Lets the user choose the authority in charge of a building site and turns that address and the
 * project data into field lines for the prior notice form. Choosing a federal state narrows the
 * list of authorities, and the DSNR of the focused row leads to the full address in a second
 * table, which the card then shows. FormValues takes the address back from the card and has
 * PriorNoticeValues build the lines, which go to the fillForm callback. The list is filled when
 * the dialog is first shown, not while it is built.
 */
#include "app/prior_notice.h"

#include "app/catalogue_model.h"
#include "platform/core/memory_table.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace varnis::app {

namespace {

// The dialog created last; its destructor resets this.
TfrmLAdrAss* current = nullptr;

// The authority's block followed directly by field 14 of the address.
std::string BlockWithNameLine(const TOT_ProjectDataExchange& project, std::string_view role, int index) {
  return project.FormatAddress(role, index) + project.GetAddressField(role, index, 14);
}

}  // namespace

// The list is in alphabetical order, and the number beside a name is what gets passed on, not the
// position: Bayern is second but stands for 9. The vector is built once, so the reference stays
// valid.
const std::vector<TFederalState>& FederalStates() {
  static const std::vector<TFederalState> states = {
      {"Baden-Württemberg", 8}, {"Bayern", 9},     {"Berlin", 11},         {"Brandenburg", 12},
      {"Bremen", 4},            {"Hamburg", 2},    {"Hessen", 6},          {"Mecklenburg-Vorpommern", 13},
      {"Niedersachsen", 3},     {"Nordrhein-Westfalen", 5}, {"Rheinland-Pfalz", 7}, {"Saarland", 10},
      {"Sachsen", 14},          {"Sachsen-Anhalt", 15},     {"Schleswig-Holstein", 1}, {"Thüringen", 16}};
  return states;
}

// The authority and the date are always in the result, even if empty. The other fields appear only
// if the project has something for them, so a caller must not rely on a fixed number of lines.
std::vector<std::string> PriorNoticeValues(const TAddressCard& authority, const TOT_ProjectDataExchange& project,
                                           const std::string& today) {
  std::vector<std::string> lines = {StringLine("Adr_Amt", AuthorityAddressBlock(authority))};
  auto whenBlock = [&](const char* field, std::string_view role, int index, bool withNameLine) {
    // The test looks at the block without field 14, so an address that has nothing but that field
    // is left out.
    if (project.FormatAddress(role, index).empty()) return;
    lines.push_back(StringLine(field, withNameLine ? BlockWithNameLine(project, role, index)
                                                   : project.FormatAddress(role, index)));
  };
  auto whenText = [&](const char* field, const std::string& value) {
    if (!value.empty()) lines.push_back(StringLine(field, value));
  };
  whenBlock("Adr_Baustelle", kAdrProject, 0, false);
  whenBlock("Adr_Bauherr", kAdrOwner, 0, true);
  whenBlock("Adr_Planer", kAdrOrderer, 0, true);
  whenText("Pro_Titel", project.ProjectTitle);
  whenBlock("Adr_SiGeKo1", kAdrSiGeKo, 0, true);
  // Index 1 is the second coordinator. A missing one is recognised by the marker text in its field
  // 1, which has to be compared before the block is built.
  if (project.GetAddressField(kAdrSiGeKo, 1, 1) != kNoAddressData) whenBlock("Adr_SiGeKo2", kAdrSiGeKo, 1, true);
  whenText("Pro_Start", project.StartDate);
  whenText("Pro_Ende", project.EndDate);
  whenText("Adr_Pl_Ort", project.GetAddressField(kAdrOrderer, 0, 5));
  lines.push_back(StringLine("Datum", today));
  return lines;
}

// Gives an empty card if the table is closed, the number is missing or unreadable, or no record
// matches, so callers need no error handling.
TAddressCard AuthorityAddress(platform::TMemoryTable& addresses, const std::string& dsnr) {
  if (!addresses.Active() || dsnr.empty()) return {};
  int64_t number = 0;
  try {
    // stoll throws for text without leading digits and for numbers too large for the type, and
    // both mean no address here.
    number = std::stoll(dsnr);
  } catch (const std::exception&) {
    return {};
  }
  addresses.SetIndexName("DSNR");
  // Locate makes the record found the current one, and AddressCardOf reads from there. The table
  // keeps this index and position afterwards, which matters to other code that walks through it.
  if (!addresses.Locate("DSNR", {platform::TFieldValue(number)}, 0)) return {};
  return AddressCardOf(addresses);
}

// ALTemp is dereferenced while the dialog is built, so it has to be set. The two callbacks may be
// empty.
TfrmLAdrAss::TfrmLAdrAss(QWidget* parent, TAddressSelections addresses, const TOT_ProjectDataExchange& project,
                         std::function<std::string()> today,
                         std::function<void(const std::vector<std::string>&)> fillForm)
    : QDialog(parent),
      addresses_(std::move(addresses)),
      project_(project),
      today_(std::move(today)),
      fillForm_(std::move(fillForm)) {
  current = this;
  setObjectName(QStringLiteral("frmLAdrAss"));
  setWindowTitle(QStringLiteral(" Vorankündigung, zuständige Adresse für Stadt/Landkreis"));
  setMinimumSize(500, 450);
  resize(560, 520);
  // Stays on beyond the constructor until the first showEvent has filled the list; the destructor
  // removes it if the dialog is never shown.
  QApplication::setOverrideCursor(Qt::WaitCursor);

  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("Bitte Bundesland auswählen"), this));
  iedBLand = new QComboBox(this);
  iedBLand->setObjectName(QStringLiteral("iedBLand"));
  iedBLand->setMaxVisibleItems(16);
  // The state's number is stored as item data, where iedBLandPropertiesChange picks it up.
  for (const TFederalState& state : FederalStates()) iedBLand->addItem(QString::fromUtf8(state.name), state.number);
  top->addWidget(iedBLand, 1);
  layout->addLayout(top);

  model = new TCatalogueTableModel(*addresses_.ALTemp, {"PLZ", "ORT", "LKST", "TYP", "DSNR"},
                                   {"PLZ", "Ort", "Landkreis / Stadt", "Typ", "DSNR"}, this);
  cxDBAddrAL = new QTableView(this);
  cxDBAddrAL->setObjectName(QStringLiteral("cxDBAddrAL"));
  cxDBAddrAL->setModel(model);
  // DSNR is hidden but must stay in the model, as FocusedRowChanged looks the address up by it.
  cxDBAddrAL->setColumnHidden(4, true);
  MarkSortedColumn(*cxDBAddrAL, 0);
  cxDBAddrAL->setEditTriggers(QAbstractItemView::NoEditTriggers);
  cxDBAddrAL->setSelectionBehavior(QAbstractItemView::SelectRows);
  cxDBAddrAL->setSelectionMode(QAbstractItemView::SingleSelection);
  cxDBAddrAL->verticalHeader()->hide();
  cxDBAddrAL->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  cxDBAddrAL->horizontalHeader()->setMinimumSectionSize(60);
  layout->addWidget(cxDBAddrAL, 1);

  card = new TAddressCardView(this);
  layout->addWidget(card);

  auto* buttons = new QHBoxLayout;
  btnHilfe = new QPushButton(QStringLiteral("&Hilfe"), this);
  btnUeber = new QPushButton(QStringLiteral("Übergabe an MS-&Word"), this);
  btnUeber->setObjectName(QStringLiteral("btnUeber"));
  btnOK = new QPushButton(QStringLiteral("&OK"), this);
  buttons->addWidget(btnHilfe);
  buttons->addStretch(1);
  buttons->addWidget(btnUeber);
  buttons->addWidget(btnOK);
  layout->addLayout(buttons);

  // Connected only after the box is filled, since adding the first item already changes the
  // current index and would start a selection too early.
  connect(iedBLand, &QComboBox::currentIndexChanged, this, [this] { iedBLandPropertiesChange(); });
  // The selection model comes into being with setModel, so this has to follow it.
  connect(cxDBAddrAL->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { FocusedRowChanged(); });
  // A reset leaves the view without a current row, so the first is chosen. The direct call also
  // clears the card when the new list is empty.
  connect(model, &QAbstractItemModel::modelReset, this, [this] {
    if (model->rowCount() > 0) cxDBAddrAL->setCurrentIndex(model->index(0, 0));
    FocusedRowChanged();
  });
  connect(btnUeber, &QPushButton::clicked, this, [this] { btnUeberClick(); });
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  ConnectDialogHelp(*this, 14000, btnHilfe);
}

TfrmLAdrAss::~TfrmLAdrAss() {
  // A newer dialog may have taken the place meanwhile, and its pointer must survive.
  if (current == this) current = nullptr;
  if (QApplication::overrideCursor() != nullptr && !shown_) QApplication::restoreOverrideCursor();
}

TfrmLAdrAss* TfrmLAdrAss::Current() { return current; }

void TfrmLAdrAss::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The rest is for the first showing only; a dialog shown again keeps its state and selection.
  if (shown_) return;
  shown_ = true;
  if (addresses_.ALTemp->Active() && addresses_.ALTemp->HasIndex("PLZORT")) addresses_.ALTemp->SetIndexName("PLZORT");
  iedBLand->setCurrentIndex(0);
  // Called directly because index 0 is normally current already, and then setCurrentIndex sends no
  // signal.
  iedBLandPropertiesChange();
  // Override cursors form a stack, so this removes the one set in the constructor, while the call
  // above has removed its own.
  QApplication::restoreOverrideCursor();
}

void TfrmLAdrAss::iedBLandPropertiesChange() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  addresses_.ALTemp->DisableControls();
  if (addresses_.SelectAuthorities) addresses_.SelectAuthorities(iedBLand->currentData().toInt());
  addresses_.ALTemp->EnableControls();
  // Must follow the selection of the authorities, so that the model takes up the new rows.
  model->Rebuild();
  QApplication::restoreOverrideCursor();
  cxDBAddrAL->setFocus();
}

void TfrmLAdrAss::FocusedRowChanged() {
  // An invalid index has row -1, which leads to an empty card.
  const int row = cxDBAddrAL->currentIndex().row();
  card->Show(row < 0 ? TAddressCard{}
                     : AuthorityAddress(*addresses_.AD, model->Text(row, QStringLiteral("DSNR")).toStdString()));
}

// Uses the address on the card, so without a focused row the authority's block comes from an empty
// card. The date falls back to today's short date if no callback was given.
std::vector<std::string> TfrmLAdrAss::FormValues() const {
  return PriorNoticeValues(card->Card(), project_, today_ ? today_() : TodayShortDate());
}

void TfrmLAdrAss::btnUeberClick() {
  if (fillForm_) fillForm_(FormValues());
}

}  // namespace varnis::app
