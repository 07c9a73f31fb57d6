#pragma once
// ChipWrap: the flow that sets chips left to right and breaks them into rows, leading- and
// top-aligned, `spacing` apart in a row and `lineSpacing` between rows. A child is measured at its
// ideal size, and again at the available width when it is wider (its name then wraps); such a child
// sits alone on its row and never starts an empty one. No cache between passes. No Qt: the Qt layout
// (ChipWrapLayout) measures its items through `Measure`.
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace tamsel::player::chrome {

struct ChipSize {
  double width = 0, height = 0;
  bool operator==(const ChipSize&) const = default;
};
struct ChipPlace {
  double x = 0, y = 0;
  ChipSize size;
  bool operator==(const ChipPlace&) const = default;
};

class ChipWrap {
 public:
  // A child's size: its ideal one for no width, else its size when proposed that width.
  using Measure = std::function<ChipSize(std::optional<double> width)>;

  ChipWrap(double spacing, double lineSpacing) : spacing_(spacing), lineSpacing_(lineSpacing) {}
  double spacing() const { return spacing_; }
  double lineSpacing() const { return lineSpacing_; }

  // The size the children take for a proposed width (none: unbounded, one row).
  ChipSize measure(std::optional<double> width, const std::vector<Measure>& children) const;
  // Each child's top-leading corner and size inside bounds (x, y, width).
  std::vector<ChipPlace> place(double x, double y, double width, const std::vector<Measure>& children) const;

 private:
  double spacing_, lineSpacing_;
};

}  // namespace tamsel::player::chrome
