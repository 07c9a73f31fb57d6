#include <fstream>

#include <gtest/gtest.h>

#include "app/state/model_summary.h"
#include "engine/adapter/engine_state.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// A mods folder holding a hidden file, "older", two mods A (with its weights file) and B, and an
// "active" link to `active` (none: no link).
void makeMods(const fs::path& root, const char* active) {
  fs::create_directories(root / "A");
  fs::create_directories(root / "B");
  fs::create_directories(root / "older");
  std::ofstream(root / ".hidden") << "x";
  std::ofstream(root / "A" / "adapter.safetensors") << "x";
  if (active) fs::create_symlink(root / active, root / "active");
}

TEST(ModelSummary, TheModInUseAndTheOtherInstalledModsWithThePackPlaceholder) {
  struct Case {
    const char* name;
    const char* active;
    Names mods;
    int available;
  } cases[] = {
      {"a weights file names the folder holding it", "A/adapter.safetensors", {"A"}, 1},
      {"a folder names itself", "B", {"B"}, 1},
      {"no mod in use", nullptr, {}, 2},
  };
  for (const Case& c : cases) {
    platform::testing::TempFolder folder("model-summary");
    const fs::path root = folder.path() / "dictation-adapters";
    makeMods(root, c.active);
    const ModelSummary summary = ModelSummary::read(nullptr, root);
    EXPECT_EQ(summary.model, "Speech model") << c.name << ": nothing loaded";
    EXPECT_EQ(summary.mods, c.mods) << c.name;
    EXPECT_EQ(summary.available, c.available) << c.name;
  }
  EXPECT_EQ(ModelSummary::read(nullptr, "/nonexistent/dictation-adapters"), (ModelSummary{"Speech model", {}, 0}))
      << "a missing folder counts as empty";
}

TEST(ModelSummary, ALoadedPackFolderGivesItsName) {
  auto& loaded = engine::adapter::QwenEngineState::loadedPackState();
  loaded.set(fs::path("/packs/Qwen Small"));
  EXPECT_EQ(ModelSummary::read(nullptr, "/nonexistent").model, "Qwen Small");
  loaded.set(std::nullopt);
}

}  // namespace
}  // namespace tamsel::app
