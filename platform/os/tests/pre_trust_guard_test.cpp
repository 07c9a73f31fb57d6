#include "platform/os/pre_trust_guard.h"

#include <gtest/gtest.h>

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

TEST(PreTrustGuardTest, NoOneSourceTakesMoreThanItsShare) {
  ManualClock clock;
  std::vector<std::string> lines;
  PreTrustGuard guard{"test server", {.connections = 4, .perSource = 2}, clock, [&](const std::string& line) { lines.push_back(line); }};
  auto a1 = guard.admit({}, "127.0.0.2");
  auto a2 = guard.admit({}, "127.0.0.2");
  ASSERT_TRUE(a1 && a2);
  EXPECT_FALSE(guard.admit({}, "127.0.0.2"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "test server: refused 1 connection at accept: 2 peers not yet trusted from 127.0.0.2, the most it holds from one source");
  auto b = guard.admit({}, "127.0.0.3");
  auto unnamed = guard.admit({});
  ASSERT_TRUE(b && unnamed);
  a1->trusted();  // its place, and its source's share, back
  auto a3 = guard.admit({}, "127.0.0.2");
  ASSERT_TRUE(a3);
  EXPECT_FALSE(guard.admit({}, "127.0.0.4")) << "the cap still holds";
  EXPECT_EQ(guard.untrusted(), 4u);
}

}  // namespace
}  // namespace tamsel::platform
