// The bar waveform: its windows, the bars' geometry and the highlighted span's colours.
#include "app/vocabulary/voice/views/waveform_view.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::vocabulary {
namespace {

namespace kit = platform::ui::testing;
using Bucket = WaveformView::Bucket;

struct WaveformViewTest : kit::ViewTest {};

TEST_F(WaveformViewTest, WindowsAreCountOverBarsLongWithAShorterLastOne) {
  struct Case {
    std::size_t count;
    std::int64_t bars;
    std::size_t expectedBars;
    Bucket last;
  };
  for (const Case& c : {Case{10, 4, 5, {0, 8, 10}}, Case{1000, 64, 67, {0, 990, 1000}}, Case{10, 6, 10, {0, 9, 10}},
                        Case{7, 1, 1, {0, 0, 7}}}) {
    const auto buckets = WaveformView::buckets(std::vector<float>(c.count, 0.0f), c.bars);
    ASSERT_EQ(buckets.size(), c.expectedBars) << c.count << " / " << c.bars;
    EXPECT_EQ(buckets.back(), c.last);
  }
  EXPECT_TRUE(WaveformView::buckets({}, 8).empty());
  const auto peaks = WaveformView::buckets({0.2f, -0.7f, 1.5f, 0.1f}, 2);
  EXPECT_EQ(peaks, (std::vector<Bucket>{{0.7f, 0, 2}, {1.0, 2, 4}}));  // magnitude, capped at 1
}

TEST_F(WaveformViewTest, BarsFillTheWidthAndOnlyTheSpanIsLit) {
  std::vector<float> samples(32000, 0.0f);
  for (std::size_t i = 16000; i < 32000; ++i) samples[i] = 1.0f;
  const auto orange = platform::ui::DynamicColor::fixed(QColor(238, 140, 20));
  WaveformView view(samples, orange, 4, 0.5, 1.0, 16000);  // samples 8000 to 15999
  view.resize(200, 40);
  const QSizeF canvas(200, 40);
  const double width = (200 - 3 * 1.5) / 4;
  EXPECT_DOUBLE_EQ(view.bar(0, canvas).width(), width);
  EXPECT_DOUBLE_EQ(view.bar(3, canvas).right(), 200);
  EXPECT_DOUBLE_EQ(view.bar(0, canvas).height(), 1.5);  // silence still shows
  EXPECT_DOUBLE_EQ(view.bar(3, canvas).height(), 40);
  EXPECT_FALSE(view.lit(0));
  EXPECT_TRUE(view.lit(1));
  EXPECT_FALSE(view.lit(2));
  const QImage image = kit::image(view);
  const auto at = [&](std::size_t bar) { return image.pixelColor(view.bar(bar, canvas).center().toPoint()); };
  EXPECT_EQ(kit::colourFamily(at(1)), kit::ColourFamily::orange);
  EXPECT_LT(at(0).alphaF(), 0.3);
  EXPECT_GT(at(3).alphaF(), 0.15);
  kit::snapshot(view, "app_vocabulary_voice", "waveform_view_highlight");

  WaveformView plain(samples, orange, 4, 1.0, 1.0, 16000);  // an empty span: every bar lit
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(plain.lit(i));
}

}  // namespace
}  // namespace tamsel::app::vocabulary
