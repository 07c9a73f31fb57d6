#pragma once
// Time stretch by WSOLA (waveform-similarity overlap-add) for 16 kHz mono audio: changes the speed
// without changing the pitch. 30 ms frames are copied from input positions that advance `rate`
// times faster than the output, each shifted by up to 10 ms to where its waveform best continues
// the previous frame, and overlap-added with a periodic Hann window at 50 % overlap.
// A rate above 1 makes the audio shorter. StreamingTimeStretch gives the same samples piecewise.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tamsel::engine {

inline constexpr std::int64_t wsolaFrameLength = 480;  // 30 ms analysis and synthesis frame
inline constexpr std::int64_t wsolaHop = 240;          // output distance between frames
inline constexpr std::int64_t wsolaTolerance = 160;    // largest shift from the nominal position
inline constexpr std::int64_t wsolaEndPadding = 1120;  // zeros beyond the last nominal position

// w[i] = 0.5 - 0.5 cos(2 pi i / 480), computed once per process: shifted by one hop it sums to 1.
const std::array<float, wsolaFrameLength>& wsolaWindow();

// The input position near `nominal` (within `tolerance`) whose frame correlates best, normalised by
// its energy, with the frame at `natural` (the seamless continuation of the previous frame).
// Candidates go nominal, -1, +1, -2, +2, ...; negatives are skipped; the first strictly better
// score wins, so ties go to the nearer candidate and then to the one below. `x` must hold every
// candidate's frame and the natural frame.
std::int64_t bestMatch(std::span<const float> x, std::int64_t natural, std::int64_t nominal,
                       std::int64_t tolerance);

// The whole clip stretched: round(n / rate) samples. Rate 1 or an empty clip returns the input.
// `rate` must be finite and positive.
std::vector<float> timeStretch(std::span<const float> samples, float rate);

// What the whole-clip and streaming forms share, so that their arithmetic is the same.
namespace wsola {

// round(samples / rate), halves away from zero: the output length for that much input.
std::int64_t outputLength(std::int64_t samples, float rate);
// round(frame * 240 * rate): the input position the rate asks for.
std::int64_t nominalPosition(std::int64_t frame, float rate);
// Frames needed for `outputLength` samples, and the input length those frames may read
// (the input is zero-padded to it).
std::int64_t frameCount(std::int64_t outputLength);
std::int64_t paddedInputLength(std::int64_t frames, float rate);
// Adds input[start + j] * w[j] into out[frame * 240 + j]; frame 0 starts at full level.
void overlapAdd(std::span<float> out, std::int64_t frame, std::span<const float> input, std::int64_t start);

}  // namespace wsola

}  // namespace tamsel::engine
