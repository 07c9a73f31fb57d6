#pragma once
// What the main window's bottom bar shows of the lessons. `LessonCoach`, while a lesson runs: the
// lesson's title, a check per step (done, now, not yet), the current step's sentence with its
// keycaps and under it the hint, or at the first step the purpose line, and "Stop". The sentences
// are made afresh from the keys chosen now at each redraw; the model's step decides the progress.
// `LessonNudge`: "Next lesson: <title>", how many are learned, "Start Lesson" and a "Not now" ×.
// Main thread.
#include <cstdint>

#include "app/main_window/lesson_slots.h"
#include "app/onboarding/views/lesson_marks.h"

class QHBoxLayout;

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::onboarding_views {

class LessonCoach final : public LessonsFollower {
 public:
  explicit LessonCoach(AppState& state, QWidget* parent = nullptr);
  ~LessonCoach() override;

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

// The overview's hooks: these views and LessonsWelcome.
main_window::LessonSlots lessonSlots();

}  // namespace tamsel::app::onboarding_views
