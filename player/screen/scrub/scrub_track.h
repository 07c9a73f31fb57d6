#pragma once
// The scrub track's drawing and its clock text, shared by the hosts of the position bar: the track as
// a row of chapter segments (cut 3 points apart at every chapter start more than 0.5 s from both
// ends), the buffered range in mist and the played part in honey, each fill cut straight where it
// ends inside a segment.
#include <optional>
#include <string>
#include <vector>

#include "player/media/stream_info.h"

class QPainter;
class QRectF;

namespace tamsel::player::chrome {

// "m:ss" below an hour and "h:mm:ss" from an hour on, of whole seconds; a negative time or one that
// is not a number counts as 0.
std::string defaultClock(double seconds);

// The fraction of `duration` that `seconds` is, capped at 1 (a quotient that is not a number, or an
// infinite one, counts as 1); no lower bound.
double trackFraction(double seconds, double duration);

// The segments' left and right edges on a track `width` wide.
struct TrackSegment {
  double left, right;
  bool operator==(const TrackSegment&) const = default;
};
std::vector<TrackSegment> trackSegments(double width, double duration, const std::vector<Chapter>& chapters);

void drawChapteredTrack(QPainter& painter, const QRectF& bar, double value, double duration,
                        std::optional<double> buffered, const std::vector<Chapter>& chapters);

}  // namespace tamsel::player::chrome
