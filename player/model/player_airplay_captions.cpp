// Generated captions for a video AirPlay hand-off: which URL the system player opens. Without a
// caption choice it is the road's own; a road that cannot carry a generated rendition plays
// without one and says so.
#include <chrono>

#include "platform/async/cancellation.h"
#include "platform/base/printf_text.h"
#include "player/model/player_model.h"

namespace tamsel::player {

using platform::async::Async;
using platform::async::CancellationError;

namespace {

constexpr const char* captionsUnavailableText =
    "Captions are unavailable for this AirPlay source. Video will continue without them.";

}  // namespace

void PlayerModel::captionPresentationDidChange() {
  if (!onAirPlay()) return;
  // A hand-off still preparing sees the revision move and prepares its captions again.
  store(airPlayCaptionRevision_, airPlayCaptionRevision_ + 1, Field::airPlayCaptionRevision);
  if (airPlayCaptionPreparation_) {
    (void)airPlayCaptionPreparation_->finish(std::unexpected(AirPlayCaptionPreparation::Error(CancellationError{})));
  }
}

Async<std::expected<std::string, CancellationError>> PlayerModel::prepareAirPlayCaptions(
    const VideoAirPlayInput& input, std::shared_ptr<PlayerEngine> engine, double,
    std::shared_ptr<AirPlayCaptionOwnership> ownership) {
  const auto self = shared_from_this();
  const std::uint64_t revision = airPlayCaptionRevision_;
  const int generation = airPlayGeneration_;
  platform::Clock& clock = *environment_.clock;
  const platform::Clock::Instant began = clock.now();
  const auto end = [&] {
    PlaybackEvents::send(platform::printfText("ENGINE AIRPLAY caption_preparation end elapsed=%.3f seconds",
                                              std::chrono::duration<double>(clock.now() - began).count()));
  };
  PlaybackEvents::send("ENGINE AIRPLAY caption_preparation begin");
  if (!captions_) {
    PlaybackEvents::send("ENGINE AIRPLAY caption_preparation disabled");
    (void)co_await ownership->replace(nullptr);
    if (airPlayGeneration_ == generation && airPlayCaptionRevision_ == revision) {
      store(captionNote_, std::optional<std::string>{}, Field::captionNote);
    }
    end();
    co_return input.url;
  }
  // Only a server HLS stream delivered as such can carry a generated rendition; the rendition over
  // it is not built here yet, so every road plays without generated captions.
  if (platform::async::isCancelled() || airPlayGeneration_ != generation || !engine_ || engine_ != engine) {
    end();
    co_return std::unexpected(CancellationError{});
  }
  if (airPlayCaptionRevision_ != revision) {
    end();
    co_return input.url;  // the newer request reports for itself
  }
  PlaybackEvents::send("ENGINE AIRPLAY fallback reason=caption_preparation");
  (void)co_await ownership->replace(nullptr);
  store(captionNote_, std::optional<std::string>(captionsUnavailableText), Field::captionNote);
  end();
  co_return input.url;
}

}  // namespace tamsel::player
