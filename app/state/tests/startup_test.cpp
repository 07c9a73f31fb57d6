// The state's start-up and its one-off signals: the setup check at launch and on a refused dictation,
// the permission re-check on activation, the coordinator's notices, the Scratchpad and the pack
// commands whose failures are only logged.
#include "app/state/tests/state_test_support.h"

#include <chrono>
#include <thread>

#include "platform/accessibility/accessibility_memory.h"
#include "platform/audio_device/audio_device_catalog.h"
#include "platform/audio_device/memory_audio_devices.h"
#include "platform/sim/desk_world.h"

namespace tamsel::app::testing {
namespace {

using Strings = std::vector<std::string>;
using Step = OnboardingStep;

class StartupTest : public StateFixture {
 protected:
  void SetUp() override {
    state = makeState();
    textLines.clear();  // the settings' load
  }
  Strings linesStartingWith(std::string_view head) const {
    Strings found;
    for (const auto& line : textLines)
      if (line.starts_with(head)) found.push_back(line);
    return found;
  }
  void post(std::string_view name, platform::session::UserInfo userInfo = {}) {
    notifications.post(name, std::move(userInfo));
    driven.settle();
  }

  std::shared_ptr<AppState> state;
};

TEST_F(StartupTest, TheSetupOpensAtTheStepThePermissionsAndTheOnboardingCallFor) {
  struct Case {
    const char* name;
    MicrophoneAuthorization microphone;
    bool trusted, enabled, enabledWhenRefreshed, logout, completed;
    Step reached;
    std::optional<Step> opened;
  };
  using M = MicrophoneAuthorization;
  const Case cases[] = {
      {"everything granted, onboarding completed", M::authorized, true, true, true, false, true, Step::welcome, std::nullopt},
      {"granted, onboarding at languages", M::authorized, true, true, true, false, false, Step::languages, Step::languages},
      {"granted, onboarding at its last step", M::authorized, true, true, true, false, false, Step::logout, Step::logout},
      {"microphone denied, completed", M::denied, true, true, true, false, true, Step::welcome, Step::permissions},
      {"microphone not asked yet, completed", M::notDetermined, true, true, true, false, true, Step::welcome, Step::permissions},
      {"not trusted, completed", M::authorized, false, true, true, false, true, Step::welcome, Step::permissions},
      {"not trusted, onboarding at welcome", M::authorized, false, true, true, false, false, Step::welcome, Step::welcome},
      {"input method found enabled by a fresh read", M::authorized, true, false, true, false, true, Step::welcome, std::nullopt},
      {"input method not enabled, completed", M::authorized, true, false, false, false, true, Step::welcome, Step::permissions},
      {"log-out pending, completed", M::authorized, true, true, true, true, true, Step::welcome, Step::logout},
      {"log-out pending, onboarding at dictationKey", M::authorized, true, true, true, true, false, Step::dictationKey,
       Step::dictationKey},
      {"denied and log-out pending, onboarding at dictationKey", M::denied, true, true, true, true, false, Step::dictationKey,
       Step::permissions},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    permissions.microphone = c.microphone;
    permissions.trusted = c.trusted;
    inputMethod.enabled = c.enabled;
    inputMethod.enabledWhenRefreshed = c.enabledWhenRefreshed;
    inputMethod.refreshes = 0;
    inputMethod.logoutNeeded = c.logout;
    state->setOnboardingCompleted(c.completed);
    state->setOnboardingReached(c.reached);
    onboarding.presented.clear();
    textLines.clear();

    state->checkPermissions("launch");
    EXPECT_EQ(inputMethod.refreshes, c.enabled ? 0 : 1) << "a fresh read only when the cached flag is off";
    if (!c.opened) {
      EXPECT_TRUE(onboarding.presented.empty());
      EXPECT_TRUE(textLines.empty()) << textLines.front();
      continue;
    }
    EXPECT_EQ(onboarding.presented, std::vector<Step>{*c.opened});
    EXPECT_EQ(textLines, Strings{"SETUP: launch: opening at " + std::string(name(*c.opened))});
  }
}

TEST_F(StartupTest, TheLaunchCheckRunsAfterTheStartUpAndARefusedDictationChecksAgain) {
  permissions.microphone = MicrophoneAuthorization::denied;
  state->setOnboardingCompleted(true);
  state->beginStartup();
  EXPECT_EQ(textLines, Strings{"attaching to the in-process runtime"});
  EXPECT_TRUE(onboarding.presented.empty()) << "the check waits for the next turn of the main queue";
  driven.settle();
  EXPECT_EQ(onboarding.presented, std::vector<Step>{Step::permissions});
  EXPECT_EQ(linesStartingWith("SETUP: "), Strings{"SETUP: launch: opening at permissions"});

  post("org.tamsel.inputMethodNeedsApproval");
  EXPECT_EQ(linesStartingWith("SETUP: ").back(), "SETUP: a dictation could not start: opening at permissions");
  EXPECT_EQ(onboarding.presented.size(), 2u);
}

TEST_F(StartupTest, ActivationReadsThePermissionsAfreshAndLogsOnlyAChange) {
  RuntimeReadiness readiness;
  readiness.imeInstalled = true;
  state->setServiceReadiness(readiness);
  permissions.microphone = MicrophoneAuthorization::notDetermined;
  permissions.trusted = false;
  post(AppState::didBecomeActiveNotification);
  EXPECT_EQ(textLines, Strings{"SETUP: app active: microphone notDetermined, accessibility notTrusted"});

  permissions.microphone = MicrophoneAuthorization::authorized;  // granted meanwhile
  permissions.trusted = true;
  FieldLog fields(*state);
  post(AppState::didBecomeActiveNotification);
  EXPECT_EQ(state->serviceReadiness().microphoneAuthorization, MicrophoneAuthorization::authorized);
  EXPECT_EQ(state->serviceReadiness().accessibilityTrust, AccessibilityTrust::trusted);
  EXPECT_TRUE(state->serviceReadiness().imeInstalled) << "the input method's facts are kept";
  EXPECT_EQ(textLines.back(), "SETUP: app active: microphone authorized, accessibility trusted");
  EXPECT_EQ(fields.count(AppStateField::serviceReadiness), 1);

  post(AppState::didBecomeActiveNotification);
  EXPECT_EQ(textLines.size(), 2u) << "no change, no line";
  EXPECT_TRUE(onboarding.presented.empty()) << "a recheck opens nothing";
}

TEST_F(StartupTest, UndeliveredTextIsTrimmedAndJoinedInTheScratchpad) {
  state->keepUndelivered("  hello\n", "Mail");
  EXPECT_EQ(state->scratchpadText(), "hello");
  EXPECT_EQ(textLines, Strings{"UNDELIVERED: kept len=5 from Mail in the Scratchpad"});
  EXPECT_EQ(notifier.notices, Strings{"undelivered Mail"});

  // Through the coordinator's notice, without an application name; UTF-16 units are counted.
  post(AppState::dictationUndeliveredNotification, {{"text", "\u00a0wörld 😀\u2028"}});
  EXPECT_EQ(state->scratchpadText(), "hello\n\nwörld 😀");
  EXPECT_EQ(textLines.back(), "UNDELIVERED: kept len=8 from that app in the Scratchpad");
  EXPECT_EQ(notifier.notices.back(), "undelivered that app");

  const auto before = textLines.size();
  state->keepUndelivered(" \n\t ", "Mail");
  post(AppState::dictationUndeliveredNotification, {{"app", "Mail"}});  // no text
  EXPECT_EQ(state->scratchpadText(), "hello\n\nwörld 😀");
  EXPECT_EQ(textLines.size(), before);
  EXPECT_EQ(notifier.notices.size(), 2u);
}

TEST_F(StartupTest, NoticesOfTheCoordinatorAndTheInputMethod) {
  post(AppState::inputMethodNeedsAppRelaunchNotification);
  post(AppState::inputMethodNeedsAppRelaunchNotification, {{"app", "Terminal"}});
  EXPECT_EQ(notifier.notices, (Strings{"reopenApp that app", "reopenApp Terminal"}));

  post(AppState::passwordFieldRefusedNotification, {{"app", "Mail"}});
  EXPECT_EQ(notifier.notices.back(), "passwordFieldRefused Mail");

  state->setModelStatus(ModelStatus::loading());
  post(AppState::modelNotReadyNotification);
  EXPECT_EQ(notifier.notices.back(), "modelNotReady");
  EXPECT_EQ(notifier.lastStatus, ModelStatus::loading());
  ASSERT_TRUE(notifier.retry);
  notifier.retry();
  driven.settle();
  EXPECT_EQ(backend->commands, Strings{"reloadActivePack"}) << "the retry reloads the active pack";

  inputMethod.enabled = true;
  post("org.tamsel.inputMethodStateChanged");
  EXPECT_TRUE(state->inputMethodEnabled());
  EXPECT_EQ(inputMethod.refreshes, 0) << "the cached flag, no fresh query";
}

TEST_F(StartupTest, AFailedPackCommandIsOnlyLogged) {
  backend->failure = RuntimeCommandError::notReady("no model");
  state->loadModelAtStartup();
  state->switchPack();
  driven.settle();
  EXPECT_EQ(backend->commands, (Strings{"reloadActivePack", "switchPack"})) << "sent once each, never retried";
  const std::string why = backend->failure->description();
  EXPECT_EQ(textLines, (Strings{"SERVICE: failed to reload active pack: " + why, "SERVICE: pack switch: " + why}));
  EXPECT_TRUE(notifier.notices.empty());
  EXPECT_TRUE(onboarding.presented.empty());

  backend->failure.reset();
  state->loadModelAtStartup();
  driven.settle();
  EXPECT_EQ(textLines.size(), 2u) << "success is not logged";
}

TEST_F(StartupTest, ObserversHoldTheStateWeakly) {
  EXPECT_EQ(notifier.attached.lock(), state) << "registered with the notices at start-up";
  std::weak_ptr<AppState> weak = state;
  state.reset();
  EXPECT_TRUE(weak.expired()) << "nothing the state installed keeps it alive";
  for (std::string_view name : {AppState::modelNotReadyNotification, AppState::inputMethodNeedsAppRelaunchNotification,
                                AppState::dictationUndeliveredNotification, AppState::didBecomeActiveNotification,
                                AppState::passwordFieldRefusedNotification,
                                std::string_view("org.tamsel.inputMethodNeedsApproval"),
                                std::string_view("org.tamsel.inputMethodStateChanged")})
    post(name, {{"text", "hello"}, {"app", "Mail"}});
  EXPECT_TRUE(notifier.notices.empty());
  EXPECT_TRUE(onboarding.presented.empty());
  EXPECT_TRUE(textLines.empty());
}

TEST_F(StartupTest, ALaunchCheckQueuedBeforeTheStateWentDoesNothing) {
  permissions.microphone = MicrophoneAuthorization::denied;
  state->beginStartup();
  state.reset();
  driven.settle();
  EXPECT_TRUE(onboarding.presented.empty());
}

// On the desktop: trust is the desktop's flag, and the microphone counts as authorised while its
// capture device opens.
TEST(DesktopPermissionReadsTest, TrustIsTheDesktopsFlagAndTheMicrophoneWhetherItOpens) {
  platform::ManualClock clock;
  platform::sim::DeskWorld world(clock);
  constexpr std::int32_t pid = 4242;
  platform::accessibility::AccessibilityMemory accessibility(world, pid);
  auto backend = std::make_unique<platform::MemoryAudioDevices>(clock);
  auto* memory = backend.get();
  std::vector<std::unique_ptr<platform::AudioDeviceBackend>> backends;
  backends.push_back(std::move(backend));
  const platform::AudioDeviceCatalog devices(std::move(backends));
  const DesktopPermissionReads reads(accessibility, devices);

  EXPECT_EQ(reads.microphoneAuthorization(), MicrophoneAuthorization::denied) << "no device to open";
  platform::AudioDevice mic;
  mic.uid = "mic";
  mic.name = "Microphone";
  mic.inputChannels = 1;
  mic.nominalSampleRate = 48000;
  memory->setDevices({{mic}, "mic"});
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!devices.snapshot().find("mic") && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
  EXPECT_EQ(reads.microphoneAuthorization(), MicrophoneAuthorization::authorized);
  EXPECT_EQ(memory->startedStreams("mic"), 0u) << "opened, never started";

  world.setTrusted(pid, false);
  EXPECT_FALSE(reads.isProcessTrusted());
  world.setTrusted(pid, true);
  EXPECT_TRUE(reads.isProcessTrusted());
}

}  // namespace
}  // namespace tamsel::app::testing
