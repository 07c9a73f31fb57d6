#include "player/library/library_search.h"
#include "player/library/media_library.h"
#include "player/session/jellyfin_session_calls.h"

namespace tamsel::player {

namespace async = platform::async;

ServerBrowser::ServerBrowser(JellyfinAccount account, JellyfinSession session, JellyfinCache& cache)
    : account_(std::move(account)),
      session_(std::move(session)),
      cache_(cache),
      search_(std::make_unique<LibrarySearch>(session_, &cache_)) {}

ServerBrowser::~ServerBrowser() = default;

void ServerBrowser::setViews(std::vector<JellyfinItem> views) {
  // Items compare by id, so the same views in the same order store silently.
  if (views == views_) return;
  views_ = std::move(views);
  changes_.tell(ServerBrowserField::views);
}

void ServerBrowser::setError(std::optional<std::string> error) {
  if (error == error_) return;
  error_ = std::move(error);
  changes_.tell(ServerBrowserField::error);
}

async::Async<void> ServerBrowser::loadViews(bool again) {
  if (!views_.empty() && !again) co_return;
  // The browser may be forgotten (signed out) while the request runs: it stores its outcome all
  // the same, as nobody reads it any more.
  const auto self = shared_from_this();
  auto result = co_await JellyfinSessionCalls(session_, cache_).views();
  if (result) {
    self->setViews(std::move(*result));
    self->setError(std::nullopt);
  } else {
    self->setError(result.error().userText());
  }
}

}  // namespace tamsel::player
