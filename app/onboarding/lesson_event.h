#pragma once
// LessonEvent: what the dictation key's gestures tell the running lesson (a matching event advances
// it, a wrong one restarts it). The coordinator reports them; the lessons decide what they mean.
#include <string>

namespace tamsel::app {

struct LessonEvent {
  enum class Kind { started, committed, spoke, switchedToHandsFree, continued, cancelled, stoppedListening };
  enum class Start { hold, tap, alwaysListening };
  Kind kind = Kind::spoke;
  Start start = Start::hold;  // started only
  bool submit = false;        // committed only

  static LessonEvent started(Start how) { return {Kind::started, how, false}; }
  static LessonEvent committed(bool submit) { return {Kind::committed, Start::hold, submit}; }
  static LessonEvent of(Kind kind) { return {kind, Start::hold, false}; }
  bool operator==(const LessonEvent&) const = default;

  // "started(tap)", "committed(submit: true)", "cancelled"... for logs and tests.
  std::string text() const;
};

}  // namespace tamsel::app
