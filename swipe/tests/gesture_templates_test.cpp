#include "swipe/gesture_templates.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "swipe/tests/pack_fixture.h"

namespace tamsel::swipe {
namespace {

using P = GestureRecognizer::P;

nlohmann::json templateFile() {
  return nlohmann::json::parse(R"({
    "schema": "tamsel-gesture-templates/1",
    "recognizer": {"algorithm": "$P", "resampleCount": 32, "scale": "boundingBox", "translateTo": "centroid",
                   "rotationInvariant": false, "greedyStepExponent": 0.5, "scoreConstant": 2.0,
                   "endpointWeight": 0.1, "rejectBelowScore": 0.5, "minMargin": 0.05},
    "templates": [
      {"id": "line", "points": [[0, 0], [10, 0]]},
      {"id": "vee", "mnemonic": "v", "action": "undo", "points": [[0, 0], [5, 10], [10, 0]]},
      {"id": "caret", "status": null, "points": [[0, 10, 99], [5, 0], [10, 10]]},
      {"id": "square", "features": "closed", "points": [[0, 0], [10, 0], [10, 10], [0, 10], [0, 0]]}
    ],
    "comment": "unknown keys are ignored"
  })");
}

std::vector<P> pointsOf(const GestureTemplates::Template& t) {
  std::vector<P> points;
  for (const auto& p : t.points) points.push_back({p[0], p[1]});
  return points;
}

TEST(GestureTemplates, LoadsTheTaggedFileAndRefusesOthers) {
  testing::PackLists folder;
  const auto path = testing::writeText(folder.folder() / "gestures.json", templateFile().dump());
  auto loaded = GestureTemplates::load(path);
  ASSERT_TRUE(loaded.has_value()) << GestureTemplates::description(loaded.error());
  ASSERT_EQ(loaded->templates.size(), 4u);
  EXPECT_EQ(loaded->templates[1].action, "undo");
  EXPECT_FALSE(loaded->templates[2].status);
  auto again = GestureTemplates::decode(loaded->encode().value());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->templates[3].features, "closed");

  const auto refusal = [](nlohmann::json json) {
    auto result = GestureTemplates::decode(json.dump());
    EXPECT_FALSE(result.has_value());
    if (result) return GestureTemplatesError{};
    const auto* own = std::get_if<GestureTemplatesError>(&result.error());
    EXPECT_NE(own, nullptr) << GestureTemplates::description(result.error());
    return own ? *own : GestureTemplatesError{};
  };
  auto json = templateFile();
  json["schema"] = "tamsel-gesture-templates/2";
  auto error = refusal(json);
  EXPECT_EQ(error.code, 1);
  EXPECT_EQ(error.description, "unsupported tamsel-gesture-templates/2 / $P");
  json = templateFile();
  json["recognizer"]["algorithm"] = "$Q";
  EXPECT_EQ(refusal(json).description, "unsupported tamsel-gesture-templates/1 / $Q");
  json = templateFile();
  json["recognizer"]["rotationInvariant"] = true;
  EXPECT_EQ(refusal(json).description, "unsupported tamsel-gesture-templates/1 / $P");

  // The recogniser's limits.
  const std::pair<const char*, std::function<void(nlohmann::json&)>> limits[] = {
      {"resampleCount 0", [](auto& j) { j["recognizer"]["resampleCount"] = 0; }},
      {"resampleCount huge", [](auto& j) { j["recognizer"]["resampleCount"] = 1'000'000'000; }},
      {"a template without points", [](auto& j) { j["templates"][0]["points"] = nlohmann::json::array(); }},
      {"a point of one number", [](auto& j) { j["templates"][1]["points"][1] = {5}; }},
      {"a greedy step past 64 bits", [](auto& j) { j["recognizer"]["greedyStepExponent"] = -20.0; }},
  };
  const int codes[] = {2, 2, 3, 4, 5};
  for (std::size_t i = 0; i < std::size(limits); ++i) {
    json = templateFile();
    limits[i].second(json);
    const auto refused = refusal(json);
    EXPECT_EQ(refused.code, codes[i]) << limits[i].first;
    EXPECT_FALSE(refused.description.empty());
  }
  // File-system and JSON errors pass through.
  EXPECT_TRUE(std::holds_alternative<platform::FileError>(GestureTemplates::load(folder.folder() / "none").error()));
  json = templateFile();
  json["recognizer"].erase("minMargin");
  EXPECT_TRUE(std::holds_alternative<protocol::DecodeError>(GestureTemplates::decode(json.dump()).error()));
}

TEST(GestureRecognizer, EachTemplateRecognisedFromItsOwnMovedAndScaledStroke) {
  const auto templates = GestureTemplates::decode(templateFile().dump()).value();
  const GestureRecognizer recognizer(templates);
  for (const auto& t : templates.templates) {
    // The template's own shape, resampled to another count, scaled by 3 and moved.
    std::vector<P> stroke;
    for (const P p : GestureRecognizer::resample(pointsOf(t), 50)) stroke.push_back({3 * p.x + 100, 3 * p.y - 40});
    const auto result = recognizer.recognize(stroke);
    ASSERT_EQ(result.all.size(), 4u);
    EXPECT_EQ(result.best()->id, t.id);
    EXPECT_EQ(result.accepted, t.id) << "score " << result.best()->score << " margin " << result.margin();
    EXPECT_LT(result.best()->distance, 0.2);
  }
  // The exact points give distance 0 and score 1.
  const auto exact = recognizer.recognize(pointsOf(templates.templates[1]));
  EXPECT_NEAR(exact.best()->distance, 0, 1e-9);
  EXPECT_NEAR(exact.best()->score, 1, 1e-9);
  // Reversed: the cloud distance is 0, the endpoints add twice the first-to-last distance.
  auto reversed = pointsOf(templates.templates[0]);
  std::reverse(reversed.begin(), reversed.end());
  const auto back = recognizer.recognize(reversed);
  const auto cloud = recognizer.templates()[0].cloud;
  const double ends = std::hypot(cloud.back().x - cloud.front().x, cloud.back().y - cloud.front().y);
  double lineDistance = 0;
  for (const auto& c : back.all) {
    if (c.id == "line") lineDistance = c.distance;
  }
  EXPECT_NEAR(lineDistance, 0.1 * 2 * ends, 1e-6);
}

TEST(GestureRecognizer, DegenerateStrokesAndValuesGiveEmptyResults) {
  const auto templates = GestureTemplates::decode(templateFile().dump()).value();
  const GestureRecognizer recognizer(templates);
  for (const auto& stroke : {std::vector<P>{}, std::vector<P>{{1, 1}}, std::vector<P>{{2, 2}, {2, 2}, {2, 2}}}) {
    const auto result = recognizer.recognize(stroke);
    EXPECT_TRUE(result.all.empty());
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(result.margin(), std::numeric_limits<double>::infinity());
  }
  GestureTemplates none = templates;
  none.templates.clear();
  EXPECT_TRUE(GestureRecognizer(none).recognize({{0, 0}, {1, 1}}).all.empty());
  // A value built in code past the limits recognises nothing instead of crashing.
  GestureTemplates broken = templates;
  broken.templates[0].points = {{1.0}};
  EXPECT_TRUE(GestureRecognizer(broken).recognize({{0, 0}, {1, 1}}).all.empty());
  broken = templates;
  broken.recognizer.resampleCount = 0;
  EXPECT_TRUE(GestureRecognizer(broken).recognize({{0, 0}, {1, 1}}).all.empty());

  // One point per cloud: no division by zero, every template at distance 0 (all at the origin).
  GestureTemplates single = templates;
  single.recognizer.resampleCount = 1;
  const auto one = GestureRecognizer(single).recognize({{0, 0}, {5, 5}});
  ASSERT_EQ(one.all.size(), 4u);
  for (const auto& c : one.all) EXPECT_EQ(c.distance, 0);
  EXPECT_EQ(one.margin(), 0);
  EXPECT_FALSE(one.accepted);  // margin 0 below minMargin 0.05

  // A single template: margin +∞, acceptance by score alone; scale and translateTo change nothing.
  GestureTemplates alone = templates;
  alone.templates.resize(1);
  alone.recognizer.scale = "other";
  alone.recognizer.translateTo = "nowhere";
  const auto line = GestureRecognizer(alone).recognize({{0, 0}, {4, 0}, {8, 0}});
  EXPECT_EQ(line.accepted, "line");
  EXPECT_EQ(line.margin(), std::numeric_limits<double>::infinity() - line.best()->distance);
}

TEST(GestureRecognizer, ResamplingCountsAndSteps) {
  const std::vector<P> path{{0, 0}, {0, 0}, {3, 0}, {3, 4}};
  for (const std::int64_t n : {1, 2, 5, 32, 100})
    EXPECT_EQ(GestureRecognizer::resample(path, n).size(), static_cast<std::size_t>(n));
  const auto single = GestureRecognizer::normalize({{7, 7}}, 8);
  ASSERT_EQ(single.size(), 8u);
  for (const P p : single) EXPECT_EQ(p, (P{0, 0}));
  // A horizontal stroke scales by its width.
  const auto flat = GestureRecognizer::normalize({{0, 0}, {20, 0}}, 3);
  EXPECT_NEAR(flat.back().x - flat.front().x, 1.0, 1e-12);
}

}  // namespace
}  // namespace tamsel::swipe
