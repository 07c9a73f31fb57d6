#include "player/playback/feed.h"

#include <utility>

#include "player/playback/audio_output.h"
#include "player/playback/decoded_video.h"
#include "player/playback/passthrough_video.h"

namespace tamsel::player {

namespace {

std::optional<MediaTime> presentationTime(const Sample& sample) {
  return std::visit([](const auto& ready) { return ready.pts; }, sample.ready);
}

// Where a sample's media ends: audio's start plus its frames.
std::optional<MediaTime> audioEnd(const Sample& sample) {
  const auto* pcm = std::get_if<PCMBuffer>(&sample.ready);
  if (pcm == nullptr || !pcm->pts || pcm->rate < 1) return std::nullopt;
  return pcm->pts->plus(pcm->frames, pcm->rate);
}

}  // namespace

const char* kindText(Feed::Kind kind) { return kind == Feed::Kind::video ? "video" : "audio"; }

void FeedStats::setActivity(Activity activity) {
  std::lock_guard lock(lock_);
  activity_ = activity;
}

void FeedStats::count(bool hidden, std::optional<MediaTime> pts) {
  std::lock_guard lock(lock_);
  ++enqueued_;
  if (hidden) ++hidden_;
  last_ = pts;
}

EngineSnapshot::Feed FeedStats::snapshot(const std::string& path) const {
  std::lock_guard lock(lock_);
  return {activity_, enqueued_, hidden_, last_ ? std::optional(last_->seconds()) : std::nullopt, path};
}

Feed::Feed(Kind kind, std::string path, std::shared_ptr<SampleSink> sink, std::unique_ptr<FeedOutput> output,
           std::shared_ptr<PacketChannel> packets, std::shared_ptr<PlaybackClock> clock)
    : Actor(std::string("org.tamsel.player.feed.") + kindText(kind)),
      kind_(kind),
      path_(std::move(path)),
      sink_(std::move(sink)),
      output_(std::move(output)),
      packets_(std::move(packets)),
      clock_(std::move(clock)),
      log_("org.tamsel.player", kindText(kind)) {}

std::expected<std::shared_ptr<Feed>, MediaFailure> Feed::make(Kind kind, std::shared_ptr<SampleSink> sink,
                                                              std::shared_ptr<const StreamParameters> stream,
                                                              std::shared_ptr<PacketChannel> packets,
                                                              std::shared_ptr<PlaybackClock> clock,
                                                              std::shared_ptr<PictureGeometry> geometry) {
  std::unique_ptr<FeedOutput> output;
  std::string path;
  if (kind == Kind::audio) {
    path = stream->info().codec;
    auto audio = AudioOutput::make(stream);
    if (!audio) return std::unexpected(audio.error());
    output = std::move(*audio);
  } else if (auto passthrough = makePassthroughVideo(*stream)) {
    output = std::move(passthrough);
  } else {
    auto decoded = DecodedVideo::make(stream, std::move(geometry));
    if (!decoded) return std::unexpected(decoded.error());
    path = (*decoded)->path();
    output = std::move(*decoded);
  }
  return std::shared_ptr<Feed>(
      new Feed(kind, std::move(path), std::move(sink), std::move(output), std::move(packets), std::move(clock)));
}

platform::async::Async<void> Feed::run() {
  co_await enter();
  while (true) {
    stats_.setActivity(FeedStats::Activity::packets);
    auto item = co_await packets_->next();
    if (!item) co_return;
    stats_.setActivity(FeedStats::Activity::decoding);
    const int generation = generation_;
    auto samples = item->isEnd() ? output_->drain() : output_->sampleBuffers(item->packet.get());
    if (!samples) {
      const std::string text = description(samples.error());
      log_.error(text);
      PlaybackEvents::send(std::string("ENGINE ") + kindText(kind_) + " decode error: " + text);
      continue;
    }
    if (!co_await deliver(std::move(*samples), generation)) co_return;
    if (item->isEnd() && generation_ == generation) clock_->streamEnded(kind_ == Kind::video, generation);
  }
}

platform::async::Async<bool> Feed::deliver(std::vector<Sample> samples, int generation) {
  for (Sample& sample : samples) {
    if (generation_ != generation) break;
    const bool hidden = sample.hidden;
    const auto pts = presentationTime(sample);
    const auto until = audioEnd(sample);
    stats_.setActivity(FeedStats::Activity::renderer);
    const auto result = co_await sink_->enqueue(std::move(sample));
    if (!result) co_return false;
    stats_.setActivity(FeedStats::Activity::decoding);
    if (*result == SinkResult::flushed) continue;
    stats_.count(hidden, pts);
    if (generation_ != generation) break;
    if (kind_ == Kind::audio)
      clock_->audioEnqueued(until, generation);
    else
      clock_->videoEnqueued(!hidden, generation);
  }
  co_return true;
}

platform::async::Async<std::expected<void, MediaFailure>> Feed::reset(std::optional<MediaTime> target, int generation) {
  co_await enter();
  generation_ = generation;
  co_await sink_->flush();
  co_return output_->reset(target);
}

}  // namespace tamsel::player
