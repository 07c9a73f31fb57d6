#include <gtest/gtest.h>

#include <QLocale>
#include <set>

#include "app/main_window/stats_row.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::main_window {
namespace {

namespace kit = platform::ui::testing;
using Rendered = FunStat::Rendered;

struct English : ::testing::Test {
  English() {
    kit::app();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }
};

const FunStat& stat(const std::string& id) {
  return *std::ranges::find(FunStat::pool(), id, &FunStat::id);
}

TEST_F(English, FiguresRoundGroupAndApproximate) {
  struct Case {
    double amount;
    const char* figure;
  } cases[] = {{3.03, "3"},    {3.2, "≈ 3"}, {9.97, "10"},     {12.6, "13"}, {0.96, "1"}, {0.0003, "0.0003"},
               {0.5, "0.5"},   {0, "0"},     {-1, "0"},        {2684.4, "2,684"}};
  for (const Case& c : cases) EXPECT_EQ(FunStat::figure(c.amount), c.figure) << c.amount;
}

TEST_F(English, TheComparisonsOf23547Words) {
  const UsageStats stats{.dictations = 40, .words = 23547};
  EXPECT_EQ(stat("gatsby").render(stats), (Rendered{"0.5", "1 Gatsby", 1}));
  EXPECT_EQ(stat("moby-dick").render(stats), (Rendered{"0.1", "0 Moby-Dicks", 0}));
  EXPECT_EQ(stat("keystrokes").render(stats), (Rendered{"2,684 m", "of keystrokes spared", std::nullopt}));
  EXPECT_EQ(stat("honeycomb").render(stats), (Rendered{"≈ 8", "8 honeycombs", 8}));
  EXPECT_EQ(stat("tea").render(stats), (Rendered{"98", "98 cups of tea, talked", 98}));
}

TEST_F(English, TheLineIsEmptyWithoutUseAndBoldZerosAfterDictations) {
  const std::vector<FunStat> fun = {stat("keystrokes"), stat("gatsby")};
  EXPECT_TRUE(StatsRow({}, fun).parts().empty());
  StatsRow row({.dictations = 3, .words = 0}, fun);
  EXPECT_EQ(row.parts(), (std::vector<std::string>{"|0|words", "|0 m|of keystrokes spared", "|0|Gatsbys"}));
  StatsRow words({.dictations = 900, .words = 12345}, {});
  EXPECT_EQ(words.parts(), std::vector<std::string>{"|12,345|words"});
  kit::snapshot(row, "stats_row", "zero");
}

TEST_F(English, SplittingFindsTheCountOrPutsTheFigureFirst) {
  EXPECT_EQ(StatsRow::split("98 cups of tea", 98), (StatsRow::Split{"", "cups of tea"}));
  EXPECT_EQ(StatsRow::split("Tassen Tee: 98", 98), (StatsRow::Split{"Tassen Tee:", ""})) << "the number at the end";
  EXPECT_EQ(StatsRow::split("words: 12,345 \t", 12345), (StatsRow::Split{"words:", ""})) << "the grouped form";
  EXPECT_EQ(StatsRow::split("ninety-eight cups", 98), (StatsRow::Split{"", "ninety-eight cups"}));
  EXPECT_EQ(StatsRow::split("of keystrokes spared", std::nullopt), (StatsRow::Split{"", "of keystrokes spared"}));
}

TEST_F(English, PickGivesTwoDifferentComparisonsFromTheGenerator) {
  std::mt19937_64 random(7);
  std::set<std::pair<std::string, std::string>> pairs;
  for (int i = 0; i < 200; ++i) {
    const auto two = FunStat::pick(random);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_NE(two[0].id, two[1].id);
    pairs.emplace(two[0].id, two[1].id);
  }
  EXPECT_EQ(pairs.size(), 20u) << "every ordered pair of the five turns up";
  std::mt19937_64 a(42), b(42);
  EXPECT_EQ(FunStat::pick(a)[0].id, FunStat::pick(b)[0].id) << "the same generator, the same pick";
}

}  // namespace
}  // namespace tamsel::app::main_window
