#include "app/onboarding/views/input_method_enabler.h"

#include <chrono>
#include <string>

#include "platform/async/cancellation.h"
#include "platform/async/sleep.h"

namespace tamsel::app::onboarding_views {

using platform::async::Async;

void InputMethodEnabler::log(const std::string& line) const {
  if (s_.textLog) s_.textLog(line);
}

void InputMethodEnabler::changed() const {
  if (s_.changed) s_.changed();
}

bool InputMethodEnabler::isOn() const { return s_.inputMethod.refreshInputMethodState() && s_.inputMethod.engineNamed(); }

void InputMethodEnabler::entered() {
  enabled_ = isOn();
  if (enabled_) result_ = TamselInputSetupResult::on();
  if (watch_) watch_->cancel();
  watch_ = platform::async::spawn(s_.main, watch());
  changed();
}

void InputMethodEnabler::stop() {
  if (watch_) watch_->cancel();
  if (task_) task_->cancel();
  watch_.reset();
  task_.reset();
  enabling_ = false;
  enablingSince_.reset();
}

void InputMethodEnabler::enableIME() {
  if (task_) task_->cancel();
  if (watch_) watch_->cancel();
  watch_.reset();
  result_.reset();
  enabling_ = true;
  enablingSince_ = s_.clock.now();
  task_ = platform::async::spawn(s_.main, request());
  changed();
}

Async<void> InputMethodEnabler::request() {
  if (platform::async::isCancelled()) co_return;
  log("IME CONSENT: explicit input-method enable button");
  const TamselInputSetupResult result = co_await s_.inputMethod.ensureIMERegistered(false);
  if (platform::async::isCancelled() || !s_.onPermissionsStep()) co_return;
  task_.reset();
  enabling_ = false;
  enablingSince_.reset();
  if (result.isCancelled()) {
    changed();
    co_return;
  }
  const bool enabled = isOn();
  log("ONBOARDING: input method " + result.summary() + "; enabled=" + (enabled ? "true" : "false"));
  result_ = result;
  inputMethodBecame(enabled);
  changed();
}

void InputMethodEnabler::inputMethodBecame(bool enabled) {
  // The registry's word on its engine, not the list of enabled sources alone.
  if (enabled && !s_.inputMethod.engineNamed()) enabled = false;
  const bool was = enabled_;
  enabled_ = enabled;
  if (enabled) {
    result_ = TamselInputSetupResult::on();
    if (!was && s_.openMainWindow) s_.openMainWindow("setup: Tamsel Input on");
  }
  changed();
}

Async<void> InputMethodEnabler::watch() {
  int listedButOff = 0;
  while (!platform::async::isCancelled() && !enabled_) {
    (void)co_await platform::async::sleep(std::chrono::seconds(2), s_.clock);
    if (platform::async::isCancelled() || enabling_) continue;
    if (s_.inputMethod.refreshInputMethodState()) {
      if (s_.inputMethod.engineNamed()) {
        log("ONBOARDING: watch: Tamsel Input on");
        inputMethodBecame(true);
        co_return;
      }
      // Enabled, but IBus uses another engine: the row's button asks IBus again.
      listedButOff = 0;
      continue;
    }
    const int entries = co_await s_.inputMethod.tamselRecordEntries();
    if (platform::async::isCancelled() || !s_.onPermissionsStep()) co_return;
    if (entries <= 0) {
      listedButOff = 0;
      continue;
    }
    log("ONBOARDING: watch: " + std::to_string(entries) + (entries == 1 ? " entry" : " entries") +
        " listed, this process sees it off (" + std::to_string(listedButOff + 1) + ")");
    if (listedButOff == 0) {
      listedButOff = 1;
      continue;
    }
    enabling_ = true;
    changed();
    const TamselInputSetupResult result = co_await s_.inputMethod.ensureIMERegistered(false);
    if (platform::async::isCancelled() || !s_.onPermissionsStep()) co_return;
    enabling_ = false;
    result_ = result;
    if (result.isOn())
      inputMethodBecame(isOn());
    else
      restartForStaleInputSources(result);
    changed();
    co_return;
  }
}

void InputMethodEnabler::restartForStaleInputSources(const TamselInputSetupResult& result) {
  const std::optional<Date> last = s_.standard.dateForKey(staleRestartKey);
  if (!relaunchAllowed(last, s_.inputMethod.loginStartedAt(), s_.bootedAt ? s_.bootedAt() : std::nullopt)) {
    log("ONBOARDING: watch: listed, still off after a restart this login (" + result.summary() + "); not restarting again");
    return;
  }
  log("ONBOARDING: watch: listed, this process sees it off (" + result.summary() + "); restarting Tamsel");
  (void)s_.standard.set(s_.wallNow(), staleRestartKey);
  (void)s_.standard.flush();
  s_.relaunch.restart();
}

}  // namespace tamsel::app::onboarding_views

#include "app/bridge/installation/input_method_control.h"

namespace tamsel::app::onboarding_views {

Async<TamselInputSetupResult> ControlSetupInputMethod::ensureIMERegistered(bool allowForce) {
  co_return co_await control_.ensureIMERegistered(allowForce);
}

bool ControlSetupInputMethod::refreshInputMethodState() { return control_.refreshInputMethodState(); }

bool ControlSetupInputMethod::engineNamed() { return control_.engineNamed(); }

bool ControlSetupInputMethod::desktopAsksToAllow() { return control_.desktopAsksToAllow(); }

// The registry is a small file here: read at once rather than off the main thread.
Async<int> ControlSetupInputMethod::tamselRecordEntries() { co_return control_.tamselRecordEntries(); }

std::optional<Date> ControlSetupInputMethod::loginStartedAt() { return control_.loginStartedAt(); }

}  // namespace tamsel::app::onboarding_views
