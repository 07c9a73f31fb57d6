#pragma once
// What the application state asks of the input-method client (TamselInputClient) when it checks
// the setup: the cached enabled flag, a fresh read of it, and whether a log-out is still needed.
namespace tamsel::app::bridge::installation {
class InputMethodControl;
}

namespace tamsel::app {

class InputMethodStatus {
 public:
  virtual ~InputMethodStatus() = default;
  // The flag as last read; no query.
  virtual bool isInputMethodEnabled() const = 0;
  // Reads the flag afresh from the input sources and gives it.
  virtual bool refreshInputMethodState() = 0;
  virtual bool needsLogout() = 0;
};

// The application's client.
class ControlInputMethodStatus final : public InputMethodStatus {
 public:
  explicit ControlInputMethodStatus(bridge::installation::InputMethodControl& control) : control_(control) {}
  bool isInputMethodEnabled() const override;
  bool refreshInputMethodState() override;
  bool needsLogout() override;

 private:
  bridge::installation::InputMethodControl& control_;
};

// The twin for tests: the cached flag, what a fresh read finds (counted) and the log-out rule.
class FixedInputMethodStatus final : public InputMethodStatus {
 public:
  bool isInputMethodEnabled() const override { return enabled; }
  bool refreshInputMethodState() override {
    ++refreshes;
    enabled = enabledWhenRefreshed;
    return enabled;
  }
  bool needsLogout() override { return logoutNeeded; }

  bool enabled = true;
  bool enabledWhenRefreshed = true;
  bool logoutNeeded = false;
  int refreshes = 0;
};

}  // namespace tamsel::app
