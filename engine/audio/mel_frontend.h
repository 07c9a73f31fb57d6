#pragma once
// The log-mel front end: 16 kHz mono samples to 128 log10 mel bins every 10 ms, from 25 ms periodic
// Hann windows, with the Whisper normalisation (clip 8 below the maximum, then shift and scale).
// The DFT is a direct product with precomputed cosine and sine tables (two sgemv per frame): at
// 201 × 400 per frame it costs a few MFLOP per second of audio and keeps every frame's value
// independent of its neighbours, so the whole-clip and incremental paths agree bit for bit.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "mx/core/array.h"

namespace tamsel::engine {

struct MelConfig {
  std::int64_t sampleRate;  // Hz of the input
  std::int64_t nFFT;        // window length and DFT length, samples
  std::int64_t hopLength;   // samples between the starts of consecutive frames
  std::int64_t nMels;       // mel bins

  // 16 kHz, 25 ms window, 10 ms hop, 128 bins (201 frequency bins).
  static const MelConfig qwen3ASR;
};

inline constexpr MelConfig MelConfig::qwen3ASR{16000, 400, 160, 128};

// Plain value, read only once built: copy it freely, use it from any thread.
class MelFrontend {
 public:
  // `filterbank`: [nFreqs × nMels] row-major (bin j, band m); absent: whisperMelFilters(config).
  explicit MelFrontend(MelConfig config = MelConfig::qwen3ASR,
                       std::optional<std::vector<float>> filterbank = std::nullopt);

  // The normalised spectrogram of a whole clip, float32 [1, nMels, T], T = ⌊n / hop⌋ + 1 for the
  // preset (one less with dropTrailingFrame). The signal is reflected about its end samples; a clip
  // shorter than the reflection repeats its end samples. An empty clip gives no frames.
  mx::array computeMel(std::span<const float> samples, bool dropTrailingFrame) const;

  // Raw log10 mel values (no normalisation) of frames from … from + count − 1 of a growing buffer,
  // frame-major (count × nMels). Windows reaching before the start reflect; past the end they read
  // zeros. An empty buffer gives all zeros.
  std::vector<float> logMelFrames(std::span<const float> samples, std::int64_t from, std::int64_t count) const;

  // Set by the constructor and only read after it.
  MelConfig config;
  std::int64_t nFFT;
  std::int64_t nFreqs;  // nFFT / 2 + 1
  std::int64_t nMels;
  std::int64_t hop;
  std::vector<float> hann;   // [nFFT] periodic Hann window
  std::vector<float> cosM;   // [nFreqs × nFFT] cos θ(k, n), θ = ((k · −2π) / nFFT) · n in float32
  std::vector<float> sinM;   // [nFreqs × nFFT] sin θ(k, n)
  std::vector<float> melFB;  // [nFreqs × nMels] weight of bin j in band m

 private:
  struct Scratch {
    std::vector<float> windowed, re, im, power, mel;
    explicit Scratch(const MelFrontend& f);
  };
  // log10(max(mel, 1e-10)) of scratch.windowed (nFFT values) into out (nMels values).
  void logMelOfWindow(Scratch& scratch, float* out) const;
};

// The filterbank resource "whisper_mel_filters.bin" when one of `roots` holds it with exactly
// nFreqs × nMels float32 values (little-endian) and `config` is the preset's; otherwise (absent,
// unreadable or of another size, the last with a line on standard error; another configuration) the
// same bank computed (slaneyMelFilters: the build writes the resource into the share folder beside the
// programs with that code, and the installation copies it). The default roots' form says once per
// process, on standard error, whether it read or computed the bank.
std::vector<float> whisperMelFilters(const MelConfig& config);
std::vector<float> whisperMelFilters(const MelConfig& config, const std::vector<std::filesystem::path>& roots);

// MelFrontend(config) with the default filterbank, then computeMel(samples, false).
mx::array computeMel(std::span<const float> samples, const MelConfig& config);

}  // namespace tamsel::engine
