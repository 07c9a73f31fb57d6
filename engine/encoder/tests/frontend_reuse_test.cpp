// The front end's reuse across passes: over a simulated stream (pulses of several sizes, a running
// maximum that rises mid-chunk, a last partial chunk) every pass's rows equal those of recomputing
// every column bit for bit and chunkFrontend's up to rounding, and the steps computed are the newly
// kept ones and those whose input frames 8t − 7 … 8t + 7 changed.
#include "engine/encoder/frontend_reuse.h"

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/audio/mel_running_max.h"
#include "mx/mx.h"

namespace tamsel::engine {
namespace {

constexpr int64_t kBins = 128, kChunk = 100;

std::shared_ptr<Qwen3AudioEncoder> frontendEncoder(int64_t channels, int64_t width, mx::Dtype weights) {
  // The front end alone: no transformer layers.
  auto encoder = std::make_shared<Qwen3AudioEncoder>(AudioEncoderConfig{kBins, width, 4, 0, 128, channels, 64, 50, 800});
  mx::nn::ParameterList parameters;  // random biases, every parameter in `weights`
  uint64_t seed = 5;
  for (const auto& [path, value] : encoder->flattened_parameters())
    parameters.emplace_back(path, mx::astype(path.ends_with(".bias") ? mx::random::normal(value.shape(), mx::float32, 0.0f,
                                                                                      0.1f, mx::random::key(seed++))
                                                                  : value,
                                         weights));
  encoder->update(parameters);
  return encoder;
}

// Raw log-mel frames (frame-major): quiet noise whose maximum jumps at frame 160, so the floor rises
// in the middle of chunk 1 and clips some of its earlier frames, and again at frame 250.
std::vector<float> rawFrames(int64_t frames) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> quiet(-7.0f, -2.0f);
  std::vector<float> raw(size_t(frames * kBins));
  for (float& v : raw) v = quiet(random);
  for (auto [frame, value] : {std::pair{160, 1.5f}, std::pair{250, 2.5f}})
    if (frame < frames) raw[size_t(frame * kBins + 7)] = value;
  return raw;
}

// The tail chunks o … c normalised over the running maximum of frames [0, end), frames not yet
// received as 0: [1, c − o + 1, bins, 100].
mx::array tailInput(const std::vector<float>& raw, int64_t end, int64_t o, int64_t c, mx::Dtype dtype) {
  float top = -1e30f;
  for (int64_t i = 0; i < end * kBins; ++i) top = std::max(top, raw[size_t(i)]);
  const float floor = top - 8.0f;
  std::vector<float> input(size_t((c - o + 1) * kBins * kChunk), 0.0f);
  for (int64_t chunk = o; chunk <= c; ++chunk)
    for (int64_t j = 0; j < kChunk && chunk * kChunk + j < end; ++j)
      for (int64_t k = 0; k < kBins; ++k)
        input[size_t(((chunk - o) * kBins + k) * kChunk + j)] =
            MelRunningMax::normalize(raw[size_t((chunk * kChunk + j) * kBins + k)], floor);
  return mx::astype(mx::array(input.begin(), {1, int32_t(c - o + 1), int32_t(kBins), int32_t(kChunk)}), dtype);
}

// Whether any of the frames 8t − 7 … 8t + 7 of front-end step t differs between two chunk inputs.
bool stepChanged(const std::vector<float>& before, const std::vector<float>& now, int64_t t) {
  for (int64_t j = std::max<int64_t>(8 * t - 7, 0); j <= std::min<int64_t>(8 * t + 7, kChunk - 1); ++j)
    for (int64_t k = 0; k < kBins; ++k)
      if (before[size_t(k * kChunk + j)] != now[size_t(k * kChunk + j)]) return true;
  return false;
}

std::vector<uint8_t> bytesOf(const mx::array& a) { return mx::contiguous_bytes(a); }

struct Stream {
  int64_t channels, width, pulse;  // conv channels, rows' width, frames per pulse
  mx::Dtype dtype;                  // of the input
  mx::Dtype weights = mx::float32;
};

void PrintTo(const Stream& s, std::ostream* out) {
  *out << s.channels << " channels, " << s.pulse << "-frame pulses, " << mx::dtype_name(s.dtype) << " input, "
       << mx::dtype_name(s.weights) << " weights";
}

class FrontendReuseStream : public ::testing::TestWithParam<Stream> {};

TEST_P(FrontendReuseStream, EveryPassEqualsRecomputingAndRecomputesOnlyChangedColumns) {
  const Stream s = GetParam();
  const auto encoder = frontendEncoder(s.channels, s.width, s.weights);
  constexpr int64_t kFrames = 3 * kChunk + 41;  // ends in a partial chunk
  const std::vector<float> raw = rawFrames(kFrames);
  FrontendReuse reuse, recompute(false);
  std::map<int64_t, std::pair<std::vector<float>, int64_t>> previous;  // by chunk: last input and rows kept
  int64_t settled = 0, passes = 0, reusedRows = 0;
  for (int64_t end = std::min(s.pulse, kFrames);; end = std::min(end + s.pulse, kFrames)) {
    SCOPED_TRACE("frames " + std::to_string(end));
    const int64_t c = (end - 1) / kChunk, b = end - c * kChunk;
    const mx::array chunks = tailInput(raw, end, settled, c, s.dtype);
    const std::optional<int64_t> last = b == kChunk ? std::nullopt : std::optional<int64_t>(b);

    const auto reused = reuse.run(*encoder, chunks, settled, last);
    const auto again = recompute.run(*encoder, chunks, settled, last);
    const auto whole = encoder->chunkFrontend(chunks, last);
    ASSERT_EQ(reused.rows.shape(), whole.rows.shape());
    ASSERT_EQ(reused.rows.dtype(), whole.rows.dtype());
    EXPECT_EQ(reused.rowsPerChunk, 13);
    ASSERT_TRUE(bytesOf(reused.rows) == bytesOf(again.rows)) << "pass " << passes;
    // The same function as the whole-chunk products, up to their rounding.
    const float tolerance = s.dtype == mx::float32 && s.weights == mx::float32 ? 1e-5f : 2e-2f;
    EXPECT_LE(mx::max(mx::abs(mx::astype(reused.rows, mx::float32) - mx::astype(whole.rows, mx::float32))).item<float>(),
              tolerance);

    // Steps computed: those a chunk keeps for the first time, then those whose frames changed.
    int64_t expected = 0, keptTotal = 0;
    std::map<int64_t, std::pair<std::vector<float>, int64_t>> inputs;
    for (int64_t chunk = settled; chunk <= c; ++chunk) {
      const int32_t i = int32_t(chunk - settled);
      std::vector<float> input =
          mx::astype(mx::slice(chunks, {0, i, 0, 0}, {1, i + 1, int32_t(kBins), int32_t(kChunk)}), mx::float32)
              .to_vector<float>();
      const int64_t kept = chunk == c && last ? AudioEncoderConfig::rowsForFrames(*last) : 13;
      const auto before = previous.find(chunk);
      for (int64_t t = 0; t < kept; ++t)
        expected += before == previous.end() || t >= before->second.second ||
                    stepChanged(before->second.first, input, t);
      keptTotal += kept;
      inputs.emplace(chunk, std::pair{std::move(input), kept});
    }
    const auto& counts = reuse.lastCounts();
    EXPECT_EQ(counts.conv[2].computed, expected);
    EXPECT_EQ(counts.conv[2].computed + counts.conv[2].reused, keptTotal);
    EXPECT_EQ(recompute.lastCounts().conv[2].computed, keptTotal);
    EXPECT_LE(counts.conv[0].computed, recompute.lastCounts().conv[0].computed);
    reusedRows += counts.conv[2].reused;

    previous = std::move(inputs);
    passes += 1;
    if (end == kFrames) break;
    // As under one chunk of look-ahead: a chunk settles once the chunk after it is complete.
    settled = std::max(settled, (b == kChunk ? c + 1 : c) - 1);
  }
  EXPECT_GT(reusedRows, 0);
}

INSTANTIATE_TEST_SUITE_P(Pulses, FrontendReuseStream,
                         ::testing::Values(Stream{480, 896, 32, mx::float32}, Stream{480, 896, 45, mx::bfloat16},
                                           Stream{16, 64, 3, mx::float32}, Stream{16, 64, 7, mx::float32},
                                           Stream{16, 64, 50, mx::float32}, Stream{16, 64, 100, mx::float32},
                                           Stream{16, 64, 32, mx::bfloat16},
                                           Stream{16, 64, 32, mx::bfloat16, mx::bfloat16}));

}  // namespace
}  // namespace tamsel::engine
