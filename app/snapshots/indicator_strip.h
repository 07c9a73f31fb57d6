#pragma once
// The snapshot hook's indicator strip: the caret-side indicator's marked-text motion twice, in a
// dark tile with the pill on the left and a light tile with the bare mark on the right, 160 × 64
// points drawn at four pixels a point (640 × 256). The tiles sit in a hidden top-level (never shown,
// so no display link runs); 0.3 s later on the given clock each view's motion is advanced by 1.5 s
// of 1/60 s frames, whatever time passed, so two strips of one build match. A failed write is
// ignored and no log line is written. Main thread.
#include <chrono>
#include <filesystem>
#include <functional>

#include "app/indicator/views/dictation_indicator_motion_view.h"
#include "platform/async/main_queue.h"
#include "platform/os/clock.h"

namespace tamsel::app::snapshots {

struct IndicatorStrip {
  platform::MainQueue& main;
  platform::Clock& clock;
  // The motion views' surroundings (the pill setting is overridden per tile).
  indicator::DictationIndicatorMotionView::Environment motion;

  static constexpr auto settleTime = std::chrono::milliseconds(300);
  static constexpr int motionFrames = 90;
  static constexpr int pixelsPerPoint = 4;

  // Writes `file`, then calls `then`.
  void render(std::filesystem::path file, std::function<void()> then) const;
};

}  // namespace tamsel::app::snapshots
