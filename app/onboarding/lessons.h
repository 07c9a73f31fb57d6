#pragma once
// What the application state asks of the lessons and of the model-ready notice. The lessons'
// real form comes with the interface; until then they log.
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/logger.h"
#include "platform/session/user_notifications.h"

namespace tamsel::app {

class AppState;

class Lessons {
 public:
  virtual ~Lessons() = default;
  // The model has become loaded: a welcome or lesson waiting for it may start. Main thread.
  virtual void modelReady(AppState& appState) = 0;
};

class LoggingLessons final : public Lessons {
 public:
  void modelReady(AppState& appState) override;

 private:
  platform::Logger log_{"org.tamsel", "Lessons"};
};

// The twin for tests: counts the calls.
class RecordingLessons final : public Lessons {
 public:
  void modelReady(AppState&) override { ++modelReadyCalls; }
  int modelReadyCalls = 0;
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
