#pragma once
// The frame scorer behind voice-activity tracking: four operations, as the tracker needs them.
//   create  FrameScorer::makeDefault(), which may fail (then there is no tracker)
//   predict one 256-sample frame of 16 kHz float audio → speech probability 0…1, graded, not a decision
//   reset   forget the audio heard so far (noise floor, filter and context state)
//   destroy the destructor
// A scorer keeps state between frames, so one scorer serves one stream; it is not thread-safe.
#include <memory>
#include <span>

namespace tamsel::engine {

class FrameScorer {
 public:
  static constexpr int frameSamples = 256;

  // The default scorer of this build (LogisticFrameScorer); nullptr when it cannot be made.
  static std::unique_ptr<FrameScorer> makeDefault();

  virtual ~FrameScorer() = default;
  // Precondition: frame.size() == frameSamples.
  virtual float predict(std::span<const float> frame) = 0;
  virtual void reset() = 0;
};

}  // namespace tamsel::engine
