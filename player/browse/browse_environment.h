#pragma once
// BrowseEnvironment: what every browse page and cell works with and does not create: the signed-in
// session (absent: the page loads nothing and asks for no artwork), the main actor its loads run on,
// the response cache's revision signal, where artwork comes from, how an item is opened (a push onto
// the browse stack's path) and the playback side of the media library.
//
// The media library coordinator lives in player/library, which the browse pages do not reach:
// BrowseLibrary is the narrow part of it they call, and the host (the media root screen) fills it
// with the coordinator's own calls. The stack (BrowserStack) owns one environment per stack; pages
// and cells keep a reference and never outlive it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "platform/async/async.h"
#include "platform/async/main_actor.h"
#include "player/client/artwork_cache.h"
#include "player/client/jellyfin_cache_events.h"
#include "player/client/jellyfin_item.h"
#include "player/session/jellyfin_session_calls.h"

namespace tamsel::player::browse {

// The coordinator's calls the pages make (MediaLibrary's, through the host).
struct BrowseLibrary {
  // Starts playback of `item` at `from` seconds with the coordinator's current quality; absent
  // resumes where the server says the user stopped. Reports nothing to the caller.
  std::function<void(const JellyfinItem& item, std::optional<double> from)> play;
  // The display text of an item ("Series · S1E2 · Name" for an episode).
  std::function<std::string(const JellyfinItem& item)> title;
  // `title`'s answer, or the coordinator's rule while the host has given none: for an "Episode" with
  // a series name, the series name, the code "S<season>[E<episode>]" (without a season number, no
  // code) and the name, joined with " · "; for anything else its name.
  std::string titleOf(const JellyfinItem& item) const;
  // The continue-watching card of a started title (ContinueWatchingTiles::card with the stack's
  // session); absent until the host sets the tiles object, and a call may answer nothing.
  std::function<platform::async::Async<std::optional<QImage>>(JellyfinItem item)> continueWatching;
  // Reads the coordinator's open request and clears it (the visible stack pushes what it gives);
  // the host tells the stack when the request changes (BrowserStack::openRequestChanged).
  std::function<std::optional<JellyfinItem>()> takeOpenRequest;
};

struct BrowseEnvironment {
  using Bytes = std::vector<std::uint8_t>;
  // The artwork at a URL (the shared image cache's load); fails with the failure's text.
  using ArtworkSource = std::function<platform::async::Async<std::optional<Bytes>>(std::string url)>;

  std::optional<JellyfinSessionCalls> jellyfin;
  platform::async::MainActor* main = nullptr;  // required
  JellyfinCacheEvents* events = nullptr;  // required: pages load again when its revision moves
  ArtworkSource artwork;  // absent: every artwork shows its placeholder
  std::function<void(const JellyfinItem&)> open;  // pushes the item onto the stack's path
  BrowseLibrary library;
};

// The artwork source over the shared image cache, with the session's client (no token is sent).
BrowseEnvironment::ArtworkSource artworkFromCache(ArtworkCache& cache, JellyfinClient client);

// A watch on the cache revision that ends with this object: JellyfinCacheEvents keeps its observers
// for its own life, so the observer it gets holds only a weak link to the page's action.
class RevisionWatch {
 public:
  RevisionWatch(JellyfinCacheEvents& events, std::function<void()> changed);
  ~RevisionWatch();
  RevisionWatch(const RevisionWatch&) = delete;
  RevisionWatch& operator=(const RevisionWatch&) = delete;

 private:
  std::shared_ptr<std::function<void()>> changed_;
};

}  // namespace tamsel::player::browse
