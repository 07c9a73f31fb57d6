#pragma once
// One touch sample of a swipe: position in keyboard points, time in seconds.
#include <tuple>

#include "protocol/wire/fields.h"

namespace tamsel::swipe {

struct TracePoint {
  float x = 0;
  float y = 0;
  double t = 0;
  bool operator==(const TracePoint&) const = default;

  static constexpr auto fields() {
    using protocol::field;
    return std::make_tuple(field("t", &TracePoint::t), field("x", &TracePoint::x), field("y", &TracePoint::y));
  }
};

}  // namespace tamsel::swipe
