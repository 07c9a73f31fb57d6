#pragma once
// The capture tour's text recognition: Tesseract 5 over French and English, one call per image tile.
// Lines come in reading order with their boxes in image pixels, origin at the top-left, y downwards.
// Any thread; one call at a time per reader (each call makes its own engine).
#include <array>
#include <string>
#include <vector>

class QImage;

namespace tamsel::app::snapshots {

struct RecognisedLine {
  std::string text;
  std::array<int, 4> box{};  // x, y, width, height
  bool operator==(const RecognisedLine&) const = default;
};

// The lines of `tile`, their boxes moved down by `offsetY`. None when the engine or its French and
// English data cannot be loaded (the tour then reads no text), or when nothing is recognised.
std::vector<RecognisedLine> recogniseTile(const QImage& tile, int offsetY);

}  // namespace tamsel::app::snapshots
