#include "engine/pack_format/pack_identity.h"

#include <gtest/gtest.h>

namespace tamsel::engine {
namespace {

const std::string kDigest = "4d3f6a0c9b8e2f71a5c6d4e3b2a1908f7e6d5c4b3a29180f7e6d5c4b3a291807";
const std::string kOther = "0123456789ab2f71a5c6d4e3b2a1908f7e6d5c4b3a29180f7e6d5c4b3a291807";

TEST(PackIdentityTest, DescriptionAndLowerCaseDigest) {
  EXPECT_EQ(PackIdentity::make("mlx-q8-enc8", "4D3F6A0C9B8E" + kDigest.substr(12)).weightsSHA256, kDigest);
  EXPECT_EQ(PackIdentity::make("mlx-q8-enc8", kDigest).description(), "mlx-q8-enc8@4d3f6a0c9b8e");
  EXPECT_EQ(PackIdentity::make(std::nullopt, kDigest).description(), "a pack folder@4d3f6a0c9b8e");
  EXPECT_EQ(PackIdentity::make("p", std::nullopt).description(), "p@unknown weights");
}

TEST(PackIdentityTest, VerdictTable) {
  using V = ModCompatibility::Verdict;
  const auto declared = [](std::string pack, std::optional<std::string> digest) {
    return ModBase::make(std::move(pack), std::move(digest), ModBase::Source::declared);
  };
  struct Case {
    ModBase base;
    PackIdentity identity;
    V verdict;
  };
  const std::vector<Case> cases{
      {ModBase::vesk(), PackIdentity::make("mlx-q8-enc8", std::nullopt),
       V{false, {}, "made for mlx-q8-enc8 (no declared base: Vesk); the loaded pack's weights hash is unknown"}},
      {declared("a", kDigest), PackIdentity::make("b", kDigest), V{false, {}, "made for a, b is loaded"}},
      {declared("a", std::nullopt), PackIdentity::make("a", kDigest),
       V{true, "matched by pack id only (the registry entry declares no weights hash)", ""}},
      {declared("a", kDigest), PackIdentity::make("a", kDigest), V{true, {}, ""}},
      {declared("a", kOther), PackIdentity::make("a", kDigest),
       V{false, {}, "made for a with weights 0123456789ab, the loaded pack's are 4d3f6a0c9b8e"}},
      {declared("a", std::nullopt), PackIdentity::make(std::nullopt, kDigest),
       V{false, {}, "made for a, declared without a weights hash; a pack folder can only match by hash"}},
      {declared("a", kDigest), PackIdentity::make(std::nullopt, kDigest),
       V{true, "a pack folder matched by its weights hash", ""}},
      {declared("a", kOther), PackIdentity::make(std::nullopt, kDigest),
       V{false, {}, "made for a with weights 0123456789ab, the loaded pack's are 4d3f6a0c9b8e"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base.description() + " on " + c.identity.description());
    EXPECT_EQ(ModCompatibility::check(c.base, c.identity), c.verdict);
  }
}

}  // namespace
}  // namespace tamsel::engine
