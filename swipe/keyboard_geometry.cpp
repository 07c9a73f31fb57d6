#include "swipe/keyboard_geometry.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace tamsel::swipe {

std::size_t hashOf(std::initializer_list<float> components) {
  std::size_t hash = 0;
  for (float component : components) {
    if (component == 0) component = 0;  // −0 hashes as +0
    std::uint32_t bits;
    std::memcpy(&bits, &component, sizeof bits);
    hash = hash * 1000003u ^ std::hash<std::uint32_t>{}(bits);
  }
  return hash;
}

std::string_view rawValue(LayoutName layout) { return protocol::name(layout); }
std::string_view rawValue(Orientation orientation) { return protocol::name(orientation); }
std::optional<LayoutName> layoutNamed(std::string_view raw) { return protocol::parse<LayoutName>(raw); }
std::optional<Orientation> orientationNamed(std::string_view raw) { return protocol::parse<Orientation>(raw); }

std::array<std::string_view, 3> rows(LayoutName layout) {
  if (layout == LayoutName::qwerty) return {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  return {"azertyuiop", "qsdfghjklm", "wxcvbn"};
}

std::array<float, 3> rowOffsets(LayoutName layout) {
  if (layout == LayoutName::qwerty) return {0.0f, 0.5f, 1.5f};
  return {0.0f, 0.0f, 2.0f};
}

namespace {

struct OrientationConstants {
  float inset;
  float keyHeight;
  float rowPitch;
  float defaultWidth;
};

OrientationConstants constantsOf(Orientation orientation) {
  if (orientation == Orientation::portrait) return {3.5f, 43.0f, 54.0f, 402.0f};
  return {1.0f, 32.0f, 40.0f, 724.0f};
}

}  // namespace

KeyboardGeometry::KeyboardGeometry(LayoutName layout_, Orientation orientation_, std::optional<float> width_,
                                   float scale)
    : layout(layout_), orientation(orientation_) {
  const OrientationConstants constants = constantsOf(orientation);
  const float inset = constants.inset;
  width = width_.value_or(constants.defaultWidth);
  keyHeight = constants.keyHeight;
  rowPitch = constants.rowPitch;
  pitch = (width - (inset + inset)) / 10.0f;
  keyWidth = pitch + (-6.0f);
  // Halves round away from zero (std::round), as the drawing code snaps.
  const auto snap = [scale](float v) { return std::round(scale * v) / scale; };
  const auto letters = rows(layout);
  const auto offsets = rowOffsets(layout);
  for (int r = 0; r < 3; ++r) {
    const float top = rowPitch * static_cast<float>(r);
    const float y = snap(top);
    const float height = snap(keyHeight + top) - y;
    int column = 0;
    for (const char letter : letters[r]) {
      const float left = inset + pitch * (offsets[r] + static_cast<float>(column)) + 3.0f;
      const float x = snap(left);
      const float keyRectWidth = snap(keyWidth + left) - x;
      keys[letter - 'a'] = KeyRect{x, y, keyRectWidth, height};
      ++column;
    }
  }
}

std::vector<Vec2> KeyboardGeometry::centersInPitch() const {
  const float reciprocal = 1.0f / pitch;
  std::vector<Vec2> centers;
  centers.reserve(keys.size());
  for (const auto& key : keys) {
    if (key) {
      centers.push_back(key->center() * reciprocal);
    } else {
      const float nan = std::numeric_limits<float>::quiet_NaN();
      centers.push_back({nan, nan});
    }
  }
  return centers;
}

int KeyboardGeometry::nearestKey(Vec2 point) const {
  float best = std::numeric_limits<float>::infinity();
  int result = 0;
  for (int i = 0; i < static_cast<int>(keys.size()); ++i) {
    if (!keys[i]) continue;
    const float d = point.distance(keys[i]->center());
    if (d < best) {
      best = d;
      result = i;
    }
  }
  return result;
}

}  // namespace tamsel::swipe
