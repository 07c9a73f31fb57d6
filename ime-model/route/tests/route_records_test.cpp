#include "ime-model/route/route_records.h"

#include <concepts>
#include <unordered_set>

#include <gtest/gtest.h>

#include "ime-model/route/tests/route_test_support.h"

namespace tamsel::ime_model {
namespace {

static_assert(!std::equality_comparable_with<IMERouteID, IMEBindingID>);
static_assert(!std::equality_comparable_with<IMERouteID, IMEControllerID>);
static_assert(!std::is_convertible_v<IMERouteID, IMEBindingID>);
static_assert(!std::is_convertible_v<IMEControllerID, IMERouteID>);

TEST(RouteRecords, IdentifiersOfOneKindAreEqualExactlyWhenTheirUuidsAre) {
  IMERouteID a{testUuid(1)};
  IMERouteID sameAsA{testUuid(1)};
  IMERouteID b{testUuid(2)};
  EXPECT_EQ(a, sameAsA);
  EXPECT_NE(a, b);
  EXPECT_EQ(std::hash<IMERouteID>{}(a), std::hash<IMERouteID>{}(sameAsA));
  std::unordered_set<IMEControllerID> controllers{IMEControllerID{testUuid(1)}, IMEControllerID{testUuid(1)},
                                                  IMEControllerID{testUuid(2)}};
  EXPECT_EQ(controllers.size(), 2u);
}

TEST(RouteRecords, OnlyACommitWithSubmitRequestsSubmit) {
  EXPECT_TRUE(IMERouteTerminalIntent(IMERouteTerminalIntent::commit{"hi", true}).requestsSubmit());
  EXPECT_FALSE(IMERouteTerminalIntent(IMERouteTerminalIntent::commit{"hi", false}).requestsSubmit());
  EXPECT_FALSE(IMERouteTerminalIntent(IMERouteTerminalIntent::clear{}).requestsSubmit());
}

TEST(RouteRecords, IntentsCompareCaseTextAndSubmit) {
  IMERouteTerminalIntent commit = IMERouteTerminalIntent::commit{"hi", false};
  EXPECT_EQ(commit, IMERouteTerminalIntent(IMERouteTerminalIntent::commit{"hi", false}));
  EXPECT_NE(commit, IMERouteTerminalIntent(IMERouteTerminalIntent::commit{"hi", true}));
  EXPECT_NE(commit, IMERouteTerminalIntent(IMERouteTerminalIntent::commit{"ho", false}));
  EXPECT_NE(commit, IMERouteTerminalIntent(IMERouteTerminalIntent::clear{}));
  EXPECT_EQ(IMERouteTerminalIntent(IMERouteTerminalIntent::clear{}),
            IMERouteTerminalIntent(IMERouteTerminalIntent::clear{}));
}

TEST(RouteRecords, AbsentOperationsAndRevisionsAreValuesOfTheirOwn) {
  IMERouteID route{testUuid(1)};
  EXPECT_NE((IMERouteCompletion{route, std::nullopt}), (IMERouteCompletion{route, testUuid(9)}));
  EXPECT_EQ((IMERouteCompletion{route, testUuid(9)}), (IMERouteCompletion{route, testUuid(9)}));
  EXPECT_NE((IMERouteSupersededDecision{testUuid(9), std::nullopt}), (IMERouteSupersededDecision{testUuid(9), 0}));
  EXPECT_EQ((IMERouteSupersededDecision{testUuid(9), 3}), (IMERouteSupersededDecision{testUuid(9), 3}));
}

TEST(DictationTargetIdentity, ComparesAndHashesAllThreeFields) {
  DictationTargetIdentity identity{42, "com.example.notes", "controller-1"};
  DictationTargetIdentity same{42, "com.example.notes", "controller-1"};
  EXPECT_EQ(identity, same);
  EXPECT_EQ(std::hash<DictationTargetIdentity>{}(identity), std::hash<DictationTargetIdentity>{}(same));
  EXPECT_NE(identity, (DictationTargetIdentity{43, "com.example.notes", "controller-1"}));
  EXPECT_NE(identity, (DictationTargetIdentity{42, "com.example.Notes", "controller-1"}));
  EXPECT_NE(identity, (DictationTargetIdentity{42, "com.example.notes", "controller-2"}));
  // The fields are combined in order: swapping the two tokens gives another identity and, here, another hash.
  DictationTargetIdentity swapped{42, "controller-1", "com.example.notes"};
  EXPECT_NE(identity, swapped);
  EXPECT_NE(std::hash<DictationTargetIdentity>{}(identity), std::hash<DictationTargetIdentity>{}(swapped));
}

}  // namespace
}  // namespace tamsel::ime_model
