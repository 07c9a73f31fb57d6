#pragma once
// The Lessons section of the settings window: `LessonRow`, one lesson's row (its check, its title
// as search-match text over its one-line description with keycaps, and "Start Lesson", or "Again"
// once learned), and `SettingsItems::lessons`, the section's seven items in lesson order ("lessons."
// + the lesson's name, found by "lesson", "learn", "tutorial", "how to" and "coach"). Main thread.
#include <vector>

#include "app/onboarding/views/lesson_marks.h"
#include "app/settings/settings_item.h"

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::onboarding_views {

class LessonRow final : public LessonsFollower {
 public:
  LessonRow(AppState& state, LessonID lesson, QWidget* parent = nullptr);

 protected:
  void refresh() override;

 private:
  AppState& state_;
  LessonID lesson_;
};

}  // namespace tamsel::app::onboarding_views

namespace tamsel::app::SettingsItems {
std::vector<SettingsItem> lessons(AppState& state);
}  // namespace tamsel::app::SettingsItems
