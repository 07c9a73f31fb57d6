// The streaming captioner over a streaming service on tiny random towers with a random timing head
// (word times, hence commit lines): the pulse schedule and session continuation across windows,
// segments of adjoining windows, the translation lane, cancellation, failing reads, stop lines, the
// report, creation errors and the shelf. Caption quality needs a real pack (README).
#include "engine/captions/streaming_captioner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/captions/tests/caption_drain.h"
#include "engine/streaming/tests/tiny_service.h"
#include "mx/io/safetensors.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/eventually.h"

namespace tamsel::engine {
namespace {

using testing::drain;
using testing::kRate;

// A token map in which every ordinary id is a word (every fifth one ending a sentence) and the
// languages' names are their own tokens, so that random decoding writes timed words.
void writeWordVocabulary(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::map<int32_t, std::string> names;
  for (const ASRLanguage language : ASRLanguage::allCases())
    if (language.nameTokens().size() == 1) names[language.nameTokens()[0]] = "\u0120" + language.displayName();
  nlohmann::json vocab = nlohmann::json::object();
  for (int32_t id = 0; id < 151643; ++id) {
    std::string token = id == ASRLanguage::headerWordToken ? "language"
                        : names.contains(id)               ? names[id]
                        : id % 5 == 0                      ? "\u0120w" + std::to_string(id) + "."
                                                           : "\u0120w" + std::to_string(id);
    vocab[token] = id;
  }
  std::ofstream(dir / "vocab.json") << vocab.dump();
  std::ofstream(dir / "merges.txt") << "#version: 0.2\n";
}

// The source audio: every read is recorded; reads can fail from a given read on, or whenever they
// begin before a given sample (audio the source no longer holds).
class ScriptedSource final : public PCMSource {
 public:
  explicit ScriptedSource(std::shared_ptr<const PCMBuffer> pcm) : pcm_(std::move(pcm)) {}
  int64_t count() const override { return pcm_->count(); }
  std::expected<std::vector<float>, CaptionError> samples(int64_t begin, int64_t end) const override {
    std::lock_guard lock(lock_);
    reads_.emplace_back(begin, end);
    if (std::ssize(reads_) > failFromRead || begin < holdsFrom) return std::unexpected(CaptionError{"read failed"});
    return pcm_->samples(begin, end);
  }
  // The reads longer than one sample (the warm-up probe reads one).
  std::vector<std::pair<int64_t, int64_t>> appended() const {
    std::lock_guard lock(lock_);
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const auto& read : reads_)
      if (read.second - read.first > 1) out.push_back(read);
    return out;
  }
  int64_t failFromRead = INT64_MAX;
  int64_t holdsFrom = 0;

 private:
  std::shared_ptr<const PCMBuffer> pcm_;
  mutable std::mutex lock_;
  mutable std::vector<std::pair<int64_t, int64_t>> reads_;
};

class Lines {
 public:
  StreamingCaptioner::Sink sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(lock_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> starting(std::string_view prefix) const {
    std::lock_guard lock(lock_);
    std::vector<std::string> out;
    for (const auto& line : lines_)
      if (line.starts_with(prefix)) out.push_back(line);
    return out;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

class StreamingCaptionerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new platform::testing::TempFolder("streaming-captioner");
    writeWordVocabulary(folder->path() / "words");
    ::testing::internal::CaptureStderr();
    auto made = InferenceService::make(testing::tinyTowers(64), {.vocab = folder->path() / "words" / "vocab.json"},
                                       platform::Clock::monotonic());
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(made) << description(made.error());
    service = made->release();
    service->makeTracker = [] { return testing::alwaysVoicedTracker(); };
    // A random head for 64-wide decoder states (128-wide word queries) and 64-wide encoder rows.
    const std::string command = std::string(TAMSEL_PYTHON) + " " + platform::testing::sourcePath("engine/timing/tests/timing_head_reference.py") + " '" + folder->path().string() +
                                "' 5 1 2 128 64 24 32 32 64 > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto head = TimingHead::load(folder->path() / "head.safetensors");
    ASSERT_TRUE(head) << head.error().description();
    timingHead = new std::shared_ptr<const TimingHead>(std::make_shared<const TimingHead>(std::move(*head)));
    std::vector<float> audio(static_cast<size_t>(40 * kRate));
    for (size_t i = 0; i < audio.size(); ++i)
      audio[i] = 0.3f * std::sin(0.031f * static_cast<float>(i)) * std::sin(0.00021f * static_cast<float>(i));
    pcm = new std::shared_ptr<const PCMBuffer>(std::make_shared<const PCMBuffer>(std::move(audio)));
    gate = new ModelGate(platform::Clock::monotonic());
  }
  static void TearDownTestSuite() {
    delete gate;
    delete pcm;
    delete timingHead;
    delete service;
    delete folder;
  }
  void SetUp() override {
    ASSERT_NE(service, nullptr);
    service->timingHead = *timingHead;
  }
  void TearDown() override { service->sessions().clear(); }

  static StreamingCaptionerConfig config(std::optional<std::string> target = std::nullopt) {
    StreamingCaptionerConfig c;
    c.sourceLanguage = CaptionLanguage{"English"};
    if (target) c.target = CaptionLanguage{*target};
    c.maxWordsPerSecond.reset();  // random words come at any rate
    c.maxTokensPerPulse = 24;
    return c;
  }
  std::shared_ptr<StreamingCaptioner> captioner(StreamingCaptionerConfig c, std::vector<RoutedAdapter> adapters = {}) {
    auto made = StreamingCaptioner::make(*service, std::move(adapters), std::move(c), nullptr, *gate);
    made->workLog = work.sink();
    made->streamingLog = log.sink();
    return made;
  }
  static std::shared_ptr<ScriptedSource> source() { return std::make_shared<ScriptedSource>(*pcm); }
  // One window to its end; the run's thread is waited for before returning.
  static testing::Drained window(const std::shared_ptr<StreamingCaptioner>& captioner,
                                 const std::shared_ptr<ScriptedSource>& from, int64_t start, std::optional<int64_t> end,
                                 long holders = 1) {
    std::vector<platform::async::AsyncStream<CaptionedSegment>> streams;
    streams.push_back(captioner->captions(from, start, end));
    auto got = drain(std::move(streams));
    settle(captioner, holders);
    return got[0];
  }
  // The run thread holds the captioner until it has ended; `holders` are the test's own references.
  static void settle(const std::shared_ptr<StreamingCaptioner>& captioner, long holders = 1) {
    ASSERT_TRUE(platform::testing::eventually([&] { return captioner.use_count() <= holders; }, std::chrono::seconds(120)));
    ASSERT_EQ(captioner.use_count(), holders) << "a run still runs";
  }

  static inline platform::testing::TempFolder* folder = nullptr;
  static inline InferenceService* service = nullptr;
  static inline std::shared_ptr<const TimingHead>* timingHead = nullptr;
  static inline std::shared_ptr<const PCMBuffer>* pcm = nullptr;
  static inline ModelGate* gate = nullptr;
  Lines work, log;
};

using Reads = std::vector<std::pair<int64_t, int64_t>>;

TEST_F(StreamingCaptionerTest, AdjoiningWindowsContinueOneSessionOnThePulseSchedule) {
  auto c = captioner(config("German"));
  const auto audio = source();
  const int64_t s = 4 * kRate;
  const auto first = window(c, audio, s, s + 25 * kRate);
  ASSERT_FALSE(first.error) << *first.error;
  // Warm-up from s − 3 s; the first pulse to s + 2 s fed to s + 5 s; then 10 s pulses fed 3 s beyond.
  EXPECT_EQ(
      audio->appended(),
      (Reads{{1 * kRate, 9 * kRate}, {9 * kRate, 19 * kRate}, {19 * kRate, 29 * kRate}, {29 * kRate, 32 * kRate}}));
  auto pulses = work.starting("PULSE ");
  ASSERT_EQ(pulses.size(), 4u);
  EXPECT_TRUE(pulses[0].starts_with("PULSE 1 to 6.00 s, lanes 0")) << pulses[0];
  EXPECT_TRUE(pulses[3].starts_with("PULSE 4 to 29.00 s")) << pulses[3];
  const auto session = c->sessionID();
  ASSERT_TRUE(session) << "a window ending before the source's end leaves the session open";
  EXPECT_EQ(log.starting("STREAMING-CAPTIONS: session at "),
            std::vector<std::string>{
                "STREAMING-CAPTIONS: session at 4.0 s (audio from 1.0 s), source English, target German"});
  ASSERT_EQ(log.starting("STREAMING-CAPTIONS: translation lane ").size(), 1u);
  EXPECT_EQ(log.starting("STREAMING-CAPTIONS: translation lane ")[0],
            "STREAMING-CAPTIONS: translation lane 1 English \u2192 German adapter none");

  // 100 samples after the last target: the same session, reading on from what was fed.
  const auto second = window(c, audio, 29 * kRate + 100, std::nullopt);
  ASSERT_FALSE(second.error) << *second.error;
  EXPECT_EQ(audio->appended().at(4), (std::pair<int64_t, int64_t>{32 * kRate, 40 * kRate}));
  EXPECT_EQ(log.starting("STREAMING-CAPTIONS: session at ").size(), 1u) << "no new session";
  EXPECT_FALSE(c->sessionID()) << "the final pulse at the source's end drops the session";
  EXPECT_TRUE(service->sessions().empty());
  pulses = work.starting("PULSE ");
  EXPECT_TRUE(pulses.back().starts_with("PULSE 6 to 40.00 s, lanes 0,1")) << pulses.back();

  // Segments of both windows: in order, indices from 0 on, never overlapping or repeating.
  std::vector<CaptionedSegment> all = first.segments;
  all.insert(all.end(), second.segments.begin(), second.segments.end());
  ASSERT_FALSE(all.empty()) << "every id is a word: the final pulse commits what was timed";
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].source.index, static_cast<int64_t>(i));
    EXPECT_GE(all[i].source.range.start, s - 3 * kRate);
    if (i > 0) {
      EXPECT_GE(all[i].source.range.start, all[i - 1].source.range.end) << i;
    }
    ASSERT_EQ(all[i].translations.size(), 1u);
    EXPECT_EQ(all[i].translations[0].language.name, "German");
    EXPECT_EQ(all[i].source.language->name, "English");
  }
  EXPECT_EQ(work.starting("SEGMENT [").size(), all.size());
  EXPECT_EQ(work.starting("STREAM window fed ").size(), 2u);

  // The report and lag samples: one sample per pulse; routes counted since creation.
  EXPECT_EQ(c->lag().size(), 6u);
  const CaptionWindowReport report = c->report();
  EXPECT_EQ(report.batches, 2);
  EXPECT_EQ(report.wordTiming, "timing head (streaming lanes, file mode)");
  ASSERT_TRUE(report.translation);
  int64_t routed = 0;
  for (const auto& count : *report.translation) {
    routed += count.segments;
    EXPECT_EQ(count.route.prompt, "noSystem");
    EXPECT_EQ(count.route.source->name, "English");
  }
  const auto translated = std::count_if(all.begin(), all.end(),
                                        [](const auto& segment) { return segment.translations[0].route.has_value(); });
  EXPECT_EQ(routed, translated);
}

TEST_F(StreamingCaptionerTest, AWindowTwoHundredSamplesAwayOpensANewSession) {
  auto c = captioner(config());
  const auto audio = source();
  ASSERT_FALSE(window(c, audio, 0, 5 * kRate).error);
  const auto first = c->sessionID();
  ASSERT_TRUE(first);
  // The first window from 0 has no warm-up: [0, 5 s) then [5 s, 8 s).
  EXPECT_EQ(audio->appended(), (Reads{{0, 5 * kRate}, {5 * kRate, 8 * kRate}}));
  ASSERT_FALSE(window(c, audio, 5 * kRate + 200, 10 * kRate).error);
  ASSERT_TRUE(c->sessionID());
  EXPECT_NE(*c->sessionID(), *first);
  EXPECT_FALSE(service->sessions().contains(*first)) << "the old session is removed";
  EXPECT_EQ(audio->appended().at(2), (std::pair<int64_t, int64_t>{2 * kRate + 200, 10 * kRate + 200}));
  // reset() forgets the session; a second reset does nothing.
  c->reset();
  EXPECT_FALSE(c->sessionID());
  EXPECT_TRUE(service->sessions().empty());
  c->reset();
}

TEST_F(StreamingCaptionerTest, AFailingWarmUpProbeOpensTheSessionAtTheWindowStart) {
  auto c = captioner(config());
  const auto audio = source();
  audio->holdsFrom = 10 * kRate;  // older audio is gone
  ASSERT_FALSE(window(c, audio, 10 * kRate, 12 * kRate).error);
  EXPECT_EQ(audio->appended().front(), (std::pair<int64_t, int64_t>{10 * kRate, 15 * kRate}));
  EXPECT_EQ(log.starting("STREAMING-CAPTIONS: session at ")[0],
            "STREAMING-CAPTIONS: session at 10.0 s (audio from 10.0 s), source English, target none");
}

TEST_F(StreamingCaptionerTest, AFailingReadEndsTheWindowWithItsErrorAfterTheSummary) {
  auto c = captioner(config());
  const auto audio = source();
  audio->failFromRead = 2;  // the probe, the first pulse's read, then the failure
  const auto got = window(c, audio, 4 * kRate, 30 * kRate);
  ASSERT_TRUE(got.error);
  EXPECT_EQ(*got.error, "read failed");
  EXPECT_EQ(work.starting("PULSE ").size(), 1u);
  const auto summaries = work.starting("STREAM window fed ");
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_TRUE(summaries[0].find(", 1 pulses:") != std::string::npos) << summaries[0];
  EXPECT_EQ(work.starting("SEGMENT [").size(), got.segments.size()) << "segments already yielded stay delivered";
}

TEST_F(StreamingCaptionerTest, CancellingDuringAPulseDropsItsSegmentsAndTheSession) {
  auto c = captioner(config());
  std::promise<void> inPulse, dropped;
  auto droppedFuture = dropped.get_future().share();
  std::once_flag once;
  c->trace = [&](const std::string&) {
    std::call_once(once, [&] {
      inPulse.set_value();
      droppedFuture.wait();
    });
  };
  std::optional<platform::async::AsyncStream<CaptionedSegment>> stream = c->captions(source(), 4 * kRate, std::nullopt);
  inPulse.get_future().wait();
  stream.reset();  // the reader is gone
  dropped.set_value();
  settle(c);
  EXPECT_TRUE(work.starting("SEGMENT [").empty());
  EXPECT_EQ(work.starting("STREAM window cancelled: session dropped").size(), 1u);
  EXPECT_EQ(work.starting("STREAM window fed ").size(), 1u);
  EXPECT_FALSE(c->sessionID());
  EXPECT_TRUE(service->sessions().empty());
}

TEST_F(StreamingCaptionerTest, AResetDuringAPulseLeavesTheSessionToTheRunUntilItsStepEnds) {
  auto c = captioner(config());
  std::promise<void> inPulse, resetDone;
  auto resetFuture = resetDone.get_future().share();
  std::once_flag once;
  c->trace = [&](const std::string&) {
    std::call_once(once, [&] {
      inPulse.set_value();
      resetFuture.wait();
    });
  };
  std::vector<platform::async::AsyncStream<CaptionedSegment>> streams;
  streams.push_back(c->captions(source(), 4 * kRate, std::nullopt));
  std::optional<platform::Uuid> id;
  const auto got = drain(std::move(streams), SIZE_MAX, [&] {
    inPulse.get_future().wait();
    id = c->sessionID();
    c->reset();  // another thread, e.g. the shelf replacing the captioner
    EXPECT_FALSE(c->sessionID());
    EXPECT_TRUE(service->sessions().contains(*id)) << "the pulse still works on it";
    resetDone.set_value();
  });
  settle(c);
  ASSERT_FALSE(got[0].error) << *got[0].error;
  EXPECT_FALSE(service->sessions().contains(*id)) << "dropped after the step";
  EXPECT_EQ(work.starting("PULSE ").size(), 1u) << "the window ends with its session";
  EXPECT_EQ(work.starting("STREAM window fed ").size(), 1u);
}

TEST_F(StreamingCaptionerTest, StopLinesFollowTheSettingAndTheLag) {
  {
    auto c = captioner(config());
    ASSERT_FALSE(window(c, source(), 4 * kRate, 6 * kRate).error);
    const auto lane = service->decoderLane(*c->sessionID(), 0);
    ASSERT_TRUE(lane);
    EXPECT_TRUE(lane->pulseLoop.stopAtLine) << "a line at the pulse target";
    EXPECT_EQ(c->window().laggingPulses, 0);
    // Lane preparation: decoding only in explicit pulses, unfrozen rewinds, the token cap.
    EXPECT_FALSE(lane->pulseGate(false));
    EXPECT_TRUE(lane->pulseLoop.rewindUnfrozen);
    EXPECT_EQ(lane->pulseLoop.maxTokensPerPulse, 24);
  }
  service->sessions().clear();
  {
    auto off = config();
    off.stopAtLine = false;
    auto c = captioner(off);
    ASSERT_FALSE(window(c, source(), 4 * kRate, 6 * kRate).error);
    EXPECT_FALSE(service->decoderLane(*c->sessionID(), 0)->pulseLoop.stopAtLine);
  }
  service->sessions().clear();
  {
    // A first pulse 12 s long starts 15 s beyond the audio start: lane 0 lags and decodes without a line.
    auto lagging = config();
    lagging.firstPulseSeconds = 12;
    auto c = captioner(lagging);
    ASSERT_FALSE(window(c, source(), 4 * kRate, 16 * kRate).error);
    EXPECT_FALSE(service->decoderLane(*c->sessionID(), 0)->pulseLoop.stopAtLine);
    EXPECT_EQ(c->window().laggingPulses, 1);
    EXPECT_NE(work.starting("STREAM window fed ").back().find("(1 lagging,"), std::string::npos);
  }
}

TEST_F(StreamingCaptionerTest, PulseLengthsThatWouldNotAdvanceAreMendedAndTheWindowEnds) {
  auto zero = config();
  zero.pulseSeconds = 0;
  zero.firstPulseSeconds = -1;
  auto c = captioner(zero);
  EXPECT_EQ(c->config().pulseSeconds, 0.1);
  EXPECT_EQ(c->config().firstPulseSeconds, 0.1);
  ASSERT_FALSE(window(c, source(), 4 * kRate, 4 * kRate + 4000).error);
  EXPECT_EQ(work.starting("PULSE ").size(), 3u);  // 1600, 1600 and the last 800 samples
  auto nan = config();
  nan.pulseSeconds = std::nan("");
  nan.firstPulseSeconds = INFINITY;
  auto d = captioner(nan);
  EXPECT_EQ(d->config().pulseSeconds, 10.0);
  EXPECT_EQ(d->config().firstPulseSeconds, 2.0);
}

TEST_F(StreamingCaptionerTest, TheTranslationLaneOpensDockedAndOnlyForAnotherLanguage) {
  auto c = captioner(config("German"));
  ASSERT_FALSE(window(c, source(), 4 * kRate, 6 * kRate).error);
  const auto lane = service->decoderLane(*c->sessionID(), 1);
  ASSERT_TRUE(lane);
  ASSERT_TRUE(lane->pulseLoop.biasing.logitBiasTokens);
  EXPECT_GE(*lane->pulseLoop.biasing.logitBiasTokens, 16) << "docked for translationDockTokens beyond its start";
  EXPECT_TRUE(lane->pulseLoop.rewindUnfrozen);
  service->sessions().clear();

  // Source and target alike: no lane; segments carry the source cues as their translation.
  auto same = captioner(config("English"));
  const auto got = window(same, source(), 4 * kRate, std::nullopt);
  ASSERT_FALSE(got.error);
  EXPECT_TRUE(log.starting("STREAMING-CAPTIONS: translation lane ").size() == 1u) << "only the German one";
  for (const auto& segment : got.segments) {
    ASSERT_EQ(segment.translations.size(), 1u);
    EXPECT_EQ(segment.translations[0].cues, segment.sourceCues);
    EXPECT_FALSE(segment.translations[0].route);
  }
  ASSERT_TRUE(same->report().translation);
  EXPECT_TRUE(same->report().translation->empty());

  // No target: no translation list and no tracks.
  auto none = captioner(config());
  const auto plain = window(none, source(), 30 * kRate, std::nullopt);
  ASSERT_FALSE(plain.error);
  EXPECT_FALSE(none->report().translation);
  for (const auto& segment : plain.segments) EXPECT_TRUE(segment.translations.empty());

  // Docking off: no bias limit on the lane.
  auto undocked = config("German");
  undocked.translationDockNats = 0;
  auto d = captioner(undocked);
  ASSERT_FALSE(window(d, source(), 4 * kRate, 6 * kRate).error);
  EXPECT_FALSE(service->decoderLane(*d->sessionID(), 1)->pulseLoop.biasing.logitBiasTokens);
}

// A loaded draft model of this build drafts nothing and covers no language by code.
std::shared_ptr<StreamingDrafter> silentDrafter(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  mx::save_safetensors((dir / StreamingDrafter::modelFile).string(),
                       {{"encoder.weight", mx::random::normal({4, 3})}, {"vocab_map", mx::array({3, 1, 2}, mx::int32)}},
                       {{"format", "tamsel-brannet/1"}});
  std::ofstream(dir / "vocab.json") << R"({"a": 0, "b": 1, "ab": 2})";
  std::ofstream(dir / "merges.txt") << "#version: 0.2\na b\n";
  auto drafter = StreamingDrafter::load(dir);
  if (!drafter || !*drafter) throw std::runtime_error("drafter");
  return std::make_shared<StreamingDrafter>(std::move(**drafter));
}

TEST_F(StreamingCaptionerTest, TheDrafterDefersLaneZeroUntilItHearsWordsOrWaitedThreePulses) {
  auto detect = config();
  detect.sourceLanguage.reset();  // no language: the drafter steps, and it hears no words
  detect.pulseSeconds = 1;
  detect.rightSeconds = 1;  // a short reach: nothing forces the source lane
  auto c = StreamingCaptioner::make(*service, {}, detect, silentDrafter(folder->path() / "drafter"), *gate);
  c->workLog = work.sink();
  ASSERT_FALSE(window(c, source(), 4 * kRate, 9 * kRate).error);
  std::vector<std::string> lanes;
  for (const auto& line : work.starting("PULSE ")) lanes.push_back(line.substr(line.find("lanes ") + 6, 2));
  EXPECT_EQ(lanes, (std::vector<std::string>{": ", ": ", ": ", "0:"}));
  EXPECT_EQ(service->decoderLane(*c->sessionID(), 0)->pulseLoop.lookahead, 3) << "one lane verifies 3 guesses";
  service->sessions().clear();

  // A configured language the draft model has no code for: no step, lane 0 on every pulse.
  auto english = detect;
  english.sourceLanguage = CaptionLanguage{"English"};
  auto d = StreamingCaptioner::make(*service, {}, english, c->drafter(), *gate);
  Lines covered;
  d->workLog = covered.sink();
  ASSERT_FALSE(window(d, source(), 4 * kRate, 7 * kRate).error);
  for (const auto& line : covered.starting("PULSE ")) EXPECT_NE(line.find("lanes 0:"), std::string::npos) << line;
  EXPECT_TRUE(service->decoderLane(*d->sessionID(), 0)->pulseLoop.textDraft.empty());
}

TEST_F(StreamingCaptionerTest, AnImplausibleSegmentRestartsTheSessionAndKeepsTheNumbering) {
  auto strict = config();
  strict.maxWordsPerSecond = 0.5;  // random words come faster
  strict.implausibleWords = 2;
  auto c = captioner(strict);
  const auto got = window(c, source(), 4 * kRate, std::nullopt);
  ASSERT_FALSE(got.error) << *got.error;
  const auto dropped = work.starting("IMPLAUSIBLE [");
  const auto restarts = work.starting("STREAM restarted at ");
  ASSERT_FALSE(dropped.empty());
  // One restart per dropped segment, but for a drop on the final pulse, which ends the session anyway.
  EXPECT_LE(restarts.size(), dropped.size());
  EXPECT_GE(restarts.size() + 1, dropped.size());
  EXPECT_EQ(log.starting("STREAMING-CAPTIONS: session at ").size(), restarts.size() + 1);
  EXPECT_NE(work.starting("STREAM window fed ").back().find(std::to_string(dropped.size()) + " implausible segments"),
            std::string::npos);
  for (size_t i = 0; i < got.segments.size(); ++i) EXPECT_EQ(got.segments[i].source.index, static_cast<int64_t>(i));
}

TEST_F(StreamingCaptionerTest, TheTranslationLaneTakesTheCataloguesAdapterForItsLanguages) {
  auto entry = [](std::string id, std::string from) {
    RoutedAdapter routed;
    routed.entry.id = std::move(id);
    routed.entry.source = CaptionLanguage{std::move(from)};
    routed.entry.target = CaptionLanguage{"German"};
    return routed;  // no decoder adapter: the plain decoder
  };
  auto french = config("German");
  french.sourceLanguage = CaptionLanguage{"French"};
  auto c = captioner(french, {entry("en-de", "English"), entry("fr-de", "French")});
  const auto got = window(c, source(), 4 * kRate, std::nullopt);
  ASSERT_FALSE(got.error) << *got.error;
  EXPECT_EQ(log.starting("STREAMING-CAPTIONS: translation lane "),
            std::vector<std::string>{"STREAMING-CAPTIONS: translation lane 1 French \u2192 German adapter fr-de"});
  for (const auto& segment : got.segments)
    if (segment.translations.at(0).route) {
      EXPECT_EQ(segment.translations[0].route->adapter, "fr-de");
      EXPECT_EQ(segment.translations[0].route->source, CaptionLanguage{"French"});
    }
  const CaptionWindowReport report = c->report();
  ASSERT_TRUE(report.translation);
  for (const auto& count : *report.translation) EXPECT_EQ(count.route.adapter, "fr-de");
}

TEST_F(StreamingCaptionerTest, CreationNeedsTheTimingHeadAndOneTarget) {
  const std::vector<CaptionLanguage> two{{"German"}, {"French"}};
  auto made = StreamingCaptioner::player(*service, std::nullopt, two, {}, std::nullopt, nullptr, {}, *gate);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), StreamingCaptionerError::oneTarget(2));
  bool configured = false;
  made = StreamingCaptioner::player(
      *service, CaptionLanguage{"English"}, {{"German"}}, {}, "pack-a", nullptr,
      [&](StreamingCaptionerConfig& c) {
        configured = true;
        EXPECT_EQ(c.target->name, "German");
        EXPECT_EQ(c.pack, "pack-a");
        c.brannet = false;
      },
      *gate);
  ASSERT_TRUE(made);
  EXPECT_TRUE(configured);
  EXPECT_FALSE((*made)->drafter()) << "brannet off: no drafter";
  EXPECT_EQ((*made)->report().pack, "pack-a");
  service->timingHead.reset();
  made = StreamingCaptioner::player(*service, std::nullopt, {}, {}, std::nullopt, nullptr, {}, *gate);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().description(), "streaming captions need the timing head (its word times are the commit line)");
}

TEST_F(StreamingCaptionerTest, TheShelfKeepsOneCaptionerPerKey) {
  StreamingCaptionerShelf shelf;
  auto lookup = [&](const std::string& key, std::vector<CaptionLanguage> targets = {}) {
    return shelf.captioner(
        *service, CaptionLanguage{"English"}, std::move(targets), {}, "pack", nullptr,
        [](StreamingCaptionerConfig& c) { c.maxTokensPerPulse = 24; }, key, *gate);
  };
  auto first = lookup("a");
  ASSERT_TRUE(first);
  EXPECT_EQ(*lookup("a"), *first);
  ASSERT_FALSE(window(*first, source(), 4 * kRate, 6 * kRate, 2).error);  // the shelf holds it too
  const auto session = (*first)->sessionID();
  ASSERT_TRUE(session);
  // Two targets fail and leave the kept one in place, reset.
  auto refused = lookup("a", {{"German"}, {"French"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), StreamingCaptionerError::oneTarget(2));
  EXPECT_FALSE((*first)->sessionID());
  EXPECT_FALSE(service->sessions().contains(*session));
  EXPECT_EQ(*lookup("a", {}), *first) << "still kept under its key";
  auto other = lookup("b");
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *first);
  shelf.release();
  EXPECT_NE(*lookup("b"), *other) << "released: forgotten";
  const std::string key =
      StreamingCaptionerShelf::key(*service, std::nullopt, {{"German"}, {"Polish"}}, std::nullopt, "k");
  EXPECT_EQ(key, std::to_string(reinterpret_cast<uintptr_t>(service)) + " detect \u2192 German,Polish - k");
}

}  // namespace
}  // namespace tamsel::engine
