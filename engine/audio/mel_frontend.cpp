#include "engine/audio/mel_frontend.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include "engine/audio/slaney_mel_filters.h"
#include "engine/resources/resource_roots.h"
#include "platform/base/file.h"
#include "mx/ops/blas.h"
#include "mx/ops/creation.h"
#include "mx/ops/shape.h"

namespace tamsel::engine {
namespace {

constexpr float twoPi = 6.2831855f;
constexpr float melFloor = 1e-10f;

std::vector<float> periodicHann(std::int64_t n) {
  std::vector<float> w(static_cast<size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    w[i] = 0.5f * (1.0f - std::cos(twoPi * static_cast<float>(i) / static_cast<float>(n)));
  }
  return w;
}

// cos (or sin) of θ(k, n) = ((k · −2π) / nFFT) · n, rounded to float32 at each step.
std::vector<float> dftTable(std::int64_t nFreqs, std::int64_t nFFT, float (*f)(float)) {
  std::vector<float> table(static_cast<size_t>(nFreqs * nFFT));
  for (std::int64_t k = 0; k < nFreqs; ++k) {
    const float step = (static_cast<float>(k) * -twoPi) / static_cast<float>(nFFT);
    for (std::int64_t n = 0; n < nFFT; ++n) table[k * nFFT + n] = f(step * static_cast<float>(n));
  }
  return table;
}

float cosf(float x) { return std::cos(x); }
float sinf(float x) { return std::sin(x); }

// The resource's bank and its path, or nothing (then the bank is computed). The resource holds the
// preset's bank only: another configuration's is always computed.
std::optional<std::pair<std::vector<float>, std::filesystem::path>> resourceMelFilters(
    const MelConfig& config, const std::vector<std::filesystem::path>& roots) {
  const MelConfig& preset = MelConfig::qwen3ASR;
  if (config.sampleRate != preset.sampleRate || config.nFFT != preset.nFFT || config.nMels != preset.nMels) return std::nullopt;
  const size_t expected = static_cast<size_t>((config.nFFT / 2 + 1) * config.nMels);
  for (const auto& root : roots) {
    const auto path = root / "whisper_mel_filters.bin";
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) continue;
    const auto bytes = platform::readFileBytes(path, platform::file_limits::small);
    if (!bytes) return std::nullopt;
    // A bank of another size would be read past its end by the products: compute one instead.
    if (bytes->size() != expected * sizeof(float)) {
      std::fprintf(stderr, "mel front end: ignoring %s: %zu bytes, expected %zu; computing the filterbank\n",
                   path.c_str(), bytes->size(), expected * sizeof(float));
      return std::nullopt;
    }
    std::vector<float> bank(expected);
    std::memcpy(bank.data(), bytes->data(), bytes->size());
    return std::pair{std::move(bank), path};
  }
  return std::nullopt;
}

// The bank the resource holds, computed by the code that wrote it.
std::vector<float> computedMelFilters(const MelConfig& config) {
  return slaneyMelFilters(config.sampleRate, config.nFFT, config.nMels);
}

}  // namespace

std::vector<float> whisperMelFilters(const MelConfig& config, const std::vector<std::filesystem::path>& roots) {
  auto found = resourceMelFilters(config, roots);
  return found ? std::move(found->first) : computedMelFilters(config);
}

std::vector<float> whisperMelFilters(const MelConfig& config) {
  const auto roots = resourceRoots();
  auto found = resourceMelFilters(config, roots);
  // Which bank the features come from decides what a model hears: said once per process.
  static std::once_flag said;
  std::call_once(said, [&] {
    if (found) {
      std::fprintf(stderr, "mel front end: filterbank %s\n", found->second.c_str());
    } else {
      std::string searched;
      for (const auto& root : roots) searched += (searched.empty() ? "" : ", ") + root.string();
      std::fprintf(stderr,
                   "mel front end: no whisper_mel_filters.bin in %s; computing the filterbank (the same "
                   "Slaney-scale bank)\n",
                   searched.empty() ? "(no resource folder)" : searched.c_str());
    }
  });
  return found ? std::move(found->first) : computedMelFilters(config);
}

MelFrontend::Scratch::Scratch(const MelFrontend& f)
    : windowed(f.nFFT), re(f.nFreqs), im(f.nFreqs), power(f.nFreqs), mel(f.nMels) {}

MelFrontend::MelFrontend(MelConfig config_, std::optional<std::vector<float>> filterbank)
    : config(config_),
      nFFT(config_.nFFT),
      nFreqs(config_.nFFT / 2 + 1),
      nMels(config_.nMels),
      hop(config_.hopLength),
      hann(periodicHann(config_.nFFT)),
      cosM(dftTable(nFreqs, nFFT, cosf)),
      sinM(dftTable(nFreqs, nFFT, sinf)),
      melFB(filterbank ? std::move(*filterbank) : whisperMelFilters(config_)) {
  // A window's products run on the calling thread, as mx's do: OpenBLAS would split them over threads
  // of its own, and a frame's bits would then depend on how many it had when the frame was computed.
  mx::detail::single_threaded_blas();
}

void MelFrontend::logMelOfWindow(Scratch& s, float* out) const {
  const int rows = static_cast<int>(nFreqs), cols = static_cast<int>(nFFT), mels = static_cast<int>(nMels);
  cblas_sgemv(CblasRowMajor, CblasNoTrans, rows, cols, 1.0f, cosM.data(), cols, s.windowed.data(), 1, 0.0f,
              s.re.data(), 1);
  cblas_sgemv(CblasRowMajor, CblasNoTrans, rows, cols, 1.0f, sinM.data(), cols, s.windowed.data(), 1, 0.0f,
              s.im.data(), 1);
  for (int j = 0; j < rows; ++j) s.power[j] = s.re[j] * s.re[j] + s.im[j] * s.im[j];
  cblas_sgemv(CblasRowMajor, CblasTrans, rows, mels, 1.0f, melFB.data(), mels, s.power.data(), 1, 0.0f, s.mel.data(),
              1);
  for (int m = 0; m < mels; ++m) out[m] = std::log10(std::max(s.mel[m], melFloor));
}

mx::array MelFrontend::computeMel(std::span<const float> samples, bool dropTrailingFrame) const {
  const std::int64_t n = static_cast<std::int64_t>(samples.size());
  const std::int64_t pad = nFFT / 2;
  std::int64_t frames = 0;
  if (n > 0 && n + 2 * pad >= nFFT) frames = (n + 2 * pad - nFFT) / hop + 1 - (dropTrailingFrame ? 1 : 0);
  frames = std::max<std::int64_t>(frames, 0);

  std::vector<float> values(static_cast<size_t>(frames * nMels));
  if (frames > 0) {
    std::vector<float> padded(static_cast<size_t>(n + 2 * pad));
    for (std::int64_t k = 0; k < pad; ++k) padded[k] = samples[std::min(n - 1, pad - k)];
    std::copy(samples.begin(), samples.end(), padded.begin() + pad);
    for (std::int64_t i = 0; i < pad; ++i) padded[pad + n + i] = samples[std::max<std::int64_t>(0, n - 2 - i)];

    Scratch scratch(*this);
    for (std::int64_t t = 0; t < frames; ++t) {
      const float* frame = padded.data() + t * hop;
      for (std::int64_t k = 0; k < nFFT; ++k) scratch.windowed[k] = frame[k] * hann[k];
      logMelOfWindow(scratch, values.data() + t * nMels);
    }
    float top = -std::numeric_limits<float>::infinity();
    for (float v : values) top = std::max(top, v);
    const float floor = top - 8.0f;
    for (float& v : values) v = (std::max(v, floor) + 4.0f) * 0.25f;
  }
  mx::array frameMajor(values.begin(), {1, static_cast<int32_t>(frames), static_cast<int32_t>(nMels)}, mx::float32);
  return mx::contiguous(mx::transpose(frameMajor, {0, 2, 1}));
}

std::vector<float> MelFrontend::logMelFrames(std::span<const float> samples, std::int64_t from,
                                             std::int64_t count) const {
  std::vector<float> out(static_cast<size_t>(std::max<std::int64_t>(count, 0) * nMels), 0.0f);
  const std::int64_t n = static_cast<std::int64_t>(samples.size());
  if (count <= 0 || n == 0) return out;
  Scratch scratch(*this);
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t start = hop * (from + i) - nFFT / 2;
    for (std::int64_t k = 0; k < nFFT; ++k) {
      const std::int64_t index = start + k;
      float v = 0.0f;
      if (index < 0) {
        v = samples[std::min(n - 1, -index)];
      } else if (index < n) {
        v = samples[index];
      }
      scratch.windowed[k] = v * hann[k];
    }
    logMelOfWindow(scratch, out.data() + i * nMels);
  }
  return out;
}

mx::array computeMel(std::span<const float> samples, const MelConfig& config) {
  return MelFrontend(config).computeMel(samples, false);
}

}  // namespace tamsel::engine
