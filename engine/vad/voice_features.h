#pragma once
// The acoustic features of one 256-sample frame of 16 kHz audio (16 ms), the inputs of the
// logistic frame scorer. They separate speech from steady noise, hum and silence: level over a
// tracked noise floor, periodicity in the pitch range, the share of energy in the speech band and
// above it, zero crossings, and how much of that was seen in the frames just before (speech comes
// in syllables; a weak consonant beside a vowel is still speech). Causal: a frame's features use
// only it and earlier audio. Stateful, one stream per instance.
#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace tamsel::engine {

class VoiceFeatures {
 public:
  static constexpr int frameSamples = 256;
  // Indices into Values.
  enum Index : std::size_t {
    level,            // dB full scale of the frame above 80 Hz (mean square, floor −100 dB)
    aboveFloor,       // level minus the lowest level of the last floorFrames frames that were not
                      // digital silence (under −90 dB), dB; against −60 dB (a quiet room) when
                      // there were none
    periodicity,      // best normalised autocorrelation over pitch lags 32…240 (67–500 Hz), 0…1
    speechBandShare,  // dB of the 300–3400 Hz energy relative to all of it (≤ 0)
    highBandShare,    // dB of the energy above 4 kHz relative to all of it (≤ 0)
    zeroCrossings,    // sign changes per sample, 0…1
    recentAboveFloor, // the largest aboveFloor of the last contextFrames frames before this one
    recentPeriodicity,// the largest periodicity of the last contextFrames frames before this one
    count
  };
  using Values = std::array<float, count>;
  static constexpr int floorFrames = 64;    // ~1 s: longer than a word, shorter than a pause between phrases
  static constexpr int contextFrames = 8;   // ~130 ms, about a syllable

  VoiceFeatures();
  // Precondition: frame.size() == frameSamples.
  Values next(std::span<const float> frame);
  void reset();

 private:
  // A second-order section (RBJ cookbook coefficients), direct form I.
  struct Biquad {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    float step(float x);
    void clear() { x1 = x2 = y1 = y2 = 0; }
  };

  float dcX_ = 0, dcY_ = 0;            // DC blocker state
  float emphasisLast_ = 0;             // last DC-free sample, for pre-emphasis
  std::array<float, 2 * frameSamples> window_{};  // pre-emphasised previous + current frame
  Biquad rumble_;                                 // 80 Hz high-pass: everything below reads what it leaves
  Biquad speechLow_, speechHigh_, high_;          // 300 Hz high-pass, 3400 Hz low-pass; 4 kHz high-pass
  std::vector<float> levels_;          // ring of the last floorFrames levels (+∞: digital silence)
  std::vector<float> recentAbove_, recentPeriod_;  // rings of the last contextFrames values
  std::size_t frames_ = 0;
};

}  // namespace tamsel::engine
