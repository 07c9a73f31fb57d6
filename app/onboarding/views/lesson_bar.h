#pragma once
// What the main window's bottom bar shows of the lessons. `LessonCoach`, while a lesson runs: the
// lesson's title, a check per step (done, now, not yet), the current step's sentence with its
// keycaps and under it the hint, or at the first step the purpose line, and "Stop". The sentences
// are made afresh from the keys chosen now at each redraw; the model's step decides the progress.
// While the speech model is missing, failed or downloading the step's place says the lesson starts once it is ready,
// with "Download a model…" (Settings → Pack and mods) when there is none.
// `LessonNudge`: "Next lesson: <title>", how many are learned, "Start Lesson" and a "Not now" ×.
// Main thread.
#include <cstdint>
#include <string_view>

#include "app/main_window/lesson_slots.h"
#include "app/onboarding/views/lesson_marks.h"

class QHBoxLayout;
class QPushButton;

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::onboarding_views {

class LessonCoach final : public LessonsFollower {
 public:
  explicit LessonCoach(AppState& state, QWidget* parent = nullptr);
  ~LessonCoach() override;

  // In the step's place while the model is missing, failed or downloading; without one, "Download a model…" beside it.
  static constexpr std::string_view waitingForModelLine = "The lesson starts once the speech model is ready.";

 protected:
  void refresh() override;

 private:
  AppState& state_;
  QHBoxLayout* row_;
  std::uint64_t keysObserver_ = 0;
};

class LessonNudge final : public QWidget {
 public:
  LessonNudge(AppState& state, LessonID lesson, QWidget* parent = nullptr);
};

// "Start Lesson" (the nudge's and each settings row's) while no speech model is loaded: disabled, its
// tooltip and accessible description saying the lessons start once the model is ready, since each
// step follows a real dictation. It follows the model's status for the button's life.
void startsOnceModelReady(QPushButton& start, AppState& state);
inline constexpr std::string_view startsOnceModelReadyLine = "Lessons start once the speech model is ready.";

// The overview's hooks: these views and LessonsWelcome.
main_window::LessonSlots lessonSlots();

}  // namespace tamsel::app::onboarding_views
