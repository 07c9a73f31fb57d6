#include "app/onboarding/onboarding_step.h"

#include <gtest/gtest.h>

namespace tamsel::app {
namespace {

TEST(OnboardingStepTest, StoredNumbersReadBackIncludingRetiredOnes) {
  using S = OnboardingStep;
  const std::pair<std::int64_t, std::optional<S>> reads[] = {
      {0, S::welcome}, {1, S::languages},   {2, S::permissions}, {3, S::dictationKey}, {4, S::permissions},
      {5, S::logout},  {6, S::logout},      {7, std::nullopt},   {-1, std::nullopt}};
  for (auto [stored, step] : reads) EXPECT_EQ(onboardingStep(stored), step) << stored;
  for (S step : {S::welcome, S::languages, S::permissions, S::dictationKey, S::logout})
    EXPECT_EQ(onboardingStep(storedNumber(step)), step) << name(step);
  EXPECT_EQ(storedNumber(S::logout), 6);
}

TEST(OnboardingStepTest, MovesByPositionNotByStoredNumber) {
  using S = OnboardingStep;
  const std::tuple<S, int, std::optional<S>> moves[] = {
      {S::dictationKey, 1, S::logout},   {S::logout, -1, S::dictationKey}, {S::welcome, -1, std::nullopt},
      {S::logout, 1, std::nullopt},      {S::welcome, 4, S::logout},       {S::languages, 2, S::dictationKey},
      {S::permissions, -2, S::welcome}};
  for (auto [from, offset, to] : moves) EXPECT_EQ(moved(from, offset), to) << name(from) << " " << offset;
}

TEST(OnboardingStepTest, EachRequestIsNewEvenAtTheSameStep) {
  auto first = SetupRequest::fresh(OnboardingStep::permissions);
  auto second = SetupRequest::fresh(OnboardingStep::permissions);
  EXPECT_NE(first, second);
  EXPECT_EQ(first, first);
}

}  // namespace
}  // namespace tamsel::app
