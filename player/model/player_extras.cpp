// The title's extras: chapters, scrub thumbnails, segments, the up-next card, episode actions and
// qualities. They belong to one source: install of a new source rebuilds them from the container
// and the media library completes them with what the server knows.

#include "platform/base/printf_text.h"
#include "player/model/player_model.h"

namespace tamsel::player {

void PlayerModel::clearExtras() {
  store(segments_, std::vector<MediaSegment>{}, Field::segments);
  assign(upNext_, std::optional<UpNext>{}, Field::upNext);
  if (thumbnails_) thumbnails_->stop();
  store(thumbnails_, std::shared_ptr<ThumbnailSource>{}, Field::thumbnails);
  store(chapters_, std::vector<Chapter>{}, Field::chapters);
  store(extrasSource_, std::shared_ptr<ByteSource>{}, Field::extrasSource);
}

void PlayerModel::adoptServerExtras(std::vector<Chapter> chapters, std::shared_ptr<ThumbnailSource> thumbnails) {
  if (!engine_) {
    if (thumbnails) thumbnails->stop();
    return;
  }
  const std::size_t offered = chapters.size();
  // The container's chapters win; a single server chapter says nothing.
  if (chapters_.empty() && offered >= 2) store(chapters_, std::move(chapters), Field::chapters);
  const bool trickplay = thumbnails != nullptr;
  if (thumbnails) {
    if (thumbnails_) thumbnails_->stop();
    assign(thumbnails_, std::move(thumbnails), Field::thumbnails);
  }
  log_.info(platform::printfText("server extras: %zu chapters, trickplay %d", offered, trickplay ? 1 : 0));
}

std::optional<std::size_t> PlayerModel::chapterIndex(double seconds) const {
  for (std::size_t i = chapters_.size(); i-- > 0;) {
    if (chapters_[i].start <= seconds + 0.001) return i;
  }
  return std::nullopt;
}

void PlayerModel::setEpisodeNav(Action previous, Action next) {
  const bool hasPrevious = previous != nullptr;
  const bool hasNext = next != nullptr;
  onPreviousEpisode_ = std::move(previous);
  onNextEpisode_ = std::move(next);
  store(hasPreviousEpisode_, hasPrevious, Field::hasPreviousEpisode);
  store(hasNextEpisode_, hasNext, Field::hasNextEpisode);
}

void PlayerModel::setQualities(std::vector<Quality> list, std::optional<Quality> current) {
  store(qualities_, std::move(list), Field::qualities);
  store(quality_, std::move(current), Field::quality);
}

}  // namespace tamsel::player
