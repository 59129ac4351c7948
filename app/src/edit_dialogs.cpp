// The engine's headers come before any Qt header: Qt defines "slots" as a
// macro, a name the engine uses.
#include "app/data_module.h"

#include "app/edit_dialogs.h"

#include "base/debug_log.h"
#include "platform/core/clock.h"
#include "service/context_help.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace varnis::app {

namespace {

using base::TMsgDlgBtn;
using base::TMsgDlgType;

// TColor keeps red in the lowest byte and blue in the third: 0xFF8000 becomes red 0, green 128,
// blue 255.
QColor ToColor(platform::TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Changing the palette alone would not show on a plain child widget; autoFillBackground makes Qt
// paint the Window colour behind it.
void Fill(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, color);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

QLabel* Caption(const QString& text, const QColor& ground, const QColor& ink, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  Fill(label, ground);
  // Read again after Fill, so that the ground colour just set is kept when the ink is added.
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, ink);
  label->setPalette(palette);
  label->setMinimumWidth(90);
  return label;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

// Covers the main Enter key and the one on the keypad. The cast is valid because the event type
// was tested before it.
bool IsEnter(QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const int key = static_cast<QKeyEvent*>(event)->key();
  return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// The cream of the database label.
const QColor kCream(255, 251, 240);

// A grid of detail rows; its last row is the new-item row, which grows a
// new one as soon as something is typed into it.
QTableWidget* DetailGrid(const QStringList& captions, const QString& newItem, QWidget* parent) {
  auto* grid = new QTableWidget(1, static_cast<int>(captions.size()), parent);
  grid->setHorizontalHeaderLabels(captions);
  grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  grid->horizontalHeader()->setSectionsMovable(false);
  grid->setSortingEnabled(false);
  grid->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  grid->setWordWrap(true);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
  grid->setVerticalHeaderItem(0, new QTableWidgetItem(QStringLiteral("*")));
  grid->verticalHeaderItem(0)->setToolTip(newItem);
  // Kept on the grid so that the handler below can give the same tooltip to new-item rows it adds
  // later.
  grid->setProperty("newItemText", newItem);
  // Typing into the only row of a fresh grid renames its header from "*" to "1" and adds row index
  // 1 as the new "*" row. Later changes in row 0 add nothing, as it is no longer the last row; nor
  // does an empty text in the last row.
  QObject::connect(grid, &QTableWidget::itemChanged, grid, [grid](QTableWidgetItem* item) {
    if (item->row() == grid->rowCount() - 1 && !item->text().isEmpty()) {
      grid->setVerticalHeaderItem(item->row(), new QTableWidgetItem(QString::number(item->row() + 1)));
      const int row = grid->rowCount();
      grid->insertRow(row);
      grid->setVerticalHeaderItem(row, new QTableWidgetItem(QStringLiteral("*")));
      grid->verticalHeaderItem(row)->setToolTip(grid->property("newItemText").toString());
    }
  });
  return grid;
}

// A cell that was never filled has no item at all; it reads as an empty text.
QString Cell(const QTableWidget& grid, int row, int column) {
  const QTableWidgetItem* item = grid.item(row, column);
  return item == nullptr ? QString() : item->text();
}

}  // namespace

// Returns a copy in which both callbacks are set, so the dialogs can call Ask and Exec without a
// test. Callbacks given by the caller are kept.
TEditPrompts TEditPrompts::WithDefaults() const {
  TEditPrompts p = *this;
  if (!p.Ask) {
    p.Ask = [](const QString& text, TMsgDlgType type, base::TMsgDlgButtons buttons) {
      return base::MessageDlg(text, type, buttons);
    };
  }
  if (!p.Exec) p.Exec = [](QDialog& dialog) { return dialog.exec(); };
  return p;
}

// ---- TCatalogueEditDialog --------------------------------------------------------------------------

TCatalogueEditDialog::TCatalogueEditDialog(TdmDB& db, bool hazard, TEditPrompts prompts, QWidget* parent)
    : QDialog(parent), db_(db), hazard_(hazard), prompts_(prompts.WithDefaults()), oz_(hazard) {
  setWindowTitle(hazard ? QStringLiteral("Editieren des Gefährdungskatalog´s")
                        : QStringLiteral("Editieren des Unterlagekatalog´s"));
  setObjectName(hazard ? QStringLiteral("frmGKEdit") : QStringLiteral("frmUNEdit"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* root = new QVBoxLayout(this);

  auto* ozRow = new QHBoxLayout;
  lblOZ = Caption(QStringLiteral(" Ordnungsziffer"), QColor(128, 128, 128), Qt::white, this);
  lblOZ->setMinimumWidth(lblOZ->sizeHint().width() + 8);
  ozRow->addWidget(lblOZ);
  QSpinBox** spins[] = {&edtOZ1, &edtOZ2, &edtOZ3, &edtOZ4, &edtOZ5};
  // Parts count from 1 as in the order number, the array from 0.
  for (int part = 1; part <= 5; ++part) {
    QSpinBox* spin = new QSpinBox(this);
    *spins[part - 1] = spin;
    spin->setObjectName(QStringLiteral("edtOZ%1").arg(part));
    // Wider than the part, so that a value above it can be typed and set
    // back to the proposal.
    spin->setRange(0, 9999);
    spin->installEventFilter(this);
    QObject::connect(spin, &QSpinBox::valueChanged, this, [this, part] { SpinChanged(part); });
    ozRow->addWidget(spin);
  }
  edtOZChar = new QLineEdit(this);
  edtOZChar->setObjectName(QStringLiteral("edtOZChar"));
  edtOZChar->setMaxLength(1);
  edtOZChar->setFixedWidth(30);
  // The "0" stands for "no letter", as in ComputeOZ. A solution needs a real letter, which
  // btnOKClick checks.
  edtOZChar->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[a-z0]")), edtOZChar));
  edtOZChar->installEventFilter(this);
  ozRow->addWidget(edtOZChar);
  ozRow->addStretch();
  root->addLayout(ozRow);

  // The level list decides how many rows are built. The captions are taken by the same index, so
  // both lists must keep the same order and length.
  const std::vector<TEditLevel>& levels = EditLevels(hazard);
  const QStringList names = hazard ? QStringList{" DB", " Gewerk", " Tätigk.", " Gefahr", " Lösung"}
                                   : QStringList{" DB", " Anlage", " Bauteil", " Arbeit", " Gefahr", " Lösung"};
  auto* texts = new QGridLayout;
  for (size_t i = 0; i < levels.size(); ++i) {
    // The database row has a fixed colour; the others use the panel colour of their level.
    const QColor ground = i == 0 ? kCream : ToColor(levels[i].Panel);
    QLabel* label = Caption(names[static_cast<int>(i)], ground, QColor(96, 96, 96), this);
    auto* edit = new QLineEdit(this);
    edit->installEventFilter(this);
    // The index in LevelLabels and LevelEdits is the level number. proposal_.Level and LevelText
    // rely on this order.
    LevelLabels.push_back(label);
    LevelEdits.push_back(edit);
    texts->addWidget(label, static_cast<int>(i), 0);
    texts->addWidget(edit, static_cast<int>(i), 1);
  }
  root->addLayout(texts);

  pnlBG = new QFrame(this);
  pnlBG->setFrameShape(QFrame::StyledPanel);
  auto* panel = new QVBoxLayout(pnlBG);
  Memo = new QPlainTextEdit(pnlBG);
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  panel->addWidget(Memo);
  // Lets a subclass add its own widgets to this panel below the memo.
  detailHost_ = pnlBG;
  root->addWidget(pnlBG, 1);

  auto* buttons = new QHBoxLayout;
  btnHelp = new QPushButton(QStringLiteral("&Hilfe"), this);
  btnOK = new QPushButton(QStringLiteral("&OK"), this);
  btnAbbruch = new QPushButton(QStringLiteral("&Abbrechen"), this);
  // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press one of
  // them. Enter is handled in eventFilter and keyPressEvent instead.
  for (QPushButton* b : {btnHelp, btnOK, btnAbbruch}) b->setAutoDefault(false);
  buttons->addWidget(btnHelp);
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnAbbruch);
  root->addLayout(buttons);
  QObject::connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  QObject::connect(btnAbbruch, &QPushButton::clicked, this, &QDialog::reject);
  QObject::connect(btnHelp, &QPushButton::clicked, this, [this] { service::ShowServiceHelp(this, 0); });

  // FormCreate: everything off until the level is known.
  for (int part = 1; part <= 5; ++part) Spin(part)->setEnabled(false);
  edtOZChar->setEnabled(false);
  for (QLineEdit* e : LevelEdits) e->setEnabled(false);
  resize(640, 480);
}

TCatalogueEditDialog::~TCatalogueEditDialog() = default;

// The part must be 1 to 5; it is not checked here.
QSpinBox* TCatalogueEditDialog::Spin(int part) const {
  QSpinBox* const spins[] = {edtOZ1, edtOZ2, edtOZ3, edtOZ4, edtOZ5};
  return spins[part - 1];
}

// A negative level is read as level 0. One beyond the list throws through at().
const TEditLevel& TCatalogueEditDialog::Level() const {
  return EditLevels(hazard_).at(static_cast<size_t>(std::max(proposal_.Level, 0)));
}

int TCatalogueEditDialog::Ask(const QString& text, TMsgDlgType type, base::TMsgDlgButtons buttons) {
  return prompts_.Ask(text, type, buttons);
}

// Prepares the dialog for the mode, source and IDs the caller has set in the public fields. It
// runs after construction, because LevelText, LoadDetails and ShowDetails belong to the subclass
// and need its widgets. False means that no free number is left at this level; the user has then
// been told.
bool TCatalogueEditDialog::FormShow() {
  TEditRequest request;
  request.Hazard = hazard_;
  request.EditMode = EditMode;
  request.SourceTT = SourceTT;
  request.SourceOZ = SourceOZ;
  request.RecordID = RecordID;
  request.ParentID = ParentID;
  request.TableSuffix = TableSuffix;
  try {
    proposal_ = ProposeOrderNumber(db_, request, oz_);
  } catch (const EOrderNumberFull&) {
    Ask(QString::fromUtf8(kLevelFullMessage), TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK});
    return false;
  }
  // The parent comes from the proposal from here on, and btnOKClick saves with it.
  ParentID = proposal_.ParentID;
  const TEditLevel& level = Level();
  // Must be set before OK can be pressed: CheckDetails and Details choose their grid by RecordTT.
  RecordTT = std::string(1, level.TT);
  LoadDetails();

  // First the texts of all levels are shown, then those that do not fit the record are cleared.
  // With level 2 of a new hazard record, fields 0 and 1 keep the texts above it, field 2 is
  // emptied for input, and 3 and 4 are emptied as they lie below.
  for (size_t i = 0; i < LevelEdits.size(); ++i) LevelEdits[i]->setText(Q(LevelText(static_cast<int>(i))));
  Memo->setPlainText(Q(MemoText));
  const int index = proposal_.Level;
  // A copy is new as well, but it keeps its text and memo as a starting point.
  if (proposal_.IsNew && !proposal_.IsCopy) {
    LevelEdits[static_cast<size_t>(index)]->clear();
    Memo->clear();
  }
  for (size_t i = static_cast<size_t>(index) + 1; i < LevelEdits.size(); ++i) LevelEdits[i]->clear();
  for (int part = 1; part <= 5; ++part) {
    // Loading a value is not an input, so SpinChanged must not run for it.
    QSignalBlocker block(Spin(part));
    Spin(part)->setValue(oz_.Part(part));
  }
  edtOZChar->setText(QString(QChar(oz_.Letter())));

  // FirstPart 0 marks a level that is numbered by the letter instead of by number parts.
  if (level.FirstPart == 0) {
    edtOZChar->setEnabled(true);
  } else {
    // LastPart is included, and a level may own several parts. Parts outside the range stay
    // disabled and show the number of the surroundings.
    for (int part = level.FirstPart; part <= level.LastPart; ++part) Spin(part)->setEnabled(true);
  }
  // Of the text fields just the one of the record's own level can be edited; the others show its
  // place in the catalogue.
  QLineEdit* edit = LevelEdits[static_cast<size_t>(index)];
  edit->setEnabled(true);
  edit->setFocus();
  edit->selectAll();
  Fill(pnlBG, ToColor(level.Panel));
  ShowDetails();
  return true;
}

// Without a free number the dialog does not open, and the caller gets the same result as on
// cancel.
int TCatalogueEditDialog::Execute() {
  if (!FormShow()) return QDialog::Rejected;
  return prompts_.Exec(*this);
}

// Sets a value above the part's maximum back to the one in oz_. With a maximum of 99 and a
// proposed 7, typing 120 brings back 7. Once ComputeOZ has run, oz_ holds the last number
// computed, and that is what comes back.
void TCatalogueEditDialog::SpinChanged(int part) {
  QSpinBox* spin = Spin(part);
  if (spin->value() <= oz_.PartMaximum(part)) return;
  // Without the block, setValue would call this method again.
  QSignalBlocker block(spin);
  spin->setValue(oz_.Part(part));
  spin->selectAll();
}

// Writes the input into oz_ and returns the finished number. Parts are capped at their maximum,
// and an empty letter field counts as '0'.
std::string TCatalogueEditDialog::ComputeOZ() {
  for (int part = 1; part <= 5; ++part) oz_.SetPart(part, std::min(Spin(part)->value(), oz_.PartMaximum(part)));
  const QString letter = edtOZChar->text();
  oz_.SetLetter(letter.isEmpty() ? '0' : static_cast<char>(letter[0].toLatin1()));
  return oz_.OZ();
}

// Looks at the record's own level only, since the other text fields cannot be edited. The message
// and its button depend on the level.
bool TCatalogueEditDialog::RequireText() {
  QLineEdit* edit = LevelEdits[static_cast<size_t>(proposal_.Level)];
  if (!edit->text().isEmpty()) return true;
  Ask(QString::fromUtf8(Level().EmptyMessage), TMsgDlgType::mtWarning, {EmptyTextButton()});
  edit->setFocus();
  return false;
}

// Runs the checks first and changes the text members only when they have passed: details, solution
// letter, duplicate number, empty text. A check that fails or is declined leaves the dialog open
// with its input.
void TCatalogueEditDialog::btnOKClick() {
  if (!CheckDetails()) return;
  const TEditLevel& level = Level();
  // The validator also lets "0" and an empty field through, so the letter is tested again for
  // solutions.
  if (level.TT == 'L') {
    const QString letter = edtOZChar->text();
    if (letter.size() != 1 || letter[0] < QLatin1Char('a') || letter[0] > QLatin1Char('z')) {
      Ask(QStringLiteral("Der Buchstabe einer Lösung muss zwischen a und z liegen."), TMsgDlgType::mtWarning,
          {TMsgDlgBtn::mbOK});
      edtOZChar->setFocus();
      return;
    }
  }
  const std::string oz = ComputeOZ();
  // An edited record that keeps its number would find itself in the table, so the search is left
  // out in that case. For example, editing a record and changing just its text raises no question,
  // while a new number or a paste is looked up.
  if (!(EditMode == EditModeOf(hazard_) && oz == SourceOZ)) {
    const bool exists = hazard_ ? db_.GKOZExists(oz) : db_.UNOZExists(oz);
    // A duplicate is allowed if the user confirms it; any answer other than OK goes back to the
    // dialog.
    if (exists && Ask(QStringLiteral("Ordnungsziffer existiert bereits!\nMöchten Sie trotzdem speichern?"),
                      TMsgDlgType::mtWarning, {TMsgDlgBtn::mbNo, TMsgDlgBtn::mbOK}) != base::mrOk)
      return;
  }
  if (!RequireText()) return;

  // LevelText returns a reference, so this writes into the text members of the subclass, where the
  // caller can read them.
  for (size_t i = 0; i < LevelEdits.size(); ++i) LevelText(static_cast<int>(i)) = S(LevelEdits[i]->text());
  MemoText = S(Memo->toPlainText());
  TCatalogueSave save;
  save.Hazard = hazard_;
  // Overwrites the existing record only for a plain edit; a copy becomes a record of its own.
  save.InPlace = proposal_.IsEdit && !proposal_.IsCopy;
  save.RecordID = RecordID;
  save.ParentID = ParentID;
  save.RecordTT = RecordTT;
  save.OZ = oz;
  save.Text = LevelText(proposal_.Level);
  save.Memo = MemoText;
  save.Details = Details();
  save.AfterRecord = FaultHook;
  // If saving throws, accept is not reached: the dialog stays open with the input, and RecordID
  // keeps its value, so the user can try again or cancel.
  try {
    SaveCatalogueRecord(db_, save);
  } catch (const std::exception& e) {
    base::DebugLog(std::string("Speichern fehlgeschlagen: ") + e.what());
    Ask(QStringLiteral("Der Datensatz konnte nicht gespeichert werden; es wurde nichts geändert.\n\n%1")
            .arg(QString::fromUtf8(e.what())),
        TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
    return;
  }
  // Taken from the save structure, so that the caller sees the ID it holds after saving.
  RecordID = save.RecordID;
  accept();
}

// Enter in a number or letter field acts like OK. In a text field it does so if EnterInTextSaves
// allows it. Keys from other watched widgets, such as the detail grids, go on to the normal
// handling.
bool TCatalogueEditDialog::eventFilter(QObject* watched, QEvent* event) {
  if (IsEnter(event)) {
    const bool spinOrLetter = watched == edtOZChar || qobject_cast<QSpinBox*>(watched) != nullptr;
    const bool text = std::find(LevelEdits.begin(), LevelEdits.end(), watched) != LevelEdits.end();
    if (spinOrLetter || (text && EnterInTextSaves())) {
      btnOKClick();
      // True ends the handling of the key here; otherwise the field would get the same Enter after
      // the save.
      return true;
    }
    if (text) return true;  // swallowed: Enter in a text does not close the dialog
  }
  return QDialog::eventFilter(watched, event);
}

// Gets the keys that the focused child did not use. Escape still reaches QDialog and closes the
// dialog.
void TCatalogueEditDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    service::ShowServiceHelp(this, 0);
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;  // no default button
  QDialog::keyPressEvent(event);
}

// ---- TfrmGKEdit ------------------------------------------------------------------------------------

TfrmGKEdit::TfrmGKEdit(TdmDB& db, TEditPrompts prompts, QWidget* parent)
    : TCatalogueEditDialog(db, true, std::move(prompts), parent) {
  // These names are further pointers to the widgets of the base class, not new fields. The index
  // is the level, so the order must match the captions and LevelText.
  edtDBNew = LevelEdits[0];
  edtGewNew = LevelEdits[1];
  edtTatNew = LevelEdits[2];
  edtGefNew = LevelEdits[3];
  edtLosNew = LevelEdits[4];
  dxGKMemo = Memo;
  dxPage = new QTabWidget(detailHost_);
  cxDBBE = DetailGrid({QStringLiteral("Bestimmungen"), QStringLiteral("BGV Info Pfad")},
                      QStringLiteral("Neue Bestimmung erfassen ..."), dxPage);
  cxDBRG = DetailGrid({QStringLiteral("Regelwerk"), QStringLiteral("Ordnungsziffer"), QStringLiteral("BGV Info Pfad")},
                      QStringLiteral("Neues Regelwerk erfassen ..."), dxPage);
  dxPage->addTab(cxDBBE, QStringLiteral("Bestimmungen"));
  dxPage->addTab(cxDBRG, QStringLiteral("Regelwerke / Ordnungnummern"));
  detailHost_->layout()->addWidget(dxPage);
  // Hidden until ShowDetails knows the level; most levels have no detail rows.
  dxPage->hide();
  for (QTableWidget* grid : {cxDBBE, cxDBRG}) {
    grid->setEnabled(false);
    grid->installEventFilter(this);
  }
  // Ctrl+Del deletes the selected rows, without asking.
  for (QTableWidget* grid : {cxDBBE, cxDBRG}) {
    auto* remove = new QAction(grid);
    remove->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    // The shortcut works only while this grid itself has the focus, so Ctrl+Del keeps its usual
    // meaning in the text fields, and the two grids do not compete for it.
    remove->setShortcutContext(Qt::WidgetShortcut);
    grid->addAction(remove);
    QObject::connect(remove, &QAction::triggered, grid, [grid] {
      QList<int> rows;
      for (const QModelIndex& index : grid->selectionModel()->selectedRows()) rows.append(index.row());
      // Removed from the bottom up, because a removal moves the rows below it. With rows 1 and 3
      // selected, removing 1 first would make index 3 point to the former row 4.
      std::sort(rows.begin(), rows.end(), std::greater<>());
      // The last row is the new-item row and stays even when it is selected; without it nothing
      // could be added.
      for (int row : rows)
        if (row < grid->rowCount() - 1) grid->removeRow(row);
    });
  }
}

// The index must be a valid level, 0 to 4. The reference serves both for showing the text and for
// writing it back.
std::string& TfrmGKEdit::LevelText(int level) {
  std::string* texts[] = {&DBName, &GewerkText, &TaetigText, &GefahrText, &LoesungText};
  return *texts[level];
}

// Replaces the whole content. Two rows give a grid of three, with the headers "1", "2" and "*"; an
// empty list leaves just the new-item row.
void TfrmGKEdit::SetRows(QTableWidget& grid, const std::vector<TDetailRow>& rows, bool rules) {
  // Filling the grid must not look like typing to the itemChanged handler of DetailGrid.
  QSignalBlocker block(&grid);
  // Going through zero rows drops the old items. Shrinking directly from three rows to one would
  // leave the text of the old second row in the new-item row.
  grid.setRowCount(0);
  grid.setRowCount(static_cast<int>(rows.size()) + 1);
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const TDetailRow& row = rows[static_cast<size_t>(r)];
    // The order must match the column captions and the reading order in RowsOf: three columns for
    // rules, two for provisions, with the link last in both.
    const std::vector<std::string> cells = rules ? std::vector<std::string>{row.A, row.B, row.Link}
                                                 : std::vector<std::string>{row.A, row.Link};
    for (int c = 0; c < static_cast<int>(cells.size()); ++c)
      grid.setItem(r, c, new QTableWidgetItem(Q(cells[static_cast<size_t>(c)])));
    grid.setVerticalHeaderItem(r, new QTableWidgetItem(QString::number(r + 1)));
  }
  grid.setVerticalHeaderItem(static_cast<int>(rows.size()), new QTableWidgetItem(QStringLiteral("*")));
}

namespace {

// The inverse of SetRows. The loop stops before the new-item row; blank rows in between are
// returned too, and CheckDetails takes them out.
std::vector<TDetailRow> RowsOf(const QTableWidget& grid, bool rules) {
  std::vector<TDetailRow> rows;
  for (int r = 0; r + 1 < grid.rowCount(); ++r) {
    TDetailRow row;
    // Texts are trimmed as a row is posted; a rule's path is kept as typed.
    row.A = S(Cell(grid, r, 0).trimmed());
    if (rules) {
      row.B = S(Cell(grid, r, 1).trimmed());
      row.Link = S(Cell(grid, r, 2));
    } else {
      row.Link = S(Cell(grid, r, 1).trimmed());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::vector<TDetailRow> TfrmGKEdit::ProvisionRows() const { return RowsOf(*cxDBBE, false); }
std::vector<TDetailRow> TfrmGKEdit::RuleRows() const { return RowsOf(*cxDBRG, true); }

void TfrmGKEdit::LoadDetails() {
  // New records start empty; an edit shows the focused record's rows, a
  // paste the rows copied with the record.
  std::vector<TDetailRow> provisions, rules;
  // The mode values depend on the catalogue; true selects those of the hazard catalogue, to which
  // this dialog belongs.
  if (EditMode == EditModeOf(true)) {
    provisions = DetailRowsOf(db_.kbmBETemp, false);
    rules = DetailRowsOf(db_.kbmRGTemp, true);
  } else if (EditMode == PasteModeOf(true)) {
    provisions = DetailRowsOf(db_.kbmBECopy, false);
    rules = DetailRowsOf(db_.kbmRGCopy, true);
  }
  // Called for new records as well, where both lists are empty, so no rows of an earlier call
  // remain.
  SetRows(*cxDBBE, provisions, false);
  SetRows(*cxDBRG, rules, true);
}

// Level 'E' has provisions and level 'L' has rules. Only the matching page is shown and enabled;
// for other levels the whole tab widget is hidden.
void TfrmGKEdit::ShowDetails() {
  const char tt = Level().TT;
  dxPage->setVisible(tt == 'E' || tt == 'L');
  dxPage->setTabVisible(0, tt == 'E');
  dxPage->setTabVisible(1, tt == 'L');
  if (tt == 'E') dxPage->setCurrentIndex(0);
  if (tt == 'L') dxPage->setCurrentIndex(1);
  cxDBBE->setEnabled(tt == 'E');
  cxDBRG->setEnabled(tt == 'L');
}

// Tidies the visible grid and then asks about gaps. True means that saving may go on: the level
// has no details, the rows are complete, or the user accepts the gaps.
bool TfrmGKEdit::CheckDetails() {
  const char tt = RecordTT.empty() ? '\0' : RecordTT[0];
  if (tt != 'E' && tt != 'L') return true;
  const bool rules = tt == 'L';
  QTableWidget& grid = rules ? *cxDBRG : *cxDBBE;
  std::vector<TDetailRow> rows = RowsOf(grid, rules);
  // The second value that must be present is the order number for a rule and the path for a
  // provision. A missing path of a rule raises no question.
  auto second = [rules](const TDetailRow& r) -> const std::string& { return rules ? r.B : r.Link; };
  // Rows without either value are dropped and the grid is redrawn. With the rules (A, 1), (empty,
  // empty) and (B, empty), the middle one goes, and the last one leads to the question.
  std::erase_if(rows, [&](const TDetailRow& r) { return r.A.empty() && second(r).empty(); });
  SetRows(grid, rows, rules);
  // Having no rows at all counts as incomplete too.
  const bool incomplete =
      rows.empty() || std::any_of(rows.begin(), rows.end(), [&](const TDetailRow& r) { return r.A.empty() || second(r).empty(); });
  if (!incomplete) return true;
  const QString text = rules ? QStringLiteral("Im Feld Regelwerk oder Ordnungsnummer fehlen\n"
                                              "die entsprechenden dazugehörigen Daten.\n"
                                              "Möchten Sie trotzdem speichern?")
                             : QStringLiteral("Im Feld Bestimmungen oder BGV-Nr. fehlen\n"
                                              "die entsprechenden dazugehörigen Daten.\n"
                                              "Möchten Sie trotzdem speichern?");
  return Ask(text, TMsgDlgType::mtWarning, {TMsgDlgBtn::mbNo, TMsgDlgBtn::mbOK}) == base::mrOk;
}

// Read from the grid at the time of saving, after CheckDetails has removed the blank rows. Levels
// other than 'E' and 'L' save no details.
std::vector<TDetailRow> TfrmGKEdit::Details() {
  if (RecordTT == "E") return ProvisionRows();
  if (RecordTT == "L") return RuleRows();
  return {};
}

// ---- TfrmUNEdit ------------------------------------------------------------------------------------

TfrmUNEdit::TfrmUNEdit(TdmDB& db, TEditPrompts prompts, QWidget* parent)
    : TCatalogueEditDialog(db, false, std::move(prompts), parent) {
  // As in TfrmGKEdit, these point to the fields of the base class by level; this catalogue has six
  // levels instead of five.
  edtDBNew = LevelEdits[0];
  edtAnlNew = LevelEdits[1];
  edtBauNew = LevelEdits[2];
  edtArbNew = LevelEdits[3];
  edtGefNew = LevelEdits[4];
  edtLosNew = LevelEdits[5];
  dxUNMemo = Memo;
}

// The index runs from 0 to 5 and must follow the order of the captions.
std::string& TfrmUNEdit::LevelText(int level) {
  std::string* texts[] = {&DBName, &AnlageText, &BauteilText, &ArbeitText, &GefahrText, &LoesungText};
  return *texts[level];
}

// ---- TfrmADEdit ------------------------------------------------------------------------------------

TfrmADEdit::TfrmADEdit(TdmDB& db, TEditPrompts prompts, QWidget* parent)
    : QDialog(parent), db_(db), prompts_(prompts.WithDefaults()) {
  setWindowTitle(QStringLiteral("Editieren der Adressen"));
  setObjectName(QStringLiteral("frmADEdit"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  // Pointers to the members, so that one loop can create the fields. Qt's tab order follows the
  // order of creation, so this list also sets the way through the form.
  QLineEdit** edits[] = {&edtCompanyName, &edtCompanyName2, &edtStreet,    &edtPOBox, &edtPOZIP,
                         &edtCountry,     &edtZIP,          &edtCity,      &edtTelBusiness, &edtFax,
                         &edtTelPrivat,   &edtTelMobil,     &edtURLMail,   &edtURLHome};
  for (QLineEdit** e : edits) *e = new QLineEdit(this);
  auto* grid = new QGridLayout;
  struct Row {
    const char* label;
    std::vector<QLineEdit*> edits;
  };
  const Row rows[] = {{"Name", {edtCompanyName}},
                      {"Name2", {edtCompanyName2}},
                      {"Strasse", {edtStreet}},
                      {"Postf./PLZ", {edtPOBox, edtPOZIP}},
                      {"PLZ/Ort", {edtCountry, edtZIP, edtCity}},
                      {"Tel./Fax", {edtTelBusiness, edtFax}},
                      {"Privat/Mobil", {edtTelPrivat, edtTelMobil}},
                      {"E-Mail", {edtURLMail}},
                      {"Homepage", {edtURLHome}}};
  int r = 0;
  for (const Row& row : rows) {
    grid->addWidget(new QLabel(QString::fromUtf8(row.label), this), r, 0);
    auto* line = new QHBoxLayout;
    // The city gets twice the stretch of its neighbours: in the row of country, postcode and city
    // the shares are 2, 2 and 4, so the city takes half of the spare width.
    for (QLineEdit* e : row.edits) line->addWidget(e, e == edtCity ? 4 : 2);
    grid->addLayout(line, r, 1);
    ++r;
  }
  auto* root = new QVBoxLayout(this);
  root->addLayout(grid);
  auto* buttons = new QHBoxLayout;
  btnHelp = new QPushButton(QStringLiteral("&Hilfe"), this);
  btnOK = new QPushButton(QStringLiteral("&OK"), this);
  btnAbbruch = new QPushButton(QStringLiteral("&Abbrechen"), this);
  buttons->addWidget(btnHelp);
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnAbbruch);
  root->addLayout(buttons);
  QObject::connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  QObject::connect(btnAbbruch, &QPushButton::clicked, this, &QDialog::reject);
  QObject::connect(btnHelp, &QPushButton::clicked, this, [this] { service::ShowServiceHelp(this, 0); });
  resize(520, 320);
}

// This order is the layout of Values and of the list passed to SaveAddress: index 0 is the company
// name, 7 the city, 13 the homepage. Changing it moves the data into other fields.
std::vector<QLineEdit*> TfrmADEdit::Edits() const {
  return {edtCompanyName, edtCompanyName2, edtStreet,   edtPOBox,     edtPOZIP,    edtCountry, edtZIP,
          edtCity,        edtTelBusiness,  edtFax,      edtTelPrivat, edtTelMobil, edtURLMail, edtURLHome};
}

// Values may be shorter than the form. With three entries, name, second name and street are filled
// and the other fields are emptied; entries beyond the last field are ignored.
int TfrmADEdit::Execute() {
  const std::vector<QLineEdit*> edits = Edits();
  for (size_t i = 0; i < edits.size(); ++i) edits[i]->setText(i < Values.size() ? Q(Values[i]) : QString());
  edtCompanyName->setFocus();
  return prompts_.Exec(*this);
}

// The input is collected in a local list first, so Values still holds the old address if saving
// throws. The dialog then stays open.
void TfrmADEdit::btnOKClick() {
  std::vector<std::string> values;
  for (QLineEdit* e : Edits()) values.push_back(S(e->text()));
  try {
    Saved = SaveAddress(db_, AddressID, values, platform::CurrentClock().Now());
  } catch (const std::exception& e) {
    base::DebugLog(std::string("Adresse nicht gespeichert: ") + e.what());
    prompts_.Ask(QStringLiteral("Die Adresse konnte nicht gespeichert werden; es wurde nichts geändert.\n\n%1")
                     .arg(QString::fromUtf8(e.what())),
                 TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
    return;
  }
  // The dialog also closes with Accepted when Saved is false; Values then keeps its former
  // content, so callers have to look at Saved to learn whether something was written.
  if (Saved) Values = values;
  accept();
}

void TfrmADEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    service::ShowServiceHelp(this, 0);
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace varnis::app
