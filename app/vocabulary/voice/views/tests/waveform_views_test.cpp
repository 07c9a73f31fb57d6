// The waveform views on the offscreen platform: the outline's geometry, what a canvas too small or an
// empty list draws, the played part and playhead at a fraction, and a clip's playhead following the
// player (a second file takes it away). Snapshots of the still, playing and played-out forms.
#include <cmath>

#include <gtest/gtest.h>

#include "app/vocabulary/voice/clip_player.h"
#include "app/vocabulary/voice/views/clip_waveform.h"
#include "app/vocabulary/voice/vocabulary_voice.h"
#include "platform/async/main_actor.h"
#include "platform/audio_output/null_audio_output.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::vocabulary {
namespace {

namespace kit = platform::ui::testing;
using namespace std::chrono_literals;
using kit::ColourFamily;

// One second of a 220 Hz tone at half scale, fading in: loud at the right end.
SampleBuffer tone() {
  std::vector<float> samples(16000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.5f * static_cast<float>(i) / 16000.f * static_cast<float>(std::sin(2 * M_PI * 220 * i / 16000.0));
  return std::make_shared<const std::vector<float>>(std::move(samples));
}

const platform::ui::DynamicColor blue = platform::ui::DynamicColor::fixed(QColor(20, 90, 230));

struct WaveformViewsTest : kit::ViewTest {
  QImage drawn(FineWaveform& view) {
    view.resize(200, 40);
    return kit::image(view);
  }
};

TEST_F(WaveformViewsTest, TheOutlineReachesTheEdgesAtThePeakAndKeepsABandForSilence) {
  const WaveformEnvelope loud{.min = {-0.5f, -0.1f}, .max = {0.5f, 0.1f}, .peak = 0.5f};
  const QPainterPath path = FineWaveform::outline(loud, 40);
  ASSERT_EQ(path.elementCount(), 5);  // two top points, two bottom points back, closed
  const QPointF expected[] = {{0.5, 0}, {1.5, 16}, {1.5, 24}, {0.5, 40}};  // ±peak at the edges; ±0.1 of 0.5
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(path.elementAt(i).x, expected[i].x(), 1e-9) << i;
    EXPECT_NEAR(path.elementAt(i).y, expected[i].y(), 1e-5) << i;  // 0.1f against 0.1
  }

  const WaveformEnvelope silent = WaveformEnvelope::compute(std::vector<float>(8, 0.f), 2);
  const QPainterPath band = FineWaveform::outline(silent, 40);
  EXPECT_NEAR(band.boundingRect().height(), 0.002 * 40, 1e-6);  // ±0.002 of the peak: 0.002 of the height
}

TEST_F(WaveformViewsTest, NothingIsDrawnWithoutSamplesOrOnANarrowCanvas) {
  FineWaveform view;
  view.setColor(blue);
  EXPECT_EQ(kit::colourFamily(drawn(view).pixelColor(100, 20)), ColourFamily::transparent);
  view.setSamples(tone());
  view.resize(1, 40);
  EXPECT_EQ(kit::colourFamily(kit::image(view).pixelColor(0, 20)), ColourFamily::transparent);
  EXPECT_EQ(kit::colourFamily(drawn(view).pixelColor(195, 20)), ColourFamily::blue);
  kit::snapshot(view, "app_vocabulary_voice", "fine_waveform");
}

TEST_F(WaveformViewsTest, AFractionFadesTheUnplayedPartAndDrawsThePlayhead) {
  FineWaveform view;
  view.setColor(blue);
  view.setSamples(tone());
  view.setProgress(0.5);
  const QImage image = drawn(view);
  kit::snapshot(view, "app_vocabulary_voice", "fine_waveform_playing");
  const QColor played = image.pixelColor(90, 20), unplayed = image.pixelColor(190, 20);
  EXPECT_EQ(kit::colourFamily(played), ColourFamily::blue);
  EXPECT_EQ(played.alpha(), 255);
  EXPECT_LT(unplayed.alpha(), 100);  // 30 % of the colour
  EXPECT_GT(unplayed.alpha(), 50);
  // The playhead runs the whole height, in the text colour, also where the waveform does not reach.
  EXPECT_NE(kit::colourFamily(image.pixelColor(100, 1)), ColourFamily::transparent);
  EXPECT_NE(kit::colourFamily(image.pixelColor(100, 1)), ColourFamily::blue);
  EXPECT_EQ(kit::colourFamily(image.pixelColor(60, 1)), ColourFamily::transparent);
}

TEST_F(WaveformViewsTest, AClipsPlayheadFollowsThePlayerWhileItsFilePlays) {
  platform::testing::TempFolder folder{"clip-waveform"};
  const auto a = folder.path() / "a.wav", b = folder.path() / "b.wav";
  for (const auto& file : {a, b}) ASSERT_TRUE(VocabularyVoice::writeWAV(*tone(), file));
  platform::ManualClock clock;
  platform::MainQueue queue;
  platform::NullAudioOutput output;
  auto player = ClipPlayer::make({.output = output, .clock = clock, .main = queue.executor()});
  ClipWaveform view(player);
  view.setColor(blue);
  view.setSamples(tone());
  view.setUrl(a);
  EXPECT_FALSE(view.progress());

  player->play(a);
  queue.runPending();
  EXPECT_EQ(view.progress(), 0.0);
  for (int tick = 0; tick < 40; ++tick) {  // 640 ms
    clock.advance(16ms);
    queue.runPending();
  }
  ASSERT_TRUE(view.progress());
  EXPECT_NEAR(*view.progress(), 0.64, 0.02);
  EXPECT_EQ(kit::colourFamily(drawn(view).pixelColor(120, 20)), ColourFamily::blue);
  kit::snapshot(view, "app_vocabulary_voice", "clip_waveform_playing");

  player->play(b);  // another take starts: this one loses its playhead
  queue.runPending();
  EXPECT_FALSE(view.progress());
  EXPECT_EQ(drawn(view).pixelColor(190, 20).alpha(), 255);  // drawn whole again
}

}  // namespace
}  // namespace tamsel::app::vocabulary
