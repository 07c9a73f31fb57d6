// The runtime's snapshots projected into the state through a started facade, and liveSession.
#include "app/state/tests/state_test_support.h"

namespace tamsel::app::testing {
namespace {

using Strings = std::vector<std::string>;
using S = DictationSessionState;
using E = RuntimeEvent;

DictationSession at(std::uint8_t n, DictationSessionState state, std::optional<float> level = std::nullopt) {
  return {sid(n), state, std::nullopt, std::nullopt, level, std::nullopt};
}
DictationSession presented(std::uint8_t n, DictationSessionState state, DictationGesture gesture,
                           SessionIndicatorPhase phase = SessionIndicatorPhase::listening) {
  DictationSession session = at(n, state);
  session.presentation = SessionPresentation{};
  session.presentation->gesture = gesture;
  session.presentation->indicatorPhase = phase;
  return session;
}
AudioDeviceSnapshot reported(std::string uid, bool available, AudioDeviceTransport transport = AudioDeviceTransport::usb) {
  AudioDeviceSnapshot device;
  device.uid = uid;
  device.name = "Mic " + uid;
  device.isAvailable = available;
  device.transport = transport;
  return device;
}

TEST(LiveSessionTest, PicksTheFirstLiveSessionThatIsNotFinalizing) {
  struct Case {
    const char* name;
    std::vector<DictationSession> sessions;
    bool managedOnly;
    std::optional<std::uint8_t> live;
  };
  const auto listeningButFinalizing =
      presented(1, S::listening(), DictationGesture::held, SessionIndicatorPhase::finalizing);
  const Case cases[] = {
      {"none", {}, false, std::nullopt},
      {"finished never live",
       {at(1, S::committed()), at(2, S::cancelled()), at(3, S::abandoned()), at(4, S::failed("x"))}, false, std::nullopt},
      {"finalizing then listening", {at(1, S::finalizing()), at(2, S::listening())}, false, 2},
      {"both finalizing", {at(1, S::finalizing()), at(2, S::finalizing())}, false, 1},
      {"presentation finalizing", {listeningButFinalizing, at(2, S::starting())}, false, 2},
      {"presentation finalizing alone", {listeningButFinalizing}, false, 1},
      {"managed only skips unpresented", {at(1, S::listening()), presented(2, S::listening(), DictationGesture::locked)},
       true, 2},
      {"managed only, none presented", {at(1, S::listening())}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    auto live = AppState::liveSession(c.sessions, c.managedOnly);
    EXPECT_EQ(live.has_value(), c.live.has_value()) << c.name;
    if (live && c.live) {
      EXPECT_EQ(live->id, sid(*c.live)) << c.name;
    }
  }
}

class ProjectionTest : public StateFixture {
 protected:
  void SetUp() override {
    backend->initial.lifecycle = RuntimeLifecycle::available();
    backend->initial.model = RuntimeModelState::loading();
    state = makeState();
    facade->start();
    driven.settle();
  }
  void send(E::Value event) {
    backend->send(std::move(event));
    driven.settle();
  }
  std::shared_ptr<AppState> state;
};

TEST_F(ProjectionTest, SessionsSetTheLevelTheIMEStateAndTheKeyState) {
  EXPECT_EQ(state->modelStatus(), ModelStatus::loading());
  EXPECT_EQ(state->hotkeyState(), AppState::HotkeyState::idle);
  EXPECT_EQ(state->imeSessionState(), AppState::IMESessionState::inactive);

  send(E::SessionChanged{at(1, S::committed(), 0.2f)});
  send(E::SessionChanged{at(2, S::starting(), 0.7f)});
  send(E::SessionChanged{at(3, S::listening())});
  EXPECT_FLOAT_EQ(state->serviceAudioLevel(), 0.7f);
  EXPECT_EQ(state->imeSessionState(), AppState::IMESessionState::active);
  EXPECT_EQ(state->hotkeyState(), AppState::HotkeyState::held);  // s2 starting, no presentation
  EXPECT_EQ(state->serviceSessions().size(), 3u);

  send(E::SessionChanged{at(2, S::finalizing(), 0.7f)});
  EXPECT_EQ(state->hotkeyState(), AppState::HotkeyState::locked);  // s3 listening
  send(E::SessionChanged{presented(4, S::starting(), DictationGesture::pushToTalk)});
  EXPECT_EQ(state->hotkeyState(), AppState::HotkeyState::pushToTalk);
}

TEST_F(ProjectionTest, AFailedLifecycleOverridesTheModelAndReadinessRechecksSurvive) {
  lessons.beginAfterSetup(*state);  // waits for the model
  send(E::ModelChanged{RuntimeModelState::ready("m")});
  EXPECT_EQ(state->modelStatus(), ModelStatus::loaded());
  EXPECT_EQ(lessons.running(), LessonID::pushToTalk);
  send(E::LifecycleChanged{RuntimeLifecycle::failed("helper crashed")});
  EXPECT_EQ(state->modelStatus(), ModelStatus::error("helper crashed"));

  RuntimeReadiness readiness;
  readiness.imeConnected = true;
  send(E::ReadinessChanged{readiness});
  EXPECT_TRUE(state->imeReady());
  EXPECT_EQ(state->serviceReadiness(), readiness);
  auto rechecked = readiness;
  rechecked.microphoneAuthorization = MicrophoneAuthorization::denied;
  state->setServiceReadiness(rechecked);
  send(E::ModelChanged{RuntimeModelState::loading()});
  EXPECT_EQ(state->serviceReadiness(), rechecked);
}

TEST_F(ProjectionTest, DevicesAreRememberedAndAnUnchangedAudioStateWritesNothing) {
  state->setDeviceWarmPolicy({{"b", true}});
  RuntimeAudioState audio;
  audio.devices = {reported("a", true, AudioDeviceTransport::continuity), reported("b", true)};
  audio.activeDeviceUID = "b";
  send(E::AudioChanged{audio});
  EXPECT_EQ(state->availableInputDevices().size(), 2u);
  EXPECT_EQ(state->availableInputDevices()[0].transport, capture::AudioTransport::continuityCamera);
  EXPECT_EQ(state->activeInputDeviceName(), "Mic b");
  EXPECT_TRUE(state->activeInputDeviceKeepWarm());
  EXPECT_EQ(shared->stringForKey("audio.selectedInputDeviceUID"), "b");
  EXPECT_EQ(shared->stringArrayForKey("audio.devicePriorityList"), (Strings{"a", "b"}));

  // The same audio state again: nothing is written.
  shared->removeObject("audio.devicePriorityList");
  send(E::ModelChanged{RuntimeModelState::warming()});
  EXPECT_FALSE(shared->objectForKey("audio.devicePriorityList"));

  // "a" goes away, "c" arrives, the active uid names nothing listed.
  audio.devices = {reported("b", true), reported("c", false)};
  audio.activeDeviceUID = "zzz";
  send(E::AudioChanged{audio});
  EXPECT_EQ(state->availableInputDevices().size(), 1u);
  EXPECT_TRUE(state->knownDevices().contains("a"));
  EXPECT_EQ(state->devicePriorityList(), (Strings{"a", "b", "c"}));
  EXPECT_FALSE(state->activeInputDeviceUID());
  EXPECT_FALSE(state->activeInputDeviceKeepWarm());
  EXPECT_EQ(shared->arrayForKey("audio.knownDevices")->size(), 3u);
}

TEST_F(ProjectionTest, SignalsAndRequestsReachTheState) {
  send(E::InputLevel{0.5f, 0.5f, -20.0f});
  EXPECT_EQ(state->inputLevel().loudness(), -70.0f);  // monitoring is off: dropped
  state->setOverviewMeterShown(true);
  send(E::InputLevel{0.5f, 0.5f, -20.0f});
  EXPECT_EQ(state->inputLevel().loudness(), -20.0f);
  send(E::HotkeyChanged{true});
  EXPECT_TRUE(state->dictationKeyDown());
  send(E::InputCheckChanged{InputCheckPhase::playing});
  EXPECT_EQ(state->inputCheckPhase(), InputCheckPhase::playing);
  send(E::UserInterfaceActionRequested{{sessionUuid(9), UserInterfaceAction::reviewCorrections}});
  EXPECT_EQ(navigator.target, "developer.corrections");
  EXPECT_EQ(pages.opened, 1);
}

TEST_F(ProjectionTest, TheFacadesCallbacksDoNotKeepTheStateAlive) {
  std::weak_ptr<AppState> weak = state;
  state.reset();
  EXPECT_TRUE(weak.expired());
  send(E::SessionChanged{at(1, S::listening())});
  send(E::HotkeyChanged{true});
}

}  // namespace
}  // namespace tamsel::app::testing
