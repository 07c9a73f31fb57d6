#include "player/browse/browse_environment.h"

namespace tamsel::player::browse {

BrowseEnvironment::ArtworkSource artworkFromCache(ArtworkCache& cache, JellyfinClient client) {
  return [&cache, client = std::move(client)](std::string url) -> platform::async::Async<std::optional<BrowseEnvironment::Bytes>> {
    auto loaded = co_await cache.load(client, std::move(url));
    if (!loaded) co_return std::nullopt;
    co_return std::move(*loaded);
  };
}

std::string BrowseLibrary::titleOf(const JellyfinItem& item) const {
  if (title) return title(item);
  if (item.type != "Episode" || !item.seriesName) return item.name.value_or("");
  std::string text = *item.seriesName;
  if (item.parentIndexNumber) {
    text += " · S" + std::to_string(*item.parentIndexNumber);
    if (item.indexNumber) text += "E" + std::to_string(*item.indexNumber);
  }
  if (item.name) text += " · " + *item.name;
  return text;
}

RevisionWatch::RevisionWatch(JellyfinCacheEvents& events, std::function<void()> changed)
    : changed_(std::make_shared<std::function<void()>>(std::move(changed))) {
  events.observe([weak = std::weak_ptr<std::function<void()>>(changed_)](std::int64_t) {
    if (auto action = weak.lock()) (*action)();
  });
}

RevisionWatch::~RevisionWatch() = default;

}  // namespace tamsel::player::browse
