#include "player/model/tests/model_rig.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/async/task.h"
#include "platform/testing/build_paths.h"
#include "player/captions/caption_events.h"

namespace tamsel::player::testing {

using platform::async::Async;
using namespace std::chrono_literals;

std::string modelFixture(const std::string& name) {
  const std::string fixtures = platform::testing::buildPath(TAMSEL_MODEL_FIXTURES);
  static const bool made =
      std::system(("/bin/sh " + platform::testing::sourcePath(TAMSEL_MODEL_FIXTURE_SCRIPT) + " " + fixtures).c_str()) == 0;
  EXPECT_TRUE(made) << "the model's fixture media could not be made";
  return fixtures + "/" + name;
}

std::shared_ptr<ByteSource> fixtureSource(const std::string& name) {
  auto opened = FileByteSource::open(modelFixture(name));
  EXPECT_TRUE(opened);
  return std::make_shared<FileByteSource>(std::move(*opened));
}

std::vector<StreamInfo> twoTrackStreams() {
  StreamInfo video{.index = 0, .kind = StreamInfo::Kind::video, .codec = "h264"};
  StreamInfo english{.index = 1, .kind = StreamInfo::Kind::audio, .codec = "aac", .language = "eng"};
  StreamInfo french{.index = 2, .kind = StreamInfo::Kind::audio, .codec = "aac", .language = "fra"};
  return {video, english, french};
}

CaptionChoice source() { return {CaptionChoice::Source{}}; }
CaptionChoice translation(std::string language, bool dual) {
  return {CaptionChoice::Translation{engine::CaptionLanguage{std::move(language)}, dual}};
}

// ---- engine

ScriptedEngine::ScriptedEngine(platform::MainQueue& queue, std::shared_ptr<ByteSource> source,
                               std::vector<StreamInfo> streams, std::optional<int> audioStream)
    : queue_(queue), source_(std::move(source)), streams_(std::move(streams)), audio_(audioStream) {
  for (const StreamInfo& stream : streams_) {
    if (stream.kind == StreamInfo::Kind::video) {
      video = stream.index;
      break;
    }
  }
  if (!audio_) {
    for (const StreamInfo& stream : streams_) {
      if (stream.kind == StreamInfo::Kind::audio) {
        audio_ = stream.index;
        break;
      }
    }
  }
}

PlayerEngine::TimeToken ScriptedEngine::observeTime(double, TimeObserver observer) {
  timeObserver_ = std::move(observer);
  timeToken_ = std::make_shared<int>(0);
  return timeToken_;
}

void ScriptedEngine::removeTimeObserver(const TimeToken& token) {
  if (token == timeToken_) timeObserver_ = nullptr;
}

void ScriptedEngine::start(double at, bool playing) {
  started = {at, playing};
  now = at;
  wants_ = playing;
}

void ScriptedEngine::seek(double to, std::optional<bool> playing) {
  seeks.emplace_back(to, playing);
  now = to;
  if (playing) wants_ = *playing && !suspended;
}

void ScriptedEngine::report(PlaybackEngineState state) {
  queue_.async([this, state] {
    if (stateObserver_) stateObserver_(state);
  });
}

void ScriptedEngine::reportTime(double seconds) {
  queue_.async([this, seconds] {
    now = seconds;
    if (timeObserver_) timeObserver_(seconds);
  });
}

// ---- factory

namespace {

class ScriptedPrepared final : public PreparedEngine {
 public:
  explicit ScriptedPrepared(std::shared_ptr<ScriptedEngine> engine) : engine_(std::move(engine)) {}
  std::expected<std::shared_ptr<PlayerEngine>, std::string> make() override { return engine_; }

 private:
  std::shared_ptr<ScriptedEngine> engine_;
};

}  // namespace

Async<std::expected<std::shared_ptr<PreparedEngine>, std::string>> ScriptedEngines::prepare(
    std::shared_ptr<ByteSource> source, std::optional<int> audioStream) {
  ++prepares;
  if (hold) {
    co_await platform::async::withCheckedContinuation<void>([&](platform::async::CheckedContinuation<void> answer) {
      held.push_back({source, audioStream, answer});
    });
  }
  if (failPrepare) co_return std::unexpected(*failPrepare);
  auto engine = std::make_shared<ScriptedEngine>(queue_, source, streams, audioStream);
  made.push_back(engine);
  co_return std::make_shared<ScriptedPrepared>(engine);
}

void ScriptedEngines::answer() {
  ASSERT_FALSE(held.empty()) << "no prepare waits";
  auto request = std::move(held.front());
  held.pop_front();
  request.answer->resume();
}

// ---- captions

platform::async::AsyncStream<engine::CaptionedSegment> NoCaptions::captions(std::shared_ptr<const engine::PCMSource>,
                                                                            int64_t from, std::optional<int64_t>) {
  auto [stream, writer] = platform::async::AsyncStream<engine::CaptionedSegment>::make();
  if (spoken_) {
    engine::CaptionedSegment segment;
    const double start = static_cast<double>(from) / 16000;
    segment.source.index = 0;
    segment.source.range = {from, from + 16000};
    segment.source.language = spoken_;
    segment.source.text = "bonjour";
    segment.sourceCues = {engine::Cue{start, start + 1, {"bonjour"}, std::nullopt}};
    (void)writer.yield(std::move(segment));
  }
  writer.finish();
  return std::move(stream);
}

Async<CaptionEngineResult> ScriptedProvider::engine(std::optional<engine::CaptionLanguage> sourceLanguage,
                                                    std::vector<engine::CaptionLanguage> targets,
                                                    engine::CaptionEngineKind kind) {
  requests.push_back({sourceLanguage, targets, kind});
  if (hold) {
    co_await platform::async::withCheckedContinuation<void>(
        [&](platform::async::CheckedContinuation<void> answer) { held.push_back(answer); });
  }
  if (refuse) co_return std::unexpected(*refuse);
  co_return std::make_shared<NoCaptions>(spoken);
}

void ScriptedProvider::answer() {
  ASSERT_FALSE(held.empty()) << "no engine request waits";
  auto answer = held.front();
  held.pop_front();
  answer.resume();
}

Async<ScriptedServerSubtitles::Result> ScriptedServerSubtitles::load(std::string itemID, std::string mediaSourceID,
                                                                    JellyfinSubtitleTrack track) {
  requests.emplace_back(itemID, mediaSourceID, track.index);
  const bool queued = !results.empty();
  Result result = queued ? results.front() : Result(EmbeddedSubtitleTimeline({EmbeddedSubtitleCue{1, 2, "server"}}));
  if (queued) results.pop_front();
  if (hold) {
    co_await platform::async::withCheckedContinuation<void>(
        [&](platform::async::CheckedContinuation<void> answer) { held.push_back(answer); });
  }
  co_return result;
}

void ScriptedServerSubtitles::answer() {
  ASSERT_FALSE(held.empty()) << "no subtitle download waits";
  auto answer = held.front();
  held.pop_front();
  answer.resume();
}

Async<std::optional<ThumbnailImage>> RecordingThumbnails::thumbnail(double) { co_return std::nullopt; }

// ---- rig

ModelRig::ModelRig() {
  auto opened = platform::UserDefaults::openIn(folder.path(), "standard", clock);
  EXPECT_TRUE(opened);
  defaults = *opened;
  CaptionEvents::setSink([this](const std::string& line) {
    const std::scoped_lock hold(linesLock_);
    captionLines_.push_back(line);
  });
  makeModel();
}

void ModelRig::makeModel(PlayerEngineFactory* factory) {
  closeModel();
  PlayerModel::Environment environment{
      .mainActor = &actor,
      .clock = &clock,
      .defaults = defaults,
      .engines = factory ? factory : &engines,
      .thumbnails = thumbnailFactory ? thumbnailFactory
                                     : [this](std::shared_ptr<ByteSource>, int) {
                                         thumbnailsMade.push_back(std::make_shared<RecordingThumbnails>());
                                         return std::shared_ptr<ThumbnailSource>(thumbnailsMade.back());
                                       },
      .trackLanguages = &languages,
      .captionSessions = CaptionSession::Environment{&clock, [] { return false; }, &ledger, &estimate, defaults},
      .overrides = &overrides,
      .flavour = std::nullopt,
      .systemLanguages = [this] { return systemLanguages; },
      .serverSubtitles = [this](const JellyfinSession&, std::string item, std::string source,
                                JellyfinSubtitleTrack track) { return serverSubtitles.load(item, source, track); },
      .pictureInPicture = pictureInPicture,
      .castPlayer = castPlayer,
      .airPlayIdleInhibitor = nullptr,
      .airPlayLoopback = airPlayLoopback,
  };
  model = PlayerModel::make(provider, std::move(environment));
}

ModelRig::~ModelRig() {
  while (!engines.held.empty()) engines.answer();
  while (!provider->held.empty()) provider->answer();
  while (!serverSubtitles.held.empty()) serverSubtitles.answer();
  closeModel();
  CaptionEvents::setSink(nullptr);
}

void ModelRig::closeModel() {
  if (!model) return;
  model->close();
  settle();
  model.reset();  // waits for the caption loops it stopped
  queue.runPending();
}

std::vector<std::string> ModelRig::captionLines() const {
  const std::scoped_lock hold(linesLock_);
  return captionLines_;
}

bool ModelRig::until(const std::function<bool()>& done) { return actor.runUntil(done, 30s); }

void ModelRig::run(std::function<Async<void>()> work) {
  auto task = platform::async::spawn(actor.executor(), [work]() -> Async<void> { co_await work(); });
  EXPECT_TRUE(until([&] { return task.isFinished(); })) << "the work did not end";
}

void ModelRig::open(std::shared_ptr<ByteSource> source, double at, bool playing, std::optional<int> audioStream) {
  run([this, source, at, playing, audioStream]() -> Async<void> {
    co_await model->open(source, "Title", audioStream, at, playing);
  });
}

void ModelRig::settle() { EXPECT_TRUE(until([&] { return model->pendingWork() == 0; })) << "the model's work did not end"; }

}  // namespace tamsel::player::testing
