/*
 * Lets the user pick an insurer for an accident report and turns the choice into value lines for a
 * form. The dialog's constructor empties the shared temporary address table, copies the insurers
 * into it type by type and shows them in a sorted grid. Moving through the grid refreshes the
 * address card, and that card, not the table, is the source of the values handed to the fillForm
 * callback. Information windows opened from the dialog are its children and are closed on every
 * way out of it.
 */
#include "app/accident_report.h"

#include "app/catalogue_model.h"
#include "controls/amemo.h"
#include "help/manual.h"
#include "platform/core/memory_table.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

#include <cctype>

namespace varnis::app {

namespace {

// The dialog constructed last, or null. The constructor sets it and the destructor clears it, so
// it never outlives the object it points to.
TfrmUnfall* current = nullptr;

// The insurer types, in the order their addresses are copied.
constexpr const char* kInsurerTypes[] = {"BG", "GB", "UH"};

// The fields of the insurer grid: three shown, the card's others hidden.
const QStringList kGridFields = {"COMPANY_NAME", "ZIP", "CITY", "COMPANY_NAME2", "STREET", "COUNTRY",
                                 "TEL_BUSINESS", "FAX", "EMAIL1", "HOMEPAGE"};
// Counts from the front of kGridFields, so the order of that list decides what is visible. It must
// agree with the three captions given to the model.
constexpr int kShownColumns = 3;

// Works byte by byte. The cast to unsigned char is needed because std::toupper is undefined for
// negative values, which bytes above 127 give where char is signed.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

const char* const kInfoText =
    "Erläuterungen zur Unfallanzeige\n"
    "----------------------------------------------------------------------\n\n"
    "-> Wann ist eine Unfallanzeige zu erstatten?\n"
    "      Wenn ein Arbeits- oder Wegeunfall eine Arbeitsunfähigkeit von mehr als drei\n"
    "      Kalendertagen oder den Tod eines Versicherten zur Folge hat.\n\n"
    "-> Wer hat die Unfallanzeige zu erstatten?\n"
    "      Der Unternehmer oder sein Bevollmächtigter.\n\n"
    "-> In welcher Anzahl ist die Unfallanzeige zu erstatten?\n"
    "      Zwei Ausfertigungen an den Unfallversicherungsträger, eine an die Gewerbeaufsicht\n"
    "      oder das Bergamt (nur Mitglieder gewerblicher Berufsgenossenschaften).\n\n"
    "-> Wohin ist sie zu senden?\n"
    "      Eine Ausfertigung erhält der Betriebs- oder Personalrat, eine bleibt beim\n"
    "      Unternehmen; bei tödlichen Unfällen eine weitere an die örtliche Polizei.\n\n"
    "-> Innerhalb welcher Frist ist die Unfallanzeige zu erstatten?\n"
    "      Binnen drei Tagen, nachdem der Unternehmer von dem Unfall erfahren hat.\n\n"
    "-> Was ist bei schweren Unfällen, Massenunfällen und Todesfällen zu beachten?\n"
    "      Tödliche, besonders schwere Unfälle und Massenunfälle sind sofort telefonisch\n"
    "      oder telegrafisch dem Unfallversicherungsträger und, bei Mitgliedern gewerblicher\n"
    "      Berufsgenossenschaften, der Gewerbeaufsicht oder dem Bergamt zu melden.\n";

}  // namespace

// Appends copies of the AD records of one type to ADTemp, ignoring case. It does not empty the
// target, so successive calls accumulate and the caller must clear it first. A closed table or an
// unknown type adds nothing. AD is left on the index "ATYP" with its cursor moved.
void AddAddressType(TAddressSelections& addresses, std::string_view type) {
  platform::TMemoryTable& ad = *addresses.AD;
  platform::TMemoryTable& target = *addresses.ADTemp;
  if (!ad.Active() || !target.Active()) return;
  // The index has to be set before the search: it keeps records of equal type together, and the
  // loop below stops at the first record of another type.
  ad.SetIndexName("ATYP");
  const std::string wanted = Upper(std::string(type));
  if (!ad.Locate("ATYP", {platform::TFieldValue(wanted)}, platform::TMemoryTable::loCaseInsensitive)) return;
  for (; !ad.Eof() && Upper(ad.FieldByName("ATYP").AsString()) == wanted; ad.Next()) {
    target.Append();
    // Fields are paired by name, not position, so the two tables may differ in layout. A target
    // field that AD lacks is not assigned here.
    for (int i = 0; i < target.FieldCount(); ++i) {
      platform::TField& to = target.Fields(i);
      if (const platform::TField* from = ad.FindField(to.FieldName())) to.SetValue(from->Value());
    }
    target.Post();
  }
}

// The insurer's block is always the first line; the site address follows only if the project has a
// name in field 1. Parts are joined with CR, which the RTF writer turns into line breaks: fields
// 1, 3, 4 and 5 holding "Halle", "Weg 1", "10115" and "Berlin" give "Halle", "Weg 1" and "10115
// Berlin" on three lines.
std::vector<std::string> AccidentReportValues(const TAddressCard& insurer, const TOT_ProjectDataExchange& project) {
  std::vector<std::string> lines = {StringLine("Adr_Amt", AuthorityAddressBlock(insurer))};
  const std::string name = project.GetAddressField(kAdrProject, 0, 1);
  if (!name.empty()) {
    lines.push_back(StringLine("Adr_Baustelle", name + "\r" + project.GetAddressField(kAdrProject, 0, 3) + "\r" +
                                                    project.GetAddressField(kAdrProject, 0, 4) + " " +
                                                    project.GetAddressField(kAdrProject, 0, 5)));
  }
  return lines;
}

TfrmUnfInfo::TfrmUnfInfo(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmUnfInfo"));
  setWindowTitle(QStringLiteral("Information zur Unfallanzeige"));
  // Closing also deletes the window, so a pointer to it must not be used after it has closed.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(600, 460);
  auto* layout = new QVBoxLayout(this);
  auto* text = new controls::TAMemo(this);
  text->setObjectName(QStringLiteral("memInfo"));
  text->setPlainText(QString::fromUtf8(kInfoText));
  text->moveCursor(QTextCursor::Start);
  layout->addWidget(text);
  memo = text;
  ConnectDialogHelp(*this, 15500, nullptr);
}

// The order matters: the table is filled before the model is built on it, and the grid gets its
// model before its selection is connected. ADTemp must not be null, as it is used without a check.
TfrmUnfall::TfrmUnfall(QWidget* parent, TAddressSelections addresses, const TOT_ProjectDataExchange& project,
                       std::function<void(const std::vector<std::string>&)> fillForm)
    : QDialog(parent), addresses_(std::move(addresses)), project_(project), fillForm_(std::move(fillForm)) {
  current = this;
  setObjectName(QStringLiteral("frmUnfall"));
  setWindowTitle(QStringLiteral("Unfallanzeige bei der BG / UK"));
  resize(560, 500);

  // Attached controls stay quiet while the rows are replaced; EnableControls below is the matching
  // call and has to be reached.
  addresses_.ADTemp->DisableControls();
  // Without this, rows from an earlier opening would remain and each insurer would be listed
  // again.
  if (addresses_.EmptyADTemp) addresses_.EmptyADTemp();
  for (const char* type : kInsurerTypes) AddAddressType(addresses_, type);
  if (addresses_.ADTemp->Active() && addresses_.ADTemp->HasIndex("ATYP")) addresses_.ADTemp->SetIndexName("ATYP");
  addresses_.ADTemp->EnableControls();

  auto* layout = new QVBoxLayout(this);
  model = new TCatalogueTableModel(*addresses_.ADTemp, kGridFields, {"Name", "PLZ", "Ort"}, this);
  sorted = new QSortFilterProxyModel(this);
  sorted->setSourceModel(model);
  // Column 1 is "ZIP". Sorting happens in the proxy only, so a grid row number is not a row number
  // of the model.
  sorted->sort(1, Qt::AscendingOrder);
  cxDBAddrAD = new QTableView(this);
  cxDBAddrAD->setObjectName(QStringLiteral("cxDBAddrAD"));
  cxDBAddrAD->setModel(sorted);
  // The hidden columns stay in the model because the card needs their values.
  for (int c = kShownColumns; c < kGridFields.size(); ++c) cxDBAddrAD->setColumnHidden(c, true);
  MarkSortedColumn(*cxDBAddrAD, 1);
  cxDBAddrAD->setEditTriggers(QAbstractItemView::NoEditTriggers);
  cxDBAddrAD->setSelectionBehavior(QAbstractItemView::SelectRows);
  cxDBAddrAD->setSelectionMode(QAbstractItemView::SingleSelection);
  cxDBAddrAD->verticalHeader()->hide();
  cxDBAddrAD->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  cxDBAddrAD->setColumnWidth(0, 150);
  layout->addWidget(cxDBAddrAD, 1);
  card = new TAddressCardView(this);
  layout->addWidget(card);

  auto* buttons = new QHBoxLayout;
  btnHilfe = new QPushButton(QStringLiteral("&Hilfe"), this);
  btnInfo = new QPushButton(QStringLiteral("&Info"), this);
  // The button has its own help context, the one the information window uses, while the rest of
  // the dialog answers with 15000.
  btnInfo->setProperty(help::kHelpContextProperty, 15500);
  btnUeber = new QPushButton(QStringLiteral("Übergabe an MS-&Word"), this);
  btnUeber->setObjectName(QStringLiteral("btnUeber"));
  btnOK = new QPushButton(QStringLiteral("&OK"), this);
  buttons->addWidget(btnHilfe);
  buttons->addWidget(btnInfo);
  buttons->addStretch(1);
  buttons->addWidget(btnUeber);
  buttons->addWidget(btnOK);
  layout->addLayout(buttons);

  // setModel creates a new selection model, so this connection would be lost if the model were set
  // again later.
  connect(cxDBAddrAD->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { FocusedRowChanged(); });
  connect(btnInfo, &QPushButton::clicked, this, [this] { btnInfoClick(); });
  connect(btnUeber, &QPushButton::clicked, this, [this] { btnUeberClick(); });
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  ConnectDialogHelp(*this, 15000, btnHilfe);
  if (sorted->rowCount() > 0) cxDBAddrAD->setCurrentIndex(sorted->index(0, 0));
  // With an empty grid no row change is signalled, so this call is what blanks the card. With rows
  // it merely repeats the update.
  FocusedRowChanged();
}

// If a second dialog was created while this one lived, current already points to that one and must
// be kept.
TfrmUnfall::~TfrmUnfall() {
  if (current == this) current = nullptr;
}

TfrmUnfall* TfrmUnfall::Current() { return current; }

// Maps the grid's row back through the sorting before reading the model. Without a current row the
// card is emptied, so FormValues then yields an address block of separators only.
void TfrmUnfall::FocusedRowChanged() {
  const QModelIndex index = sorted->mapToSource(cxDBAddrAD->currentIndex());
  if (!index.isValid()) {
    card->Show({});
    return;
  }
  const int row = index.row();
  const TAddressCard shown = AddressCardFrom(
      [&](const char* field) { return model->Text(row, QString::fromUtf8(field)).toStdString(); });
  card->Show(shown);
}

void TfrmUnfall::btnInfoClick() {
  // A child of this dialog: it closes with the dialog at the latest.
  auto* window = new TfrmUnfInfo(this);
  window->setWindowFlag(Qt::Window);
  info_ = window;
  window->show();
}

std::vector<std::string> TfrmUnfall::FormValues() const { return AccidentReportValues(card->Card(), project_); }

// The dialog stays open afterwards, so another insurer can be chosen and handed over in turn. An
// empty callback makes the button do nothing.
void TfrmUnfall::btnUeberClick() {
  if (fillForm_) fillForm_(FormValues());
}

// May run twice for one closing, since QDialog's closeEvent itself ends in done when the dialog is
// visible; repeating it does no harm. Closing inside the loop is possible because Qt defers the
// deletion and findChildren returned its own list.
void TfrmUnfall::FormClose() {
  // Every information window goes with the dialog, not only the last one.
  for (TfrmUnfInfo* window : findChildren<TfrmUnfInfo*>(Qt::FindDirectChildrenOnly)) window->close();
  info_.clear();
}

void TfrmUnfall::closeEvent(QCloseEvent* event) {
  FormClose();
  QDialog::closeEvent(event);
}

// Accepting and rejecting come here without a closeEvent, so the information windows must be
// closed from this path too.
void TfrmUnfall::done(int result) {
  FormClose();
  QDialog::done(result);
}

}  // namespace varnis::app
