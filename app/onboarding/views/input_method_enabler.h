#pragma once
// InputMethodEnabler: the setup's side of turning the input method on. The explicit request (the
// row's button), the watch that notices the input method becoming usable (re-registering once when
// the system lists it while this process sees it off, then relaunching at most once per login) and
// the state the row draws from. One per setup showing; everything on the main thread.
#include <functional>
#include <optional>
#include <string_view>

#include "app/bridge/installation/tamsel_input_setup_result.h"
#include "app/onboarding/app_relaunch.h"
#include "app/onboarding/views/input_method_setup.h"
#include "platform/async/task.h"
#include "platform/defaults/user_defaults.h"
#include "platform/os/clock.h"

namespace tamsel::app::onboarding_views {

// What the setup asks of the input-method client.
class SetupInputMethod {
 public:
  virtual ~SetupInputMethod() = default;
  virtual platform::async::Async<TamselInputSetupResult> ensureIMERegistered(bool allowForce) = 0;
  virtual bool refreshInputMethodState() = 0;
  // Whether the desktop's registry names Tamsel's engine as the one in use (IBus's global engine):
  // what the step's "On" stands for, asked afresh each time.
  virtual bool engineNamed() = 0;
  // Whether the desktop asks its user before it turns an input method on (IBus never does).
  virtual bool desktopAsksToAllow() = 0;
  // The input method's entries among the enabled input sources.
  virtual platform::async::Async<int> tamselRecordEntries() = 0;
  virtual std::optional<Date> loginStartedAt() = 0;
};

class InputMethodEnabler {
 public:
  struct Services {
    platform::async::Executor main;
    platform::Clock& clock;  // the watch's rounds
    SetupInputMethod& inputMethod;
    AppRelaunch& relaunch;
    platform::UserDefaults& standard;  // "inputMethod.staleRestartAt"
    std::function<Date()> wallNow;
    std::function<std::optional<Date>()> bootedAt;
    std::function<void(std::string_view)> textLog;
    std::function<void(std::string_view)> openMainWindow;
    // Whether the permissions step is still the one on screen.
    std::function<bool()> onPermissionsStep;
    // Any of the row's inputs changed.
    std::function<void()> changed;
  };
  explicit InputMethodEnabler(Services services) : s_(std::move(services)) {}
  ~InputMethodEnabler() { stop(); }
  InputMethodEnabler(const InputMethodEnabler&) = delete;
  InputMethodEnabler& operator=(const InputMethodEnabler&) = delete;

  // Entering the permissions step: the state read afresh, then the watch. Enabled (the step's "On")
  // means the desktop's registry has Tamsel's engine in use; a result of a failed request stays
  // shown until it does.
  void entered();
  // Leaving it: the watch and any request cancelled.
  void stop();
  void enableIME();
  void inputMethodBecame(bool enabled);
  void restartForStaleInputSources(const TamselInputSetupResult& result);

  bool enabled() const { return enabled_; }
  bool desktopAsksToAllow() const { return s_.inputMethod.desktopAsksToAllow(); }
  bool enabling() const { return enabling_; }
  const std::optional<TamselInputSetupResult>& result() const { return result_; }
  const std::optional<platform::Clock::Instant>& enablingSince() const { return enablingSince_; }

 private:
  bool isOn() const;
  platform::async::Async<void> request();
  platform::async::Async<void> watch();
  void log(const std::string& line) const;
  void changed() const;

  Services s_;
  bool enabled_ = false;
  bool enabling_ = false;
  std::optional<TamselInputSetupResult> result_;
  std::optional<platform::Clock::Instant> enablingSince_;
  std::optional<platform::async::Task<void>> task_;
  std::optional<platform::async::Task<void>> watch_;
};

}  // namespace tamsel::app::onboarding_views

namespace tamsel::app::bridge::installation {
class InputMethodControl;
}

namespace tamsel::app::onboarding_views {

// The application's input-method client.
class ControlSetupInputMethod final : public SetupInputMethod {
 public:
  explicit ControlSetupInputMethod(bridge::installation::InputMethodControl& control) : control_(control) {}
  platform::async::Async<TamselInputSetupResult> ensureIMERegistered(bool allowForce) override;
  bool refreshInputMethodState() override;
  bool engineNamed() override;
  bool desktopAsksToAllow() override;
  platform::async::Async<int> tamselRecordEntries() override;
  std::optional<Date> loginStartedAt() override;

 private:
  bridge::installation::InputMethodControl& control_;
};

}  // namespace tamsel::app::onboarding_views
