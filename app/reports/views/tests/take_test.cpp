// Take playback on the null output, driven by a manual clock and the main queue, and the waveform
// of sox-made recordings; the two take views over them.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>

#include "app/reports/views/take_player.h"
#include "app/reports/views/take_views.h"
#include "app/reports/views/take_waveform.h"
#include "platform/audio_output/null_audio_output.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::reports_views {
namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui::testing;

struct TakeTest : ui::ViewTest {
  TakeTest() {
    fs::create_directories(take.folder);
    platform::testing::runCommand("sox -n -r 16000 -c 1 -b 16 '" + (take.folder / "audio.wav").string() +
                                  "' synth 1.5 sine 440 vol 0.5");
    platform::testing::runCommand("sox -D -n -r 16000 -c 1 -b 16 '" + silence.string() + "' synth 0.5 sine 440 vol 0");
  }
  ~TakeTest() override {
    main.runPending();
    EXPECT_EQ(clock.pendingWakes(), 0u) << "a playback end is still waited for";
  }
  // Lets the clock pass the take's end and the main queue apply it.
  void playOut() {
    clock.advance(platform::Clock::durationOf(2));
    main.runPending();
  }

  platform::testing::TempFolder folder{"report-take"};
  DictationReports::Dictation take{.id = "2026-12-19/take", .folder = folder.path() / "take", .got = "hello there", .audioSeconds = 1.5};
  fs::path silence = folder.path() / "silence.wav";
  platform::NullAudioOutput output;
  platform::MainQueue main;
  platform::ManualClock clock;
  int alerts = 0;
  TakePlayer player{{.output = output, .main = main, .clock = clock, .alert = [this] { ++alerts; }}};
};

TEST_F(TakeTest, PlaysStopsAndEndsWithTheTake) {
  std::vector<bool> told;
  player.changes().observe([&](bool playing) { told.push_back(playing); });
  const fs::path audio = take.folder / "audio.wav";

  player.toggle(audio);
  main.runPending();
  EXPECT_TRUE(player.playing()) << "the null output has played out, the clock not yet";
  ASSERT_EQ(output.played().size(), 1u);
  EXPECT_EQ(output.played()[0].samples.size(), 24000u);
  player.toggle(audio);  // the second press stops
  EXPECT_FALSE(player.playing());
  EXPECT_FALSE(player.holdsStream());
  EXPECT_TRUE(output.played()[0].stopped);
  playOut();
  EXPECT_FALSE(player.playing());

  player.toggle(audio);
  clock.advance(platform::Clock::durationOf(1.4));
  main.runPending();
  EXPECT_TRUE(player.playing());
  playOut();
  EXPECT_FALSE(player.playing()) << "the end of the take turns it back without a press";
  EXPECT_TRUE(player.holdsStream()) << "the finished stream is kept until the next toggle or stop";
  EXPECT_EQ(told, (std::vector<bool>{true, false, true, false}));

  player.toggle(folder.path() / "missing.wav");
  EXPECT_EQ(alerts, 1);
  EXPECT_FALSE(player.playing());
  EXPECT_EQ(output.played().size(), 2u);
  player.stop();
  player.stop();
  EXPECT_FALSE(player.holdsStream());
}

TEST_F(TakeTest, WaveformBars) {
  const auto tone = TakeWaveform::bars(take.folder / "audio.wav", 10);
  ASSERT_EQ(tone.size(), 10u);
  // A steady tone: every segment holds many periods, so its RMS is the tone's within a fraction.
  for (float h : tone) EXPECT_NEAR(h, 1.0, 0.01);
  EXPECT_EQ(TakeWaveform::bars(silence, 28), std::vector<float>(28, 0.12f));
  EXPECT_EQ(TakeWaveform::bars(folder.path() / "missing.wav", 10), std::vector<float>(10, TakeWaveform::placeholder));
  EXPECT_EQ(TakeWaveform::bars(std::vector<float>{}, 3), std::vector<float>(3, TakeWaveform::placeholder));

  // Five samples, ten bars: step 1, the bars after the end at the floor.
  const std::vector<float> five{0.5f, -0.25f, 0.0f, 0.1f, 0.5f};
  const auto short_ = TakeWaveform::bars(five, 10);
  EXPECT_EQ(short_[0], 1.0f);
  EXPECT_FLOAT_EQ(short_[1], 0.5f);
  EXPECT_EQ(short_[2], 0.12f);
  for (std::size_t i = 5; i < 10; ++i) EXPECT_EQ(short_[i], 0.12f);
  // A near-silent recording is scaled as if its loudest level were 0.0001.
  const auto faint = TakeWaveform::bars(std::vector<float>{0.00005f, 0.00005f}, 2);
  EXPECT_FLOAT_EQ(faint[0], 0.5f);
  // The samples beyond count·step are not looked at: 23 samples, 10 bars, step 2.
  std::vector<float> tail(23, 0.01f);
  tail[22] = 1.0f;
  EXPECT_EQ(TakeWaveform::bars(tail, 10), std::vector<float>(10, 1.0f));
}

TEST_F(TakeTest, ClockReadsRoundedMinutesAndSeconds) {
  const std::vector<std::pair<double, std::string>> cases{{0, "0:00"}, {0.4, "0:00"}, {59.5, "1:00"},
                                                          {65.5, "1:06"}, {3600, "60:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(BigPlayer::clock(seconds), text) << seconds;
}

TEST_F(TakeTest, ViewsShowBarsOnceShownAndFollowThePlayer) {
  TakeRow row(take, player);
  BigPlayer big(take, player);
  EXPECT_TRUE(row.bars().bars().empty()) << "no bars before the view has appeared";
  row.resize(456, 34);
  big.resize(456, 62);
  row.show();
  big.show();
  ui::settle();
  EXPECT_EQ(row.bars().bars().size(), 10u);
  EXPECT_EQ(big.bars().bars().size(), 28u);
  EXPECT_DOUBLE_EQ(row.bars().barHeight(1), 18);
  EXPECT_NEAR(big.bars().barHeight(0.12f), 19 * 0.12 + 3, 1e-5);
  EXPECT_EQ(ui::shownText(*ui::find(big, "takeClock")), "0:02");
  ui::snapshot(row, "report_window", "take_row");

  ui::click(row.playButton());
  EXPECT_STREQ(row.symbolName(), "stop.fill");
  EXPECT_STREQ(big.symbolName(), "stop.fill") << "both views follow the one player";
  ui::snapshot(big, "report_window", "big_player_playing");
  ui::click(big.playButton());
  EXPECT_STREQ(row.symbolName(), "play.fill");
  playOut();
}

}  // namespace
}  // namespace tamsel::app::reports_views
