#pragma once
// One run's tab audio as it arrives, for two readers: the segment captioner reads it as a PCMSource
// on its own worker (a read blocks until its audio has arrived or the run has ended), and the host
// maps a sample position back to the browser's wall clock. Positions count samples from 0 at the
// first sample ever appended; the last 124 s are kept (trimmed back to 120 s at a time).
//
// Every operation runs under the one lock; a reader waiting in samples() releases it, and every
// append and close() wakes all waiters. Appends and close() come from the host's queue.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/captions/caption_records.h"
#include "tab-captions/tab_messages.h"

namespace tamsel::tab_captions {

class LivePCM final : public engine::PCMSource {
 public:
  static constexpr std::int64_t maximumKept = 1'984'000;  // 124 s
  static constexpr std::int64_t keptAfterTrim = 1'920'000;  // 120 s
  static constexpr std::size_t maximumStamps = 4096;
  static constexpr std::size_t stampsAfterTrim = 2048;

  // 2^61 − 1: a source with no known end (also the end position the host gives the captioner).
  std::int64_t count() const override { return (std::int64_t{1} << 61) - 1; }
  // Samples appended so far, trimmed ones included.
  std::int64_t written() const;
  std::int64_t bufferStart() const;

  // Appends the frame's samples stamped with its wall time; ignored once closed.
  void append(const PCMFrame& frame);
  // Ends the buffer for good; blocked readers return.
  void close();

  // The samples of [begin, end). Waits while the buffer is open and has not reached `end`. An open
  // buffer returns exactly end − begin samples, trimmed positions as 0.0, also when the whole range
  // was trimmed: a captioner that fell behind reads silence there, not the end of its source. A
  // closed buffer returns fewer when its end falls inside the range, and nothing for a range after
  // its end or wholly before its kept part. Never fails.
  std::expected<std::vector<float>, engine::CaptionError> samples(std::int64_t begin, std::int64_t end) const override;

  // The browser's wall time (ms) of a position, from the newest stamp at or before it (the oldest
  // kept one for an earlier position) at 16 samples per millisecond; none before the first append.
  std::optional<double> wall(std::int64_t sample) const;

 private:
  struct Stamp {
    std::int64_t sample;
    double wall;
  };

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<float> buffer_;
  std::int64_t bufferStart_ = 0;
  bool closed_ = false;
  std::vector<Stamp> stamps_;
};

}  // namespace tamsel::tab_captions
