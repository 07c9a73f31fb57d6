#pragma once
// InputMethodControl: the application's controller of TamselInput as a text input source (the
// static half of TamselInputClient). Setup and activation: registering the installed input method
// with the desktop's registry, enabling, launching and selecting it, and waiting for its socket.
// State: whether it is enabled (following the registry's change notices), the log-out rule,
// whether an application was opened before the running input method, how the previous input
// method ended, the selection sub-command run in a fresh process, and the input-method report.
// It fills the socket server's installation hooks.
//
// Everything but restartStale runs on the main actor; the setup's synchronous steps (listing,
// installing, the fresh selection process for up to 10 s) occupy it while they run.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge/input_method_hooks.h"
#include "app/bridge/installation/input_method_installer.h"
#include "app/bridge/installation/tamsel_input_setup_result.h"
#include "app/bridge/tamsel_ipc_server.h"
#include "platform/accessibility/workspace.h"
#include "platform/async/async.h"
#include "platform/async/main_actor.h"
#include "platform/async/task.h"
#include "platform/defaults/user_defaults.h"
#include "platform/input_sources/input_sources.h"
#include "platform/session/notification_center.h"

namespace tamsel::app::bridge::installation {

using platform::input_sources::InputSource;
using Date = std::chrono::system_clock::time_point;

namespace InputMethodNotifications {
inline constexpr std::string_view needsApproval = "org.tamsel.inputMethodNeedsApproval";
inline constexpr std::string_view stateChanged = "org.tamsel.inputMethodStateChanged";
}  // namespace InputMethodNotifications

namespace InputMethodDefaultsKeys {
inline constexpr std::string_view enabledAt = "inputMethod.enabledAt";
inline constexpr std::string_view forceSelectedAt = "inputMethod.forceSelectedAt";
}  // namespace InputMethodDefaultsKeys

class InputMethodControl final : public InputMethodHooks {
 public:
  struct Environment {
    platform::async::MainActor* mainActor = nullptr;
    platform::Clock* clock = nullptr;  // every wait of the setup
    platform::input_sources::InputSources* inputSources = nullptr;
    platform::accessibility::Workspace* workspace = nullptr;  // launch dates of running applications
    platform::session::NotificationCenter* center = nullptr;  // the process's own centre
    std::shared_ptr<platform::UserDefaults> defaults;         // the standard suite
    std::shared_ptr<InputMethodInstaller> installer;          // this installation's TamselInput
    std::shared_ptr<InputMethodInstaller> systemInstaller;    // the system-wide installation's, if any
    // The registration descriptor in the user's registry folder; none when that is unresolved.
    std::optional<std::filesystem::path> installedIMEURL;
    std::string bundleID;                  // tamselBundleID
    std::filesystem::path executable;      // this program, for the selection in a fresh process
    std::function<void(std::string_view line)> log;  // one "APP" line of the text log
  };

  static constexpr std::chrono::seconds activationTimeout{5};
  static constexpr std::chrono::seconds freshSelectionTimeout{10};
  static constexpr std::string_view selectCommand = "input-method-select";

  explicit InputMethodControl(Environment environment);
  ~InputMethodControl() override;
  // The socket server whose channel the setup waits for (held weakly: the server holds the hooks).
  void attachServer(std::weak_ptr<TamselIPCServer> server) { server_ = std::move(server); }

  // --- Setup and activation ---------------------------------------------------------------------
  // Before a dictation: registers and selects an already enabled input method and waits up to 5 s
  // for its connection; never installs or enables. True when it is connected.
  platform::async::Async<bool> activate();
  // The full setup of onboarding and the reconnect button; stores its outcome unless cancelled.
  platform::async::Async<TamselInputSetupResult> ensureIMERegistered(bool allowForce);
  // The routine both share.
  platform::async::Async<TamselInputSetupResult> ensureIMERegisteredAt(std::filesystem::path at, bool enableIfNeeded,
                                                                       bool allowForce);
  // Waits, a second at a time and until cancelled, for the input method to be listed as enabled:
  // a source that reports enabled (with `checkSources`) or more enabled entries than `above`.
  platform::async::Async<bool> waitForEnabledRecord(int above, bool checkSources);
  // Polls for the socket's channel every 0.1 s until `timeout` has passed.
  platform::async::Async<bool> waitForIMEReady(platform::Clock::Duration timeout);
  // The registry's enabled entries of the input method (-1 when unreadable).
  int tamselRecordEntries() const;
  // Whether the registry's source in use (IBus's global engine) is this input method's, asked afresh.
  bool engineNamed() const;
  // The registry's source in use, empty for none.
  std::string engineInUse() const;
  bool desktopAsksToAllow() const { return environment_.inputSources->asksBeforeEnabling(); }
  std::vector<InputSource> listSources() const;
  static bool isInputSourceEnabled(const InputSource& source) { return source.enabled; }
  void logInputSource(const InputSource& source, std::size_t index) const;
  void launchTamselInputIfNeeded(const std::filesystem::path& at);
  bool installFromSystemCopy(const std::filesystem::path& to);

  // --- State ------------------------------------------------------------------------------------
  void observeInputMethodState();
  // Registers and selects the input method again once the framework's service answers after it
  // ended (an IBus daemon restarted); part of observeInputMethodState.
  void watchInputMethodService();
  static constexpr std::chrono::milliseconds serviceRecheckInterval{500};
  bool refreshInputMethodState();
  bool needsLogout();
  bool needsReopening(const platform::accessibility::RunningApplication& application) const;
  std::optional<Date> loginStartedAt();
  // Runs this program with the selection sub-command; (-1, why) when it cannot run, (-2, "timed
  // out") after 10 s.
  std::pair<std::int32_t, std::string> selectInFreshProcess();
  TamselInputSetupResult finishSelection(TamselInputSetupResult result, bool forced) const;
  std::string inputMethodReport();

  bool isInputMethodEnabled() const { return isInputMethodEnabled_; }
  const std::optional<TamselInputSetupResult>& lastSetupResult() const { return lastSetupResult_; }
  std::optional<std::uint64_t> activatedGeneration() const { return activatedGeneration_; }
  void clearActivatedGeneration() { activatedGeneration_.reset(); }
  bool consentUnanswered() const { return consentUnanswered_; }
  std::optional<Date> inputMethodStartedAt() const { return inputMethodStartedAt_; }
  const std::string& previousInputMethodExit() const { return previousInputMethodExit_; }

  // --- The socket server's hooks ----------------------------------------------------------------
  // The folder of the program the registration names (its "tamsel-info.json" names its build).
  std::optional<std::filesystem::path> installedIMEURL() const override;
  void restartStale(std::int32_t pid) override;
  void inputMethodConnected(std::int32_t pid) override;
  void recordGoodbye(std::int32_t pid, const std::string& reason) override;

 private:
  void log(const std::string& line) const { environment_.log(line); }
  bool connected() const;
  void recordEnabledNow();
  void rememberActivation();
  platform::async::Async<TamselInputSetupResult> selectionStage();
  platform::async::Async<void> registerAgainOnReturn();

  Environment environment_;
  std::weak_ptr<TamselIPCServer> server_;
  std::optional<TamselInputSetupResult> lastSetupResult_;
  std::optional<std::uint64_t> activatedGeneration_;
  bool consentUnanswered_ = false;
  bool isInputMethodEnabled_ = false;
  std::vector<platform::session::ObserverToken> stateObservers_;
  std::optional<platform::async::Task<void>> serviceWatch_;
  std::optional<Date> inputMethodStartedAt_;
  std::optional<std::optional<Date>> loginStartedAt_;  // computed once
  std::optional<std::int32_t> connectedPID_;
  std::optional<std::int32_t> goodbyePID_;
  std::optional<std::string> goodbyeReason_;
  std::string previousInputMethodExit_ = "none";
};

// The `input-method-select` sub-command: nothing unless the second argument asks for it; otherwise
// selects the first select-capable source of `bundleID`, writes one line to `out` and answers the
// exit status (0 selected, 1 the selection failed, 3 no select-capable source).
std::optional<std::int32_t> runSelectCommandIfRequested(std::span<const std::string> arguments,
                                                        platform::input_sources::InputSources& sources,
                                                        std::string_view bundleID, std::ostream& out);

// The log's line of a registration's status: what became of the IBus component, said only when so.
std::string registeredLine(std::int32_t status);

// "id=<id> enabled=<b> enableCapable=<b> selectCapable=<b> selected=<b>", as the log and the
// report describe a source.
std::string describeInputSource(const InputSource& source);

// ISO 8601 in UTC, whole seconds: "2026-12-17T11:10:00Z".
std::string isoDateText(Date date);

// A flag as the input-method log and report write it: "true" or "false".
std::string flag(bool value);

}  // namespace tamsel::app::bridge::installation
