#pragma once
// The lessons: seven short ones that teach the dictation gestures by following the user's real
// dictations. `LessonID` is the catalogue (titles, purpose lines, descriptions, steps and the
// coaching hints), `Lessons` the one model that runs a lesson at a time: it advances or restarts it
// on each `LessonEvent` the coordinator reports, keeps the learned lessons ("lessons.learned"), the
// welcome's answer ("lessons.welcomed") and the dismissed nudge ("lessons.nudgeDismissed") in the
// standard store, and decides when the lessons start (after setup once the model is loaded, from
// the welcome card, the nudge or a settings row).
//
// No Qt: the steps are sentences with keycap slots (`LessonSentence`), which the views turn into
// keycaps. Main thread only; the one timer is the 1.2 s pause after a lesson is learned, on the
// given clock and executor.
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/listeners.h"
#include "app/onboarding/lesson_event.h"
#include "common/dictation_key.h"
#include "platform/async/task.h"
#include "platform/defaults/user_defaults.h"
#include "platform/os/clock.h"

namespace tamsel::app {

// The lessons in their order, which is their order everywhere (progress, the next one, settings rows).
enum class LessonID { pushToTalk, lookNoHands, nevermind, sendIt, yesAnd, holdThatThought, ceoMode };
inline constexpr std::array<LessonID, 7> allLessons = {LessonID::pushToTalk, LessonID::lookNoHands, LessonID::nevermind,
                                                      LessonID::sendIt,     LessonID::yesAnd,      LessonID::holdThatThought,
                                                      LessonID::ceoMode};
// A lesson's position, counting from 1 in that order.
inline int position(LessonID lesson) { return static_cast<int>(lesson) + 1; }

// The keys the lessons' sentences show, as the user has chosen them now.
struct LessonKeys {
  common::DictationKey dictationKey = common::DictationKey::rightOption;  // the first dictation key
  common::DictationKey handsFreeSwitch = common::DictationKey::rightCommand;
};

// A keycap in a lesson's sentence.
enum class LessonKey { dictationKey, handsFreeSwitch, returnKey, shift, escape };

// A localised sentence whose slot n (the scalar U+F0000 + n) takes slots[n]'s keycaps.
struct LessonSentence {
  std::string text;
  std::vector<std::vector<LessonKey>> slots;
  bool operator==(const LessonSentence&) const = default;
};

// One coached step: its instruction, and the first event it accepts completes it.
struct LessonStep {
  LessonSentence sentence;
  std::function<bool(const LessonEvent&)> done;
};

// The slot character of slot n, UTF-8 (what KeySentence splits at).
std::string lessonSlot(int n);

// The case name ("pushToTalk"), and back; anything else is no lesson.
std::string_view rawValue(LessonID lesson);
std::optional<LessonID> lessonNamed(std::string_view raw);
std::string_view title(LessonID lesson);
std::string_view purpose(LessonID lesson);
// The one-line description under the title in the settings rows.
LessonSentence description(LessonID lesson);
std::vector<LessonStep> steps(LessonID lesson);
// The coaching text for an event that did not complete step `step`, or none; `keyLabel` is the
// dictation key's keycap text ("AltGr").
std::optional<std::string> hint(LessonID lesson, const LessonEvent& event, int step, std::string_view keyLabel);

// What the lessons read of the application model, which remembers itself weakly.
class LessonHost {
 public:
  virtual LessonKeys lessonKeys() const = 0;
  virtual bool modelLoaded() const = 0;
  virtual std::weak_ptr<LessonHost> lessonHostHandle() = 0;

 protected:
  ~LessonHost() = default;
};

class Lessons {
 public:
  struct Surroundings {
    platform::UserDefaults& standard;
    platform::async::Executor main;
    platform::Clock& clock;  // the pause after a lesson is learned
    std::function<void(std::string_view)> textLog;  // "LESSON: …" ("APP" lines)
    // MainWindow.open with its reason ("lesson pushToTalk").
    std::function<void(std::string_view)> openMainWindow;
  };
  static constexpr std::string_view learnedKey = "lessons.learned";
  static constexpr std::string_view welcomedKey = "lessons.welcomed";
  static constexpr std::string_view nudgeDismissedKey = "lessons.nudgeDismissed";
  static constexpr platform::Clock::Duration learnedPause = std::chrono::milliseconds(1200);

  explicit Lessons(Surroundings surroundings);
  ~Lessons();
  Lessons(const Lessons&) = delete;
  Lessons& operator=(const Lessons&) = delete;

  const std::set<LessonID>& learned() const { return learned_; }
  std::optional<LessonID> running() const { return running_; }
  int step() const { return step_; }
  const std::optional<std::string>& hint() const { return hint_; }
  const std::vector<LessonStep>& steps() const { return steps_; }
  std::optional<LessonID> nudgeDismissed() const { return nudgeDismissed_; }
  int focusRequest() const { return focusRequest_; }
  bool welcomed() const { return welcomed_; }
  bool startWhenModelReady() const { return startWhenModelReady_; }
  // The first lesson not learned; none when all are.
  std::optional<LessonID> next() const;
  // None while a lesson runs, else `next` unless that is the dismissed one.
  std::optional<LessonID> nudge() const;

  // Every gesture the coordinator handles, whether or not a lesson runs.
  void observe(const LessonEvent& event);
  // Runs `lesson` from its first step: the main window opens and the Scratchpad takes the focus.
  void start(LessonID lesson, LessonHost& host);
  void stop();
  // Shows `lesson` at `step` (at most its step count) without logging or opening anything.
  void preview(LessonID lesson, int step);
  // Setup has finished: the welcome is answered and the first unlearned lesson starts, at once when
  // the model is loaded, else once it is.
  void beginAfterSetup(LessonHost& host);
  // The model has become loaded: a lesson waiting for it starts unless one runs.
  void modelReady(LessonHost& host);
  void answerWelcome();
  void learnAll();
  void dismissNudge();

  // Told after any read above changed; the token removes it.
  std::uint64_t addObserver(std::function<void()> observer) { return observers_.add(std::move(observer)); }
  void removeObserver(std::uint64_t token) { observers_.remove(token); }

 private:
  void learn(LessonID lesson);
  void missed(const LessonEvent& event, LessonID lesson);
  platform::async::Async<void> moveOn(LessonID lesson);
  std::string keyLabel() const;
  void log(const std::string& line) const;
  void writeLearned();
  void changed();

  Surroundings s_;
  std::set<LessonID> learned_;
  std::optional<LessonID> running_;
  int step_ = 0;
  std::optional<std::string> hint_;
  std::optional<LessonID> nudgeDismissed_;
  std::vector<LessonStep> steps_;
  int focusRequest_ = 0;
  std::weak_ptr<LessonHost> host_;
  bool welcomed_ = false;
  bool startWhenModelReady_ = false;
  std::optional<platform::async::Task<void>> pause_;
  platform::Listeners<> observers_;
};

}  // namespace tamsel::app
