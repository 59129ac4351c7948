// The main window's search line and its result page "Suchergebnis": the
// search over all catalogues (search.h) and the way back from a hit to its
// node.
#include "app/main_window.h"

#include "app/search.h"
#include "controls/container.h"

#include <QAction>
#include <QApplication>
#include <QCommandLinkButton>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

namespace varnis::app {

namespace {

// Enter in the result grid goes to the hit; the key goes no further.
class EnterFilter : public QObject {
 public:
  // The parent owns the filter. The callback runs inside eventFilter, before the watched widget
  // handles the key.
  EnterFilter(QObject* parent, std::function<void()> enter) : QObject(parent), enter_(std::move(enter)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        enter_();
        return true;
      }
    }
    if (event->type() == QEvent::MouseButtonRelease && qobject_cast<QLineEdit*>(watched) != nullptr) {
      // Clicking into the search line selects its text.
      auto* line = static_cast<QLineEdit*>(watched);
      // A selection made by dragging is kept; after a plain click, typing replaces the old search
      // text.
      if (!line->hasSelectedText()) line->selectAll();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> enter_;
};

}  // namespace

// Needs nbSuche, tsSearch and bedSuche to exist. Double click, Enter in the grid and the "Gehe zu"
// item all end in cxDBSuchErgDBTableView1DblClick; Enter in the search line and its second button
// both call Search(1).
void TfrmHaupt::CreateSearchPage() {
  // The navigation bar: group "Suchergebnis" with its two items.
  auto* bar = new QVBoxLayout(nbSuche);
  bar->setContentsMargins(4, 4, 4, 4);
  auto* group = new QLabel(QStringLiteral("Suchergebnis"), nbSuche);
  QFont bold = group->font();
  bold.setBold(true);
  group->setFont(bold);
  bar->addWidget(group);
  auto* back = new QCommandLinkButton(QStringLiteral("Zurück"), nbSuche);
  back->setObjectName(QStringLiteral("nbiSucheCancel"));
  auto* goTo = new QCommandLinkButton(QStringLiteral("Gehe zu ausgewähltem Suchergebnis"), nbSuche);
  goTo->setObjectName(QStringLiteral("nbiSucheGoTo"));
  // The bar follows the tree panel's width, however narrow.
  for (QWidget* item : {static_cast<QWidget*>(group), static_cast<QWidget*>(back), static_cast<QWidget*>(goTo)}) {
    // The vertical policy is kept, so only the width gives way.
    item->setSizePolicy(QSizePolicy::Ignored, item->sizePolicy().verticalPolicy());
    item->setMinimumWidth(1);
  }
  bar->addWidget(back);
  bar->addWidget(goTo);
  bar->addStretch(1);
  nbiSucheCancel = back;
  nbiSucheGoTo = goTo;

  // The result grid: read-only, whole rows.
  auto* page = new QVBoxLayout(tsSearch);
  page->setContentsMargins(2, 2, 2, 2);
  cxDBSuchErg = new QTableView(tsSearch);
  cxDBSuchErg->setObjectName(QStringLiteral("cxDBSuchErg"));
  kbmSuchErg = new TSearchResultModel(this);
  cxDBSuchErg->setModel(kbmSuchErg);
  cxDBSuchErg->setEditTriggers(QAbstractItemView::NoEditTriggers);
  cxDBSuchErg->setSelectionBehavior(QAbstractItemView::SelectRows);
  cxDBSuchErg->setSelectionMode(QAbstractItemView::SingleSelection);
  cxDBSuchErg->verticalHeader()->hide();
  // Row heights follow the contents because an InfoText has line breaks in it.
  cxDBSuchErg->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  cxDBSuchErg->setWordWrap(true);
  cxDBSuchErg->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
  cxDBSuchErg->horizontalHeader()->resizeSection(0, 44);
  cxDBSuchErg->horizontalHeader()->resizeSection(1, 260);
  // The picture column is fixed at 44 and the last column takes the width that remains.
  cxDBSuchErg->horizontalHeader()->setStretchLastSection(true);
  page->addWidget(cxDBSuchErg);

  // Grid and search line get a filter each, since a filter carries one callback; the window owns
  // both.
  auto* enter = new EnterFilter(this, [this] { cxDBSuchErgDBTableView1DblClick(); });
  cxDBSuchErg->installEventFilter(enter);
  // Enter in the search line searches the current page.
  bedSuche->installEventFilter(new EnterFilter(this, [this] { Search(1); }));
  QObject::connect(cxDBSuchErg, &QTableView::doubleClicked, this, [this] { cxDBSuchErgDBTableView1DblClick(); });
  QObject::connect(back, &QAbstractButton::clicked, this, [this] { nbiSucheCancelClick(); });
  QObject::connect(goTo, &QAbstractButton::clicked, this, [this] { cxDBSuchErgDBTableView1DblClick(); });

  // The search line's buttons: 0 everything, 1 (the default) the current page.
  bedSucheAll = bedSuche->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                                    QLineEdit::TrailingPosition);
  bedSucheAll->setObjectName(QStringLiteral("bedSucheAll"));
  bedSucheAll->setToolTip(QStringLiteral("Suche über Alles ..."));
  bedSucheScope = bedSuche->addAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                                      QLineEdit::TrailingPosition);
  bedSucheScope->setObjectName(QStringLiteral("bedSucheScope"));
  bedSucheScope->setToolTip(QStringLiteral("Suche im ausgewählten Bereich ..."));
  QObject::connect(bedSucheAll, &QAction::triggered, this, [this] { Search(0); });
  QObject::connect(bedSucheScope, &QAction::triggered, this, [this] { Search(1); });
}

// Scope 0 searches all four catalogues, any other value the one whose page is current. Hits from
// trees and tables gather in one list, which replaces the grid's content even when it is empty.
void TfrmHaupt::Search(int Scope) {
  // No repainting while the list is exchanged; updates are switched on again before the message or
  // the page change.
  cxDBSuchErg->setUpdatesEnabled(false);
  // Has to be read before tcHauptChange(4) changes the page. It selects the catalogue for a scoped
  // search below and is the page nbiSucheCancelClick goes to.
  SearchReturnTab = PageIndex();
  const TSearchText text(bedSuche->text());
  std::vector<TSearchHit> hits;
  // The four lambdas append to `hits` in the order they run, trees before tables; a model or cache
  // that is not there is passed over.
  auto hazard = [&] {
    if (modelGK_ != nullptr) SearchCatalogueTree(*modelGK_, 0, 0, text, hits);
    if (caches_.BE != nullptr) SearchCacheTable(*caches_.BE, TSearchTable::kProvisions, text, hits);
    if (caches_.RG != nullptr) SearchCacheTable(*caches_.RG, TSearchTable::kRules, text, hits);
  };
  auto documentation = [&] {
    // With offset 4 a node of level 1 gets Ebene 5.
    if (modelUN_ != nullptr) SearchCatalogueTree(*modelUN_, 1, 4, text, hits);
  };
  auto addresses = [&] {
    if (modelAT_ != nullptr) SearchAddressTree(*modelAT_, text, hits);
    if (caches_.AD != nullptr) SearchCacheTable(*caches_.AD, TSearchTable::kAddresses, text, hits);
  };
  auto symbols = [&] {
    if (modelSY_ != nullptr) SearchSymbolTree(*modelSY_, text, hits);
    if (caches_.SY != nullptr) SearchCacheTable(*caches_.SY, TSearchTable::kSymbols, text, hits);
  };
  QString caption;
  if (Scope == 0) {
    hazard();
    documentation();
    addresses();
    symbols();
    caption = QStringLiteral("Suchergebnis über alles");
  } else {
    switch (SearchReturnTab) {
      case 0: hazard(); caption = QStringLiteral("Suchergebnis Gefährdungskatalog"); break;
      case 1: documentation(); caption = QStringLiteral("Suchergebnis Unterlage"); break;
      case 2: addresses(); caption = QStringLiteral("Suchergebnis Adressen"); break;
      case 3: symbols(); caption = QStringLiteral("Suchergebnis Symbole"); break;
      default: break;  // the result page itself: nothing is searched
    }
  }
  // Set before the page change, because tsSearchShow takes the main title from this window title.
  // Without a caption the old one stays.
  if (!caption.isEmpty()) tsSearch->setWindowTitle(caption);
  kbmSuchErg->SetHits(std::move(hits));
  // Making the first row current lets Enter or "Gehe zu" work at once.
  if (kbmSuchErg->rowCount() > 0) cxDBSuchErg->setCurrentIndex(kbmSuchErg->index(0, 1));
  cxDBSuchErg->setUpdatesEnabled(true);
  // The grid is already empty at this point, but the page is not changed, so the user stays where
  // the search began.
  if (kbmSuchErg->rowCount() == 0) {
    hooks_.messageDlg(QStringLiteral("Suchtext nicht gefunden!"), base::TMsgDlgType::mtInformation,
                      {base::TMsgDlgBtn::mbOK});
    return;
  }
  tcHauptChange(4);
  cxDBSuchErg->setFocus();
}

void TfrmHaupt::cxDBSuchErgDBTableView1DblClick() {
  const QModelIndex current = cxDBSuchErg->currentIndex();
  if (!current.isValid() || current.row() >= kbmSuchErg->rowCount()) return;
  // A copy, so the hit stays valid whatever the page change and the focus handlers do to the
  // result list.
  const TSearchHit hit = kbmSuchErg->Hits()[static_cast<size_t>(current.row())];
  tcHauptChange(hit.PGIndex);
  QTreeView* tree = TreeOfPage(hit.PGIndex);
  TCatalogueTreeModel* model = ModelOf(tree);
  if (tree == nullptr || model == nullptr) return;
  QString id = hit.ID;
  // Hits from the address table carry AddrID and no node ID, whereas hits from the address tree
  // have their node ID already and skip this lookup.
  if (hit.PGIndex == 2 && !hit.AddrID.isEmpty() && caches_.AC != nullptr && caches_.AC->Active()) {
    // The address-tree node that holds the address.
    platform::TMemoryTable& links = *caches_.AC;
    // With a filter on, the link for this address could be missing from the view.
    links.SetFiltered(false);
    bool numeric = false;
    const qlonglong number = hit.AddrID.toLongLong(&numeric);
    for (int position = 0, count = links.ViewCount(); position < count; ++position) {
      const platform::TFieldValue value = links.ViewValue(position, "ID");
      // A numeric ID is compared in its normal form, so "042" finds a link with "42"; any other ID
      // must match exactly.
      if (numeric ? (!value.IsNull() && value.AsString() == std::to_string(number))
                  : value.AsString() == hit.AddrID.toStdString()) {
        // The first link wins if the address hangs under several nodes. Without a link `id` stays
        // empty and the method ends below.
        id = QString::fromStdString(links.ViewValue(position, "PID").AsString());
        break;
      }
    }
  }
  if (id.isEmpty()) return;
  const QModelIndex node = model->IndexOfId(id);
  if (!node.isValid()) return;  // gone since the search (a reload)
  tree->scrollTo(node);
  // Must be compared before setCurrentIndex, after which the two are equal in any case.
  const bool moved = tree->currentIndex() != node;
  tree->setCurrentIndex(node);
  tree->setFocus();
  // The focus handler runs on the move; run it also when the node was
  // already focused.
  if (!moved) {
    // Pages 0 to 2 have such a handler here; for a symbol the selection in the tree is enough.
    if (hit.PGIndex == 0) cxDBSiGeGKFocusedNodeChanged();
    if (hit.PGIndex == 1) cxDBUnterUNFocusedNodeChanged();
    if (hit.PGIndex == 2) cxDBAddrATFocusedNodeChanged();
  }
  if (hit.PGIndex == 2 && !hit.AddrID.isEmpty() && modelAD_ != nullptr) {
    // The address grid and card move to the found address.
    auto* sorted = qobject_cast<QSortFilterProxyModel*>(dxDBAddrAD->model());
    for (int row = 0; row < modelAD_->rowCount(); ++row) {
      if (modelAD_->Text(row, QStringLiteral("ID")) != hit.AddrID) continue;
      QModelIndex at = modelAD_->index(row, 0);
      // Row 5 of modelAD_ may stand first in the sorted grid, so the index is translated; without
      // a proxy it is used as it is.
      if (sorted != nullptr) at = sorted->mapFromSource(at);
      dxDBAddrAD->setCurrentIndex(at);
      break;
    }
  }
}

// Goes to the page stored by the last Search; the hits stay in the grid.
void TfrmHaupt::nbiSucheCancelClick() { tcHauptChange(SearchReturnTab); }

// The window title was set by Search and names the catalogue that was searched.
void TfrmHaupt::tsSearchShow() { SetTitle(tsSearch->windowTitle(), QString()); }

}  // namespace varnis::app

