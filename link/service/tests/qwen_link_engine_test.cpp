// The link engine: its status and settings key as tables, its sessions over a scripted speech engine,
// and the whole engine over an unloaded QwenEngine and over the tiny random-weight pack.
#include "link/service/qwen_link_engine.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "engine/adapter/engine_settings.h"
#include "engine/adapter/engine_state.h"
#include "engine/adapter/testing/tiny_engine_pack.h"
#include "engine/captions/media_captioner.h"
#include "engine/timing/timing_head.h"
#include "engine/packs/registry/testing/model_host.h"
#include "platform/async/task.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::link {
namespace {

namespace fs = std::filesystem;
using engine::MLXPackStore::testing::run;
using engine::adapter::QwenEngine;
using engine::adapter::QwenEngineError;
using engine::adapter::StreamingSession;
using engine::adapter::StreamingUpdate;
using platform::async::Async;

TEST(QwenMacLinkEngineTest, SettingsKeysFollowTheKeysNotTheirOrder) {
  const std::map<std::string, std::string> one{{"pulse", "0.5"}, {"commit", "2"}};
  std::map<std::string, std::string> other;
  other.emplace("commit", "2");
  other.emplace("pulse", "0.5");
  EXPECT_EQ(QwenMacLinkEngine::settingsKey(one), "commit=2,pulse=0.5");
  EXPECT_EQ(QwenMacLinkEngine::settingsKey(other), QwenMacLinkEngine::settingsKey(one));
  EXPECT_NE(QwenMacLinkEngine::settingsKey({{"pulse", "0.6"}, {"commit", "2"}}), QwenMacLinkEngine::settingsKey(one));
  EXPECT_EQ(QwenMacLinkEngine::settingsKey({}), "");
}

TEST(QwenMacLinkEngineTest, StatusOfTheLoadedModel) {
  using Model = QwenEngine::StatsModel;
  const engine::TamselStats::Pack registry{.id = "mlx-q4", .name = "Quartz", .base = "Qwen3-ASR-1.7B", .path = "/p/mlx-q4",
                                          .decoderQuant = "4", .encoderQuant = "8"};
  const engine::TamselStats::Pack folder{.name = "my-pack", .path = "/home/u/packs/my-pack", .decoderQuant = "8"};
  const engine::TamselStats::Pack checkpoint{.decoderQuant = "bf16"};
  struct Case {
    const char* name;
    std::optional<Model> model;
    std::int64_t interactive;
    std::optional<protocol::PackInfo> pack;
  };
  const Case cases[] = {
      {"before a load", std::nullopt, 0, std::nullopt},
      {"registry pack with both heads", Model{registry, true, true}, 1,
       protocol::PackInfo{"mlx-q4", "Quartz", "Qwen3-ASR-1.7B · decoder 4 · encoder 8 · draft head · timing head"}},
      {"pack folder", Model{folder, false, true}, 0,
       protocol::PackInfo{"my-pack", "my-pack", "Qwen3-ASR · decoder 8 · encoder bf16 · timing head"}},
      {"developer checkpoint", Model{checkpoint, false, false}, 2,
       protocol::PackInfo{"checkpoint", std::nullopt, "Qwen3-ASR · decoder bf16 · encoder bf16"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto status = QwenMacLinkEngine::statusOf(c.model, {.interactiveSessions = c.interactive});
    EXPECT_EQ(status.model.value.is<protocol::ModelState::Loading>(), !c.model);
    EXPECT_EQ(status.model.value.is<protocol::ModelState::Ready>(), c.model.has_value());
    EXPECT_EQ(status.pack, c.pack);
    EXPECT_EQ(status.dictating, c.interactive > 0);
  }
}

// Answers each feed with the next scripted update (none: no update) and records what it was asked.
class ScriptedSpeech final : public engine::adapter::STTEngine {
 public:
  template <class T>
  using Result = engine::adapter::EngineResult<T>;
  Result<StreamingSession> createSession(std::string, std::optional<std::string>) override { co_return StreamingSession{"s"}; }
  Async<void> setPartialSink(StreamingSession, PartialSink) override { co_return; }
  Result<std::optional<StreamingUpdate>> feed(StreamingSession session, std::vector<float> samples) override {
    std::lock_guard lock(mutex);
    calls.push_back("feed " + session.id + " " + std::to_string(samples.size()));
    auto next = updates.front();
    updates.erase(updates.begin());
    co_return next;
  }
  Result<std::optional<StreamingUpdate>> feedFinalizing(StreamingSession session, std::vector<float> samples) override {
    co_return co_await feed(std::move(session), std::move(samples));
  }
  Result<engine::adapter::FeedResult> finish(StreamingSession session) override {
    std::lock_guard lock(mutex);
    calls.push_back("finish " + session.id);
    if (failFinish) co_return std::unexpected(QwenEngineError::sessionNotFoundError(session.id));
    co_return engine::adapter::FeedResult{.text = "the end"};
  }
  Async<void> abandonSession(StreamingSession session) override {
    std::lock_guard lock(mutex);
    calls.push_back("abandon " + session.id);
    co_return;
  }
  Async<std::string> setLeftContext(StreamingSession, std::string) override { co_return "unused: scripted"; }

  std::mutex mutex;
  std::vector<std::optional<StreamingUpdate>> updates;
  std::vector<std::string> calls;
  bool failFinish = false;
};

TEST(QwenMacLinkSessionTest, FeedsFinishAndAbandonReachTheEngine) {
  auto speech = std::make_shared<ScriptedSpeech>();
  speech->updates = {StreamingUpdate{.text = "hel", .frozenUTF16 = 0, .pulses = 1, .audioSamples = 1600},
                     std::nullopt,
                     StreamingUpdate{.text = "hello", .frozenUTF16 = 3}};
  std::vector<std::pair<std::string, bool>> dropped;
  QwenMacLinkSession session(speech, {"s1"}, [&](const std::string& id, bool ended) { dropped.emplace_back(id, ended); });

  EXPECT_EQ(run(session.feedUpdate(std::vector<float>(1600))), (LiveFeed{"hel", 1, 1600, 0}));
  // No update: the text so far, without counts.
  EXPECT_EQ(run(session.feedUpdate(std::vector<float>(800))), (LiveFeed{"hel", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(run(session.feed(std::vector<float>(800))), "hello");
  EXPECT_EQ(run(session.finish()), "the end");
  EXPECT_EQ(dropped, (std::vector<std::pair<std::string, bool>>{{"s1", true}}));

  // A finish that fails drops no recording; abandon hands the session back.
  speech->failFinish = true;
  QwenMacLinkSession failing(speech, {"s2"}, [&](const std::string& id, bool ended) { dropped.emplace_back(id, ended); });
  EXPECT_EQ(run(failing.finish()).error(), "Session not found: s2");
  run(failing.abandon());
  EXPECT_EQ(dropped.size(), 1u);
  EXPECT_EQ(speech->calls, (std::vector<std::string>{"feed s1 1600", "feed s1 800", "feed s1 800", "finish s1", "finish s2",
                                                     "abandon s2"}));
}

// A link engine over a QwenEngine of its own folders and model gate; the loopback registry host
// stands in for the mods' registry road.
struct LinkEngineHarness {
  explicit LinkEngineHarness(std::shared_ptr<QwenEngine> speech, engine::ModelGate& gate)
      : gate(gate),
        link(QwenLinkEngineConfig{
            .engine = std::move(speech),
            .mods = {.network = host.network(), .openSuite = [] { return std::shared_ptr<platform::UserDefaults>(); },
                     .adaptersRoot = folder.path() / "mods", .log = [](const std::string&) {}},
            .abandonRecording = [this](const std::string& id, bool ended) {
              std::lock_guard lock(mutex);
              dropped.emplace_back(id, ended);
            },
            .applyStreamingSettings =
                [this](engine::StreamingCaptionerConfig&, const std::map<std::string, std::string>& values) {
                  std::lock_guard lock(mutex);
                  applied.push_back(values);
                },
            .app = {.bundleID = "org.tamsel.Tamsel", .version = "1.2", .build = "34"},
            .streamingCaptioners = std::make_shared<engine::StreamingCaptionerShelf>()}) {}
  platform::testing::TempFolder folder{"qwen-link-engine"};
  engine::MLXPackStore::testing::TestModelHost host{folder.path() / "host"};
  engine::ModelGate& gate;
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> dropped;
  std::vector<std::map<std::string, std::string>> applied;  // what the settings step was given
  QwenMacLinkEngine link;
};

TEST(QwenMacLinkEngineTest, BeforeAnyLoadStatusIsLoadingAndStatisticsStillAnswer) {
  platform::testing::TempFolder folder("qwen-link-unloaded");
  platform::ManualClock clock;
  engine::ModelGate gate(clock);
  engine::adapter::QwenEngineEnvironment environment{.clock = clock, .gate = gate};
  environment.packsRoot = folder.path() / "packs";
  environment.translationAdaptersRoot = folder.path() / "translation";
  LinkEngineHarness harness(std::make_shared<QwenEngine>(std::move(environment)), gate);

  const auto status = run(harness.link.status());
  EXPECT_TRUE(status.model.value.is<protocol::ModelState::Loading>());
  EXPECT_FALSE(status.pack);
  EXPECT_FALSE(status.dictating);

  const auto stats = run(harness.link.stats());
  ASSERT_TRUE(stats);
  EXPECT_FALSE(stats->pack);
  EXPECT_FALSE(stats->draftHead);
  EXPECT_FALSE(stats->timingHead);
  EXPECT_EQ(stats->app.bundleID, "org.tamsel.Tamsel");
  EXPECT_EQ(stats->app.build, "34");
  EXPECT_EQ(stats->app.pid, ::getpid());
  EXPECT_TRUE(stats->app.os.starts_with("Linux ")) << stats->app.os;
  EXPECT_EQ(stats->thermalState, "unknown");
  EXPECT_GT(stats->memory.footprintBytes, 0u);
  EXPECT_EQ(stats->registryURL, engine::MLXPackStore::registryURL());

  EXPECT_EQ(run(harness.link.openSession("en")).error(), "The MLX Qwen model is not ready");
  EXPECT_EQ(run(harness.link.captioner("en", {}, engine::CaptionEngineKind::segments, std::nullopt)).error(),
            "The MLX Qwen model is not ready");
  EXPECT_TRUE(harness.link.offersMods());
}

class QwenMacLinkEngineTinyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pack_ = std::make_unique<engine::adapter::testing::TinyEnginePack>(); }
  static void TearDownTestSuite() { pack_.reset(); }
  static std::unique_ptr<engine::adapter::testing::TinyEnginePack> pack_;
  engine::adapter::testing::TinyQwenEngine tiny{*pack_};
  LinkEngineHarness harness{tiny.engine(), tiny.gate()};
};
std::unique_ptr<engine::adapter::testing::TinyEnginePack> QwenMacLinkEngineTinyTest::pack_;

TEST_F(QwenMacLinkEngineTinyTest, ALiveSessionIsDictatedAndItsRecordingDroppedOnce) {
  auto opened = run(harness.link.openSession("en", "Phone test"));
  ASSERT_TRUE(opened) << opened.error();
  auto session = *opened;
  EXPECT_EQ(tiny.gate().state().interactiveSessions, 1);
  EXPECT_TRUE(run(harness.link.status()).dictating);
  std::int64_t lastAudio = 0;
  for (int block = 0; block < 4; ++block) {
    auto fed = run(session->feedUpdate(std::vector<float>(4000, 0.1f)));
    ASSERT_TRUE(fed) << fed.error();
    ASSERT_TRUE(fed->audioSamples);
    EXPECT_EQ(*fed->audioSamples, lastAudio + 4000);
    lastAudio = *fed->audioSamples;
    EXPECT_TRUE(fed->decodes);
  }
  ASSERT_TRUE(run(session->finish()));
  EXPECT_EQ(run(tiny.engine()->openSessions()), 0u);
  std::lock_guard lock(harness.mutex);
  ASSERT_EQ(harness.dropped.size(), 1u);
  EXPECT_TRUE(harness.dropped[0].second);
}

TEST_F(QwenMacLinkEngineTinyTest, AnUnknownLanguageLeavesNoSessionOpen) {
  EXPECT_EQ(run(harness.link.openSession("xx")).error(), "Unsupported language: xx");
  EXPECT_EQ(run(tiny.engine()->openSessions()), 0u);
  EXPECT_EQ(tiny.gate().state().interactiveSessions, 0);
  // An abandoned session ends its hold and drops no recording.
  auto session = run(harness.link.openSession(std::nullopt));
  ASSERT_TRUE(session);
  run((*session)->abandon());
  EXPECT_EQ(tiny.gate().state().interactiveSessions, 0);
  EXPECT_TRUE(harness.dropped.empty());
}

TEST_F(QwenMacLinkEngineTinyTest, StatusStatisticsAndTheCaptionerOfTheLoadedPack) {
  const auto status = run(harness.link.status());
  EXPECT_TRUE(status.model.value.is<protocol::ModelState::Ready>());
  ASSERT_TRUE(status.pack);
  EXPECT_EQ(status.pack->id, "pack");
  EXPECT_EQ(status.pack->displayName, "pack");

  const auto stats = run(harness.link.stats());
  ASSERT_TRUE(stats && stats->pack);
  EXPECT_EQ(stats->pack->name, "pack");
  EXPECT_TRUE(stats->pack->path && stats->pack->path->ends_with("/pack"));
  EXPECT_FALSE(stats->pack->decoderQuant.empty());
  EXPECT_FALSE(stats->timingHead);
  EXPECT_GT(stats->memory.mlxActiveBytes, 0);
  EXPECT_GE(stats->memory.mlxPeakBytes, stats->memory.mlxActiveBytes);

  // The tiny decoder is narrower than any timing head: a streaming request gets the segment captioner.
  for (const auto kind : {engine::CaptionEngineKind::streaming, engine::CaptionEngineKind::segments}) {
    auto captioner = run(harness.link.captioner("en", {}, kind, std::map<std::string, std::string>{{"pulse", "0.5"}}));
    ASSERT_TRUE(captioner) << captioner.error();
    EXPECT_TRUE(std::dynamic_pointer_cast<engine::MediaCaptioner>(*captioner));
    EXPECT_EQ((*captioner)->report().pack, "pack");
  }
}


TEST_F(QwenMacLinkEngineTinyTest, AStreamingRequestSharesItsCaptionerWhileItsSettingsStay) {
  // The tiny decoder is narrower than any shipped timing head: a random head of its width (64-wide
  // states, 128-wide word queries) from the head's torch reference stands in.
  const std::string command = std::string(TAMSEL_PYTHON) + " " + platform::testing::sourcePath("engine/timing/tests/timing_head_reference.py") + " '" + harness.folder.path().string() +
                              "' 5 1 2 128 64 24 32 32 64 > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  auto head = engine::TimingHead::load(harness.folder.path() / "head.safetensors");
  ASSERT_TRUE(head) << head.error().description();
  auto asr = run(tiny.engine()->sharedOfflineASR());
  ASSERT_TRUE(asr);
  (*asr)->timingHead = std::make_shared<const engine::TimingHead>(std::move(*head));

  const auto ask = [&](std::map<std::string, std::string> settings) {
    auto captioner = run(harness.link.captioner("en", {}, engine::CaptionEngineKind::streaming, std::move(settings)));
    EXPECT_TRUE(captioner) << captioner.error();
    return captioner ? *captioner : nullptr;
  };
  std::map<std::string, std::string> reordered;
  reordered.emplace("pulse", "0.5");
  reordered.emplace("commit", "2");
  const auto first = ask({{"commit", "2"}, {"pulse", "0.5"}});
  ASSERT_TRUE(first);
  EXPECT_TRUE(dynamic_cast<engine::StreamingCaptioner*>(first.get()));
  EXPECT_EQ(ask(reordered).get(), first.get());
  const auto changed = ask({{"commit", "2"}, {"pulse", "0.6"}});
  ASSERT_TRUE(changed);
  EXPECT_NE(changed.get(), first.get());
  // The settings step ran once per captioner built, with the peer's overrides.
  std::lock_guard lock(harness.mutex);
  EXPECT_EQ(harness.applied, (std::vector<std::map<std::string, std::string>>{{{"commit", "2"}, {"pulse", "0.5"}},
                                                                             {{"commit", "2"}, {"pulse", "0.6"}}}));
  // A segments request on the same model still gets the segment captioner.
  auto segments = run(harness.link.captioner("en", {}, engine::CaptionEngineKind::segments, std::nullopt));
  ASSERT_TRUE(segments);
  EXPECT_TRUE(std::dynamic_pointer_cast<engine::MediaCaptioner>(*segments));
}

TEST(FileJobPackSourcesTest, AResolvedPackIsNamedOnceAndAnUnknownIdIsAskedAgain) {
  std::vector<std::string> asked;
  FileJobPackSources sources([&](std::string id) -> Async<std::optional<engine::MLXPackStore::Pack>> {
    asked.push_back(id);
    if (id != "mlx-q4") co_return std::nullopt;
    engine::MLXPackStore::Pack pack;
    pack.id = "mlx-q4";
    pack.name = "q4";
    pack.displayName = "Quartz";
    pack.manifestSHA256 = std::string(64, 'a');
    co_return pack;
  });
  using Source = engine::FileTranscription::ModelSource;
  const Source known{"/packs/mlx-q4-1", "mlx-q4", "Quartz", std::string(64, 'a')};
  EXPECT_EQ(run(sources.source("/packs/mlx-q4-1", "mlx-q4")), known);
  EXPECT_EQ(run(sources.source("/packs/mlx-q4-1", "mlx-q4")), known);
  EXPECT_EQ(asked, std::vector<std::string>{"mlx-q4"});

  const Source alone{"/packs/gone-1", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(run(sources.source("/packs/gone-1", "gone")), alone);
  EXPECT_EQ(run(sources.source("/packs/gone-1", "gone")), alone);
  EXPECT_EQ(asked, (std::vector<std::string>{"mlx-q4", "gone", "gone"}));

  // A folder without a registry id is named by the folder and kept.
  EXPECT_EQ(run(sources.source("/home/u/my-pack", std::nullopt)), (Source{"/home/u/my-pack", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(asked.size(), 3u);
}

TEST(QwenMacLinkEngineTowersTest, FileJobsWaitForTheModelToLoad) {
  engine::adapter::testing::TinyEnginePack pack;
  platform::testing::TempFolder folder("qwen-link-towers");
  pack.copyServedFiles(folder.path() / "pack");
  platform::ManualClock clock;  // the polls' alone: the suite's write timer would be counted with them
  platform::ManualClock defaultsClock;
  auto suite = *platform::UserDefaults::openIn(folder.path() / "config", "group.test", defaultsClock);
  ASSERT_TRUE(suite->set((folder.path() / "pack").string(), engine::adapter::QwenEngineSettings::Keys::pack));
  engine::ModelGate gate(clock);
  engine::adapter::QwenEngineEnvironment environment{.defaults = suite, .clock = platform::Clock::monotonic(), .gate = gate};
  environment.packsRoot = folder.path() / "packs";
  environment.translationAdaptersRoot = folder.path() / "translation";
  auto speech = std::make_shared<QwenEngine>(std::move(environment));
  engine::MLXPackStore::testing::TestModelHost host{folder.path() / "host"};
  QwenMacLinkEngine link({.engine = speech,
                          .mods = {.network = host.network(), .openSuite = [] { return std::shared_ptr<platform::UserDefaults>(); },
                                   .adaptersRoot = folder.path() / "mods", .log = [](const std::string&) {}},
                          .streamingCaptioners = std::make_shared<engine::StreamingCaptionerShelf>(),
                          .clock = &clock});

  auto towers = platform::async::spawn(platform::async::Executor::pool(), link.fileJobTowers());
  // Five polls at 2 s find no model; the model loads, and the sixth takes it.
  for (int poll = 0; poll < 5; ++poll) {
    for (int i = 0; i < 20000 && clock.pendingWakes() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(clock.pendingWakes(), 1u) << "poll " << poll;
    clock.advance(std::chrono::seconds(2));
  }
  for (int i = 0; i < 20000 && clock.pendingWakes() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto loaded = run(speech->loadModel());
  ASSERT_TRUE(loaded) << loaded.error().description();
  clock.advance(std::chrono::seconds(2));
  auto found = towers.wait();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->asr, *run(speech->sharedOfflineASR()));
  EXPECT_EQ(found->source,
            (engine::FileTranscription::ModelSource{folder.path() / "pack", std::nullopt, std::nullopt, std::nullopt}));
  run(speech->unloadModel());
  engine::adapter::QwenEngineState::clear();
}

// With no model on its way (the model cache holds none of the chosen one, or its load failed) file jobs
// do not wait: the towers fail at once, with the command that gets a model. The clock never moves.
TEST(QwenMacLinkEngineTowersTest, WithoutAModelOnItsWayFileJobsFailAtOnce) {
  platform::testing::TempFolder folder("qwen-link-no-model");
  ::setenv("HF_HUB_CACHE", (folder.path() / "hub").c_str(), 1);
  struct Case {
    std::optional<std::string> pack;  // the chosen pack folder; none: the model cache's 0.6B
    bool loadFirst;
    std::string said;
  };
  const std::string gone = (folder.path() / "gone").string();
  for (const Case& c : {Case{std::nullopt, false,
                             "The speech model (Qwen/Qwen3-ASR-0.6B) is not downloaded yet: get it with \"Tamsel model fetch\""},
                        Case{std::nullopt, true,
                             "The speech model (Qwen/Qwen3-ASR-0.6B) is not downloaded yet: get it with \"Tamsel model fetch\""},
                        Case{gone, true, "The speech model did not load (pack " + gone + " did not load: "}}) {
    platform::ManualClock clock;
    platform::ManualClock defaultsClock;
    auto suite = *platform::UserDefaults::openIn(folder.path() / "config", "group.test", defaultsClock);
    suite->removeObject(engine::adapter::QwenEngineSettings::Keys::pack);
    if (c.pack) {
      ASSERT_TRUE(suite->set(*c.pack, engine::adapter::QwenEngineSettings::Keys::pack));
    }
    engine::ModelGate gate(clock);
    engine::adapter::QwenEngineEnvironment environment{.defaults = suite, .clock = platform::Clock::monotonic(), .gate = gate};
    environment.packsRoot = folder.path() / "packs";
    environment.translationAdaptersRoot = folder.path() / "translation";
    auto speech = std::make_shared<QwenEngine>(std::move(environment));
    if (c.loadFirst) {
      EXPECT_FALSE(run(speech->loadModel()));
    }
    engine::MLXPackStore::testing::TestModelHost host{folder.path() / "host"};
    QwenMacLinkEngine link({.engine = speech,
                            .mods = {.network = host.network(), .openSuite = [] { return std::shared_ptr<platform::UserDefaults>(); },
                                     .adaptersRoot = folder.path() / "mods", .log = [](const std::string&) {}},
                            .streamingCaptioners = std::make_shared<engine::StreamingCaptionerShelf>(),
                            .clock = &clock});
    auto towers = run(link.fileJobTowers());
    ASSERT_FALSE(towers) << c.said;
    EXPECT_TRUE(towers.error().starts_with(c.said)) << towers.error();
    if (c.pack) {
      EXPECT_TRUE(towers.error().ends_with("): get one with \"Tamsel model fetch\", or use a model folder with \"Tamsel model use DIR\""))
          << towers.error();
    }
    engine::adapter::QwenEngineState::clear();
  }
  ::unsetenv("HF_HUB_CACHE");
}

}  // namespace
}  // namespace tamsel::link
