#pragma once
// The notices shown beside the caret (`Notifier.shared`): the model is not ready yet (with a retry),
// the target application must be reopened before the input method reaches it, a dictation's text
// reached no field (kept in the Scratchpad), and a dictation refused at the key's press because the focused field is a password field. The state registers itself, weakly, at start-up. Beside
// the state, since its notices carry the state's model status. The notices come with the interface;
// until then the logging form stands in.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state/model_status.h"
#include "engine/adapter/pack_activity.h"
#include "platform/os/logger.h"

namespace tamsel::app {

class AppState;

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Main thread, every call.
  virtual void attach(std::weak_ptr<AppState> appState) = 0;
  virtual void modelNotReady(const ModelStatus& status, const std::optional<engine::adapter::PackActivity>& activity,
                             std::function<void()> retry) = 0;
  virtual void reopenApp(const std::string& app) = 0;
  virtual void undelivered(const std::string& app) = 0;
  virtual void passwordFieldRefused(const std::string& app) = 0;
};

class LoggingNotifier final : public Notifier {
 public:
  void attach(std::weak_ptr<AppState>) override {}
  void modelNotReady(const ModelStatus& status, const std::optional<engine::adapter::PackActivity>& activity,
                     std::function<void()> retry) override;
  void reopenApp(const std::string& app) override;
  void undelivered(const std::string& app) override;
  void passwordFieldRefused(const std::string& app) override;

 private:
  platform::Logger log_{"org.tamsel", "Notifier"};
};

// The twin for tests: each notice as a line ("modelNotReady", "reopenApp Mail", "undelivered Mail",
// "passwordFieldRefused Mail"),
// the state it was given and the last retry action.
class RecordingNotifier final : public Notifier {
 public:
  void attach(std::weak_ptr<AppState> appState) override { attached = std::move(appState); }
  void modelNotReady(const ModelStatus& status, const std::optional<engine::adapter::PackActivity>&,
                     std::function<void()> retryAction) override {
    notices.push_back("modelNotReady");
    lastStatus = status;
    retry = std::move(retryAction);
  }
  void reopenApp(const std::string& app) override { notices.push_back("reopenApp " + app); }
  void undelivered(const std::string& app) override { notices.push_back("undelivered " + app); }
  void passwordFieldRefused(const std::string& app) override { notices.push_back("passwordFieldRefused " + app); }

  std::weak_ptr<AppState> attached;
  std::vector<std::string> notices;
  std::optional<ModelStatus> lastStatus;
  std::function<void()> retry;
};

}  // namespace tamsel::app
