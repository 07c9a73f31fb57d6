// QwenEngine over the tiny random-weight pack (engine/adapter/testing) served by a loopback registry:
// loading, sessions, the model gate, left context, switching and recordings. The tests check the
// engine's bookkeeping, not words.
#include "engine/adapter/qwen_engine.h"
#include "engine/captions/translation_adapter_store.h"
#include "engine/offline/offline_asr.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <functional>
#include <latch>
#include <mutex>
#include <regex>
#include <thread>

#include "engine/adapter/chosen_languages.h"
#include "engine/adapter/engine_state.h"
#include "engine/driver/dictation_recording.h"
#include "engine/adapter/testing/tiny_engine_pack.h"
#include "engine/adapter/tests/engine_log_lines.h"
#include "engine/packs/install/tests/hosted_pack.h"
#include "engine/streaming/inference_service.h"
#include "engine/streaming/model_gate.h"
#include "engine/streaming/tests/tiny_service.h"
#include "mx/core/system_info.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::adapter {
namespace {

using MLXPackStore::testing::run;
using platform::async::Async;
namespace Keys = QwenEngineSettings::Keys;

std::vector<float> noise(size_t count, uint32_t seed) {
  std::vector<float> samples(count);
  uint32_t state = seed;
  for (float& sample : samples) {
    state = state * 1664525u + 1013904223u;
    sample = float(int32_t(state >> 8) % 2000) / 10000.0f;
  }
  return samples;
}

// Waits (yielding, never sleeping) until `ready` holds.
void waitFor(const std::function<bool()>& ready) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the awaited state never came";
    std::this_thread::yield();
  }
}

class QwenEngineTest : public ::testing::Test {
 protected:
  // One decoding pack for the whole suite.
  static void SetUpTestSuite() { pack_ = std::make_unique<testing::TinyEnginePack>(); }
  static void TearDownTestSuite() { pack_.reset(); }
  static std::filesystem::path exportedPack() { return pack_->folder(); }

  void SetUp() override {
    // With the real Qwen3 tokenizer the sessions can encode text (history primers, left contexts).
    pack_->copyServedFiles(host.files() / "src");
    nlohmann::json artifacts = nlohmann::json::array();
    for (const auto& file : pack_->servedFiles()) {
      const std::string name = file.filename().string();
      artifacts.push_back(hosted.artifact(name, "/src/" + name));
    }
    hosted.publish({MLXPackStore::testing::HostedPack::variant(artifacts)});
    auto opened = platform::UserDefaults::openIn(folder.path() / "config", "group.test", clock);
    ASSERT_TRUE(opened) << opened.error().description();
    suite = *opened;
    ASSERT_TRUE(suite->set("tiny", Keys::packID));
    engine = std::make_unique<QwenEngine>(environment());
  }
  void TearDown() override {
    if (engine) run(engine->unloadModel());
    engine.reset();
    QwenEngineState::clear();
  }

  QwenEngineEnvironment environment() {
    QwenEngineEnvironment environment{.defaults = suite, .clock = platform::Clock::monotonic(), .gate = gate};
    environment.network = &host.network();
    environment.packsRoot = folder.path() / "packs";
    environment.dictationAdaptersRoot = folder.path() / "mods";
    environment.translationAdaptersRoot = folder.path() / "translation-adapters";
    environment.recordingBase = [this](const std::string& key) -> std::optional<std::filesystem::path> {
      asked.push_back(key);
      return recordings;
    };
    environment.build = "test build";
    environment.didConstructService = [](InferenceService& service) {
      service.makeTracker = [] { return engine::testing::alwaysVoicedTracker(); };
    };
    environment.willConstructService = [this] {
      ++constructions;
      if (holdConstruction) holdConstruction->wait();
    };
    return environment;
  }
  std::vector<std::string> logged(std::string_view prefix) const { return log.logged(prefix); }
  StreamingSession session(std::optional<std::string> language = std::nullopt) {
    auto created = run(engine->createSession("/hotwords", language));
    EXPECT_TRUE(created) << created.error().description();
    return created.value_or(StreamingSession{});
  }
  void load() {
    auto loaded = run(engine->loadModel());
    ASSERT_TRUE(loaded) << loaded.error().description();
  }

  static inline std::unique_ptr<testing::TinyEnginePack> pack_;
  platform::testing::TempFolder folder{"qwen-engine"};
  MLXPackStore::testing::TestModelHost host{folder.path() / "host"};
  MLXPackStore::testing::HostedPack hosted{host};
  platform::ManualClock clock;
  ModelGate gate{clock};
  std::shared_ptr<platform::UserDefaults> suite;
  std::optional<std::filesystem::path> recordings;
  std::vector<std::string> asked;  // the keys recordingBase was asked for
  std::atomic<int> constructions = 0;
  std::latch* holdConstruction = nullptr;
  testing::EngineLogLines log;
  std::unique_ptr<QwenEngine> engine;
};

TEST_F(QwenEngineTest, ARegistryPackLoadsAndNamesItself) {
  std::mutex progressMutex;
  std::vector<double> fractions;
  run(engine->setDownloadProgress([&](double fraction, bool) {
    std::lock_guard lock(progressMutex);
    fractions.push_back(fraction);
  }));
  EXPECT_EQ(run(engine->activePackID()), std::nullopt);
  ASSERT_FALSE(std::filesystem::exists(folder.path() / "packs"));
  load();
  EXPECT_EQ(run(engine->activePackID()), "tiny");
  // The engine made the packs root, open to its user alone.
  EXPECT_EQ(std::filesystem::status(folder.path() / "packs").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(QwenEngineState::loadedPackState().get(), folder.path() / "packs" / "tiny-1");
  EXPECT_EQ(QwenEngineState::loadedPackName(), "Tiny");
  ASSERT_TRUE(QwenEngineState::packIdentityState().get());
  EXPECT_EQ(QwenEngineState::packIdentityState().get()->id, "tiny");
  EXPECT_EQ(logged("MODS: loaded pack tiny@").size(), 1u);
  EXPECT_EQ(engine->lastPackActivity(), std::nullopt);
  {
    std::lock_guard lock(progressMutex);
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.back(), 1.0);
  }
  EXPECT_EQ(run(engine->setActivePack(std::nullopt)), "tiny");
  EXPECT_EQ(run(engine->setActivePack("tiny")), "tiny");
  EXPECT_EQ(run(engine->setActivePack("other")).error().message, "MLX Qwen pack not found: other");

  run(engine->unloadModel());
  EXPECT_EQ(run(engine->activePackID()), std::nullopt);
  EXPECT_EQ(run(engine->setActivePack("tiny")).error(), QwenEngineError::modelNotReadyError());
  EXPECT_EQ(QwenEngineState::loadedPackName(), std::nullopt);
  EXPECT_EQ(QwenEngineState::packIdentityState().get(), std::nullopt);
}

TEST_F(QwenEngineTest, PreviewsTheMultilingualHeaderOfTheNamedLanguages) {
  EXPECT_EQ(run(engine->multilangHeaderPreview({"English"})), "model not loaded");
  load();
  const std::string two = run(engine->multilangHeaderPreview({" English\t", "FRENCH", "Klingon", ""}));
  // The real Qwen3 tokenizer's bytes; the transcript marker is a special token without any.
  EXPECT_EQ(two, "language English+French<151704>");
  EXPECT_EQ(run(engine->multilangHeaderPreview({"english", "french"})), two) << "names are trimmed and lower-cased";
  EXPECT_EQ(run(engine->multilangHeaderPreview({"Klingon"})), "language None<151704>");
  EXPECT_EQ(run(engine->multilangHeaderPreview({})), "language None<151704>");
  run(engine->unloadModel());
}

TEST_F(QwenEngineTest, TheSharedWholeClipRecogniserIsMadeOnceOverTheDictationTowers) {
  EXPECT_EQ(run(engine->sharedOfflineASR()).error(), QwenEngineError::modelNotReadyError());
  load();
  auto asr = run(engine->sharedOfflineASR());
  ASSERT_TRUE(asr) << asr.error().description();
  EXPECT_EQ((std::pair<const void*, const void*>((*asr)->decoder.get(), (*asr)->encoder.get())),
            engine->inference()->towerObjects());
  EXPECT_EQ(run(engine->sharedOfflineASR())->get(), asr->get());
  EXPECT_FALSE((*asr)->timingHead);  // the tiny decoder is not 2048 wide
  EXPECT_EQ((*asr)->packDirectory(), engine->inference()->packDirectory());
  EXPECT_EQ(logged("MEDIA-CAPTIONS: OfflineASR loaded: decoder ").size(), 1u);
  run(engine->unloadModel());
  EXPECT_EQ(run(engine->sharedOfflineASR()).error(), QwenEngineError::modelNotReadyError());
}

TEST_F(QwenEngineTest, MakesTheOneTranslationAdapterStoreOverTheBuiltInCatalogue) {
  const auto& store = engine->translationAdapters();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->root(), folder.path() / "translation-adapters");
  EXPECT_EQ(store->catalog(), TranslationAdapterCatalog::entries());
  MLXPackStore::setIncludeLabChannel(true);
  // Nothing is published yet: both entries are logged as unavailable and nothing is downloaded.
  EXPECT_TRUE(run(store->adapters(std::nullopt, {CaptionLanguage::english()})).empty());
  MLXPackStore::setIncludeLabChannel(false);
  EXPECT_EQ(logged("TRANSLATION-ADAPTERS: fr-en-133-step1600 unavailable: translation adapter fr-en-133-step1600 is not "
                   "published yet").size(), 1u);
  EXPECT_EQ(logged("TRANSLATION-ADAPTERS: pl-en-112-step20 unavailable").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(store->root()));
}

TEST_F(QwenEngineTest, APackFolderNamesItselfByItsFolder) {
  ASSERT_TRUE(suite->set(exportedPack().string(), Keys::pack));
  ASSERT_TRUE(suite->set(256, Keys::cacheLimitMB));
  load();
  EXPECT_EQ(InferenceService::cacheLimitBytes(), size_t(256) << 20);  // applied before the load
  EXPECT_EQ(run(engine->activePackID()), "pack");
  EXPECT_EQ(QwenEngineState::pauseFloorState().get(), std::nullopt);  // the pack has no pause rows
  EXPECT_EQ(QwenEngineState::leftContextSupportState().get(),
            "no context-row generator at " +
                (folder.path() / "packs" / "mlx-context-rows-linearn-r2-001" / "context-rows.safetensors").string());
  EXPECT_EQ(QwenEngineState::loadedPackName(), "pack");
  EXPECT_EQ(QwenEngineState::registryPackState().get(), std::nullopt);
  EXPECT_EQ(logged("ENGINE: loading "), (std::vector<std::string>{"ENGINE: loading pack " + exportedPack().string()}));
  // The threads it computes on, and where their count came from (the tests set TAMSEL_MX_THREADS).
  const mx::SystemInfo compute = mx::system_info();
  EXPECT_EQ(logged("ENGINE: mx "), (std::vector<std::string>{"ENGINE: mx " + compute.kernel_path + " kernels, " +
                                                             std::to_string(compute.threads) + " threads (" +
                                                             compute.threads_origin + "); " +
                                                             compute.blas_kernel()}));
}

TEST_F(QwenEngineTest, AFailedLoadReportsNoActivityAndPassesTheErrorOn) {
  std::mutex reportMutex;
  std::vector<std::optional<PackActivity>> reports;
  run(engine->setPackActivityReport([&](const std::optional<PackActivity>& activity) {
    std::lock_guard lock(reportMutex);
    reports.push_back(activity);
  }));
  ASSERT_TRUE(suite->set("missing", Keys::packID));
  auto failed = run(engine->loadModel());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, QwenEngineError::Kind::loadFailed);
  EXPECT_NE(failed.error().message.find("missing"), std::string::npos) << failed.error().message;
  {
    std::lock_guard lock(reportMutex);
    ASSERT_GE(reports.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<PackActivity::Failed>(reports[reports.size() - 2]->phase));
    EXPECT_EQ(reports.back(), std::nullopt);
  }
  EXPECT_EQ(run(engine->activePackID()), std::nullopt);
  // The checkpoint road needs the base model of the model cache, which a test machine does not have.
  ASSERT_TRUE(suite->set(folder.path().string() + "/none.safetensors", Keys::decoderWeights));
  EXPECT_FALSE(run(engine->loadModel()));
  EXPECT_EQ(engine->lastPackActivity(), std::nullopt);
  // A later load of a good pack works.
  suite->removeObject(Keys::decoderWeights);
  ASSERT_TRUE(suite->set("tiny", Keys::packID));
  load();
}

// A chosen pack folder that does not load is said once, with the folder, the file and the reason (a
// second load that fails the same way adds nothing), and the engine stays without a model until a
// good pack loads. The stamp the default pack's writer leaves
// (default-pack.json) is not the engine's to read: a broken one changes nothing.
TEST_F(QwenEngineTest, APackThatDoesNotLoadIsSaidOnceWithItsFolderFileAndReason) {
  namespace fs = std::filesystem;
  const auto write = [](const fs::path& path, const std::string& text) { std::ofstream(path) << text; };
  struct Breakage {
    const char* name;
    std::function<void(const fs::path&)> apply;
    const char* file;  // the file the message names
  };
  const Breakage breakages[] = {
      {"truncated",
       [](const fs::path& dir) { fs::resize_file(dir / "model.safetensors", fs::file_size(dir / "model.safetensors") / 2); },
       "model.safetensors"},
      {"no-weights", [](const fs::path& dir) { fs::remove(dir / "model.safetensors"); }, "model.safetensors"},
      {"no-vocabulary", [](const fs::path& dir) { fs::remove(dir / "vocab.json"); }, "vocab.json"},
      {"bad-load-config", [&](const fs::path& dir) { write(dir / "load-config.json", "{\"encoder_quant\": "); },
       "load-config.json"},
      {"chunk-outside",
       [&](const fs::path& dir) {
         fs::remove(dir / "model.safetensors");
         const std::string zeros(64, '0');
         write(dir / "layout.json",
               R"({"format": "tamsel-pack/2", "chunker": {"name": "fastcdc", "min": 1, "avg": 2, "max": 3, "level": 1,)"
               R"( "align": 16384}, "files": [{"path": "../model.safetensors", "size": 10, "sha256": ")" + zeros +
                   R"(", "chunks": [{"offset": 0, "length": 10, "sha256": ")" + zeros + R"("}]}]})");
       },
       "layout.json"},
  };
  for (const auto& breakage : breakages) {
    const fs::path dir = folder.path() / breakage.name;
    fs::copy(exportedPack(), dir, fs::copy_options::recursive);
    breakage.apply(dir);
    ASSERT_TRUE(suite->set(dir.string(), Keys::pack));
    log.clear();
    auto failed = run(engine->loadModel());
    ASSERT_FALSE(failed) << breakage.name;
    EXPECT_EQ(failed.error().kind, QwenEngineError::Kind::loadFailed);
    const std::string& reason = failed.error().message;
    EXPECT_NE(reason.find((dir / breakage.file).string()), std::string::npos) << breakage.name << ": " << reason;
    EXPECT_EQ(run(engine->loadModel()).error(), failed.error()) << "a second caller's load fails the same way";
    EXPECT_EQ(logged("ENGINE: pack "), (std::vector<std::string>{"ENGINE: pack " + dir.string() + " did not load: " + reason}))
        << breakage.name;
    EXPECT_EQ(run(engine->activePackID()), std::nullopt);
    EXPECT_EQ(QwenEngineState::loadedPackState().get(), std::nullopt);
  }
  const fs::path stamped = folder.path() / "bad-stamp";
  fs::copy(exportedPack(), stamped, fs::copy_options::recursive);
  write(stamped / "default-pack.json", "{\"recipe\": ");
  ASSERT_TRUE(suite->set(stamped.string(), Keys::pack));
  load();
  EXPECT_EQ(QwenEngineState::loadedPackState().get(), stamped);
}

TEST_F(QwenEngineTest, TwoCallersShareOneLoadAndCancellingTheWaiterCancelsIt) {
  auto first = platform::async::detached([this] { return engine->loadModel(); });
  auto second = platform::async::detached([this] { return engine->loadModel(); });
  EXPECT_TRUE(first.wait());
  EXPECT_TRUE(second.wait());
  EXPECT_EQ(constructions, 1);
  EXPECT_EQ(logged("ENGINE: loading ").size(), 1u);
  EXPECT_TRUE(run(engine->loadModel()));  // loaded: at once
  EXPECT_EQ(constructions, 1);

  run(engine->unloadModel());
  std::latch release(1);
  holdConstruction = &release;
  auto waiter = platform::async::detached([this] { return engine->loadModel(); });
  waitFor([&] { return constructions == 2; });
  waiter.cancel();
  release.count_down();
  auto cancelled = waiter.wait();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, QwenEngineError::Kind::cancelled);
  EXPECT_EQ(run(engine->activePackID()), std::nullopt);  // nothing half-loaded stays
  EXPECT_EQ(run(engine->createSession("", std::nullopt)).error(), QwenEngineError::modelNotReadyError());
  holdConstruction = nullptr;
  load();
  EXPECT_EQ(run(engine->activePackID()), "tiny");
}

TEST_F(QwenEngineTest, SessionsTakeLanguagesFeedFinishAndAbandon) {
  EXPECT_EQ(run(engine->createSession("", std::nullopt)).error(), QwenEngineError::modelNotReadyError());
  load();
  struct Case {
    std::optional<std::string> language;
    bool accepted;
  };
  for (const Case& c : {Case{std::nullopt, true}, Case{"", true}, Case{"   ", true}, Case{" English ", true},
                        Case{"FRENCH", true}, Case{"klingon", false}}) {
    auto created = run(engine->createSession("", c.language));
    EXPECT_EQ(created.has_value(), c.accepted) << c.language.value_or("(none)");
    if (created) run(engine->abandonSession(*created));
  }
  EXPECT_EQ(run(engine->createSession("", "klingon")).error(),
            QwenEngineError::make(QwenEngineError::Kind::unsupportedLanguage, "Unsupported language: klingon"));
  EXPECT_EQ(gate.state().interactiveSessions, 0);

  const StreamingSession dictation = session(" English ");
  EXPECT_EQ(gate.state().interactiveSessions, 1);
  std::vector<StreamingUpdate> sunk;
  run(engine->setPartialSink(dictation, [&](const StreamingUpdate& update) { sunk.push_back(update); }));
  run(engine->setPartialSink(StreamingSession{"nobody"}, [](const StreamingUpdate&) { ADD_FAILURE(); }));
  EXPECT_EQ(logged("ENGINE: setPartialSink for unknown session nobody").size(), 1u);
  for (int piece = 0; piece < 4; ++piece) {
    auto fed = run(piece < 3 ? engine->feed(dictation, noise(4000, piece)) : engine->feedFinalizing(dictation, noise(4000, piece)));
    ASSERT_TRUE(fed) << fed.error().description();
    ASSERT_TRUE(fed->has_value());
    EXPECT_LE((*fed)->frozenUTF16, int64_t((*fed)->text.size()));
  }
  EXPECT_EQ(sunk.size(), 4u);
  auto result = run(engine->finish(dictation));
  ASSERT_TRUE(result) << result.error().description();
  EXPECT_EQ(result->correctionSessionId, dictation.id);
  // The finish's stages, once.
  const auto finished = logged("ENGINE: finish session=" + dictation.id.substr(0, 8) + " ");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_TRUE(std::regex_match(finished[0], std::regex(R"(.* waited \d+ ms behind the feeds, ran \d+ ms \(\d+ pulses\); -?\d+ tokens written )"
                                                      R"(after the end was asked; final pass: encoder \d+ rows \(\d+ handed\) \d+ ms, )"
                                                      R"(decoder \d+ prefill rows, \d+ one-row steps, \d+ heads \d+ ms, )"
                                                      R"(drain \d+ rounds \(\d+ tokens\) \d+ ms; \d+ rewound tokens revised in the dictation)")))
      << finished[0];
  EXPECT_EQ(gate.state(), (ModelGate::State{false, 0, 0, 0}));

  // A finished or unknown session is not found; abandoning it does nothing.
  EXPECT_EQ(run(engine->finish(dictation)).error().kind, QwenEngineError::Kind::sessionNotFound);
  EXPECT_EQ(run(engine->feed(dictation, noise(160, 9))).error().kind, QwenEngineError::Kind::sessionNotFound);
  run(engine->abandonSession(dictation));
  EXPECT_EQ(gate.state().interactiveSessions, 0);

  const StreamingSession abandoned = session();
  ASSERT_TRUE(run(engine->feed(abandoned, noise(1600, 3))));
  run(engine->abandonSession(abandoned));
  EXPECT_EQ(run(engine->openSessions()), 0u);
  EXPECT_EQ(run(engine->feed(abandoned, noise(160, 9))).error().kind, QwenEngineError::Kind::sessionNotFound);
  EXPECT_EQ(gate.state().interactiveSessions, 0);
}

TEST_F(QwenEngineTest, IntegrationSessionsPinTheirLanguageBeforeAudioAndCountNoVocabulary) {
  EXPECT_EQ(run(engine->createIntegrationSession(false, "Phone")).error(), QwenEngineError::modelNotReadyError());
  EXPECT_EQ(run(engine->statsModel()), std::nullopt);
  EXPECT_EQ(run(engine->streamingCaptionService()).error(), QwenEngineError::modelNotReadyError());
  load();
  std::vector<std::string> counted;
  run(engine->setFinalTextHook([&](const std::string& text) { counted.push_back(text); }));

  auto linked = run(engine->createIntegrationSession(false, "Phone"));
  ASSERT_TRUE(linked) << linked.error().description();
  EXPECT_EQ(logged("ENGINE: session=" + linked->id.substr(0, 8)).at(0).ends_with(" client=Phone"), true);
  EXPECT_EQ(run(engine->setLanguage(*linked, "klingon")).error().kind, QwenEngineError::Kind::unsupportedLanguage);
  EXPECT_TRUE(run(engine->setLanguage(*linked, "English")));
  EXPECT_TRUE(run(engine->setLanguage(*linked, std::nullopt)));
  EXPECT_EQ(gate.state().interactiveSessions, 1);  // a rebuilt driver keeps the session's one hold
  auto fed = run(engine->feed(*linked, noise(4000, 1)));
  ASSERT_TRUE(fed && *fed);
  EXPECT_EQ((*fed)->audioSamples, 4000);
  EXPECT_TRUE((*fed)->pulses);
  ASSERT_TRUE((*fed)->sched);
  EXPECT_EQ((*fed)->sched->queuedSamples, 4000u);
  EXPECT_EQ((*fed)->sched->lastPulseSamples, 5120u);  // the default 32-frame pulse
  EXPECT_EQ(std::int64_t((*fed)->sched->pulseCount), *(*fed)->pulses);
  EXPECT_FALSE((*fed)->sched->adaptive);  // the catch-up is off unless its setting is stored on
  // Once audio is in, the language stays.
  EXPECT_EQ(run(engine->setLanguage(*linked, "English")).error().kind, QwenEngineError::Kind::recognition);
  EXPECT_EQ(run(engine->setLanguage(StreamingSession{"nobody"}, "English")).error().kind,
            QwenEngineError::Kind::sessionNotFound);
  ASSERT_TRUE(run(engine->finish(*linked)));
  EXPECT_EQ(gate.state().interactiveSessions, 0);
  // A language given at the start: no session for one the engine does not know.
  EXPECT_EQ(run(engine->createIntegrationSession(false, "Phone", "klingon")).error().kind,
            QwenEngineError::Kind::unsupportedLanguage);
  EXPECT_EQ(gate.state().interactiveSessions, 0);
  auto english = run(engine->createIntegrationSession(false, "Phone", "English"));
  ASSERT_TRUE(english) << english.error().description();
  run(engine->abandonSession(*english));
  EXPECT_EQ(gate.state().interactiveSessions, 0);

  // The application's own dictations count their vocabulary; the tiny pack's text may be empty, so
  // only a non-empty final text must have reached the hook.
  const StreamingSession own = session();
  ASSERT_TRUE(run(engine->feed(own, noise(4000, 2))));
  auto ownResult = run(engine->finish(own));
  ASSERT_TRUE(ownResult);
  EXPECT_EQ(counted, ownResult->text.empty() ? std::vector<std::string>{} : std::vector<std::string>{ownResult->text});

  const auto model = run(engine->statsModel());
  ASSERT_TRUE(model);
  EXPECT_EQ(model->pack.id, "tiny");
  EXPECT_EQ(model->pack.path, (folder.path() / "packs" / "tiny-1").string());
  EXPECT_EQ(model->pack.decoderQuant, engine->inference()->decoderQuant().description());
  EXPECT_FALSE(model->timingHead);
}

TEST_F(QwenEngineTest, AClipIsHeardAtOnceWithTheTimesOfItsWords) {
  EXPECT_EQ(run(engine->transcribeClipTimed(noise(1600, 1))).error(), QwenEngineError::modelNotReadyError());
  load();
  auto heard = run(engine->transcribeClipTimed(noise(40000, 2)));  // 2.5 s, the last piece short
  ASSERT_TRUE(heard) << heard.error().description();
  std::string joined;
  double previous = 0;
  for (const ClipWord& word : heard->words) {
    EXPECT_GE(word.seconds, previous);  // never negative, in spoken order
    EXPECT_LE(word.seconds, 2.5);
    previous = word.seconds;
    joined += (joined.empty() ? "" : " ") + word.word;
  }
  std::string normalised;
  TimedClipText again;
  again.observe(heard->text, 2.5, 0);
  for (const ClipWord& word : again.words) normalised += (normalised.empty() ? "" : " ") + word.word;
  EXPECT_EQ(joined, normalised);  // the words are the final transcript's
  EXPECT_EQ(gate.state(), (ModelGate::State{false, 0, 0, 0}));  // the session is gone, and its holds
  EXPECT_EQ(run(engine->openSessions()), 0u);
  EXPECT_TRUE(asked.empty());  // nothing recorded
}

TEST_F(QwenEngineTest, AnOpenDictationHoldsBackBackgroundWorkAndUnloadEndsEveryHold) {
  load();
  const StreamingSession one = session(), two = session();
  EXPECT_EQ(gate.state().interactiveSessions, 2);
  std::atomic<bool> ran = false;
  std::thread batch([&] { gate.background([&] { ran = true; }); });
  waitFor([&] { return gate.backgroundWaiting() == 1; });
  ASSERT_TRUE(run(engine->feed(one, noise(3200, 1))));  // feeds go on meanwhile
  EXPECT_FALSE(ran);
  ASSERT_TRUE(run(engine->finish(one)));
  EXPECT_FALSE(ran);  // the second session is still open
  run(engine->unloadModel());
  batch.join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(gate.state(), (ModelGate::State{false, 0, 0, 0}));
  // The session that was open is never fed into the unloaded model.
  EXPECT_EQ(run(engine->feed(two, noise(160, 2))).error().kind, QwenEngineError::Kind::sessionNotFound);
  EXPECT_EQ(run(engine->finish(two)).error().kind, QwenEngineError::Kind::sessionNotFound);
}

// Dictations primed with a voiced history: after a load the warm-up builds that primer's scaffold in
// the background, so the next dictation adopts it instead of building its own.
class PrimedQwenEngineTest : public QwenEngineTest {
 protected:
  void SetUp() override {
    QwenEngineTest::SetUp();
    if (!pack_->qwen3Tokenizer()) GTEST_SKIP() << "the Qwen3 tokenizer data is not installed (scripts/setup installs it)";
    QwenEngineEnvironment primed = environment();
    primed.dictationPrimer = [this](std::span<const ASRLanguage> languages) {
      askedLanguages.emplace_back(languages.begin(), languages.end());
      return LivePrimer{LivePrimer::History{.text = "hello there", .audio = noise(16000, 7)}};
    };
    engine = std::make_unique<QwenEngine>(std::move(primed));
  }
  void dictate(const StreamingSession& dictation) {
    ASSERT_TRUE(run(engine->feed(dictation, noise(8000, 5))));
    ASSERT_TRUE(run(engine->finish(dictation)));
  }
  std::vector<std::vector<ASRLanguage>> askedLanguages;
};

TEST_F(PrimedQwenEngineTest, ThePrimerIsAskedForTheSessionsLanguagesAndTheCacheFollowsItsSetting) {
  ASSERT_TRUE(suite->set(std::vector<std::string>{"English", "German"}, ChosenLanguages::key));
  load();
  run(engine->primerWarmUp());
  const InferenceService& service = *engine->inference();
  askedLanguages.clear();
  dictate(session());  // detected: the chosen languages
  dictate(session("french"));
  ASSERT_TRUE(suite->set(false, Keys::primerCache));
  dictate(session());
  EXPECT_FALSE(service.primerCacheEnabled());
  const auto named = [](const char* name) { return *ASRLanguage::fromRawValue(name); };
  EXPECT_EQ(askedLanguages, (std::vector<std::vector<ASRLanguage>>{
                                {named("english"), named("german")}, {named("french")}, {named("english"), named("german")}}));
  ASSERT_TRUE(suite->set(true, Keys::primerCache));
  dictate(session());
  EXPECT_TRUE(service.primerCacheEnabled());
}

TEST_F(PrimedQwenEngineTest, TheWarmUpAfterALoadGivesTheNextDictationItsScaffold) {
  load();
  run(engine->primerWarmUp());
  const InferenceService& service = *engine->inference();
  EXPECT_EQ(service.primerCache().scaffoldHits(), 0);
  const StreamingSession dictation = session();
  EXPECT_TRUE(service.lastPrimerReuse.rows);
  EXPECT_TRUE(service.lastPrimerReuse.scaffold);
  EXPECT_EQ(service.primerCache().scaffoldHits(), 1);
  dictate(dictation);
  EXPECT_EQ(gate.state(), (ModelGate::State{false, 0, 0, 0}));
}

TEST_F(PrimedQwenEngineTest, ADictationOpenedFirstIsNotHeldUpByTheWarmUp) {
  gate.beginInteractive();  // a dictation already open when the load ends
  load();
  waitFor([&] { return gate.backgroundWaiting() == 1; });
  const InferenceService& service = *engine->inference();
  const StreamingSession first = session();
  EXPECT_FALSE(service.lastPrimerReuse.scaffold);  // nothing warmed yet: it builds its own
  dictate(first);
  EXPECT_EQ(gate.backgroundWaiting(), 1);  // still waiting for the open dictation
  gate.endInteractive();
  run(engine->primerWarmUp());
  EXPECT_EQ(gate.state(), (ModelGate::State{false, 0, 0, 0}));
  const StreamingSession next = session();
  EXPECT_TRUE(service.lastPrimerReuse.scaffold);
  dictate(next);
}

TEST_F(QwenEngineTest, LeftContextStatuses) {
  load();
  EXPECT_EQ(run(engine->setLeftContext(StreamingSession{"nobody"}, "Dear")), "unused: no session");

  // Without a context-row generator the rebuild fails: the session goes on without context.
  const StreamingSession plain = session();
  const auto generator = folder.path() / "generator.safetensors";
  ASSERT_TRUE(suite->set(generator.string(), Keys::leftContextGenerator));
  EXPECT_EQ(run(engine->setLeftContext(plain, "Dear Sam,")), "unused: no context-row generator at " + generator.string());
  EXPECT_EQ(logged("LEFTCTX: "), (std::vector<std::string>{"LEFTCTX: session=" + plain.id.substr(0, 8) +
                                                             " rebuild failed (no context-row generator at " +
                                                             generator.string() + "); without context"}));
  ASSERT_TRUE(run(engine->feed(plain, noise(3200, 4))));
  EXPECT_EQ(gate.state().interactiveSessions, 1);

  // A file that is no generator is refused by the load; a real one gives the session its rows.
  std::ofstream(generator) << "rows";
  const StreamingSession primed = session();
  const std::string refused = run(engine->setLeftContext(primed, "Dear Sam,"));
  EXPECT_TRUE(refused.starts_with("unused: ") && refused.find(generator.string()) != std::string::npos) << refused;
  ASSERT_TRUE(ContextRowGenerator::table(1, std::vector<int32_t>{}, mx::zeros({64}, mx::float32)).save(generator));
  EXPECT_EQ(run(engine->setLeftContext(primed, "Dear Sam,")), "used: 9 bytes before the caret");
  ASSERT_TRUE(run(engine->feed(primed, noise(3200, 5))));
  EXPECT_EQ(run(engine->setLeftContext(primed, "Dear Sam,")), "unused: audio already fed");
  EXPECT_EQ(gate.state().interactiveSessions, 2);
  ASSERT_TRUE(run(engine->finish(primed)));
  ASSERT_TRUE(run(engine->finish(plain)));
  EXPECT_EQ(gate.state().interactiveSessions, 0);
}

TEST_F(QwenEngineTest, ASwitchWaitsForTheRunningDictationAndItsHolders) {
  load();
  std::vector<std::string> holderCalls;
  run(engine->addHolder({"link",
                         [&]() -> Async<void> {
                           holderCalls.push_back("release");
                           co_return;
                         },
                         [&]() -> Async<void> {
                           holderCalls.push_back("resume");
                           co_return;
                         }}));
  // The chosen pack is already in use: nothing to switch.
  EXPECT_EQ(run(engine->switchToChosenPack()), "tiny");
  EXPECT_TRUE(holderCalls.empty());

  const StreamingSession dictation = session();
  ASSERT_TRUE(run(engine->feed(dictation, noise(3200, 6))));
  ASSERT_TRUE(suite->set(exportedPack().string(), Keys::pack));
  auto switched = platform::async::detached([this] { return engine->switchToChosenPack(); });
  waitFor([&] { return run(engine->swapping()); });
  EXPECT_EQ(run(engine->createSession("", std::nullopt)).error(), QwenEngineError::modelNotReadyError());
  ASSERT_TRUE(run(engine->feed(dictation, noise(3200, 7))));  // still on the first model
  EXPECT_FALSE(switched.isFinished());
  EXPECT_TRUE(holderCalls.empty());
  ASSERT_TRUE(run(engine->finish(dictation)));

  auto result = switched.wait();
  ASSERT_TRUE(result) << result.error().description();
  EXPECT_EQ(*result, "pack");
  EXPECT_EQ(holderCalls, (std::vector<std::string>{"release", "resume"}));
  EXPECT_FALSE(run(engine->swapping()));
  run(engine->waitForSwap());
  EXPECT_EQ(QwenEngineState::loadedPackName(), "pack");
  EXPECT_EQ(QwenEngineState::registryPackState().get(), std::nullopt);
  const StreamingSession after = session();
  ASSERT_TRUE(run(engine->feed(after, noise(1600, 8))));
  ASSERT_TRUE(run(engine->finish(after)));
}

// The active dictation mod is admitted against the loaded pack before it is applied: one made for another
// pack is logged and left out, and the dictation goes on without it.
TEST_F(QwenEngineTest, AModMadeForAnotherPackIsRefusedAndTheDictationGoesOnWithoutIt) {
  const auto mod = folder.path() / "mods" / "radio";
  std::filesystem::create_directories(mod);
  const std::string header = nlohmann::json{{"__metadata__", {{"tamsel_base_pack", "mlx-q8"},
                                                              {"tamsel_base_weights_sha256", std::string(64, 'b')}}}}
                                 .dump();
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[size_t(i)] = char((header.size() >> (8 * i)) & 0xff);
  std::ofstream(mod / "adapter.safetensors", std::ios::binary) << bytes + header;
  std::filesystem::create_directory_symlink(mod, folder.path() / "mods" / "active");
  load();
  const StreamingSession dictation = session();
  const auto refused = logged("MODS: dictating without ");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_TRUE(refused[0].starts_with("MODS: dictating without " + mod.string() + ": mod radio refused on tiny@"))
      << refused[0];
  EXPECT_NE(refused[0].find("made for mlx-q8"), std::string::npos) << refused[0];
  ASSERT_TRUE(run(engine->feed(dictation, noise(3200, 11))));
  ASSERT_TRUE(run(engine->finish(dictation)));
}

TEST_F(QwenEngineTest, ARecordedDictationWritesItsFolderWithRouteMacos) {
  load();
  recordings = folder.path() / "recordings";
  const StreamingSession dictation = session("english");
  ASSERT_TRUE(run(engine->feed(dictation, noise(8000, 10))));
  ASSERT_TRUE(run(engine->finish(dictation)));
  // The recording's queue writes the files; its records are all queued by now.
  std::vector<std::filesystem::path> sessions;
  waitFor([&] {
    sessions.clear();
    if (!std::filesystem::exists(*recordings)) return false;
    for (const auto& day : std::filesystem::directory_iterator(*recordings))
      for (const auto& stamp : std::filesystem::directory_iterator(day)) sessions.push_back(stamp.path());
    if (sessions.size() != 1 || !std::filesystem::exists(sessions[0] / "events.jsonl")) return false;
    std::ifstream events(sessions[0] / "events.jsonl");
    std::string text((std::istreambuf_iterator<char>(events)), {});
    return text.find("\"kind\":\"end\"") != std::string::npos;
  });
  std::ifstream events(sessions[0] / "events.jsonl");
  std::string first;
  std::getline(events, first);
  EXPECT_NE(first.find("\"route\":\"macos\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"build\":\"test build\""), std::string::npos) << first;
  EXPECT_TRUE(std::filesystem::exists(sessions[0] / "audio.wav"));
  EXPECT_EQ(asked, std::vector<std::string>{dictation.id});
}

TEST_F(QwenEngineTest, AnOpenedRecordingIsHandedOnAndItsAbandonToo) {
  std::vector<std::pair<std::string, std::string>> opened;
  std::vector<std::pair<std::string, bool>> abandoned;
  std::shared_ptr<DictationRecording> handed;
  auto made = environment();
  made.recordingOpened = [&](const std::string& key, const std::string& inference, std::shared_ptr<DictationRecording> r) {
    opened.emplace_back(key, inference);
    handed = std::move(r);
  };
  made.recordingAbandoned = [&](const std::string& key, bool ended) { abandoned.emplace_back(key, ended); };
  engine = std::make_unique<QwenEngine>(std::move(made));
  load();
  recordings = folder.path() / "recordings";
  const StreamingSession dictation = session("english");
  ASSERT_TRUE(run(engine->feed(dictation, noise(3200, 10))));
  ASSERT_TRUE(run(engine->feed(dictation, noise(3200, 11))));
  ASSERT_EQ(opened.size(), 1u) << "asked once, on the first audio";
  EXPECT_EQ(opened[0].first, dictation.id);
  EXPECT_EQ(opened[0].second, dictation.id) << "the driver's id, unchanged without a left context";
  ASSERT_TRUE(handed);
  run(engine->abandonSession(dictation));
  EXPECT_EQ(abandoned, (std::vector<std::pair<std::string, bool>>{{dictation.id, false}}));
  handed->close();
}

}  // namespace
}  // namespace tamsel::engine::adapter
