#include "app/settings/views/rows/pack_row.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>

#include <QProgressBar>
#include <QPushButton>

#include "app/settings/views/match_text.h"
#include "app/views/kit/setting_line.h"
#include "app/state/tests/state_test_support.h"
#include "engine/packs/registry/testing/model_host.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::settings_rows {
namespace {

namespace kit = platform::ui::testing;
using engine::adapter::PackActivity;
using engine::MLXPackStore::Available;
using Bar = PackRow::Bar;
using Button = PackRow::Button;
using Control = PackRow::Control;
using S = ModelStatus;

PackActivity activity(PackActivity::Phase phase, bool replacing) { return {"Vesk", std::move(phase), replacing}; }

TEST(PackRowTexts, TheDetailAndControlFollowTheSwitchThenTheModelStatus) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::optional<PackActivity> activity;
    ModelStatus status;
    std::optional<std::string> detail;
    Control control;
  } cases[] = {
      {"first download, size unknown", {}, S::downloading(0, 0, "Vesk"), "Downloading…", PackRow::Spinner::shown},
      {"37.9 % shows 37", {}, S::downloading(379, 1000, "Vesk"), "Downloading · 37%", PackRow::Spinner::shown},
      {"a whole percentage stays whole", {}, S::downloading(29, 100, "Vesk"), "Downloading · 29%", PackRow::Spinner::shown},
      {"more than the total is not clamped", {}, S::downloading(1100, 1000, "Vesk"), "Downloading · 110%", PackRow::Spinner::shown},
      {"network down, size known", {}, S::waitingForNetwork(420, 1000, "Vesk"), "Waiting for the network · 42%", PackRow::Spinner::shown},
      {"network down, size unknown", {}, S::waitingForNetwork(5, 0, "Vesk"), "Waiting for the network", PackRow::Spinner::shown},
      {"the error as given", {}, S::error("weights: bad header"), "weights: bad header", Button::tryAgainReload},
      {"not loaded", {}, S::notLoaded(), "Not loaded", Button::load},
      {"loading", {}, S::loading(), "Loading…", PackRow::Spinner::shown},
      {"warming up", {}, S::warmingUp(), "Loading…", PackRow::Spinner::shown},
      {"loaded: title alone", {}, S::loaded(), std::nullopt, std::monostate{}},
      {"switching download at 0.42", activity(PackActivity::Downloading{0.42}, true), S::loaded(), "Downloading Vesk · 42%", Bar{0.42}},
      {"a fraction above 1", activity(PackActivity::Downloading{1.3}, true), S::loaded(), "Downloading Vesk · 100%", Bar{1}},
      {"a negative fraction", activity(PackActivity::WaitingForNetwork{-0.2}, true), S::loaded(), "Waiting for the network · 0%", Bar{0}},
      {"not a number", activity(PackActivity::Downloading{nan}, true), S::loaded(), "Downloading Vesk · 100%", Bar{1}},
      {"a failed switch", activity(PackActivity::Failed{"disk full"}, true), S::loaded(), "Vesk didn’t load: disk full", Button::tryAgainSwitch},
      {"a notice", activity(PackActivity::Notice{"Checking Vesk"}, true), S::loaded(), "Checking Vesk", std::monostate{}},
      {"switching", activity(PackActivity::Switching{}, true), S::loaded(), "Switching to Vesk", PackRow::Spinner::shown},
      {"first download at start-up: the status drives the control", activity(PackActivity::Downloading{0.5}, false),
       S::downloading(500, 1000, "Vesk"), "Downloading Vesk · 50%", PackRow::Spinner::shown},
      {"a failure that does not replace", activity(PackActivity::Failed{"gone"}, false), S::error("gone"), "Vesk didn’t load: gone",
       Button::tryAgainReload},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PackRow::detail(c.activity, c.status), c.detail) << c.name;
    EXPECT_EQ(PackRow::control(c.activity, c.status), c.control) << c.name;
  }
}

class PackRowTest : public testing::StateFixture {
 protected:
  void SetUp() override { state = makeState(); }

  PackRow::Services services(PackChoice* choice = nullptr) {
    return {.main = driven.main.executor(),
            .summary = summary,
            .registry = [this]() -> platform::async::Async<std::optional<Available>> {
              ++registryAsked;
              co_return answer;
            },
            .loadedRegistryPack = [this] { return loadedRegistryPack; },
            .loadedPackDetails = [] { return std::optional<std::string>("Small, English only"); },
            .choice = choice};
  }
  static std::string detailOf(QWidget& row) {
    kit::settle();
    for (auto* child : row.findChildren<QWidget*>())
      if (auto* line = dynamic_cast<views::SettingLine*>(child); line && line->isVisibleTo(&row))
        return line->detail() ? line->detail()->source() : "";
    return "<none>";
  }
  std::vector<std::string> commands() {
    driven.settle();
    return backend->commands;
  }

  QApplication& qt = kit::app();
  std::shared_ptr<AppState> state;
  std::atomic<int> reads = 0;
  SettingsModelSummary summary{{.main = driven.main.executor(), .read = [this] {
                                  ++reads;
                                  return ModelSummary{.model = "Vesk", .mods = {}, .available = 0};
                                }}};
  std::optional<Available> answer = Available{{}, "vesk-en"};
  std::optional<std::string> loadedRegistryPack;
  int registryAsked = 0;
};

TEST_F(PackRowTest, ItsButtonsSendTheRuntimeCommandsAndItRedrawsWithTheState) {
  state->setModelStatus(S::notLoaded());
  PackRow row(*state, "Vesk", services());
  row.resize(520, 60);
  row.show();
  EXPECT_EQ(detailOf(row), "Not loaded");
  EXPECT_EQ(row.toolTip(), "Small, English only");
  kit::snapshot(row, "pack_row", "not_loaded");
  kit::click(*kit::find<QPushButton>(row, "loadPack"));
  EXPECT_EQ(commands(), std::vector<std::string>{"reloadActivePack"});

  state->setPackActivity(activity(PackActivity::Downloading{0.42}, true));
  kit::settle();
  auto* bar = kit::find<QProgressBar>(row, "packProgress");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->value(), 420);
  EXPECT_EQ(bar->width(), 60);
  EXPECT_EQ(detailOf(row), "Downloading Vesk · 42%");
  kit::snapshot(row, "pack_row", "switch_downloading");

  state->setPackActivity(activity(PackActivity::Failed{"disk full"}, true));
  EXPECT_EQ(detailOf(row), "Vesk didn’t load: disk full");
  kit::click(*kit::find<QPushButton>(row, "tryAgain"));
  EXPECT_EQ(commands(), (std::vector<std::string>{"reloadActivePack", "switchPack"}));

  state->setPackActivity(std::nullopt);
  state->setModelStatus(S::loaded());
  EXPECT_EQ(detailOf(row), "");
  EXPECT_FALSE(kit::find<QPushButton>(row, "tryAgain"));
  EXPECT_FALSE(kit::find<QProgressBar>(row, "packSpinner"));
  EXPECT_FALSE(kit::find<QWidget>(row, "packPicker")) << "no Change menu outside canary builds";
}

TEST_F(PackRowTest, TheBadgeShowsOnlyForTheRegistrysDefaultAndDropsAtOnceWhenThePackChanges) {
  state->setModelStatus(S::loaded());
  PackRow row(*state, "Vesk", services());
  row.show();
  driven.settle();
  EXPECT_FALSE(row.recommended()) << "a folder pack never shows the badge";
  EXPECT_EQ(registryAsked, 0) << "nor asks the registry";

  loadedRegistryPack = "vesk-en";
  state->setActivePackID("vesk-en");
  driven.settle();
  EXPECT_TRUE(row.recommended());
  kit::settle();
  EXPECT_TRUE(kit::find<QWidget>(row, "recommendedBadge"));
  row.resize(520, 60);
  kit::snapshot(row, "pack_row", "recommended");

  loadedRegistryPack = "vesk-multi";
  state->setActivePackID("vesk-multi");
  EXPECT_FALSE(row.recommended()) << "reset before the registry answers";
  driven.settle();
  EXPECT_FALSE(row.recommended());

  loadedRegistryPack = "vesk-en";
  answer = std::nullopt;  // the registry fails
  state->setActivePackID("vesk-en");
  driven.settle();
  EXPECT_FALSE(row.recommended());
  row.hide();
}

TEST_F(PackRowTest, ARowClosedBeforeItsCheckBeginsLeavesTheCheckUndone) {
  int asked = 0;
  auto counted = services();
  counted.loadedRegistryPack = [&asked] {
    ++asked;
    return std::optional<std::string>("vesk-en");
  };
  {
    auto row = std::make_unique<PackRow>(*state, "Vesk", counted);
    row->show();  // the check is spawned here and starts on the next turn
  }
  driven.settle();
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(registryAsked, 0);
}

TEST_F(PackRowTest, TheSummaryRefreshesWhenTheModelLoadsOrTheActivePackChanges) {
  state->setModelStatus(S::loaded());
  state->setActivePackID("a");
  PackRow row(*state, "Vesk", services());
  // Neither the first appearance nor a status other than loaded refreshes: the first read is the load's.
  state->setModelStatus(S::loading());
  driven.settle();
  state->setModelStatus(S::loaded());
  ASSERT_TRUE(driven.main.runUntil([&] { return reads >= 1; }));
  EXPECT_EQ(reads, 1);
  state->setActivePackID("b");
  ASSERT_TRUE(driven.main.runUntil([&] { return reads == 2; }));
  state->setActivePackID("b");
  state->setModelStatus(S::loaded());
  state->setActivePackID("c");
  ASSERT_TRUE(driven.main.runUntil([&] { return reads >= 3; }));
  EXPECT_EQ(reads, 3) << "the same id or status again refreshes nothing";
}

TEST_F(PackRowTest, TheRecommendedCheckAsksTheSignedRegistryOverLoopback) {
  using nlohmann::json;
  auto entry = [](const std::string& id) {
    return json{{"id", id}, {"name", id + " name"}, {"manifest_url", "https://example.invalid/" + id}, {"runtime", "mlx"}};
  };
  engine::MLXPackStore::testing::TestModelHost host{folder.path() / "host"};
  host.publishRegistry({{"packs", {entry("vesk-multi"), entry("vesk-en")}}, {"mlx_defaults", {{"macos", "vesk-en"}, {"ios", "vesk-multi"}}}});
  auto services = this->services();
  services.registry = PackRow::registryLoad(host.network());
  state->setModelStatus(S::loaded());
  loadedRegistryPack = "vesk-en";
  PackRow row(*state, "Vesk", services);
  row.show();
  // macOS's default is vesk-en (iOS's vesk-multi): the check asks for this platform's mlx default.
  ASSERT_TRUE(driven.main.runUntil([&] { return row.recommended(); }));
  row.hide();
}

TEST_F(PackRowTest, CanaryBuildsCarryThePickerMadeOnceAcrossRedraws) {
  auto choice = std::make_unique<PackChoice>(PackChoice::Services{
      .openSuite = [this] { return shared; }, .chooseFolderPanel = [] { return std::nullopt; }, .log = [](std::string_view) {}});
  engine::MLXPackStore::Pack vesk;
  vesk.id = "vesk-en";
  vesk.name = "Vesk";
  answer = Available{{vesk}, "vesk-en"};
  PackRow row(*state, "Vesk", services(choice.get()));
  driven.settle();
  state->setModelStatus(S::loading());
  state->setModelStatus(S::loaded());
  driven.settle();
  kit::settle();
  auto* picker = kit::find<PackPicker>(row, "packPicker");
  ASSERT_TRUE(picker);
  EXPECT_TRUE(picker->button());
  EXPECT_EQ(registryAsked, 1);
}

TEST(SettingsModelSummaryTest, OverlappingRefreshesEachAssignTheirOwnResultSoTheLastToFinishWins) {
  kit::app();
  testing::DrivenMain driven;
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> calls = 0;
  std::promise<void> firstStarted;
  SettingsModelSummary summary({.main = driven.main.executor(), .read = [&] {
                                  if (++calls == 1) {
                                    firstStarted.set_value();
                                    opened.wait();
                                    return ModelSummary{.model = "first", .mods = {}, .available = 0};
                                  }
                                  return ModelSummary{.model = "second", .mods = {"crisp"}, .available = 2};
                                }});
  int told = 0;
  summary.changes().observe([&](SettingsModelSummary::Field) { ++told; });
  summary.refresh();
  driven.settle();
  firstStarted.get_future().wait();  // the first read is under way on the pool
  summary.refresh();
  ASSERT_TRUE(driven.main.runUntil([&] { return summary.summary().model == "second"; }));
  gate.set_value();
  ASSERT_TRUE(driven.main.runUntil([&] { return summary.summary().model == "first"; })) << "not cancelled by the later one";
  EXPECT_EQ(told, 2);
  summary.setSummary(summary.summary());
  EXPECT_EQ(told, 2) << "an equal value tells nobody";
}

}  // namespace
}  // namespace tamsel::app::settings_rows
