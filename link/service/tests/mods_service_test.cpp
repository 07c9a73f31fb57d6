#include "link/service/mods_service.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "engine/adapter/engine_settings.h"
#include "engine/adapter/engine_state.h"
#include "engine/packs/registry/testing/model_host.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::link {
namespace {

namespace fs = std::filesystem;
namespace EngineState = engine::adapter::QwenEngineState;
namespace Settings = engine::adapter::QwenEngineSettings;
using engine::MLXPackStore::testing::TestModelHost;
using engine::MLXPackStore::testing::run;
using nlohmann::json;
using protocol::ModEntry;

const std::string kDigest(64, 'd');
const std::string kOther(64, 'e');

// An adapter header declaring its base pack (no tensors: only the header is ever read).
std::string adapterBytes(const std::string& pack, const std::string& digest) {
  const std::string meta = json{{"__metadata__", {{"tamsel_base_pack", pack}, {"tamsel_base_weights_sha256", digest}}}}.dump();
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((meta.size() >> (8 * i)) & 0xff);
  return bytes + meta;
}

// On disk: "crisp" fits mlx-q4, "older/old" fits too, "foreign" is made for mlx-q8. The registry: two
// speech packs with the id mlx-q4 (the first title wins), the download "fresh" of 12 MB, "alien" made
// for mlx-q8 and "broken", whose manifest does not match its pin.
class ModsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    suite = *platform::UserDefaults::openIn(folder.path(), "group.org.tamsel.test", clock);
    writeAdapter(root / "crisp", "mlx-q4", kDigest);
    writeAdapter(root / "older" / "old", "mlx-q4", kDigest);
    writeAdapter(root / "foreign", "mlx-q8", kOther);
    entries.push_back(speechPack("mlx-q4", "Quartz"));
    entries.push_back(speechPack("mlx-q4", "Second"));
    entries.push_back(speechPack("mlx-q8", "Eight"));
    publishMod("fresh", "mlx-q4", kDigest);
    publishMod("alien", "mlx-q8", kOther);
    publishMod("broken", "mlx-q4", kDigest, std::string(64, '0'));
    host.publishRegistry({{"packs", entries}});
  }
  void TearDown() override { EngineState::clear(); }

  static void writeAdapter(const fs::path& folder, const std::string& pack, const std::string& digest) {
    fs::create_directories(folder);
    std::ofstream(folder / "adapter.safetensors", std::ios::binary) << adapterBytes(pack, digest);
  }
  json speechPack(const std::string& id, const std::string& title) const {
    return {{"id", id}, {"name", id}, {"runtime", "mlx"}, {"display_name", title}, {"manifest_url", host.url("/manifests/" + id + ".json")}};
  }
  void publishMod(const std::string& id, const std::string& base, const std::string& digest,
                  std::optional<std::string> pin = std::nullopt) {
    const std::string bytes = adapterBytes(base, digest);
    host.put("/files/" + id + "/adapter.safetensors", bytes);
    json artifact{{"path", "adapter.safetensors"}, {"url", host.url("/files/" + id + "/adapter.safetensors")},
                  {"size_bytes", bytes.size()},
                  {"sha256", engine::MLXPackStore::sha256(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))}};
    const auto sha = host.publishManifest("/manifests/" + id + ".json",
                                          {{"variants", {{{"runtime", "mlx-adapter"}, {"install_dir", id}, {"artifacts", {artifact}}}}}});
    entries.push_back({{"id", id}, {"name", id}, {"runtime", "mlx-adapter"}, {"base", base}, {"base_weights_sha256", digest},
                       {"size_mb", 12}, {"manifest_url", host.url("/manifests/" + id + ".json")},
                       {"manifest_sha256", pin.value_or(sha)}});
  }
  ModsService::Services services() {
    return {.network = host.network(), .openSuite = [this] { return suite; }, .adaptersRoot = root,
            .log = [this](const std::string& line) { lines.push_back(line); }};
  }
  protocol::ModsListing listing() { return ModsService::listing(run(ModsService::snapshot(services(), std::nullopt))); }
  std::expected<protocol::ModsListing, protocol::ProtocolError> choose(std::optional<std::string> id) {
    return run(ModsService::peerChoose(services(), std::move(id)));
  }
  void loadQ4() { EngineState::packIdentityState().set(engine::PackIdentity::make("mlx-q4", kDigest)); }

  platform::testing::TempFolder folder{"mods-service"};
  platform::ManualClock clock;
  TestModelHost host{folder.path() / "host"};
  fs::path root = folder.path() / "dictation-adapters";
  std::shared_ptr<platform::UserDefaults> suite;
  json entries = json::array();
  std::vector<std::string> lines;
};

TEST_F(ModsServiceTest, ListsLocalAndRegistryModsGroupedForTheLoadedPack) {
  EXPECT_EQ(listing(), (protocol::ModsListing{.packTitle = "this pack", .chosen = {}, .entries = {}, .otherPacks = 0, .turnedOff = {}}))
      << "no pack loaded";

  loadQ4();
  const auto listed = listing();
  EXPECT_EQ(listed.packTitle, "Quartz") << "the first of two registry titles of one id";
  EXPECT_EQ(listed.entries, (std::vector<ModEntry>{{"crisp", "crisp", ModEntry::Section::mods, std::nullopt},
                                                   {"registry:fresh", "fresh", ModEntry::Section::download, 12},
                                                   {"registry:broken", "broken", ModEntry::Section::download, 12},
                                                   {"older/old", "old", ModEntry::Section::older, std::nullopt}}));
  EXPECT_EQ(listed.otherPacks, 2) << "foreign on disk and alien in the registry";
  EXPECT_FALSE(listed.chosen);

  const auto snapshot = run(ModsService::snapshot(services(), std::nullopt));
  EXPECT_TRUE(ModsService::entry("older/old", snapshot));
  EXPECT_FALSE(ModsService::entry("foreign", snapshot)) << "another pack's mod is never found";
  EXPECT_FALSE(ModsService::entry("registry:alien", snapshot));

  const auto preview = run(ModsService::snapshot(services(), std::string("nosuch")));
  EXPECT_EQ(preview.identity, engine::PackIdentity::make("nosuch", std::nullopt)) << "no manifest, no digest";
  EXPECT_EQ(preview.packTitle, "nosuch");
}

TEST(ModsService, PackTitles) {
  const std::map<std::string, std::string> titles{{"mlx-q4", "Quartz"}, {std::string(engine::ModBase::veskPack), "Vesk Pro"}};
  const std::string vesk(engine::ModBase::veskPack);
  struct Case {
    std::optional<engine::PackIdentity> identity;
    std::map<std::string, std::string> titles;
    std::string title;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, titles, "this pack"},
                                         {engine::PackIdentity::make(std::nullopt, kDigest), titles, "this pack folder"},
                                         {engine::PackIdentity::make("mlx-q4", kDigest), titles, "Quartz"},
                                         {engine::PackIdentity::make(vesk, std::nullopt), {}, "Vesk"},
                                         {engine::PackIdentity::make(vesk, std::nullopt), titles, "Vesk Pro"},
                                         {engine::PackIdentity::make("mlx-x", std::nullopt), titles, "mlx-x"}})
    EXPECT_EQ(ModsService::packTitle(c.identity, c.titles), c.title);
}

TEST_F(ModsServiceTest, TheChosenIdNamesTheModFolder) {
  loadQ4();
  for (const auto& [adapter, id] : std::vector<std::pair<fs::path, std::string>>{
           {root / "older" / "old" / "adapter.safetensors", "older/old"}, {root / "crisp", "crisp"}}) {
    ASSERT_TRUE(Settings::chooseAdapter(adapter, EngineState::packIdentityState().get(), suite.get()));
    EXPECT_EQ(ModsService::chosen(services()).id, id);
  }
}

TEST_F(ModsServiceTest, APeersChoiceInstallsRegistryModsAndKeepsTheLastGoodChoice) {
  EXPECT_EQ(choose(std::string("crisp")).error().code, protocol::ProtocolErrorCode::badRequest) << "no pack: nothing listed";
  EXPECT_EQ(choose(std::nullopt).error().message, "no pack is loaded");

  loadQ4();
  auto chosen = choose(std::string("registry:fresh"));
  ASSERT_TRUE(chosen) << chosen.error().description();
  EXPECT_TRUE(fs::exists(root / "fresh" / "adapter.safetensors"));
  EXPECT_EQ(chosen->chosen, "fresh");
  EXPECT_EQ(chosen->entries.front(), (ModEntry{"crisp", "crisp", ModEntry::Section::mods, std::nullopt}));
  EXPECT_EQ(chosen->entries.at(1), (ModEntry{"fresh", "fresh", ModEntry::Section::mods, std::nullopt})) << "on disk now";
  EXPECT_EQ(lines, (std::vector<std::string>{"MODS: installed fresh into " + (root / "fresh").string() + " and chose it",
                                             "MODS: the phone chose registry:fresh"}));

  EXPECT_EQ(choose(std::string("registry:alien")).error(),
            (protocol::ProtocolError{protocol::ProtocolErrorCode::badRequest, "Quartz has no mod registry:alien", {}, {}, {}}));
  auto broken = choose(std::string("registry:broken"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, protocol::ProtocolErrorCode::failed);
  EXPECT_EQ(broken.error().message, "broken: manifest does not match the signed registry");
  EXPECT_EQ(listing().chosen, "fresh") << "a failed install keeps the previous choice";

  lines.clear();
  auto none = choose(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->chosen);
  EXPECT_EQ(lines, std::vector<std::string>{"MODS: the phone chose none"});
}

}  // namespace
}  // namespace tamsel::link
