// A checkpoint folder made a pack and installed: the reference lane's small checkpoint (the official
// code's save_pretrained output, tools/testing/reference) as a hub snapshot and as a folder of the
// user's, converted, installed whole, loaded; a second install of the same snapshot converts nothing,
// of the same folder replaces the pack in one exchange; refusals in words leave nothing where Tamsel
// looks for packs; the model choice the settings store; an installed pack found by its name alone.
#include "app/app/model_preparation.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/adapter/engine_settings.h"
#include "engine/model/model_loading.h"
#include "engine/packs/loading/mlx_pack.h"
#include "engine/packs/loading/test_architectures.h"
#include "platform/async/task.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app {
namespace {

namespace fs = std::filesystem;
namespace Keys = engine::adapter::QwenEngineSettings::Keys;

const std::string commit = "0123456789abcdef0123456789abcdef01234567";

class ModelPreparationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto config = engine::readCheckpointConfig(reference());
    ASSERT_TRUE(config) << config.error().description();
    // The reference shapes are no architecture of the programs: the test names them one.
    engine::MLXPack::testing::addArchitecture("reference-small", {config->decoder, config->encoder});
  }
  static fs::path reference() { return platform::testing::sourcePath("tools/testing/reference/checkpoint/single"); }
  // The checkpoint with a vocabulary, as the hub serves it, at `folder`.
  static fs::path checkpointAt(const fs::path& folder) {
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(reference())) fs::copy_file(entry.path(), folder / entry.path().filename());
    std::ofstream(folder / "vocab.json") << R"({"a": 0})";
    std::ofstream(folder / "merges.txt") << "#version: 0.2\n";
    return folder;
  }
  std::expected<InstalledModel, std::string> install(const fs::path& checkpoint) {
    return platform::async::spawn(platform::async::Executor::pool(),
                                  installModelFolder(checkpoint, packs(), platform::Clock::monotonic(),
                                                     // The small shapes do not divide into quantization groups.
                                                     {.decoderQuant = *engine::DecoderQuantization::parse("none"),
                                                      .encoderQuant = std::nullopt,
                                                      .architecture = "reference-small"}))
        .wait();
  }
  fs::path packs() const { return folder.path() / "packs"; }
  // What Tamsel would find under the packs root (dot entries are the installer's own).
  std::vector<std::string> visible() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(packs(), error))
      if (!entry.path().filename().string().starts_with('.')) names.push_back(entry.path().filename().string());
    return names;
  }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(packs(), error))
      if (entry.path().filename().string().find(".incoming") != std::string::npos ||
          entry.path().filename().string().find(".partial") != std::string::npos)
        names.push_back(entry.path().filename().string());
    return names;
  }

  platform::testing::TempFolder folder{"model-preparation"};
};

TEST_F(ModelPreparationTest, AHubSnapshotBecomesAnInstalledPackOnce) {
  const auto snapshot = checkpointAt(folder.path() / "hub/models--Qwen--Qwen3-ASR-0.6B/snapshots" / commit);
  auto installed = install(snapshot);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->pack, packs() / "qwen3-asr-0.6b-0123456789ab");
  EXPECT_EQ(installed->architecture, "reference-small");
  EXPECT_TRUE(installed->converted);
  auto loaded = engine::MLXPack::load(installed->pack);
  ASSERT_TRUE(loaded) << engine::describe(loaded.error());
  EXPECT_TRUE(fs::exists(installed->pack / "merges.txt"));
  EXPECT_EQ(installedLine(*installed), "Made the pack " + installed->pack.string() + " (reference-small).");

  const auto written = fs::last_write_time(installed->pack / engine::MLXPack::weightsFile);
  auto again = install(snapshot);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->converted);
  EXPECT_EQ(again->pack, installed->pack);
  EXPECT_EQ(fs::last_write_time(again->pack / engine::MLXPack::weightsFile), written);
  EXPECT_EQ(visible(), std::vector<std::string>{"qwen3-asr-0.6b-0123456789ab"});
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ModelPreparationTest, AFolderOfTheUsersIsReplacedWholeOnTheNextInstall) {
  const auto mine = checkpointAt(folder.path() / "my model");
  // What a writer of that name killed mid-conversion left, and another name's, which stays.
  const std::string name = packNameFor(mine);
  for (const auto& left : {"." + name + ".incoming-99999", ".." + name + ".incoming-99999.partial-99999",
                           std::string(".other.incoming-99999")})
    fs::create_directories(packs() / left / "x");
  auto first = install(mine);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(leftovers(), std::vector<std::string>{".other.incoming-99999"});
  fs::remove_all(packs() / ".other.incoming-99999");
  EXPECT_TRUE(first->pack.filename().string().starts_with("folder-mymodel-")) << first->pack;
  std::ofstream(first->pack / "stale") << "from the first install";
  auto second = install(mine);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->converted);
  EXPECT_EQ(second->pack, first->pack);
  EXPECT_FALSE(fs::exists(second->pack / "stale")) << "the older pack went whole";
  EXPECT_TRUE(engine::MLXPack::load(second->pack));
  EXPECT_EQ(visible().size(), 1u);
  EXPECT_TRUE(leftovers().empty());
  // Another folder of the same name is another pack; the same folder written otherwise is the same.
  EXPECT_NE(packNameFor(folder.path() / "elsewhere" / "my model"), packNameFor(mine));
  EXPECT_EQ(packNameFor(mine.string() + "/"), packNameFor(mine));
  EXPECT_EQ(packNameFor(folder.path() / "x" / ".." / "my model"), packNameFor(mine));
  const auto snapshot = folder.path() / "hub/models--Qwen--Qwen3-ASR-1.7B/snapshots" / commit;
  EXPECT_EQ(packNameFor(snapshot.string() + "/"), "qwen3-asr-1.7b-0123456789ab");
}

TEST_F(ModelPreparationTest, RefusalsInWordsLeaveNoPack) {
  const auto broken = checkpointAt(folder.path() / "hub/models--Qwen--Qwen3-ASR-0.6B/snapshots" / commit);
  fs::resize_file(broken / "model.safetensors", 4096);  // cut short: the header names bytes it no longer has
  const auto noVocabulary = checkpointAt(folder.path() / "no-vocabulary");
  fs::remove(noVocabulary / "vocab.json");
  fs::create_directories(folder.path() / "empty");
  struct Case {
    fs::path checkpoint;
    std::string words;
  } cases[] = {
      {folder.path() / "absent", (folder.path() / "absent").string() + " is not a folder"},
      {folder.path() / "empty", (folder.path() / "empty").string() + " holds no config.json: it is not a model folder"},
      {noVocabulary, "read vocabulary " + (noVocabulary / "vocab.json").string() + ": missing"},
      {broken, "model.safetensors"},
  };
  for (const auto& c : cases) {
    auto refused = install(c.checkpoint);
    ASSERT_FALSE(refused) << c.checkpoint;
    EXPECT_NE(refused.error().find(c.words), std::string::npos) << refused.error();
  }
  EXPECT_TRUE(visible().empty());
  EXPECT_TRUE(leftovers().empty());
}

// Another process names an installed pack to switch to: only a pack name of the packs root that
// holds a whole pack is taken; a path, the installer's own entries, a link out and a half pack are not.
TEST_F(ModelPreparationTest, AnInstalledPackIsFoundByItsNameAndNothingElseIs) {
  auto installed = install(checkpointAt(folder.path() / "hub/models--Qwen--Qwen3-ASR-0.6B/snapshots" / commit));
  ASSERT_TRUE(installed) << installed.error();
  fs::create_directories(packs() / ".locks" / "x");
  fs::create_directory_symlink(installed->pack, packs() / "linked");
  fs::create_directories(packs() / "half");
  fs::copy_file(installed->pack / engine::MLXPack::weightsFile, packs() / "half" / engine::MLXPack::weightsFile);
  std::ofstream(packs() / "plain-file") << "x";
  const std::string name = installed->pack.filename().string();
  struct Case {
    std::string name;
    std::string refusal;  // empty: found
  } cases[] = {{name, ""},
               {"../packs/" + name, "not a pack name"},
               {installed->pack.string(), "not a pack name"},
               {"..", "not a pack name"},
               {".locks", "not a pack name"},
               {"", "not a pack name"},
               {"linked", "no installed pack linked"},
               {"plain-file", "no installed pack plain-file"},
               {"absent", "no installed pack absent"},
               {"half", "This folder has no tokenizer."}};
  for (const auto& c : cases) {
    auto found = installedPackFolder(packs(), c.name);
    if (c.refusal.empty()) {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(*found, installed->pack);
    } else {
      ASSERT_FALSE(found) << c.name;
      EXPECT_NE(found.error().find(c.refusal), std::string::npos) << c.name << ": " << found.error();
    }
  }
}

// Before a model's download: its pack's room beside the download's (none for a snapshot whose pack is
// installed), and each file that a reader takes whole within that reader's limit.
TEST_F(ModelPreparationTest, ADownloadIsCheckedForItsPacksRoomAndItsReadersLimits) {
  using platform::hub::HubFile;
  const std::vector<HubFile> files = {{.path = "config.json", .size = 2'000},
                                      {.path = "model-00001-of-00002.safetensors", .size = 1'000'000'000},
                                      {.path = "model-00002-of-00002.safetensors", .size = 880'000'013},
                                      {.path = "tokenizer.json", .size = 11'000'000}};
  EXPECT_EQ(packBytesFor(files), 2'000u + 550'000'000u + 484'000'013u + 11'000'000u);
  const std::pair<const char*, std::optional<std::uint64_t>> limits[] = {
      {"config.json", platform::file_limits::document},
      {"tokenizer.json", platform::file_limits::table},
      {"vocab.json", platform::file_limits::table},
      {"merges.txt", platform::file_limits::table},
      {"model.safetensors.index.json", platform::file_limits::table},
      {"model.safetensors", std::nullopt},
      {"README.md", std::nullopt},
      {"docs/config.json", std::nullopt},
  };
  for (const auto& [path, limit] : limits) EXPECT_EQ(checkpointFileLimit({.path = path}), limit) << path;

  platform::testing::TempFolder packs("model-download-options");
  const auto options = modelDownloadOptions(packs.path());
  const platform::hub::HubListing listing{.repo = "Qwen/Qwen3-ASR-0.6B", .revision = "main", .commit = commit, .files = files};
  auto later = options.later(listing, files);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->folder, packs.path());
  EXPECT_EQ(later->bytes, packBytesFor(files));
  fs::create_directories(packs.path() / "qwen3-asr-0.6b-0123456789ab");  // this snapshot's pack, installed
  EXPECT_EQ(options.later(listing, files)->bytes, 0u);
  EXPECT_EQ(options.fileLimit(files[0]), platform::file_limits::document);
}

TEST_F(ModelPreparationTest, TheModelChoiceAndThePackAreStored) {
  auto suite = platform::UserDefaults::openIn(folder.path() / "config", "group.test", platform::Clock::monotonic());
  ASSERT_TRUE(suite) << suite.error().description();
  auto& defaults = **suite;
  EXPECT_EQ(chosenHubModel(&defaults), "Qwen/Qwen3-ASR-0.6B");
  EXPECT_EQ(chosenHubModel(nullptr), "Qwen/Qwen3-ASR-0.6B");
  const InstalledModel installed{.pack = packs() / "qwen3-asr-1.7b-0123456789ab", .architecture = "qwen3-asr-1.7b"};
  struct Case {
    std::optional<std::string> repo;
    std::string chosen;
  } cases[] = {
      {"Qwen/Qwen3-ASR-1.7B", "Qwen/Qwen3-ASR-1.7B"},
      {std::nullopt, "Qwen/Qwen3-ASR-1.7B"},        // a folder of the user's leaves the choice
      {"tamsel-test/tiny-asr", "Qwen/Qwen3-ASR-1.7B"},  // so does a repository that is no offer
      {"Qwen/Qwen3-ASR-0.6B", "Qwen/Qwen3-ASR-0.6B"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(chooseInstalledModel(defaults, installed, c.repo));
    EXPECT_EQ(chosenHubModel(&defaults), c.chosen) << c.repo.value_or("a folder");
    EXPECT_EQ(defaults.stringForKey(Keys::pack), installed.pack.string());
  }
  EXPECT_FALSE(defaults.objectForKey(Keys::checkpointModel)) << "the default needs no setting";
  EXPECT_TRUE(std::holds_alternative<engine::adapter::ModelSource::LocalPack>(
      engine::adapter::QwenEngineSettings::modelSource(&defaults).kind));
}

}  // namespace
}  // namespace tamsel::app
