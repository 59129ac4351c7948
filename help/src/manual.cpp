/*
 * Shows the HTML manual from a Qt help collection in a window of its own. Initialize copies the
 * collection to a writable folder and keeps a help engine only if it opens with documentation
 * registered. The Show methods answer null without that engine; otherwise they create the browser
 * window on first use and steer it to a tab and page. The browser displays widgets that belong to
 * the engine, so the engine has to outlive it. The free functions at the end pass their calls to
 * the shared instance.
 */
#include "help/manual.h"

#include "base/message_boxes.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHelpContentWidget>
#include <QHelpEngine>
#include <QHelpIndexWidget>
#include <QHelpLink>
#include <QHelpSearchEngine>
#include <QHelpSearchQueryWidget>
#include <QHelpSearchResultWidget>
#include <QSplitter>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace varnis::help {

const char* const kManualMissingWarning =
    "Das Hilfesystem des Programms ist auf Ihrem PC nicht installiert!!!\n"
    "Die Hilfefunktionen im Progamm können leider nicht benutzt werden.\n"
    "Installieren Sie das Programm erneut, damit die Programmhilfe \"varnis4.qhc\" im "
    "Programmordner liegt.";

namespace {

// The folder of the manual's pages inside the collection and its start page.
constexpr char kVirtualFolder[] = "handbuch";
constexpr char kStartPage[] = "index.html";
constexpr char kBrowserTitle[] = "Varnis 4.0 - Hilfe";

// The collection's companion file(s): the compressed help it registers.
QStringList CollectionFiles(const QString& collectionFile) {
  const QFileInfo info(collectionFile);
  QStringList files{info.fileName()};
  // Takes each .qch file beside the collection, whether or not the collection refers to it.
  for (const QString& entry : info.dir().entryList({"*.qch"}, QDir::Files)) files << entry;
  return files;
}

// Copies the collection and its compressed help into the user's cache
// folder, where the help engine may write (its settings, the search index)
// whatever the program folder allows. Answers the copy's path, or empty.
QString CopyToCache(const QString& collectionFile) {
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                        "/Ortelan/Varnis4/manual";
  if (!QDir().mkpath(cache)) return {};
  const QDir source = QFileInfo(collectionFile).dir();
  for (const QString& name : CollectionFiles(collectionFile)) {
    const QString target = cache + '/' + name;
    // QFile::copy does not overwrite, so a copy from an earlier run has to go first or the copying
    // would fail.
    QFile::remove(target);
    if (!QFile::copy(source.filePath(name), target)) return {};
    // The copy takes over the source's permissions. From a read-only program folder it would be
    // read-only too, and the engine could not write to it.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
  }
  return cache + '/' + QFileInfo(collectionFile).fileName();
}

// Answers 0, meaning no context, for a null widget, a missing property or a value that is not a
// number.
int HelpContextOf(const QWidget* widget) {
  return widget != nullptr ? widget->property(kHelpContextProperty).toInt() : 0;
}

}  // namespace

// The page display: reads the pages and their style sheet from the engine.
class THelpPage : public QTextBrowser {
 public:
  THelpPage(QHelpEngine* engine, QWidget* parent) : QTextBrowser(parent), engine_(engine) {
    setObjectName("htmlManualPage");
  }
  QVariant loadResource(int type, const QUrl& name) override {
    // Pages, styles and pictures inside the collection have qthelp addresses, which QTextBrowser
    // cannot read by itself.
    if (name.scheme() == QLatin1String("qthelp")) return engine_->fileData(name);
    return QTextBrowser::loadResource(type, name);
  }

 private:
  QHelpEngine* engine_;
};

class THelpBrowser : public QWidget {
 public:
  // The values double as tab positions in Show, so the constructor must add the tabs in this
  // order.
  enum TPane { kContents = 0, kIndex = 1, kSearch = 2 };

  explicit THelpBrowser(QHelpEngine* engine) : QWidget(nullptr) {
    setObjectName("frmHelpBrowser");
    setWindowTitle(QString::fromUtf8(kBrowserTitle));
    resize(900, 600);
    auto* layout = new QVBoxLayout(this);
    auto* splitter = new QSplitter(this);
    layout->addWidget(splitter);
    navigation_ = new QTabWidget(splitter);
    navigation_->setObjectName("pcManualNavigation");
    page_ = new THelpPage(engine, splitter);
    splitter->setStretchFactor(1, 1);
    // The title bar names the page shown, as the contents list does.
    connect(page_, &QTextBrowser::sourceChanged, this, [this] {
      // An untitled page leaves the plain window title.
      const QString page = page_->documentTitle();
      setWindowTitle(page.isEmpty() ? QString::fromUtf8(kBrowserTitle)
                                    : QString::fromUtf8(kBrowserTitle) + " - " + page);
    });

    QHelpContentWidget* contents = engine->contentWidget();
    navigation_->addTab(contents, "Inhalt");
    // The contents are built in the background, so the top level can only be unfolded once the
    // model reports them ready.
    connect(engine->contentModel(), &QHelpContentModel::contentsCreated, contents,
            [contents] { contents->expandToDepth(0); });
    connect(contents, &QHelpContentWidget::linkActivated, page_,
            [this](const QUrl& url) { page_->setSource(url); });

    QHelpIndexWidget* index = engine->indexWidget();
    navigation_->addTab(index, "Index");
    connect(index, &QHelpIndexWidget::documentActivated, page_,
            [this](const QHelpLink& link, const QString&) { page_->setSource(link.url); });
    // When a keyword leads to several pages, the first one is opened without asking.
    connect(index, &QHelpIndexWidget::documentsActivated, page_,
            [this](const QList<QHelpLink>& links, const QString&) {
              if (!links.isEmpty()) page_->setSource(links.first().url);
            });

    QHelpSearchEngine* search = engine->searchEngine();
    auto* searchPane = new QWidget;
    auto* searchLayout = new QVBoxLayout(searchPane);
    searchLayout->addWidget(search->queryWidget());
    searchLayout->addWidget(search->resultWidget(), 1);
    navigation_->addTab(searchPane, "Suche");
    connect(search->queryWidget(), &QHelpSearchQueryWidget::search, search,
            [search] { search->search(search->queryWidget()->searchInput()); });
    connect(search->resultWidget(), &QHelpSearchResultWidget::requestShowLink, page_,
            [this](const QUrl& url) { page_->setSource(url); });
  }

  // Brings the window to the front on the given tab. An invalid address keeps the current page,
  // which is how the index and search calls switch tabs without losing the reader's place.
  void Show(TPane pane, const QUrl& url) {
    navigation_->setCurrentIndex(pane);
    if (url.isValid()) page_->setSource(url);
    show();
    raise();
    activateWindow();
  }
  QUrl Page() const { return page_->source(); }

 private:
  QTabWidget* navigation_;
  THelpPage* page_;
};

THtmlHelp::THtmlHelp() = default;

THtmlHelp::~THtmlHelp() { Finalize(); }

// The shared instance. Its clean-up is registered once, on the first call, and runs when the
// application object is destroyed.
THtmlHelp& THtmlHelp::Default() {
  static THtmlHelp manual;
  // The browser is a window: it must go while the application object still
  // exists, not with the other statics after it.
  static const bool cleanup = [] {
    qAddPostRoutine([] { THtmlHelp::Default().Finalize(); });
    return true;
  }();
  (void)cleanup;
  return manual;
}

// Only the first call does any work. Later calls report its outcome without a second warning, even
// after a failure, and Finalize does not clear the flag, so the manual is not opened again.
bool THtmlHelp::Initialize(const QString& collectionFile, TWarning warn) {
  if (initialized_) return Available();
  initialized_ = true;
  QString usable;
  if (QFileInfo(collectionFile).isFile()) usable = CopyToCache(collectionFile);
  if (!usable.isEmpty()) {
    auto engine = std::make_unique<QHelpEngine>(usable);
    // ShowHelpContents takes the first registered documentation without checking, so a collection
    // with none must not count as available.
    if (engine->setupData() && !engine->registeredDocumentations().isEmpty()) {
      engine->searchEngine()->reindexDocumentation();
      engine_ = std::move(engine);
    }
  }
  if (engine_ == nullptr) {
    const QString message = QString::fromUtf8(kManualMissingWarning);
    // A caller's own handler replaces the message box.
    if (warn) {
      warn(message);
    } else {
      base::MessageDlg(message, base::TMsgDlgType::mtWarning, {base::TMsgDlgBtn::mbOK});
    }
  }
  return Available();
}

// May run twice, from the post routine and again from the destructor; the second time both
// pointers are empty and nothing happens.
void THtmlHelp::Finalize() {
  // The browser holds the engine's widgets: it goes first.
  browser_.reset();
  engine_.reset();
}

// Call only after Available() has been checked, since the browser's constructor uses the engine at
// once.
THelpBrowser* THtmlHelp::EnsureBrowser() {
  if (browser_ == nullptr) browser_ = std::make_unique<THelpBrowser>(engine_.get());
  return browser_.get();
}

QWidget* THtmlHelp::ShowHelpContents() {
  if (!Available()) return nullptr;
  const QString space = engine_->registeredDocumentations().first();
  const QUrl start(QString("qthelp://%1/%2/%3").arg(space, kVirtualFolder, kStartPage));
  THelpBrowser* browser = EnsureBrowser();
  browser->Show(THelpBrowser::kContents, start);
  return browser;
}

QWidget* THtmlHelp::ShowHelpIndex() {
  if (!Available()) return nullptr;
  THelpBrowser* browser = EnsureBrowser();
  browser->Show(THelpBrowser::kIndex, QUrl());
  return browser;
}

QWidget* THtmlHelp::ShowHelpSearch() {
  if (!Available()) return nullptr;
  THelpBrowser* browser = EnsureBrowser();
  browser->Show(THelpBrowser::kSearch, QUrl());
  return browser;
}

QWidget* THtmlHelp::ShowHelpContext(int context) {
  if (!Available()) return nullptr;
  // The manual's pages carry context numbers as keyword identifiers in text form, so context 120
  // is looked up as "120". Null for an unknown number lets ShowContextHelp try something more
  // general.
  const QList<QHelpLink> links = engine_->documentsForIdentifier(QString::number(context));
  if (links.isEmpty()) return nullptr;
  THelpBrowser* browser = EnsureBrowser();
  browser->Show(THelpBrowser::kContents, links.first().url);
  return browser;
}

// Goes from the most specific help to the most general: the given context or, if that is 0, the
// focused widget's, then the form's, then the start page. With focus on context 120, which has no
// page, and a form with context 100, the page for 100 is shown.
QWidget* THtmlHelp::ShowContextHelp(const QWidget* form, int contextId) {
  if (!Available()) return nullptr;
  if (contextId == 0) {
    const int focused = HelpContextOf(QApplication::focusWidget());
    if (focused > 0) contextId = focused;
  }
  QWidget* result = contextId > 0 ? ShowHelpContext(contextId) : nullptr;
  if (result == nullptr) {
    const int formContext = HelpContextOf(form);
    if (formContext > 0) result = ShowHelpContext(formContext);
    if (result == nullptr) result = ShowHelpContents();
  }
  return result;
}

QWidget* THtmlHelp::Browser() const { return browser_.get(); }

// An empty address while no browser has been created.
QUrl THtmlHelp::CurrentPage() const { return browser_ != nullptr ? browser_->Page() : QUrl(); }

QWidget* ShowHelpContents() { return THtmlHelp::Default().ShowHelpContents(); }
QWidget* ShowHelpIndex() { return THtmlHelp::Default().ShowHelpIndex(); }
QWidget* ShowHelpSearch() { return THtmlHelp::Default().ShowHelpSearch(); }
QWidget* ShowHelpContext(int context) { return THtmlHelp::Default().ShowHelpContext(context); }
QWidget* ShowContextHelp(const QWidget* form, int contextId) {
  return THtmlHelp::Default().ShowContextHelp(form, contextId);
}

}  // namespace varnis::help
