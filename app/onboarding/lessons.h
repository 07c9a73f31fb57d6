#pragma once
// What the application state and the overview ask of the lessons and of the model-ready notice. The
// lessons' real form comes with the interface; until then they log, run no lesson, suggest none and
// never ask for the Scratchpad's focus.
#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/logger.h"
#include "platform/session/user_notifications.h"

namespace tamsel::app {

class AppState;

// The lessons in their order; a lesson's position counts from 1 in this order.
enum class LessonID { pushToTalk, lookNoHands, nevermind, sendIt, yesAnd, holdThatThought, ceoMode };
inline constexpr std::array<LessonID, 7> allLessons = {LessonID::pushToTalk, LessonID::lookNoHands, LessonID::nevermind,
                                                      LessonID::sendIt,     LessonID::yesAnd,      LessonID::holdThatThought,
                                                      LessonID::ceoMode};
inline int position(LessonID lesson) { return static_cast<int>(lesson) + 1; }

class Lessons {
 public:
  virtual ~Lessons() = default;
  // The model has become loaded: a welcome or lesson waiting for it may start. Main thread.
  virtual void modelReady(AppState& appState) = 0;
  // Setup has finished: the welcome answered, the first unlearned lesson starts (at once, or once
  // the model has loaded). Main thread.
  virtual void beginAfterSetup(AppState& appState) = 0;
  // The lesson running now, the one suggested, and the counter the Scratchpad takes focus on each rise of.
  virtual std::optional<LessonID> running() const = 0;
  virtual std::optional<LessonID> nudge() const = 0;
  virtual int focusRequest() const = 0;
  // The one view that follows the three reads (the overview); told after any of them changed.
  void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

 protected:
  void changed() const {
    if (observer_) observer_();
  }

 private:
  std::function<void()> observer_;
};

class LoggingLessons final : public Lessons {
 public:
  void modelReady(AppState& appState) override;
  void beginAfterSetup(AppState& appState) override;
  std::optional<LessonID> running() const override { return std::nullopt; }
  std::optional<LessonID> nudge() const override { return std::nullopt; }
  int focusRequest() const override { return 0; }

 private:
  platform::Logger log_{"org.tamsel", "Lessons"};
};

// The twin for tests: counts the calls; set() changes the reads and tells the observer.
class RecordingLessons final : public Lessons {
 public:
  void modelReady(AppState&) override { ++modelReadyCalls; }
  void beginAfterSetup(AppState&) override { ++beginAfterSetupCalls; }
  std::optional<LessonID> running() const override { return running_; }
  std::optional<LessonID> nudge() const override { return nudge_; }
  int focusRequest() const override { return focusRequest_; }
  void set(std::optional<LessonID> running, std::optional<LessonID> nudge, int focusRequest = 0) {
    running_ = running;
    nudge_ = nudge;
    focusRequest_ = focusRequest;
    changed();
  }
  int modelReadyCalls = 0;
  int beginAfterSetupCalls = 0;

 private:
  std::optional<LessonID> running_, nudge_;
  int focusRequest_ = 0;
};

// The desktop notification that the speech model is ready (identifier "model-ready").
class ModelReadyNotification {
 public:
  static constexpr std::string_view identifier = "model-ready";
  explicit ModelReadyNotification(platform::session::UserNotifications& notifications) : notifications_(notifications) {}
  void post();

 private:
  platform::session::UserNotifications& notifications_;
};

}  // namespace tamsel::app
