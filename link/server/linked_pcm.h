#pragma once
// LinkedPCM: the audio of one caption window as it streams in, read by the window's captioner. A read
// blocks (on the captioner's thread) until its samples have arrived or the buffer is cancelled; each read
// that reaches further than any before reports the new samples as consumed (4 bytes each, with the new
// read-through), outside the lock, so that the caption run can grant more credit. Positions are sample
// indices of the whole source at 16 kHz; the buffer holds base ..< end, and reads hand out copies of
// just the range asked for.
//
// Lock order: one mutex guards the samples, the cancelled flag and the read-through; `consumed` runs
// without it.
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/captions/caption_records.h"

namespace tamsel::link {

struct CaptionLinkError {
  enum class Kind { outsideWindow, tooManySamples, badRequest, cancelled };
  Kind kind = Kind::cancelled;
  std::string text;

  // "the captioner read 0..<10 outside the streamed window 16000..<48000"
  static CaptionLinkError outsideWindow(int64_t lower, int64_t upper, int64_t base, int64_t end);
  // "the client sent 3 samples past the window"
  static CaptionLinkError tooManySamples(int64_t count);
  // "bad caption request: …"
  static CaptionLinkError badRequest(const std::string& text);
  // "the caption window was cancelled"
  static CaptionLinkError cancelled();

  const std::string& description() const { return text; }
  bool operator==(const CaptionLinkError&) const = default;
};

class LinkedPCM final : public engine::PCMSource {
 public:
  using Consumed = std::function<void(int64_t bytes, int64_t readThrough)>;

  // `count`: the source's whole length as the client announced it; requires 0 <= base <= end.
  LinkedPCM(int64_t count, int64_t base, int64_t end, Consumed consumed = {});

  int64_t count() const override { return count_; }
  int64_t base() const { return base_; }
  int64_t end() const { return end_; }
  int64_t received() const;
  int64_t readThrough() const;

  // Appends all of them, or none (tooManySamples, the excess) when they would pass `end`.
  std::expected<void, CaptionLinkError> append(std::span<const float> samples);
  // Wakes every reader; every read from now on fails with `cancelled`.
  void cancel();

  // The samples of [begin, end) clamped into 0 … count; waits for them to arrive.
  std::expected<std::vector<float>, CaptionLinkError> read(int64_t begin, int64_t end) const;
  std::expected<std::vector<float>, engine::CaptionError> samples(int64_t begin, int64_t end) const override;

 private:
  const int64_t count_;
  const int64_t base_;
  const int64_t end_;
  const Consumed consumed_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<float> pcm_;
  bool cancelled_ = false;
  mutable int64_t readThrough_;
};

}  // namespace tamsel::link
