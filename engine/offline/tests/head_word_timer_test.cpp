#include "engine/offline/head_word_timer.h"

#include <cstdlib>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "engine/timing/timing_decode.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

constexpr int hidden = 16, encoderWidth = 8;
constexpr std::int32_t primer = 20, language = 11528, english = 6364;
constexpr std::int32_t hello = 1000, big = 1001, world = 1002, comma = 1003, again = 1004, now = 1005, bigger = 1006;
constexpr int64_t transcript = 5;  // two primer tokens, then "language", "English" and the marker

mx::array randomRows(int rows, int width, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal;
  std::vector<float> values(static_cast<size_t>(rows) * static_cast<size_t>(width));
  for (float& v : values) v = normal(random);
  return mx::array(values.begin(), {1, rows, width}, mx::float32);
}

// A timing head with random weights for 16-wide decoder states (32-wide word queries) and 8-wide encoder
// rows, written once by the head's torch reference script.
class HeadWordTimerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::testing::TempFolder folder("head-word-timer");
    const std::string command = std::string(TAMSEL_PYTHON) + " " + platform::testing::sourcePath("engine/timing/tests/timing_head_reference.py") + " '" + folder.path().string() +
                                "' 5 1 2 " + std::to_string(2 * hidden) + " " + std::to_string(encoderWidth) +
                                " 24 32 32 " + std::to_string(hidden);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto loaded = TimingHead::load(folder.path() / "head.safetensors");
    ASSERT_TRUE(loaded.has_value()) << loaded.error().description();
    head = new std::shared_ptr<const TimingHead>(std::make_shared<const TimingHead>(std::move(*loaded)));
  }
  static void TearDownTestSuite() { delete head; }

  HeadWordTimerTest() {
    auto table = std::make_shared<TokenByteTable>();
    for (auto [id, text] : std::vector<std::pair<std::int32_t, std::string>>{
             {primer, " ok"}, {language, "language"}, {english, " English"}, {hello, " hello"}, {big, " big"},
             {world, " world"}, {comma, ","}, {again, " again"}, {now, " now"}, {bigger, " bigger"}})
      (*table)[id] = std::vector<std::uint8_t>(text.begin(), text.end());
    timer = std::make_unique<HeadWordTimer>(*head, table);
    timer->textStart = 2;
  }

  static std::vector<std::int32_t> withTranscript(std::vector<std::int32_t> words) {
    std::vector<std::int32_t> tokens = {primer, primer, language, english, HeadWordTimer::transcriptStart};
    tokens.insert(tokens.end(), words.begin(), words.end());
    return tokens;
  }

  // Records the scaffold and a state for every token, and audio states for rows [first, end).
  void record(const std::vector<std::int32_t>& tokens, int64_t first, int64_t end, unsigned seed, int width = hidden) {
    std::vector<TimingRow> rows = {TimingRow::scaffold()};
    std::vector<std::optional<std::int32_t>> ids = {std::nullopt};
    for (size_t i = 0; i < tokens.size(); ++i) {
      rows.push_back(TimingRow::text(static_cast<int64_t>(i)));
      ids.push_back(tokens[i]);
    }
    for (int64_t r = first; r < end; ++r) {
      rows.push_back(TimingRow::audio(r));
      ids.push_back(std::nullopt);
    }
    timer->capture()->record(rows, ids, randomRows(static_cast<int>(rows.size()), width, seed));
  }

  // A pulse over the rows [first, end) of a session with 16000 samples per chunk of 13 rows.
  void pulse(const std::vector<std::int32_t>& tokens, int64_t finalized, int64_t first, int64_t end, unsigned seed,
             bool finish = false) {
    record(tokens, first, end, seed);
    const int64_t frames = (end + 12) / 13 * 100;
    timer->observe(tokens, finalized, {first, end}, randomRows(static_cast<int>(end - first), encoderWidth, seed + 1),
                   frames, frames * 160, finish);
  }

  std::optional<HeadWordTimer::Times> newest(const std::vector<std::int32_t>& tokens, int64_t from) {
    return timer->newestWordSpan(tokens, from, {0, 26}, randomRows(26, encoderWidth, 77), 200, 32000, 1);
  }

  static std::vector<std::string> wordsOf(const HeadWordTimer& t) {
    std::vector<std::string> out;
    for (const auto& item : t.live()) out.push_back(item.word);
    return out;
  }

  static std::shared_ptr<const TimingHead>* head;
  std::unique_ptr<HeadWordTimer> timer;
};
std::shared_ptr<const TimingHead>* HeadWordTimerTest::head = nullptr;

TEST_F(HeadWordTimerTest, RowClocks) {
  // Row 12 is the short last row of the first chunk (mel frames 96 to 99), row 13 starts the next chunk.
  HeadWordTimer::RowClock last = timer->clock(12, 200, 32000);
  EXPECT_DOUBLE_EQ(last.start, 15360 / 16000.0);
  EXPECT_DOUBLE_EQ(last.center, (15360 + 16000) / 2 / 16000.0);
  EXPECT_TRUE(last.continuous);
  EXPECT_DOUBLE_EQ(timer->clock(13, 200, 32000).start, 1.0);
  // Audio not scheduled yet is cut off; a row beyond it still covers one sample.
  EXPECT_DOUBLE_EQ(timer->clock(1, 200, 1300).center, (1280 + 1300) / 2 / 16000.0);
  EXPECT_DOUBLE_EQ(timer->clock(5, 200, 1300).center, (6400 + 0.5) / 16000.0);

  // Source audio skipped at session position 15600: row 12 straddles the cut.
  timer->sourceMap.append(0, 0);
  timer->sourceMap.append(15600, 48000);
  const HeadWordTimer::RowClock cut = timer->clock(12, 200, 32000);
  EXPECT_FALSE(cut.continuous);
  EXPECT_DOUBLE_EQ(cut.start, 15360 / 16000.0);
  EXPECT_DOUBLE_EQ(cut.center, (240 * (15360 + 120.0) + 400 * (48000 + 200.0)) / 640 / 16000.0);
  const HeadWordTimer::RowClock after = timer->clock(13, 200, 32000);
  EXPECT_TRUE(after.continuous);
  EXPECT_DOUBLE_EQ(after.start, (16000 - 15600 + 48000) / 16000.0);

  std::vector<HeadWordTimer::RowClock> clocks;
  for (int64_t r = 10; r < 15; ++r) clocks.push_back(timer->clock(r, 200, 32000));
  EXPECT_EQ(HeadWordTimer::runs(clocks), (std::vector<int>{0, 0, 1, 2, 2}));
  TimingDecode::spansWithinSpeech = false;
  EXPECT_EQ(HeadWordTimer::runs(clocks), std::nullopt);
  TimingDecode::spansWithinSpeech = true;
  EXPECT_EQ(HeadWordTimer::runs({}), std::vector<int>{});
}

TEST_F(HeadWordTimerTest, RecordKeepsRowsAndRefusesMismatchedCounts) {
  TimingCapture capture;
  const std::vector<TimingRow> rows = {TimingRow::scaffold(), TimingRow::text(4), TimingRow::audio(7)};
  capture.record(rows, std::vector<std::optional<std::int32_t>>{std::nullopt, 42}, randomRows(3, hidden, 1));
  capture.record(rows, std::vector<std::optional<std::int32_t>>{std::nullopt, 42, std::nullopt}, randomRows(2, hidden, 1));
  EXPECT_TRUE(capture.audio().empty());
  EXPECT_TRUE(capture.text().empty());
  EXPECT_FALSE(capture.scaffold().has_value());

  const mx::array states = randomRows(3, hidden, 2);
  capture.record(rows, std::vector<std::optional<std::int32_t>>{std::nullopt, 42, std::nullopt},
                 mx::astype(states, mx::bfloat16));
  ASSERT_TRUE(capture.scaffold().has_value());
  EXPECT_EQ(capture.text().at(4).token, 42);
  const mx::array rounded = mx::contiguous(mx::astype(mx::astype(states, mx::bfloat16), mx::float32));
  const float* want = rounded.data<float>();  // kept alive by `rounded`, past this line
  EXPECT_EQ(capture.audio().at(7), std::vector<float>(want + 2 * hidden, want + 3 * hidden));
  capture.prune(8, 4);
  EXPECT_TRUE(capture.audio().empty());
  EXPECT_TRUE(capture.text().empty());
}

TEST_F(HeadWordTimerTest, WordsFreezeOnceFinalized) {
  EXPECT_EQ(timer->lastTimedWordEnd, -1);
  EXPECT_TRUE(timer->words().empty());
  // Pulse 1: "hello big" with nothing final; "big" may still grow.
  const auto one = withTranscript({hello, big});
  pulse(one, transcript, 0, 26, 1);
  ASSERT_EQ(wordsOf(*timer), (std::vector<std::string>{"hello", "big"}));
  EXPECT_EQ(timer->frozenCount(), 0);
  EXPECT_TRUE(timer->live()[0].estimate.has_value());
  EXPECT_FALSE(timer->live()[1].estimate.has_value());  // incomplete: no query
  EXPECT_EQ(timer->live()[0].tokenEnd, transcript + 1);

  // Pulse 2: "hello big world," with "hello big" final: both freeze with the times they have.
  const auto two = withTranscript({hello, big, world, comma});
  pulse(two, transcript + 2, 0, 26, 2);
  ASSERT_EQ(wordsOf(*timer), (std::vector<std::string>{"hello", "big", "world"}));
  EXPECT_EQ(timer->frozenCount(), 2);
  const std::vector<HeadWordTimer::Item> frozen(timer->live().begin(), timer->live().begin() + 2);
  EXPECT_EQ(frozen[0].id, 0);
  EXPECT_EQ(frozen[1].id, 1);
  EXPECT_EQ(frozen[0].delivered, frozen[0].estimate);
  ASSERT_TRUE(frozen[1].delivered.has_value());

  // Pulse 3, new states: frozen words keep their delivered times; the open word stays after them.
  const auto three = withTranscript({hello, big, world, comma, again, now});
  pulse(three, transcript + 4, 0, 26, 3);
  ASSERT_EQ(wordsOf(*timer), (std::vector<std::string>{"hello", "big", "world", "again", "now"}));
  EXPECT_EQ(timer->live()[0].delivered, frozen[0].delivered);
  EXPECT_EQ(timer->live()[1].delivered, frozen[1].delivered);
  ASSERT_TRUE(timer->live()[2].estimate.has_value());
  EXPECT_GE(timer->live()[2].estimate->first, frozen[1].delivered->second - HeadWordTimer::timeTolerance);
  // Text states before the first open word's preceding token are no longer needed.
  EXPECT_GE(timer->capture()->text().begin()->first, transcript + 1);

  // The session finishes: every word freezes, and the snapshot carries them.
  pulse(three, transcript + 4, 0, 26, 4, true);
  EXPECT_EQ(timer->frozenCount(), 5);
  const std::vector<LiveWord> words = timer->words();
  ASSERT_EQ(words.size(), 5u);
  for (size_t j = 0; j < words.size(); ++j) {
    EXPECT_TRUE(words[j].frozen);
    EXPECT_EQ(words[j].id, static_cast<int64_t>(j));
    ASSERT_TRUE(words[j].start && words[j].end) << j;
    EXPECT_LE(*words[j].start, *words[j].end);
    EXPECT_GE(*words[j].start, 0.0);
    EXPECT_LE(*words[j].end, 26 * 8 * 160 / 16000.0);
  }
  EXPECT_EQ(words[4].tokenEnd, transcript + 6);
}

TEST_F(HeadWordTimerTest, RevisedWordsGetNewIDs) {
  pulse(withTranscript({hello, big, world, comma, again, now}), transcript + 6, 0, 26, 1, true);
  ASSERT_EQ(timer->frozenCount(), 5);
  // A rewind changes the third of five frozen words: two stay, the rest are new words.
  pulse(withTranscript({hello, big, bigger, comma, again, now}), transcript + 2, 0, 26, 2);
  EXPECT_EQ(wordsOf(*timer), (std::vector<std::string>{"hello", "big", "bigger", "again", "now"}));
  EXPECT_EQ(timer->frozenCount(), 2);
  EXPECT_EQ(timer->live()[1].id, 1);
  EXPECT_EQ(timer->live()[2].id, 5);
  EXPECT_EQ(timer->nextID(), 8);
}

TEST_F(HeadWordTimerTest, HoldFirstEstimateKeepsTheFirstTimes) {
  const auto tokens = withTranscript({hello, big, world, comma});
  timer->holdFirstEstimate = true;
  pulse(tokens, transcript, 0, 26, 1);
  std::vector<std::optional<HeadWordTimer::Times>> first;
  for (const auto& item : timer->live()) first.push_back(item.estimate);
  for (unsigned seed = 2; seed < 6; ++seed) {
    pulse(tokens, transcript, 0, 26, seed);
    for (size_t j = 0; j < first.size(); ++j) {
      EXPECT_EQ(timer->live()[j].estimate, first[j]) << "pulse " << seed << " word " << j;
      EXPECT_EQ(timer->live()[j].firstEstimate, first[j]);
    }
  }
}

TEST_F(HeadWordTimerTest, EstimatesFollowPredictionsUntilHeld) {
  const auto tokens = withTranscript({hello, big, world, comma});
  pulse(tokens, transcript, 0, 26, 1);
  const auto firstEstimate = timer->live()[0].firstEstimate;
  bool moved = false;
  for (unsigned seed = 2; seed < 8; ++seed) {
    pulse(tokens, transcript, 0, 26, seed);
    moved = moved || timer->live()[0].estimate != firstEstimate;
    EXPECT_EQ(timer->live()[0].firstEstimate, firstEstimate);  // the first estimate is kept once
  }
  EXPECT_TRUE(moved) << "new states never moved an open word";
}

TEST_F(HeadWordTimerTest, WordsBeforeTheWindowRetire) {
  const auto tokens = withTranscript({hello, big, world, comma, again, now});
  pulse(tokens, transcript, 0, 26, 1);
  const std::vector<HeadWordTimer::Item> before = timer->live();
  // The window moves on by a chunk: words whose first estimate starts before it keep their times.
  pulse(tokens, transcript, 13, 39, 2);
  size_t retired = 0;
  for (size_t j = 0; j < before.size(); ++j) {
    if (!before[j].firstEstimate || before[j].firstEstimate->first >= 1.0) continue;
    ++retired;
    EXPECT_TRUE(timer->retired().contains(before[j].id));
    EXPECT_EQ(timer->live()[j].estimate, before[j].estimate) << j;
  }
  EXPECT_GT(retired, 0u);
  EXPECT_EQ(timer->capture()->audio().begin()->first, 13);
  // Retired words still freeze in the normal way.
  pulse(tokens, transcript + 6, 13, 39, 3, true);
  EXPECT_EQ(timer->frozenCount(), 5);
}

TEST_F(HeadWordTimerTest, NoPredictionWithoutAudioStatesOrStaleText) {
  const auto tokens = withTranscript({hello, big, world, comma});
  record(tokens, 0, 25, 1);  // row 25 has no state
  timer->observe(tokens, transcript + 4, {0, 26}, randomRows(26, encoderWidth, 2), 400, 64000, false);
  ASSERT_EQ(timer->frozenCount(), 3);
  for (const LiveWord& w : timer->words()) {
    EXPECT_TRUE(w.frozen);
    EXPECT_FALSE(w.start.has_value());  // frozen without times
  }
}

TEST_F(HeadWordTimerTest, StaleStatesGiveNoQuery) {
  const auto tokens = withTranscript({hello, big, world, comma});
  record(tokens, 0, 26, 1);
  // The state at "big"'s token was recorded for another token (the lane decoded something else there).
  timer->capture()->record(std::vector<TimingRow>{TimingRow::text(transcript + 1)},
                           std::vector<std::optional<std::int32_t>>{again}, randomRows(1, hidden, 2));
  timer->observe(tokens, transcript, {0, 26}, randomRows(26, encoderWidth, 3), 200, 32000, true);
  const std::vector<LiveWord> words = timer->words();
  ASSERT_EQ(words.size(), 3u);
  EXPECT_TRUE(words[0].start.has_value());
  EXPECT_FALSE(words[1].start.has_value());  // "big" ends there
  EXPECT_FALSE(words[2].start.has_value());  // "world" begins after it
}

TEST_F(HeadWordTimerTest, AHeadForOtherWidthsTimesNothing) {
  // States 8 wide where the head expects 16: the words stay untimed and the lane goes on.
  const auto tokens = withTranscript({hello, big, comma});
  record(tokens, 0, 26, 1, hidden / 2);
  timer->observe(tokens, transcript, {0, 26}, randomRows(26, encoderWidth, 2), 200, 32000, true);
  ASSERT_EQ(timer->words().size(), 2u);
  for (const LiveWord& w : timer->words()) EXPECT_FALSE(w.start.has_value());
}

TEST_F(HeadWordTimerTest, TranscriptWithoutMarkerStartsAtTextStart) {
  // No primer, no header: the first word's token is at index 0 and its query begins with the scaffold.
  timer->textStart = 0;
  const std::vector<std::int32_t> tokens = {hello, big, comma};
  pulse(tokens, 0, 0, 26, 1);
  ASSERT_EQ(wordsOf(*timer), (std::vector<std::string>{"hello", "big"}));
  EXPECT_TRUE(timer->live()[0].estimate.has_value());
  // Without the scaffold the first word has no query.
  HeadWordTimer bare(*head, std::make_shared<TokenByteTable>(TokenByteTable{{hello, {'h', 'i', ' '}}}));
  bare.capture()->record(std::vector<TimingRow>{TimingRow::text(0)}, std::vector<std::optional<std::int32_t>>{hello},
                         randomRows(1, hidden, 2));
  for (int64_t r = 0; r < 26; ++r)
    bare.capture()->record(std::vector<TimingRow>{TimingRow::audio(r)}, std::vector<std::optional<std::int32_t>>{std::nullopt},
                           randomRows(1, hidden, 3 + static_cast<unsigned>(r)));
  bare.observe(std::vector<std::int32_t>{hello}, 0, {0, 26}, randomRows(26, encoderWidth, 4), 200, 32000, false);
  ASSERT_EQ(bare.live().size(), 1u);
  EXPECT_FALSE(bare.live()[0].estimate.has_value());
}

TEST_F(HeadWordTimerTest, NewestWordIsTimedOnce) {
  const auto tokens = withTranscript({hello, big, world});
  record(tokens, 0, 26, 1);
  const auto span = newest(tokens, transcript);  // "world" may grow: "big" is the newest complete word
  ASSERT_TRUE(span.has_value());
  EXPECT_LE(span->first, span->second);
  EXPECT_EQ(timer->lastTimedWordEnd, transcript + 1);
  EXPECT_EQ(newest(tokens, transcript), std::nullopt);
  timer->lastTimedWordEnd = -1;  // the stop line
  EXPECT_EQ(newest(tokens, transcript), span);
  // A newest word without a usable query still counts as timed.
  const auto more = withTranscript({hello, big, world, again, now});
  EXPECT_EQ(newest(more, transcript), std::nullopt);  // no states for "again"
  EXPECT_EQ(timer->lastTimedWordEnd, transcript + 3);
  EXPECT_EQ(newest(more, transcript), std::nullopt);
}

}  // namespace
}  // namespace tamsel::engine
