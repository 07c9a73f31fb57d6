#pragma once
// The caption window timeline's scale: media seconds to a horizontal offset in points over a frame
// whose width is read when the scale is applied (the view's geometry). Linear and unclamped: `start`
// maps to 0, `end` to the full width, times outside the range outside the frame.
#include <functional>

namespace tamsel::player {

struct WindowScale {
  double start = 0;
  double end = 0;
  std::function<double()> width;

  // An empty or reversed range has no scale: every time maps to 0.
  double operator()(double t) const;
};

}  // namespace tamsel::player
