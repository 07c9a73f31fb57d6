#include "app/vocabulary/voice/waveform_envelope.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

namespace tamsel::app::vocabulary {
namespace {

struct Key {
  std::weak_ptr<const std::vector<float>> storage;
  std::int64_t count = 0;
  std::int64_t columns = 0;
  std::array<float, 8> probe{};
};

// Orders by the buffer's owner first: two keys of one live buffer are equal only with the same count,
// columns and probes; a dead buffer's entries match nothing that is alive.
struct KeyOrder {
  bool operator()(const Key& a, const Key& b) const {
    if (a.storage.owner_before(b.storage)) return true;
    if (b.storage.owner_before(a.storage)) return false;
    return std::tie(a.count, a.columns, a.probe) < std::tie(b.count, b.columns, b.probe);
  }
};

struct Cache {
  std::mutex lock;
  std::map<Key, std::shared_ptr<const WaveformEnvelope>, KeyOrder> entries;
};

Cache& cache() {
  static Cache made;
  return made;
}

Key keyOf(const SampleBuffer& samples, std::int64_t columns) {
  Key key{.storage = samples, .count = static_cast<std::int64_t>(samples->size()), .columns = columns};
  for (std::size_t i = 0; i < key.probe.size(); ++i)
    key.probe[i] = (*samples)[static_cast<std::size_t>((key.count - 1) * static_cast<std::int64_t>(i) / 7)];
  return key;
}

}  // namespace

WaveformEnvelope WaveformEnvelope::compute(std::span<const float> samples, std::int64_t columns) {
  const auto n = static_cast<std::int64_t>(samples.size());
  const std::int64_t step = std::max<std::int64_t>(1, n / columns);
  WaveformEnvelope envelope;
  envelope.min.resize(static_cast<std::size_t>(columns));
  envelope.max.resize(static_cast<std::size_t>(columns));
  for (std::int64_t i = 0; i < columns; ++i) {
    const std::int64_t start = std::min(n * i / columns, n - 1);
    const std::int64_t end = std::min(start + step, n);
    float lo = 0, hi = 0;
    for (std::int64_t at = start; at < end; ++at) {
      hi = std::max(hi, samples[static_cast<std::size_t>(at)]);
      lo = std::min(lo, samples[static_cast<std::size_t>(at)]);
    }
    envelope.min[static_cast<std::size_t>(i)] = lo;
    envelope.max[static_cast<std::size_t>(i)] = hi;
  }
  float peak = 0;
  for (float x : samples) peak = std::max(peak, std::abs(x));
  envelope.peak = std::max(peak, 0.05f);
  return envelope;
}

std::shared_ptr<const WaveformEnvelope> WaveformEnvelope::of(const SampleBuffer& samples, std::int64_t columns) {
  Key key = keyOf(samples, columns);
  Cache& shared = cache();
  {
    std::lock_guard hold(shared.lock);
    if (auto found = shared.entries.find(key); found != shared.entries.end()) return found->second;
  }
  auto made = std::make_shared<const WaveformEnvelope>(compute(*samples, columns));
  std::lock_guard hold(shared.lock);
  if (shared.entries.size() >= cacheLimit) shared.entries.clear();
  shared.entries.insert_or_assign(std::move(key), made);
  return made;
}

std::size_t WaveformEnvelope::cachedCount() {
  std::lock_guard hold(cache().lock);
  return cache().entries.size();
}

}  // namespace tamsel::app::vocabulary
