#pragma once
// MediaScreen: the media player's root view, the one thing a host window shows. With no server
// signed in, the sign-in page fills it; otherwise a sidebar (one section per signed-in server: home,
// its library views, sign-out; then "Add Server…" and "Acknowledgements") beside a detail column
// with the selected entry's browse stack, the sign-in page or the acknowledgements. Over the
// library, while the library says so, the player screen and, above everything, the search overlay;
// at the bottom the machine-translation banner, when the host gives one. The player screen is opaque:
// while it shows, the library under it is hidden, so that neither Tab nor a screen reader reaches
// controls no one sees; closing the player gives the keyboard back to the control that had it.
//
// The screen owns only the sidebar selection: whether the player or the search shows, the last play
// failure and the item to open live in MediaLibrary, which the browse pages and the player change
// too. It never calls `done` on its own: only its "Done" buttons do. Main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "platform/async/main_actor.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "player/browse/browse_environment.h"
#include "player/library/media_library.h"
#include "player/root/search_tile.h"
#include "player/root/sign_in_flow.h"

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace tamsel::player::screen {
class PlayerScreen;
}

namespace tamsel::player::root {

class SearchOverlay;
class SignInPage;

// The sidebar selection. Equal when the same case and, for home, the same server key; for a view,
// the same key and the same item id.
struct SidebarItem {
  enum class Kind { home, view, addServer, acknowledgements };
  Kind kind = Kind::addServer;
  std::string key{};  // the account's id: the absolute text of the server's base address
  std::optional<JellyfinItem> view{};

  static SidebarItem home(std::string key) { return {Kind::home, std::move(key), std::nullopt}; }
  static SidebarItem libraryView(std::string key, JellyfinItem item) { return {Kind::view, std::move(key), std::move(item)}; }
  bool hasKey() const { return kind == Kind::home || kind == Kind::view; }
  bool operator==(const SidebarItem& other) const;
};

// What the screen takes from its host besides the library; every reference outlives the screen.
struct MediaScreenEnvironment {
  platform::async::MainActor& main;
  platform::Clock& clock;  // the search pause, the Quick Connect poll, the player screen's waits
  platform::Clock& probeClock;  // the sign-in probe's pings
  JellyfinCache& cache;  // the browse pages' cached calls
  JellyfinCacheEvents& events;  // views and pages load again when its revision moves
  // Artwork for the pages and the search tiles of a server; absent: placeholders.
  std::function<browse::BrowseEnvironment::ArtworkSource(const JellyfinSession&)> artwork{};
  std::function<TileImages(const JellyfinSession&)> tileImages{};
  // The continue-watching card of a started title (ContinueWatchingTiles::card); absent: none.
  std::function<platform::async::Async<std::optional<QImage>>(JellyfinItem, JellyfinSessionCalls)> continueWatching{};
  // The sign-in page's pasteboard and browser; absent: the clipboard and xdg-open.
  std::function<void(const std::string&)> copyToPasteboard{};
  std::function<void(const std::string&)> openURL{};
  // The machine-translation views for an app name (the application's settings own them); absent:
  // neither is shown.
  std::function<QWidget*(const std::string& app)> translationBanner{};
  std::function<QWidget*(const std::string& app)> translationNotice{};
  // Called on every player screen made, before it shows (the host's frame sink, statistics).
  std::function<void(screen::PlayerScreen&)> preparePlayer{};
};

class MediaScreen : public QWidget {
 public:
  // The app name the machine-translation views are given.
  static constexpr const char* appName = "Tamsel Player";

  MediaScreen(std::shared_ptr<MediaLibrary> library, MediaScreenEnvironment environment, std::function<void()> done = {},
              QWidget* parent = nullptr);
  ~MediaScreen() override;

  const std::optional<SidebarItem>& selection() const { return selection_; }
  void select(std::optional<SidebarItem> item);
  MediaLibrary& library() const { return *library_; }
  // The layers as they stand (null while absent).
  screen::PlayerScreen* playerScreen() const { return player_; }
  SearchOverlay* searchOverlay() const { return overlay_; }
  QWidget* detail() const { return detail_; }
  QTreeWidget* sidebar() const { return sidebar_; }

  // A server section's "Sign Out": forgets the server, then selects the first remaining server's
  // home, or "Add Server…" when none is left.
  void signOut(const JellyfinAccount& account);
  // Shows a sign-in page (the whole window's, or "Add Server…"'s) with `address` filled in and
  // probed: the host's way to open the screen at a given server.
  void signInTo(const std::string& address);
  // The sign-in page shown now, if any.
  SignInPage* signInPage() const;

  // The system symbol of a library view's collection type.
  static std::string icon(const std::optional<std::string>& collectionType);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Section;
  std::optional<JellyfinAccount> account(const std::string& key) const;
  std::shared_ptr<ServerBrowser> searchBrowser();
  void libraryChanged(MediaLibraryField field);
  void accountsChanged();
  void rebuildLibraryLayer();
  void rebuildSidebar();
  void rebuildDetail();
  void updatePlayer();
  void updateSearch();
  void place();
  void signedIn(const JellyfinAccount& account);
  void pick(const JellyfinItem& item, const std::shared_ptr<ServerBrowser>& browser);
  void stopPlayback();
  QWidget* makeSignInPage(QWidget* parent);
  QWidget* makeSidebarColumn(QWidget* parent);
  browse::BrowseEnvironment browseEnvironment(const std::shared_ptr<ServerBrowser>& browser);

  std::shared_ptr<MediaLibrary> library_;
  MediaScreenEnvironment env_;
  std::function<void()> done_;
  std::optional<SidebarItem> selection_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // the accounts store's observer checks it
  std::uint64_t libraryToken_ = 0;
  std::unique_ptr<browse::RevisionWatch> revisionWatch_;
  std::vector<std::unique_ptr<Section>> sections_;
  std::vector<SidebarItem> rows_;  // the sidebar rows' items, by the index each row stores
  bool splitShown_ = false;
  bool rebuildingSidebar_ = false;
  QWidget* libraryLayer_ = nullptr;
  QTreeWidget* sidebar_ = nullptr;
  QWidget* detailHolder_ = nullptr;
  QWidget* detail_ = nullptr;
  std::optional<SidebarItem> detailFor_;  // what detail_ was made for
  bool detailSignedIn_ = false;
  screen::PlayerScreen* player_ = nullptr;
  QPointer<QWidget> focusUnderPlayer_;  // the library's control that had the keyboard when the player came
  SearchOverlay* overlay_ = nullptr;
  QWidget* banner_ = nullptr;
};

}  // namespace tamsel::player::root
