#include "engine/packs/mods/mod_selections.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKey = "tamsel.asr.modsByPack";
constexpr std::string_view kLegacyAdapter = "tamsel.asr.dictationAdapter";
constexpr std::string_view kLegacyLeftContext = "tamsel.asr.leftContext";
const std::string kPackDigest(64, 'c');

platform::DefaultsData bytes(std::string_view text) { return platform::DefaultsData(text.begin(), text.end()); }

// A suite whose writes stay in memory: its coalescing clock is never advanced.
class ModSelectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = platform::UserDefaults::openIn(folder.path() / "config", "group.mods", clock);
    ASSERT_TRUE(opened) << opened.error().description();
    defaults = *opened;
  }
  nlohmann::json stored() {
    const auto data = defaults->dataForKey(kKey);
    return data ? nlohmann::json::parse(data->begin(), data->end()) : nlohmann::json();
  }
  std::vector<std::string> migrate(std::vector<std::string> extra = {}) {
    return ModSelections::migrate(defaults.get(), kKey, kLegacyAdapter, kLegacyLeftContext, extra);
  }

  platform::testing::TempFolder folder{"mod-selections"};
  platform::ManualClock clock;
  std::shared_ptr<platform::UserDefaults> defaults;
};

TEST_F(ModSelectionsTest, EachPackKeepsItsOwnChoice) {
  const auto registryPack = PackIdentity::make("mlx-q4", kPackDigest);
  const auto folderPack = PackIdentity::make(std::nullopt, kPackDigest);
  EXPECT_EQ(ModSelections::key(registryPack), "mlx-q4");
  EXPECT_EQ(ModSelections::key(folderPack), "weights:" + kPackDigest);
  EXPECT_EQ(ModSelections::key(PackIdentity{}), std::nullopt);

  ASSERT_TRUE(ModSelections::update(folderPack, defaults.get(), kKey, [](ModSelection& s) { s.adapter = "/mods/fr"; }));
  ASSERT_TRUE(ModSelections::update(registryPack, defaults.get(), kKey, [](ModSelection& s) { s.leftContext = true; }));
  ASSERT_TRUE(ModSelections::update(registryPack, defaults.get(), kKey, [](ModSelection& s) { s.adapter = "/mods/q4"; }));
  EXPECT_EQ(ModSelections::selection(folderPack, defaults.get(), kKey), (ModSelection{"/mods/fr", false}));
  EXPECT_EQ(ModSelections::selection(registryPack, defaults.get(), kKey), (ModSelection{"/mods/q4", true}));
  EXPECT_EQ(ModSelections::selection(PackIdentity::make("other", kPackDigest), defaults.get(), kKey), std::nullopt);
  EXPECT_EQ(ModSelections::selection(std::nullopt, defaults.get(), kKey), std::nullopt);
  EXPECT_EQ(ModSelections::selection(PackIdentity{}, defaults.get(), kKey), std::nullopt);
  // Stored as data (never a string), "adapter" only where a mod is chosen.
  EXPECT_FALSE(defaults->stringForKey(kKey));
  EXPECT_EQ(stored(), nlohmann::json::parse(R"({"mlx-q4":{"adapter":"/mods/q4","leftContext":true},
                                                "weights:)" +
                                            kPackDigest + R"(":{"adapter":"/mods/fr","leftContext":false}})"));

  // A choice cleared again drops its "adapter".
  ASSERT_TRUE(ModSelections::update(folderPack, defaults.get(), kKey, [](ModSelection& s) { s.adapter.reset(); }));
  EXPECT_EQ(stored()["weights:" + kPackDigest], nlohmann::json::parse(R"({"leftContext":false})"));

  const auto refused = ModSelections::update(PackIdentity{}, defaults.get(), kKey, [](ModSelection&) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(ModSelections::description(refused.error()),
            "a pack folder@unknown weights takes no mod: no pack id and no weights hash");
  EXPECT_TRUE(std::holds_alternative<ModBaseError>(refused.error()));

  // A path JSON cannot carry (not UTF-8) fails the update and stores nothing.
  const auto before = stored();
  const auto unwritable = ModSelections::update(registryPack, defaults.get(), kKey, [](ModSelection& s) { s.adapter = "/mods/\xff"; });
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(std::holds_alternative<platform::JSONWriteError>(unwritable.error()));
  EXPECT_EQ(stored(), before);

  // Without a suite nothing is read or stored, and the change still runs.
  bool changed = false;
  EXPECT_TRUE(ModSelections::update(registryPack, nullptr, kKey, [&](ModSelection&) { changed = true; }));
  EXPECT_TRUE(changed);
  EXPECT_TRUE(ModSelections::all(nullptr, kKey).empty());
}

TEST_F(ModSelectionsTest, StoredValuesThatDoNotDecodeReadAsNoSelections) {
  struct Case {
    std::string name;
    platform::DefaultsValue value;
    size_t selections;
  };
  const std::vector<Case> cases = {
      {"no adapter: no mod", bytes(R"({"p":{"leftContext":true}})"), 1},
      {"null adapter: no mod", bytes(R"({"p":{"adapter":null,"leftContext":false},"q":{"leftContext":false,"x":1}})"), 2},
      {"no leftContext", bytes(R"({"p":{"leftContext":true},"q":{"adapter":"/m"}})"), 0},
      {"leftContext a number", bytes(R"({"p":{"leftContext":1}})"), 0},
      {"adapter a number", bytes(R"({"p":{"adapter":3,"leftContext":true}})"), 0},
      {"not an object", bytes(R"([1])"), 0},
      {"not JSON", bytes("{"), 0},
      {"the JSON as a string", std::string(R"({"p":{"leftContext":true}})"), 0},
      {"a dictionary", platform::DefaultsDictionary{{"p", platform::DefaultsDictionary{{"leftContext", true}}}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(defaults->set(c.value, kKey));
    EXPECT_EQ(ModSelections::all(defaults.get(), kKey).size(), c.selections);
  }
  EXPECT_EQ(ModSelections::all(defaults.get(), "missing").size(), 0u);

  // The next update replaces an unreadable value whole: other packs' entries are lost with it.
  ASSERT_TRUE(defaults->set(bytes(R"({"p":{"leftContext":true},"q":{"adapter":"/m"}})"), kKey));
  ASSERT_TRUE(ModSelections::update(PackIdentity::make("r", kPackDigest), defaults.get(), kKey,
                                    [](ModSelection& s) { s.leftContext = true; }));
  EXPECT_EQ(stored(), nlohmann::json::parse(R"({"r":{"leftContext":true}})"));
}

// Unlike update, a change to every selection leaves an unreadable value as it is: it never drops
// entries it could not read.
TEST_F(ModSelectionsTest, AChangeToEverySelectionStoresOnlyWhatChanged) {
  const auto toHome = [](ModSelection& s) {
    if (s.adapter && s.adapter->starts_with("/old/")) s.adapter = "/new/" + s.adapter->substr(5);
  };
  EXPECT_EQ(ModSelections::updateEach(defaults.get(), kKey, toHome), false) << "nothing stored";
  EXPECT_FALSE(defaults->objectForKey(kKey));

  const std::string unreadable = R"({"p":{"leftContext":true},"q":{"adapter":"/old/m"}})";
  ASSERT_TRUE(defaults->set(bytes(unreadable), kKey));
  EXPECT_EQ(ModSelections::updateEach(defaults.get(), kKey, toHome), false);
  EXPECT_EQ(defaults->dataForKey(kKey), bytes(unreadable));

  ASSERT_TRUE(defaults->set(bytes(R"({"p":{"adapter":"/old/m","leftContext":true},"q":{"adapter":"/else/n","leftContext":false}})"), kKey));
  EXPECT_EQ(ModSelections::updateEach(defaults.get(), kKey, toHome), true);
  EXPECT_EQ(stored(), nlohmann::json::parse(R"({"p":{"adapter":"/new/m","leftContext":true},"q":{"adapter":"/else/n","leftContext":false}})"));
  EXPECT_EQ(ModSelections::updateEach(defaults.get(), kKey, toHome), false) << "nothing left to change";
}

TEST_F(ModSelectionsTest, MigrationFilesTheOldChoiceOnceUnderItsPack) {
  // A legacy folder without "adapter.safetensors" is the Vesk pack's; the legacy left context joins it.
  const fs::path legacy = folder.path() / "mods" / "fr-en";
  fs::create_directories(legacy);
  ASSERT_TRUE(defaults->set(legacy.string(), kLegacyAdapter));
  ASSERT_TRUE(defaults->set(1, kLegacyLeftContext));
  ASSERT_TRUE(defaults->set("x", "tamsel.asr.adapterPack"));
  EXPECT_EQ(migrate({"tamsel.asr.adapterPack"}),
            (std::vector<std::string>{legacy.string() + " \u2192 mlx-q8-enc8", "Left context \u2192 mlx-q8-enc8"}));
  EXPECT_EQ(ModSelections::all(defaults.get(), kKey),
            (ModSelections::Selections{{"mlx-q8-enc8", ModSelection{legacy.string(), true}}}));
  for (std::string_view gone : {kLegacyAdapter, kLegacyLeftContext, std::string_view("tamsel.asr.adapterPack")})
    EXPECT_FALSE(defaults->objectForKey(gone)) << gone;

  // A second run finds the stored value and does nothing, even with legacy values written again.
  ASSERT_TRUE(defaults->set("/elsewhere", kLegacyAdapter));
  EXPECT_TRUE(migrate().empty());
  EXPECT_EQ(defaults->stringForKey(kLegacyAdapter), "/elsewhere");
  EXPECT_EQ(ModSelections::all(defaults.get(), kKey).size(), 1u);
}

TEST_F(ModSelectionsTest, MigrationEdgeCases) {
  const fs::path missing = folder.path() / "gone" / "adapter.safetensors";
  struct Case {
    std::string name;
    std::optional<platform::DefaultsValue> adapter, leftContext;
    std::vector<std::string> lines;
    ModSelections::Selections selections;
  };
  const std::vector<Case> cases = {
      {"adapter none, no left context", "none", std::nullopt, {}, {}},
      {"empty adapter, left context a boolean", "", true, {"Left context \u2192 mlx-q8-enc8"},
       {{"mlx-q8-enc8", ModSelection{std::nullopt, true}}}},
      {"left context \"1\" as a string is ignored", std::nullopt, "1", {}, {}},
      {"left context 0", std::nullopt, 0, {}, {}},
      {"left context 0.5", std::nullopt, 0.5, {"Left context \u2192 mlx-q8-enc8"},
       {{"mlx-q8-enc8", ModSelection{std::nullopt, true}}}},
      {"an adapter path that no longer exists", missing.string(), std::nullopt,
       {missing.string() + ": no readable base, not kept"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    defaults->removeObject(kKey);
    if (c.adapter) {
      ASSERT_TRUE(defaults->set(*c.adapter, kLegacyAdapter));
    }
    if (c.leftContext) {
      ASSERT_TRUE(defaults->set(*c.leftContext, kLegacyLeftContext));
    }
    EXPECT_EQ(migrate(), c.lines);
    EXPECT_EQ(ModSelections::all(defaults.get(), kKey), c.selections);
    EXPECT_TRUE(defaults->dataForKey(kKey)) << "stored even when empty";
    EXPECT_FALSE(defaults->objectForKey(kLegacyAdapter));
    EXPECT_FALSE(defaults->objectForKey(kLegacyLeftContext));
  }

  // An adapter that declares its base is filed under that pack; an empty stored map blocks the run.
  const fs::path declared = folder.path() / "q4.safetensors";
  const std::string json =
      R"({"__metadata__":{"tamsel_base_pack":"mlx-q4","tamsel_base_weights_sha256":")" + kPackDigest + "\"}}";
  std::string header(8, '\0');
  header[0] = static_cast<char>(json.size());
  std::ofstream(declared, std::ios::binary) << header << json;
  defaults->removeObject(kKey);
  ASSERT_TRUE(defaults->set(declared.string(), kLegacyAdapter));
  EXPECT_EQ(migrate(), (std::vector<std::string>{declared.string() + " \u2192 mlx-q4"}));
  EXPECT_EQ(ModSelections::all(defaults.get(), kKey), (ModSelections::Selections{{"mlx-q4", ModSelection{declared.string(), false}}}));

  ASSERT_TRUE(defaults->set(bytes("{}"), kKey));
  ASSERT_TRUE(defaults->set(declared.string(), kLegacyAdapter));
  EXPECT_TRUE(migrate().empty());
  EXPECT_TRUE(defaults->objectForKey(kLegacyAdapter));
  EXPECT_TRUE(ModSelections::migrate(nullptr, kKey, kLegacyAdapter, kLegacyLeftContext, {}).empty());
}

}  // namespace
}  // namespace tamsel::engine
