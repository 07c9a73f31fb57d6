#include "player/screen/scrub/scrub_track.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <QPainter>
#include <QPainterPath>

#include "player/brand/brand.h"

namespace tamsel::player::chrome {

std::string defaultClock(double seconds) {
  const long long whole = std::isnan(seconds) || seconds < 0 ? 0 : (long long)std::min(seconds, 1e15);
  char text[48];
  if (whole < 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  return text;
}

double trackFraction(double seconds, double duration) {
  const double quotient = seconds / duration;
  if (!std::isfinite(quotient)) return 1;
  return std::min(quotient, 1.0);
}

std::vector<TrackSegment> trackSegments(double width, double duration, const std::vector<Chapter>& chapters) {
  std::vector<double> edges{0};
  for (const auto& chapter : chapters)
    if (chapter.start > 0.5 && chapter.start < duration - 0.5) edges.push_back(width * trackFraction(chapter.start, duration));
  edges.push_back(width);
  std::stable_sort(edges.begin(), edges.end());
  std::vector<TrackSegment> segments;
  for (std::size_t i = 0; i + 1 < edges.size(); ++i)
    segments.push_back({edges[i] + (i == 0 ? 0 : 1.5), edges[i + 1] - (i + 2 == edges.size() ? 0 : 1.5)});
  return segments;
}

void drawChapteredTrack(QPainter& painter, const QRectF& bar, double value, double duration,
                        std::optional<double> buffered, const std::vector<Chapter>& chapters) {
  const double width = bar.width(), height = bar.height();
  const double quotient = value / duration;
  const double played = quotient < 1 ? width * quotient : width;  // not a number: the whole width
  const double bufferedX = std::max(buffered ? width * trackFraction(*buffered, duration) : played, played);
  auto colour = [](QColor c, double alpha) {
    c.setAlphaF(float(alpha));
    return c;
  };
  const struct {
    double to;
    QColor colour;
  } fills[] = {{bufferedX, colour(brand::mist(), 0.5)}, {played, brand::honey()}};
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (const auto& segment : trackSegments(width, duration, chapters)) {
    if (segment.left >= segment.right) continue;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(bar.left() + segment.left, bar.top(), segment.right - segment.left, height), height / 2,
                         height / 2);
    painter.fillPath(shape, colour(brand::mist(), 0.24));
    for (const auto& fill : fills) {
      if (segment.left >= fill.to) continue;
      painter.save();
      painter.setClipRect(QRectF(bar.left() + segment.left, bar.top(), std::min(segment.right, fill.to) - segment.left, height));
      painter.fillPath(shape, fill.colour);
      painter.restore();
    }
  }
  painter.restore();
}

}  // namespace tamsel::player::chrome
