// When the classifier path may run: the selection text and the language weights.
#include "swipe/dunric_policy.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace tamsel::swipe {
namespace {

TEST(DunricPolicyTest, SelectionNamesTheClassifierExactly) {
  for (const char* yes : {"dunric", "  dunric\n", "\tdunric\r\n"}) EXPECT_TRUE(DunricPolicy::selected(yes)) << yes;
  for (const char* no : {"Dunric", "dunric2", "dunric.", "", "dun ric"}) EXPECT_FALSE(DunricPolicy::selected(no)) << no;
  EXPECT_FALSE(DunricPolicy::selected(std::nullopt));
}

TEST(DunricPolicyTest, TheFirstLanguageMustLeadInPortrait) {
  struct Case {
    std::vector<float> weights;
    bool landscape, supported;
  };
  const std::vector<Case> cases = {
      {{0.6f, 0.4f, 0}, false, true},   {{0.6f, -0.0f, 0}, false, true},       {{0.6f, 0.4f, 0}, true, false},
      {{0.5f, 0.5f, 0}, false, false},  {{0.5f, 0, 0.5f}, false, false},       {{0, 0, 0}, false, false},
      {{0.6f, 0.4f}, false, false},     {{0.6f, -0.1f, 0}, false, false},      {{0.6f, NAN, 0}, false, false},
      {{INFINITY, 0, 0}, false, false}, {{0.6f, 0.2f, 0.2f, 0}, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DunricPolicy::supports(c.landscape, c.weights), c.supported)
        << c.weights.size() << " " << (c.weights.empty() ? 0 : c.weights[0]) << " " << c.landscape;
}

}  // namespace
}  // namespace tamsel::swipe
