#include "engine/timing/timing_head.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "engine/timing/head_word_timer_log.h"
#include "engine/timing/timing_decode.h"
#include "platform/testing/build_paths.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;
constexpr int tokens = 5, rows = 37, queryWidth = 48, encoderWidth = 40, audioWidth = 24;

std::vector<float> values(const mx::array& a) {
  mx::array f = mx::contiguous(mx::astype(a, mx::float32));
  return {f.data<float>(), f.data<float>() + f.size()};
}

// A head with random weights and torch's scores for three masks (all, some, no rows), written once by
// the reference script.
class TimingHeadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new fs::path(fs::temp_directory_path() / ("timing-head-" + std::to_string(getpid())));
    fs::create_directories(*folder);
    const std::string command = std::string(TAMSEL_PYTHON) + " " + platform::testing::sourcePath("engine/timing/tests/timing_head_reference.py") + " '" + folder->string() + "' 11 " +
                                std::to_string(tokens) + " " + std::to_string(rows) + " " +
                                std::to_string(queryWidth) + " " + std::to_string(encoderWidth) + " 96 256 192 " +
                                std::to_string(audioWidth);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*folder);
    delete folder;
  }
  static fs::path headFile() { return *folder / "head.safetensors"; }
  static mx::SafetensorsLoad cases() { return mx::load_safetensors((*folder / "cases.safetensors").string()); }

  // The head file's arrays written again with other metadata (and tensors changed by `edit`).
  template <typename Edit>
  static fs::path rewritten(const std::string& name, const std::unordered_map<std::string, std::string>& metadata,
                            Edit edit) {
    auto [arrays, original] = mx::load_safetensors(headFile().string());
    edit(arrays);
    fs::path path = *folder / name;
    mx::save_safetensors(path.string(), arrays, metadata);
    return path;
  }

  static fs::path* folder;
};
fs::path* TimingHeadTest::folder = nullptr;

const std::unordered_map<std::string, std::string> goodMetadata = {{"format", "tamsel-timing-head/1"},
                                                                    {"kind", "cross-encoder"}};

TEST_F(TimingHeadTest, ScoresAsTorchDoes) {
  auto head = TimingHead::load(headFile());
  ASSERT_TRUE(head.has_value()) << head.error().description();
  EXPECT_EQ(head->kind(), "cross-encoder");
  auto [inputs, metadata] = cases();
  for (int i = 0; i < 3; ++i) {
    const std::string c = std::to_string(i);
    mx::array scores = (*head)(inputs.at("q"), inputs.at("audio"), inputs.at("encoder"), inputs.at("mask." + c));
    ASSERT_EQ(scores.shape(), (mx::Shape{tokens, 2, rows})) << "case " << i;
    ASSERT_EQ(scores.dtype(), mx::float32);
    std::vector<float> got = values(scores), want = values(inputs.at("scores." + c));
    for (std::size_t k = 0; k < want.size(); ++k) {
      if (std::isinf(want[k])) {
        ASSERT_EQ(got[k], want[k]) << "case " << i << " entry " << k;
      } else {
        // Against float64: two blocks of float32 sums of up to 256 terms (256 ulps, 1.5e-5 each) on unit-sized values.
        ASSERT_NEAR(got[k], want[k], 2e-4 * std::max(1.0f, std::abs(want[k]))) << "case " << i << " entry " << k;
      }
    }
  }
}

TEST_F(TimingHeadTest, AllRowsMaskedGiveNoSpans) {
  auto head = TimingHead::load(headFile());
  ASSERT_TRUE(head.has_value());
  auto [inputs, metadata] = cases();
  std::vector<float> scores =
      values((*head)(inputs.at("q"), inputs.at("audio"), inputs.at("encoder"), inputs.at("mask.2")));
  std::vector<std::vector<std::vector<float>>> words(tokens);
  for (int t = 0; t < tokens; ++t) {
    for (int r = 0; r < 2; ++r) {
      auto first = scores.begin() + (t * 2 + r) * rows;
      words[static_cast<std::size_t>(t)].emplace_back(first, first + rows);
    }
  }
  for (const auto& word : words)
    for (float v : word[0]) ASSERT_EQ(v, -INFINITY);
  EXPECT_EQ(TimingDecode::monotoneSpans(words, TimingDecode::zeroSpanPenalty, std::nullopt), std::nullopt);
}

TEST_F(TimingHeadTest, BadFilesFailAtLoadSayingWhy) {
  auto keep = [](auto&) {};
  struct Case {
    fs::path file;
    std::string expected;  // the description after the path
  };
  const std::vector<Case> cases = {
      {rewritten("later.safetensors", {{"format", "tamsel-timing-head/2"}, {"kind", "cross-encoder"}}, keep),
       ": format tamsel-timing-head/2"},
      {rewritten("bare.safetensors", {}, keep), ": format none"},
      {rewritten("kindless.safetensors", {{"format", "tamsel-timing-head/1"}}, keep), ": kind ? is not ported"},
      {rewritten("self.safetensors", {{"format", "tamsel-timing-head/1"}, {"kind", "self-attention"}}, keep),
       ": kind self-attention is not ported"},
      {rewritten("missing.safetensors", goodMetadata, [](auto& w) { w.erase("blocks.1.ffn.3.bias"); }),
       ": tensor blocks.1.ffn.3.bias is missing"},
      {rewritten("gateless.safetensors", goodMetadata, [](auto& w) { w.erase("cross_gate"); }),
       ": tensor cross_gate is missing"},
      {rewritten("kernel5.safetensors", goodMetadata,
                 [](auto& w) { w.insert_or_assign("local.weight", mx::zeros({128, 128, 5})); }),
       ": tensor local.weight has shape [128, 128, 5] that does not fit the head"},
      {rewritten("widths.safetensors", goodMetadata,
                 [](auto& w) { w.insert_or_assign("key.weight", mx::zeros({129, audioWidth})); }),
       ": tensor key.weight has shape [129, 24] that does not fit the head"},
  };
  for (const Case& c : cases) {
    auto head = TimingHead::load(c.file);
    ASSERT_FALSE(head.has_value()) << c.file;
    EXPECT_EQ(head.error().kind, TimingHeadError::Kind::pack);
    EXPECT_EQ(head.error().description(), "timing head pack: " + c.file.string() + c.expected);
  }

  const fs::path garbage = *folder / "garbage.safetensors";
  std::ofstream(garbage) << "not a safetensors file";
  auto head = TimingHead::load(garbage);
  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error().kind, TimingHeadError::Kind::read);
  EXPECT_NE(head.error().description().find(garbage.string()), std::string::npos) << head.error().description();
  EXPECT_FALSE(TimingHead::load(*folder / "absent.safetensors").has_value());
}

TEST_F(TimingHeadTest, InputsOfOtherWidthsAreShapeErrors) {
  auto head = TimingHead::load(headFile());
  ASSERT_TRUE(head.has_value());
  auto [inputs, metadata] = cases();
  EXPECT_THROW((*head)(mx::zeros({tokens, queryWidth + 1}), inputs.at("audio"), inputs.at("encoder"),
                       inputs.at("mask.0")),
               mx::Error);
  EXPECT_THROW((*head)(inputs.at("q"), inputs.at("audio"), mx::zeros({rows, encoderWidth - 1}), inputs.at("mask.0")),
               mx::Error);
}

TEST(HeadWordTimerLog, IsOneSharedChannel) {
  EXPECT_EQ(&headWordTimerLog(), &headWordTimerLog());
  EXPECT_EQ(headWordTimerLog().subsystem(), "org.tamsel.mlx");
  EXPECT_EQ(headWordTimerLog().category(), "head-word-timer");
}

}  // namespace
}  // namespace tamsel::engine
