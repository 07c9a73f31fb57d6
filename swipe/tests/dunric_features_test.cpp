// The classifier's trace features: the checks of each step in their order, the trimming of the
// resting end, and the whole preparation against a numpy re-implementation of its steps.
#include "platform/testing/build_paths.h"
#include "swipe/dunric_features.h"

#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/testing/float_file.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"
#include "swipe/split_mix64.h"

namespace tamsel::swipe {
namespace {

using FeaturesFailure = DunricFeatures::Failure;

std::vector<TracePoint> line(std::size_t n, float dx = 10) {
  std::vector<TracePoint> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back({20 + dx * static_cast<float>(i), 60, 1.0 + 0.01 * static_cast<double>(i)});
  return out;
}

TEST(DunricFeaturesTest, NormalizeChecksInOrder) {
  const auto three = line(3);
  EXPECT_EQ(DunricFeatures::normalize(three, 7, false).error(), FeaturesFailure::unsupportedGeometry);
  EXPECT_EQ(DunricFeatures::normalize(three, NAN, false).error(), FeaturesFailure::unsupportedGeometry);
  EXPECT_EQ(DunricFeatures::normalize(three, 2000.5f, false).error(), FeaturesFailure::unsupportedGeometry);
  EXPECT_EQ(DunricFeatures::normalize({}, 402, true).error(), FeaturesFailure::unsupportedGeometry);  // geometry first
  EXPECT_TRUE(DunricFeatures::normalize(three, 2000, false));
  EXPECT_EQ(DunricFeatures::normalize(three, 402, false).value(), three);  // the reference width keeps x
  EXPECT_EQ(DunricFeatures::normalize(line(2), 402, false).error(), FeaturesFailure::invalidPath);
  EXPECT_EQ(DunricFeatures::normalize(line(4097, 0.1f), 402, false).error(), FeaturesFailure::invalidPath);
  auto far = three;
  far[1].x = 10000;
  EXPECT_EQ(DunricFeatures::normalize(far, 402, false).error(), FeaturesFailure::invalidPath);
  far[1].x = 9999.5f;
  EXPECT_TRUE(DunricFeatures::normalize(far, 402, false));
  auto back = three;
  back[1].t = back[0].t;  // equal times pass
  EXPECT_TRUE(DunricFeatures::normalize(back, 402, false));
  back[2].t = back[0].t - 0.001;
  EXPECT_EQ(DunricFeatures::normalize(back, 402, false).error(), FeaturesFailure::invalidPath);
  auto nan = three;
  nan[2].t = NAN;
  EXPECT_EQ(DunricFeatures::normalize(nan, 402, false).error(), FeaturesFailure::invalidPath);
  // 204 points wide: x scaled by 395 / 197 about the 3.5-point margin.
  EXPECT_FLOAT_EQ(DunricFeatures::normalize(three, 204, false).value()[1].x, (30 - 3.5f) * 395 / 197 + 3.5f);
}

TEST(DunricFeaturesTest, CleanTrimsTheRestingEndAndRebasesTime) {
  const auto two = line(2);
  EXPECT_EQ(DunricFeatures::clean(two, 1.5), two);  // unchanged, not rebased
  auto resting = line(4);
  resting.push_back({resting.back().x + 0.5f, 60, 1.05});
  resting.push_back({resting.back().x + 0.5f, 60, 1.06});  // the last three within 1.5 of the final point
  const auto cleaned = DunricFeatures::clean(resting, 1.5);
  ASSERT_EQ(cleaned.size(), 4u);
  EXPECT_EQ(cleaned[3].x, resting[3].x);
  EXPECT_EQ(cleaned[0].t, 0);
  EXPECT_NEAR(cleaned[3].t, 0.03, 1e-12);
  const std::vector<TracePoint> still = {{5, 5, 2}, {5.5f, 5, 3}, {5, 5.5f, 4}};
  EXPECT_EQ(DunricFeatures::clean(still, 1.5).size(), 3u);
  EXPECT_EQ(DunricFeatures::clean(still, 1.5)[2].t, 2);
}

TEST(DunricFeaturesTest, FeaturizeShapesAndBounds) {
  const auto one = DunricFeatures::featurize(std::vector<TracePoint>{{79, 47.4f, 0}}).value();
  ASSERT_EQ(one.feats.size(), 192u);
  for (int j = 0; j < 64; ++j) {
    EXPECT_FLOAT_EQ(one.feats[3 * j], (79 / 39.5f - 5) / 3);
    EXPECT_EQ(one.feats[3 * j + 2], 0);
  }
  EXPECT_FLOAT_EQ(one.glob[0], std::log(1 / 39.5f));
  EXPECT_FLOAT_EQ(one.glob[1], std::log(0.05f));  // a duration of 0 counts as 0.05
  const std::vector<TracePoint> short_ = {{0, 0, 0}, {0.5f, 0, 0.02}};
  EXPECT_FLOAT_EQ(DunricFeatures::featurize(short_).value().glob[0], std::log(1 / 39.5f));
  // A final segment of zero length: the last sample's time comes from the second-to-last point.
  const std::vector<TracePoint> stop = {{0, 0, 0}, {40, 0, 0.2}, {40, 0, 0.5}};
  EXPECT_FLOAT_EQ(DunricFeatures::featurize(stop).value().glob[1], std::log(0.2f));
  EXPECT_EQ(DunricFeatures::featurize({}).error(), FeaturesFailure::invalidPath);
  EXPECT_TRUE(DunricFeatures::featurize(std::vector<TracePoint>{{20000, 0, 0}, {20001, 0, 1}}));  // no magnitude limit
  EXPECT_EQ(DunricFeatures::featurize(std::vector<TracePoint>{{0, 0, 1}, {1, 0, 0}}).error(),
            FeaturesFailure::invalidPath);
}

TEST(DunricFeaturesTest, PrepareMatchesANumpyReimplementation) {
  // Three seeded wandering traces on a 375-point keyboard, each ending in a resting jitter.
  SplitMix64 random(42);
  const auto uniform = [&] { return static_cast<float>(random.next() >> 40) * 0x1p-24f; };
  std::vector<std::vector<TracePoint>> traces;
  for (const int n : {9, 40, 150}) {
    std::vector<TracePoint> trace;
    float x = 30 + 300 * uniform(), y = 20 + 150 * uniform();
    double t = 12.5;
    for (int i = 0; i < n; ++i) {
      const bool resting = i > n - 4;
      x = std::clamp(x + (resting ? 0.3f : 30.0f) * (uniform() - 0.5f), 0.0f, 375.0f);
      y = std::clamp(y + (resting ? 0.3f : 20.0f) * (uniform() - 0.5f), 0.0f, 220.0f);
      t += 0.004 + 0.02 * uniform();
      trace.push_back({x, y, t});
    }
    traces.push_back(trace);
  }
  platform::testing::TempFolder dir("dunric-features");
  std::ofstream json(dir.path() / "traces.json");
  json.precision(17);
  json << "[";
  for (std::size_t i = 0; i < traces.size(); ++i) {
    json << (i ? "," : "") << "[";
    for (std::size_t p = 0; p < traces[i].size(); ++p)
      json << (p ? "," : "") << "[" << traces[i][p].x << "," << traces[i][p].y << "," << traces[i][p].t << "]";
    json << "]";
  }
  json << "]";
  json.close();
  platform::testing::runCommand(
      std::string(TAMSEL_PYTHON) + " '" + platform::testing::sourcePath("swipe/tests/dunric_features_reference.py") + "' '" +
      (dir.path() / "traces.json").string() + "' 375 '" + (dir.path() / "out.f32").string() + "'");
  const auto expected = platform::testing::readFloats(dir.path() / "out.f32");
  ASSERT_EQ(expected.size(), traces.size() * 194);
  for (std::size_t i = 0; i < traces.size(); ++i) {
    const auto input = DunricFeatures::prepare(traces[i], 375, false);
    ASSERT_TRUE(input) << i;
    for (std::size_t v = 0; v < 192; ++v) EXPECT_NEAR(input->feats[v], expected[i * 194 + v], 1e-5) << i << " " << v;
    for (std::size_t v = 0; v < 2; ++v) EXPECT_NEAR(input->glob[v], expected[i * 194 + 192 + v], 1e-5) << i << " " << v;
  }
}

}  // namespace
}  // namespace tamsel::swipe
