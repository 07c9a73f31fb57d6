#pragma once
// What the state's tests share: a backend the test scripts, and a fixture that builds an AppState
// over it with private defaults stores and recording twins.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/tests/runtime_test_support.h"
#include "app/state/app_state.h"
#include "platform/os/clock.h"
#include "platform/session/user_notifications.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::testing {

// A backend whose snapshot and events the test gives; it records the commands it is sent.
class ScriptedStateBackend final : public DictationRuntimeBackend {
 public:
  RuntimeSnapshot initial;
  std::vector<std::string> commands;  // "setInputEcho on", "reloadActivePack"...
  std::optional<RuntimeCommandError> failure;  // every command fails with it when set

  void send(RuntimeEvent::Value event) { writer_->yield(RuntimeEvent{std::move(event)}); }

  Async<RuntimeAttachment> attach() override {
    auto [events, writer] = platform::async::AsyncStream<RuntimeEvent>::make();
    writer_.emplace(std::move(writer));
    co_return RuntimeAttachment{initial, std::move(events)};
  }
  Async<std::expected<void, RuntimeCommandError>> perform(RuntimeCommand command) override {
    commands.push_back(describe(command));
    if (failure) co_return std::unexpected(*failure);
    co_return std::expected<void, RuntimeCommandError>{};
  }
  Async<std::expected<DictationSession, RuntimeCommandError>> startManagedDictation() override {
    co_return std::unexpected(RuntimeCommandError::notReady("not scripted"));
  }

  static std::string describe(const RuntimeCommand& command) {
    using C = RuntimeCommand;
    const auto& v = command.value;
    auto onOff = [](bool on) { return on ? std::string(" on") : std::string(" off"); };
    if (auto* c = std::get_if<C::SetInputEcho>(&v)) return "setInputEcho" + onOff(c->on);
    if (auto* c = std::get_if<C::SetInputMonitoring>(&v)) return "setInputMonitoring" + onOff(c->on);
    if (auto* c = std::get_if<C::SelectAudioDevice>(&v)) return "selectAudioDevice " + c->uid.value_or("-");
    if (std::holds_alternative<C::RequestMicrophonePermission>(v)) return "requestMicrophonePermission";
    if (std::holds_alternative<C::RequestAccessibilityPermission>(v)) return "requestAccessibilityPermission";
    if (std::holds_alternative<C::ReloadActivePack>(v)) return "reloadActivePack";
    if (std::holds_alternative<C::SwitchPack>(v)) return "switchPack";
    return "other";
  }

 private:
  std::optional<platform::async::AsyncStream<RuntimeEvent>::Continuation> writer_;
};

// The grants as the runtime reports them into the state's readiness.
inline void grant(AppState& state, MicrophoneAuthorization microphone, bool trusted) {
  RuntimeReadiness readiness = state.serviceReadiness();
  readiness.microphoneAuthorization = microphone;
  readiness.accessibilityTrust = trusted ? AccessibilityTrust::trusted : AccessibilityTrust::notTrusted;
  state.setServiceReadiness(readiness);
}

class StateFixture : public ::testing::Test {
 protected:
  static constexpr const char* sharedSuite = "group.org.tamsel.test";
  static constexpr const char* standardSuite = "org.tamsel.Tamsel";

  std::shared_ptr<platform::UserDefaults> openSuite(const char* name) {
    auto suite = platform::UserDefaults::openIn(folder.path(), name, clock);
    EXPECT_TRUE(suite.has_value());
    return *suite;
  }

  // A state over the two stores (or the standard one alone when `withShared` is false).
  std::shared_ptr<AppState> makeState(bool withShared = true) {
    return AppState::make({.runtime = facade,
                           .main = driven.main,
                           .notifications = notifications,
                           .clock = clock,
                           .standardDefaults = standard,
                           .sharedDefaults = withShared ? shared : nullptr,
                           .navigator = navigator,
                           .pages = pages,
                           .lessons = lessons,
                           .modelReadyNotification = modelReady,
                           .canary = canary,
                           .catalog = catalog,
                           .textLog = [this](std::string_view line) { textLines.emplace_back(line); },
                           .scratchpad = scratchpad,
                           .journal = journal,
                           .indicator = realIndicator ? realIndicator : &indicator,
                           .parkedOverlay = &overlay,
                           .preferredLanguages = [] { return std::vector<std::string>{"en"}; },
                           .permissions = &permissions,
                           .inputMethod = &inputMethod,
                           .onboarding = &onboarding,
                           .notifier = &notifier,
                           .syncedSettings = synced,
                           .keyboardHasFn = keyboardHasFn});
  }

  platform::testing::TempFolder folder{"app-state"};
  platform::ManualClock clock;
  DrivenMain driven;
  platform::session::RecordingNotificationCenter notifications;
  std::shared_ptr<ScriptedStateBackend> backend = std::make_shared<ScriptedStateBackend>();
  std::shared_ptr<RuntimeFacade> facade = std::make_shared<RuntimeFacade>(backend, driven.main, notifications);
  std::shared_ptr<platform::UserDefaults> shared = openSuite(sharedSuite);
  std::shared_ptr<platform::UserDefaults> standard = openSuite(standardSuite);
  SettingsNavigator navigator;
  RecordingPagesOpener pages;
  // The real lessons over the standard store; "LESSON: " lines go to textLines.
  Lessons lessons{{.standard = *standard,
                   .main = driven.main.executor(),
                   .clock = clock,
                   .textLog = [this](std::string_view line) { textLines.emplace_back(line); },
                   .openMainWindow = [this](std::string_view reason) { lessonWindows.emplace_back(reason); }}};
  // The main window's openings asked by the lessons and the model-ready notification.
  std::vector<std::string> lessonWindows;
  platform::session::RecordingUserNotifications userNotifications;
  ModelReadyNotification modelReady{{.notifications = userNotifications,
                                     .main = driven.main.executor(),
                                     .textLog = [this](std::string_view line) { textLines.emplace_back(line); },
                                     .openMainWindow = [this](std::string_view reason) { lessonWindows.emplace_back(reason); }}};
  bool canary = false;
  // The input devices' channels; none unless a test sets it before makeState.
  const capture::DeviceCatalog* catalog = nullptr;
  // The Scratchpad's file; none unless a test sets it before makeState.
  const ScratchpadFile* scratchpad = nullptr;
  // The texts awaiting delivery; none unless a test sets it before makeState.
  const bridge::DeliveryJournal* journal = nullptr;
  // A laptop's keyboard with an Fn key the desktop reports, when a test sets it before makeState; by
  // default a PC keyboard without one.
  bool keyboardHasFn = false;
  // The synced settings the state tells of language changes; none unless a test sets them.
  std::shared_ptr<SyncedSettings> synced;
  RecordingDictationIndicator indicator;
  // The pill the state drives instead of the twin, when a test sets it before makeState.
  DictationIndicatorController* realIndicator = nullptr;
  RecordingParkedOverlay overlay;
  FixedPermissionReads permissions;
  FixedInputMethodStatus inputMethod;
  RecordingOnboardingController onboarding;
  RecordingNotifier notifier;
  std::vector<std::string> textLines;
};

// Records which fields the change signal reported.
struct FieldLog {
  explicit FieldLog(AppState& state) {
    state.changes().observe([this](AppStateField field) { fields.push_back(field); });
  }
  int count(AppStateField field) const { return static_cast<int>(std::ranges::count(fields, field)); }
  std::vector<AppStateField> fields;
};

}  // namespace tamsel::app::testing
