#include "app/settings/views/rows/mod_choice.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "engine/adapter/engine_settings.h"
#include "engine/adapter/engine_state.h"
#include "engine/packs/registry/testing/model_host.h"
#include "app/settings/views/rows/tests/adapter_files.h"
#include "app/state/tests/state_test_support.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::settings_rows {
namespace {

namespace fs = std::filesystem;
namespace EngineState = engine::adapter::QwenEngineState;
using engine::MLXPackStore::testing::TestModelHost;
using nlohmann::json;
using mod_testing::adapterBytes;
using mod_testing::kDigest;

class ModChoiceTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    suite = shared;
    row = ModChoice::operations({.network = host.network(), .openSuite = [this] { return suite; }, .modsRoot = root,
                           .log = [this](std::string_view line) { lines.emplace_back(line); }});
  }
  void TearDown() override { EngineState::clear(); }
  // A registry mod for `base` served by the host, its manifest pinned.
  void publish(const std::string& id, const std::string& base) {
    const std::string bytes = adapterBytes(base);
    host.put("/files/" + id + "/adapter.safetensors", bytes);
    json artifact{{"path", "adapter.safetensors"}, {"url", host.url("/files/" + id + "/adapter.safetensors")},
                  {"size_bytes", bytes.size()}, {"sha256", engine::MLXPackStore::sha256(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))}};
    const auto sha = host.publishManifest("/manifests/" + id + ".json",
                                          {{"variants", {{{"runtime", "mlx-adapter"}, {"install_dir", id}, {"artifacts", {artifact}}}}}});
    entries.push_back({{"id", id}, {"name", id}, {"runtime", "mlx-adapter"}, {"base", base}, {"base_weights_sha256", kDigest},
                       {"manifest_url", host.url("/manifests/" + id + ".json")}, {"manifest_sha256", sha}});
    host.publishRegistry({{"packs", entries}});
  }
  std::expected<void, std::string> choose(std::optional<ModRow::Entry> entry) {
    return engine::MLXPackStore::testing::run(row.choose(std::move(entry), std::nullopt, [this](double f) { fractions.push_back(f); }));
  }
  static ModRow::Entry registryEntry(const std::string& id) {
    return {.id = "registry:" + id, .title = id, .base = {}, .place = ModRow::Entry::Registry{id}, .sizeMB = std::nullopt};
  }

  TestModelHost host{folder.path() / "host"};
  fs::path root = folder.path() / "dictation-adapters";
  std::shared_ptr<platform::UserDefaults> suite;
  ModChoice::Operations row;
  json entries = json::array();
  std::vector<std::string> lines;
  std::vector<double> fractions;
};

TEST_F(ModChoiceTest, ARegistryModIsInstalledAdmittedAndChosen) {
  publish("crisp", "mlx-q4");
  publish("foreign", "mlx-q8");
  EXPECT_EQ(choose(std::nullopt).error(), "no pack is loaded");

  EngineState::packIdentityState().set(engine::PackIdentity::make("mlx-q4", kDigest));
  ASSERT_TRUE(choose(registryEntry("crisp")));
  EXPECT_TRUE(fs::exists(root / "crisp" / "adapter.safetensors"));
  EXPECT_EQ(row.chosen(), "crisp");
  EXPECT_EQ(lines, std::vector<std::string>{"MODS: installed crisp into " + (root / "crisp").string() + " and chose it"});
  ASSERT_FALSE(fractions.empty());
  EXPECT_DOUBLE_EQ(fractions.back(), 1.0);

  auto refused = choose(registryEntry("foreign"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("mod foreign refused on mlx-q4"), std::string::npos) << refused.error();
  EXPECT_EQ(row.chosen(), "crisp") << "a refused mod records nothing";

  fs::create_directories(root / "older");
  fs::rename(root / "crisp", root / "older" / "crisp");
  ASSERT_TRUE(choose(ModRow::Entry{.id = "older/crisp", .title = "crisp", .base = {},
                                   .place = ModRow::Entry::Local{root / "older" / "crisp", true}, .sizeMB = std::nullopt}));
  EXPECT_EQ(row.chosen(), "older/crisp");
  ASSERT_TRUE(choose(std::nullopt));
  EXPECT_EQ(row.chosen(), "");
}

TEST_F(ModChoiceTest, TheModRowDownloadsARegistryModAndEndsWithItChosen) {
  platform::ui::testing::app();
  auto state = makeState();
  publish("crisp", "mlx-q4");
  EngineState::packIdentityState().set(engine::PackIdentity::make("mlx-q4", kDigest));
  // The program's services: the registry over the host, the engine's loaded pack, these operations.
  const ModRow::Services services = ModChoice::rowServices(
      {.network = host.network(), .openSuite = [this] { return suite; }, .modsRoot = root,
       .log = [this](std::string_view line) { lines.emplace_back(line); }},
      driven.main.executor());
  ModRow modRow(*state, services);
  modRow.show();
  ASSERT_TRUE(driven.main.runUntil([&] { return modRow.listing().downloads.size() == 1; }));
  modRow.pick(modRow.listing().downloads.front());
  EXPECT_EQ(modRow.detail(), "Downloading crisp · 0%");
  ASSERT_TRUE(driven.main.runUntil([&] { return !modRow.download(); }));
  EXPECT_EQ(modRow.detail(), "crisp");
  EXPECT_TRUE(modRow.listing().downloads.empty()) << "on disk now";
  EXPECT_EQ(modRow.listing().mods.size(), 1u);
  EXPECT_EQ(services.chosen(), "crisp");
  modRow.hide();
}

}  // namespace
}  // namespace tamsel::app::settings_rows
