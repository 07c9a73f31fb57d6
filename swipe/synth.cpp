#include "swipe/synth.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <unicode/utf8.h>

#include "platform/base/check.h"
#include "protocol/wire/json_coding.h"
#include "swipe/key_sequence.h"

namespace tamsel::swipe {

namespace {

constexpr float kTwoToMinus24 = 1.0f / 16777216.0f;
constexpr float kLongestTrace = 600.0f;  // seconds

struct Stroke {
  Vec2 vector;
  float start;
  float duration;
};

// Minimum-jerk progress of a stroke at time t; a stroke of no duration is applied at once.
float progress(const Stroke& stroke, float t) {
  if (!(stroke.duration > 0)) return t >= stroke.start ? 1.0f : 0.0f;
  float tau = (t - stroke.start) / stroke.duration;
  if (tau <= 0) tau = 0;
  if (tau > 1) tau = 1;
  return tau * tau * tau * (10.0f - 15.0f * tau + 6.0f * (tau * tau));
}

}  // namespace

SynthStyle SynthStyle::random(RandomSource& random) {
  SynthStyle s;
  s.aimSigma = Synth::uniformClosed(random, 0.1f, 0.35f);
  s.overlap = Synth::uniformClosed(random, 0.05f, 0.35f);
  s.fittsA = Synth::uniformClosed(random, 0.04f, 0.09f);
  s.fittsB = Synth::uniformClosed(random, 0.06f, 0.14f);
  s.overshootP = Synth::uniformClosed(random, 0.3f, 0.8f);
  s.overshootFrac = Synth::uniformClosed(random, 0.1f, 0.4f);
  s.tremorSigma = Synth::uniformClosed(random, 0.01f, 0.04f);
  s.tremorRho = Synth::uniformClosed(random, 0.85f, 0.97f);
  s.startDwell = Synth::uniformClosed(random, 0.02f, 0.09f);
  s.doubleDwell = Synth::uniformClosed(random, 0.0f, 0.12f);
  s.biasX = Synth::uniformClosed(random, -0.15f, 0.15f);
  s.biasY = Synth::uniformClosed(random, -0.2f, 0.2f);
  s.endAimScale = Synth::uniformClosed(random, 1.0f, 2.5f);
  s.overshootReturn = Synth::uniformClosed(random, 0.3f, 1.0f);
  return s;
}

std::expected<SynthStyle, protocol::DecodeError> SynthStyle::decode(std::string_view json) {
  return protocol::decodeText<SynthStyle>(json);
}

std::expected<std::string, platform::JSONWriteError> SynthStyle::encode() const {
  return platform::plainJSON(protocol::encode(*this));
}

namespace Synth {

float uniform(RandomSource& random) { return static_cast<float>(random.next() & 0xFFFFFFu) * kTwoToMinus24; }

float uniformClosed(RandomSource& random, float lo, float hi) {
  constexpr std::uint64_t range = (1u << 24) + 1;
  constexpr auto threshold = static_cast<std::uint32_t>((std::uint64_t{1} << 32) - range) % range;
  std::uint64_t m = 0;
  do {
    m = (random.next() & 0xFFFFFFFFu) * range;
  } while (static_cast<std::uint32_t>(m) < threshold);
  const std::uint64_t r = m >> 32;
  if (r == (1u << 24)) return hi;
  return lo + (hi - lo) * (static_cast<float>(r) * kTwoToMinus24);
}

float gaussian(RandomSource& random) {
  const float u1 = uniform(random);
  const float u2 = uniform(random);
  return std::sqrt(-2.0f * std::log(std::max(u1, 0.0000001f))) * std::cos(6.283185f * u2);
}

std::optional<std::vector<TracePoint>> trace(std::string_view word, const KeyboardGeometry& geometry,
                                             const SynthStyle& style, RandomSource& random) {
  struct Target {
    std::uint8_t key;
    bool doubled;
  };
  std::vector<Target> targets;
  const std::string lower = lowercased(word);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(lower.data());
  const auto length = static_cast<std::int32_t>(lower.size());
  for (std::int32_t at = 0; at < length;) {
    const std::int32_t from = at;
    UChar32 scalar = 0;
    U8_NEXT(bytes, at, length, scalar);
    (void)scalar;
    // The keys of that one character: a letter's key, a ligature's two, or none (skipped).
    const auto keys = keySequence(
        std::string_view(lower).substr(static_cast<std::size_t>(from), static_cast<std::size_t>(at - from)));
    if (!keys) continue;
    for (const std::uint8_t key : *keys) {
      if (!targets.empty() && targets.back().key == key) {
        targets.back().doubled = true;
      } else {
        targets.push_back({key, false});
      }
    }
  }
  if (targets.size() < 2) return std::nullopt;

  const float pitch = geometry.pitch;
  const float reciprocal = 1.0f / pitch;
  const float keyW = geometry.keyWidth / pitch;
  const float keyH = geometry.keyHeight / pitch;
  std::vector<Vec2> aims;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const auto& key = geometry.keys[targets[i].key];
    TAMSEL_CHECK(key.has_value(), "the geometry lacks the key of a letter of the word");
    const KeyRect& rect = *key;
    const float cx = rect.x + rect.width / 2;
    const float cy = rect.y + rect.height / 2;
    const float m = i + 1 == targets.size() ? style.endAimScale : 1.0f;
    const float nx = gaussian(random);
    const float ny = gaussian(random);
    aims.push_back({reciprocal * cx + style.biasX + keyW * (m * style.aimSigma * nx),
                    reciprocal * cy + style.biasY + keyH * (m * style.aimSigma * ny)});
  }

  const auto fitts = [&](Vec2 v) { return style.fittsA + style.fittsB * std::log2(v.length() / keyW + 1.0f); };
  std::vector<Stroke> strokes;
  float cursor = style.startDwell + (targets[0].doubled ? style.doubleDwell : 0.0f);
  for (std::size_t k = 1; k < targets.size(); ++k) {
    const Vec2 v = aims[k] - aims[k - 1];
    const Stroke stroke{v, cursor, fitts(v)};
    strokes.push_back(stroke);
    cursor = targets[k].doubled ? stroke.start + stroke.duration + style.doubleDwell
                                : stroke.start + stroke.duration * (1.0f - style.overlap);
  }
  if (uniform(random) < style.overshootP) {
    Stroke& last = strokes.back();
    const Vec2 extra = last.vector * style.overshootFrac;
    last.vector = last.vector + extra;
    const Vec2 back = (Vec2{0, 0} - extra) * style.overshootReturn;
    strokes.push_back({back, last.start + 0.9f * last.duration, fitts(back)});
  }
  float end = -std::numeric_limits<float>::infinity();
  for (const Stroke& stroke : strokes) end = std::max(end, stroke.start + stroke.duration);
  end = end + 0.01f + (targets.back().doubled ? style.doubleDwell : 0.0f);
  std::vector<TracePoint> points;
  // A style read from a file may give any durations: past ten minutes (or not a number) the trace is
  // no gesture, and the 32-bit clock would stop advancing long before its end.
  if (end < 0 || !(end <= kLongestTrace)) return points;

  const float c = style.tremorSigma * std::sqrt(1.0f - style.tremorRho * style.tremorRho);
  float ex = 0;
  float ey = 0;
  float t = 0;
  do {
    Vec2 p = aims[0];
    for (const Stroke& stroke : strokes) p = p + stroke.vector * progress(stroke, t);
    const float nx = gaussian(random);
    const float ny = gaussian(random);
    ex = style.tremorRho * ex + c * nx;
    ey = style.tremorRho * ey + c * ny;
    points.push_back({pitch * (p.x + ex), pitch * (p.y + ey), static_cast<double>(t)});
    t = t + 0.008333334f;
  } while (t <= end);
  return points;
}

}  // namespace Synth

}  // namespace tamsel::swipe
