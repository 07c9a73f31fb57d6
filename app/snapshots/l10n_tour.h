#pragma once
// The capture tour's screens, in their fixed order: the five setup steps, the main window, every
// lesson's steps over the main window, the menu-bar panel, two steps of the report view, the pages of notices from "notices.json",
// a vocabulary word (with and without its removal confirmation) and the whole settings page. The
// views come from the application's own builders.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/onboarding/lessons.h"
#include "app/onboarding/onboarding_step.h"
#include "app/snapshots/l10n_capture.h"

class QWidget;

namespace tamsel::app::snapshots::L10nCapture {

struct TourViews {
  std::function<QWidget*(OnboardingStep)> onboarding;
  std::function<QWidget*()> overview;
  std::function<void(LessonID, int step)> previewLesson;
  std::function<void()> stopLesson;
  std::function<QWidget*()> menu;  // the menu-bar panel's content
  std::function<QWidget*(int step)> report;  // the report view at its step 0 (reproduce) or 1 (cause)
  std::function<std::vector<std::string>()> spellings;  // the vocabulary's, in its order
  std::function<QWidget*(const std::string& word, bool confirmRemove)> word;
  std::function<QWidget*()> settings;  // the settings window's content, snapshot flag on
};

inline constexpr std::string_view sampleWordFallback = "Zerez";

// The screens call on `views`, which outlives them; the notice pages are read from `dir` now.
std::vector<Screen> tour(const TourViews& views, const std::filesystem::path& dir);

}  // namespace tamsel::app::snapshots::L10nCapture
