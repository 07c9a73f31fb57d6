#pragma once
// Synthetic finger traces of a word: a finger aims at each key with scatter, moves between keys along
// minimum-jerk strokes timed by Fitts' law, cuts corners by starting the next stroke early, rests on
// doubled letters, may overshoot the last key and come partly back, and trembles throughout. All
// randomness comes from the caller's source, so seed, style, word and geometry fix the trace.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/os/json.h"
#include "protocol/wire/decode_error.h"
#include "protocol/wire/fields.h"
#include "swipe/keyboard_geometry.h"
#include "swipe/split_mix64.h"
#include "swipe/trace_point.h"

namespace tamsel::swipe {

// The finger's manner: 14 values, pitch units and seconds. No defaults: given or drawn.
struct SynthStyle {
  float aimSigma = 0;       // aim scatter, a multiple of the key's size
  float overlap = 0;        // fraction of a stroke by which the next starts early
  float fittsA = 0;         // stroke duration intercept, s
  float fittsB = 0;         // per bit of difficulty, s
  float overshootP = 0;     // probability of overshooting the last key
  float overshootFrac = 0;  // overshoot length, fraction of the last stroke
  float tremorSigma = 0;    // tremor standard deviation, pitch units
  float tremorRho = 0;      // tremor correlation between samples
  float startDwell = 0;     // rest on the first key, s
  float doubleDwell = 0;    // extra rest on a doubled letter, s
  float biasX = 0;          // offset of every aim point, pitch units
  float biasY = 0;
  float endAimScale = 0;      // aim scatter multiplier at the last key
  float overshootReturn = 0;  // fraction of the overshoot taken back

  bool operator==(const SynthStyle&) const = default;

  // Every field drawn uniformly from its range, in field order.
  static SynthStyle random(RandomSource& random);
  // All 14 keys required, numbers; other keys ignored.
  static std::expected<SynthStyle, protocol::DecodeError> decode(std::string_view json);
  std::expected<std::string, platform::JSONWriteError> encode() const;

  static constexpr auto fields() {
    using S = SynthStyle;
    using protocol::field;
    return std::make_tuple(field("aimSigma", &S::aimSigma), field("overlap", &S::overlap), field("fittsA", &S::fittsA),
                           field("fittsB", &S::fittsB), field("overshootP", &S::overshootP),
                           field("overshootFrac", &S::overshootFrac), field("tremorSigma", &S::tremorSigma),
                           field("tremorRho", &S::tremorRho), field("startDwell", &S::startDwell),
                           field("doubleDwell", &S::doubleDwell), field("biasX", &S::biasX), field("biasY", &S::biasY),
                           field("endAimScale", &S::endAimScale), field("overshootReturn", &S::overshootReturn));
  }
};

namespace Synth {

// Uniform in [0, 1): the low 24 bits of one output.
float uniform(RandomSource& random);
// Uniform in [lo, hi], both ends reachable (Lemire's method over 2^24 + 1 values).
float uniformClosed(RandomSource& random, float lo, float hi);
// One standard normal value (Box–Muller, cosine branch: two uniform draws).
float gaussian(RandomSource& random);

// The trace of a word at 120 Hz in keyboard points, or none when it has fewer than two distinct key
// targets; an empty trace when the style's strokes end before 0 or after ten minutes. Every letter of
// the word must have a key in the geometry.
std::optional<std::vector<TracePoint>> trace(std::string_view word, const KeyboardGeometry& geometry,
                                             const SynthStyle& style, RandomSource& random);

}  // namespace Synth

}  // namespace tamsel::swipe
