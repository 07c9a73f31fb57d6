#pragma once
// ModelReadyNotification: during the first model download the user can ask to be told when
// dictation is possible. Arming asks whether desktop notifications can be shown (a notification
// server answering), logs "MODEL READY NOTIFY: permission true|false" and hands the answer to the
// caller, which keeps it as the state's notifyWhenModelReady; the state posts the one notification
// ("model-ready") when the model has loaded. Clicking it opens the main window ("model ready
// notification"). Main thread; the answers that come on other threads continue here.
#include <functional>
#include <memory>
#include <string_view>

#include "platform/async/executor.h"
#include "platform/session/user_notifications.h"

namespace tamsel::app {

class ModelReadyNotification {
 public:
  static constexpr std::string_view identifier = "model-ready";
  static constexpr std::string_view title = "Tamsel is ready";
  // The key is not named: it may not be chosen yet.
  static constexpr std::string_view body = "Hold the dictation key and speak.";

  struct Surroundings {
    platform::session::UserNotifications& notifications;
    platform::async::Executor main;
    std::function<void(std::string_view)> textLog;  // "MODEL READY NOTIFY: …" ("APP" lines)
    // MainWindow.open with its reason.
    std::function<void(std::string_view)> openMainWindow;
  };

  explicit ModelReadyNotification(Surroundings surroundings) : s_(std::move(surroundings)) {}
  ModelReadyNotification(const ModelReadyNotification&) = delete;
  ModelReadyNotification& operator=(const ModelReadyNotification&) = delete;

  // Becomes the handler of clicks, asks for the permission, and on the main thread logs the answer
  // and gives `answered` the granted flag (false when refused or failed).
  void arm(std::function<void(bool granted)> answered);
  void post();

 private:
  void log(const std::string& line) const;

  Surroundings s_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // the answers' sign that this object lives
};

}  // namespace tamsel::app
