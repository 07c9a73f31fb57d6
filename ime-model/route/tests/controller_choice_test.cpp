#include "ime-model/route/controller_choice.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "ime-model/route/tests/route_test_support.h"

namespace tamsel::ime_model {
namespace {

using Candidate = IMEControllerChoice::Candidate;

struct BestCase {
  const char* name;
  std::vector<Candidate> candidates;
  std::optional<std::int32_t> frontmost;
  std::uint64_t generation;
  std::optional<std::string> chosen;  // the chosen candidate's id
};

TEST(ControllerChoice, BestFollowsFrontmostThenGenerationThenEarliestActivation) {
  const std::vector<BestCase> cases{
      {"empty list", {}, 10, 3, std::nullopt},
      {"one candidate whatever its fields", {{"a", std::nullopt, 99, 1}}, 10, 3, "a"},
      {"earlier activation in the frontmost process", {{"late", 10, 9, 3}, {"early", 10, 7, 3}}, 10, 3, "early"},
      {"earlier activation, other list order", {{"early", 10, 7, 3}, {"late", 10, 9, 3}}, 10, 3, "early"},
      {"frontmost beats current generation", {{"current", 20, 1, 3}, {"front", 10, 5, 2}}, 10, 3, "front"},
      {"without frontmost, current generation wins", {{"old", 10, 1, 2}, {"current", 20, 5, 3}}, std::nullopt, 3,
       "current"},
      {"without frontmost, earliest current one", {{"old", 10, 1, 2}, {"c9", 20, 9, 3}, {"c4", 30, 4, 3}},
       std::nullopt, 3, "c4"},
      {"no process never counts as frontmost", {{"none", std::nullopt, 1, 3}, {"front", 10, 8, 3}}, 10, 3, "front"},
      {"frontmost absent, no process may still win", {{"p", 10, 8, 3}, {"none", std::nullopt, 1, 3}}, std::nullopt,
       3, "none"},
      {"full tie keeps the first", {{"first", 10, 4, 3}, {"second", 10, 4, 3}}, 10, 3, "first"},
      {"activation orders compare unsigned", {{"high", 10, std::uint64_t{1} << 63, 3}, {"low", 10, 1, 3}}, 10, 3,
       "low"},
  };
  for (const auto& c : cases) {
    auto chosen = IMEControllerChoice::best(c.candidates, c.frontmost, c.generation);
    EXPECT_EQ(chosen ? std::optional(chosen->id) : std::nullopt, c.chosen) << c.name;
  }
}

// The choice is a strict order: permuting the list changes nothing unless two candidates tie in all three rules.
TEST(ControllerChoice, BestDoesNotDependOnListOrder) {
  std::mt19937 random(7);
  for (int round = 0; round < 500; ++round) {
    std::vector<Candidate> candidates;
    for (int i = 0; i < 6; ++i) {
      std::optional<std::int32_t> process;
      if (random() % 3) process = static_cast<std::int32_t>(random() % 3);
      // Distinct activation orders rule out full ties.
      candidates.push_back({std::to_string(i), process, random() % 1000 * 10 + i, random() % 2});
    }
    std::optional<std::int32_t> frontmost;
    if (random() % 2) frontmost = static_cast<std::int32_t>(random() % 3);
    auto chosen = IMEControllerChoice::best(candidates, frontmost, 1);
    std::shuffle(candidates.begin(), candidates.end(), random);
    EXPECT_EQ(IMEControllerChoice::best(candidates, frontmost, 1), chosen);
  }
}

TEST(ControllerChoice, OnlyAnOldGenerationWithoutBundleIdentifierIsADeadLeftover) {
  Candidate current{"c", 10, 1, 5};
  Candidate old{"o", 10, 1, 4};
  EXPECT_FALSE(IMEControllerChoice::isDeadLeftover(current, 5, std::nullopt));
  EXPECT_FALSE(IMEControllerChoice::isDeadLeftover(current, 5, ""));
  EXPECT_TRUE(IMEControllerChoice::isDeadLeftover(old, 5, std::nullopt));
  EXPECT_TRUE(IMEControllerChoice::isDeadLeftover(old, 5, ""));
  EXPECT_FALSE(IMEControllerChoice::isDeadLeftover(old, 5, "com.example.notes"));
}

TEST(RouteAttachmentAuthorization, AllFiveChecksMustHold) {
  const IMEControllerID controller{testUuid(21)};
  const IMERouteAttachment attachment{IMERouteID{testUuid(1)}, IMEBindingID{testUuid(11)},
                                      {42, "com.example.notes", "controller-21"}, controller};
  const DictationTargetIdentity exact{42, "com.example.notes", "controller-21"};
  auto withProcess = [&](std::int32_t process) {
    IMERouteAttachment changed = attachment;
    changed.target.processIdentifier = process;
    return changed;
  };
  struct Case {
    const char* name;
    IMERouteAttachment attachment;
    DictationTargetIdentity candidate;
    IMEControllerID controller;
    std::optional<std::int32_t> frontmost;
    bool expected;
  };
  const std::vector<Case> cases{
      {"all checks hold", attachment, exact, controller, 42, true},
      {"no frontmost process", attachment, exact, controller, std::nullopt, false},
      {"another process is frontmost", attachment, exact, controller, 43, false},
      {"attached process 0", withProcess(0), {0, "com.example.notes", "controller-21"}, controller, 0, false},
      {"attached process negative", withProcess(-1), {-1, "com.example.notes", "controller-21"}, controller, -1,
       false},
      {"candidate in another process", attachment, {43, "com.example.notes", "controller-21"}, controller, 42, false},
      {"window token differs by one character", attachment, {42, "com.example.Notes", "controller-21"}, controller,
       42, false},
      {"element token differs by one character", attachment, {42, "com.example.notes", "controller-22"}, controller,
       42, false},
      {"another controller", attachment, exact, IMEControllerID{testUuid(22)}, 42, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IMERouteAttachmentAuthorization::isExactAndFrontmost(c.attachment, c.candidate, c.controller, c.frontmost),
              c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace tamsel::ime_model
