#include "platform/os/pre_trust_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tamsel::platform {
namespace {

struct GuardFixture {
  ManualClock clock;
  std::vector<std::string> lines;
  PreTrustGuard guard{"test server", {.connections = 2, .deadline = std::chrono::seconds(3), .frameBytes = 64}, clock,
                      [this](const std::string& line) { lines.push_back(line); }};
};

TEST(PreTrustGuardTest, RefusesPastTheCapAndGivesPlacesBackOnTrustOrEnd) {
  GuardFixture f;
  auto first = f.guard.admit({});
  auto second = f.guard.admit({});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(f.guard.untrusted(), 2u);
  EXPECT_FALSE(f.guard.admit({}));
  first->trusted();
  EXPECT_TRUE(first->isTrusted());
  EXPECT_EQ(f.guard.untrusted(), 1u);
  auto third = f.guard.admit({});
  ASSERT_TRUE(third);
  first.reset();  // already given back: not counted twice
  EXPECT_EQ(f.guard.untrusted(), 2u);
  second.reset();
  third = std::nullopt;
  EXPECT_EQ(f.guard.untrusted(), 0u);
}

TEST(PreTrustGuardTest, ExpiresOnlyPeersStillUntrustedAtTheirDeadline) {
  GuardFixture f;
  int expiredA = 0, expiredB = 0, expiredC = 0;
  auto a = f.guard.admit([&] { ++expiredA; });
  auto b = f.guard.admit([&] { ++expiredB; });
  f.clock.advance(std::chrono::seconds(1));
  b->trusted();
  a = std::nullopt;  // ended before its deadline: given back, and no expiry
  auto c = f.guard.admit([&] { ++expiredC; });
  f.clock.advance(std::chrono::seconds(2));  // a's and b's deadline
  EXPECT_EQ(expiredA + expiredB + expiredC, 0);
  f.clock.advance(std::chrono::milliseconds(999));
  EXPECT_EQ(expiredC, 0);  // admitted a second later
  f.clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(expiredC, 1);
  f.clock.advance(std::chrono::seconds(10));
  EXPECT_EQ(expiredA + expiredB + expiredC, 1);
}

TEST(PreTrustGuardTest, LogsRefusalsAtMostOnceAMinuteWithTheirCount) {
  GuardFixture f;
  auto a = f.guard.admit({});
  auto b = f.guard.admit({});
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(f.guard.admit({}));
  ASSERT_EQ(f.lines.size(), 1u);
  EXPECT_EQ(f.lines[0], "test server: refused 1 connection at accept: 2 peers not yet trusted, the most it holds");
  f.clock.advance(std::chrono::seconds(59));
  EXPECT_FALSE(f.guard.admit({}));
  EXPECT_EQ(f.lines.size(), 1u);
  f.clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(f.guard.admit({}));
  ASSERT_EQ(f.lines.size(), 2u);
  EXPECT_EQ(f.lines[1], "test server: refused 51 connections at accept: 2 peers not yet trusted, the most it holds");
}

// One refusal at a source's share from one address and a thousand at the cap from another: the next
// line counts each reason and source apart, not all of them as the latest one's.
TEST(PreTrustGuardTest, ARefusalLineCountsEachReasonAndSourceApart) {
  ManualClock clock;
  std::vector<std::string> lines;
  PreTrustGuard guard{"relay", {.connections = 4, .perSource = 2}, clock, [&](const std::string& line) { lines.push_back(line); }};
  auto a1 = guard.admit({}, "127.0.0.151");
  auto a2 = guard.admit({}, "127.0.0.151");
  auto b1 = guard.admit({}, "127.0.0.1");
  auto b2 = guard.admit({}, "127.0.0.1");
  ASSERT_TRUE(a1 && a2 && b1 && b2);
  EXPECT_FALSE(guard.admit({}, "127.0.0.3"));
  EXPECT_FALSE(guard.admit({}, "127.0.0.151"));
  for (int i = 0; i < 998; ++i) EXPECT_FALSE(guard.admit({}, "127.0.0.3"));
  clock.advance(std::chrono::minutes(1));
  EXPECT_FALSE(guard.admit({}, "127.0.0.3"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "relay: refused 1 connection at accept: 4 peers not yet trusted, the most it holds (from 127.0.0.3)");
  EXPECT_EQ(lines[1], "relay: refused 1000 connections at accept: 999 for 4 peers not yet trusted, the most it holds (from 127.0.0.3); "
                      "1 for 2 peers not yet trusted from one source, the most it holds from one (from 127.0.0.151)");
}

TEST(PreTrustGuardTest, NoOneSourceTakesMoreThanItsShare) {
  ManualClock clock;
  std::vector<std::string> lines;
  PreTrustGuard guard{"test server", {.connections = 4, .perSource = 2}, clock, [&](const std::string& line) { lines.push_back(line); }};
  auto a1 = guard.admit({}, "127.0.0.2");
  auto a2 = guard.admit({}, "127.0.0.2");
  ASSERT_TRUE(a1 && a2);
  EXPECT_FALSE(guard.admit({}, "127.0.0.2"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "test server: refused 1 connection at accept: 2 peers not yet trusted from one source, the most it holds from one "
                      "(from 127.0.0.2)");
  auto b = guard.admit({}, "127.0.0.3");
  auto unnamed = guard.admit({});
  ASSERT_TRUE(b && unnamed);
  a1->trusted();  // its place, and its source's share, back
  auto a3 = guard.admit({}, "127.0.0.2");
  ASSERT_TRUE(a3);
  EXPECT_FALSE(guard.admit({}, "127.0.0.4")) << "the cap still holds";
  EXPECT_EQ(guard.untrusted(), 4u);
}

// Every place held by two sources: a newcomer from a third, below its share (8 places over three
// sources), takes the place of the oldest peer of whichever source holds the most, until it holds its
// share; the displaced peers are told once, given back once, and never expire. A source holding none
// always gets in; passes that cannot be displaced keep their places, and a peer without a source
// finds no room.
TEST(PreTrustGuardTest, AFullGuardLeavesRoomForASourceBelowItsShare) {
  ManualClock clock;
  std::vector<std::string> lines;
  PreTrustGuard guard{"test server", {.connections = 8, .deadline = std::chrono::seconds(3), .perSource = 4}, clock,
                      [&](const std::string& line) { lines.push_back(line); }};
  std::vector<std::string> displaced;  // in the order they were told
  int expired = 0;
  std::vector<std::optional<PreTrustGuard::Pass>> passes;
  auto admit = [&](const std::string& source, const std::string& name) {
    return guard.admit([&] { ++expired; }, source, [&displaced, name] { displaced.push_back(name); });
  };
  for (int k = 0; k < 4; ++k) {
    passes.push_back(admit("a", "a" + std::to_string(k)));
    passes.push_back(admit("b", "b" + std::to_string(k)));
  }
  ASSERT_TRUE(std::all_of(passes.begin(), passes.end(), [](const auto& pass) { return pass.has_value(); }));
  EXPECT_FALSE(guard.admit({}, "a", [] {})) << "a source at its own cap";
  EXPECT_FALSE(guard.admit({})) << "a peer without a source takes no place";
  std::vector<std::optional<PreTrustGuard::Pass>> newcomers;
  for (int k = 0; k < 3; ++k) newcomers.push_back(admit("c", "c" + std::to_string(k)));
  ASSERT_TRUE(newcomers[0] && newcomers[1] && newcomers[2]);
  EXPECT_EQ(displaced, (std::vector<std::string>{"a0", "b0", "a1"})) << "the oldest of the source holding the most, ties to the older";
  EXPECT_FALSE(admit("c", "c3")) << "three of eight over three sources is its share";
  EXPECT_EQ(guard.untrusted(), 8u);
  EXPECT_EQ(guard.untrustedFrom("a"), 2u);
  EXPECT_EQ(guard.untrustedFrom("b"), 3u);
  EXPECT_EQ(guard.untrustedFrom("c"), 3u);
  EXPECT_FALSE(passes[0]->isTrusted());
  passes[0].reset();  // a displaced pass going: given back only once
  EXPECT_EQ(guard.untrusted(), 8u);
  auto d = admit("d", "d0");
  ASSERT_TRUE(d) << "a source holding none";
  EXPECT_EQ(displaced.back(), "b1");
  // Undisplaceable places stay: with every place held so, only refusals.
  PreTrustGuard plain{"plain server", {.connections = 2}, clock, nullptr};
  auto x = plain.admit({}, "x"), y = plain.admit({}, "y");
  EXPECT_FALSE(plain.admit({}, "z", [] {}));
  clock.advance(std::chrono::seconds(3));
  EXPECT_EQ(expired, 8) << "the peers still holding their places, and only they, expire";
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.find("displaced") != std::string::npos; }), 1);
  EXPECT_EQ(lines[1], "test server: displaced 1 peer not yet trusted for a source below its share (the latest: the oldest of 4 from a, for c)")
      << ::testing::PrintToString(lines);
}

}  // namespace
}  // namespace tamsel::platform
