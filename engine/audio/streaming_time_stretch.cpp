#include "engine/audio/streaming_time_stretch.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/audio/time_stretch.h"
#include "platform/base/check.h"

namespace tamsel::engine {

StreamingTimeStretch::StreamingTimeStretch(float rate) : rate_(rate) {
  TAMSEL_CHECK(std::isfinite(rate) && rate > 0, "StreamingTimeStretch: rate finite and greater than 0");
}

std::vector<float> StreamingTimeStretch::push(std::span<const float> samples) {
  TAMSEL_CHECK(!finished_, "StreamingTimeStretch: push after finish");
  if (rate_ == 1.0f) {
    emitted_ += static_cast<std::int64_t>(samples.size());
    return {samples.begin(), samples.end()};
  }
  x_.insert(x_.end(), samples.begin(), samples.end());
  const auto available = static_cast<std::int64_t>(x_.size());
  while (auto start = nextStart(available)) addFrame(*start);
  // Output below frames * 240 is final: the next frame starts there.
  return emitUpTo(std::min(frames_ * wsolaHop, wsola::outputLength(available, rate_)));
}

std::vector<float> StreamingTimeStretch::finish() {
  TAMSEL_CHECK(!finished_, "StreamingTimeStretch: finish twice");
  finished_ = true;
  if (rate_ == 1.0f) return {};
  const auto n = static_cast<std::int64_t>(x_.size());
  const std::int64_t length = wsola::outputLength(n, rate_);
  if (n == 0 || length <= 0) return {};
  const std::int64_t frames = wsola::frameCount(length);
  const std::int64_t padded = wsola::paddedInputLength(frames, rate_);
  if (n < padded) x_.resize(static_cast<std::size_t>(padded), 0.0f);
  while (frames_ < frames) {
    auto start = nextStart(std::numeric_limits<std::int64_t>::max());
    TAMSEL_CHECK(start.has_value(), "StreamingTimeStretch: padded input covers every frame");
    addFrame(*start);
  }
  return emitUpTo(length);
}

std::optional<std::int64_t> StreamingTimeStretch::nextStart(std::int64_t available) const {
  const std::int64_t readable = std::min(static_cast<std::int64_t>(x_.size()), available);
  if (frames_ == 0) {
    if (readable < wsolaFrameLength) return std::nullopt;
    return 0;
  }
  const std::int64_t nominal = wsola::nominalPosition(frames_, rate_);
  const std::int64_t natural = previous_ + wsolaHop;
  if (readable < std::max(nominal + wsolaTolerance, natural) + wsolaFrameLength) return std::nullopt;
  return bestMatch(x_, natural, nominal, wsolaTolerance);
}

void StreamingTimeStretch::addFrame(std::int64_t start) {
  const auto needed = static_cast<std::size_t>(frames_ * wsolaHop + wsolaFrameLength);
  if (out_.size() < needed) out_.resize(needed, 0.0f);
  wsola::overlapAdd(out_, frames_, x_, start);
  previous_ = start;
  frames_ += 1;
}

std::vector<float> StreamingTimeStretch::emitUpTo(std::int64_t limit) {
  if (limit <= emitted_) return {};
  std::vector<float> result(out_.begin() + emitted_, out_.begin() + limit);
  emitted_ = limit;
  return result;
}

}  // namespace tamsel::engine
