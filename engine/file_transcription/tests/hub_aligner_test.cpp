// The forced aligner through the model hub's cache: no snapshot is the line that says how to get one,
// a snapshot is loaded as the checkpoint it is, and its 8-bit pack, once made and installed, is taken in
// its place, quantized to 8 bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "engine/file_transcription/hub_aligner.h"
#include "engine/file_transcription/models.h"
#include "engine/file_transcription/testing/tiny_models.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::FileTranscription {
namespace {

namespace fs = std::filesystem;

class HubAlignerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* before = std::getenv("HF_HUB_CACHE");
    if (before) saved_ = before;
    ::setenv("HF_HUB_CACHE", (scratch.path() / "hub").c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("HF_HUB_CACHE", saved_->c_str(), 1);
    } else {
      ::unsetenv("HF_HUB_CACHE");
    }
  }
  // The published checkpoint's snapshot as the hub's own client leaves it.
  fs::path writeSnapshot(const std::string& commit) {
    const auto repo = scratch.path() / "hub" / "models--Qwen--Qwen3-ForcedAligner-0.6B";
    const auto snapshot = repo / "snapshots" / commit;
    fs::create_directories(snapshot);
    testing::writeAlignerCheckpoint(snapshot);
    fs::create_directories(repo / "refs");
    std::ofstream(repo / "refs" / "main") << commit;
    return snapshot;
  }

  platform::testing::TempFolder scratch{"hub-aligner"};
  fs::path packs = scratch.path() / "packs";
  std::optional<std::string> saved_;
};

TEST_F(HubAlignerTest, WithoutASnapshotTheLineNamesTheCommandThatGetsIt) {
  const auto none = HubAligner::source(packs);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "The forced aligner that times the words (Qwen/Qwen3-ForcedAligner-0.6B) is not downloaded yet: get it with "
            "\"Tamsel model fetch Qwen/Qwen3-ForcedAligner-0.6B\"");
  // A ref whose snapshot is gone (a cache cleaned by hand) is no aligner either.
  const auto repo = scratch.path() / "hub" / "models--Qwen--Qwen3-ForcedAligner-0.6B";
  fs::create_directories(repo / "refs");
  std::ofstream(repo / "refs" / "main") << "0123456789abcdef";
  EXPECT_EQ(HubAligner::source(packs).error(), none.error());
}

// An aligner folder of the user's is told from a speech model's by its config; its pack, once
// installed as the folder pack, is what a file job takes, ahead of the hub's.
TEST_F(HubAlignerTest, TheUsersFolderPackComesFirst) {
  const auto own = scratch.path() / "mine";
  testing::writeAlignerCheckpoint(own);
  const auto speech = scratch.path() / "speech";
  testing::writeTranscriberCheckpoint(speech);
  EXPECT_TRUE(HubAligner::isAlignerCheckpoint(own));
  EXPECT_FALSE(HubAligner::isAlignerCheckpoint(speech));
  EXPECT_FALSE(HubAligner::isAlignerCheckpoint(scratch.path() / "missing"));

  const auto snapshot = writeSnapshot("0123456789abcdef0123");
  ASSERT_TRUE(HubAligner::writePack(snapshot, packs / HubAligner::packName(snapshot)));
  EXPECT_EQ(HubAligner::source(packs)->directory, packs / HubAligner::packName(snapshot));
  const auto place = packs / HubAligner::folderPackName;
  ASSERT_TRUE(HubAligner::writePack(own, place));
  const auto chosen = HubAligner::source(packs);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->directory, place);
  EXPECT_EQ(chosen->packID, std::string(HubAligner::folderPackName));
  auto loaded = Models::loadAligner(*chosen);
  ASSERT_TRUE(loaded) << loaded.error().description();
  EXPECT_EQ(loaded->provenance().format, ModelProvenance::Format::alignerPack);
  // Without the hub's snapshot the folder's pack is the aligner all the same.
  fs::remove_all(scratch.path() / "hub");
  EXPECT_EQ(HubAligner::source(packs)->directory, place);
}

TEST_F(HubAlignerTest, TheSnapshotThenItsInstalledPack) {
  const auto snapshot = writeSnapshot("0123456789abcdef0123");
  EXPECT_EQ(HubAligner::packName(snapshot), "qwen3-forcedaligner-0.6b-0123456789ab");
  EXPECT_EQ(HubAligner::packName(snapshot / ""), "qwen3-forcedaligner-0.6b-0123456789ab");

  const auto fromSnapshot = HubAligner::source(packs);
  ASSERT_TRUE(fromSnapshot) << fromSnapshot.error();
  EXPECT_EQ(fromSnapshot->directory, snapshot);
  EXPECT_EQ(fromSnapshot->packID, std::nullopt);
  auto checkpoint = Models::loadAligner(*fromSnapshot);
  ASSERT_TRUE(checkpoint) << checkpoint.error().description();
  EXPECT_EQ(checkpoint->provenance().packID, "Qwen/Qwen3-ForcedAligner-0.6B@0123456789abcdef0123");
  EXPECT_EQ(checkpoint->provenance().decoderPrecision, "bf16");

  // A pack being written (not yet moved into place) is not taken.
  const auto place = packs / HubAligner::packName(snapshot);
  fs::create_directories(place);
  EXPECT_EQ(HubAligner::source(packs)->directory, snapshot);
  fs::remove_all(place);

  ASSERT_TRUE(HubAligner::writePack(snapshot, place));
  const auto fromPack = HubAligner::source(packs);
  ASSERT_TRUE(fromPack) << fromPack.error();
  EXPECT_EQ(fromPack->directory, place);
  EXPECT_EQ(fromPack->packID, "qwen3-forcedaligner-0.6b-0123456789ab");
  EXPECT_EQ(fromPack->displayName, "Qwen3-ForcedAligner-0.6B");
  auto pack = Models::loadAligner(*fromPack);
  ASSERT_TRUE(pack) << pack.error().description();
  EXPECT_EQ(pack->provenance().format, ModelProvenance::Format::alignerPack);
  EXPECT_EQ(pack->provenance().decoderPrecision, "affine8-g64");
  EXPECT_EQ(pack->provenance().packID, "qwen3-forcedaligner-0.6b-0123456789ab");

  // Both time the same word units, and the pack's head is the checkpoint's, untouched by the
  // quantization: its stamps stay in the classes the tiny head scores (the first 20 s).
  std::vector<float> clip(16000 * 2);
  for (std::size_t i = 0; i < clip.size(); ++i) clip[i] = 0.3f * float(std::sin(double(i) * 0.02));
  const auto exact = checkpoint->align(clip, "one, two three");
  const auto quantized = pack->align(clip, "one, two three");
  ASSERT_TRUE(exact && quantized);
  ASSERT_EQ(exact->size(), 3u);
  ASSERT_EQ(quantized->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*quantized)[i].text, (*exact)[i].text);
    EXPECT_LE((*quantized)[i].end, 19.92);
  }
  EXPECT_EQ((*quantized)[0].text, "one");
}

TEST_F(HubAlignerTest, APackIsRefusedFromAFolderThatIsNoCheckpoint) {
  const auto empty = scratch.path() / "empty";
  fs::create_directories(empty);
  const auto written = HubAligner::writePack(empty, packs / "x");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("load the aligner from " + empty.string() + ": ")) << written.error();
  EXPECT_FALSE(fs::exists(packs / "x" / "aligner.safetensors"));
}

}  // namespace
}  // namespace tamsel::engine::FileTranscription
