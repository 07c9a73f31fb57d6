#include "player/stats/window_scale.h"

namespace tamsel::player {

double WindowScale::operator()(double t) const {
  if (!(end > start)) return 0;
  return (t - start) / (end - start) * (width ? width() : 0.0);
}

}  // namespace tamsel::player
