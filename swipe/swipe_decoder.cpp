#include "swipe/swipe_decoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "platform/base/check.h"

namespace tamsel::swipe {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

float coefficient(float sigma) { return 1.0f / (sigma * (sigma + sigma)); }

float meanDistance(std::span<const Vec2> a, std::span<const Vec2> b) {
  float sum = 0;
  for (std::size_t j = 0; j < a.size(); ++j) sum += a[j].distance(b[j]);
  return sum / static_cast<float>(a.size());
}

// Bounded insertion, best first; among equal scores the one offered first stays ahead.
void offer(std::vector<Candidate>& pool, Candidate candidate, std::size_t bound) {
  if (pool.size() >= bound && !(pool.back().score < candidate.score)) return;
  const auto at = std::find_if(pool.begin(), pool.end(), [&](const Candidate& c) { return c.score < candidate.score; });
  pool.insert(at, std::move(candidate));
  if (pool.size() > bound) pool.pop_back();
}

// The k keys nearest to a point (keys with a finite centre; ties keep the lower index).
std::vector<int> nearest(std::span<const Vec2> centers, Vec2 point, std::size_t k) {
  std::vector<int> keys;
  for (int i = 0; i < kKeyCount; ++i) {
    if (std::isfinite(centers[static_cast<std::size_t>(i)].x)) keys.push_back(i);
  }
  std::stable_sort(keys.begin(), keys.end(), [&](int a, int b) {
    return point.distance(centers[static_cast<std::size_t>(a)]) < point.distance(centers[static_cast<std::size_t>(b)]);
  });
  if (keys.size() > k) keys.resize(k);
  return keys;
}

std::vector<int> keysWithin(std::span<const Vec2> centers, Vec2 point, float radius) {
  std::vector<int> keys;
  for (int i = 0; i < kKeyCount; ++i) {
    const Vec2 center = centers[static_cast<std::size_t>(i)];
    if (std::isfinite(center.x) && point.distance(center) <= radius) keys.push_back(i);
  }
  if (keys.empty()) keys = nearest(centers, point, 3);
  return keys;
}

}  // namespace

SwipeDecoder::SwipeDecoder(const KeyboardGeometry& geometry, Lexicon& lexicon, const DecoderParams& params,
                           const platform::Clock& clock)
    : geometry_(geometry), lexicon_(lexicon), clock_(clock), centers_(geometry.centersInPitch()) {
  setParams(params);
  TAMSEL_CHECK(centers_.size() == kKeyCount, "the decoder needs a geometry of the 26 letter keys");
  templateLength_.reserve(static_cast<std::size_t>(lexicon_.count()));
  refreshLengths();
}

void SwipeDecoder::setParams(const DecoderParams& params) {
  const auto why = params.unusable();
  TAMSEL_CHECK(!why, why.value_or(""));
  params_ = params;
}

float SwipeDecoder::templateLengthOf(std::span<const std::uint8_t> keys) const {
  float length = 0;
  for (std::size_t k = 1; k < keys.size(); ++k) length += centers_[keys[k - 1]].distance(centers_[keys[k]]);
  return length;
}

void SwipeDecoder::refreshLengths() {
  for (int i = static_cast<int>(templateLength_.size()); i < lexicon_.count(); ++i) {
    templateLength_.push_back(templateLengthOf(lexicon_.keys(i)));
  }
}

float SwipeDecoder::arcLength(std::span<const Vec2> points) {
  float length = 0;
  for (std::size_t i = 1; i < points.size(); ++i) length += points[i - 1].distance(points[i]);
  return length;
}

void SwipeDecoder::resample(std::span<const Vec2> p, float length, std::span<Vec2> out) {
  const std::size_t count = out.size();
  if (count == 0) return;
  if (!(length > 0.000001f) || p.size() < 2) {
    std::fill(out.begin(), out.end(), p[0]);
    return;
  }
  out[0] = p[0];
  if (count >= 3) {
    const float step = length / static_cast<float>(count - 1);
    const std::size_t lastSegment = p.size() - 2;
    std::size_t g = 0;
    float c = 0;
    float d = p[0].distance(p[1]);
    for (std::size_t j = 1; j + 1 < count; ++j) {
      const float target = step * static_cast<float>(j);
      while (c + d < target && g != lastSegment) {
        c += d;
        ++g;
        d = p[g].distance(p[g + 1]);
      }
      float f = d > 0 ? (target - c) / d : 0.0f;
      if (f <= 0) f = 0;
      if (f > 1) f = 1;
      out[j] = p[g] + (p[g + 1] - p[g]) * f;
    }
  }
  out[count - 1] = p[p.size() - 1];
}

std::vector<Vec2> SwipeDecoder::resample(std::span<const Vec2> points, int n) {
  if (n <= 0 || points.empty()) return {};
  std::vector<Vec2> out(static_cast<std::size_t>(n), points[0]);
  resample(points, arcLength(points), out);
  return out;
}

void SwipeDecoder::normalize(std::span<Vec2> points, float minScale) {
  if (points.empty()) return;
  Vec2 low = points[0];
  Vec2 high = points[0];
  Vec2 sum{0, 0};
  for (const Vec2 p : points) {
    low = {std::min(low.x, p.x), std::min(low.y, p.y)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y)};
    sum = sum + p;
  }
  const float count = static_cast<float>(points.size());
  const Vec2 centroid{sum.x / count, sum.y / count};
  const float s = std::max(minScale, std::max(high.x - low.x, high.y - low.y));
  const float factor = s > 0.000001f ? 1.0f / s : 0.0f;
  for (Vec2& p : points) p = (p - centroid) * factor;
}

float SwipeDecoder::elasticDistance(std::span<const Vec2> a, std::span<const Vec2> b, int band,
                                    std::vector<float>& rows) {
  const int n = static_cast<int>(a.size());
  const auto width = static_cast<std::size_t>(n + 1);
  rows.resize(4 * width);
  float* costPrevious = rows.data();
  float* cost = costPrevious + width;
  float* stepsPrevious = cost + width;
  float* steps = stepsPrevious + width;
  costPrevious[0] = 0;
  std::fill(costPrevious + 1, costPrevious + width, kInfinity);
  std::fill(stepsPrevious, stepsPrevious + width, 0.0f);
  for (int i = 1; i <= n; ++i) {
    const int from = std::max(1, i - band);
    const int to = std::min(n, i + band);
    std::fill(cost, cost + from, kInfinity);
    std::fill(steps, steps + from, 0.0f);
    for (int j = from; j <= to; ++j) {
      const float left = cost[j - 1];
      const float diagonal = costPrevious[j - 1];
      const float up = costPrevious[j];
      const bool upWins = up < diagonal;
      const float m = upWins ? up : diagonal;
      const bool leftWins = left < m;
      const float best = leftWins ? left : m;
      const float predecessor = leftWins ? steps[j - 1] : upWins ? stepsPrevious[j] : stepsPrevious[j - 1];
      cost[j] = best + a[static_cast<std::size_t>(i - 1)].distance(b[static_cast<std::size_t>(j - 1)]);
      steps[j] = predecessor + 1;
    }
    std::fill(cost + to + 1, cost + width, kInfinity);
    std::fill(steps + to + 1, steps + width, 0.0f);
    std::swap(cost, costPrevious);
    std::swap(steps, stepsPrevious);
  }
  return costPrevious[n] / std::max(stepsPrevious[n], 1.0f);
}

void SwipeDecoder::templateOf(int word, std::vector<Vec2>& corners, std::span<Vec2> out) const {
  corners.clear();
  for (const std::uint8_t key : lexicon_.keys(word)) corners.push_back(centers_[key]);
  std::fill(out.begin(), out.end(), corners[0]);
  resample(corners, templateLength_[static_cast<std::size_t>(word)], out);
}

DecodeResult SwipeDecoder::decode(std::span<const Vec2> trace, std::optional<std::string_view> previous, bool partial,
                                  int topK, std::optional<std::span<const float>> languages) {
  const platform::Clock::Instant started = clock_.now();
  if (templateLength_.size() < static_cast<std::size_t>(lexicon_.count())) refreshLengths();
  const DecoderParams p = params_;
  DecodeResult result;
  const auto finish = [&] {
    result.elapsed = clock_.now() - started;
    return std::move(result);
  };

  // Trace conversion: key pitches, y pulled into 0.6 pitches beyond the outermost key rows.
  float lowY = kInfinity;
  float highY = -kInfinity;
  for (const Vec2 center : centers_) {
    if (!std::isfinite(center.y)) continue;
    lowY = std::min(lowY, center.y);
    highY = std::max(highY, center.y);
  }
  if (lowY == kInfinity) lowY = highY = 0;
  const float bandLow = lowY - 0.6f;
  const float bandHigh = highY + 0.6f;
  const float reciprocal = 1.0f / geometry_.pitch;
  std::vector<Vec2> converted;
  converted.reserve(trace.size());
  for (const Vec2 point : trace) {
    converted.push_back({point.x * reciprocal, std::min(bandHigh, std::max(bandLow, point.y * reciprocal))});
  }
  if (converted.size() < 2 || topK < 1) return finish();

  const auto n = static_cast<std::size_t>(p.n);
  const float pathLength = arcLength(converted);
  std::vector<Vec2> location(n, converted[0]);
  resample(converted, pathLength, location);
  std::vector<Vec2> shape = location;
  normalize(shape, p.minShapeScale);

  const Vec2 startPoint = converted.front();
  const Vec2 endPoint = converted.back();
  const std::vector<int> startKeys = keysWithin(centers_, startPoint, p.startRadius);
  const std::vector<int> endKeys = keysWithin(centers_, endPoint, partial ? p.partialEndRadius : p.endRadius);

  std::optional<int> previousId;
  if (previous) previousId = lexicon_.index(*previous);

  const float lo = pathLength * p.minLengthRatio - p.lengthSlack;
  const float hi = p.lengthSlack + pathLength * p.maxLengthRatio;
  const float hardLo = p.sigmaLength > 0 ? pathLength * 0.25f - 2.0f : lo;
  const float hardHi = p.sigmaLength > 0 ? pathLength * 3.0f + 2.0f : hi;

  const float kS = coefficient(p.sigmaShape);
  const float kL = coefficient(p.sigmaLocation);
  const float kS1 = p.elastic ? coefficient(p.prefilterSigmaShape) : kS;
  const float kL1 = p.elastic ? coefficient(p.prefilterSigmaLocation) : kL;
  const std::size_t firstBound =
      p.elastic ? static_cast<std::size_t>(std::max<std::int64_t>(topK, p.rescore)) : static_cast<std::size_t>(topK);
  const float kE = p.sigmaEnds > 0 ? coefficient(p.sigmaEnds) : 0.0f;
  const float kF = p.sigmaLift > 0 ? coefficient(p.sigmaLift) : kE;
  const float kN = p.sigmaLength > 0 ? coefficient(p.sigmaLength) : 0.0f;

  std::vector<float> langLog;
  if (languages) {
    for (const float w : *languages) langLog.push_back(std::log(std::max(w, 0.0001f)));
  }

  // The end and length penalties of one word taken from a score, shared by both passes.
  const auto penalised = [&](int word, float value) {
    if (kE > 0) {
      const auto keys = lexicon_.keys(word);
      const float a = startPoint.distance(centers_[keys.front()]);
      const float b = partial ? 0.0f : endPoint.distance(centers_[keys.back()]);
      value -= kE * a * a + kF * b * b;
    }
    if (kN > 0) {
      const float t = templateLength_[static_cast<std::size_t>(word)];
      const float excess = t < lo ? lo - t : t > hi ? t - hi : 0.0f;
      value -= kN * excess * excess;
    }
    return value;
  };

  std::vector<Vec2> corners;
  corners.reserve(32);
  std::vector<Vec2> points(n);
  std::vector<Candidate> pool;
  pool.reserve(firstBound + 1);
  for (const int s : startKeys) {
    for (const int e : endKeys) {
      result.looked += lexicon_.forEach(s, e, [&](int word) {
        const float t = templateLength_[static_cast<std::size_t>(word)];
        // A non-finite length (a key the geometry lacks) fails the window too, so NaN never scores.
        if (!(t >= hardLo && t <= hardHi) || !std::isfinite(t)) return;
        if (lexicon_.keyCount(word) < 2) return;
        ++result.scored;
        templateOf(word, corners, points);
        const float dl = meanDistance(location, points);
        normalize(points, p.minShapeScale);
        const float ds = meanDistance(shape, points);
        float lm = lexicon_.lmLogProb(word, previousId);
        if (languages) lm += lexicon_.languageTerm(word, langLog);
        const float score = penalised(word, -kS1 * ds * ds - kL1 * dl * dl) + p.lmWeight * lm;
        if (std::isnan(score)) return;  // a NaN prior from the pack would break the pool's order
        if (pool.size() >= firstBound && !(pool.back().score < score)) return;
        offer(pool, Candidate{{}, word, score, ds, dl, lm}, firstBound);
      });
    }
  }

  if (p.elastic) {
    std::vector<Candidate> rescored;
    rescored.reserve(static_cast<std::size_t>(topK) + 1);
    std::vector<float> rows;
    rows.reserve(4 * (n + 1));
    const int band = static_cast<int>(std::min<std::int64_t>(p.band, p.n));
    for (const Candidate& c : pool) {
      templateOf(c.index, corners, points);
      const float dl = elasticDistance(location, points, band, rows);
      normalize(points, p.minShapeScale);
      const float ds = p.elasticShape ? elasticDistance(shape, points, band, rows) : meanDistance(shape, points);
      const float score = penalised(c.index, -kS * ds * ds - kL * dl * dl) + p.lmWeight * c.lm;
      if (std::isnan(score)) continue;
      offer(rescored, Candidate{{}, c.index, score, ds, dl, c.lm}, static_cast<std::size_t>(topK));
    }
    pool = std::move(rescored);
  }

  for (Candidate& c : pool) c.word = lexicon_.word(c.index);
  result.candidates = std::move(pool);
  return finish();
}

}  // namespace tamsel::swipe
