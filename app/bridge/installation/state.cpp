// The state half: the enabled answer and its change notices, the log-out rule, reopening, the
// record of input-method processes, the socket server's hooks and the input-method report.
#include <ctime>
#include <system_error>

#include "app/bridge/installation/input_method_control.h"
#include "platform/async/main_queue.h"
#include "platform/sim/sim_desk_paths.h"

namespace tamsel::app::bridge::installation {

namespace fs = std::filesystem;
using platform::input_sources::InputSourceNotifications::enabledKeyboardInputSourcesChanged;
using platform::input_sources::InputSourceNotifications::enabledNonKeyboardInputSourcesChanged;

namespace {

std::tm utcParts(Date date) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(date));
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  return parts;
}

std::string formatted(Date date, const char* pattern) {
  const std::tm parts = utcParts(date);
  char text[64];
  return std::string(text, std::strftime(text, sizeof text, pattern, &parts));
}

// A date's default text form: "2026-12-17 11:10:00 +0000".
std::string dateDescription(Date date) { return formatted(date, "%Y-%m-%d %H:%M:%S +0000"); }

}  // namespace

std::string isoDateText(Date date) { return formatted(date, "%Y-%m-%dT%H:%M:%SZ"); }

std::string flag(bool value) { return value ? "true" : "false"; }

void InputMethodControl::observeInputMethodState() {
  refreshInputMethodState();
  if (!stateObservers_.empty()) return;
  auto onMain = [actor = environment_.mainActor](std::function<void()> work) {
    actor->executor().post(std::move(work));
  };
  for (std::string_view name : {enabledNonKeyboardInputSourcesChanged, enabledKeyboardInputSourcesChanged}) {
    stateObservers_.push_back(environment_.center->addObserver(
        std::string(name), onMain, [this](const platform::session::Notification&) { refreshInputMethodState(); }));
  }
  watchInputMethodService();
}

bool InputMethodControl::refreshInputMethodState() {
  const auto sources = listSources();
  const bool listedEnabled = std::any_of(sources.begin(), sources.end(), isInputSourceEnabled);
  bool enabled = listedEnabled;
  if (listedEnabled) {
    if (isInputMethodEnabled_) return true;
  } else {
    enabled = lastSetupResult_ && lastSetupResult_->isOn();
    if (enabled == isInputMethodEnabled_) return enabled;
  }
  log("IME STATE: enabled=" + flag(enabled) + " listedEnabled=" + flag(listedEnabled) +
      " lastSetup=" + (lastSetupResult_ ? lastSetupResult_->summary() : std::string("none")) +
      " sources=" + std::to_string(sources.size()));
  isInputMethodEnabled_ = enabled;
  environment_.center->post(InputMethodNotifications::stateChanged);
  return enabled;
}

std::optional<Date> InputMethodControl::loginStartedAt() {
  if (!loginStartedAt_) loginStartedAt_ = environment_.inputSources->loginStartedAt();
  return *loginStartedAt_;
}

bool InputMethodControl::needsLogout() {
  auto enabledAt = environment_.defaults->dateForKey(InputMethodDefaultsKeys::enabledAt);
  if (!enabledAt) return false;
  auto login = loginStartedAt();
  return login && *enabledAt > *login;
}

bool InputMethodControl::needsReopening(const platform::accessibility::RunningApplication& application) const {
  return inputMethodStartedAt_ && application.launchDate < *inputMethodStartedAt_;
}

void InputMethodControl::inputMethodConnected(std::int32_t pid) {
  auto application = environment_.workspace->runningApplication(pid);
  inputMethodStartedAt_ = application ? std::optional<Date>(application->launchDate) : std::nullopt;
  if (connectedPID_ && *connectedPID_ != pid) {
    previousInputMethodExit_ =
        goodbyePID_ && *goodbyePID_ == *connectedPID_
            ? "clean(" + goodbyeReason_.value_or("?") + ", pid " + std::to_string(*connectedPID_) + ")"
            : "unannounced(pid " + std::to_string(*connectedPID_) + ")";
  }
  connectedPID_ = pid;
  log("IME STATE: TamselInput pid=" + std::to_string(pid) + " started " +
      (inputMethodStartedAt_ ? dateDescription(*inputMethodStartedAt_) : std::string("?")) +
      " previousExit=" + previousInputMethodExit_);
}

void InputMethodControl::recordGoodbye(std::int32_t pid, const std::string& reason) {
  goodbyePID_ = pid;
  goodbyeReason_ = reason;
}

std::optional<fs::path> InputMethodControl::installedIMEURL() const {
  if (!environment_.installedIMEURL) return std::nullopt;
  auto descriptor = platform::sim::readInputMethodDescriptor(*environment_.installedIMEURL);
  if (!descriptor) return std::nullopt;
  return fs::path(descriptor->executable).parent_path();
}

void InputMethodControl::restartStale(std::int32_t pid) { environment_.installer->restartStale(pid); }

std::string InputMethodControl::inputMethodReport() {
  auto dateOr = [this](std::string_view key, const std::string& otherwise) {
    auto date = environment_.defaults->dateForKey(key);
    return date ? isoDateText(*date) : otherwise;
  };
  std::error_code error;
  const auto& url = environment_.installedIMEURL;
  const bool exists = url && fs::exists(*url, error);
  auto login = loginStartedAt();
  const auto sources = listSources();
  std::string report;
  report += "Input method bundle: " + (url ? url->string() : std::string("unresolved")) + " \u00B7 exists: " +
            flag(exists) + "\n";
  report += "Last setup result: " + (lastSetupResult_ ? lastSetupResult_->summary() : std::string("none this run")) +
            "\n";
  report += "Experimental force selection at: " + dateOr(InputMethodDefaultsKeys::forceSelectedAt, "never") +
            " (not proof of durable enabled state or inserted text)\n";
  report += "IBus's preload-engines entries: " + std::to_string(tamselRecordEntries()) + "\n";
  report += "Enabled at: " + dateOr(InputMethodDefaultsKeys::enabledAt, "never") + " \u00B7 login at: " +
            (login ? isoDateText(*login) : std::string("?")) + " \u00B7 needs logout: " + flag(needsLogout()) + "\n";
  report += "IBus engines: " + std::to_string(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    report += "\n  [" + std::to_string(i) + "] " + describeInputSource(sources[i]);
  }
  return report;
}

}  // namespace tamsel::app::bridge::installation
