#include "player/browse/series_page_model.h"

#include "platform/async/task.h"

namespace tamsel::player::browse {

std::optional<std::string> SeriesPageModel::chooseSeason(const std::optional<std::string>& given,
                                                         const std::vector<JellyfinItem>& seasons) {
  if (given) return given;
  for (const auto& season : seasons)
    if (!season.userData || season.userData->played != true) return season.id;
  if (!seasons.empty()) return seasons.front().id;
  return std::nullopt;
}

std::string SeriesPageModel::seriesId(const JellyfinItem& series) {
  return series.type == "Season" ? series.seriesId.value_or(series.id) : series.id;
}

std::shared_ptr<SeriesPageModel> SeriesPageModel::make(const BrowseEnvironment& env, JellyfinItem series,
                                                       std::optional<std::string> season, std::function<void()> changed) {
  return std::shared_ptr<SeriesPageModel>(
      new SeriesPageModel(env, std::move(series), std::move(season), std::move(changed)));
}

SeriesPageModel::SeriesPageModel(const BrowseEnvironment& env, JellyfinItem series, std::optional<std::string> season,
                                 std::function<void()> changed)
    : env_(env), series_(std::move(series)), season_(std::move(season)), changed_(std::move(changed)) {}

void SeriesPageModel::appeared() {
  if (!env_.jellyfin) return;
  auto self = shared_from_this();
  platform::async::spawn(env_.main->executor(), [self] { return self->firstLoad(); });
  startEpisodes();  // the selected season's episodes again on every appearance
}

void SeriesPageModel::select(std::string season) {
  if (selected_ == season) return;
  selected_ = std::move(season);
  tell();
  startEpisodes();
}

void SeriesPageModel::revisionChanged() {
  if (!env_.jellyfin) return;
  platform::async::spawn(env_.main->executor(), [self = shared_from_this()] { return self->refresh(); });
}

platform::async::Async<void> SeriesPageModel::firstLoad() {
  if (!seasons_.empty()) co_return;  // loaded before
  const std::string id = seriesId(series_);
  auto full = co_await env_.jellyfin->item(id);
  full_.reset();
  if (full) full_ = std::move(*full);
  auto seasons = co_await env_.jellyfin->seasons(id);
  seasons_.clear();
  if (seasons) seasons_ = std::move(*seasons);
  selected_ = chooseSeason(season_, seasons_);
  tell();
  startEpisodes();
}

void SeriesPageModel::startEpisodes() {
  if (!env_.jellyfin || !selected_) return;
  const std::uint64_t number = ++episodeLoads_;
  platform::async::spawn(env_.main->executor(),
                         [self = shared_from_this(), number] { return self->loadEpisodes(number); });
}

platform::async::Async<void> SeriesPageModel::loadEpisodes(std::uint64_t number) {
  auto episodes = co_await env_.jellyfin->episodes(seriesId(series_), *selected_);
  if (number != episodeLoads_) co_return;  // a later selection replaced this load
  episodes_.clear();  // a failed fetch empties the list
  if (episodes) episodes_ = std::move(*episodes);
  tell();
}

platform::async::Async<void> SeriesPageModel::refresh() {
  const std::string id = seriesId(series_);
  auto full = co_await env_.jellyfin->item(id);
  if (full) full_ = std::move(*full);
  auto seasons = co_await env_.jellyfin->seasons(id);
  if (seasons) seasons_ = std::move(*seasons);
  if (selected_) {
    const std::string season = *selected_;
    auto episodes = co_await env_.jellyfin->episodes(id, season);
    if (episodes && selected_ == season) episodes_ = std::move(*episodes);
  }
  tell();
}

void SeriesPageModel::tell() {
  if (changed_) changed_();
}

}  // namespace tamsel::player::browse
