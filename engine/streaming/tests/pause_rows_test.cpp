// Pause rows: the spans a score sequence gives, the filter's decisions as rows are handed (at once or in
// pieces, open silences, drop-only), the pause row against a torch reference of its formula, loading
// weight files and their refusals, and a session whose lanes receive the filtered rows.
#include "engine/streaming/pause_rows.h"

#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/streaming/streaming_session.h"
#include "engine/streaming/tests/tiny_service.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/float_file.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

using Units = std::vector<PauseRowFilter::Unit>;
using Row = PauseRowFilter::Row;
using Pause = PauseRowFilter::Pause;

constexpr int kWidth = 8;

PauseRowWeights weights(int64_t floorMs = 400) {
  std::vector<float> v(kWidth), d(kWidth);
  for (int i = 0; i < kWidth; ++i) {
    v[i] = 0.1f * float(i) - 0.3f;
    d[i] = 0.05f * float(i % 3) + 0.01f;
  }
  return PauseRowWeights::fromArrays(mx::array(v.begin(), {kWidth}), mx::array(d.begin(), {kWidth}), floorMs, "test");
}

PauseRowFilter filter(PauseRowWeights w = weights()) {
  return PauseRowFilter(std::move(w), 13, *VoiceActivityTracker::make());
}

// Tracker scores: voiced except for the frames [first, end).
std::vector<float> scoresWithSilence(int64_t frames, std::vector<std::pair<int64_t, int64_t>> silences) {
  std::vector<float> scores(size_t(frames), 0.9f);
  for (auto [first, end] : silences)
    for (int64_t f = first; f < end; ++f) scores[size_t(f)] = 0.1f;
  return scores;
}

// Encoder rows [1, n, kWidth] whose row j holds j + 0.5 in every column.
mx::array encoderRows(int64_t first, int64_t n) {
  std::vector<float> values;
  for (int64_t j = first; j < first + n; ++j) values.insert(values.end(), kWidth, float(j) + 0.5f);
  return mx::array(values.begin(), {1, int32_t(n), kWidth});
}

TEST(PauseRowSpans, FollowTheFloorAndTheMargins) {
  auto f = filter();
  // 0.352 s of silence (22 frames) after speech: shorter than the 400 ms floor, no span.
  f.scoresOverride = scoresWithSilence(250, {{50, 72}});
  EXPECT_TRUE(f.spans(false).spans.empty());
  // Silence from 2.0 s (frame 125) to frame 187 (2.992 s): the span starts 360 ms in, ends 40 ms early.
  f.scoresOverride = scoresWithSilence(250, {{125, 187}});
  const auto found = f.spans(false);
  ASSERT_EQ(found.spans.size(), 1u);
  EXPECT_NEAR(found.spans[0].first, 2.36, 1e-12);
  EXPECT_NEAR(found.spans[0].second, 187 * 0.016 - 0.04, 1e-12);
  EXPECT_FALSE(found.openStart);
  EXPECT_NEAR(found.scoredEnd, 4.0, 1e-12);
  // Row 31 (2.3846 … 2.4615 s) lies in it, row 30 (2.3077 … 2.3846 s) does not.
  EXPECT_NEAR(f.rowTimes(31).first, 31.0 / 13, 1e-12);
  EXPECT_GE(f.rowTimes(31).first, found.spans[0].first);
  EXPECT_LT(f.rowTimes(30).first, found.spans[0].first);
  // A trailing silence is open until the audio is final.
  f.scoresOverride = scoresWithSilence(250, {{200, 250}});
  EXPECT_NEAR(*f.spans(false).openStart, 3.2, 1e-12);
  EXPECT_FALSE(f.spans(true).openStart);
  f.scoresOverride = std::vector<float>{};
  EXPECT_TRUE(f.spans(false).spans.empty());
  EXPECT_EQ(f.spans(false).scoredEnd, 0.0);
}

TEST(PauseRowFilterHand, FoldsAPauseIntoOneRowWhetherHandedAtOnceOrInPieces) {
  const auto scores = scoresWithSilence(250, {{125, 187}});
  auto whole = filter();
  whole.scoresOverride = scores;
  const auto out = whole.hand(0, encoderRows(0, 52), false);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->first, 0);
  // Rows 31 … 37 lie in 2.36 … 2.952 s.
  Units expected;
  for (int64_t j = 0; j < 31; ++j) expected.push_back(Row{j});
  expected.push_back(Pause{31, 38, 187 * 0.016 - 0.04 - 2.36});
  for (int64_t j = 38; j < 52; ++j) expected.push_back(Row{j});
  ASSERT_EQ(whole.units().size(), expected.size());
  for (size_t u = 0; u < expected.size(); ++u) {
    if (const auto* pause = std::get_if<Pause>(&expected[u])) {
      const auto& got = std::get<Pause>(whole.units()[u]);
      EXPECT_EQ(got.first, pause->first);
      EXPECT_EQ(got.end, pause->end);
      EXPECT_NEAR(got.seconds, pause->seconds, 1e-12);
    } else {
      EXPECT_EQ(whole.units()[u], expected[u]) << u;
    }
  }
  EXPECT_EQ(whole.droppedRows(), 7);
  EXPECT_EQ(out->second.shape(), (mx::Shape{1, 52 - 7 + 1, kWidth}));
  EXPECT_EQ(mx::slice(out->second, {0, 38 - 7 + 1, 0}, {1, 38 - 7 + 2, kWidth}).to_vector<float>(),
            std::vector<float>(kWidth, 38.5f));

  // In pieces of 13 rows, with a re-hand of rows 20 … 39 in between: the same units; each hand returns
  // from the first unit it changed.
  auto pieces = filter();
  pieces.scoresOverride = scores;
  for (int64_t start = 0; start < 52; start += 13) pieces.hand(start, encoderRows(start, 13), false);
  const auto again = pieces.hand(20, encoderRows(20, 32), false);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->first, 20);
  EXPECT_EQ(pieces.units(), whole.units());
  EXPECT_EQ(pieces.droppedRows(), 7);
  // encoderRow: a decoder row's first encoder row; past the units, the next undecided row.
  EXPECT_EQ(pieces.encoderRow(31), 31);
  EXPECT_EQ(pieces.encoderRow(32), 38);
  EXPECT_EQ(pieces.encoderRow(1000), pieces.decided());
  EXPECT_EQ(pieces.encoderRow(-3), 0);
  pieces.trim(30);
  EXPECT_EQ(pieces.cacheBase(), 30);
  EXPECT_EQ(pieces.cacheCount(), 22);
}

TEST(PauseRowFilterHand, RowsOfAnOpenSilenceWaitUntilScoredPastOrFinal) {
  auto f = filter();
  // Speech to 2.0 s, then silence up to the last scored frame (3.2 s): the open run's span so far is
  // 2.36 … 3.16 s. Row 41 (3.154 … 3.231 s) lies past it but within 40 ms of the scored end, so it may
  // still join the pause: it waits.
  f.scoresOverride = scoresWithSilence(200, {{125, 200}});
  f.hand(0, encoderRows(0, 42), false);
  EXPECT_EQ(f.decided(), 41);
  ASSERT_EQ(f.units().size(), 32u);
  EXPECT_EQ(std::get<Pause>(f.units().back()).first, 31);
  EXPECT_EQ(std::get<Pause>(f.units().back()).end, 41);
  EXPECT_NEAR(std::get<Pause>(f.units().back()).seconds, 3.16 - 2.36, 1e-12);
  // Scored further into the silence, the pause grows over row 41 and its length follows the span.
  f.scoresOverride = scoresWithSilence(220, {{125, 220}});
  auto out = f.hand(42, encoderRows(42, 0), false);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->first, 31);
  EXPECT_EQ(out->second.shape(1), 1);
  EXPECT_EQ(std::get<Pause>(f.units().back()).end, 42);
  EXPECT_NEAR(std::get<Pause>(f.units().back()).seconds, 220 * 0.016 - 0.04 - 2.36, 1e-12);
  // The final pass decides what still waits.
  f.hand(42, encoderRows(42, 4), false);
  const int64_t waiting = f.decided();
  EXPECT_LT(waiting, 46);
  out = f.hand(46, encoderRows(46, 0), true);
  EXPECT_EQ(f.decided(), 46);
  EXPECT_EQ(f.units().size(), size_t(32 + (46 - waiting)));

  // Drop-only: pause rows vanish.
  auto drop = filter(PauseRowWeights::makeDropOnly(400));
  drop.scoresOverride = scoresWithSilence(250, {{125, 187}});
  const auto dropped = drop.hand(0, encoderRows(0, 52), true);
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(dropped->second.shape(1), 52 - 7);
  EXPECT_EQ(drop.droppedRows(), 7);
  for (const auto& unit : drop.units()) EXPECT_TRUE(std::holds_alternative<Row>(unit));
}

TEST(PauseRowWeightsTest, PauseRowsMatchATorchReferenceOfTheFormula) {
  platform::testing::TempFolder dir("pause-rows");
  const PauseRowWeights w = weights();
  const std::vector<double> seconds = {0.0005, 0.001, 0.2, 0.592, 1.75, 12.0};
  platform::testing::writeFloats(dir.path() / "v.f32", w.vector.to_vector<float>());
  platform::testing::writeFloats(dir.path() / "d.f32", w.duration.to_vector<float>());
  std::ofstream(dir.path() / "s.f64", std::ios::binary)
      .write(reinterpret_cast<const char*>(seconds.data()), std::streamsize(seconds.size() * sizeof(double)));
  platform::testing::runCommand(std::string(TAMSEL_PYTHON) + " '" + platform::testing::sourcePath("engine/streaming/tests/pause_row_reference.py") + "' '" + (dir.path() / "v.f32").string() +
                                "' '" + (dir.path() / "d.f32").string() + "' '" + (dir.path() / "s.f64").string() +
                                "' '" + (dir.path() / "out.f32").string() + "'");
  const auto expected = platform::testing::readFloats(dir.path() / "out.f32");
  ASSERT_EQ(expected.size(), seconds.size() * kWidth);
  for (size_t i = 0; i < seconds.size(); ++i) {
    const auto row = w.pauseRow(seconds[i]).to_vector<float>();
    // One float32 log, product and sum on values below 3: a few ulps of 3, under 2e-6.
    for (int k = 0; k < kWidth; ++k) EXPECT_NEAR(row[k], expected[i * kWidth + k], 2e-6) << seconds[i];
  }
}

TEST(PauseRowWeightsTest, LoadingChecksTheFileAndConvertsItsElementType) {
  platform::testing::TempFolder dir("pause-rows-load");
  const auto file = dir.path() / PauseRowWeights::packFile;
  const mx::array v = mx::astype(weights().vector, mx::float16), d = mx::astype(weights().duration, mx::float16);
  mx::save_safetensors(file.string(), {{"pause.vector", v}, {"pause.duration", d}}, {{"floor_ms", "+250"}});
  const auto loaded = PauseRowWeights::inPack(dir.path());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().description();
  ASSERT_TRUE(loaded->has_value());
  const PauseRowWeights& w = **loaded;
  EXPECT_EQ(w.floorMs, 250);
  EXPECT_EQ(w.vector.dtype(), mx::float32);
  EXPECT_EQ(w.vector.to_vector<float>(), mx::astype(v, mx::float32).to_vector<float>());
  EXPECT_EQ(w.source, PauseRowWeights::packFile);
  EXPECT_FALSE(w.dropOnly);
  // The digest is sha256sum's.
  platform::testing::runCommand("sha256sum '" + file.string() + "' | cut -c1-64 > '" + (dir.path() / "sum").string() + "'");
  std::string sum;
  std::ifstream(dir.path() / "sum") >> sum;
  EXPECT_EQ(w.sha256, sum);
  EXPECT_EQ(PauseRowWeights::load(file, 900)->floorMs, 900);

  struct Case {
    std::unordered_map<std::string, mx::array> arrays;
    std::unordered_map<std::string, std::string> metadata;
    int code;
  };
  const std::vector<Case> refused = {
      {{{"pause.vector", v}}, {{"floor_ms", "250"}}, 1},
      {{{"pause.vector", v}, {"pause.duration", d}}, {}, 2},
      {{{"pause.vector", v}, {"pause.duration", d}}, {{"floor_ms", "2.5"}}, 2},
      {{{"pause.vector", mx::reshape(v, {2, 4})}, {"pause.duration", mx::reshape(d, {2, 4})}}, {{"floor_ms", "250"}}, 3},
      {{{"pause.vector", v}, {"pause.duration", mx::zeros({4})}}, {{"floor_ms", "250"}}, 3},
  };
  for (const auto& c : refused) {
    mx::save_safetensors(file.string(), c.arrays, c.metadata);
    const auto result = PauseRowWeights::load(file);
    ASSERT_FALSE(result.has_value()) << c.code;
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_TRUE(result.error().description().starts_with(file.string() + ": ")) << result.error().description();
  }
  std::ofstream(file) << "not safetensors";
  EXPECT_EQ(PauseRowWeights::load(file).error().code, 0);
  // The engine's form reports the refusal and goes on without pause rows.
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(PauseRowWeights::inPackOrNone(dir.path()).has_value());
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("pause rows off: " + file.string() + ": "));
  std::filesystem::remove(file);
  EXPECT_FALSE(PauseRowWeights::inPack(dir.path())->has_value());
}

TEST(PauseRowSession, LanesReceiveTheFilteredRows) {
  auto encoder = std::make_shared<Qwen3AudioEncoder>(AudioEncoderConfig{128, 64, 4, 1, 128, 16, kWidth, 50, 800});
  testing::randomize(*encoder, 5);
  auto session = std::make_unique<StreamingSession>(nullptr, encoder, nullptr, MelConfig::qwen3ASR,
                                                    std::vector<int32_t>{}, std::vector<int32_t>{},
                                                    std::vector<int32_t>{});
  session->setEncoderPolicy(*EncoderStreamPolicy::parse("ring:4:1:lazy:b2+1:p32"));
  // Rows of another width are refused when given, and leave the session without a filter.
  auto wide = PauseRowWeights::fromArrays(mx::zeros({16}), mx::zeros({16}), 400, "wide");
  EXPECT_EQ(session->setPauseRows(wide).error().code, 4);
  EXPECT_FALSE(session->pauseRowCounts());
  ASSERT_TRUE(session->setPauseRows(weights()).has_value());

  // A tone (voiced by the tracker's scorer or not, the filter decides from its scores), 2 s of silence, a tone.
  std::vector<float> audio;
  for (int i = 0; i < 3 * 16000; ++i) {
    const bool silent = i >= 16000 && i < 40000;
    audio.push_back(silent ? 0.0f : 0.3f * std::sin(float(i) * 0.07f) * std::sin(float(i) * 0.0013f));
  }
  for (size_t at = 0; at < audio.size(); at += 1000)
    session->feed(std::span(audio).subspan(at, std::min<size_t>(1000, audio.size() - at)));
  session->finish();
  const auto counts = session->pauseRowCounts();
  ASSERT_TRUE(counts.has_value());
  const auto& f = *session->pauseFilter();
  // Every handed row is decided at finish; each decoder row is a passed row or one pause.
  EXPECT_EQ(counts->encoderRows, session->rowsHandedRewind());
  int64_t rows = 0, pauses = 0;
  for (const auto& unit : f.units()) (std::holds_alternative<Row>(unit) ? rows : pauses) += 1;
  EXPECT_EQ(rows + counts->droppedRows, counts->encoderRows);
  EXPECT_EQ(rows + pauses, counts->decoderRows);
  // The lane's rows are the decoder rows.
  const auto& pending = session->lane0().pendingHand;
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->start, 0);
  EXPECT_EQ(pending->rows.shape(1), counts->decoderRows);
  std::printf("pause rows: %lld encoder rows, %lld decoder rows, %lld dropped\n", (long long)counts->encoderRows,
              (long long)counts->decoderRows, (long long)counts->droppedRows);
  session->reset();
  EXPECT_EQ(session->pauseRowCounts(), (StreamingSession::PauseRowCounts{0, 0, 0}));
}

}  // namespace
}  // namespace tamsel::engine
