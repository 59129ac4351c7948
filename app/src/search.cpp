/*
 * Finds a text in the catalogue trees and cache tables and presents the hits as a table of three
 * columns. The search functions append TSearchHit records to the caller's list, so several can run
 * in turn before the list goes to TSearchResultModel::SetHits. Both sides of a comparison pass
 * through FoldForSearch, which makes the search independent of case. A hit carries its page, the
 * ID of a node or an address for the way back, an Ebene number from which the grid draws its
 * picture, and the texts to show.
 */
#include "app/search.h"

#include "app/main_window.h"
#include "app/src/glyphs.h"
#include "platform/core/format_settings.h"

#include <QPixmap>

#include <functional>

namespace varnis::app {

namespace {

const QString kLineBreak = QStringLiteral("\r\n");

// Walks the tree depth first, parents before children.
void Walk(const TCatalogueTreeModel& tree, const QModelIndex& parent,
          const std::function<void(const QModelIndex&)>& visit) {
  // The row count is read once, so visit must not add or remove rows.
  const int rows = tree.rowCount(parent);
  for (int row = 0; row < rows; ++row) {
    const QModelIndex node = tree.index(row, 0, parent);
    visit(node);
    Walk(tree, node, visit);
  }
}

QString TextOf(const TCatalogueTreeModel& tree, const QModelIndex& node) {
  return tree.Text(node, QStringLiteral("TextDat"));
}

// The text of a cache field at a view position; dates as the program
// shows them.
QString FieldText(platform::TMemoryTable& cache, int position, const platform::TField& field) {
  const platform::TFieldValue value = cache.ViewValue(position, field.FieldName());
  // A null field gives an empty text, which Matches refuses and JoinInfoValues leaves out.
  if (value.IsNull()) return {};
  switch (field.DataType()) {
    case platform::TFieldType::ftDate:
      return QString::fromStdString(platform::FormatDateTime("dd.mm.yyyy", value.AsFloat()));
    case platform::TFieldType::ftTime:
      return QString::fromStdString(platform::FormatDateTime("hh:nn:ss", value.AsFloat()));
    case platform::TFieldType::ftDateTime:
      return QString::fromStdString(platform::FormatDateTime("dd.mm.yyyy hh:nn:ss", value.AsFloat()));
    default:
      return QString::fromStdString(value.AsString());
  }
}

}  // namespace

QString FoldForSearch(const QString& text) {
  // QString::toUpper applies the full mapping ("ß" -> "SS").
  return text.toUpper();
}

TSearchText::TSearchText(const QString& text) : folded_(FoldForSearch(text)) {}

// Since both sides are folded, "strasse" finds "Straße": each becomes "STRASSE". The test for an
// empty search text is needed because contains() is true for an empty string.
bool TSearchText::Matches(const QString& value) const {
  return !folded_.isEmpty() && FoldForSearch(value).contains(folded_);
}

// Empty values are not counted, and each third written value ends its line: "A", "", "B", "C", "D"
// gives "A, B, C", a line break, then "D, ".
QString JoinInfoValues(const std::vector<QString>& values) {
  QString info;
  int written = 0;
  for (const QString& value : values) {
    if (value.isEmpty()) continue;
    ++written;
    info += value;
    info += written % 3 == 0 ? kLineBreak : QStringLiteral(", ");
  }
  return info;
}

void SearchCatalogueTree(const TCatalogueTreeModel& tree, int pageIndex, int levelOffset, const TSearchText& text,
                         std::vector<TSearchHit>& hits) {
  if (!text.Searchable()) return;
  Walk(tree, {}, [&](const QModelIndex& node) {
    const QString own = TextOf(tree, node);
    if (!text.Matches(own)) return;
    // The database's text, then the path from level 1 down to the node.
    QStringList path;
    QModelIndex at = node;
    // Stops at the root, whose text heads the InfoText: node B below A in database D gives "D", a
    // line break and "A / B". For a hit on the root itself the path stays empty.
    while (at.parent().isValid()) {
      path.prepend(TextOf(tree, at));
      at = at.parent();
    }
    TSearchHit hit;
    hit.PGIndex = pageIndex;
    hit.ID = tree.Text(node, QStringLiteral("ID"));
    // The offset moves the tree's own levels into the number range of Ebene: level 2 with offset 4
    // gives 6.
    hit.Ebene = tree.Level(node) + levelOffset;
    hit.SuchText = own;
    hit.InfoText = TextOf(tree, at) + kLineBreak + path.join(QStringLiteral(" / "));
    hits.push_back(hit);
  });
}

void SearchAddressTree(const TCatalogueTreeModel& tree, const TSearchText& text, std::vector<TSearchHit>& hits) {
  if (!text.Searchable()) return;
  // The text last seen on levels 0 to 2. Walk visits parents first, so at a node of level 2 these
  // are its two ancestors and the node itself.
  QString latest[3];
  Walk(tree, {}, [&](const QModelIndex& node) {
    const int level = tree.Level(node);
    const QString own = TextOf(tree, node);
    if (level < 3) latest[level] = own;
    if (!text.Matches(own)) return;
    TSearchHit hit;
    hit.PGIndex = 2;
    hit.ID = tree.Text(node, QStringLiteral("ID"));
    hit.Ebene = level + 9;
    hit.SuchText = own;
    hit.InfoText = kLineBreak + latest[0] + QStringLiteral(" / ") + latest[1] + kLineBreak + latest[2];
    hits.push_back(hit);
  });
}

void SearchSymbolTree(const TCatalogueTreeModel& tree, const TSearchText& text, std::vector<TSearchHit>& hits) {
  if (!text.Searchable()) return;
  QString latest[3];
  Walk(tree, {}, [&](const QModelIndex& node) {
    const int level = tree.Level(node);
    const QString own = TextOf(tree, node);
    // Noted before the test below, because a node without PICPATH is no hit but still names the
    // place of the symbols under it.
    if (level < 3) latest[level] = own;
    if (tree.Text(node, QStringLiteral("PICPATH")).isEmpty() || !text.Matches(own)) return;
    TSearchHit hit;
    hit.PGIndex = 3;
    hit.ID = tree.Text(node, QStringLiteral("ID"));
    hit.Ebene = level + 2;
    hit.SuchText = own;
    hit.InfoText = latest[0] + kLineBreak + latest[1] + QStringLiteral(" / ") + latest[2];
    hits.push_back(hit);
  });
}

void SearchCacheTable(platform::TMemoryTable& cache, TSearchTable table, const TSearchText& text,
                      std::vector<TSearchHit>& hits) {
  if (!text.Searchable() || !cache.Active()) return;
  // Which fields are tested, from which field on the InfoText is made, and
  // which field names the node to go to (0-based field numbers).
  struct Rule {
    int firstTested;
    int firstInfo;
    int page;
    const char* idField;
    bool isAddress;
  };
  // Tested and shown fields differ: kRules tests from field 3 but shows from field 2, while
  // kProvisions tests from field 0 and shows from field 3.
  const Rule rule = table == TSearchTable::kProvisions ? Rule{0, 3, 0, "PID", false}
                    : table == TSearchTable::kRules    ? Rule{3, 2, 0, "PID", false}
                    : table == TSearchTable::kAddresses ? Rule{0, 2, 2, "ID", true}
                                                        : Rule{0, 2, 3, "ID", false};
  cache.DisableControls();
  // The destructor switches the controls on again at the end of the function and also when an
  // exception leaves it.
  struct Enable {
    platform::TMemoryTable& cache;
    ~Enable() { cache.EnableControls(); }
  } enable{cache};
  // A filter or range would keep records out of the view that the loop counts and reads. Neither
  // is set again here.
  cache.SetFiltered(false);
  if (table == TSearchTable::kProvisions || table == TSearchTable::kRules) cache.CancelRange();
  const int fields = cache.FieldCount();
  const int count = cache.ViewCount();
  for (int position = 0; position < count; ++position) {
    std::vector<QString> values(static_cast<size_t>(fields));
    for (int f = 0; f < fields; ++f) values[static_cast<size_t>(f)] = FieldText(cache, position, cache.Fields(f));
    for (int f = rule.firstTested; f < fields; ++f) {
      if (!text.Matches(values[static_cast<size_t>(f)])) continue;
      TSearchHit hit;
      hit.PGIndex = rule.page;
      // For addresses this is the address's own ID; it goes to AddrID and leaves hit.ID empty, and
      // the result page looks up the tree node when the user goes to the hit.
      const QString id = QString::fromStdString(cache.ViewValue(position, rule.idField).AsString());
      (rule.isAddress ? hit.AddrID : hit.ID) = id;
      hit.SuchText = values[static_cast<size_t>(f)];
      // std::min keeps the start within the values if the table has fewer fields than firstInfo.
      hit.InfoText = JoinInfoValues({values.begin() + std::min(rule.firstInfo, fields), values.end()});
      hits.push_back(hit);
      // One hit for a record is enough; the first matching field supplies its SuchText.
      break;
    }
  }
}

// ---- the result grid ----------------------------------------------------------------------

void TSearchResultModel::SetHits(std::vector<TSearchHit> hits) {
  // The list may change only between these two calls, as attached views drop their old indexes
  // with the reset.
  beginResetModel();
  hits_ = std::move(hits);
  endResetModel();
}

int TSearchResultModel::rowCount(const QModelIndex& parent) const {
  // A flat table: rows have no children, so a valid parent gives 0.
  return parent.isValid() ? 0 : static_cast<int>(hits_.size());
}

int TSearchResultModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant TSearchResultModel::data(const QModelIndex& index, int role) const {
  // The row is checked against the current list, which may be shorter than the one the index came
  // from.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const TSearchHit& hit = hits_[static_cast<size_t>(index.row())];
  switch (index.column()) {
    case 0:
      // The first column answers with a picture alone, made from Ebene at each request.
      if (role == Qt::DecorationRole) return QPixmap::fromImage(glyphs::TreeImage(hit.Ebene));
      return {};
    case 1:
      if (role == Qt::DisplayRole) return hit.SuchText;
      return {};
    case 2:
      if (role == Qt::DisplayRole) return hit.InfoText;
      if (role == Qt::ToolTipRole) return hit.InfoText;
      return {};
    default:
      return {};
  }
}

QVariant TSearchResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case 0: return QStringLiteral("Ebene");
    case 1: return QStringLiteral("Gefundener Text");
    case 2: return QStringLiteral("Fundstelle");
    default: return {};
  }
}

}  // namespace varnis::app
