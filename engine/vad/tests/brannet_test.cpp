#include "engine/vad/brannet.h"

#include <fstream>

#include <gtest/gtest.h>

#include "engine/vad/streaming_drafter.h"
#include "mx/io/safetensors.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

class BrannetTest : public ::testing::Test {
 protected:
  // A tiny random-weight draft model file with the given format tag (none when empty).
  std::filesystem::path write(const std::string& name, const std::string& format) {
    const auto file = folder.path() / name;
    std::unordered_map<std::string, std::string> metadata;
    if (!format.empty()) metadata["format"] = format;
    mx::save_safetensors(file.string(),
                         {{"encoder.weight", mx::random::normal({4, 3})},
                          {"vocab_map", mx::array({3, 1, 2}, mx::int32)}},
                         metadata);
    return file;
  }
  // A pack's tokenizer: a two-letter vocabulary.
  ByteLevelBPE tokenizer() {
    std::ofstream(folder.path() / "vocab.json") << R"({"a": 0, "b": 1, "ab": 2})";
    std::ofstream(folder.path() / "merges.txt") << "#version: 0.2\na b\n";
    auto bpe = ByteLevelBPE::load(folder.path());
    EXPECT_TRUE(bpe) << bpe.error().description();
    return *bpe;
  }

  platform::testing::TempFolder folder{"brannet"};
};

TEST_F(BrannetTest, LoadsAndConvertsTheFloatArrays) {
  auto model = Brannet::load(write("brannet.safetensors", "tamsel-brannet/1"), mx::bfloat16);
  ASSERT_TRUE(model) << model.error().description();
  EXPECT_EQ(model->weights().at("encoder.weight").dtype(), mx::bfloat16);
  EXPECT_EQ(model->weights().at("vocab_map").dtype(), mx::int32);  // indices are not floats
  EXPECT_EQ(model->metadata().at("format"), "tamsel-brannet/1");
}

TEST_F(BrannetTest, AnyOtherFileIsAnErrorNamingIt) {
  struct Case {
    std::filesystem::path file;
    BrannetError::Kind kind;
  };
  const Case cases[] = {
      {write("timing.safetensors", "tamsel-timing-head/1"), BrannetError::Kind::format},
      {write("untagged.safetensors", ""), BrannetError::Kind::format},
      {folder.path() / "missing.safetensors", BrannetError::Kind::read},
      {folder.path(), BrannetError::Kind::read},  // the folder, not the file
  };
  std::ofstream(folder.path() / "garbage.safetensors") << "not a safetensors file";
  for (const Case& c : cases) {
    auto model = Brannet::load(c.file, mx::bfloat16);
    ASSERT_FALSE(model) << c.file;
    EXPECT_EQ(model.error().kind, c.kind) << c.file;
    EXPECT_NE(model.error().description().find(c.file.string()), std::string::npos) << model.error().description();
  }
  auto garbage = Brannet::load(folder.path() / "garbage.safetensors", mx::bfloat16);
  ASSERT_FALSE(garbage);
  EXPECT_NE(garbage.error().description().find("garbage.safetensors"), std::string::npos);
}

TEST_F(BrannetTest, ALoadedDrafterOfAnUnknownNetworkDraftsNothing) {
  auto model = Brannet::load(write("brannet.safetensors", "tamsel-brannet/1"), mx::bfloat16);
  ASSERT_TRUE(model);
  StreamingDrafter drafter(std::move(*model), tokenizer());
  EXPECT_FALSE(drafter.stream);
  EXPECT_FALSE(drafter.cpuDecoder);
  EXPECT_FALSE(drafter.streamLanguage);
  EXPECT_EQ(drafter.lastWords, 0);
  EXPECT_EQ(drafter.beforeSlide, "");
  EXPECT_EQ(drafter.overlapSeconds, 3.0);

  const std::vector<float> audio(1600, 0.1f);
  EXPECT_EQ(drafter.advance(audio, "en"), StreamingDrafter::Step{});
  EXPECT_EQ(drafter.advance(audio, "en"), StreamingDrafter::Step{});
  ASSERT_TRUE(drafter.stream);
  EXPECT_EQ(drafter.stream->samples, 3200);
  EXPECT_EQ(drafter.streamLanguage, "en");
  drafter.advance(audio, std::nullopt);  // another language opens a new stream
  EXPECT_EQ(drafter.stream->samples, 1600);
  EXPECT_FALSE(drafter.streamLanguage);
  EXPECT_FALSE(drafter.code("en"));
  drafter.reset();
  EXPECT_FALSE(drafter.stream);
  EXPECT_FALSE(drafter.streamLanguage);
}

}  // namespace
}  // namespace tamsel::engine
