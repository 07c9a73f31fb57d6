#pragma once
// The time stretch fed block by block, for live audio. Every frame is placed only once its whole
// search range is real input; the rest wait for finish(), where the input is padded exactly like
// the whole-clip form. So everything push() and finish() return, joined, equals timeStretch() of
// the joined input. One stretcher serves one dictation; x and out keep all of it.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tamsel::engine {

class StreamingTimeStretch {
 public:
  // `rate` must be finite and greater than 0.
  explicit StreamingTimeStretch(float rate);

  // The output samples that became final with this block (at rate 1, the block itself).
  std::vector<float> push(std::span<const float> samples);
  // The remaining output; afterwards the returned samples add up to round(total input / rate).
  // The stretcher is not used after this.
  std::vector<float> finish();

  // Input samples buffered so far (0 at rate 1, where nothing is buffered).
  std::int64_t consumed() const { return static_cast<std::int64_t>(x_.size()); }

 private:
  // Where the next frame starts, once `available` input samples (and x_) allow its search.
  std::optional<std::int64_t> nextStart(std::int64_t available) const;
  void addFrame(std::int64_t start);
  // out_[emitted_ ..< limit], advancing emitted_.
  std::vector<float> emitUpTo(std::int64_t limit);

  float rate_;
  std::vector<float> x_;    // every input sample received so far
  std::vector<float> out_;  // overlap-add output from the first output sample on
  std::int64_t emitted_ = 0;
  std::int64_t frames_ = 0;
  std::int64_t previous_ = 0;  // input position of the last frame added
  bool finished_ = false;
};

}  // namespace tamsel::engine
