/*
 * Builds the window for maintaining help texts, their bindings to forms and controls, help
 * sequences and attached files, plus a dialog that edits a text's HTML source beside a live
 * preview. The load methods copy database rows into row vectors and grids, and selecting a row
 * copies it into a working copy and the input fields. Typing moves state_ out of dsBrowse; Post()
 * then writes the entry of the tab in front and reloads its list, while Cancel() shows the fetched
 * rows again. loading_ mutes handlers that would otherwise take a programmatic fill for user
 * input. The sequence page bypasses this cycle: its buttons write to the database at once and
 * reload through the frame, which holds the chosen sequence.
 */
#include "help/help_editor.h"

#include "help/help_attachments.h"
#include "help/help_frame.h"
#include "help/src/help_text_view.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTextCursor>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace varnis::help {
namespace {

// The one editor window. It deletes itself on close, which turns this pointer to null, so
// ShowHelpEditor() knows that it has to build a new one.
QPointer<TfrmEditHelp> gEditor;

// The notes are shown to the user as labels. They contain umlauts in UTF-8, so they have to pass
// through U() to come out right.
const char* const kPage1Note =
    "Mit \"+\" einen neuen Hilfetext erstellen, Überschrift ausfüllen und mit dem Schalter "
    "\"Hilfetext\" bearbeiten den Hilfetext Editor öffnen. Im Hilfetext Editor kann der Langtext "
    "mit Mini-HTML Formatierung erfasst werden.";
const char* const kPage2Note =
    "Hier können die auf der ersten Seite erfassten Hilfetexte an ein Objekt der Anwendung "
    "gebunden werden. Links im Baum werden die verschiedenen Objekte dargestellt. Erstellen Sie "
    "mit \"+\" einen neuen Kontexteintrag - wählen Sie dann im Baum das Objekt mit dem Ihr "
    "Hilfetext verbunden werden soll. Die Objektbezeichnung erscheint in Suchtext1 und 2. Wählen "
    "Sie dann bei Hilfetext den entsprechenden Hilfetext aus. Die bereits zugewiesenen Hilfstexte "
    "können Sie links unter \"zugewiesene Hilfepunkte\" nachschauen.";
const char* const kPage3Note =
    "Hilfetext Sequenzen sind Folgen von Hilfetexten welche eine Schritt für Schritt Bescheibung "
    "ermöglichen sollen. Die Hilfetexte hierfür werden ebenfalls auf der 1. Seite erfasst, und "
    "hier zu einer Abfolge zusammengestellt. Wählen Sie im oberen Grid den Hilfetext aus - beim "
    "ersten mal wählen Sie dann \"Neue Sequenz erfassen\". Dadurch wird der gewählte Hilfetext "
    "zur Startsequenz und erscheint links unten im Hilfe Sequenzen Grid. Wählen Sie im Hilfe "
    "Sequenzen Grid eine Startsequenz aus und fügen Sie mit \"zu Sequenz hinzufügen\" die im "
    "oberen Grid gewählte Hilfe zu der Sequenz hinzu. Die Reihenfolge der Hilfetexte kann mit "
    "\"Nach oben/unten\" verändert werden, oder ein Hilfetext kann auch wieder aus der Sequenz "
    "entfern werden. Hilfetext Sequenzen erscheinen nicht durch kontextsensitive Berührung durch "
    "ein Objekt sondern nur durch Eingabe im Suchfenster. ";
const char* const kPage4Note =
    "Mit \"+\" ein neues Blob Element erfassen, welches Sie in Hilfetexten durch einen Anchor "
    "Link verknüpfen können. Als Anchortext muß dann \"blobid:ID\" eingegeben werden, wobei ID "
    "der angezeigten ID in der Liste entspricht.";
const char* const kPaletteNote =
    "Button Bitmaps zur Verwendung im Hilfetext. Eingabe: idx:NUMMER Achtung die Nummer bitte "
    "ohne führende Nullen eingeben!";

// Literals with umlauts need the UTF-8 conversion; read as Latin-1, each umlaut would turn into
// two characters.
QString U(const char* text) { return QString::fromUtf8(text); }

QLabel* Note(const char* text, QWidget* parent) {
  auto* label = new QLabel(U(text), parent);
  label->setWordWrap(true);
  return label;
}

// Builds a read-only grid in which one whole row at a time can be chosen. The model is set here,
// before the caller connects to selectionModel(), because setModel() installs a new selection
// model and would leave earlier connections behind.
QTableView* Grid(const char* name, QStandardItemModel* model, QWidget* parent) {
  auto* grid = new QTableView(parent);
  grid->setObjectName(U(name));
  grid->setModel(model);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->verticalHeader()->setVisible(false);
  grid->horizontalHeader()->setStretchLastSection(true);
  return grid;
}

// Gives -1 when no row is current, so callers must test the result before they use it as an index.
int CurrentRow(const QAbstractItemView* view) {
  const QModelIndex index = view->currentIndex();
  return index.isValid() ? index.row() : -1;
}

// Makes a grid cell out of a help text: newlines become blanks, so the row stays one line high,
// and the text is cut after 200 characters. Tags are kept and count towards the 200.
QString Flat(const QString& html) {
  QString text = html;
  text.replace('\n', ' ');
  return text.left(200);
}

// A name that the tree shows (as in the context paths).
bool IsTreeName(const QString& name) { return !name.isEmpty() && !name.startsWith(QStringLiteral("qt_")); }

}  // namespace

// Lists the pictures 0 to count - 1, three to a line, as a break comes before n = 0, 3, 6 and so
// on. A count of 0 gives an empty text.
QString PaletteHtml(int count) {
  QString html;
  for (int n = 0; n < count; ++n) {
    if (n % 3 == 0) html += QStringLiteral("<BR>\n");
    // The precision in %-3.3d pads the label with zeros while the reference stays plain: n = 7
    // gives the source idx:7 with the label 007. That is why kPaletteNote asks for the number
    // without leading zeros.
    html += QString::asprintf("<IMG src=\"idx:%d\"> %-3.3d ", n, n) + '\n';
  }
  return html;
}

// --- TOT_HTMLEditor -----------------------------------------------------------

TOT_HTMLEditor::TOT_HTMLEditor(const THelpImageList* application, const THelpImageList* pictures,
                               QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("OT_HTMLEditor"));
  setWindowTitle(QStringLiteral("Hilfetext bearbeiten"));
  resize(760, 480);
  auto* layout = new QVBoxLayout(this);
  auto* split = new QSplitter(this);
  source_ = new QPlainTextEdit(split);
  source_->setObjectName(QStringLiteral("memHTML"));
  QFont mono(QStringLiteral("monospace"));
  mono.setStyleHint(QFont::Monospace);
  source_->setFont(mono);
  auto* format = new QToolBar(this);
  format->setObjectName(QStringLiteral("tbFormat"));
  struct TFormat { const char* name; const char* caption; const char* open; const char* close; };
  // Each entry is a tag pair placed around the selection. With "12" selected, acPicture yields
  // <IMG src="idx:12">, while acLink turns the selection into the link text and leaves the ID to
  // be typed after "helpid:". acLineBreak has no closing part, so its tag just precedes the
  // selection.
  static const TFormat kFormats[] = {
      {"acBold", "Fett", "<B>", "</B>"},
      {"acItalic", "Kursiv", "<I>", "</I>"},
      {"acUnderline", "Unterstrichen", "<U>", "</U>"},
      {"acLink", "Verweis", "<A href=\"helpid:\">", "</A>"},
      {"acPicture", "Bild", "<IMG src=\"idx:", "\">"},
      {"acLineBreak", "Zeilenumbruch", "<BR>", ""},
  };
  for (const TFormat& f : kFormats) {
    QAction* action = format->addAction(QString::fromUtf8(f.caption));
    action->setObjectName(QString::fromLatin1(f.name));
    // Copied into the lambda by value, as these locals end with each pass of the loop while the
    // action lives on.
    const QString open = QString::fromLatin1(f.open), close = QString::fromLatin1(f.close);
    connect(action, &QAction::triggered, this, [this, open, close] { WrapSelection(open, close); });
  }
  layout->addWidget(format);
  auto* box = new QScrollArea(split);
  box->setWidgetResizable(true);
  // Created without a parent; setWidget() below hands it over to the scroll area, which then owns
  // it.
  preview_ = new THelpTextView(application, pictures);
  preview_->setObjectName(QStringLiteral("htmlPreview"));
  box->setWidget(preview_);
  split->addWidget(source_);
  split->addWidget(box);
  layout->addWidget(split, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // The preview shows the result of GetHTML(), so the author sees the joined text that the caller
  // will receive. The connection exists before SetHTML() is called, and setPlainText() emits
  // textChanged too, so the first text appears without an extra step.
  connect(source_, &QPlainTextEdit::textChanged, this, [this] { preview_->setHtml(GetHTML()); });
}

void TOT_HTMLEditor::SetHTML(const QString& html) { source_->setPlainText(html); }

// Replaces the selection by open + selection + close and selects the inner text again, so that a
// second format nests inside the first. With "abc" selected at position 5 and "<B>", inner is 5 +
// 3 = 8 and the new selection runs from 8 to 11. With nothing selected, the caret ends up between
// the two tags.
void TOT_HTMLEditor::WrapSelection(const QString& open, const QString& close) {
  QTextCursor cursor = source_->textCursor();
  // A selection over several lines comes back with paragraph separators.
  const QString selected = cursor.selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  // Must be read before insertText(), which drops the selection and moves the cursor behind the
  // inserted text.
  const int start = cursor.selectionStart();
  cursor.insertText(open + selected + close);
  const int inner = start + static_cast<int>(open.size());
  // The first setPosition() moves both ends of the selection to the start of the inner text; the
  // second leaves the anchor there and stretches the selection to its end.
  cursor.setPosition(inner);
  cursor.setPosition(inner + static_cast<int>(selected.size()), QTextCursor::KeepAnchor);
  source_->setTextCursor(cursor);
  source_->setFocus();
}

// Joins the source lines with nothing in between: "Guten" and "Tag" on two lines come back as
// "GutenTag". Line breaks are thus mere layout of the source; a gap between words needs a blank,
// and a visible break needs <BR>.
QString TOT_HTMLEditor::GetHTML() const { return source_->toPlainText().split('\n').join(QString()); }

// --- TfrmEditHelp --------------------------------------------------------------

TfrmEditHelp::TfrmEditHelp(TfraOrtelHelp* helpFrame, QWidget* parent)
    : QWidget(parent, Qt::Window), HelpFrame(helpFrame) {
  setObjectName(QStringLiteral("frmEditHelp"));
  setWindowTitle(QStringLiteral("Hilfe bearbeiten"));
  // close() destroys the object, not just hides it. The destructor then runs and gEditor becomes
  // null.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(639, 650);
  QFont font(QStringLiteral("Tahoma"));
  setFont(font);
  // The order matters. The widgets must exist before the loaders fill them, LoadContexts() looks
  // up captions in the helpRows_ that LoadHelp() fetched, and LoadSequences() reads the entries
  // that FillFAQList() prepared.
  BuildForm();
  HelpFrame->FillFAQList(0);
  LoadHelp();
  LoadContexts();
  LoadSequences();
  LoadObjects();
  htmlImageList_->setHtml(PaletteHtml(HelpFrame->ApplicationImages().Count()));
  FillFormList();
  pcEditHelp_->setCurrentIndex(0);
  // Called directly because setCurrentIndex(0) emits no signal when the first tab is already in
  // front.
  PageChanged();
}

TfrmEditHelp::~TfrmEditHelp() {
  // Turns the tracking on again, which changeEvent() switches off while the editor is the active
  // window.
  if (HelpFrame != nullptr) HelpFrame->SetMouseTracking(true);
}

// Needs a HelpFrame that is set. The database reference is fetched anew on each call, so once
// ShowHelpEditor() has exchanged the frame, later calls reach the new frame's database.
THelpDatabase& TfrmEditHelp::Db() { return HelpFrame->Database(); }

void TfrmEditHelp::BuildForm() {
  auto* layout = new QVBoxLayout(this);
  dbnEditHelp_ = new QToolBar(this);
  dbnEditHelp_->setObjectName(QStringLiteral("dbnEditHelp"));
  const auto button = [this](const char* name, const char* text, QStyle::StandardPixmap icon,
                             void (TfrmEditHelp::*slot)()) {
    QAction* a = dbnEditHelp_->addAction(style()->standardIcon(icon), U(text));
    a->setObjectName(U(name));
    connect(a, &QAction::triggered, this, slot);
  };
  button("nbInsert", "Einfügen (+)", QStyle::SP_FileDialogNewFolder, &TfrmEditHelp::Insert);
  button("nbDelete", "Löschen (-)", QStyle::SP_TrashIcon, &TfrmEditHelp::Delete);
  button("nbEdit", "Bearbeiten", QStyle::SP_FileDialogDetailedView, &TfrmEditHelp::Edit);
  button("nbPost", "Speichern", QStyle::SP_DialogApplyButton, &TfrmEditHelp::Post);
  button("nbCancel", "Abbrechen", QStyle::SP_DialogCancelButton, &TfrmEditHelp::Cancel);
  layout->addWidget(dbnEditHelp_);
  pcEditHelp_ = new QTabWidget(this);
  pcEditHelp_->setObjectName(QStringLiteral("pcEditHelp"));
  // The order of the tabs is fixed by the code elsewhere: 0 is texts, 1 contexts, 2 sequences, 3
  // blobs. Insert(), Post(), Delete(), PageChanged() and several handlers compare the bare index,
  // so moving or adding a tab means changing all of them.
  pcEditHelp_->addTab(BuildTextPage(), U("Hilfetexte erfassen und bearbeiten "));
  pcEditHelp_->addTab(BuildContextPage(), U("Hilfetext einem Kontext oder Suchtext zuweisen"));
  pcEditHelp_->addTab(BuildSequencePage(), U("Hilfetext Sequenz erzeugen"));
  pcEditHelp_->addTab(BuildObjectPage(), U("Blobs"));
  layout->addWidget(pcEditHelp_, 1);
  // Connected after the tabs are in place, because adding the first tab to an empty QTabWidget
  // already emits currentChanged.
  connect(pcEditHelp_, &QTabWidget::currentChanged, this, [this] { PageChanged(); });
}

QWidget* TfrmEditHelp::BuildTextPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("tsEditHTML"));
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(Note(kPage1Note, page));
  auto* split = new QSplitter(page);
  auto* left = new QWidget(split);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  leftLayout->addWidget(Note(kPaletteNote, left));
  auto* paletteBox = new QScrollArea(left);
  paletteBox->setWidgetResizable(true);
  htmlImageList_ = new THelpTextView(&HelpFrame->ApplicationImages(), &HelpFrame->HelpTextImages());
  htmlImageList_->setObjectName(QStringLiteral("htmlImageList"));
  paletteBox->setWidget(htmlImageList_);
  leftLayout->addWidget(paletteBox, 1);
  auto* right = new QWidget(split);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  helpModel_ = new QStandardItemModel(this);
  dbgOrtelHelp_ = Grid("dbgOrtelHelp", helpModel_, right);
  rightLayout->addWidget(dbgOrtelHelp_, 1);
  rightLayout->addWidget(new QLabel(U("Überschrift"), right));
  cxDBTextEdit1_ = new QLineEdit(right);
  cxDBTextEdit1_->setObjectName(QStringLiteral("cxDBTextEdit1"));
  QFont bold = cxDBTextEdit1_->font();
  bold.setBold(true);
  cxDBTextEdit1_->setFont(bold);
  rightLayout->addWidget(cxDBTextEdit1_);
  btnEditHelpText_ = new QPushButton(U("Hilfetext bearbeiten"), right);
  btnEditHelpText_->setObjectName(QStringLiteral("btnEditHelpText"));
  // Off while browsing. BeginEdit() enables it on this page, and Post() and Cancel() disable it
  // again.
  btnEditHelpText_->setEnabled(false);
  rightLayout->addWidget(btnEditHelpText_, 0, Qt::AlignLeft);
  auto* previewBox = new QScrollArea(right);
  previewBox->setWidgetResizable(true);
  htmlHelpText_ = new THelpTextView(&HelpFrame->ApplicationImages(), &HelpFrame->HelpTextImages());
  htmlHelpText_->setObjectName(QStringLiteral("htmlHelpText"));
  previewBox->setWidget(htmlHelpText_);
  rightLayout->addWidget(previewBox, 1);
  split->addWidget(left);
  split->addWidget(right);
  split->setSizes({180, 440});
  layout->addWidget(split, 1);

  // The connection hangs on the selection model that belongs to helpModel_. LoadHelp() therefore
  // clears and refills the same model; installing another one with setModel() would cut this
  // connection.
  connect(dbgOrtelHelp_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { ShowCurrentHelp(); });
  // textEdited is emitted for typing but not for setText(), so showing a row does not start an
  // edit. The first keystroke does, without a click on the edit button.
  connect(cxDBTextEdit1_, &QLineEdit::textEdited, this, [this] {
    if (state_ == TState::dsBrowse) BeginEdit(false);
  });
  connect(btnEditHelpText_, &QPushButton::clicked, this, [this] { EditHelpText(); });
  return page;
}

QWidget* TfrmEditHelp::BuildContextPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("cxTabSheet1"));
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(Note(kPage2Note, page));
  auto* split = new QSplitter(page);
  pcContext_ = new QTabWidget(split);
  auto* tsContext = new QWidget;
  tsContext->setObjectName(QStringLiteral("tsContext"));
  auto* contextLayout = new QVBoxLayout(tsContext);
  auto* formRow = new QHBoxLayout;
  formRow->addWidget(new QLabel(QStringLiteral("Form"), tsContext));
  icForms_ = new QComboBox(tsContext);
  icForms_->setObjectName(QStringLiteral("icForms"));
  formRow->addWidget(icForms_, 1);
  contextLayout->addLayout(formRow);
  tvComponents_ = new QTreeWidget(tsContext);
  tvComponents_->setObjectName(QStringLiteral("tvComponents"));
  tvComponents_->setHeaderHidden(true);
  contextLayout->addWidget(tvComponents_, 1);
  pcContext_->addTab(tsContext, QStringLiteral("Komponenten Kontext"));
  auto* tsHelpTree = new QWidget;
  tsHelpTree->setObjectName(QStringLiteral("tsHelpTree"));
  auto* treeLayout = new QVBoxLayout(tsHelpTree);
  idxModel_ = new QStandardItemModel(this);
  dbgHelpIdx_ = new QTreeView(tsHelpTree);
  dbgHelpIdx_->setObjectName(QStringLiteral("dbgHelpIdx"));
  dbgHelpIdx_->setModel(idxModel_);
  dbgHelpIdx_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  treeLayout->addWidget(dbgHelpIdx_);
  pcContext_->addTab(tsHelpTree, U("zugewiesene Hilfepunkte"));
  auto* right = new QWidget(split);
  auto* form = new QFormLayout(right);
  cxDBMemo1_ = new QPlainTextEdit(right);
  cxDBMemo1_->setObjectName(QStringLiteral("cxDBMemo1"));
  cxDBMemo2_ = new QPlainTextEdit(right);
  cxDBMemo2_->setObjectName(QStringLiteral("cxDBMemo2"));
  cxDBLookupComboBox1_ = new QComboBox(right);
  cxDBLookupComboBox1_->setObjectName(QStringLiteral("cxDBLookupComboBox1"));
  for (QPlainTextEdit* memo : {cxDBMemo1_, cxDBMemo2_}) memo->setMaximumHeight(60);
  form->addRow(QStringLiteral("SuchText 1"), cxDBMemo1_);
  form->addRow(QStringLiteral("SuchText 2"), cxDBMemo2_);
  form->addRow(QStringLiteral("HilfeText"), cxDBLookupComboBox1_);
  split->addWidget(pcContext_);
  split->addWidget(right);
  layout->addWidget(split, 1);

  connect(icForms_, &QComboBox::currentIndexChanged, this, [this] {
    FillComponentTree(TfraOrtelHelp::FindFormByName(icForms_->currentText()));
  });
  // Two signals are needed: currentItemChanged covers the keyboard, and itemClicked covers a click
  // on the node that is already current, such as the root after the tree was filled. A click on
  // another node fires both, which merely writes the same values twice.
  connect(tvComponents_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* node) { ChooseTreeNode(node); });
  connect(tvComponents_, &QTreeWidget::itemClicked, this,
          [this](QTreeWidgetItem* node) { ChooseTreeNode(node); });
  for (QPlainTextEdit* memo : {cxDBMemo1_, cxDBMemo2_}) {
    // Unlike textEdited of a line edit, textChanged also fires when code sets the text. Code that
    // fills these memos must therefore set loading_ first, or ContextTyped() takes the fill for
    // typing.
    connect(memo, &QPlainTextEdit::textChanged, this, [this] { ContextTyped(); });
  }
  // activated is emitted for a choice by the user and not for setCurrentIndex(), so showing an
  // entry does not start an edit here.
  connect(cxDBLookupComboBox1_, &QComboBox::activated, this, [this] {
    SetContextHelpId(cxDBLookupComboBox1_->currentData().toLongLong());
  });
  connect(dbgHelpIdx_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { ShowCurrentContext(); });
  connect(pcContext_, &QTabWidget::currentChanged, this, [this](int index) {
    if (index != 1) return;
    dbgHelpIdx_->expandAll();
    dbgHelpIdx_->resizeColumnToContents(0);
  });
  return page;
}

QWidget* TfrmEditHelp::BuildSequencePage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("tsHelpSeq"));
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(Note(kPage3Note, page));
  layout->addWidget(new QLabel(U("Hilfetext auswählen"), page));
  seqHelpModel_ = new QStandardItemModel(this);
  dbgSeqHelp_ = Grid("dbgSeqHelp", seqHelpModel_, page);
  layout->addWidget(dbgSeqHelp_, 1);
  auto* buttons = new QGridLayout;
  int place = 0;
  // Places the buttons three to a row: the fourth has place 3 and lands in row 3 / 3 = 1, column 3
  // % 3 = 0. The helper may capture locals by reference because it is called in this method alone;
  // the slots passed in outlive the method and so capture just this.
  const auto button = [&](const char* name, const char* text, auto slot) {
    auto* b = new QPushButton(U(text), page);
    b->setObjectName(U(name));
    connect(b, &QPushButton::clicked, this, slot);
    buttons->addWidget(b, place / 3, place % 3);
    ++place;
  };
  button("btnNewSeq", "&Neue Sequenz erfassen", [this] { NewSequence(); });
  button("btnAddSeq", "zu Sequenz &hinzufügen", [this] { AddToSequence(); });
  button("btnDelSeq", "aus Sequenz ent&fernen", [this] { RemoveFromSequence(); });
  button("btnUp", "Nach oben", [this] { MoveStep(-1); });
  button("btnDown", "Nach unten", [this] { MoveStep(+1); });
  layout->addLayout(buttons);
  auto* bottom = new QGridLayout;
  bottom->addWidget(new QLabel(U("Hilfe Sequenzen"), page), 0, 0);
  bottom->addWidget(new QLabel(U("Sequenzenfolge"), page), 0, 1);
  seqStartModel_ = new QStandardItemModel(this);
  dbgSeqStart_ = Grid("dbgSeqStart", seqStartModel_, page);
  seqListModel_ = new QStandardItemModel(this);
  dbgSeqList_ = Grid("dbgSeqList", seqListModel_, page);
  bottom->addWidget(dbgSeqStart_, 1, 0);
  bottom->addWidget(dbgSeqList_, 1, 1);
  bottom->setColumnStretch(1, 2);
  bottom->setColumnStretch(0, 1);
  layout->addLayout(bottom, 1);
  connect(dbgSeqStart_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& index) {
            // LoadSequences() sets the current row itself while loading_ is on; without this test
            // it would call SelectSequence(), which calls LoadSequences() again.
            if (loading_ || !index.isValid()) return;
            // The row can serve as the index because LoadSequences() adds one row per FAQ entry,
            // in the same order.
            SelectSequence(HelpFrame->FAQEntries()[static_cast<size_t>(index.row())].SeqID);
          });
  return page;
}

QWidget* TfrmEditHelp::BuildObjectPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("cxTabSheet2"));
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(Note(kPage4Note, page));
  auto* form = new QFormLayout;
  edtDescription_ = new QLineEdit(page);
  edtDescription_->setObjectName(QStringLiteral("edtDescription"));
  form->addRow(QStringLiteral("Beschreibung"), edtDescription_);
  auto* fileRow = new QHBoxLayout;
  edtFileName_ = new QLineEdit(page);
  edtFileName_->setObjectName(QStringLiteral("edtFileName"));
  // The name is set by AttachFile() together with the zipped content, so typing here must not be
  // able to separate the two.
  edtFileName_->setReadOnly(true);
  auto* ellipsis = new QPushButton(QStringLiteral("…"), page);
  ellipsis->setObjectName(QStringLiteral("btnFileName"));
  ellipsis->setFixedWidth(28);
  fileRow->addWidget(edtFileName_, 1);
  fileRow->addWidget(ellipsis);
  form->addRow(QStringLiteral("Datei"), fileRow);
  layout->addLayout(form);
  auto* row = new QHBoxLayout;
  btnExecuteObject_ = new QPushButton(U("Ausführen"), page);
  btnExecuteObject_->setObjectName(QStringLiteral("btnExecuteObject"));
  lblZipFile_ = new QLabel(page);
  lblZipFile_->setObjectName(QStringLiteral("lblZipFile"));
  row->addWidget(btnExecuteObject_);
  row->addWidget(lblZipFile_, 1);
  layout->addLayout(row);
  objModel_ = new QStandardItemModel(this);
  dbgHelpObj_ = Grid("dbgHelpObj", objModel_, page);
  layout->addWidget(dbgHelpObj_, 1);

  connect(edtDescription_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (state_ == TState::dsBrowse) BeginEdit(false);
    // Goes straight into the working row, since Post() stores objRow_ and does not read this
    // field. The caption on the first page works the other way round and is read from its field at
    // Post().
    objRow_.Description = text;
  });
  connect(ellipsis, &QPushButton::clicked, this, [this] {
    dbnEditHelp_->setEnabled(false);
    const QString path = QFileDialog::getOpenFileName(this, U("Datei öffnen"));
    dbnEditHelp_->setEnabled(true);
    // A cancelled dialog returns an empty path, and the entry then stays as it was, without an
    // edit being started.
    if (!path.isEmpty()) AttachFile(path);
  });
  connect(btnExecuteObject_, &QPushButton::clicked, this, [this] { ExecuteObject(); });
  connect(dbgHelpObj_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { ShowCurrentObject(); });
  return page;
}

// --- Navigator and pages ---------------------------------------------------------

void TfrmEditHelp::PageChanged() {
  if (state_ != TState::dsBrowse) Post();
  // The navigator is off on the sequence page: Insert(), Post() and Delete() have no case for
  // index 2, and the buttons there write directly.
  dbnEditHelp_->setEnabled(pcEditHelp_->currentIndex() != 2);
}

// Just changes the state and loads nothing. The fields and working copies already hold the current
// entry, or were emptied by Insert() beforehand.
void TfrmEditHelp::BeginEdit(bool inserting) {
  state_ = inserting ? TState::dsInsert : TState::dsEdit;
  if (pcEditHelp_->currentIndex() == 0) {
    // The frame's BeforeInsert/BeforeEdit of the help texts.
    if (HelpFrame->EventsEnabled()) {
      btnEditHelpText_->setEnabled(true);
      cxDBTextEdit1_->setFocus();
    }
  }
}

void TfrmEditHelp::Insert() {
  // A pending edit is stored first, as the fields and the working row are emptied below.
  if (state_ != TState::dsBrowse) Post();
  // Clearing the memos emits textChanged. Without the flag ContextTyped() would start an ordinary
  // edit and set HelpType to 1 in the row that is about to be new.
  loading_ = true;
  switch (pcEditHelp_->currentIndex()) {
    case 0:
      cxDBTextEdit1_->clear();
      editedText_.clear();
      htmlHelpText_->setHtml(QString());
      break;
    case 1:
      idxRow_ = {};
      cxDBMemo1_->clear();
      cxDBMemo2_->clear();
      cxDBLookupComboBox1_->setCurrentIndex(-1);
      break;
    case 3:
      objRow_ = {};
      objChanged_ = false;
      edtDescription_->clear();
      edtFileName_->clear();
      break;
    default:
      // The flag has to be taken back before this early return too, or the handlers that test it
      // would stay mute from then on.
      loading_ = false;
      return;
  }
  loading_ = false;
  BeginEdit(true);
}

void TfrmEditHelp::Edit() {
  if (state_ == TState::dsBrowse) BeginEdit(false);
}

void TfrmEditHelp::Post() {
  if (state_ == TState::dsBrowse) return;
  // Noted before the state is reset, because the cases below still need to tell a new entry from a
  // changed one.
  const bool inserting = state_ == TState::dsInsert;
  // Reset before anything is saved: the reloads below set the current row, and the Show methods
  // call Post() again if they find an edit still open.
  state_ = TState::dsBrowse;
  switch (pcEditHelp_->currentIndex()) {
    case 0: {
      // BeforePost: the text is the preview's; AfterPost: refresh, store the
      // pictures, the button goes off again.
      std::int64_t id = CurrentHelpId();
      // An ID of 0 means that no row is current. Typing a caption into an empty list starts
      // dsEdit, not dsInsert, and without this test it would update a row that does not exist.
      if (inserting || id == 0) {
        id = Db().AppendHelp(cxDBTextEdit1_->text(), editedText_);
      } else {
        Db().UpdateHelp(id, cxDBTextEdit1_->text(), editedText_);
      }
      LoadHelp();
      HelpFrame->SaveUsedImages();
      btnEditHelpText_->setEnabled(false);
      // LoadHelp() has put the selection on the first row and its text into the fields, so the
      // saved entry is selected again at the end.
      SelectHelp(id);
      break;
    }
    case 1: {
      if (inserting) idxRow_.ID = 0;
      const std::int64_t id = Db().SaveContext(idxRow_);
      LoadContexts();
      // LoadContexts() selects no row, so the working row stays in use. With the stored ID in it,
      // further typing refers to the same entry and Delete() finds it.
      idxRow_.ID = id;
      break;
    }
    case 3: {
      if (inserting) objRow_.ID = 0;
      // The second argument is true for a new entry or after AttachFile() has put new content into
      // objRow_.Object, and false when just the description was typed.
      const std::int64_t id = Db().SaveHelpObject(objRow_, objChanged_ || inserting);
      objChanged_ = false;
      LoadObjects();
      SelectObject(id);
      break;
    }
    default:
      break;
  }
}

void TfrmEditHelp::Cancel() {
  // Comes first, because the Show methods below would otherwise store the edit that is being
  // dropped. They take their values from the rows already fetched and do not read the database.
  state_ = TState::dsBrowse;
  btnEditHelpText_->setEnabled(false);
  objChanged_ = false;
  ShowCurrentHelp();
  ShowCurrentContext();
  ShowCurrentObject();
}

void TfrmEditHelp::Delete() {
  // Drops a pending edit, so that the reload after the deletion does not store it.
  state_ = TState::dsBrowse;
  switch (pcEditHelp_->currentIndex()) {
    case 0:
      if (CurrentHelpId() > 0) Db().DeleteHelp(CurrentHelpId());
      LoadHelp();
      // The sequence page shows captions of help texts, so it is refreshed as well. FillFAQList()
      // has to run first, as LoadSequences() just displays what the frame holds.
      HelpFrame->FillFAQList(0);
      LoadSequences();
      break;
    case 1:
      if (idxRow_.ID > 0) Db().DeleteContext(idxRow_.ID);
      LoadContexts();
      break;
    case 3:
      if (objRow_.ID > 0) Db().DeleteHelpObject(objRow_.ID);
      LoadObjects();
      break;
    default:
      break;
  }
}

// --- Page 1: help texts -----------------------------------------------------------

void TfrmEditHelp::LoadHelp() {
  // Refills both text grids and the lookup box from one query. Row i of either grid stands for
  // helpRows_[i], which the other methods rely on when they use a row as an index; sorting a grid
  // would break that.
  loading_ = true;
  helpRows_ = Db().HelpTexts();
  for (QStandardItemModel* model : {helpModel_, seqHelpModel_}) {
    model->clear();
    for (const THelpTextRow& row : helpRows_) {
      QList<QStandardItem*> items;
      // The ID column exists on the first page alone, so the caption is in column 1 there and in
      // column 0 of the sequence page's grid.
      if (model == helpModel_) items << new QStandardItem(QString::number(row.ID));
      items << new QStandardItem(row.HelpCaption) << new QStandardItem(Flat(row.HelpText));
      model->appendRow(items);
    }
  }
  helpModel_->setHorizontalHeaderLabels({QStringLiteral("ID"), U("Überschrift"), U("Hilfetext ")});
  seqHelpModel_->setHorizontalHeaderLabels({U("Überschrift"), U("Hilfetext")});
  dbgOrtelHelp_->resizeColumnToContents(0);
  dbgOrtelHelp_->resizeColumnToContents(1);
  dbgSeqHelp_->resizeColumnToContents(0);
  {
    const QSignalBlocker block(cxDBLookupComboBox1_);
    cxDBLookupComboBox1_->clear();
    // The ID travels as item data. The activated handler reads it from there, and findData() uses
    // it to get from a HelpID back to the entry.
    for (const THelpTextRow& row : helpRows_) cxDBLookupComboBox1_->addItem(row.HelpCaption, QVariant::fromValue(static_cast<qlonglong>(row.ID)));
  }
  loading_ = false;
  // Done after loading_ is off, so that ShowCurrentHelp() is not held back and fills the fields
  // from the first row.
  if (!helpRows_.empty()) dbgOrtelHelp_->setCurrentIndex(helpModel_->index(0, 0));
  ShowCurrentHelp();
}

// Gives 0 when no row is current or the grid and helpRows_ do not match; Post() and Delete() treat
// 0 as no entry.
std::int64_t TfrmEditHelp::CurrentHelpId() const {
  const int row = CurrentRow(dbgOrtelHelp_);
  return row < 0 || row >= static_cast<int>(helpRows_.size()) ? 0 : helpRows_[static_cast<size_t>(row)].ID;
}

// An ID that is not in the list leaves the selection as it is. A hit moves the current row, and
// its signal makes ShowCurrentHelp() fill the fields.
void TfrmEditHelp::SelectHelp(std::int64_t id) {
  for (size_t i = 0; i < helpRows_.size(); ++i) {
    if (helpRows_[i].ID == id) dbgOrtelHelp_->setCurrentIndex(helpModel_->index(static_cast<int>(i), 0));
  }
}

void TfrmEditHelp::ShowCurrentHelp() {
  if (loading_) return;
  if (state_ != TState::dsBrowse && pcEditHelp_->currentIndex() == 0) Post();
  const int row = CurrentRow(dbgOrtelHelp_);
  if (row < 0 || row >= static_cast<int>(helpRows_.size())) return;
  const THelpTextRow& help = helpRows_[static_cast<size_t>(row)];
  cxDBTextEdit1_->setText(help.HelpCaption);
  // editedText_ is the working copy that Post() stores; the preview is just set from it and is
  // never read back.
  editedText_ = help.HelpText;
  htmlHelpText_->setHtml(editedText_);
}

void TfrmEditHelp::EditHelpText() {
  TOT_HTMLEditor editor(&HelpFrame->ApplicationImages(), &HelpFrame->HelpTextImages(), this);
  editor.SetHTML(editedText_);
  // The dialog works on its own copy of the text. Leaving it with Cancel changes neither
  // editedText_ nor the state.
  if (editor.exec() == QDialog::Accepted) AcceptEditedHtml(editor.GetHTML());
}

void TfrmEditHelp::AcceptEditedHtml(const QString& html) {
  if (state_ == TState::dsBrowse) BeginEdit(false);
  // The references are converted before the text is shown and kept, so the preview and a later
  // Post() use the same converted text. Nothing reaches the database until Post().
  editedText_ = HelpFrame->ConvertImageReferences(html);
  htmlHelpText_->setHtml(editedText_);
}

// --- Page 2: context entries --------------------------------------------------------

void TfrmEditHelp::FillFormList() {
  // Without the blocker, adding the first item and setting the index would each fill the component
  // tree; so it is filled once, by the call at the end.
  const QSignalBlocker block(icForms_);
  icForms_->clear();
  QWidget* active = QApplication::activeWindow();
  // If the editor itself is active, the window it was opened from is meant. ShowHelpEditor()
  // passes that window as the parent.
  if (active == this) active = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
  if (active == nullptr) return;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    const Qt::WindowType type = w->windowType();
    // Takes named windows and dialogs and leaves out popups, tooltips and other window types. The
    // editor has a name and is a window, so it is listed as well.
    if (w->objectName().isEmpty() || (type != Qt::Window && type != Qt::Dialog)) continue;
    icForms_->addItem(w->objectName(), w->objectName().toUpper());
  }
  icForms_->setCurrentIndex(icForms_->findText(active->objectName()));
  FillComponentTree(TfraOrtelHelp::FindFormByName(icForms_->currentText()));
}

void TfrmEditHelp::SelectForm(const QString& name) {
  // MatchFixedString ignores case. An unknown name gives -1 and clears the choice; any change of
  // the index refills the tree through currentIndexChanged.
  icForms_->setCurrentIndex(icForms_->findText(name, Qt::MatchFixedString));
}

// Compares without regard to case and runs to the end, so the last of several nodes with the same
// name wins. Returns null if there is none.
QTreeWidgetItem* TfrmEditHelp::FindTreeNode(const QString& name) const {
  QTreeWidgetItem* found = nullptr;
  for (QTreeWidgetItemIterator it(tvComponents_); *it != nullptr; ++it) {
    if ((*it)->text(0).compare(name, Qt::CaseInsensitive) == 0) found = *it;
  }
  return found;
}

void TfrmEditHelp::FillComponentTree(QWidget* form) {
  // Setting the current item below would otherwise call ChooseTreeNode() and overwrite the search
  // texts of an entry being edited.
  const QSignalBlocker block(tvComponents_);
  tvComponents_->clear();
  if (form == nullptr) return;
  auto* root = new QTreeWidgetItem(tvComponents_, {form->objectName()});
  // Widgets and actions with a name, each under its nearest named parent.
  for (QObject* child : form->findChildren<QObject*>()) {
    if (!IsTreeName(child->objectName())) continue;
    if (!child->isWidgetType() && qobject_cast<QAction*>(child) == nullptr) continue;
    QTreeWidgetItem* parent = nullptr;
    // Climbs until an ancestor is found that has a node. A button in an unnamed panel inside
    // grpData is placed under grpData; if no ancestor below the form has one, it goes under the
    // root. This needs parents to be added before their children, which rests on the order in
    // which findChildren() lists them.
    for (QObject* p = child->parent(); p != nullptr && p != form && parent == nullptr; p = p->parent()) {
      if (IsTreeName(p->objectName())) parent = FindTreeNode(p->objectName());
    }
    new QTreeWidgetItem(parent != nullptr ? parent : root, {child->objectName()});
  }
  tvComponents_->expandAll();
  tvComponents_->setCurrentItem(root);
  tvComponents_->scrollToItem(root);
}

void TfrmEditHelp::ChooseTreeNode(QTreeWidgetItem* node) {
  // Outside an edit the tree can be browsed freely without touching the entry shown.
  if (node == nullptr || state_ == TState::dsBrowse || pcEditHelp_->currentIndex() != 1) return;
  const QString form = icForms_->currentText();
  idxRow_.SearchText1 = form;
  // The form's own node stands for the form as a whole and leaves the second text empty. On form
  // frmMain, node btnSave gives "frmMain" and "btnSave", while node frmMain gives "frmMain" and
  // "".
  idxRow_.SearchText2 = node->text(0).compare(form, Qt::CaseInsensitive) == 0 ? QString() : node->text(0);
  idxRow_.HelpType = 0;
  // Needed because setPlainText() triggers ContextTyped(), which would set HelpType back to 1 and,
  // after the first memo, read the old text of the second one.
  loading_ = true;
  cxDBMemo1_->setPlainText(idxRow_.SearchText1);
  cxDBMemo2_->setPlainText(idxRow_.SearchText2);
  loading_ = false;
}

void TfrmEditHelp::ContextTyped() {
  if (loading_) return;
  if (state_ == TState::dsBrowse) BeginEdit(false);
  idxRow_.SearchText1 = cxDBMemo1_->toPlainText();
  idxRow_.SearchText2 = cxDBMemo2_->toPlainText();
  // Marks the entry as typed; ChooseTreeNode() sets 0 instead. Changing a single character after a
  // choice in the tree is enough to turn the type into 1.
  idxRow_.HelpType = 1;
}

void TfrmEditHelp::SetContextHelpId(std::int64_t helpId) {
  if (state_ == TState::dsBrowse) BeginEdit(false);
  idxRow_.HelpID = helpId;
  // If no help text has this ID, findData() returns -1 and the box shows no choice, while idxRow_
  // keeps the ID.
  cxDBLookupComboBox1_->setCurrentIndex(cxDBLookupComboBox1_->findData(QVariant::fromValue(static_cast<qlonglong>(helpId))));
}

void TfrmEditHelp::LoadContexts() {
  loading_ = true;
  idxRows_ = Db().Contexts();
  idxModel_->clear();
  idxModel_->setHorizontalHeaderLabels({QStringLiteral("SuchText 2"), QStringLiteral("HilfeText")});
  QStandardItem* group = nullptr;
  for (size_t i = 0; i < idxRows_.size(); ++i) {
    const THelpIdxRow& row = idxRows_[i];
    // Opens a new group whenever SearchText1 differs from the group before, ignoring case. Rows
    // "frmA", "FRMA", "frmB" give two groups, the first titled "frmA". Equal texts must therefore
    // follow one another in idxRows_, or the same title appears more than once.
    if (group == nullptr || group->text().compare(row.SearchText1, Qt::CaseInsensitive) != 0) {
      group = new QStandardItem(row.SearchText1);
      idxModel_->appendRow({group, new QStandardItem});
    }
    QString caption;
    for (const THelpTextRow& help : helpRows_) {
      // An entry whose HelpID matches no loaded text keeps an empty caption. helpRows_ must be
      // loaded by then.
      if (help.ID == row.HelpID) caption = help.HelpCaption;
    }
    auto* name = new QStandardItem(row.SearchText2);
    // Remembers the position in idxRows_, as the row in the tree counts from the start of its
    // group. Group items get no such value, which is how ShowCurrentContext() recognises and skips
    // them.
    name->setData(static_cast<qlonglong>(i), Qt::UserRole);
    group->appendRow({name, new QStandardItem(caption)});
  }
  dbgHelpIdx_->expandAll();
  loading_ = false;
}

void TfrmEditHelp::ShowCurrentContext() {
  if (loading_) return;
  // The position is stored on the item in column 0, but a click on the caption makes column 1
  // current.
  const QModelIndex index = dbgHelpIdx_->currentIndex().siblingAtColumn(0);
  // Read out before Post(), whose call of LoadContexts() clears the tree and leaves index invalid.
  const QVariant i = index.data(Qt::UserRole);
  if (!index.isValid() || !i.isValid()) return;
  if (state_ != TState::dsBrowse && pcEditHelp_->currentIndex() == 1) Post();
  idxRow_ = idxRows_[static_cast<size_t>(i.toLongLong())];
  loading_ = true;
  cxDBMemo1_->setPlainText(idxRow_.SearchText1);
  cxDBMemo2_->setPlainText(idxRow_.SearchText2);
  cxDBLookupComboBox1_->setCurrentIndex(cxDBLookupComboBox1_->findData(QVariant::fromValue(static_cast<qlonglong>(idxRow_.HelpID))));
  loading_ = false;
}

// --- Page 3: sequences ----------------------------------------------------------------

void TfrmEditHelp::LoadSequences() {
  loading_ = true;
  seqStartModel_->clear();
  seqStartModel_->setHorizontalHeaderLabels({U("Überschrift")});
  int current = -1;
  const auto& starts = HelpFrame->FAQEntries();
  for (size_t i = 0; i < starts.size(); ++i) {
    seqStartModel_->appendRow(new QStandardItem(starts[i].HelpCaption));
    if (starts[i].SeqID == HelpFrame->CurrentSequenceStart()) current = static_cast<int>(i);
  }
  // Set while loading_ is still on, so that the row handler does not start the whole selection
  // again.
  if (current >= 0) dbgSeqStart_->setCurrentIndex(seqStartModel_->index(current, 0));
  loading_ = false;
  seqListModel_->clear();
  seqListModel_->setHorizontalHeaderLabels({U("Überschrift"), U("Hilfetext")});
  // Without a chosen sequence the list of steps stays empty, and no sequence is opened.
  if (current < 0) return;
  HelpFrame->OpenSequence(HelpFrame->CurrentSequenceStart());
  for (const THelpSeqStep& step : HelpFrame->SequenceSteps()) {
    seqListModel_->appendRow({new QStandardItem(step.HelpCaption), new QStandardItem(Flat(step.HelpText))});
  }
  dbgSeqList_->resizeColumnToContents(0);
}

// The choice is not stored in this class: the ID goes to the frame, and LoadSequences() reads it
// back through CurrentSequenceStart().
void TfrmEditHelp::SelectSequence(std::int64_t seqId) {
  HelpFrame->FillFAQList(seqId);
  LoadSequences();
}

void TfrmEditHelp::SelectStep(int row) { dbgSeqList_->setCurrentIndex(seqListModel_->index(row, 0)); }

void TfrmEditHelp::NewSequence() {
  const int row = CurrentRow(dbgSeqHelp_);
  if (row < 0) return;
  // No sequence exists yet, so 0 is passed, and the SeqID to select is taken from the step that
  // comes back.
  const THelpSeqStep step = Db().AppendSequenceStep(0, helpRows_[static_cast<size_t>(row)].ID);
  SelectSequence(step.SeqID);
}

void TfrmEditHelp::AddToSequence() {
  const int row = CurrentRow(dbgSeqHelp_);
  const std::int64_t seqId = HelpFrame->CurrentSequenceStart();
  // 0 means that no sequence is chosen, so there is nothing to add to.
  if (row < 0 || seqId == 0) return;
  Db().AppendSequenceStep(seqId, helpRows_[static_cast<size_t>(row)].ID);
  SelectSequence(seqId);
}

void TfrmEditHelp::RemoveFromSequence() {
  const int row = CurrentRow(dbgSeqList_);
  const auto& steps = HelpFrame->SequenceSteps();
  if (row < 0 || row >= static_cast<int>(steps.size())) return;
  // Copied before the deletion, because steps refers to the frame's own list, which is loaded anew
  // by SelectSequence().
  const std::int64_t seqId = steps[static_cast<size_t>(row)].SeqID;
  Db().DeleteSequenceStep(steps[static_cast<size_t>(row)].ID);
  SelectSequence(seqId);
}

void TfrmEditHelp::MoveStep(int delta) {
  const int row = CurrentRow(dbgSeqList_);
  const auto& steps = HelpFrame->SequenceSteps();
  if (row < 0 || row >= static_cast<int>(steps.size())) return;
  // A copy, not a reference: SelectSequence() reloads the frame's list, and the ID is still needed
  // afterwards.
  const THelpSeqStep step = steps[static_cast<size_t>(row)];
  const std::int64_t target = step.Sequence + delta;
  // Positions run from 1 to the number of steps. With three steps, moving the first one up gives 0
  // and moving the third one down gives 4, and both are ignored.
  if (target < 1 || target > static_cast<std::int64_t>(steps.size())) return;
  Db().MoveSequenceStep(step.ID, target);
  SelectSequence(step.SeqID);
  const auto& moved = HelpFrame->SequenceSteps();
  for (size_t i = 0; i < moved.size(); ++i) {
    // Finds the step by its ID at its new place and selects it, so that repeated clicks keep
    // moving the same step.
    if (moved[i].ID == step.ID) SelectStep(static_cast<int>(i));
  }
}

// --- Page 4: attached files ---------------------------------------------------------------

void TfrmEditHelp::LoadObjects() {
  loading_ = true;
  objRows_ = Db().HelpObjects();
  objModel_->clear();
  objModel_->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("Description"), QStringLiteral("FileName")});
  for (const THelpObject& row : objRows_) {
    objModel_->appendRow({new QStandardItem(QString::number(row.ID)), new QStandardItem(row.Description),
                          new QStandardItem(row.FileName)});
  }
  dbgHelpObj_->resizeColumnToContents(0);
  dbgHelpObj_->resizeColumnToContents(1);
  loading_ = false;
  if (!objRows_.empty()) dbgHelpObj_->setCurrentIndex(objModel_->index(0, 0));
  // Also needed for an empty list: no row signal comes then, and this call is what disables the
  // execute button.
  ShowCurrentObject();
}

void TfrmEditHelp::SelectObject(std::int64_t id) {
  for (size_t i = 0; i < objRows_.size(); ++i) {
    if (objRows_[i].ID == id) dbgHelpObj_->setCurrentIndex(objModel_->index(static_cast<int>(i), 0));
  }
}

void TfrmEditHelp::ShowCurrentObject() {
  if (loading_) return;
  const int row = CurrentRow(dbgHelpObj_);
  if (row < 0 || row >= static_cast<int>(objRows_.size())) {
    btnExecuteObject_->setEnabled(false);
    return;
  }
  if (state_ != TState::dsBrowse && pcEditHelp_->currentIndex() == 3) Post();
  objRow_ = objRows_[static_cast<size_t>(row)];
  objChanged_ = false;
  edtDescription_->setText(objRow_.Description);
  edtFileName_->setText(objRow_.FileName);
  // The picture list of the texts is no file to open.
  btnExecuteObject_->setEnabled(
      objRow_.ID > 0 &&
      objRow_.FileName.compare(QString::fromUtf8(kUsedImagesFileName), Qt::CaseInsensitive) != 0);
}

// Zips the file into the working row and stores it at once. Post() chooses what to save by the tab
// in front, so the blob page has to be the current one.
void TfrmEditHelp::AttachFile(const QString& path) {
  if (state_ == TState::dsBrowse) BeginEdit(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  dbnEditHelp_->setEnabled(false);
  // Kept for the catch block, since the new file name is already in the row when the zipping
  // fails.
  const THelpObject before = objRow_;
  try {
    objRow_.FileName = QFileInfo(path).fileName();
    objRow_.Object = ZipAttachment(path, [this](int percent) {
      lblZipFile_->setText(QStringLiteral("Zip %1 %").arg(percent));
    });
    objChanged_ = true;
  } catch (...) {
    // The row keeps its former file name and object.
    objRow_.FileName = before.FileName;
    objRow_.Object = before.Object;
    edtFileName_->setText(objRow_.FileName);
    dbnEditHelp_->setEnabled(true);
    QApplication::restoreOverrideCursor();
    // The caller still gets the exception, and Post() is not reached, so nothing is stored. The
    // state remains an edit, with the former file in the row.
    throw;
  }
  edtFileName_->setText(objRow_.FileName);
  dbnEditHelp_->setEnabled(true);
  // Override cursors form a stack, so each way out must restore exactly once; the catch block does
  // the same for the failing case.
  QApplication::restoreOverrideCursor();
  Post();
}

void TfrmEditHelp::ExecuteObject() {
  // The enabled state doubles as the check that ShowCurrentObject() made, so a direct call is held
  // to the same condition as a click.
  if (btnExecuteObject_->isEnabled()) HelpFrame->OpenHelpObject(objRow_.ID);
}

void TfrmEditHelp::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && HelpFrame != nullptr) {
    // While the editor is active the frame's mouse tracking is off, and it comes back as soon as
    // another window is activated.
    HelpFrame->SetMouseTracking(!isActiveWindow());
  }
}

TfrmEditHelp* ShowHelpEditor(TfraOrtelHelp* frame) {
  if (gEditor == nullptr) {
    // The frame's window becomes the parent, so the editor is destroyed along with it, and
    // FillFormList() can find the form through it. The constructor calls FillFAQList(0) itself,
    // which is why just the other branch does so here.
    gEditor = new TfrmEditHelp(frame, frame->window());
  } else {
    frame->FillFAQList(0);
    gEditor->HelpFrame = frame;
  }
  gEditor->show();
  gEditor->raise();
  return gEditor;
}

// Hands out the editor that is already open, or null if there is none; it does not create or show
// one.
TfrmEditHelp* OpenHelpEditor() { return gEditor; }

}  // namespace varnis::help
