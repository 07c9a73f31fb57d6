#pragma once
// What the overview shows of the lessons, made by the lesson views (which come after the main
// window): the coach while a lesson runs, the nudge for the next lesson, and the welcome card in
// place of the Scratchpad while `welcomeShown` holds. Each empty hook gives a plain placeholder
// (or, for the welcome, none).
#include <functional>

#include "app/onboarding/lessons.h"

class QWidget;

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::main_window {

struct LessonSlots {
  std::function<QWidget*(AppState&, QWidget* parent)> coach;
  std::function<QWidget*(AppState&, LessonID, QWidget* parent)> nudge;
  std::function<QWidget*(AppState&, QWidget* parent)> welcome;
  std::function<bool(AppState&)> welcomeShown;
};

}  // namespace tamsel::app::main_window
