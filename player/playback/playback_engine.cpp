#include "player/playback/playback_engine.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <set>
#include <utility>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

namespace tamsel::player {

namespace {

std::string format(const char* pattern, auto... arguments) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, pattern, arguments...);
  return buffer;
}

MediaTime at90k(double seconds) {
  const double ticks = std::round(seconds * PlaybackEngine::timeScale);
  if (!std::isfinite(ticks) || std::fabs(ticks) > 9.0e18) return {0, PlaybackEngine::timeScale};
  return {static_cast<std::int64_t>(ticks), PlaybackEngine::timeScale};
}

std::string indexText(const std::optional<int>& index) { return index ? std::to_string(*index) : "-"; }

}  // namespace

std::expected<PlaybackEngine::Prepared, MediaFailure> PlaybackEngine::prepare(
    std::shared_ptr<ByteSource> source, std::optional<int> audioStream, const std::optional<RememberedTrack>& audioChoice) {
  auto opened = Demuxer::open(source, ByteReader::playback);
  if (!opened) return std::unexpected(opened.error());
  std::unique_ptr<Demuxer> demuxer = std::move(*opened);

  std::optional<int> video = demuxer->bestStream(StreamInfo::Kind::video);
  if (video && (demuxer->format()->streams[*video]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) video.reset();

  std::vector<StreamInfo> candidates;
  for (const StreamInfo& info : demuxer->streams())
    if (info.kind == StreamInfo::Kind::audio) candidates.push_back(info);
  std::optional<int> audio;
  if (audioChoice) audio = audioChoice->match(std::span<const StreamInfo>(candidates));
  if (!audio && audioStream &&
      std::ranges::any_of(candidates, [&](const StreamInfo& info) { return info.index == *audioStream; }))
    audio = audioStream;
  if (!audio) audio = demuxer->bestStream(StreamInfo::Kind::audio);
  // Nothing would ever report a title without either: it would buffer for ever.
  if (!video && !audio) return std::unexpected(MediaError::noStream("neither video nor audio in " + source->name()));

  std::set<int> chosen;
  if (video) chosen.insert(*video);
  if (audio) chosen.insert(*audio);
  demuxer->only(chosen);

  Prepared prepared{std::move(source), nullptr, nullptr, nullptr};
  for (auto [index, into] : {std::pair{video, &prepared.video}, std::pair{audio, &prepared.audio}}) {
    if (!index) continue;
    auto parameters = demuxer->parameters(*index);
    if (!parameters) return std::unexpected(parameters.error());
    *into = std::move(*parameters);
  }
  prepared.demuxer = std::move(demuxer);
  return prepared;
}

PlaybackEngine::PlaybackEngine(Prepared& prepared, Renderers renderers, Seeks::Pair seeks)
    : renderers_(std::move(renderers)),
      source_(prepared.source),
      seeks_(std::move(seeks.stream)),
      seekRequests_(std::move(seeks.continuation)) {
  const Demuxer& demuxer = *prepared.demuxer;
  streams_ = demuxer.streams();
  duration_ = demuxer.duration();
  chapters_ = demuxer.chapters();
  formatName_ = demuxer.formatName();
  formatLongName_ = demuxer.formatLongName();
  containerBitRate_ = demuxer.bitRate();
  if (prepared.video) videoStream_ = prepared.video->index();
  if (prepared.audio) audioStream_ = prepared.audio->index();
  if (videoStream_) {
    const AVRational rate = demuxer.format()->streams[*videoStream_]->avg_frame_rate;
    if (rate.num >= 1 && rate.den >= 1) frameDuration_ = static_cast<double>(rate.den) / rate.num;
    if (*videoStream_ < static_cast<int>(streams_.size())) {
      const StreamInfo& info = streams_[*videoStream_];
      displaySize_ = PictureSize{info.width * info.sampleAspect, static_cast<double>(info.height)};
    }
  }
  demuxer_ = std::move(prepared.demuxer);
  clock_ = std::make_shared<PlaybackClock>(*renderers_.synchronizer, videoStream_.has_value(), audioStream_.has_value(),
                                           *renderers_.mainQueue);
}

std::expected<std::unique_ptr<PlaybackEngine>, MediaFailure> PlaybackEngine::make(Prepared prepared, Renderers renderers,
                                                                                 TimePitch timePitch) {
  std::unique_ptr<PlaybackEngine> engine(
      new PlaybackEngine(prepared, std::move(renderers), Seeks::make(platform::async::Buffering::newest(1))));
  const Renderers& made = engine->renderers_;
  // A channel on the engine's gate and the feed that takes from it.
  const auto feed = [&](Feed::Kind kind, const std::shared_ptr<const StreamParameters>& stream,
                        std::shared_ptr<SampleSink> sink, std::shared_ptr<PacketChannel>& channel,
                        std::shared_ptr<Feed>& into) -> std::expected<void, MediaFailure> {
    channel = std::make_shared<PacketChannel>(engine->gate_);
    auto made = Feed::make(kind, std::move(sink), stream, channel, engine->clock_, engine->pictureGeometry_);
    if (!made) return std::unexpected(made.error());
    into = std::move(*made);
    return {};
  };
  if (prepared.video) {
    auto video = feed(Feed::Kind::video, prepared.video, Sinks::video(made.video), engine->videoPackets_, engine->videoFeed_);
    if (!video) return std::unexpected(video.error());
    engine->videoPath_ = engine->videoFeed_->path();
  }
  if (prepared.audio) {
    auto audio = feed(Feed::Kind::audio, prepared.audio, Sinks::audio(made.audio), engine->audioPackets_, engine->audioFeed_);
    if (!audio) return std::unexpected(audio.error());
  }
  made.audio->setTimePitch(timePitch);
  engine->log_.info("audio time-pitch " + std::string(rawText(timePitch)));
  engine->log_.info("open " + engine->source_->name() + ": video " + indexText(engine->videoStream_) + " " +
                    engine->videoPath_.value_or("-") + ", audio " + indexText(engine->audioStream_));
  return engine;
}

PlaybackEngine::~PlaybackEngine() {
  stop();
  for (const TimeObserver& observer : timeObservers_) platform::RenderSynchronizer::removeTimeObserver(observer);
  if (demuxThread_.joinable()) demuxThread_.join();
  std::optional<platform::async::Task<void>> completion;
  {
    std::lock_guard lock(gate_.mutex);
    completion = std::move(stopCompletion_);
  }
  if (completion) completion->wait();
}

void PlaybackEngine::observeState(StateObserver observer) {
  if (!observer) return clock_->setOnStateChange(nullptr);
  clock_->setOnStateChange([live = live_, observer = std::move(observer)](const PlaybackEngineState& state) {
    if (*live) observer(state);
  });
}

PlaybackEngine::TimeObserver PlaybackEngine::observeTime(double interval, std::function<void(double)> tick) {
  auto observer = renderers_.synchronizer->addPeriodicTimeObserver(
      interval, *renderers_.mainQueue, [this, live = live_, tick = std::move(tick)] {
        if (*live) this->tick(tick);
      });
  timeObservers_.push_back(observer);
  return observer;
}

void PlaybackEngine::removeTimeObserver(const TimeObserver& observer) {
  platform::RenderSynchronizer::removeTimeObserver(observer);
  std::erase(timeObservers_, observer);
}

void PlaybackEngine::tick(const std::function<void(double)>& owner) {
  const double time = currentTime();
  owner(time);
  if (!clock_->streamsEnded()) return;
  if (duration_ && time >= *duration_ - endTolerance) clock_->markEnded();
}

double PlaybackEngine::clamp(double position) const {
  if (std::isnan(position)) return 0;
  if (duration_) position = std::min(position, *duration_);
  return std::max(position, 0.0);
}

int PlaybackEngine::clockStream() const { return videoStream_.value_or(audioStream_.value_or(0)); }

void PlaybackEngine::start(double position, bool playing) {
  {
    std::lock_guard lock(gate_.mutex);
    if (stopped_ || started_) return;
    started_ = true;
    startUnderGate(clamp(position), playing);
  }
  // With the gate released: a renderer tells its observer under its events' lock, and the
  // observers seek, which takes the gate.
  watchRenderers();
}

void PlaybackEngine::startUnderGate(double t, bool playing) {
  clock_->setTarget(at90k(t));
  clock_->want(playing);
  demuxThread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "player.demux");  // "org.tamsel.player.demux", cut to the kernel's 15
    demuxLoop();
  });
  for (const auto& feed : {videoFeed_, audioFeed_})
    if (feed) feedTasks_.push_back(platform::async::detached([feed] { return feed->run(); }));
  controlTask_ = platform::async::detached([this, seeks = std::move(*seeks_)]() mutable -> platform::async::Async<void> {
    while (auto request = co_await seeks.next()) co_await performSeek(*request);
  });
  seeks_.reset();
  seekRequests_.yield({t, std::nullopt});
}

void PlaybackEngine::seek(double position, std::optional<bool> playing) {
  PlaybackEvents::send("ENGINE " + format("seek to %.2f s%s", position, !playing ? "" : *playing ? ", playing" : ", paused"));
  std::lock_guard lock(gate_.mutex);
  if (stopped_) return;
  if (playing) clock_->want(*playing && !externalPlaybackSuspended_);
  seekRequests_.yield({clamp(position), std::nullopt});
}

platform::async::Async<void> PlaybackEngine::performSeek(SeekRequest request) {
  const MediaTime target = at90k(request.seconds);
  int generation = 0;
  {
    std::lock_guard lock(gate_.mutex);
    if (stopped_) co_return;
    generation = ++generation_;
    pendingSeek_.reset();
    seekFailed_ = demuxEnded_ = false;
    readThrough_.reset();
    for (const auto& channel : {videoPackets_, audioPackets_})
      if (channel) channel->reset(generation);
    clock_->begin(generation, target, externalPlaybackSuspended_ ? std::optional(false) : request.playing);
  }
  for (const auto& feed : {videoFeed_, audioFeed_}) {
    if (!feed) continue;
    auto reset = co_await feed->reset(target, generation);
    if (!reset) {
      completeSeek(request.seconds, generation, std::unexpected(reset.error()));
      co_return;
    }
  }
  {
    std::lock_guard lock(gate_.mutex);
    if (stopped_ || generation != generation_) co_return;
    pendingSeek_ = {request.seconds, generation};
    demuxEnded_ = false;
    gate_.condition.notify_all();
  }
  log_.info(format("seek %.3f s, generation %d", request.seconds, generation));
}

void PlaybackEngine::completeSeek(double seconds, int generation, const std::expected<void, MediaFailure>& result) {
  std::lock_guard lock(gate_.mutex);
  if (stopped_ || generation != generation_) return;
  if (!result) {
    seekFailed_ = true;
    clock_->failed("seek to " + secondsText(seconds) + ": " + description(result.error()), generation);
    return;
  }
  positioned_ = generation;
  clock_->positioned(generation);
}

bool PlaybackEngine::queuesFullLocked() const {
  const PacketChannel::Fill video = videoPackets_ ? videoPackets_->fill() : PacketChannel::Fill{};
  const PacketChannel::Fill audio = audioPackets_ ? audioPackets_->fill() : PacketChannel::Fill{};
  if (video.bytes + audio.bytes >= queueByteLimit) return true;
  const bool audioFull = !audioPackets_ || audio.count >= audioPacketLimit;
  if (videoPackets_) return video.count >= videoPacketLimit && audioFull;
  return audioFull;
}

bool PlaybackEngine::queuesFull() const {
  std::lock_guard lock(gate_.mutex);
  return queuesFullLocked();
}

void PlaybackEngine::demuxLoop() {
  AVPacket* reading = av_packet_alloc();  // none is retried at each read, which fails the title until it succeeds
  std::unique_lock lock(gate_.mutex);
  while (!stopped_) {
    if (pendingSeek_) {
      const auto [seconds, generation] = *pendingSeek_;
      pendingSeek_.reset();
      lock.unlock();
      const auto result = demuxer_->seek(seconds, clockStream());
      completeSeek(seconds, generation, result);
      lock.lock();
    } else if (positioned_ == generation_ && !demuxEnded_ && !queuesFullLocked()) {
      const int generation = generation_;
      lock.unlock();
      readPacket(reading, generation);
      lock.lock();
    } else {
      gate_.condition.wait(lock);
    }
  }
  lock.unlock();
  av_packet_free(&reading);
}

void PlaybackEngine::readPacket(AVPacket*& reading, int generation) {
  if (reading == nullptr) reading = av_packet_alloc();
  if (reading == nullptr) return failRead(generation, ffmpegMessage(AVERROR(ENOMEM)));
  const auto read = demuxer_->read(reading);
  if (!read) return failRead(generation, description(read.error()));
  if (!*read) return endOfTitle(generation);

  const int stream = reading->stream_index;
  if (stream == clockStream() && reading->pts != AV_NOPTS_VALUE) {
    if (const auto seconds = demuxer_->seconds(reading->pts, stream)) {
      std::lock_guard lock(gate_.mutex);
      if (generation == generation_) readThrough_ = std::max(readThrough_.value_or(*seconds), *seconds);
    }
  }
  PacketChannel* channel = stream == videoStream_ ? videoPackets_.get() : stream == audioStream_ ? audioPackets_.get() : nullptr;
  if (channel == nullptr) return av_packet_unref(reading);
  Packet kept(av_packet_alloc());
  if (!kept) {
    av_packet_unref(reading);
    return failRead(generation, ffmpegMessage(AVERROR(ENOMEM)));
  }
  av_packet_move_ref(kept.get(), reading);
  channel->push(std::move(kept), generation);
}

void PlaybackEngine::failRead(int generation, const std::string& what) {
  clock_->failed("read " + source_->name() + ": " + what, generation);
  endOfTitle(generation);
}

void PlaybackEngine::endOfTitle(int generation) {
  {
    std::lock_guard lock(gate_.mutex);
    if (generation == generation_) demuxEnded_ = true;
  }
  for (const auto& channel : {videoPackets_, audioPackets_})
    if (channel) channel->finish(generation);
}

void PlaybackEngine::play() {
  std::lock_guard lock(gate_.mutex);
  if (stopped_ || seekFailed_ || externalPlaybackSuspended_) return;
  clock_->setRate(clock_->speed());
}

void PlaybackEngine::pause() { clock_->setRate(0); }

void PlaybackEngine::setSpeed(float speed) {
  std::lock_guard lock(gate_.mutex);
  if (stopped_ || seekFailed_) return;
  clock_->setSpeed(speed);
  if (clock_->effectiveRate() > 0) clock_->setRate(speed);
}

void PlaybackEngine::suspendForExternalPlayback() {
  {
    std::lock_guard lock(gate_.mutex);
    externalPlaybackSuspended_ = true;
  }
  clock_->setRate(0);
}

void PlaybackEngine::endExternalPlaybackSuspension() {
  std::lock_guard lock(gate_.mutex);
  externalPlaybackSuspended_ = false;
}

void PlaybackEngine::applyFill(bool fill) { fill_ = fill; }
bool PlaybackEngine::fills() const { return fill_; }
float PlaybackEngine::volume() const { return renderers_.audio->volume(); }
void PlaybackEngine::setVolume(float volume) { renderers_.audio->setVolume(volume); }
bool PlaybackEngine::isMuted() const { return renderers_.audio->isMuted(); }
void PlaybackEngine::setMuted(bool muted) { renderers_.audio->setMuted(muted); }

void PlaybackEngine::stop() {
  {
    std::lock_guard lock(gate_.mutex);
    if (stopped_) return;
    stopped_ = true;
    *live_ = false;
    gate_.condition.notify_all();
    auto control = std::exchange(controlTask_, std::nullopt);
    auto feeds = std::exchange(feedTasks_, {});
    seekRequests_.finish();
    stopCompletion_ = platform::async::detached(
        [control = std::move(control), feeds = std::move(feeds), videoFeed = videoFeed_, audioFeed = audioFeed_,
         source = source_]() -> platform::async::Async<void> {
          if (control) co_await control->value();
          for (const auto& task : feeds) task.cancel();
          for (const auto& task : feeds) co_await task.value();
        });
  }
  if (watching_) {
    renderers_.video->setEvents(nullptr);
    renderers_.audio->setEvents(nullptr);
    watching_ = false;
  }
  renderers_.synchronizer->setRate(0);
}

void PlaybackEngine::watchRenderers() {
  watching_ = true;
  renderers_.video->setEvents([this](const RendererEvent& event) {
    if (event.kind == RendererEvent::Kind::videoNeedsFlush && !event.requiresFlush) return;
    const char* reason = event.kind == RendererEvent::Kind::videoNeedsFlush ? "needs a flush" : "failed to decode";
    const double t = currentTime();
    const std::string line = format("video renderer %s (status %ld); re-seeking to %.2f s", reason, event.status, t);
    PlaybackEvents::send("ENGINE " + line);
    log_.info(line);
    seek(t, wantsPlaying());
  });
  renderers_.audio->setEvents([this](const RendererEvent& event) {
    if (event.kind == RendererEvent::Kind::audioOutputChanged) return resync("audio output changed");
    if (event.kind != RendererEvent::Kind::audioFlushedAutomatically) return;
    const std::string at = event.flushTime ? format("%.2f", *event.flushTime) : "?";
    resync("audio renderer flushed automatically at " + at + " s");
  });
}

void PlaybackEngine::resync(const std::string& reason) {
  const double t = currentTime();
  const std::string line = format("%s; re-seeking to %.2f s", reason.c_str(), t);
  log_.info(line);
  PlaybackEvents::send("ENGINE " + line);
  seek(t, wantsPlaying());
}

bool PlaybackEngine::isPlaying() const { return !clock_->terminalFailure() && clock_->effectiveRate() > 0; }
bool PlaybackEngine::wantsPlaying() const { return clock_->resumeRate() > 0; }
double PlaybackEngine::currentTime() const { return clock_->currentTime(); }

std::optional<double> PlaybackEngine::bufferedThrough() const {
  std::lock_guard lock(gate_.mutex);
  return demuxEnded_ ? duration_ : readThrough_;
}

std::optional<PictureSize> PlaybackEngine::pictureSize() const {
  if (auto decoded = pictureGeometry_->current()) return decoded;
  return displaySize_;
}

std::optional<Still> PlaybackEngine::displayedFrame(double width) const {
  const auto frame = renderers_.video->displayedFrame();
  if (!frame || !frame->pixels) return std::nullopt;
  const auto video = std::ranges::find(streams_, StreamInfo::Kind::video, &StreamInfo::kind);
  return stillOf(*frame->pixels, video == streams_.end() ? 1.0 : video->sampleAspect, width);
}

EngineSnapshot PlaybackEngine::snapshot() const {
  EngineSnapshot snapshot;
  {
    std::lock_guard lock(gate_.mutex);
    snapshot.demux = {generation_, pendingSeek_ ? std::optional(pendingSeek_->first) : std::nullopt, demuxEnded_,
                      demuxEnded_ ? duration_ : readThrough_, queuesFullLocked()};
  }
  const auto stream = [](const std::shared_ptr<PacketChannel>& channel, const std::shared_ptr<Feed>& feed,
                         int limit) -> std::optional<EngineSnapshot::Stream> {
    if (!channel || !feed) return std::nullopt;
    const PacketChannel::Fill fill = channel->fill();
    return EngineSnapshot::Stream{{fill.count, fill.bytes, limit}, feed->stats().snapshot(feed->path())};
  };
  snapshot.video = stream(videoPackets_, videoFeed_, videoPacketLimit);
  snapshot.audio = stream(audioPackets_, audioFeed_, audioPacketLimit);
  snapshot.clock = clock_->snapshot();
  snapshot.maxQueueBytes = queueByteLimit;
  snapshot.playhead = currentTime();
  return snapshot;
}

std::string PlaybackEngine::diagnostics() const { return snapshot().line(); }

}  // namespace tamsel::player
