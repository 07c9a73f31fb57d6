#pragma once
// The casting lane's part on the Cast sheet, shared by the player screen's and the player window's
// lane tests (label netns): gmediarender picked in the sheet's receiver menu, playing where the
// title was; paused and sought to 9 s with the sheet's own controls, read back from the renderer,
// then playing and sought back to 3 s, read back as it plays, and paused there;
// "Return to Player" with the title back here where the renderer was and the renderer stopped.
#include <chrono>

#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include "platform/ui/testing/view_test_kit.h"
#include "player/model/tests/cast_lane_rig.h"
#include "player/screen/cast_controls.h"
#include "player/screen/player_screen.h"

namespace tamsel::player::lane {

class SheetCastLane : public CastLane {
 protected:
  // Runs the rig and Qt's events until `done`.
  static bool pump(CastLaneRig& rig, const std::function<bool()>& done) {
    return rig.steps([&] {
      platform::ui::testing::settle();
      return done();
    });
  }

  // Seconds of the steady clock since `since`: how long a renderer may have played on from there.
  static double secondsSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  }

  // From the Cast sheet on `screen` with the title at `from` seconds; the renderer's position after
  // the seek goes to `sought`, and the seconds from the seek made while playing to the pause after
  // it to `playedAfterSeek_`: the renderer played on for at most that long.
  void castFromTheSheet(CastLaneRig& rig, screen::PlayerScreen& screen, const cast::FoundRenderer& renderer,
                        double from, double& sought) {
    namespace ui = platform::ui::testing;
    // A playing renderer's position runs on with the time its reads take: each bound on it is the
    // time played since the step that set it (its position ticks once a second: one second more).
    ASSERT_NE(screen.airPlay().airPlaySheet(), nullptr);
    QWidget& sheet = *screen.airPlay().airPlaySheet();
    auto* picker = ui::find<QToolButton>(sheet, "routePickerButton");
    ASSERT_NE(picker, nullptr);
    const auto chosen = std::chrono::steady_clock::now();
    ASSERT_TRUE(ui::chooseFromMenu(*picker, rendererName)) << "the receiver menu did not offer " << rendererName;
    EXPECT_EQ(rig.routed.receivers().chosen(), rendererName);
    ASSERT_TRUE(pump(rig, [&] {
      const double at = position(renderer);
      return transportState(renderer) == "PLAYING" && at >= from - 0.5 && at <= from + secondsSince(chosen) + 1;
    })) << "the renderer is " << transportState(renderer) << " at " << position(renderer);

    auto* playPause = ui::find<QToolButton>(sheet, "airPlayPlayPause");
    auto* track = ui::find<QSlider>(sheet, "airPlayScrubber");
    ASSERT_TRUE(playPause && track);
    ASSERT_TRUE(pump(rig, [&] { return track->isEnabled(); })) << "the sheet never learnt the title's duration";
    ui::click(*playPause);
    ASSERT_TRUE(pump(rig, [&] { return transportState(renderer) == "PAUSED_PLAYBACK"; }));
    EXPECT_FALSE(rig.model->wantsPlaying());
    // 9 s along the track, give or take half a handle.
    const double length = track->maximum() / 10.0;
    ui::click(*track, QPoint(static_cast<int>(track->width() * 9 / length), track->height() / 2));
    ASSERT_TRUE(pump(rig, [&] {
      const double at = position(renderer);
      return at >= 8 && at <= 10.5;
    })) << "the renderer is at " << position(renderer);
    sought = position(renderer);
    ASSERT_TRUE(pump(rig, [&] { return std::abs(rig.model->time() - sought) <= 1; }))
        << "the model is at " << rig.model->time();
    // While playing too (paused, a renderer that ignores seeks answers with the target as well):
    // back to 3 s, read from the renderer as it plays on, then paused there.
    ui::click(*playPause);
    ASSERT_TRUE(pump(rig, [&] { return transportState(renderer) == "PLAYING"; }));
    const auto seekAsked = std::chrono::steady_clock::now();
    ui::click(*track, QPoint(static_cast<int>(track->width() * 3 / length), track->height() / 2));
    // From the keyframe at or before 3 s (2 s apart), on from there.
    ASSERT_TRUE(pump(rig, [&] {
      const double at = position(renderer);
      return transportState(renderer) == "PLAYING" && at >= 2 && at <= 3 + secondsSince(seekAsked) + 1;
    })) << "the renderer is " << transportState(renderer) << " at " << position(renderer) << ", "
        << secondsSince(seekAsked) << " s after the seek";
    EXPECT_EQ(rig.routed.receiverState().unmovedSeek, std::nullopt);
    ui::click(*playPause);
    ASSERT_TRUE(pump(rig, [&] { return transportState(renderer) == "PAUSED_PLAYBACK"; }));
    playedAfterSeek_ = secondsSince(seekAsked);
    sought = position(renderer);
    ASSERT_TRUE(pump(rig, [&] { return std::abs(rig.model->time() - sought) <= 1; }))
        << "the model is at " << rig.model->time();

    ui::click(*ui::find<QPushButton>(sheet, "returnToPlayer"));
    ASSERT_TRUE(pump(rig, [&] { return !rig.model->videoAirPlaySession() && screen.airPlay().airPlaySheet() == nullptr; }));
    EXPECT_FALSE(rig.engine().suspended);
    ASSERT_FALSE(rig.engine().seeks.empty());
    EXPECT_NEAR(rig.engine().seeks.back().first, sought, 1);
    EXPECT_TRUE(pump(rig, [&] { return transportState(renderer) == "STOPPED"; })) << "the renderer still plays";
  }

  double playedAfterSeek_ = 0;
};

}  // namespace tamsel::player::lane
