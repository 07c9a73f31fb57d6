#include "app/onboarding/model_ready_notification.h"

#include <string>

namespace tamsel::app {

void ModelReadyNotification::arm(std::function<void(bool)> answered) {
  std::weak_ptr<int> alive = alive_;
  s_.notifications.setClickHandler([this, alive, main = s_.main](const std::string& clicked) {
    if (clicked != identifier) return;
    main.post([this, alive] {
      if (alive.lock() && s_.openMainWindow) s_.openMainWindow("model ready notification");
    });
  });
  s_.notifications.requestAuthorization(
      [this, alive, main = s_.main, answered = std::move(answered)](bool granted, const std::string& error) {
        main.post([this, alive, answered, granted, error] {
          if (!alive.lock()) return;
          log(std::string("MODEL READY NOTIFY: permission ") + (granted ? "true" : "false") +
              (error.empty() ? std::string() : " (" + error + ")"));
          if (answered) answered(granted);
        });
      });
}

void ModelReadyNotification::post() {
  std::weak_ptr<int> alive = alive_;
  s_.notifications.post(identifier, title, body, [this, alive, main = s_.main](const std::string& error) {
    main.post([this, alive, error] {
      if (alive.lock()) log("MODEL READY NOTIFY: post failed: " + error);
    });
  });
  log("MODEL READY NOTIFY: posted");
}

void ModelReadyNotification::log(const std::string& line) const {
  if (s_.textLog) s_.textLog(line);
}

}  // namespace tamsel::app
