#pragma once
// What the overview's bottom bar shows, by the first rule that holds: the current problem with its
// fix; the pack activity (a failure offers "Try again", anything else a progress and "Tell me when
// it’s ready"); the wait for the network; the running lesson's coach; the suggested lesson; else the
// quiet usage line. Main thread.
#include <optional>

#include "app/main_window/notice_content.h"
#include "app/onboarding/lessons.h"

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::main_window {

struct BottomChoice {
  enum class Kind { notice, coach, nudge, quiet };
  Kind kind = Kind::quiet;
  // For a notice; its button acts on the state it was chosen from.
  std::optional<NoticeContent::Config> notice;
  // The coach's or the nudge's lesson.
  std::optional<LessonID> lesson;
  bool hasNotice() const { return kind == Kind::notice; }

  static BottomChoice current(AppState& state);
};

}  // namespace tamsel::app::main_window
