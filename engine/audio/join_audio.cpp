#include "engine/audio/join_audio.h"

#include <algorithm>
#include <cmath>

#include "platform/base/check.h"

namespace tamsel::engine {

void joinAudio(std::vector<float>& a, std::span<const float> b, double gap) {
  TAMSEL_CHECK(std::isfinite(gap), "joinAudio: finite gap");
  if (a.empty()) {
    a.assign(b.begin(), b.end());
    return;
  }
  const auto g = static_cast<std::size_t>(std::llround(std::fabs(gap) * 16000.0));
  if (gap >= 0) {
    a.resize(a.size() + g, 0.0f);
    a.insert(a.end(), b.begin(), b.end());
    return;
  }
  const std::size_t c = std::min({g, a.size(), b.size()});
  const std::size_t first = a.size() - c;
  for (std::size_t k = 1; k <= c; ++k) {
    const float t = static_cast<float>(k) / static_cast<float>(c + 1);
    float& sample = a[first + k - 1];
    sample = (1.0f - t) * sample + t * b[k - 1];
  }
  a.insert(a.end(), b.begin() + static_cast<std::ptrdiff_t>(c), b.end());
}

}  // namespace tamsel::engine
