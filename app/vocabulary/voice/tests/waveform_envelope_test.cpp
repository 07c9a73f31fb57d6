// The waveform envelope: its buckets and peak, and its cache keyed by the sample buffer's identity.
#include <gtest/gtest.h>

#include "app/vocabulary/voice/waveform_envelope.h"

namespace tamsel::app::vocabulary {
namespace {

SampleBuffer buffer(std::vector<float> samples) { return std::make_shared<const std::vector<float>>(std::move(samples)); }

TEST(WaveformEnvelope, ColumnsHoldTheirBucketsExtremesAndThePeakIsAtLeastAFloor) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::int64_t columns;
    std::vector<float> min, max;
    float peak;
  };
  // 10 samples in 4 columns: buckets of 2 at 0, 2, 5, 7; samples 4 and 9 are not looked at.
  const std::vector<float> skipped = {0.1f, 0.2f, 0.3f, 0.4f, -0.9f, 0.6f, 0.7f, 0.8f, -0.3f, 0.95f};
  const std::vector<Case> cases = {
      {"two columns", {0.5f, -0.25f, 0.1f, -0.1f}, 2, {-0.25f, -0.1f}, {0.5f, 0.1f}, 0.5f},
      {"silence", {0, 0, 0}, 2, {0, 0}, {0, 0}, 0.05f},
      {"skipped samples", skipped, 4, {0, 0, 0, -0.3f}, {0.2f, 0.4f, 0.7f, 0.8f}, 0.95f},
      {"more columns than samples", {0.5f, -0.5f}, 4, {0, 0, -0.5f, -0.5f}, {0.5f, 0.5f, 0, 0}, 0.5f},
  };
  for (const Case& c : cases) {
    const WaveformEnvelope envelope = WaveformEnvelope::compute(c.samples, c.columns);
    EXPECT_EQ(envelope.min, c.min) << c.name;
    EXPECT_EQ(envelope.max, c.max) << c.name;
    EXPECT_FLOAT_EQ(envelope.peak, c.peak) << c.name;
  }
}

TEST(WaveformEnvelope, TheCacheKnowsBuffersByIdentityNotByAddress) {
  const SampleBuffer take = buffer({0.5f, -0.25f, 0.1f, -0.1f});
  const auto first = WaveformEnvelope::of(take, 2);
  EXPECT_EQ(WaveformEnvelope::of(take, 2), first);  // cached
  EXPECT_NE(WaveformEnvelope::of(take, 3), first);  // another width

  // A different take with the same count and probes, as a freed buffer's reused memory would give:
  // its own envelope, never the old one.
  std::vector<float> lookalike(16, 0.1f);
  SampleBuffer old = buffer(lookalike);
  const auto oldEnvelope = WaveformEnvelope::of(old, 4);
  old.reset();
  lookalike[3] = 0.9f;  // not a probe position: (15·i)/7 never hits 3
  const SampleBuffer next = buffer(lookalike);
  const auto nextEnvelope = WaveformEnvelope::of(next, 4);
  EXPECT_NE(nextEnvelope, oldEnvelope);
  EXPECT_FLOAT_EQ(nextEnvelope->peak, 0.9f);
}

TEST(WaveformEnvelope, AFullCacheIsEmptiedBeforeTheNextStore) {
  std::vector<SampleBuffer> alive;
  while (WaveformEnvelope::cachedCount() < WaveformEnvelope::cacheLimit) {
    alive.push_back(buffer({0.1f, 0.2f}));
    WaveformEnvelope::of(alive.back(), 1);
  }
  alive.push_back(buffer({0.3f}));
  WaveformEnvelope::of(alive.back(), 1);
  EXPECT_EQ(WaveformEnvelope::cachedCount(), 1u);
}

}  // namespace
}  // namespace tamsel::app::vocabulary
