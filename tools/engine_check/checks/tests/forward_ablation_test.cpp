#include "tools/engine_check/checks/forward_ablation.h"

#include <gtest/gtest.h>

namespace tamsel::engine {
namespace {

using A = ForwardAblation;

TEST(ForwardAblation, ParsesCommaListsOfTextNames) {
  const struct {
    const char* text;
    std::optional<int64_t> raw;
  } cases[] = {
      {"norms,qkv", 3},
      {"qkv,,mlp", 514},
      {"", 0},
      {",", 0},
      {"ringattn", 1048576},
      {"resnorm,prod,verify", 524288 + 262144 + 131072},
      {"Norms", std::nullopt},
      {"norms, qkv", std::nullopt},
      {"ringattention", std::nullopt},
      {"qknorm,bogus", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<A> parsed = A::parse(c.text);
    ASSERT_EQ(parsed.has_value(), c.raw.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->rawValue, *c.raw) << c.text;
    }
  }
}

TEST(ForwardAblation, NamesCoverEveryBitOnceAndRoundTrip) {
  int64_t all = 0;
  for (size_t i = 0; i < A::names.size(); ++i) {
    EXPECT_EQ(A::names[i].second.rawValue, int64_t{1} << i) << A::names[i].first;
    EXPECT_EQ(A::parse(A::names[i].first), A::names[i].second);
    all |= A::names[i].second.rawValue;
  }
  EXPECT_EQ(A::parse(A(all).text())->rawValue, all);
  EXPECT_EQ(A{}.text(), "");
  EXPECT_EQ((A{A::sdpa, A::norms}).text(), "norms,sdpa");
}

TEST(ForwardAblation, SetOperations) {
  const A ab{A::norms, A::qkv}, bc{A::qkv, A::mlp};
  EXPECT_EQ(ab.united(bc), (A{A::norms, A::qkv, A::mlp}));
  EXPECT_EQ(ab.intersection(bc), A::qkv);
  EXPECT_EQ(ab.symmetricDifference(bc), (A{A::norms, A::mlp}));
  EXPECT_TRUE(A::qkv.isSubset(ab));
  EXPECT_FALSE(bc.isSubset(ab));
  EXPECT_TRUE(A::norms.isDisjoint(bc));
  EXPECT_FALSE(ab.isDisjoint(bc));
  A set = ab;
  set.insert(A::fused);
  set.remove(A::norms);
  EXPECT_EQ(set, (A{A::qkv, A::fused}));
  EXPECT_TRUE(set.contains(A::fused));
  EXPECT_FALSE(set.contains(A{A::fused, A::norms}));
  EXPECT_TRUE(A{}.isEmpty());
}

}  // namespace
}  // namespace tamsel::engine
