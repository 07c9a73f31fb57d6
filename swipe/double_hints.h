#pragma once
// Double-letter hints: a swiped path cannot show "letter" apart from "leter", so users rest on the
// key or draw a small loop on it. The hints measure both on the timed trace, as a strength per key,
// and raise the candidates whose spelling doubles a letter on a hinted key.
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "swipe/keyboard_geometry.h"
#include "swipe/trace_point.h"

namespace tamsel::swipe {

struct Candidate;

namespace DoubleHints {

struct Params {
  float dwellLo = 2.0f;  // dwell at which the dwell strength starts to rise from 0
  float dwellHi = 4.0f;  // dwell at which it reaches 1
  float loopLo = 0.6f;   // loop length (key widths) at which the loop strength starts to rise
  float loopHi = 1.4f;   // loop length at which it reaches 1
  float bonus = 2.0f;    // score per unit of hint strength
};
using Hints = std::map<std::int64_t, float>;  // key index to a strength in (0, 1]

// A run of two or more consecutive points on one letter key.
struct Visit {
  std::int64_t key = 0;
  float dwell = 0;     // in key-width travel times of this trace
  float loop = 0;      // path beyond the chord, in key widths
  float strength = 0;  // in [0, 1]
  bool operator==(const Visit&) const = default;
};

// max of the dwell and loop strengths, each rising linearly from 0 at its low bound to 1 at its high one.
float strength(float dwell, float loop, const Params& params);
std::vector<Visit> visits(std::span<const TracePoint> points, const KeyboardGeometry& geometry, const Params& params);
// The strongest visit per key; visits of strength 0 add nothing.
Hints hints(std::span<const TracePoint> points, const KeyboardGeometry& geometry, const Params& params);
// The keys on which the word has two letters in a row (a character without a key breaks the row).
std::set<std::int64_t> doubledKeys(std::string_view word);
// Adds bonus × the best hint of each candidate's doubled keys, sorts stably by score; true when the
// top word changed. Empty hints change nothing, not even the order.
bool apply(const Hints& hints, std::vector<Candidate>& candidates, const Params& params);

}  // namespace DoubleHints
}  // namespace tamsel::swipe
