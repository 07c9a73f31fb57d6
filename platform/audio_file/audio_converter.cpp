#include "platform/audio_file/audio_converter.h"

#include <algorithm>
#include <cmath>

#include <soxr.h>

#include "platform/base/check.h"

namespace tamsel::platform {

struct AudioConverter::Soxr {
  soxr_t handle = nullptr;
  ~Soxr() {
    if (handle != nullptr) soxr_delete(handle);
  }
};

namespace {

// One thread (it runs on the caller's render thread) and small transform blocks: the filter is the
// default quality's, but output comes in bursts of about 15 ms instead of 40 ms, which is what the
// leading silence has to cover.
soxr_t makeSoxr(double sourceRate, double targetRate) {
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  runtime.log2_min_dft_size = 8;
  runtime.log2_large_dft_size = 8;
  soxr_t handle = soxr_create(sourceRate, targetRate, 1, &error, &io, &quality, &runtime);
  TAMSEL_CHECK(error == nullptr && handle != nullptr, "AudioConverter: soxr_create failed");
  return handle;
}

// floor(n * target / source), exact for whole rates.
std::int64_t expectedOutput(std::int64_t n, double source, double target) {
  if (source == std::floor(source) && target == std::floor(target) && source < 1e9 && target < 1e9) {
    const auto s = static_cast<std::int64_t>(source);
    const auto t = static_cast<std::int64_t>(target);
    return n / s * t + (n % s) * t / s;
  }
  return static_cast<std::int64_t>(std::floor(static_cast<long double>(n) * target / source));
}

}  // namespace

AudioConverter::AudioConverter(double sourceRate, double targetRate)
    : sourceRate_(sourceRate), targetRate_(targetRate) {
  TAMSEL_CHECK(sourceRate > 0 && targetRate > 0, "AudioConverter: rates must be positive");
  if (sourceRate == targetRate) return;
  soxr_ = std::make_unique<Soxr>();
  soxr_->handle = makeSoxr(sourceRate, targetRate);
  // The most output the filter ever holds back, found by feeding a twin one sample at a time (the
  // worst case for any block size) for a quarter of a second.
  Soxr probe{makeSoxr(sourceRate, targetRate)};
  const float zero = 0;
  float out[4096];
  std::int64_t in = 0, produced = 0, worst = 0;
  const auto probeSamples = static_cast<std::int64_t>(sourceRate / 4) + 1;
  for (; in < probeSamples;) {
    std::size_t used = 0, done = 0;
    soxr_process(probe.handle, &zero, 1, &used, out, std::size(out), &done);
    in += static_cast<std::int64_t>(used);
    produced += static_cast<std::int64_t>(done);
    worst = std::max(worst, expectedOutput(in, sourceRate, targetRate) - produced);
  }
  latency_ = worst + 1;
  pending_.assign(static_cast<std::size_t>(latency_), 0.0f);
  pending_.reserve(static_cast<std::size_t>(latency_) + 8192);
  scratch_.resize(8192);
}

AudioConverter::~AudioConverter() = default;

void AudioConverter::convert(std::span<const float> input, std::vector<float>& output) {
  if (!soxr_) {
    output.assign(input.begin(), input.end());
    return;
  }
  const float* next = input.data();
  std::size_t left = input.size();
  const float none = 0;
  for (;;) {
    std::size_t used = 0, done = 0;
    // A non-null input of length 0 asks for what is ready without ending the stream.
    soxr_process(soxr_->handle, left > 0 ? next : &none, left, &used, scratch_.data(), scratch_.size(), &done);
    next += used;
    left -= used;
    pending_.insert(pending_.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(done));
    if (left == 0 && done < scratch_.size()) break;
  }
  inputSoFar_ += static_cast<std::int64_t>(input.size());
  const std::int64_t want = expectedOutput(inputSoFar_, sourceRate_, targetRate_) - outputSoFar_;
  const auto give = static_cast<std::size_t>(std::clamp<std::int64_t>(want, 0, static_cast<std::int64_t>(pending_.size())));
  output.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(give));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(give));
  outputSoFar_ += static_cast<std::int64_t>(give);
}

const char* AudioConverter::engine() const { return soxr_ ? soxr_engine(soxr_->handle) : "copy"; }

std::vector<float> AudioConverter::convert(std::span<const float> input) {
  std::vector<float> output;
  convert(input, output);
  return output;
}

}  // namespace tamsel::platform
