#include "swipe/gesture_templates.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "protocol/wire/json_coding.h"

namespace tamsel::swipe {

namespace {

using P = GestureRecognizer::P;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

double distance(P a, P b) { return std::hypot(b.x - a.x, b.y - a.y); }

double pathLength(const std::vector<P>& points) {
  double length = 0;
  for (std::size_t i = 1; i < points.size(); ++i) length += distance(points[i - 1], points[i]);
  return length;
}

std::vector<P> scaled(std::vector<P> points) {
  double minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
  for (const P p : points) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  double size = std::max(maxX - minX, maxY - minY);
  if (size == 0) size = 1;
  for (P& p : points) p = {(p.x - minX) / size, (p.y - minY) / size};
  return points;
}

std::vector<P> translatedToOrigin(std::vector<P> points) {
  if (points.empty()) return points;
  double sx = 0, sy = 0;
  for (const P p : points) {
    sx += p.x;
    sy += p.y;
  }
  const double cx = sx / static_cast<double>(points.size());
  const double cy = sy / static_cast<double>(points.size());
  for (P& p : points) p = {p.x - cx, p.y - cy};
  return points;
}

// The $P greedy match of cloud a against cloud b from `start`: earlier matches weigh more.
double cloudDistance(const std::vector<P>& a, const std::vector<P>& b, std::int64_t start, std::int64_t n) {
  std::vector<bool> matched(static_cast<std::size_t>(n), false);
  double sum = 0;
  std::int64_t i = start;
  do {
    std::int64_t chosen = -1;
    double smallest = kInfinity;
    for (std::int64_t j = 0; j < n; ++j) {
      if (matched[static_cast<std::size_t>(j)]) continue;
      const double d = distance(a[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(j)]);
      if (d < smallest) {
        smallest = d;
        chosen = j;
      }
    }
    if (chosen >= 0) matched[static_cast<std::size_t>(chosen)] = true;
    const double weight = 1 - static_cast<double>((i - start + n) % n) / static_cast<double>(n);
    sum += weight * smallest;
    i = (i + 1) % n;
  } while (i != start);
  return sum;
}

// floor(n^(1 − ε)), when it fits a signed 64-bit integer.
std::optional<std::int64_t> greedyStep(std::int64_t n, double exponent) {
  const double step = std::floor(std::pow(static_cast<double>(n), 1 - exponent));
  if (!(step >= 0 && step < 9.2e18)) return std::nullopt;
  return static_cast<std::int64_t>(step);
}

}  // namespace

std::string GestureTemplates::description(const LoadError& error) {
  if (const auto* file = std::get_if<platform::FileError>(&error)) return file->description();
  if (const auto* json = std::get_if<protocol::DecodeError>(&error)) return json->description();
  const auto& own = std::get<GestureTemplatesError>(error);
  return std::string(GestureTemplatesError::domain) + " " + std::to_string(own.code) + ": " + own.description;
}

std::optional<GestureTemplatesError> GestureTemplates::brokenLimit() const {
  using E = GestureTemplatesError;
  // Each recognition costs about n² distances per start point: a count past this is a damaged file.
  if (recognizer.resampleCount < 1 || recognizer.resampleCount > kMaxResampleCount) {
    return E{E::resampleCount, "resampleCount must be at least 1 and at most " + std::to_string(kMaxResampleCount)};
  }
  for (const Template& t : templates) {
    if (t.points.empty()) return E{E::emptyTemplate, "template " + t.id + " has no points"};
    for (const auto& point : t.points) {
      if (point.size() < 2) return E{E::shortPoint, "template " + t.id + " has a point with fewer than two numbers"};
    }
  }
  if (!greedyStep(recognizer.resampleCount, recognizer.greedyStepExponent)) {
    return E{E::greedyStep, "the greedy step floor(resampleCount^(1 - greedyStepExponent)) must fit 64 bits"};
  }
  return std::nullopt;
}

std::expected<GestureTemplates, GestureTemplates::LoadError> GestureTemplates::decode(std::string_view json) {
  auto templates = protocol::decodeText<GestureTemplates>(json);
  if (!templates) return std::unexpected(templates.error());
  const auto& r = templates->recognizer;
  if (templates->schema != kSchema || r.algorithm != "$P" || r.rotationInvariant) {
    return std::unexpected(GestureTemplatesError{GestureTemplatesError::unsupported,
                                                 "unsupported " + templates->schema + " / " + r.algorithm});
  }
  if (auto broken = templates->brokenLimit()) return std::unexpected(*broken);
  return std::move(*templates);
}

std::expected<GestureTemplates, GestureTemplates::LoadError> GestureTemplates::load(const std::filesystem::path& path) {
  auto text = platform::readFileText(path, platform::file_limits::table);
  if (!text) return std::unexpected(text.error());
  return decode(*text);
}

std::expected<std::string, platform::JSONWriteError> GestureTemplates::encode() const {
  return platform::prettyJSON(protocol::encode(*this));
}

double GestureRecognizer::Result::margin() const {
  const double second = runnerUp() ? runnerUp()->distance : kInfinity;
  const double first = best() ? best()->distance : 0.0;
  return second - first;
}

std::vector<P> GestureRecognizer::resample(const std::vector<P>& points, std::int64_t n) {
  if (points.empty() || n < 1) return {};
  // One point has no spacing: the step is infinite, so only the first point (then padding) remains.
  const double interval = n == 1 ? kInfinity : pathLength(points) / static_cast<double>(n - 1);
  std::vector<P> out{points[0]};
  std::vector<P> w = points;
  double accumulated = 0;
  for (std::size_t i = 1; i < w.size(); ++i) {
    const double d = distance(w[i - 1], w[i]);
    if (d > 0 && accumulated + d >= interval) {
      const double f = (interval - accumulated) / d;
      const P q{w[i - 1].x + f * (w[i].x - w[i - 1].x), w[i - 1].y + f * (w[i].y - w[i - 1].y)};
      out.push_back(q);
      w.insert(w.begin() + static_cast<std::ptrdiff_t>(i), q);
      accumulated = 0;
      if (out.size() >= static_cast<std::size_t>(n)) break;  // the surplus would be cut anyway
    } else {
      accumulated += d;
    }
  }
  while (out.size() < static_cast<std::size_t>(n)) out.push_back(w.back());
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::vector<P> GestureRecognizer::normalize(const std::vector<P>& points, std::int64_t n) {
  auto resampled = resample(points, n);
  if (resampled.empty()) return resampled;
  return translatedToOrigin(scaled(std::move(resampled)));
}

GestureRecognizer::GestureRecognizer(const GestureTemplates& templates) : params_(templates.recognizer) {
  usable_ = !templates.brokenLimit();
  if (!usable_) return;
  for (const auto& t : templates.templates) {
    std::vector<P> points;
    points.reserve(t.points.size());
    for (const auto& point : t.points) points.push_back({point[0], point[1]});
    templates_.push_back({t.id, normalize(points, params_.resampleCount)});
  }
}

GestureRecognizer::Result GestureRecognizer::recognize(const std::vector<P>& stroke) const {
  Result result;
  if (!usable_ || stroke.size() < 2 || templates_.empty()) return result;
  if (!(pathLength(stroke) > 0)) return result;
  const std::int64_t n = params_.resampleCount;
  const auto c = normalize(stroke, n);
  std::int64_t step = *greedyStep(n, params_.greedyStepExponent);
  if (step < 2) step = 1;
  for (const Entry& entry : templates_) {
    double best = kInfinity;
    for (std::int64_t start = 0; start < n; start += step) {
      const double d1 = cloudDistance(c, entry.cloud, start, n);
      const double d2 = cloudDistance(entry.cloud, c, start, n);
      if (d1 < best) best = d1;
      if (d2 < best) best = d2;
      if (step > n - start) break;  // the next start would pass n (and could overflow)
    }
    const auto last = static_cast<std::size_t>(n - 1);
    const double total =
        best + params_.endpointWeight * (distance(c[0], entry.cloud[0]) + distance(c[last], entry.cloud[last]));
    double score = (params_.scoreConstant - total) / params_.scoreConstant;
    if (score <= 0) score = 0;
    result.all.push_back({entry.id, total, score});
  }
  std::stable_sort(result.all.begin(), result.all.end(),
                   [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
  const Candidate& top = result.all.front();
  if (top.score >= params_.rejectBelowScore && params_.minMargin <= result.margin()) result.accepted = top.id;
  return result;
}

}  // namespace tamsel::swipe
