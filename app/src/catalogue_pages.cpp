// The catalogue trees and the detail pages of the main window: focus
// handlers, labels, memos and level colours, the symbol preview, the
// provisions and rules grids, context menus and the expand and collapse
// commands.
#include "app/catalogue_editor.h"
#include "app/global_helpers.h"
#include "app/globals.h"
#include "app/main_window.h"
#include "app/order_numbers.h"
#include "app/settings.h"
#include "app/src/glyphs.h"
#include "base/paths.h"
#include "controls/amemo.h"
#include "controls/container.h"
#include "controls/url_label.h"
#include "platform/ui/qt_color.h"

#include <QAction>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPicture>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTreeView>

namespace varnis::app {

using platform::ToQColor;

namespace {

// Only the palette's Window role changes, so the colour shows where the label fills its own
// background. The palette is copied, changed and set back because palette() hands out a const
// reference.
void SetLabel(QLabel* label, const QString& text, TColor color) {
  label->setText(text);
  QPalette palette = label->palette();
  palette.setColor(QPalette::Window, ToQColor(color));
  label->setPalette(palette);
}

// Own records: blue text, and a light blue on the selection's ground.
class OwnRecordDelegate : public QStyledItemDelegate {
 public:
  OwnRecordDelegate(TCatalogueTreeModel* model, QColor selected, QObject* parent)
      : QStyledItemDelegate(parent), model_(model), selected_(selected) {}

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    // The base call fills the option from the model and must come first, or it would replace these
    // colours. Text applies to unselected cells, HighlightedText to selected ones.
    QStyledItemDelegate::initStyleOption(option, index);
    if (!model_->IsOwn(index)) return;
    option->palette.setColor(QPalette::Text, QColor(Qt::blue));
    option->palette.setColor(QPalette::HighlightedText, selected_);
  }

 private:
  TCatalogueTreeModel* model_;
  QColor selected_;
};

// The address grid: the cells of the column it is sorted by on the sorted
// column's ground.
class SortedColumnDelegate : public QStyledItemDelegate {
 public:
  // Holds a pointer to the colour, not a copy, so a later change shows at the next paint; the
  // colour must outlive the delegate's use of it.
  SortedColumnDelegate(QTableView* grid, const TColor* color) : QStyledItemDelegate(grid), grid_(grid), color_(color) {}

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (grid_->isSortingEnabled() && index.column() == grid_->horizontalHeader()->sortIndicatorSection())
      option->backgroundBrush = ToQColor(*color_);
  }

 private:
  QTableView* grid_;
  const TColor* color_;
};

}  // namespace

// Gives the message for a database state that ends the program. States 4 and 5 share one text, and
// a value outside 1 to 5 is named by its number, so 9 gives "Datenbankfehler 9."
QString DBStateEndReason(int state) {
  switch (state) {
    case 1: return QStringLiteral("Zu einer gefundenen Datenbank fehlt eine Tabelle. Varnis wird beendet.");
    case 2: return QStringLiteral("Die Kataloge konnten nicht geladen werden. Varnis wird beendet.");
    case 3: return QStringLiteral("Es wurde keine mitgelieferte Datenbank gefunden. Varnis wird beendet.");
    case 4:
    case 5: return QStringLiteral("Die Datenbanktabellen konnten nicht reorganisiert werden. Varnis wird beendet.");
    default: return QStringLiteral("Datenbankfehler %1. Varnis wird beendet.").arg(state);
  }
}

// Builds a model for each cache that is given and binds it to its view. A null cache leaves its
// view without one, which is why the handlers test their model. caches_ is stored first because
// the handlers read paths and callbacks from it. The window owns the models through Qt's parent
// link.
void TfrmHaupt::AttachCaches(const TCatalogueCaches& caches) {
  caches_ = caches;
  auto attachTree = [this](QTreeView* tree, platform::TMemoryTable* cache, QStringList columns, QStringList sort,
                           int treeKind, bool markOwn, QColor ownSelected) -> TCatalogueTreeModel* {
    if (cache == nullptr) return nullptr;
    auto* model = new TCatalogueTreeModel(*cache, columns, sort, this);
    model->SetImageFunction([treeKind](int level, bool selected) {
      return glyphs::TreeImage(TreeImageIndex(treeKind, level, selected));
    });
    // The selection model is looked up at each call, not captured, because the tree gets a new one
    // when setModel runs below.
    model->SetSelectedTest([tree](const QModelIndex& index) {
      return tree->selectionModel() != nullptr && tree->selectionModel()->isSelected(index);
    });
    model->SetMarkOwnRecords(markOwn);
    tree->setModel(model);
    if (markOwn) tree->setItemDelegate(new OwnRecordDelegate(model, ownSelected, tree));
    // Connects to the selection model that setModel has just created. Setting another model later
    // would leave this connection on the old one, and the focus handlers would no longer be
    // called.
    QObject::connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
                     [this, tree] {
                       if (tree == cxDBSiGeGK) cxDBSiGeGKFocusedNodeChanged();
                       else if (tree == cxDBUnterUN) cxDBUnterUNFocusedNodeChanged();
                       else if (tree == cxDBAddrAT) cxDBAddrATFocusedNodeChanged();
                       else cxDBSymbSTFocusedNodeChanged();
                     });
    return model;
  };
  const QStringList catalogue = {"ID", "AID", "PID", "TT", "OZ", "TextDat"};
  modelGK_ = attachTree(cxDBSiGeGK, caches.GK, catalogue + QStringList{"UID"}, {"OZ", "TextDat"}, 0, true,
                        QColor(0, 255, 255));
  modelUN_ = attachTree(cxDBUnterUN, caches.UN, catalogue, {"OZ", "TextDat"}, 1, true, QColor(166, 202, 240));
  modelAT_ = attachTree(cxDBAddrAT, caches.AT, {"ID", "PID", "TextDat"}, {"TextDat"}, 2, false, {});
  modelSY_ = attachTree(cxDBSymbST, caches.SY, {"ID", "PID", "TextDat", "PICPATH"}, {"TextDat"}, 3, false, {});

  auto attachGrid = [this](QTableView* grid, platform::TMemoryTable* cache, QStringList fields,
                           QStringList captions) -> TCatalogueTableModel* {
    if (cache == nullptr) return nullptr;
    auto* model = new TCatalogueTableModel(*cache, fields, captions, this);
    grid->setModel(model);
    return model;
  };
  modelBE_ = attachGrid(dxDBSiGeBE, caches.BETemp, {"ID", "PID", "BES", "BGVLink"},
                        {"ID", "PID", "Bestimmungen", "BGVLink"});
  modelRG_ = attachGrid(dxDBSiGeRG, caches.RGTemp, {"ID", "PID", "RGW", "ORD", "BGVLink"},
                        {"ID", "PID", "Regelwerk", "Ordnungsnummer", "BGVLink"});
  for (auto [grid, which] : {std::pair{dxDBSiGeBE, 0}, std::pair{dxDBSiGeRG, 1}}) {
    // A grid without a model has no selection model to connect to.
    if (grid->model() == nullptr) continue;
    QObject::connect(grid->horizontalHeader(), &QHeaderView::sectionClicked, this,
                     [this, which](int) { GridHeaderClick(which); });
    QObject::connect(grid->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, grid] {
      // The action needs exactly one selected record; none or several disable it.
      EnableInfoCD(grid->selectionModel()->selectedRows().size() == 1);
    });
    QObject::connect(grid, &QTableView::doubleClicked, this, [this] {
      if (acBGInfoCD->isEnabled()) acBGInfoCD->trigger();
    });
  }
  if (caches.ADTemp != nullptr) {
    // Only the first three fields have captions; the other ten serve the address card through
    // Text.
    modelAD_ = new TCatalogueTableModel(
        *caches.ADTemp,
        {"COMPANY_NAME", "CITY", "ID", "COMPANY_NAME2", "STREET", "ZIP", "COUNTRY", "TEL_BUSINESS", "FAX",
         "TEL_PRIVAT", "TEL_MOBIL", "POBOX", "POZIP"},
        {"Name", "Ort", "ID"}, this);
    auto* sorted = new QSortFilterProxyModel(this);
    sorted->setSourceModel(modelAD_);
    sorted->setSortCaseSensitivity(Qt::CaseInsensitive);
    dxDBAddrAD->setModel(sorted);
    dxDBAddrAD->setSortingEnabled(true);
    dxDBAddrAD->sortByColumn(1, Qt::AscendingOrder);
    dxDBAddrAD->setItemDelegate(new SortedColumnDelegate(dxDBAddrAD, &sortedColumnColor_));
    // The grid is sorted through a proxy, so its row must be mapped back: row 0 on screen may be
    // row 5 of modelAD_. Without a current row the card shows the model's first record, and with
    // no records row -1 makes Text return empty strings, which clears the card.
    auto showCard = [this, sorted] {
      const QModelIndex current = sorted->mapToSource(dxDBAddrAD->currentIndex());
      const int row = current.isValid() ? current.row() : (modelAD_->rowCount() > 0 ? 0 : -1);
      auto t = [&](const char* field) { return modelAD_->Text(row, QLatin1String(field)); };
      // Joins two entries with " / " only when both are filled, so a lone entry stands without a
      // separator.
      auto pair = [](const QString& a, const QString& b) {
        return b.isEmpty() ? a : (a.isEmpty() ? b : a + QStringLiteral(" / ") + b);
      };
      lblAddrName->setText(t("COMPANY_NAME"));
      lblAddrName2->setText(t("COMPANY_NAME2"));
      lblAddrStreet->setText(t("STREET"));
      lblAddrCity->setText((t("ZIP") + QLatin1Char(' ') + t("CITY")).trimmed());
      lblAddrCountry->setText(t("COUNTRY"));
      lblAddrTel->setText(pair(t("TEL_BUSINESS"), t("FAX")));
      lblAddrPrivat->setText(pair(t("TEL_PRIVAT"), t("TEL_MOBIL")));
      lblAddrPOBox->setText(pair(t("POBOX"), t("POZIP")));
    };
    QObject::connect(dxDBAddrAD->selectionModel(), &QItemSelectionModel::currentChanged, this, showCard);
    // A reset clears the current index without emitting currentChanged, so the card has to be
    // refreshed from modelReset as well.
    QObject::connect(sorted, &QAbstractItemModel::modelReset, this, showCard);
  }
  ShowDefaultColumns();
  // The editing commands work on the data module; after each change they
  // write the multi-user change stamp.
  if (caches.DataModule != nullptr) {
    TEditorHooks editorHooks;
    editorHooks.WriteChangeStamp = [this] { WriteChangeStamp(); };
    new TCatalogueEditor(*this, *caches.DataModule, std::move(editorHooks));
  }
  ConnectDocumentAssistants();
}

// Gives nullptr for a tree that is none of these four and for one whose cache was null in
// AttachCaches.
TCatalogueTreeModel* TfrmHaupt::ModelOf(QTreeView* tree) const {
  if (tree == cxDBSiGeGK) return modelGK_;
  if (tree == cxDBUnterUN) return modelUN_;
  if (tree == cxDBAddrAT) return modelAT_;
  if (tree == cxDBSymbST) return modelSY_;
  return nullptr;
}

// --- labels ----------------------------------------------------------------------------

void TfrmHaupt::ClearGKLabels() {
  for (QLabel* l : {lblSiGeGewerk, lblSiGeTaetig, lblSiGeGefahr, lblSiGeLoesung}) SetLabel(l, {}, platform::clWhite);
}

void TfrmHaupt::ClearUNLabels() {
  for (QLabel* l : {lblUnterAnlage, lblUnterBauteil, lblUnterArbeit, lblUnterGefahr, lblUnterLoesung})
    SetLabel(l, {}, platform::clWhite);
}

void TfrmHaupt::ClearSymbolLabels() {
  for (QLabel* l : {lblSymbGroup, lblGraphicType, lblGraphicSize}) SetLabel(l, {}, platform::clWhite);
  lblSymbName->clear();
  lblSymbName->setToolTip(QString());
}

// --- database of the focus ----------------------------------------------------------------

void TfrmHaupt::DetermineDatabase(QTreeView* tree, const std::function<void()>& setCurrent, bool moveCache) {
  // The placeholder stays when the tree has no model or no focus, so the name of an earlier
  // database is not kept.
  CurrentDBName = "??????";
  TCatalogueTreeModel* model = ModelOf(tree);
  const QModelIndex focused = tree->currentIndex();
  if (model == nullptr || !focused.isValid()) return;
  QModelIndex top = focused;
  while (top.parent().isValid()) top = top.parent();
  // The top record's TextDat serves as the database name, cut to 30 characters.
  CurrentDBName = model->Text(top, QStringLiteral("TextDat")).left(30).toStdString();
  if (moveCache) model->MoveCacheTo(focused);
  // Runs last, so the callback finds the new CurrentDBName and, where moveCache is set, the moved
  // cache.
  if (setCurrent) setCurrent();
}

// moveCache is false here and for the documentation tree because ShowCatalogueNode has already
// moved the cache to the focused node when it calls them.
void TfrmHaupt::DetermineGKDatabase() { DetermineDatabase(cxDBSiGeGK, caches_.SetCurrentGKDB, false); }
void TfrmHaupt::DetermineUNDatabase() { DetermineDatabase(cxDBUnterUN, caches_.SetCurrentUNDB, false); }
void TfrmHaupt::DetermineATDatabase() { DetermineDatabase(cxDBAddrAT, caches_.SetCurrentATDB, false); }
void TfrmHaupt::DetermineSYDatabase() {
  // The symbols' database is set with the documentation twin, from the
  // current documentation record.
  DetermineDatabase(cxDBSymbST, caches_.SetCurrentUNDB, false);
}

// --- focus handlers -----------------------------------------------------------------------

void TfrmHaupt::ShowLevelMemo(const QString& tt, bool documentation, const QString& text) {
  struct Entry {
    const char* tt;
    controls::TAMemo* memo;
  };
  // The record's TT code selects the memo. At most one memo is shown, and an unlisted code hides
  // them all. Hidden memos keep their old text until their level is focused again.
  const std::vector<Entry> memos =
      documentation ? std::vector<Entry>{{"D", dxUnterUNMemoDB}, {"A", dxUnterUNMemoANL}, {"B", dxUnterUNMemoBAU},
                                         {"R", dxUnterUNMemoARB}, {"E", dxUnterUNMemoGEF}, {"L", dxUnterUNMemoLOS}}
                    : std::vector<Entry>{{"D", dxSiGeGKMemoDB}, {"G", dxSiGeGKMemoGEW}, {"T", dxSiGeGKMemoTAT},
                                         {"E", dxSiGeGKMemoGEF}, {"L", dxSiGeGKMemoLOS}};
  const TColor color = LevelColor(tt);
  for (const Entry& e : memos) {
    const bool mine = tt == QLatin1String(e.tt);
    e.memo->setVisible(mine);
    if (!mine) continue;
    e.memo->setPlainText(text);
    // The memo shows the level colour as its ground, through the panel.
    e.memo->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; }").arg(ToQColor(color).name()));
  }
  controls::TmxContainer* panel = documentation ? pnlUnterMemoBG : pnlSiGeMemoBG;
  panel->Background().SetColor(color);
}

// Common path of the two catalogue trees: move the cache, clear the labels, determine the
// database, then fill title, memo and labels. The move has to come before CurrentText, which reads
// the memo from the cache's current record, and determine() before SetTitle, which is given
// CurrentDBName. While DataLoading is set nothing happens, so expanding a whole tree does not run
// this for passing focus changes.
void TfrmHaupt::ShowCatalogueNode(const TCatalogueView& view) {
  if (DataLoading) return;
  const QModelIndex node = view.tree->currentIndex();
  // With clearFirst the labels are emptied even when no node is focused; otherwise a missing focus
  // leaves them as they were.
  if (view.clearFirst) view.clear();
  if (view.model == nullptr || !node.isValid()) return;
  view.model->MoveCacheTo(node);
  if (view.moved) view.moved();
  if (!view.clearFirst) view.clear();
  view.determine();
  SetTitle(QString::fromStdString(CurrentDBName), view.subtitle(view.model->Text(node, QStringLiteral("OZ"))));
  SetSendEnabled(false);
  EnableInfoCD(false);
  const QString tt = view.model->Text(node, QStringLiteral("TT"));
  ShowLevelMemo(tt, view.documentation, CurrentText(view.model->Cache(), "TEXTMEMO"));
  // Sending is enabled here only on a record of type L; the call above switches it off for the
  // others.
  if (tt == QLatin1String("L")) SetSendEnabled(true);
  // The path up to the top fills the labels; the focused level's is coloured.
  for (QModelIndex n = node; n.isValid(); n = n.parent()) {
    // Labels of levels below the focus stay empty. With a T record under a G record focused, T is
    // shown in its level colour, G on white, and the labels for E and L stay cleared.
    const QString level = view.model->Text(n, QStringLiteral("TT"));
    for (const auto& [code, label] : view.labels)
      if (level == QLatin1String(code))
        SetLabel(label, view.model->Text(n, QStringLiteral("TextDat")), n == node ? LevelColor(tt) : platform::clWhite);
  }
}

void TfrmHaupt::cxDBSiGeGKFocusedNodeChanged() {
  ShowCatalogueNode({cxDBSiGeGK, modelGK_, false, true,
                     {{"G", lblSiGeGewerk}, {"T", lblSiGeTaetig}, {"E", lblSiGeGefahr}, {"L", lblSiGeLoesung}},
                     [this] { ClearGKLabels(); }, [this] { DetermineGKDatabase(); }, caches_.GKRecordMoved,
                     [](const QString& ozText) {
                       TOT_SiGeOrdnungsZiffer oz;
                       oz.SetOZ(ozText.toStdString());
                       // A number with only Part1 set gives an empty subtitle; one of the parts 2
                       // to 5 must be non-zero for it to appear in the title.
                       const bool deep = oz.Part2 != 0 || oz.Part3 != 0 || oz.Part4 != 0 || oz.Part5 != 0;
                       return deep ? QString::fromStdString(DisplayWithoutDB(oz.Display)) : QString();
                     }});
}

void TfrmHaupt::cxDBUnterUNFocusedNodeChanged() {
  ShowCatalogueNode({cxDBUnterUN, modelUN_, true, false,
                     {{"A", lblUnterAnlage}, {"B", lblUnterBauteil}, {"R", lblUnterArbeit}, {"E", lblUnterGefahr},
                      {"L", lblUnterLoesung}},
                     [this] { ClearUNLabels(); }, [this] { DetermineUNDatabase(); }, nullptr,
                     [](const QString& ozText) {
                       TOT_UnterOrdnungsZiffer oz;
                       oz.SetOZ(ozText.toStdString());
                       // The same test as for the other tree, but this number runs to Part7.
                       const bool deep = oz.Part2 != 0 || oz.Part3 != 0 || oz.Part4 != 0 || oz.Part5 != 0 ||
                                         oz.Part6 != 0 || oz.Part7 != 0;
                       return deep ? QString::fromStdString(DisplayWithoutDB(oz.Display)) : QString();
                     }});
}

void TfrmHaupt::cxDBAddrATFocusedNodeChanged() {
  if (DataLoading) return;
  DetermineATDatabase();
  SetTitle(QString::fromStdString(CurrentDBName), QString());
  const QModelIndex node = cxDBAddrAT->currentIndex();
  // The callback runs only when MoveCacheTo reports success, since the chain of conditions stops
  // at the first failure.
  if (modelAT_ != nullptr && node.isValid() && modelAT_->MoveCacheTo(node) && caches_.ATRecordMoved)
    caches_.ATRecordMoved();
}

void TfrmHaupt::cxDBSymbSTFocusedNodeChanged() {
  if (DataLoading) return;
  ClearSymbolLabels();
  const QModelIndex node = cxDBSymbST->currentIndex();
  if (modelSY_ == nullptr || !node.isValid()) return;
  modelSY_->MoveCacheTo(node);
  QString path = modelSY_->Text(node, QStringLiteral("PICPATH"));
  // Hidden up front, so a record without a path, a missing file or a failed load leaves no earlier
  // picture on view.
  imgSymbol->hide();
  imgSymbol->clear();
  if (!path.isEmpty()) {
    // DBDataPath is joined without a separator, so one of the two parts has to bring it.
    path = QString::fromStdString(caches_.DBDataPath) + path;
    // A missing file is replaced by the NOTFOUND.WMF picture, and path then names that one, also
    // in the label and tooltip below. The replacement may be missing too, hence the second test.
    if (!QFileInfo::exists(path))
      path = QString::fromStdString(base::ExpandPathVariables(settings_.ApplPath, "NOTFOUND.WMF"));
    if (QFileInfo::exists(path)) {
      try {
        Picture picture;
        SymbolKind = LoadPictureFile(picture, path.toStdString(), false);
        switch (SymbolKind) {
          case kPictureBitmap:
            lblGraphicType->setText(QStringLiteral("BITMAP"));
            lblGraphicSize->setText(
                QStringLiteral("%1 * %2").arg(picture.Bitmap.height()).arg(picture.Bitmap.width()));
            break;
          case kPictureMetafile:
            lblGraphicType->setText(QStringLiteral("METADATEI"));
            lblGraphicSize->setText(QStringLiteral("0 * 0"));
            break;
          default:
            lblGraphicType->setText(QStringLiteral("UNBEKANNT"));
            lblGraphicSize->setText(QStringLiteral("0 * 0"));
            break;
        }
        if (SymbolKind != kPictureNotImported) {
          // Width and height are capped separately: a label of 600 by 300 gives a drawing area of
          // 400 by 300.
          imgSymbol->setPixmap(QPixmap::fromImage(picture.Render(imgSymbol->size().boundedTo(QSize(400, 400)))));
          imgSymbol->show();
        }
      } catch (...) {
        // A picture that cannot be loaded stays hidden; nothing is reported.
        imgSymbol->hide();
      }
    }
  }
  // Climbs to the ancestor at level 1: from level 3 in two steps, while a focused level 1 node is
  // its own group. On a top node, level 0, the group label stays empty.
  QModelIndex group = node;
  while (group.isValid() && modelSY_->Level(group) > 1) group = group.parent();
  if (group.isValid() && modelSY_->Level(group) == 1) lblSymbGroup->setText(modelSY_->Text(group, QStringLiteral("TextDat")));
  lblSymbText->setText(modelSY_->Text(node, QStringLiteral("TextDat")));
  lblSymbName->setText(QFileInfo(path).fileName());
  lblSymbName->setToolTip(path);
  DetermineSYDatabase();
  SetTitle(QString::fromStdString(CurrentDBName), QString());
  SetLabel(lblSymbGroup, lblSymbGroup->text(),
           modelSY_->Level(node) > 0 ? kLevelColorHazard : platform::clWhite);
  SetSendEnabled(false);
  EnableInfoCD(false);
  // path is still filled when the replacement picture stands in, so the two actions are enabled
  // then as well.
  if (!path.isEmpty()) {
    acSymbolCopy->setEnabled(true);
    acSendToKDXmGW->setEnabled(true);
  }
}

// --- grids --------------------------------------------------------------------------------

void TfrmHaupt::EnableInfoCD(bool Flag) { acBGInfoCD->setEnabled(Flag); }

// Gives TT and ID of the focused node, or two empty strings without a model or a focus.
std::pair<std::string, std::string> TfrmHaupt::FocusedGKNode() const {
  const QModelIndex node = cxDBSiGeGK->currentIndex();
  if (modelGK_ == nullptr || !node.isValid()) return {};
  return {modelGK_->Text(node, QStringLiteral("TT")).toStdString(),
          modelGK_->Text(node, QStringLiteral("ID")).toStdString()};
}

// Selects the rows of the grid except the first whose text begins with "<". Each selection change
// runs the handler from AttachCaches, so a grid of one placeholder and one other row ends with the
// EnableInfoCD action enabled.
void TfrmHaupt::GridHeaderClick(int grid) {
  QTableView* view = grid == 0 ? dxDBSiGeBE : dxDBSiGeRG;
  TCatalogueTableModel* model = grid == 0 ? modelBE_ : modelRG_;
  if (model == nullptr) return;
  view->selectAll();
  // selectedRows promises no order, so the rows are sorted before the first placeholder is looked
  // for.
  QModelIndexList rows = view->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  // The first selected row whose text begins with "<" is the placeholder.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  const QString column = grid == 0 ? QStringLiteral("BES") : QStringLiteral("RGW");
  for (const QModelIndex& row : rows)
    if (model->Text(row.row(), column).startsWith(QLatin1Char('<'))) {
      view->selectionModel()->select(row, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
      break;
    }
}

// --- context menus -----------------------------------------------------------------------------

QMenu* TfrmHaupt::PrepareContextMenu(QTreeView* tree) {
  TCatalogueTreeModel* model = ModelOf(tree);
  // Without a model or a focus the level is -1, which the max below treats like a top node, so the
  // first two entries stay enabled.
  const int level = model != nullptr ? model->Level(tree->currentIndex()) : -1;
  if (tree == cxDBSiGeGK) {
    const std::vector<QAction*> news = {acGKDBNew, acGKGewNew, acGKTatNew, acGKGefNew, acGKLosNew};
    // Level 0 allows database and trade, 1 up to activity, 2 up to hazard,
    // 3 and 4 everything.
    for (std::size_t i = 0; i < news.size(); ++i) news[i]->setEnabled(static_cast<int>(i) <= std::max(level, 0) + 1 || level >= 3);
    return bpopGK;
  }
  if (tree == cxDBUnterUN) {
    const std::vector<QAction*> news = {acUNDBNew, acUNAnlNew, acUNBauNew, acUNArbNew, acUNGefNew, acUNLosNew};
    // This tree has six entries against five in the other, so everything opens one level later:
    // level 3 allows entries 0 to 4, level 4 all of them.
    for (std::size_t i = 0; i < news.size(); ++i) news[i]->setEnabled(static_cast<int>(i) <= std::max(level, 0) + 1 || level >= 4);
    return bpopUN;
  }
  return tree == cxDBAddrAT ? bpopAT : bpopSY;
}

// --- expand and collapse ---------------------------------------------------------------------

namespace {

// Sets DataLoading for its lifetime (and back also when something throws).
class LoadingScope {
 public:
  explicit LoadingScope(bool active) : active_(active) {
    if (active_) DataLoading = true;
  }
  // The flag is set to false at the end, not put back to its earlier value, so active scopes must
  // not be nested.
  ~LoadingScope() {
    if (active_) DataLoading = false;
  }
  LoadingScope(const LoadingScope&) = delete;
  LoadingScope& operator=(const LoadingScope&) = delete;

 private:
  bool active_;
};

void ExpandBranch(QTreeView* tree, const QModelIndex& node, bool expand) {
  if (!node.isValid()) return;
  if (expand) tree->expandRecursively(node);
  else {
    // Children are collapsed before their parent because collapse() closes one node only; deeper
    // nodes would otherwise be open again when the branch is next expanded.
    const int rows = tree->model()->rowCount(node);
    for (int r = 0; r < rows; ++r) ExpandBranch(tree, tree->model()->index(r, 0, node), false);
    tree->collapse(node);
  }
}

}  // namespace

void TfrmHaupt::TreeExpand() {
  const int page = PageIndex();
  QTreeView* tree = TreeOfPage(page);
  if (tree == nullptr) return;
  // Active on pages 0 and 1 only, where DataLoading keeps the focus handlers quiet while the tree
  // expands.
  LoadingScope loading(page <= 1);
  tree->expandAll();
}

void TfrmHaupt::TreeCollapse() {
  const int page = PageIndex();
  QTreeView* tree = TreeOfPage(page);
  if (tree == nullptr) return;
  {
    // The block ends the scope before the labels are cleared, so DataLoading is off again by then.
    LoadingScope loading(page <= 1);
    tree->collapseAll();
  }
  if (page == 0) ClearGKLabels();
  if (page == 1) ClearUNLabels();
  if (page == 3) ClearSymbolLabels();
}

void TfrmHaupt::AstExpand() {
  const int page = PageIndex();
  QTreeView* tree = TreeOfPage(page);
  if (tree == nullptr) return;
  LoadingScope loading(page <= 1);
  ExpandBranch(tree, tree->currentIndex(), true);
}

void TfrmHaupt::AstCollapse() {
  // There is no LoadingScope here, so a focus change during the collapse reaches the handlers.
  QTreeView* tree = TreeOfPage(PageIndex());
  if (tree != nullptr) ExpandBranch(tree, tree->currentIndex(), false);
}

// Walks down the first children to the leaf and makes each node current on the way, so unless
// DataLoading is set the focus handler runs level by level and ends with the leaf's data. Painting
// is off meanwhile, and the catch lets the last line switch it on again after a failure.
void TfrmHaupt::OpenFirstBranch(QTreeView* tree) {
  if (tree->model() == nullptr) return;
  tree->setUpdatesEnabled(false);
  try {
    QModelIndex node = tree->model()->index(0, 0);
    while (node.isValid()) {
      tree->expand(node);
      tree->setCurrentIndex(node);
      if (tree->model()->rowCount(node) == 0) break;
      node = tree->model()->index(0, 0, node);
    }
  } catch (...) {
    // Opening the first branch is a convenience; a failure leaves the tree.
  }
  tree->setUpdatesEnabled(true);
}

void TfrmHaupt::OpenFirstBranches() {
  // cxDBSiGeGK comes last, so where that tree has records, the title and CurrentDBName set by its
  // handler are the ones that remain.
  for (QTreeView* tree : {cxDBAddrAT, cxDBSymbST, cxDBUnterUN, cxDBSiGeGK}) OpenFirstBranch(tree);
}

}  // namespace varnis::app
