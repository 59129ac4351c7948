// The search over all catalogues: a text found in the catalogue trees and in
// the cached provision, rule, address and symbol tables.
//
// Searching is substring matching over what is in memory; no database query
// runs. Each search appends hits (TSearchHit, a row of the result table
// kbmSuchErg) in the order the catalogues and their nodes or records are
// walked; the main window shows them on its page "Suchergebnis" and leads
// from a hit back to its node (main_window.h: Search and the handlers of
// the result page).
//
// Case rule: the search text and every value are upper-cased with the full
// Unicode mapping before the substring test, so "ß" becomes "SS" on both
// sides: "strasse", "STRASSE" and "Straße" all find "Straße" and
// "Strasse"; umlauts match in any case ("ü" finds "Ü"). An empty search
// text finds nothing.
//
// InfoText of a table hit: the record's non-empty values from a given field
// on, each followed by a separator; the separators are counted over the
// values written (empty values are skipped and do not count): after the
// 1st, 2nd, 4th, 5th, ... ", ", after the 3rd, 6th, ... CR LF. So three
// values make one line, and the text ends with its last separator.
//
// GUI thread only (the tree walks read the Qt tree models).
#pragma once

#include "app/catalogue_model.h"
#include "platform/core/memory_table.h"

#include <QAbstractTableModel>
#include <QString>

#include <vector>

namespace varnis::app {

// One row of the result table.
struct TSearchHit {
  int PGIndex = 0;  // page of the hit: 0 hazard, 1 documentation, 2 addresses, 3 symbols
  QString ID;       // key of the tree node to go to
  QString AddrID;   // an address-table hit: the address's ID
  int Ebene = 0;    // level image (imlTree)
  QString SuchText; // the text that matched
  QString InfoText; // where the hit lies, lines separated by CR LF
};

// The search text in its compared form.
class TSearchText {
 public:
  explicit TSearchText(const QString& text);
  // False for an empty text: nothing matches then.
  bool Searchable() const { return !folded_.isEmpty(); }
  bool Matches(const QString& value) const;

 private:
  QString folded_;
};

// The compared form of a text (full upper-casing, "ß" as "SS").
QString FoldForSearch(const QString& text);

// The InfoText of a table hit from the values in field order.
QString JoinInfoValues(const std::vector<QString>& values);

// Tree searches: every node, depth first, parents before children and
// siblings in display order.
// Hazard (page 0, levelOffset 0) and documentation (page 1, levelOffset 4)
// trees.
void SearchCatalogueTree(const TCatalogueTreeModel& tree, int pageIndex, int levelOffset, const TSearchText& text,
                         std::vector<TSearchHit>& hits);
void SearchAddressTree(const TCatalogueTreeModel& tree, const TSearchText& text, std::vector<TSearchHit>& hits);
// Only nodes with a picture path are hits.
void SearchSymbolTree(const TCatalogueTreeModel& tree, const TSearchText& text, std::vector<TSearchHit>& hits);

// Table searches over a cache: its filter is switched off (and for the
// provisions and rules its range cancelled), its controls are disabled
// meanwhile; every record is tested field by field, the first matching
// field makes the hit.
enum class TSearchTable { kProvisions, kRules, kAddresses, kSymbols };
void SearchCacheTable(platform::TMemoryTable& cache, TSearchTable table, const TSearchText& text,
                      std::vector<TSearchHit>& hits);

// kbmSuchErg as a grid: column 0 the level image, 1 SuchText, 2 InfoText.
class TSearchResultModel : public QAbstractTableModel {
 public:
  explicit TSearchResultModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  void SetHits(std::vector<TSearchHit> hits);
  const std::vector<TSearchHit>& Hits() const { return hits_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<TSearchHit> hits_;
};

}  // namespace varnis::app
