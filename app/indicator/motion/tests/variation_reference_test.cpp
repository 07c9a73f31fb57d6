// The seeding against an independent Python reference: FNV-1a 64 of session texts, the first
// SplitMix64 outputs and both direction sets drawn from a seed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/indicator/motion/fnv1a64.h"
#include "app/indicator/motion/indicator_variation.h"
#include "platform/testing/build_paths.h"

namespace tamsel::app::indicator {
namespace {

std::vector<std::string> referenceLines(const std::string& arguments) {
  std::ostringstream command;
  command << TAMSEL_PYTHON << ' ' << platform::testing::sourcePath("app/indicator/motion/tests/variation_reference.py") << ' ' << arguments;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.str().c_str(), "r"), pclose);
  std::vector<std::string> lines;
  if (!pipe) return lines;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe.get())) lines.emplace_back(buffer);
  return lines;
}

std::vector<double> fields(const std::array<DirectionProfile, 3>& set) {
  std::vector<double> out;
  for (const DirectionProfile& p : set) out.insert(out.end(), {p.x, p.y, p.z, p.distance, p.bend, p.depthBend, p.phase});
  return out;
}

TEST(VariationReference, HashGeneratorAndDirectionSetsMatchThePythonReference) {
  const std::vector<std::string> texts{"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "00000000-0000-0000-0000-000000000000",
                                       "7C3A9B10-55D2-4F0E-8A61-2B9D0C4E7F13"};
  const std::vector<std::uint64_t> seeds{0, 1, 42, fnv1a64(texts[0]), 0xFFFFFFFFFFFFFFFFull};
  std::ostringstream arguments;
  arguments << "--texts";
  for (const std::string& text : texts) arguments << ' ' << text;
  arguments << " --seeds";
  for (const std::uint64_t seed : seeds) arguments << ' ' << seed;
  const std::vector<std::string> lines = referenceLines(arguments.str());
  ASSERT_EQ(lines.size(), texts.size() + 3 * seeds.size()) << "reference script did not run";

  std::size_t line = 0;
  for (const std::string& text : texts) {
    std::istringstream in(lines[line++]);
    std::string tag;
    std::uint64_t hash = 0;
    in >> tag >> hash;
    EXPECT_EQ(fnv1a64(text), hash) << text;
  }
  for (const std::uint64_t seed : seeds) {
    std::istringstream outputs(lines[line++]);
    std::string tag;
    outputs >> tag;
    SplitMix64 random(seed);
    for (int i = 0; i < 4; ++i) {
      std::uint64_t expected = 0;
      outputs >> expected;
      EXPECT_EQ(random.next(), expected) << "seed " << seed << " output " << i;
    }
    const Variation variation = Variation::fromSeed(seed);
    for (const auto* set : {&variation.entrance, &variation.escape}) {
      std::istringstream in(lines[line++]);
      in >> tag;
      const std::vector<double> ours = fields(*set);
      for (std::size_t i = 0; i < ours.size(); ++i) {
        double expected = 0;
        in >> expected;
        // The same formulas in double precision; only libm's cos/sin may differ, by an ulp or so.
        EXPECT_NEAR(ours[i], expected, 1e-12 * std::max(1.0, std::abs(expected))) << tag << " seed " << seed << " field " << i;
      }
    }
  }
}

TEST(VariationReference, DirectionsAreUnitAndAbout120DegreesApart) {
  for (const std::uint64_t seed : {3ull, 99ull, 123456789ull}) {
    const Variation variation = Variation::fromSeed(seed);
    for (const auto& set : {variation.entrance, variation.escape}) {
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(std::hypot(set[i].x, set[i].y), 1, 1e-12);
        const DirectionProfile& next = set[(i + 1) % 3];
        const double between = std::acos(std::clamp(set[i].x * next.x + set[i].y * next.y, -1.0, 1.0));
        // 120° ± the two jitters of 0.23 rad.
        EXPECT_NEAR(between, 2 * std::numbers::pi / 3, 0.46 + 1e-9) << "seed " << seed;
      }
    }
    for (const DirectionProfile& p : variation.entrance) EXPECT_TRUE(p.distance >= 8.5 && p.distance < 13);
    for (const DirectionProfile& p : variation.escape) EXPECT_TRUE(p.distance >= 12.5 && p.distance < 17);
  }
  EXPECT_NE(Variation::fromSeed(1).entrance, Variation::fromSeed(2).entrance);
}

}  // namespace
}  // namespace tamsel::app::indicator
