#include "player/chrome/chip_wrap.h"

#include <algorithm>

namespace tamsel::player::chrome {
namespace {
ChipSize fitted(const ChipWrap::Measure& child, double limit) {
  const ChipSize ideal = child(std::nullopt);
  return ideal.width > limit ? child(limit) : ideal;
}
}  // namespace

ChipSize ChipWrap::measure(std::optional<double> width, const std::vector<Measure>& children) const {
  const double limit = width.value_or(std::numeric_limits<double>::infinity());
  double x = 0, finished = 0, widest = 0, row = 0;
  for (const auto& child : children) {
    const ChipSize size = fitted(child, limit);
    if (x > 0 && x + size.width > limit) {
      finished += row + lineSpacing_;
      x = 0;
      row = 0;
    }
    x += size.width + spacing_;
    widest = std::max(widest, x - spacing_);
    row = std::max(row, size.height);
  }
  return {std::min(widest, limit), finished + row};
}

std::vector<ChipPlace> ChipWrap::place(double minX, double minY, double width, const std::vector<Measure>& children) const {
  std::vector<ChipPlace> places;
  double x = minX, y = minY, row = 0;
  const double maxX = minX + width;
  for (const auto& child : children) {
    const ChipSize size = fitted(child, width);
    if (x > minX && x + size.width > maxX) {
      x = minX;
      y += row + lineSpacing_;
      row = 0;
    }
    places.push_back({x, y, size});
    row = std::max(row, size.height);
    x += size.width + spacing_;
  }
  return places;
}

}  // namespace tamsel::player::chrome
