#include "swipe/double_hints.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "ime-model/text/unicode_text.h"
#include "swipe/key_sequence.h"
#include "swipe/swipe_decoder.h"

namespace tamsel::swipe::DoubleHints {
namespace {

float distance(const TracePoint& a, const TracePoint& b) { return Vec2{a.x, a.y}.distance(Vec2{b.x, b.y}); }

// Below 0 and NaN to 0, above 1 to 1: equal bounds give a step at the lower one.
float clamped(float value) { return value > 0 ? std::min(value, 1.0f) : 0.0f; }

// The key whose centre is nearest within half a key width, the lowest index on a tie.
std::optional<std::int64_t> keyUnder(const TracePoint& point, const KeyboardGeometry& geometry) {
  std::optional<std::int64_t> best;
  float bestDistance = geometry.keyWidth / 2;
  for (std::size_t k = 0; k < geometry.keys.size(); ++k) {
    if (!geometry.keys[k]) continue;
    const float d = Vec2{point.x, point.y}.distance(geometry.keys[k]->center());
    if (d <= bestDistance && (!best || d < bestDistance)) {
      best = static_cast<std::int64_t>(k);
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace

float strength(float dwell, float loop, const Params& params) {
  return std::max(clamped((dwell - params.dwellLo) / (params.dwellHi - params.dwellLo)),
                  clamped((loop - params.loopLo) / (params.loopHi - params.loopLo)));
}

std::vector<Visit> visits(std::span<const TracePoint> points, const KeyboardGeometry& geometry, const Params& params) {
  const std::size_t n = points.size();
  if (n < 3) return {};
  float path = 0;
  for (std::size_t i = 1; i < n; ++i) path += distance(points[i], points[i - 1]);
  const float kw = geometry.keyWidth;
  if (!(path > kw)) return {};
  const auto duration = static_cast<float>(points[n - 1].t - points[0].t);
  if (!(duration > 0)) return {};
  const float tpk = std::max(duration / (path / kw), 0.001f);

  std::vector<Visit> out;
  const auto emit = [&](std::size_t a, std::size_t b, std::int64_t key) {
    Visit visit{key, static_cast<float>(points[b].t - points[a].t) / tpk, 0, 0};
    float walked = 0;
    for (std::size_t i = a + 1; i <= b; ++i) walked += distance(points[i], points[i - 1]);
    visit.loop = (walked - distance(points[b], points[a])) / kw;
    visit.strength = strength(visit.dwell, visit.loop, params);
    out.push_back(visit);
  };
  std::optional<std::pair<std::size_t, std::int64_t>> run;  // first point, key
  for (std::size_t i = 0; i < n; ++i) {
    const std::optional<std::int64_t> key = keyUnder(points[i], geometry);
    if (run && key == run->second) continue;
    if (run && run->first < i - 1) emit(run->first, i - 1, run->second);
    run.reset();
    if (key) run.emplace(i, *key);
  }
  if (run && run->first < n - 1) emit(run->first, n - 1, run->second);
  return out;
}

Hints hints(std::span<const TracePoint> points, const KeyboardGeometry& geometry, const Params& params) {
  Hints out;
  for (const Visit& visit : visits(points, geometry, params)) {
    if (visit.strength > 0) out[visit.key] = std::max(out[visit.key], visit.strength);
  }
  return out;
}

std::set<std::int64_t> doubledKeys(std::string_view word) {
  constexpr int kNoKey = -1;
  std::set<std::int64_t> out;
  int previous = kNoKey;
  for (const char32_t scalar : ime_model::unicode::scalars(lowercased(word))) {
    const auto first = firstKey(scalar);
    const int key = first ? *first : kNoKey;
    if (key != kNoKey && key == previous) out.insert(key);
    previous = key;
  }
  return out;
}

bool apply(const Hints& hints, std::vector<Candidate>& candidates, const Params& params) {
  if (hints.empty()) return false;
  const std::optional<std::string> top = candidates.empty() ? std::nullopt : std::optional(candidates.front().word);
  for (Candidate& c : candidates) {
    float g = 0;
    for (const std::int64_t key : doubledKeys(c.word)) {
      if (const auto hint = hints.find(key); hint != hints.end()) g = std::max(g, hint->second);
    }
    if (g > 0) c.score += params.bonus * g;
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  return !candidates.empty() && (!top || candidates.front().word != *top);
}

}  // namespace tamsel::swipe::DoubleHints
