#pragma once
// The three band levels of the dictation indicator. Apart from the audio engine, so that the
// session records that carry them need not include the engine.
namespace tamsel::app::capture {

// Each 0 to 1.
struct AudioFrequencyLevels {
  float low = 0;
  float mid = 0;
  float high = 0;
  bool operator==(const AudioFrequencyLevels&) const = default;
};

}  // namespace tamsel::app::capture
