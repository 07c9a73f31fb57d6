#include "ime-model/punctuation/dictation_edge_models.h"

#include <cmath>

#include <gtest/gtest.h>

#include "ime-model/punctuation/punct_edges_model.h"
#include "ime-model/punctuation/tests/punct_edges_fixture.h"

namespace tamsel::ime_model {
namespace {

using namespace ::tamsel::ime_model::testing;

TEST(DictationEdgeModels, RefuseClassListsTheDecisionsCannotRead) {
  platform::testing::TempFolder folder("edges-classes");
  const std::filesystem::path& directory = folder.path();
  writeBiasOnlyResources(directory, {"fold"}, {0}, {"none"}, {0});
  auto refused = loadDictationEdgeModels(directory);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().description(),
            "punct-edges: malformed config.json: start_classes need \"keep\" or at least two classes");
  writeBiasOnlyResources(directory, {"keep"}, {0}, {}, {});
  refused = loadDictationEdgeModels(directory);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().description(), "punct-edges: malformed config.json: end_classes hold no class");
  writeBiasOnlyResources(directory, {"keep"}, {0}, {"none"}, {0});
  EXPECT_TRUE(loadDictationEdgeModels(directory));
  std::filesystem::remove(directory / "punct-edges-end.safetensors");
  EXPECT_EQ(loadDictationEdgeModels(directory).error(), PunctEdgesLoadError::missing("punct-edges-end.safetensors"));
}

// The loaded models decide the edges: p(keep) = 1 / (1 + e^−1.3125) = 0.788 folds, 1.4375 (0.808) keeps.
TEST(DictationEdgeModels, LoadedModelsDecideBothEdges) {
  for (const auto& [keepLogit, fold] : {std::pair{1.3125f, true}, std::pair{1.4375f, false}}) {
    platform::testing::TempFolder directory("edges-models");
    writeBiasOnlyResources(directory.path(), {"fold", "keep"}, {0.0f, keepLogit}, {".", "none", "?"}, {0, 2, 2});
    const auto models = loadDictationEdgeModels(directory.path());
    ASSERT_TRUE(models) << models.error().description();
    const auto start = DictationEdges::start("Hello ", "World", *models);
    EXPECT_EQ(start.source, DictationEdges::Source::model);
    EXPECT_EQ(start.fold, fold) << keepLogit;
    ASSERT_TRUE(start.pKeep);
    EXPECT_NEAR(*start.pKeep, 1 / (1 + std::exp(-keepLogit)), 1e-6);  // float softmax of two logits
    const auto end = DictationEdges::end("I said ", "Thanks?", " and more", *models);
    EXPECT_EQ(end.source, DictationEdges::Source::model);
    EXPECT_TRUE(end.dropMark);  // "none" and "?" tie; the first largest wins
  }
}

// The only test that uses the process-wide models: it places the resource beside this program,
// where the lookup's second root finds it.
TEST(DictationEdgeModels, BundledModelsComeFromBesideTheProgram) {
  const auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  const auto folder = program / std::string(PunctEdgesModel::bundleName) / "punct-edges";
  std::filesystem::remove_all(folder);
  writeBiasOnlyResources(folder, {"fold", "keep"}, {0, 1}, {"none", "."}, {0, 1});
  const auto& models = bundledDictationEdgeModels();
  ASSERT_TRUE(models) << models.error().description();
  EXPECT_EQ(models->start->classes(), (std::vector<std::string>{"fold", "keep"}));
  EXPECT_EQ(&bundledDictationEdgeModels(), &models);
  EXPECT_EQ(DictationEdges::start("Hello ", "World", *models).source, DictationEdges::Source::model);
}

}  // namespace
}  // namespace tamsel::ime_model
