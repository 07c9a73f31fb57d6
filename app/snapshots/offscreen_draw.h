#pragma once
// The snapshot hook's offscreen capture: the view laid out at a fixed size over the overview's paper
// in a hidden top-level (never shown), drawn with grab() 2.0 s later (time to lay out and load what
// it shows, on the given clock) and written as PNG at the screen's device pixel ratio, with the log
// line "SETTINGS: snapshot written W×H" (or "failed"). Main thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include <QSize>

#include "platform/async/main_queue.h"
#include "platform/os/clock.h"

class QWidget;

namespace tamsel::app::snapshots {

// A hidden, frameless top-level (never shown) over the overview's paper, holding `view` (when given)
// edge to edge.
std::unique_ptr<QWidget> paperWindow(QWidget* view);

struct OffscreenDraw {
  platform::MainQueue& main;
  platform::Clock& clock;
  std::function<void(std::string_view)> textLog;  // "APP" lines

  static constexpr auto settleTime = std::chrono::milliseconds(2000);

  // Takes `view`; writes `file` and then calls `then` (not called when nothing could be drawn).
  void draw(QWidget* view, QSize points, std::filesystem::path file, std::function<void()> then) const;
};

}  // namespace tamsel::app::snapshots
