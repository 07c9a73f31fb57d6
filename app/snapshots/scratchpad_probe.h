#pragma once
// The scratchpad probe of the snapshot hook ("scratchpadProbe"): in an offscreen main window it
// types a growing provisional dictation into the Scratchpad as marked text, five steps 0.3 s apart,
// and reports after each whether the marked text survived and where the indicator's pill would sit
// against the caret's line. It runs twice: with the Scratchpad's marked-text guard off ("before the
// fix"), then on ("with the fix"), and writes both passes' text to the file at the end. The waits
// run on the given clock, each step's work on the main queue. Main thread.
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/indicator/indicator_placement.h"
#include "platform/async/main_queue.h"
#include "platform/os/clock.h"

class QWidget;

namespace tamsel::app::snapshots {

class ScratchpadProbe {
 public:
  struct Surroundings {
    platform::MainQueue& main;
    platform::Clock& clock;
    const indicator::IndicatorPlacement& placement;
    // The main window's content (the overview with its Scratchpad), made afresh for each pass.
    std::function<QWidget*()> makeOverview;
    // The lesson shown while a pass runs (push to talk at its first step), and its end.
    std::function<void()> previewLesson;
    std::function<void()> stopLesson;
    // The application state's Scratchpad text, given back at the end of a pass.
    std::function<void(const std::string&)> setScratchpadText;
  };

  static constexpr std::array<std::string_view, 5> steps{
      "Testing", "Testing one", "Testing one two", "Testing one two three, can you hear me",
      "Okay, I can start hands-free and keep talking until this line has to wrap onto the next one, which it will"};

  // Runs both passes and writes `file` (atomically; a failed write is ignored), then calls `done`.
  static void run(Surroundings surroundings, std::filesystem::path file, std::function<void()> done);
};

}  // namespace tamsel::app::snapshots
