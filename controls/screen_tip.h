// Screen tips: the large tool tips of ribbon buttons, with a bold underlined
// header, a description and a footer common to every tip of a repository.
//
// A TScreenTipRepository owns its tips. Assign gives a command (QAction) a
// tip: the action's tool tip becomes the tip as rich text, and it is written
// again whenever the repository's footer changes, so every button, menu
// entry and shortcut of the command shows the same tip. Texts are plain
// text; they are escaped before they become rich text, and line breaks in a
// description become line breaks of the tip. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

class QAction;

namespace varnis::controls {

struct TScreenTip {
  QString header;
  QString description;
  bool useStandardFooter = true;
};

// The rich text of a tip; the footer is left out when it is empty or the tip
// does not use it.
QString ScreenTipHtml(const TScreenTip& tip, const QString& footer);

class TScreenTipRepository : public QObject {
 public:
  explicit TScreenTipRepository(QObject* parent = nullptr);

  // A new tip, owned by the repository.
  TScreenTip* Add(const QString& header, const QString& description, bool useStandardFooter);
  int Count() const { return static_cast<int>(tips_.size()); }
  const TScreenTip& Item(int index) const { return *tips_.at(static_cast<std::size_t>(index)); }

  const QString& Footer() const { return footer_; }
  void SetFooter(const QString& footer);

  // Gives the action the tip (one of this repository's).
  void Assign(QAction* action, const TScreenTip* tip);
  // The tip assigned to the action, or nullptr.
  const TScreenTip* TipOf(const QAction* action) const;

 private:
  void Refresh();

  std::vector<std::unique_ptr<TScreenTip>> tips_;
  std::vector<std::pair<QPointer<QAction>, const TScreenTip*>> assigned_;
  QString footer_;
};

}  // namespace varnis::controls
