#include "swipe/keyboard_geometry.h"

#include <cmath>

#include <gtest/gtest.h>

#include "protocol/wire/json_coding.h"

namespace tamsel::swipe {
namespace {

struct KeyCase {
  LayoutName layout;
  Orientation orientation;
  float scale;
  char letter;
  KeyRect rect;
};

// The rectangles every host draws: snapped edges at scale 1 and 2, both layouts, both orientations.
TEST(KeyboardGeometry, SnappedKeyRectangles) {
  const KeyCase cases[] = {
      {LayoutName::qwerty, Orientation::portrait, 1, 'q', {7, 0, 33, 43}},
      {LayoutName::qwerty, Orientation::portrait, 1, 'w', {46, 0, 34, 43}},
      {LayoutName::qwerty, Orientation::portrait, 1, 'p', {362, 0, 34, 43}},
      {LayoutName::qwerty, Orientation::portrait, 1, 'a', {26, 54, 34, 43}},
      {LayoutName::qwerty, Orientation::portrait, 1, 'l', {342, 54, 34, 43}},
      {LayoutName::qwerty, Orientation::portrait, 1, 'z', {66, 108, 33, 43}},
      {LayoutName::qwerty, Orientation::portrait, 1, 'n', {263, 108, 34, 43}},
      {LayoutName::qwerty, Orientation::portrait, 1, 'm', {303, 108, 33, 43}},
      {LayoutName::qwerty, Orientation::portrait, 2, 'q', {6.5f, 0, 33.5f, 43}},
      {LayoutName::qwerty, Orientation::portrait, 2, 'a', {26.5f, 54, 33.5f, 43}},
      {LayoutName::qwerty, Orientation::portrait, 2, 'z', {66, 108, 33.5f, 43}},
      {LayoutName::qwerty, Orientation::landscape, 1, 'q', {4, 0, 66, 32}},
      {LayoutName::qwerty, Orientation::landscape, 1, 'a', {40, 40, 66, 32}},
      {LayoutName::qwerty, Orientation::landscape, 1, 'z', {112, 80, 67, 32}},
      {LayoutName::qwerty, Orientation::landscape, 1, 'p', {654, 0, 66, 32}},
      {LayoutName::azerty, Orientation::portrait, 1, 'a', {7, 0, 33, 43}},
      {LayoutName::azerty, Orientation::portrait, 1, 'z', {46, 0, 34, 43}},
      {LayoutName::azerty, Orientation::portrait, 1, 'q', {7, 54, 33, 43}},
      {LayoutName::azerty, Orientation::portrait, 1, 'm', {362, 54, 34, 43}},
      {LayoutName::azerty, Orientation::portrait, 1, 'w', {86, 108, 33, 43}},
      {LayoutName::azerty, Orientation::portrait, 1, 'n', {283, 108, 34, 43}},
  };
  for (const KeyCase& c : cases) {
    const KeyboardGeometry geometry(c.layout, c.orientation, std::nullopt, c.scale);
    const auto& key = geometry.keys[static_cast<std::size_t>(c.letter - 'a')];
    ASSERT_TRUE(key.has_value()) << c.letter;
    EXPECT_EQ(*key, c.rect) << rawValue(c.layout) << " " << rawValue(c.orientation) << " scale " << c.scale << " "
                            << c.letter << ": " << key->x << " " << key->y << " " << key->width << " " << key->height;
  }
}

TEST(KeyboardGeometry, PitchesAndEveryLetterOnce) {
  const KeyboardGeometry portrait(LayoutName::qwerty, Orientation::portrait, std::nullopt, 1);
  EXPECT_EQ(portrait.width, 402.0f);
  EXPECT_EQ(portrait.pitch, 39.5f);
  EXPECT_EQ(portrait.keyWidth, 33.5f);
  const KeyboardGeometry landscape(LayoutName::qwerty, Orientation::landscape, std::nullopt, 1);
  EXPECT_EQ(landscape.pitch, 72.2f);
  EXPECT_EQ(landscape.keyWidth, 72.2f - 6.0f);
  EXPECT_EQ(landscape.keyHeight, 32.0f);
  EXPECT_EQ(landscape.rowPitch, 40.0f);
  const KeyboardGeometry given(LayoutName::azerty, Orientation::portrait, 500.0f, 1);
  EXPECT_EQ(given.width, 500.0f);
  EXPECT_EQ(given.pitch, (500.0f - 7.0f) / 10.0f);
  for (const LayoutName layout : kAllLayouts) {
    const KeyboardGeometry geometry(layout, Orientation::portrait, std::nullopt, 3);
    for (const auto& key : geometry.keys) EXPECT_TRUE(key.has_value()) << rawValue(layout);
    std::size_t letters = 0;
    for (const auto row : rows(layout)) letters += row.size();
    EXPECT_EQ(letters, 26u);
  }
}

TEST(KeyboardGeometry, CentersInPitchAndNearestKey) {
  KeyboardGeometry geometry(LayoutName::qwerty, Orientation::portrait, std::nullopt, 1);
  const auto centers = geometry.centersInPitch();
  ASSERT_EQ(centers.size(), 26u);
  const float reciprocal = 1.0f / geometry.pitch;
  EXPECT_EQ(centers[16], geometry.keys[16]->center() * reciprocal);  // q
  EXPECT_EQ(geometry.nearestKey(geometry.keys['k' - 'a']->center()), 'k' - 'a');
  // Halfway between q (centre 23.5) and w (63): the lower key index, q = 16 against w = 22.
  const Vec2 q = geometry.keys['q' - 'a']->center();
  const Vec2 w = geometry.keys['w' - 'a']->center();
  EXPECT_EQ(geometry.nearestKey({(q.x + w.x) / 2, q.y}), 'q' - 'a');
  EXPECT_EQ(geometry.nearestKey({-1000, 1000}), 'z' - 'a');
  // A missing key: NaN centre, never nearest; none at all: a.
  geometry.keys['z' - 'a'].reset();
  EXPECT_TRUE(std::isnan(geometry.centersInPitch()['z' - 'a'].x));
  EXPECT_NE(geometry.nearestKey({-1000, 1000}), 'z' - 'a');
  for (auto& key : geometry.keys) key.reset();
  EXPECT_EQ(geometry.nearestKey({100, 100}), 0);
}

TEST(KeyboardGeometry, HashesAndJSONForm) {
  EXPECT_EQ(std::hash<Vec2>{}({-0.0f, 1}), std::hash<Vec2>{}({0.0f, 1}));
  EXPECT_NE(std::hash<Vec2>{}({1, 2}), std::hash<Vec2>{}({2, 1}));
  const KeyRect rect{4, 0, 66, 32};
  const auto json = protocol::encode(rect);
  EXPECT_EQ(protocol::decode<KeyRect>(json).value(), rect);
  auto partial = json;
  partial.erase("height");
  EXPECT_EQ(protocol::decode<KeyRect>(partial).error().kind, protocol::DecodeError::Kind::keyNotFound);
  EXPECT_EQ(protocol::encode(LayoutName::azerty), "azerty");
}

TEST(KeyboardGeometry, RawValuesAreCaseSensitive) {
  EXPECT_EQ(layoutNamed("azerty"), LayoutName::azerty);
  EXPECT_EQ(orientationNamed("landscape"), Orientation::landscape);
  EXPECT_FALSE(layoutNamed("QWERTY"));
  EXPECT_FALSE(orientationNamed("Portrait"));
  EXPECT_EQ(rawValue(LayoutName::qwerty), "qwerty");
}

}  // namespace
}  // namespace tamsel::swipe
