#include "player/root/media_screen.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/ui/focus_ring.h"
#include "platform/ui/symbols.h"
#include "player/brand/brand.h"
#include "player/browse/browser_stack.h"
#include "player/browse/grid_page.h"
#include "player/browse/home_page.h"
#include "player/chrome/acknowledgements_screen.h"
#include "player/library/library_search.h"
#include "player/root/library_search_source.h"
#include "player/root/root_style.h"
#include "player/root/search_overlay.h"
#include "player/root/sign_in_page.h"
#include "player/screen/player_screen.h"

namespace tamsel::player::root {

namespace async = platform::async;

bool SidebarItem::operator==(const SidebarItem& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case Kind::home: return key == other.key;
    case Kind::view: return key == other.key && view && other.view && view->id == other.view->id;
    default: return true;
  }
}

// One server's sidebar section: its browser, the browser's observation and the load task that
// lives as long as the section is shown.
struct MediaScreen::Section {
  JellyfinAccount account;
  std::shared_ptr<ServerBrowser> browser;
  std::uint64_t token = 0;
  std::optional<async::Task<void>> load;
  ~Section() {
    browser->changes().remove(token);
    if (load) load->cancel();
  }
};

namespace {

constexpr int itemRole = Qt::UserRole + 1;  // a row's index into rows_; sections and notes have none
const QString viewName(const JellyfinItem& item) { return qs(item.name.value_or("Library")); }

QPushButton* doneButton(const std::function<void()>& done, QWidget* parent) {
  auto* button = new QPushButton(QObject::tr("Done"), parent);
  button->setObjectName("mediaDone");
  QObject::connect(button, &QPushButton::clicked, parent, [done] { done(); });
  return button;
}

// A layer goes after the event being handled: it may be the one whose handler changed the library.
void discard(QWidget* layer) {
  if (!layer) return;
  layer->hide();
  layer->deleteLater();
}

}  // namespace

std::string MediaScreen::icon(const std::optional<std::string>& collectionType) {
  if (!collectionType) return "folder";
  if (*collectionType == "movies") return "film";
  if (*collectionType == "tvshows") return "tv";
  if (*collectionType == "music") return "music.note";
  if (*collectionType == "boxsets") return "square.stack";
  return "folder";
}

MediaScreen::MediaScreen(std::shared_ptr<MediaLibrary> library, MediaScreenEnvironment environment,
                         std::function<void()> done, QWidget* parent)
    : QWidget(parent), library_(std::move(library)), env_(std::move(environment)), done_(std::move(done)) {
  setObjectName("mediaScreen");
  brand::brandPage(*this);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Highlight, brand::honey());
  setPalette(palette);
  libraryToken_ = library_->changes().observe([this](MediaLibraryField field) { libraryChanged(field); });
  // The store keeps its observers for its own life: this one holds only the screen's liveness.
  library_->accounts().observe([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) accountsChanged();
  });
  // A cache change reloads every shown server's views; the tasks are not kept and run to their end.
  revisionWatch_ = std::make_unique<browse::RevisionWatch>(env_.events, [this] {
    for (const auto& section : sections_) async::spawn(env_.main.executor(), section->browser->loadViews(true));
  });
  if (env_.translationBanner) {
    banner_ = env_.translationBanner(appName);
    banner_->setParent(this);
  }
  rebuildLibraryLayer();
  updatePlayer();
  updateSearch();
}

MediaScreen::~MediaScreen() {
  *alive_ = false;
  // The children go after this object's members: the sidebar must not call back into them.
  if (sidebar_) QObject::disconnect(sidebar_, nullptr, this, nullptr);
  library_->changes().remove(libraryToken_);
}

std::optional<JellyfinAccount> MediaScreen::account(const std::string& key) const {
  for (const auto& account : library_->accounts().accounts())
    if (account.id() == key) return account;
  return std::nullopt;
}

void MediaScreen::select(std::optional<SidebarItem> item) {
  if (selection_ == item) return;
  selection_ = std::move(item);
  if (!splitShown_) return;
  rebuildSidebar();  // the highlighted row follows
  rebuildDetail();
}

void MediaScreen::libraryChanged(MediaLibraryField field) {
  switch (field) {
    case MediaLibraryField::showsPlayer:
    case MediaLibraryField::playError: updatePlayer(); break;
    case MediaLibraryField::searchShown: updateSearch(); break;
    case MediaLibraryField::openRequest:
      if (auto* stack = dynamic_cast<browse::BrowserStack*>(detail_)) stack->openRequestChanged();
      break;
    default: break;
  }
}

void MediaScreen::accountsChanged() {
  // Told from inside the store's add or remove, which a sign-in page's flow may be running.
  QMetaObject::invokeMethod(this, [this] {
    rebuildLibraryLayer();
    updateSearch();  // with no account left the search layer goes
  }, Qt::QueuedConnection);
}

// ---- the library layer

void MediaScreen::rebuildLibraryLayer() {
  const bool split = !library_->accounts().accounts().empty();
  if (libraryLayer_ && split == splitShown_) {
    if (split) {
      rebuildSidebar();
      rebuildDetail();  // a server signed out under its page leaves the column empty
    }
    return;
  }
  splitShown_ = split;
  sections_.clear();
  detailFor_.reset();
  sidebar_ = nullptr;
  detailHolder_ = nullptr;
  detail_ = nullptr;
  discard(libraryLayer_);
  libraryLayer_ = new QWidget(this);
  libraryLayer_->setObjectName(split ? "mediaSplit" : "mediaSignIn");
  brand::brandPage(*libraryLayer_);
  if (!split) {
    auto* layout = new QVBoxLayout(libraryLayer_);
    layout->setContentsMargins(0, 0, 0, 0);
    if (done_) {
      auto* top = new QHBoxLayout;
      top->setContentsMargins(16, 16, 16, 0);
      top->addWidget(doneButton(done_, libraryLayer_));
      top->addStretch();
      layout->addLayout(top);
    }
    layout->addWidget(makeSignInPage(libraryLayer_), 1);
  } else {
    auto* layout = new QHBoxLayout(libraryLayer_);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Horizontal, libraryLayer_);
    splitter->setObjectName("mediaSplitter");
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(makeSidebarColumn(splitter));
    detailHolder_ = new QWidget(splitter);
    detailHolder_->setObjectName("mediaDetail");
    auto* detailLayout = new QVBoxLayout(detailHolder_);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    splitter->addWidget(detailHolder_);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({230, 800});
    layout->addWidget(splitter);
    // The split view appearing selects the first server's home, unless a real entry is chosen.
    if (!selection_ || selection_->kind == SidebarItem::Kind::addServer)
      selection_ = SidebarItem::home(library_->accounts().accounts().front().id());
    rebuildSidebar();
    rebuildDetail();
  }
  libraryLayer_->setVisible(player_ == nullptr);
  // The sign-in page went with the keyboard: it lands on the libraries, not on the next in the
  // chain, "Done", where Space or Return after signing in closed the window.
  if (split && sidebar_) sidebar_->setFocus(Qt::OtherFocusReason);
  place();
}

QWidget* MediaScreen::makeSignInPage(QWidget* parent) {
  auto* page = new SignInPage(SignInEnvironment{library_->accounts(), env_.main, env_.clock, env_.probeClock,
                                                env_.copyToPasteboard, env_.openURL},
                              [this](const JellyfinAccount& account) { signedIn(account); }, parent);
  brand::brandPage(*page);
  return page;
}

SignInPage* MediaScreen::signInPage() const {
  if (auto* page = dynamic_cast<SignInPage*>(detail_)) return page;
  // By name: SignInPage has no meta-object of its own for findChild to tell it apart.
  if (!libraryLayer_ || splitShown_) return nullptr;
  return dynamic_cast<SignInPage*>(libraryLayer_->findChild<QWidget*>("signInPage"));
}

void MediaScreen::signInTo(const std::string& address) {
  if (splitShown_) select(SidebarItem{SidebarItem::Kind::addServer});
  if (SignInPage* page = signInPage()) {
    page->flow().setAddress(address);
    page->flow().connect();
  }
}

void MediaScreen::signedIn(const JellyfinAccount& account) {
  select(SidebarItem::home(account.id()));
  rebuildLibraryLayer();
}

QWidget* MediaScreen::makeSidebarColumn(QWidget* parent) {
  auto* column = new QWidget(parent);
  column->setObjectName("mediaSidebarColumn");
  column->setMinimumWidth(200);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(8, 8, 8, 8);
  auto* bar = new QHBoxLayout;
  if (done_) bar->addWidget(doneButton(done_, column));
  auto* title = label(tr("Media").toStdString(), "mediaTitle", systemFont(textSize::title3, QFont::Bold),
                      brand::textSecondary(), column);
  bar->addWidget(title);
  bar->addStretch();
  auto* search = new QToolButton(column);
  search->setObjectName("mediaSearch");
  search->setText(tr("Search"));
  search->setIcon(QIcon(platform::ui::symbolPixmap("magnifyingglass", 16, brand::text(), search->devicePixelRatioF())));
  search->setToolTip(tr("Search (Ctrl+K)"));
  connect(search, &QToolButton::clicked, this, [this] { library_->setSearchShown(true); });
  bar->addWidget(search);
  layout->addLayout(bar);

  sidebar_ = new QTreeWidget(column);
  sidebar_->setObjectName("mediaSidebar");
  sidebar_->header()->hide();
  sidebar_->setRootIsDecorated(false);
  sidebar_->setIndentation(8);
  sidebar_->setContextMenuPolicy(Qt::CustomContextMenu);
  sidebar_->setFrameShape(QFrame::NoFrame);
  platform::ui::showFocusRingOn(*sidebar_, 0);  // the rows' highlight is the selection, not the focus
  QPalette colours = sidebar_->palette();
  colours.setColor(QPalette::Base, brand::inkRaised());
  colours.setColor(QPalette::Text, Qt::white);
  colours.setColor(QPalette::Highlight, brand::honey());
  colours.setColor(QPalette::HighlightedText, brand::ink());
  sidebar_->setPalette(colours);
  connect(sidebar_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
    if (rebuildingSidebar_ || !current) return;
    const QVariant index = current->data(0, itemRole);
    // Queued: the rebuild that follows clears the list whose signal this is.
    if (index.isValid())
      QMetaObject::invokeMethod(this, [this, item = rows_[index.toInt()]] { select(item); }, Qt::QueuedConnection);
  });
  connect(sidebar_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QTreeWidgetItem* item = sidebar_->itemAt(at);
    if (!item || item->parent() || item->data(0, itemRole).isValid()) return;
    const int index = sidebar_->indexOfTopLevelItem(item);
    if (index < 0 || index >= static_cast<int>(sections_.size())) return;
    QMenu menu;
    const JellyfinAccount account = sections_[index]->account;
    menu.addAction(tr("Sign Out"), this, [this, account] { signOut(account); });
    menu.exec(sidebar_->viewport()->mapToGlobal(at));
  });
  layout->addWidget(sidebar_, 1);
  if (env_.translationNotice) {
    QWidget* notice = env_.translationNotice(appName);
    notice->setParent(column);
    layout->addWidget(notice);
  }
  return column;
}

void MediaScreen::rebuildSidebar() {
  if (!sidebar_) return;
  const auto& accounts = library_->accounts().accounts();
  // Sections follow the store's order; a server's section (and its load task) survives a rebuild.
  std::vector<std::unique_ptr<Section>> sections;
  for (const auto& account : accounts) {
    auto kept = std::find_if(sections_.begin(), sections_.end(), [&](const auto& s) { return s && s->account.id() == account.id(); });
    if (kept != sections_.end()) {
      sections.push_back(std::move(*kept));
      continue;
    }
    auto section = std::make_unique<Section>(Section{account, library_->browser(account)});
    section->token = section->browser->changes().observe([this](ServerBrowserField) { rebuildSidebar(); });
    section->load = async::spawn(env_.main.executor(), section->browser->loadViews(false));
    sections.push_back(std::move(section));
  }
  sections_ = std::move(sections);

  rebuildingSidebar_ = true;
  sidebar_->clear();
  rows_.clear();
  QTreeWidgetItem* selected = nullptr;
  const auto row = [&](QTreeWidgetItem* parent, const QString& text, const std::string& symbol, SidebarItem item,
                       const char* name) {
    auto* entry = new QTreeWidgetItem(parent, {text});
    // In the rows' own colours (the outlines are black, which the ink ground swallowed), ink on
    // the honey of the selected row.
    const int side = sidebar_->iconSize().isValid() ? sidebar_->iconSize().height() : 16;
    const double ratio = sidebar_->devicePixelRatioF();
    QIcon icon;
    QPixmap normal = platform::ui::symbolPixmap(symbol, side, brand::textSecondary(), ratio);
    if (normal.isNull()) {
      // A symbol the theme lacks keeps its place, so the row's text lines up with the others'.
      normal = QPixmap(side, side);
      normal.fill(Qt::transparent);
      icon.addPixmap(normal);
    } else {
      icon.addPixmap(normal, QIcon::Normal);
      icon.addPixmap(platform::ui::symbolPixmap(symbol, side, brand::ink(), ratio), QIcon::Selected);
    }
    entry->setIcon(0, icon);
    entry->setData(0, itemRole, static_cast<int>(rows_.size()));
    entry->setData(0, Qt::AccessibleDescriptionRole, QString::fromLatin1(name));
    if (selection_ == item) selected = entry;
    rows_.push_back(std::move(item));
  };
  QFont header = systemFont(textSize::headline, QFont::Bold);
  for (const auto& section : sections_) {
    auto* top = new QTreeWidgetItem(sidebar_, {qs(section->account.title())});
    top->setFont(0, header);
    top->setFlags(Qt::ItemIsEnabled);
    const std::string key = section->account.id();
    row(top, tr("Home"), "house", SidebarItem::home(key), "home");
    for (const auto& view : section->browser->views())
      row(top, viewName(view), icon(view.collectionType), SidebarItem::libraryView(key, view), "view");
    if (library_->accounts().keptUntilQuit(section->account)) {
      const QString words = tr("Signed in until Tamsel quits: no keyring of this desktop can keep the sign-in");
      auto* note = new QTreeWidgetItem(top, {words});
      note->setFlags(Qt::ItemIsEnabled);
      note->setFont(0, systemFont(textSize::caption));
      note->setForeground(0, brand::textSecondary());
      note->setToolTip(0, words);
      note->setData(0, Qt::AccessibleDescriptionRole, QString::fromLatin1("keptUntilQuit"));
    }
    if (const auto& error = section->browser->error()) {
      auto* note = new QTreeWidgetItem(top, {qs(*error)});
      note->setFlags(Qt::ItemIsEnabled);
      note->setFont(0, systemFont(textSize::caption));
      note->setForeground(0, brand::textSecondary());
      note->setToolTip(0, qs(*error));
    }
  }
  auto* fixed = new QTreeWidgetItem(sidebar_, {QString()});
  fixed->setFlags(Qt::ItemIsEnabled);
  row(fixed, tr("Add Server\u2026"), "plus.circle", SidebarItem{SidebarItem::Kind::addServer}, "addServer");
  row(fixed, tr("Acknowledgements"), "heart", SidebarItem{SidebarItem::Kind::acknowledgements}, "acknowledgements");
  sidebar_->expandAll();
  sidebar_->setCurrentItem(selected);
  rebuildingSidebar_ = false;
}

void MediaScreen::signOut(const JellyfinAccount& account) {
  library_->signOut(account);
  const auto& remaining = library_->accounts().accounts();
  if (remaining.empty()) selection_ = SidebarItem{SidebarItem::Kind::addServer};
  else selection_ = SidebarItem::home(remaining.front().id());
  rebuildLibraryLayer();
}

browse::BrowseEnvironment MediaScreen::browseEnvironment(const std::shared_ptr<ServerBrowser>& browser) {
  const JellyfinSession session = browser->session();
  std::weak_ptr<MediaLibrary> weak = library_;
  browse::BrowseLibrary calls{
      .play = [this, weak, session](const JellyfinItem& item, std::optional<double> from) {
        if (auto library = weak.lock()) async::spawn(env_.main.executor(), library->play(item, session, from));
      },
      .title = [](const JellyfinItem& item) { return MediaLibrary::title(item); },
      .continueWatching = {},
      .takeOpenRequest = [weak]() -> std::optional<JellyfinItem> {
        auto library = weak.lock();
        if (!library) return std::nullopt;
        auto request = library->openRequest();
        if (request) library->setOpenRequest(std::nullopt);
        return request;
      },
  };
  if (env_.continueWatching)
    calls.continueWatching = [card = env_.continueWatching, calls = JellyfinSessionCalls(session, env_.cache)](
                                 JellyfinItem item) { return card(std::move(item), calls); };
  return browse::BrowseEnvironment{
      .jellyfin = JellyfinSessionCalls(session, env_.cache),
      .main = &env_.main,
      .events = &env_.events,
      .artwork = env_.artwork ? env_.artwork(session) : browse::BrowseEnvironment::ArtworkSource{},
      .open = {},
      .library = std::move(calls),
  };
}

void MediaScreen::rebuildDetail() {
  if (!detailHolder_) return;
  // The column shows the selection and whether its server is signed in; the same two keep the
  // page shown (and a browse stack's path).
  const bool signedIn = selection_ && selection_->hasKey() && account(selection_->key).has_value();
  if (detail_ && detailFor_ == selection_ && detailSignedIn_ == signedIn) return;
  detailFor_ = selection_;
  detailSignedIn_ = signedIn;
  discard(detail_);
  detail_ = nullptr;
  QWidget* page = nullptr;
  const auto kind = selection_ ? selection_->kind : SidebarItem::Kind::addServer;
  if (kind == SidebarItem::Kind::addServer) {
    page = makeSignInPage(detailHolder_);
  } else if (kind == SidebarItem::Kind::acknowledgements) {
    page = new chrome::AcknowledgementsScreen(detailHolder_);
  } else if (const auto found = account(selection_->key)) {
    auto browser = library_->browser(*found);
    browse::BrowserStack::Root root;
    if (kind == SidebarItem::Kind::home) {
      root = [](const browse::BrowseEnvironment& env) -> QWidget* { return new browse::HomePage(env); };
    } else {
      const JellyfinItem view = *selection_->view;
      root = [view](const browse::BrowseEnvironment& env) -> QWidget* {
        return new browse::GridPage(env, view.name.value_or("Library"), view);
      };
    }
    page = new browse::BrowserStack(browseEnvironment(browser), std::move(root), detailHolder_);
  } else {
    page = new QWidget(detailHolder_);  // its server is no longer signed in
  }
  if (page->objectName().isEmpty()) page->setObjectName("mediaDetailPage");
  detail_ = page;
  detailHolder_->layout()->addWidget(page);
  page->show();
}

// ---- the player and search layers

void MediaScreen::stopPlayback() {
  std::weak_ptr<MediaLibrary> weak = library_;
  async::spawn(env_.main.executor(), [weak]() -> async::Async<void> {
    if (auto library = weak.lock()) co_await library->stopPlayback();
  });
}

void MediaScreen::updatePlayer() {
  if (library_->showsPlayer() && !player_) {
    player_ = new screen::PlayerScreen(library_->player(), env_.clock, [this] { library_->setSearchShown(true); },
                                       [this] { stopPlayback(); }, this);
    player_->setObjectName("mediaPlayer");
    // The bar's captions button and the chips open Audio & Subtitles; without the preference store
    // and the overrides the panel has nothing to read, and the button stays without a panel.
    if (library_->preferences() && library_->overrides())
      player_->enableAudioSubtitles({*library_->preferences(), env_.main, *library_->overrides(),
                                      library_->tmdbKeyFile()});
    if (env_.preparePlayer) env_.preparePlayer(*player_);
    focusUnderPlayer_ = QApplication::focusWidget();
    player_->show();
    if (libraryLayer_) libraryLayer_->hide();
  } else if (!library_->showsPlayer() && player_) {
    discard(player_);
    player_ = nullptr;
    if (libraryLayer_) libraryLayer_->show();
    if (focusUnderPlayer_ && libraryLayer_ && libraryLayer_->isAncestorOf(focusUnderPlayer_) &&
        focusUnderPlayer_->isVisible())
      focusUnderPlayer_->setFocus(Qt::OtherFocusReason);
    focusUnderPlayer_ = nullptr;
  }
  if (player_) {
    const auto& error = library_->playError();
    player_->setStartFailure(error ? std::optional<std::string>(tr("Couldn't play: %1").arg(qs(*error)).toStdString())
                                   : std::nullopt);
  }
  place();
}

std::shared_ptr<ServerBrowser> MediaScreen::searchBrowser() {
  const auto& accounts = library_->accounts().accounts();
  if (accounts.empty()) return nullptr;
  if (selection_ && selection_->hasKey())
    if (const auto found = account(selection_->key)) return library_->browser(*found);
  return library_->browser(accounts.front());
}

void MediaScreen::updateSearch() {
  auto browser = library_->searchShown() ? searchBrowser() : nullptr;
  if (!browser) {
    discard(overlay_);
    overlay_ = nullptr;
    return;
  }
  if (overlay_) return;
  std::weak_ptr<ServerBrowser> weakBrowser = browser;
  SearchOverlayModel::Actions actions{
      .pick = [this, weakBrowser](const JellyfinItem& item) {
        if (auto browser = weakBrowser.lock()) pick(item, browser);
      },
      .close = [this] { library_->setSearchShown(false); },
      .dictate = {},
  };
  auto model = SearchOverlayModel::make(std::make_shared<LibrarySearchSource>(browser), env_.main, env_.clock, "",
                                        std::move(actions));
  const JellyfinSession& session = browser->session();
  overlay_ = new SearchOverlay(std::move(model), env_.tileImages ? env_.tileImages(session) : TileImages{}, this);
  overlay_->show();
  place();
}

void MediaScreen::pick(const JellyfinItem& item, const std::shared_ptr<ServerBrowser>& browser) {
  // The overlay calls this from its own handler: it goes once the handler has returned.
  library_->setSearchShown(false);
  if (library_->showsPlayer()) stopPlayback();
  const std::string key = browser->account().id();
  if (!(selection_ && selection_->hasKey() && selection_->key == key)) select(SidebarItem::home(key));
  library_->setOpenRequest(item);
}

void MediaScreen::place() {
  const QRect whole = rect();
  if (libraryLayer_) libraryLayer_->setGeometry(whole);
  if (player_) {
    player_->setGeometry(whole);
    player_->raise();
  }
  if (overlay_) {
    overlay_->setGeometry(whole);
    overlay_->raise();
  }
  if (banner_) {
    const int height = banner_->sizeHint().height();
    banner_->setGeometry(16, whole.height() - height - 16, std::max(0, whole.width() - 32), height);
    banner_->raise();
  }
}

void MediaScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

}  // namespace tamsel::player::root
