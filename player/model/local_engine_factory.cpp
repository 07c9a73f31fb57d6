#include "player/model/local_engine_factory.h"

#include "platform/async/task.h"
#include "player/playback/ffmpeg_error.h"

namespace tamsel::player {
namespace {

using platform::async::Async;

class LocalPlayerEngine final : public PlayerEngine {
 public:
  explicit LocalPlayerEngine(std::unique_ptr<PlaybackEngine> engine) : engine_(std::move(engine)) {}

  const std::shared_ptr<ByteSource>& source() const override { return engine_->source(); }
  const std::vector<StreamInfo>& streams() const override { return engine_->streams(); }
  std::optional<double> duration() const override { return engine_->duration(); }
  const std::vector<Chapter>& chapters() const override { return engine_->chapters(); }
  std::optional<double> frameDuration() const override { return engine_->frameDuration(); }
  std::optional<int> videoStream() const override { return engine_->videoStream(); }
  std::optional<int> audioStream() const override { return engine_->audioStream(); }
  std::optional<std::string> videoPath() const override { return engine_->videoPath(); }
  std::optional<Still> displayedFrame(double width) const override { return engine_->displayedFrame(width); }
  EngineSnapshot snapshot() const override { return engine_->snapshot(); }
  std::optional<std::string> formatName() const override { return engine_->formatName(); }
  std::optional<std::string> formatLongName() const override { return engine_->formatLongName(); }
  std::optional<std::int64_t> containerBitRate() const override { return engine_->containerBitRate(); }
  std::optional<double> bufferedThrough() const override { return engine_->bufferedThrough(); }

  void observeState(StateObserver observer) override {
    if (!observer) observer = [](const PlaybackEngineState&) {};
    engine_->observeState(std::move(observer));
  }
  TimeToken observeTime(double interval, TimeObserver observer) override {
    return engine_->observeTime(interval, std::move(observer));
  }
  void removeTimeObserver(const TimeToken& token) override { engine_->removeTimeObserver(token); }

  void start(double at, bool playing) override { engine_->start(at, playing); }
  void seek(double to, std::optional<bool> playing) override { engine_->seek(to, playing); }
  void play() override { engine_->play(); }
  void pause() override { engine_->pause(); }
  void setSpeed(float rate) override { engine_->setSpeed(rate); }
  void applyFill(bool fill) override { engine_->applyFill(fill); }
  float volume() const override { return engine_->volume(); }
  void setVolume(float volume) override { engine_->setVolume(volume); }
  bool isMuted() const override { return engine_->isMuted(); }
  void setMuted(bool muted) override { engine_->setMuted(muted); }
  void stop() override { engine_->stop(); }
  void suspendForExternalPlayback() override { engine_->suspendForExternalPlayback(); }
  void endExternalPlaybackSuspension() override { engine_->endExternalPlaybackSuspension(); }

  double currentTime() const override { return engine_->currentTime(); }
  bool isPlaying() const override { return engine_->isPlaying(); }
  bool wantsPlaying() const override { return engine_->wantsPlaying(); }

 private:
  std::unique_ptr<PlaybackEngine> engine_;
};

class LocalPrepared final : public PreparedEngine {
 public:
  LocalPrepared(PlaybackEngine::Prepared prepared, Renderers renderers, TimePitch timePitch)
      : prepared_(std::move(prepared)), renderers_(std::move(renderers)), timePitch_(timePitch) {}

  std::expected<std::shared_ptr<PlayerEngine>, std::string> make() override {
    auto made = PlaybackEngine::make(std::move(prepared_), std::move(renderers_), timePitch_);
    if (!made) return std::unexpected(description(made.error()));
    return std::make_shared<LocalPlayerEngine>(std::move(*made));
  }

 private:
  PlaybackEngine::Prepared prepared_;
  Renderers renderers_;
  TimePitch timePitch_;
};

using Probed = std::shared_ptr<std::expected<PlaybackEngine::Prepared, MediaFailure>>;

}  // namespace

LocalEngineFactory::LocalEngineFactory(MakeRenderers renderers, TimePitch timePitch)
    : renderers_(std::move(renderers)), timePitch_(timePitch) {}

Async<std::expected<std::shared_ptr<PreparedEngine>, std::string>> LocalEngineFactory::prepare(
    std::shared_ptr<ByteSource> source, std::optional<int> audioStream) {
  // Probing reads the head of the title, which over HTTP may take a while: never on the main actor.
  auto probing = platform::async::detached([source, audioStream]() -> Async<Probed> {
    co_return std::make_shared<std::expected<PlaybackEngine::Prepared, MediaFailure>>(
        PlaybackEngine::prepare(source, audioStream));
  });
  const Probed probed = co_await probing.value();
  if (!*probed) co_return std::unexpected(description(probed->error()));
  co_return std::make_shared<LocalPrepared>(std::move(**probed), renderers_(), timePitch_);
}

}  // namespace tamsel::player
