#include "engine/packs/loading/frame_upscaler.h"

#include <cairo.h>

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mx/mx.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/float_file.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;

class FrameUpscalerTest : public ::testing::Test {
 protected:
  // Weights and torch's one-pass result for an image of h × w.
  FrameUpscaler reference(int h, int w, mx::array& image, std::vector<float>& expected) {
    platform::testing::runCommand(std::string(TAMSEL_PYTHON) + " " + platform::testing::sourcePath("engine/packs/loading/tests/frame_upscaler_reference.py") + " " + dir.path().string() + " " +
                                  std::to_string(h) + " " + std::to_string(w));
    const auto pixels = platform::testing::readFloats(dir.path() / "image.f32");
    image = mx::array(pixels.begin(), {h, w, 3}, mx::float32);
    expected = platform::testing::readFloats(dir.path() / "expected.f32");
    auto upscaler = FrameUpscaler::load(dir.path() / "upscaler.safetensors", std::nullopt);
    EXPECT_TRUE(upscaler) << (upscaler ? "" : upscaler.error().description());
    return std::move(*upscaler);
  }
  platform::testing::TempFolder dir{"upscaler"};
};

// 34 float32 3 × 3 convolutions of ≤ 6 inputs: each output sums ≤ 54 products, so the two orders of
// summation differ by a few ulps per layer; 1e-4 absolute covers them after clipping to [0, 1].
constexpr float tolerance = 1e-4f;

TEST_F(FrameUpscalerTest, OnePassMatchesTorch) {
  mx::array image;
  std::vector<float> expected;
  const auto upscaler = reference(9, 13, image, expected);
  const auto out = upscaler.upscaleWhole(image);
  ASSERT_EQ(out.shape(), (mx::Shape{36, 52, 3}));
  const auto got = out.to_vector<float>();
  ASSERT_EQ(got.size(), expected.size());
  float worst = 0, low = 1, high = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    worst = std::max(worst, std::abs(got[i] - expected[i]));
    low = std::min(low, got[i]);
    high = std::max(high, got[i]);
  }
  EXPECT_LE(worst, tolerance);
  EXPECT_GE(low, 0.0f);
  EXPECT_LE(high, 1.0f);
  // Tiles with enough context equal the one pass: a 3 × 3 stack of 34 layers sees 34 pixels around, so
  // a margin of 34 makes every kept pixel exact.
  auto tiled = upscaler;
  tiled.tile = 4;
  tiled.pad = 34;
  EXPECT_EQ(tiled.upscale(image).to_vector<float>(), got);
}

TEST_F(FrameUpscalerTest, TileGeometry) {
  mx::array image;
  std::vector<float> expected;
  auto upscaler = reference(2, 3, image, expected);
  // 100 × 257: two tiles side by side, the second one column wide from a window of 25 columns.
  const auto wide = mx::random::uniform({100, 257, 3}, mx::float32, mx::random::key(1));
  const auto out = upscaler.upscale(wide);
  ASSERT_EQ(out.shape(), (mx::Shape{400, 1028, 3}));
  const auto lastColumn = upscaler.upscaleWhole(mx::slice(wide, {0, 232, 0}, {100, 257, 3}));
  EXPECT_EQ(mx::slice(out, {0, 1024, 0}, {400, 1028, 3}).to_vector<float>(),
            mx::slice(lastColumn, {0, 96, 0}, {400, 100, 3}).to_vector<float>());
  upscaler.tile = 256;
  const auto square = mx::random::uniform({6, 6, 3}, mx::float32, mx::random::key(2));
  EXPECT_EQ(upscaler.upscale(square).to_vector<float>(), upscaler.upscaleWhole(square).to_vector<float>());
}

TEST_F(FrameUpscalerTest, RefusesIncompleteWeights) {
  mx::array image;
  std::vector<float> expected;
  reference(2, 2, image, expected);
  auto [arrays, metadata] = mx::load_safetensors((dir.path() / "upscaler.safetensors").string());
  auto noBias = arrays;
  noBias.erase("body.2.bias");
  mx::save_safetensors((dir.path() / "a.safetensors").string(), noBias);
  EXPECT_EQ(FrameUpscaler::load(dir.path() / "a.safetensors", std::nullopt).error().description(),
            "upscaler weights: body.2.bias missing");
  auto fewer = arrays;
  fewer.erase("body.66.weight");
  mx::save_safetensors((dir.path() / "b.safetensors").string(), fewer);
  EXPECT_EQ(FrameUpscaler::load(dir.path() / "b.safetensors", std::nullopt).error().description(),
            "upscaler weights: 33 convs and 33 PReLU slopes, expected 34 and 33");
  const auto converted = FrameUpscaler::load(dir.path() / "upscaler.safetensors", mx::bfloat16);
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->convs[0].first.dtype(), mx::bfloat16);
}

TEST_F(FrameUpscalerTest, ImagesRoundTripAndScale) {
  mx::array image;
  std::vector<float> expected;
  auto upscaler = reference(2, 2, image, expected);
  // Colours survive array → surface → array to within one step of 8 bits.
  const auto colours = mx::array({1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.2f, 0.4f, 0.6f}, {2, 2, 3});
  const auto surface = FrameUpscaler::image(colours);
  ASSERT_TRUE(surface);
  const auto back = FrameUpscaler::pixels(surface.get());
  ASSERT_TRUE(back);
  const auto a = colours.to_vector<float>(), b = back->to_vector<float>();
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 0.5f / 255.0f + 1e-6f) << i;

  const auto wide = FrameUpscaler::image(mx::random::uniform({4, 32, 3}, mx::float32, mx::random::key(4)));
  const auto smaller = FrameUpscaler::resized(wide.get(), 16);
  ASSERT_TRUE(smaller);
  EXPECT_EQ(cairo_image_surface_get_width(smaller.get()), 16);
  EXPECT_EQ(cairo_image_surface_get_height(smaller.get()), 2);
  // 32 wide, max input 16, width 48: scaled to 16, enlarged to 64, scaled to 48.
  const auto result = upscaler.upscale(wide.get(), 48, 16);
  ASSERT_TRUE(result);
  EXPECT_EQ(cairo_image_surface_get_width(result.get()), 48);
  EXPECT_EQ(cairo_image_surface_get_height(result.get()), 6);
  EXPECT_FALSE(FrameUpscaler::resized(nullptr, 16));
  EXPECT_FALSE(FrameUpscaler::image(mx::zeros({0, 3, 3})));
}

// Runs an upscaler of zero weights, written into `dir`, with a tile of 0.
void upscaleWithTileZero(const std::filesystem::path& dir) {
  std::unordered_map<std::string, mx::array> arrays;
  for (int i = 0, index = 0; i < 34; ++i) {
    const int out = i == 33 ? 48 : 3;
    arrays.insert_or_assign("body." + std::to_string(index) + ".weight", mx::zeros({out, 3, 3, 3}));
    arrays.insert_or_assign("body." + std::to_string(index++) + ".bias", mx::zeros({out}));
    if (i < 33) arrays.insert_or_assign("body." + std::to_string(index++) + ".weight", mx::zeros({3}));
  }
  mx::save_safetensors((dir / "u.safetensors").string(), arrays);
  auto upscaler = FrameUpscaler::load(dir / "u.safetensors", std::nullopt);
  upscaler->tile = 0;
  upscaler->upscale(mx::zeros({300, 300, 3}));
}

TEST(FrameUpscalerDeathTest, TileOfZeroIsAPreconditionFailure) {
  // The folder is this process's: the child that dies never runs its destructor.
  platform::testing::TempFolder dir("upscaler-death");
  // A tile of 0 would never advance.
  EXPECT_DEATH(upscaleWithTileZero(dir.path()), "tile");
}

}  // namespace
}  // namespace tamsel::engine
