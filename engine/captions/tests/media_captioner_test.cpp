// The segment captioner over tiny random towers and espeak-ng speech: batching and indices, window
// edges, errors, cancellation, runs following each other, the model gate, translation end to end.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/captions/media_captioner.h"
#include "engine/captions/tests/caption_drain.h"
#include "engine/captions/tests/spoken.h"
#include "engine/offline/tests/tiny_offline.h"
#include "platform/os/clock.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/eventually.h"

namespace tamsel::engine {
namespace {

using platform::async::AsyncStream;
using testing::kRate;

using testing::spoken;
using testing::drain;
using testing::Drained;

// Speech placed at given seconds into silence; `spans` keeps each utterance's sample range.
struct Placed {
  std::vector<float> audio;
  std::vector<std::pair<int64_t, int64_t>> spans;
  void place(double at, const std::vector<float>& words) {
    const auto start = static_cast<size_t>(at * kRate);
    if (audio.size() < start + words.size()) audio.resize(start + words.size(), 0.0f);
    std::copy(words.begin(), words.end(), audio.begin() + static_cast<std::ptrdiff_t>(start));
    spans.emplace_back(start, start + words.size());
  }
  void extend(double seconds) { audio.resize(audio.size() + static_cast<size_t>(seconds * kRate), 0.0f); }
};

// A translator that notes each call and answers every cue with its own text in capitals.
class RecordingTranslator final : public Translator {
 public:
  std::string name() const override { return "recording"; }
  std::expected<std::vector<TranslationOutput>, CaptionError> translate(const std::vector<TranslationUnit>& units,
                                                                        const CaptionLanguage& target,
                                                                        const std::vector<TranslationContext>& context,
                                                                        TranslationWork& work) override {
    calls.push_back(units.size());
    contexts.push_back(context.size());
    work.segments += std::ssize(units);
    std::vector<TranslationOutput> outputs;
    for (const TranslationUnit& unit : units) {
      TranslationOutput output;
      for (const Cue& cue : unit.cues) output.cueTexts.push_back("T " + cue.text());
      output.segmentText = "T " + unit.segment.text;
      output.route = TranslationRoute{unit.segment.language, target, std::nullopt, "test"};
      outputs.push_back(std::move(output));
    }
    return outputs;
  }
  std::vector<size_t> calls, contexts;
};

// A translator that answers no cue text for any cue.
class MuteTranslator final : public Translator {
 public:
  std::string name() const override { return "mute"; }
  std::expected<std::vector<TranslationOutput>, CaptionError> translate(const std::vector<TranslationUnit>& units,
                                                                        const CaptionLanguage&,
                                                                        const std::vector<TranslationContext>&,
                                                                        TranslationWork&) override {
    return std::vector<TranslationOutput>(units.size());
  }
};

// A source that logs its reads under a tag and fails those reaching past `failFrom`.
class LoggedSource final : public PCMSource {
 public:
  LoggedSource(std::shared_ptr<const PCMBuffer> pcm, std::string tag, std::vector<std::string>* log, std::mutex* lock,
               int64_t failFrom = INT64_MAX)
      : pcm_(std::move(pcm)), tag_(std::move(tag)), log_(log), lock_(lock), failFrom_(failFrom) {}
  int64_t count() const override { return pcm_->count(); }
  std::expected<std::vector<float>, CaptionError> samples(int64_t begin, int64_t end) const override {
    if (log_) {
      std::lock_guard hold(*lock_);
      log_->push_back(tag_);
    }
    if (end > failFrom_) return std::unexpected(CaptionError{"source gone"});
    return pcm_->samples(begin, end);
  }

 private:
  std::shared_ptr<const PCMBuffer> pcm_;
  std::string tag_;
  std::vector<std::string>* log_;
  std::mutex* lock_;
  int64_t failFrom_;
};

class MediaCaptionerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new platform::testing::TempFolder("media-captioner");
    asr = testing::tinyOfflineASR(folder->path());
    // Every id gets a word, so random weights still write transcripts that have cues.
    for (size_t id = 0; id < asr->tokenBytes.size(); ++id)
      if (asr->tokenBytes[id].empty()) {
        const std::string word = " w" + std::to_string(id);
        asr->tokenBytes[id].assign(word.begin(), word.end());
      }
    const char* phrases[] = {"good morning",  "welcome home",  "the river is wide", "see you soon",
                             "one two three", "thank you all", "the night is long", "goodbye now"};
    Placed eight;
    for (int i = 0; i < 8; ++i) eight.place(0.5 + 3.0 * i, spoken(*folder, phrases[i]));
    eight.extend(2.0);
    eightUtterances = new Placed(std::move(eight));
    const auto longer =
        spoken(*folder,
               "this sentence is spoken slowly and it carries on for quite a while before it comes to its end at last");
    Placed edges;
    edges.place(8.0, longer);
    edges.place(20.0, spoken(*folder, "another line"));
    edges.extend(3.0);
    windowEdges = new Placed(std::move(edges));
  }
  static void TearDownTestSuite() {
    delete windowEdges;
    delete eightUtterances;
    asr.reset();
    delete folder;
  }

  static MediaCaptionerConfig english(std::vector<CaptionLanguage> targets = {}) {
    MediaCaptionerConfig config;
    config.sourceLanguage = CaptionLanguage{"English"};
    config.targets = std::move(targets);
    return config;
  }
  static std::shared_ptr<const PCMBuffer> buffer(const Placed& placed) {
    return std::make_shared<PCMBuffer>(placed.audio);
  }

  platform::ManualClock clock;
  ModelGate gate{clock};
  static inline platform::testing::TempFolder* folder = nullptr;
  static inline std::shared_ptr<OfflineASR> asr;
  static inline Placed* eightUtterances = nullptr;
  static inline Placed* windowEdges = nullptr;
};

TEST_F(MediaCaptionerTest, EightSegmentsComeInBatchesOfOneFourAndThreeWithTheirContext) {
  auto translator = std::make_shared<RecordingTranslator>();
  auto captioner = MediaCaptioner::make(asr, std::shared_ptr<WordTimer>{}, translator, english({{"German"}}), gate);
  EXPECT_EQ(captioner->wordTiming(), "spread (no timer)");
  EXPECT_EQ(captioner->readThrough(100000, 50000), 100000);
  EXPECT_EQ(captioner->readThrough(1000000, 50000), 50000 + 24 * kRate);

  auto got = drain([&] {
    std::vector<AsyncStream<CaptionedSegment>> s;
    s.push_back(captioner->captions(buffer(*eightUtterances), 0, std::nullopt));
    return s;
  }())[0];
  ASSERT_FALSE(got.error) << *got.error;
  ASSERT_EQ(got.segments.size(), 8u);
  EXPECT_EQ(translator->calls, (std::vector<size_t>{1, 4, 3}));
  EXPECT_EQ(translator->contexts, (std::vector<size_t>{0, 1, 4}));  // the run's pairs, at most four
  const auto& spans = eightUtterances->spans;
  for (int64_t i = 0; i < 8; ++i) {
    const CaptionedSegment& s = got.segments[i];
    EXPECT_EQ(s.source.index, i);
    EXPECT_LE(s.source.range.start, spans[i].first);
    EXPECT_GE(s.source.range.end, spans[i].second - 1600);
    ASSERT_FALSE(s.sourceCues.empty());
    ASSERT_EQ(s.translations.size(), 1u);
    const CaptionTrack& track = s.translations[0];
    EXPECT_EQ(track.language.name, "German");
    ASSERT_EQ(track.cues.size(), s.sourceCues.size());
    EXPECT_EQ(track.cues[0].text(), "T " + s.sourceCues[0].text());
    EXPECT_EQ(track.segmentText, "T " + s.source.text);
    EXPECT_EQ(track.route->prompt, "test");
  }
  const CaptionWindowReport report = captioner->report();
  EXPECT_EQ(report.batches, 3);
  EXPECT_EQ(report.segments, 8);
  EXPECT_EQ(report.wordTiming, "spread (no timer)");
  EXPECT_EQ(report.translation, std::vector<TranslationRouteCount>{});  // a translator that counts no routes
  const CaptionerStats stats = captioner->stats();
  EXPECT_DOUBLE_EQ(stats.mediaSeconds, static_cast<double>(eightUtterances->audio.size()) / kRate);
  EXPECT_EQ(stats.translation.at("recording \u2192 German").segments, 8);
  EXPECT_GT(stats.speechSeconds, 8.0);
}

TEST_F(MediaCaptionerTest, SpeechBeforeTheWindowsEndIsCaptionedWholeAndSpeechAtItsEndIsLeft) {
  auto captioner = MediaCaptioner::player(asr, CaptionLanguage{"English"}, {}, {}, "tiny pack", gate);
  EXPECT_FALSE(captioner->translator());
  const auto pcm = buffer(*windowEdges);
  const auto [first, second] = windowEdges->spans[0];  // 8 s on, past 10 s
  ASSERT_GT(second - 10 * kRate, 2 * kRate);
  auto got = drain([&] {
    std::vector<AsyncStream<CaptionedSegment>> s;
    s.push_back(captioner->captions(pcm, 0, 10 * kRate));
    s.push_back(captioner->captions(pcm, 0, 20 * kRate));  // the second utterance starts at 20 s
    // Past the reading limit: nothing is read (this source fails every read).
    s.push_back(captioner->captions(std::make_shared<LoggedSource>(pcm, "past", nullptr, nullptr, -1),
                                    pcm->count() + kRate, pcm->count() + 2 * kRate));
    return s;
  }());
  for (const auto& window : got) ASSERT_FALSE(window.error) << *window.error;
  ASSERT_EQ(got[0].segments.size(), 1u);
  EXPECT_LE(got[0].segments[0].source.range.start, first);
  EXPECT_GE(got[0].segments[0].source.range.end, second - 1600);  // whole, though it runs past the window
  ASSERT_EQ(got[1].segments.size(), 1u);
  EXPECT_LE(got[1].segments[0].source.range.end, 20 * kRate);
  EXPECT_TRUE(got[2].segments.empty());  // past the reading limit
  const CaptionerStats stats = captioner->stats();
  EXPECT_DOUBLE_EQ(stats.mediaSeconds, 10.0 + 20.0 + 1.0);
  EXPECT_EQ(stats.segments, 2);
  EXPECT_EQ(captioner->report().pack, "tiny pack");
  EXPECT_FALSE(captioner->report().translation);
}

TEST_F(MediaCaptionerTest, AFailingReadEndsTheRunWithItsErrorAfterEarlierBatches) {
  auto captioner = MediaCaptioner::make(asr, std::shared_ptr<WordTimer>{}, nullptr, english(), gate);
  auto source = std::make_shared<LoggedSource>(buffer(*eightUtterances), "a", nullptr, nullptr, 10 * kRate);
  auto got = drain([&] {
    std::vector<AsyncStream<CaptionedSegment>> s;
    s.push_back(captioner->captions(source, 0, std::nullopt));
    return s;
  }())[0];
  EXPECT_EQ(got.error, "source gone");
  EXPECT_GE(got.segments.size(), 1u);  // the first batch, from the first ten seconds
  EXPECT_LT(got.segments.size(), 4u);
  EXPECT_DOUBLE_EQ(captioner->stats().mediaSeconds, static_cast<double>(eightUtterances->audio.size()) / kRate);
}

TEST_F(MediaCaptionerTest, ATranslationWithoutOneTextPerCueEndsTheRunWithAnError) {
  auto captioner = MediaCaptioner::make(asr, std::shared_ptr<WordTimer>{}, std::make_shared<MuteTranslator>(),
                                        english({{"German"}}), gate);
  auto got = drain([&] {
    std::vector<AsyncStream<CaptionedSegment>> s;
    s.push_back(captioner->captions(buffer(*eightUtterances), 0, 3 * kRate));
    return s;
  }())[0];
  ASSERT_TRUE(got.error);
  EXPECT_TRUE(got.error->starts_with("translator mute gave 0 cue texts for ")) << *got.error;
  EXPECT_TRUE(got.segments.empty());
}

TEST_F(MediaCaptionerTest, ADroppedReaderEndsTheRunAndRunsFollowEachOther) {
  auto captioner = MediaCaptioner::make(asr, std::shared_ptr<WordTimer>{}, nullptr, english(), gate);
  std::vector<std::string> log;
  std::mutex lock;
  auto a = std::make_shared<LoggedSource>(buffer(*eightUtterances), "a", &log, &lock);
  auto b = std::make_shared<LoggedSource>(buffer(*eightUtterances), "b", &log, &lock);
  auto got = drain(
      [&] {
        std::vector<AsyncStream<CaptionedSegment>> s;
        s.push_back(captioner->captions(a, 0, std::nullopt));
        s.push_back(captioner->captions(b, 0, 8 * kRate));
        return s;
      }(),
      1);
  ASSERT_EQ(got[0].segments.size(), 1u);
  // The second run read only after the first had ended, which it did early, without an error. The
  // log is read under its lock: the runs' thread may still be reading the sources.
  const std::vector<std::string> read = [&] {
    std::lock_guard hold(lock);
    return log;
  }();
  const auto firstB = std::find(read.begin(), read.end(), "b");
  ASSERT_NE(firstB, read.end());
  EXPECT_EQ(std::find(firstB, read.end(), "a"), read.end());
  EXPECT_FALSE(got[0].error);
  EXPECT_LT(captioner->stats().segments, 8 + 3);
  // The dropped runs end on their own thread, which holds the captioner until then: the sources'
  // log, the gate and the shared towers must outlive it.
  EXPECT_TRUE(platform::testing::eventually([&] { return captioner.use_count() == 1; }, std::chrono::seconds(60)))
      << "a dropped run still runs";
}

TEST_F(MediaCaptionerTest, ABatchWaitsWhileADictationHoldsTheModelGate) {
  auto captioner = MediaCaptioner::make(asr, std::shared_ptr<WordTimer>{}, nullptr, english(), gate);
  gate.beginInteractive();
  auto got = drain(
      [&] {
        std::vector<AsyncStream<CaptionedSegment>> s;
        s.push_back(captioner->captions(buffer(*eightUtterances), 0, 4 * kRate));
        return s;
      }(),
      SIZE_MAX,
      [&] {
        ASSERT_TRUE(platform::testing::eventually([&] { return gate.backgroundWaiting() != 0; }, std::chrono::seconds(60)));
        ASSERT_EQ(gate.backgroundWaiting(), 1);
        EXPECT_EQ(captioner->stats().segments, 0);
        clock.advance(std::chrono::milliseconds(700));
        gate.endInteractive();
      })[0];
  ASSERT_FALSE(got.error);
  EXPECT_EQ(got.segments.size(), 2u);  // speech from 0.5 s and 3.5 s
  EXPECT_NEAR(captioner->stats().gateWaitSeconds, 0.7, 1e-9);
}

TEST_F(MediaCaptionerTest, PlayerCaptionsAreTranslatedByThePrefixTranslator) {
  auto captioner =
      MediaCaptioner::player(asr, CaptionLanguage{"English"}, {{"Japanese"}, {"English"}}, {}, std::nullopt, gate);
  ASSERT_TRUE(captioner->translator());
  EXPECT_EQ(captioner->translator()->name(), "prefix");
  auto got = drain([&] {
    std::vector<AsyncStream<CaptionedSegment>> s;
    s.push_back(captioner->captions(buffer(*eightUtterances), 0, 6 * kRate));
    return s;
  }())[0];
  ASSERT_FALSE(got.error) << *got.error;
  ASSERT_EQ(got.segments.size(), 2u);
  const TranslationRoute route{CaptionLanguage{"English"}, {"Japanese"}, std::nullopt, "official"};
  for (const auto& segment : got.segments) {
    ASSERT_EQ(segment.translations.size(), 2u);
    EXPECT_EQ(segment.translations[0].route, route);
    EXPECT_GE(segment.translations[0].cues.size(), segment.sourceCues.size());  // a long text may take two
    EXPECT_TRUE(segment.translations[0].segmentText);
    // The source's own language: its cues, no text, no route.
    EXPECT_EQ(segment.translations[1].cues, segment.sourceCues);
    EXPECT_FALSE(segment.translations[1].route);
  }
  EXPECT_EQ(captioner->report().translation, (std::vector<TranslationRouteCount>{{route, 2}}));
  EXPECT_EQ(captioner->stats().translation.at("prefix \u2192 Japanese").segments, 2);
}

}  // namespace
}  // namespace tamsel::engine
