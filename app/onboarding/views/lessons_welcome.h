#pragma once
// LessonsWelcome: the card that first offers the lessons, once setup is done and the model is
// loaded, to a user who has learned none and not answered it: "I know it all" (every lesson
// learned), "Later", and "Show me" (Return) which starts the first unlearned lesson. Every answer
// is remembered, so the card never comes back. Main thread.
#include <QWidget>

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::onboarding_views {

class LessonsWelcome final : public QWidget {
 public:
  explicit LessonsWelcome(AppState& state, QWidget* parent = nullptr);
  // Onboarding completed, the welcome not answered, nothing learned, no lesson running, the model loaded.
  static bool shown(AppState& state);
};

}  // namespace tamsel::app::onboarding_views
