#pragma once
// On Linux: recognises a title's speech on this machine into the cues of one caption lane for a UPnP renderer.
// AirPlayCaptionEngine: one caption lane of the generated AirPlay rendition. For an interval of the
// title it recognises (and, when the choice asks for it, translates) the audio of the interval
// widened by 2 s on each side, checks the result against fixed limits, and gives the cues the
// player's caption timeline shows for the choice during the interval. One call at a time (a second
// one fails with `busy` rather than queueing); each call starts from an empty timeline. State lives
// on the lane's own actor.
#include <cstdint>
#include <expected>
#include <memory>
#include <variant>
#include <vector>

#include "engine/captions/caption_engine.h"
#include "platform/async/actor.h"
#include "platform/async/async.h"
#include "platform/async/cancellation.h"
#include "player/cast/webvtt_segment_plan.h"
#include "player/media/caption_choice.h"

namespace tamsel::player {

class AirPlayCaptionEngine : public std::enable_shared_from_this<AirPlayCaptionEngine> {
 public:
  enum class Failure { unavailable, missingTranslation, busy, resourceLimit };
  using Error = std::variant<Failure, platform::async::CancellationError>;
  using Result = std::expected<std::vector<AirPlaySubtitleCue>, Error>;

  // `audio` is the title's 16 kHz mono caption audio; its count fixes the lane's duration.
  static std::shared_ptr<AirPlayCaptionEngine> make(std::shared_ptr<const engine::PCMSource> audio,
                                                    std::shared_ptr<engine::CaptionEngine> engine, CaptionChoice choice);

  double duration() const { return static_cast<double>(audio_->count()) / sampleRate; }
  // What the lane shows.
  const CaptionChoice& choice() const { return choice_; }
  // The cues of [lower, upper) s (at most 120 s, starting inside the audio).
  platform::async::Async<Result> cues(AirPlaySubtitleSegmentPlan::Interval interval);
  // For good: a working call ends as cancelled at its next segment, later calls fail with `busy`.
  platform::async::Async<void> stop();

  static constexpr double sampleRate = 16000;

 private:
  AirPlayCaptionEngine(std::shared_ptr<const engine::PCMSource> audio, std::shared_ptr<engine::CaptionEngine> engine,
                       CaptionChoice choice)
      : audio_(std::move(audio)), engine_(std::move(engine)), choice_(std::move(choice)) {}
  platform::async::Async<Result> recognise(AirPlaySubtitleSegmentPlan::Interval interval);

  platform::async::Actor actor_{"tamsel.airplay.caption-lane"};
  const std::shared_ptr<const engine::PCMSource> audio_;
  const std::shared_ptr<engine::CaptionEngine> engine_;
  const CaptionChoice choice_;
  bool busy_ = false;
  bool stopped_ = false;
};

}  // namespace tamsel::player
