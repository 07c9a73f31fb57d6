// The player window through its whole road, offscreen, against the media server stand-in: the
// full-window sign-in page (address probed, password), then the sidebar with the server and its
// two libraries, a library's grid, Ctrl+K's search overlay with results and a pick, the player over
// the library, the acknowledgements, and signing out of the last server. PNGs of each step go to
// build/snapshots/player_window/.
#include "app/player_window/continue_watching.h"
#include "app/player_window/media_window.h"
#include "app/player_window/player_mode.h"
#include "app/settings/machine_translation.h"
#include "platform/os/installation_layout.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QBuffer>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <thread>

#include "platform/ui/testing/keyboard_walk.h"
#include "platform/ui/testing/view_test_kit.h"
#include "player/browse/browser_stack.h"
#include "player/browse/detail_page.h"
#include "player/library/library_search.h"
#include "player/library/tests/library_rig.h"
#include "player/root/search_overlay.h"
#include "player/root/sign_in_page.h"
#include "player/screen/player_screen.h"
#include "player/screen/screen_rules.h"

namespace tamsel::app::player_window {
namespace {

namespace kit = platform::ui::testing;
namespace fixture = player::testing::fixture;
using player::root::MediaScreen;
using player::root::SidebarItem;
using namespace std::chrono_literals;

constexpr const char* suite = "player_window";

class MediaWindowTest : public player::testing::LibraryTest {
 protected:
  void SetUp() override {
    kit::app();
    LibraryTest::SetUp();
    accounts->setAccounts({});  // the road starts signed out
    makeLibrary();
    window = std::make_unique<MediaWindow>(
        library, player::root::MediaScreenEnvironment{.main = rig.actor, .clock = rig.clock,
                                                      .probeClock = platform::Clock::monotonic(), .cache = cache,
                                                      .events = events,
                                                      .copyToPasteboard = [](const std::string&) {},
                                                      .openURL = [](const std::string&) {}},
        developerItems);
    window->resize(1100, 720);
    window->show();
    kit::settle();
  }
  void TearDown() override {
    window.reset();
    for (int round = 0; round < 5; ++round) {
      kit::settle();
      rig.queue.runPending();
    }
    LibraryTest::TearDown();
  }
  MediaScreen& screen() { return window->screen(); }
  // Runs the main queue and Qt's events until `done` holds (false after a real-time bound).
  bool until(const std::function<bool()>& done) {
    const auto bound = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < bound) {
      rig.queue.runPending();
      kit::settle();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // The objects a screen reader reaches in the window's accessible tree: those not invisible, under
  // parents not invisible.
  static void reachable(QAccessibleInterface* face, std::vector<QObject*>& found) {
    if (face == nullptr || face->state().invisible) return;
    found.push_back(face->object());
    for (int index = 0; index < face->childCount(); ++index) reachable(face->child(index), found);
  }
  std::vector<QObject*> reachable() {
    std::vector<QObject*> found;
    reachable(QAccessible::queryAccessibleInterface(window.get()), found);
    return found;
  }
  // The widgets Tab stops at from where the focus is, round the window (a bound of 40 presses).
  std::vector<QWidget*> tabWalk() {
    std::vector<QWidget*> stops;
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    for (int press = 0; press < 40; ++press) {
      QWidget* focus = QApplication::focusWidget();
      QTest::keyClick(focus != nullptr ? focus : window.get(), Qt::Key_Tab);
      kit::settle();
      if (QApplication::focusWidget() != nullptr) stops.push_back(QApplication::focusWidget());
    }
    return stops;
  }
  std::vector<std::string> sidebarRows() {
    std::vector<std::string> rows;
    QTreeWidget* tree = screen().sidebar();
    for (int top = 0; tree && top < tree->topLevelItemCount(); ++top) {
      QTreeWidgetItem* section = tree->topLevelItem(top);
      rows.push_back("[" + section->text(0).toStdString() + "]");
      for (int row = 0; row < section->childCount(); ++row) rows.push_back(section->child(row)->text(0).toStdString());
    }
    return rows;
  }
  void signIn() {
    screen().signInTo(server_->baseUrl());
    player::root::SignInPage* page = screen().signInPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(until([&] { return page->flow().probe().has_value(); }));
    page->flow().setShowPassword(true);
    page->flow().setUser(std::string(fixture::userName));
    page->flow().setPassword(std::string(fixture::password));
    kit::settle();
  }

  bool developerItems = false;  // a user's build: no developer items in the menus
  std::unique_ptr<MediaWindow> window;
};

TEST_F(MediaWindowTest, SignsInBrowsesSearchesPlaysAndSignsOut) {
  EXPECT_EQ(window->windowTitle(), "Tamsel Player");
  // Signed out: the sign-in page fills the window, with "Done" over it.
  ASSERT_NE(screen().signInPage(), nullptr);
  EXPECT_EQ(screen().sidebar(), nullptr);
  ASSERT_NE(kit::find(*window, "mediaDone"), nullptr);
  library->setSearchShown(true);  // no server: no search layer
  kit::settle();
  EXPECT_EQ(screen().searchOverlay(), nullptr);
  library->setSearchShown(false);

  signIn();
  if (HasFatalFailure()) return;
  EXPECT_EQ(screen().signInPage()->flow().address(), server_->baseUrl());
  rig.clock.advance(250ms);  // the facts and the section faded in
  kit::settle();
  kit::snapshot(*window, suite, "sign_in");
  screen().signInPage()->flow().signIn();
  ASSERT_TRUE(until([&] { return sidebarRows().size() == 7; }));
  EXPECT_EQ(accounts->accounts().size(), 1u);
  const std::string key = accounts->accounts().front().id();
  EXPECT_EQ(screen().selection(), SidebarItem::home(key));
  EXPECT_EQ(sidebarRows(), (std::vector<std::string>{"[Stand-in Server]", "Home", "Films", "Shows", "[]",
                                                      "Add Server\u2026", "Acknowledgements"}));
  ASSERT_TRUE(until([&] { return kit::find(*screen().detail(), "shelf") != nullptr; }));  // the home page's rows
  kit::snapshot(*window, suite, "sidebar_home");
  // The sidebar's bar and list, then the home page's shelves' cells in order, one stop a card: each
  // started title's lines (its picture opens the same title), then the posters. The page's area is
  // no stop: it scrolls the card Tab comes to into view.
  kit::expectKeyboardWalk(*window, {"mediaDone", "mediaSearch", "mediaSidebar", "titleLink", "titleLink", "titleLink",
                                    "posterCell", "posterCell", "posterCell"});
  int resumeRows = 0;  // the home page is made once for the sign-in, not again for the store's notice
  for (const auto& request : server_->requests()) resumeRows += request.path == "/UserItems/Resume";
  EXPECT_EQ(resumeRows, 1);

  // A library view: its grid.
  const auto views = library->browser(accounts->accounts().front())->views();
  ASSERT_EQ(views.size(), 2u);
  kit::click(*screen().sidebar()->viewport(),
             screen().sidebar()->visualItemRect(screen().sidebar()->topLevelItem(0)->child(1)).center());
  ASSERT_TRUE(until([&] { return screen().selection() == SidebarItem::libraryView(key, views[0]); }));
  ASSERT_TRUE(until([&] { return !screen().detail()->findChildren<QWidget*>("posterCell").isEmpty(); }));
  EXPECT_NE(kit::find(*screen().detail(), "gridPage"), nullptr);
  kit::snapshot(*window, suite, "grid");

  // Ctrl+K: the search over the selected server, with the local ranking's results.
  window->activateWindow();
  QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier);
  ASSERT_TRUE(until([&] { return screen().searchOverlay() != nullptr; }));
  EXPECT_TRUE(library->searchShown());
  auto* field = kit::find<QLineEdit>(*screen().searchOverlay(), "searchField");
  ASSERT_NE(field, nullptr);
  auto browser = library->browser(accounts->accounts().front());
  ASSERT_TRUE(until([&] { return !browser->search().titles().empty(); }));  // the overlay warmed the index
  QTest::keyClicks(field, "harb");
  ASSERT_TRUE(until([&] { return !screen().searchOverlay()->findChildren<QAbstractButton*>("searchCell").isEmpty(); }));
  kit::snapshot(*window, suite, "search");
  // Picking a result closes the search, keeps the sidebar row of this server and opens the title.
  kit::click(*screen().searchOverlay()->findChildren<QAbstractButton*>("searchCell").front());
  ASSERT_TRUE(until([&] { return screen().searchOverlay() == nullptr; }));
  EXPECT_FALSE(library->searchShown());
  EXPECT_EQ(screen().selection(), SidebarItem::libraryView(key, views[0]));
  auto* stack = dynamic_cast<player::browse::BrowserStack*>(screen().detail());
  ASSERT_NE(stack, nullptr);
  ASSERT_TRUE(until([&] { return stack->path().size() == 1; }));
  EXPECT_EQ(stack->path().front().id, fixture::film);
  // The title's page has the keyboard at "Play", also once its full record rebuilt it.
  auto* page = dynamic_cast<player::browse::DetailPage*>(stack->top());
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(until([&] { return page->model().loaded(); }));
  EXPECT_EQ(window->focusWidget(), kit::find(page->content(), "play"));

  // The player covers the library while the title plays; going back leaves the page as it was.
  play(fixture::film);
  ASSERT_TRUE(until([&] { return screen().playerScreen() != nullptr; }));
  EXPECT_TRUE(kit::isShown(*screen().playerScreen()));
  kit::snapshot(*window, suite, "player");
  // The player is opaque: the page under it is out of reach of a screen reader and of Tab.
  QWidget* pagePlay = kit::find(page->content(), "play");
  ASSERT_NE(pagePlay, nullptr);
  for (QObject* object : reachable())
    EXPECT_FALSE(object == page || page->isAncestorOf(qobject_cast<QWidget*>(object)))
        << "the covered page's " << object->objectName().toStdString() << " is read";
  for (QWidget* stop : tabWalk())
    EXPECT_FALSE(stop == page || page->isAncestorOf(stop)) << "Tab reached the covered page's "
                                                           << stop->objectName().toStdString();
  // At its smallest the window leaves the screen the size it is laid out for, and no less.
  const QSize shown = window->size();
  window->resize(1, 1);
  kit::settle();
  EXPECT_EQ(screen().playerScreen()->size(),
            QSize(player::screen::smallestScreenWidth, player::screen::smallestScreenHeight));
  window->resize(shown);
  kit::settle();
  // The bar's captions button opens Audio & Subtitles over the picture (it did nothing in the program).
  auto* captions = kit::find<QAbstractButton>(*screen().playerScreen(), "captionsButton");
  ASSERT_NE(captions, nullptr);
  captions->click();
  ASSERT_TRUE(until([&] { return screen().playerScreen()->audioSubtitlesPanel() != nullptr; }));
  // Ctrl+W closes the panel, not the window its shortcut closes otherwise.
  window->activateWindow();
  QApplication::setActiveWindow(window.get());
  kit::press(*screen().playerScreen()->audioSubtitlesPanel(), Qt::Key_W, Qt::ControlModifier);
  ASSERT_TRUE(until([&] { return screen().playerScreen()->audioSubtitlesPanel() == nullptr; }));
  EXPECT_TRUE(window->isVisible());
  stop();
  ASSERT_TRUE(until([&] { return screen().playerScreen() == nullptr; }));
  EXPECT_EQ(dynamic_cast<player::browse::BrowserStack*>(screen().detail()), stack);
  EXPECT_EQ(stack->path().size(), 1u);
  // The page is read again, and its Play has the keyboard, as before the title played.
  const auto read = reachable();
  EXPECT_NE(std::find(read.begin(), read.end(), pagePlay), read.end());
  EXPECT_EQ(QApplication::focusWidget(), pagePlay);
  // A title that fails to start: the player stays up with the failure line until the user goes back.
  server_->setFault(player::testing::Fault::statusAnswer("/Items/*", 500, "broken"));
  // Named first: g++ 12 destroys a temporary argument of a co_await twice.
  const player::JellyfinItem bare{.id = std::string(fixture::film)};
  const player::JellyfinSession signedIn = session();
  run([&]() -> platform::async::Async<void> { co_await library->play(bare, signedIn, 0.0); });
  server_->clearFaults();
  ASSERT_TRUE(until([&] { return screen().playerScreen() != nullptr; }));
  // The screen's centred message says it, in place of the "Opening …" it stood under.
  auto* failure = kit::find<QLabel>(*screen().playerScreen(), "messageText");
  ASSERT_NE(failure, nullptr);
  ASSERT_TRUE(until([&] { return failure->text().startsWith("Couldn't play: "); })) << failure->text().toStdString();
  EXPECT_TRUE(kit::isShown(*failure));
  EXPECT_EQ(failure->text(), "Couldn't play: HTTP 500 for GET /Items/filmharbour: broken");
  kit::snapshot(*window, suite, "play_failure");
  stop();
  ASSERT_TRUE(until([&] { return screen().playerScreen() == nullptr; }));

  // The acknowledgements; the search from there uses the first server.
  kit::click(*screen().sidebar()->viewport(),
             screen().sidebar()->visualItemRect(screen().sidebar()->topLevelItem(1)->child(1)).center());
  ASSERT_TRUE(until([&] { return kit::find(*screen().detail(), "acknowledgementsScreen") != nullptr; }));
  kit::snapshot(*window, suite, "acknowledgements");

  // Signing out of the last server: the selection becomes "Add Server…" and the whole window signs in.
  screen().signOut(accounts->accounts().front());
  ASSERT_TRUE(until([&] { return screen().sidebar() == nullptr && screen().signInPage() != nullptr; }));
  EXPECT_EQ(screen().selection(), SidebarItem{SidebarItem::Kind::addServer});
}

// The home page's started titles show their continue-watching card (a frame decoded from the title at
// its resume point); stopping a title saves the frame on screen, which its next card is drawn from.
TEST_F(MediaWindowTest, StartedTitlesShowTheirCardAndAStopKeepsTheFrame) {
  platform::testing::TempFolder root{"continue-watching"};
  auto tiles = std::make_shared<player::browse::ContinueWatchingTiles>(
      root.path(), QSizeF(640, 360), player::browse::ContinueWatchingTiles::Upscale{},
      player::browse::ContinueWatchingTiles::Services{.http = &http, .clock = &rig.clock, .artwork = nullptr});
  window.reset();
  window = std::make_unique<MediaWindow>(
      library, player::root::MediaScreenEnvironment{.main = rig.actor, .clock = rig.clock,
                                                    .probeClock = platform::Clock::monotonic(), .cache = cache,
                                                    .events = events,
                                                    .continueWatching = connectContinueWatching(*library, tiles),
                                                    .copyToPasteboard = [](const std::string&) {},
                                                    .openURL = [](const std::string&) {}},
      false);
  window->resize(1100, 720);
  window->show();
  signIn();
  if (HasFatalFailure()) return;
  screen().signInPage()->flow().signIn();
  ASSERT_TRUE(until([&] { return screen().detail() && kit::find(*screen().detail(), "shelf") != nullptr; }));
  const auto cards = [&] { return screen().detail()->findChildren<QWidget*>("card"); };
  ASSERT_TRUE(until([&] { return cards().size() == 2; }));  // the two started titles of the stand-in
  for (QWidget* card : cards()) EXPECT_TRUE(kit::isShown(*card));
  const auto kept = std::distance(std::filesystem::directory_iterator(root.path() / "cards"), {});
  EXPECT_EQ(kept, 2);  // kept for the next visit
  kit::snapshot(*window, suite, "continue_watching");

  play(fixture::film);
  QImage red(1920, 1080, QImage::Format_RGB32);
  red.fill(QColor(230, 20, 20));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(red.save(&buffer, "PNG"));
  rig.engines.made.back()->shownFrame =
      player::Still{.width = 1920, .height = 1080, .png = std::vector<std::uint8_t>(png.begin(), png.end())};
  stop();
  const auto frame = root.path() / "frames" / (std::string(fixture::film) + ".jpg");
  ASSERT_TRUE(until([&] { return std::filesystem::exists(frame); }));
}

// The menu bar's "Captions" menu: disabled over the library, then, while a title plays, the title's
// caption names with the current one checked; a click at the pointer chooses captions, and the
// developer's streaming toggle keeps its check mark.
// A user's build: the menu ends with "Swap Caption Lines"; the developer's streaming item is not there.
TEST_F(MediaWindowTest, TheCaptionsMenuHoldsNoDeveloperItem) {
  auto* bar = kit::find<QMenuBar>(*window, "menuBar");
  auto* menu = kit::find<QMenu>(*window, "captionMenu");
  ASSERT_TRUE(bar && menu);
  signIn();
  if (HasFatalFailure()) return;
  screen().signInPage()->flow().signIn();
  ASSERT_TRUE(until([&] { return sidebarRows().size() == 7; }));
  play(fixture::film);
  ASSERT_TRUE(until([&] { return screen().playerScreen() != nullptr && menu->menuAction()->isEnabled(); }));
  kit::click(*bar, bar->actionGeometry(menu->menuAction()).center());
  ASSERT_TRUE(until([&] { return menu->isVisible(); }));
  ASSERT_FALSE(menu->actions().isEmpty());
  EXPECT_EQ(menu->actions().back()->text(), "Swap Caption Lines");
  for (QAction* a : menu->actions()) EXPECT_FALSE(a->text().contains("Developer")) << a->text().toStdString();
  menu->close();
  stop();
  ASSERT_TRUE(until([&] { return !menu->menuAction()->isEnabled(); }));
}

// A developer's build (canary) adds "Streaming Captions (Developer)" at the menu's end.
class DeveloperMediaWindowTest : public MediaWindowTest {
 protected:
  DeveloperMediaWindowTest() { developerItems = true; }
};

TEST_F(DeveloperMediaWindowTest, TheCaptionsMenuChoosesThePlayingTitlesCaptions) {
  auto* bar = kit::find<QMenuBar>(*window, "menuBar");
  ASSERT_NE(bar, nullptr);
  auto* menu = kit::find<QMenu>(*window, "captionMenu");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->title(), "Captions");
  EXPECT_FALSE(menu->menuAction()->isEnabled());
  signIn();
  if (HasFatalFailure()) return;
  screen().signInPage()->flow().signIn();
  ASSERT_TRUE(until([&] { return sidebarRows().size() == 7; }));
  play(fixture::film);
  ASSERT_TRUE(until([&] { return screen().playerScreen() != nullptr && menu->menuAction()->isEnabled(); }));
  const auto open = [&] {
    kit::click(*bar, bar->actionGeometry(menu->menuAction()).center());
    return until([&] { return menu->isVisible(); });
  };
  const auto action = [&](const QString& text) -> QAction* {
    for (QAction* a : menu->actions())
      if (a->text() == text) return a;
    return nullptr;
  };
  ASSERT_TRUE(open());
  std::vector<std::string> titles;
  for (QAction* a : menu->actions()) titles.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  ASSERT_GE(titles.size(), 4u);
  EXPECT_EQ(titles.front(), "Off");
  EXPECT_EQ(titles[titles.size() - 2], "Swap Caption Lines");
  EXPECT_EQ(titles.back(), "Streaming Captions (Developer)");
  ASSERT_NE(action("Off"), nullptr);
  EXPECT_TRUE(action("Off")->isChecked());
  EXPECT_FALSE(action("Swap Caption Lines")->isEnabled());
  kit::snapshot(*menu, suite, "captions_menu");
  QAction* live = menu->actions()[1];
  const QString liveTitle = live->text();
  kit::click(*menu, menu->actionGeometry(live).center());
  ASSERT_TRUE(until([&] { return !menu->isVisible(); }));
  EXPECT_EQ(library->player()->captions(), player::CaptionChoice{player::CaptionChoice::Source{}});

  ASSERT_TRUE(open());
  EXPECT_TRUE(action(liveTitle)->isChecked());
  EXPECT_FALSE(action("Off")->isChecked());
  kit::click(*menu, menu->actionGeometry(action("Streaming Captions (Developer)")).center());
  ASSERT_TRUE(until([&] { return !menu->isVisible(); }));
  EXPECT_EQ(library->player()->captionEngine(), engine::CaptionEngineKind::streaming);
  ASSERT_TRUE(open());
  EXPECT_TRUE(action("Streaming Captions (Developer)")->isChecked());
  menu->close();
  stop();
  ASSERT_TRUE(until([&] { return !menu->menuAction()->isEnabled(); }));
}

// Where no keyring can keep the sign-in (no secret service, a locked keyring), it is kept for this
// run only and in no file, and the sidebar says so under the server.
TEST_F(MediaWindowTest, ASignInNoKeyringCanKeepIsSaidToLastUntilTamselQuits) {
  signIn();
  if (HasFatalFailure()) return;
  keychain.failWith(platform::keychain::KeychainError{"no secret service answers"});
  screen().signInPage()->flow().signIn();
  ASSERT_TRUE(until([&] { return sidebarRows().size() == 8; })) << sidebarRows().size();
  keychain.failWith(std::nullopt);
  EXPECT_EQ(sidebarRows(), (std::vector<std::string>{"[Stand-in Server]", "Home", "Films", "Shows",
                                                      "Signed in until Tamsel quits: no keyring of this desktop can keep the sign-in",
                                                      "[]", "Add Server\u2026", "Acknowledgements"}));
  EXPECT_TRUE(accounts->keptUntilQuit(accounts->accounts().front()));
}

// What the lane's keyboard does: from the address field, three Tabs (Connect, the password form's disclosure) reach the user name once the probe
// answered with Quick Connect off, and Return in the password field signs in. Done closes the window.
TEST_F(MediaWindowTest, TheKeyboardSignsInAndDoneCloses) {
  server_->setQuickConnectEnabled(false);
  screen().signInTo(server_->baseUrl());
  player::root::SignInPage* page = screen().signInPage();
  ASSERT_TRUE(until([&] { return page->flow().probe().has_value(); }));
  window->activateWindow();
  QApplication::setActiveWindow(window.get());
  kit::find(*page, "signInAddress")->setFocus();
  kit::settle();
  for (int tab = 0; tab < 3; ++tab) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "signInUser");
  QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(fixture::userName.data(), fixture::userName.size()));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "signInPassword");
  QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(fixture::password.data(), fixture::password.size()));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(until([&] { return screen().sidebar() != nullptr; }));
  server_->setQuickConnectEnabled(true);
  EXPECT_EQ(accounts->accounts().size(), 1u);
  // The keyboard is in the libraries (it fell to "Done", so Space or Return closed the window).
  EXPECT_EQ(QApplication::focusWidget(), screen().sidebar());

  bool closed = false;
  window->onClosed([&] { closed = true; });
  auto* done = kit::find<QPushButton>(*window, "mediaDone");
  ASSERT_NE(done, nullptr);
  kit::click(*done);
  ASSERT_TRUE(until([&] { return closed; }));
  EXPECT_FALSE(window->isVisible());

  // Escape and Ctrl+W close it too, as the desktop's windows do, from the libraries' keyboard place.
  kit::expectClosesOnEscapeAndCtrlW([&]() -> QWidget* {
    window->show();
    kit::settle();
    screen().sidebar()->setFocus();
    return window.get();
  });
}

TEST(MediaScreenRules, SymbolsAndSelectionEquality) {
  for (const auto& [type, symbol] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {"movies", "film"}, {"tvshows", "tv"}, {"music", "music.note"}, {"boxsets", "square.stack"},
           {"playlists", "folder"}, {std::nullopt, "folder"}, {"Movies", "folder"}})
    EXPECT_EQ(MediaScreen::icon(type), symbol) << type.value_or("none");
  const player::JellyfinItem a{.id = "a", .name = "One"}, renamed{.id = "a", .name = "Two"}, b{.id = "b"};
  EXPECT_EQ(SidebarItem::libraryView("k", a), SidebarItem::libraryView("k", renamed));
  EXPECT_NE(SidebarItem::libraryView("k", a), SidebarItem::libraryView("k", b));
  EXPECT_NE(SidebarItem::libraryView("k", a), SidebarItem::libraryView("j", a));
  EXPECT_NE(SidebarItem::home("k"), SidebarItem::home("j"));
  EXPECT_NE(SidebarItem::home("k"), SidebarItem::libraryView("k", a));
  EXPECT_EQ(SidebarItem{SidebarItem::Kind::acknowledgements}, SidebarItem{SidebarItem::Kind::acknowledgements});
}

TEST(PlayerBundle, EachShareFolderGainsThePlayersResourcesOnce) {
  MachineTranslation translation({.bundles = {"/usr/share/tamsel"}, .currentLanguage = "de"});
  registerPlayerBundle(translation);
  registerPlayerBundle(translation);
  std::vector<std::filesystem::path> expected{"/usr/share/tamsel"};
  for (const auto& folder : platform::shareFolders()) expected.push_back(folder / "TamselPlayer");
  EXPECT_EQ(translation.bundles(), expected);
}

TEST(PlayerArguments, ModeAndServer) {
  using Args = std::vector<std::string>;
  EXPECT_FALSE(parsePlayerArguments(Args{"Tamsel"}).has_value());
  EXPECT_FALSE(parsePlayerArguments(Args{"Tamsel", "logs"}).has_value());
  auto bare = parsePlayerArguments(Args{"Tamsel", "player"});
  ASSERT_TRUE(bare && *bare);
  EXPECT_FALSE((*bare)->server);
  auto server = parsePlayerArguments(Args{"Tamsel", "player", "--server", "http://127.0.0.1:8096"});
  ASSERT_TRUE(server && *server);
  EXPECT_EQ((*server)->server, "http://127.0.0.1:8096");
  for (const Args& bad : {Args{"Tamsel", "player", "--server"}, Args{"Tamsel", "player", "--server", ""},
                          Args{"Tamsel", "player", "--other"}}) {
    auto parsed = parsePlayerArguments(bad);
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(*parsed) << bad.back();
  }
}

}  // namespace
}  // namespace tamsel::app::player_window
