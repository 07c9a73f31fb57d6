#pragma once
// The main window's content as the application object registers it (free of Qt's headers): each
// build makes a fresh OverviewView over the state, with the build's mark, version and web site.
#include <functional>
#include <string>

#include "app/main_window/lesson_slots.h"
#include "app/onboarding/onboarding_step.h"

class QWidget;

namespace tamsel::app {
class AppState;
}
namespace tamsel::app::reports {
class RecordingHealth;
}

namespace tamsel::app::main_window {

class SealedTextView;

struct OverviewHooks {
  bool canary = false;
  // Opens or fronts the report window, after the title bar's log line.
  std::function<void()> openReport;
  // Opens the media player (the title bar menu's "Tamsel Player"); none: no such item.
  std::function<void()> openPlayer;
  std::string website;
  // Outlives every page built.
  reports::RecordingHealth* health = nullptr;
  // The setup's view for a request and the action that finishes it; none: a placeholder.
  std::function<QWidget*(AppState&, const SetupRequest&, std::function<void()>)> setupView;
  // The lessons' coach, nudge and welcome card.
  LessonSlots lessons;
  // The personal vocabulary's spellings counted (none: "No vocabulary").
  std::function<int()> vocabularyCount;
  // Tells of each change of the vocabulary (OverviewSections::ObserveVocabulary); none: read when shown.
  std::function<std::function<void()>(std::function<void()>)> observeVocabulary;
  // Called with each page's Scratchpad text view once the page is built (the simulated desktop
  // bridges it to a field of its own).
  std::function<void(SealedTextView&)> scratchpadBuilt;
};

std::function<QWidget*(AppState&)> overviewBuilder(OverviewHooks hooks);

}  // namespace tamsel::app::main_window
