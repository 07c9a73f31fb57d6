#pragma once
// The coordinate space of the on-screen letter keyboard and the rectangles of its 26 letter keys.
// Points, origin at the top-left of the letter area, y growing from the first letter row to the third.
// A key is named by its letter (a = 0 … z = 25), whatever the layout: the lexicon's key codes index
// the key array directly. Computed from layout, orientation, width and display scale only.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/wire/enum_text.h"
#include "protocol/wire/fields.h"

namespace tamsel::swipe {

inline constexpr int kKeyCount = 26;

struct Vec2 {
  float x = 0;
  float y = 0;

  Vec2 operator+(Vec2 other) const { return {x + other.x, y + other.y}; }
  Vec2 operator-(Vec2 other) const { return {x - other.x, y - other.y}; }
  Vec2 operator*(float factor) const { return {x * factor, y * factor}; }
  // Inline: the decoder's distances and elastic tables call these per point pair.
  float length() const { return std::sqrt(x * x + y * y); }
  float distance(Vec2 other) const {
    const float dx = other.x - x;
    const float dy = other.y - y;
    return std::sqrt(dx * dx + dy * dy);
  }
  bool operator==(const Vec2&) const = default;
};

struct KeyRect {
  float x = 0;  // left edge
  float y = 0;  // top edge
  float width = 0;
  float height = 0;

  Vec2 center() const { return {x + width * 0.5f, y + height * 0.5f}; }
  bool operator==(const KeyRect&) const = default;

  // JSON form: the four members, all required.
  static constexpr auto fields() {
    using protocol::field;
    return std::make_tuple(field("x", &KeyRect::x), field("y", &KeyRect::y), field("width", &KeyRect::width),
                           field("height", &KeyRect::height));
  }
};

// Hashes of the bit patterns, −0 and +0 alike (they compare equal).
std::size_t hashOf(std::initializer_list<float> components);

enum class LayoutName { qwerty, azerty };
enum class Orientation { portrait, landscape };

std::string_view rawValue(LayoutName layout);
std::string_view rawValue(Orientation orientation);
// Case-sensitive: any other text gives no value.
std::optional<LayoutName> layoutNamed(std::string_view raw);
std::optional<Orientation> orientationNamed(std::string_view raw);
inline constexpr std::array<LayoutName, 2> kAllLayouts{LayoutName::qwerty, LayoutName::azerty};
// The three letter rows and their offsets in key pitches.
std::array<std::string_view, 3> rows(LayoutName layout);
std::array<float, 3> rowOffsets(LayoutName layout);

struct KeyboardGeometry {
  LayoutName layout = LayoutName::qwerty;
  Orientation orientation = Orientation::portrait;
  float width = 0;                                       // the width used: the given one or the orientation's default
  float pitch = 0;                                       // left edge to next left edge, before snapping
  float keyWidth = 0;                                    // pitch − 6, before snapping
  float keyHeight = 0;                                   // before snapping
  float rowPitch = 0;                                    // top of one row to the top of the next
  std::array<std::optional<KeyRect>, kKeyCount> keys{};  // by key index; absent: the letter has no key

  // Edges snapped to the display's pixels (`scale` pixels per point), so the rectangles match what is
  // drawn; the arithmetic is 32-bit in a fixed order so that every machine snaps alike.
  KeyboardGeometry(LayoutName layout, Orientation orientation, std::optional<float> width, float scale);

  // Key centres in key pitches, one per key index; an absent key is (NaN, NaN).
  std::vector<Vec2> centersInPitch() const;
  // The key whose centre is closest (ties: the lower index); 0 when no key exists.
  int nearestKey(Vec2 point) const;
};

}  // namespace tamsel::swipe

template <>
struct std::hash<tamsel::swipe::Vec2> {
  std::size_t operator()(const tamsel::swipe::Vec2& v) const { return tamsel::swipe::hashOf({v.x, v.y}); }
};
template <>
struct std::hash<tamsel::swipe::KeyRect> {
  std::size_t operator()(const tamsel::swipe::KeyRect& r) const {
    return tamsel::swipe::hashOf({r.x, r.y, r.width, r.height});
  }
};
// Layout and orientation travel as their raw values.
template <>
struct tamsel::protocol::EnumText<tamsel::swipe::LayoutName> {
  static constexpr std::string_view typeName = "LayoutName";
  static constexpr std::array<std::string_view, 2> names{"qwerty", "azerty"};
};
template <>
struct tamsel::protocol::EnumText<tamsel::swipe::Orientation> {
  static constexpr std::string_view typeName = "Orientation";
  static constexpr std::array<std::string_view, 2> names{"portrait", "landscape"};
};
