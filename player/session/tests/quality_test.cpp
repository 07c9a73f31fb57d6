#include "player/session/quality.h"

#include <gtest/gtest.h>

#include <set>

namespace tamsel::player {
namespace {

std::vector<std::string> titles(const std::vector<Quality>& choices) {
  std::vector<std::string> out;
  for (const auto& choice : choices) out.push_back(choice.title());
  return out;
}

TEST(QualityTest, ChoicesBelowTheSource) {
  using Titles = std::vector<std::string>;
  const Titles all{"20 Mb/s (transcoded)", "8 Mb/s (transcoded)", "4 Mb/s (transcoded)", "2 Mb/s (transcoded)",
                   "1 Mb/s (transcoded)"};
  auto withOriginal = [&](std::string original, Titles caps) {
    caps.insert(caps.begin(), std::move(original));
    return caps;
  };
  EXPECT_EQ(titles(Quality::choices(25'000'000)), withOriginal("Original (direct play) · 25 Mb/s", all));
  EXPECT_EQ(titles(Quality::choices(std::nullopt)), withOriginal("Original (direct play)", all));
  EXPECT_EQ(titles(Quality::choices(8'000'000)),
            withOriginal("Original (direct play) · 8 Mb/s", {all[2], all[3], all[4]}));
  EXPECT_EQ(Quality::choices(1'000'000), std::vector{Quality::original(1'000'000)});
  EXPECT_EQ(Quality::choices(500'000), std::vector{Quality::original(500'000)});
}

TEST(QualityTest, Labels) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {8'000'000, "8 Mb/s"}, {2'500'000, "2.5 Mb/s"}, {12'345'678, "12 Mb/s"}, {9'960'000, "10.0 Mb/s"}, {0, "0 Mb/s"}};
  for (const auto& [bitrate, label] : cases) EXPECT_EQ(Quality::rate(bitrate), label) << bitrate;
  EXPECT_EQ(Quality::capped(4'000'000).title(), "4 Mb/s (transcoded)");
  EXPECT_EQ(Quality::original(3'200'000).title(), "Original (direct play) · 3.2 Mb/s");
  EXPECT_TRUE(Quality::original(std::nullopt).isOriginal());
  EXPECT_FALSE(Quality::capped(1).isOriginal());
  const std::set<Quality> distinct{Quality::original(std::nullopt), Quality::original(0), Quality::capped(0)};
  EXPECT_EQ(distinct.size(), 3u);
}

}  // namespace
}  // namespace tamsel::player
