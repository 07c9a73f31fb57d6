#pragma once
// What the decoder tests share: the portrait QWERTY keyboard they trace on, and the trace a perfect
// finger draws over a word.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "swipe/key_sequence.h"
#include "swipe/keyboard_geometry.h"

namespace tamsel::swipe::testing {

inline const KeyboardGeometry kGeometry(LayoutName::qwerty, Orientation::portrait, std::nullopt, 3);

// The polyline through a word's key centres, in keyboard points.
inline std::vector<Vec2> perfectTrace(std::string_view word, const KeyboardGeometry& geometry = kGeometry) {
  std::vector<Vec2> trace;
  const KeySequence keys = keySequence(word).value();
  for (const std::uint8_t key : keys) trace.push_back(geometry.keys[key]->center());
  return trace;
}

}  // namespace tamsel::swipe::testing
