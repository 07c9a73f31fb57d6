// The coordinator's runtime state: what its sources read as, publication that sends only changes,
// the transport table, and the completion records made from session results.
#include "app/coordination/coordinator_runtime_state.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/coordination/tests/session_test_support.h"
#include "platform/audio_device/audio_device.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::coordination {
namespace {

using platform::fourCharCode;
using testing::run;

class RuntimeState : public ::testing::Test {
 protected:
  RuntimeStateSources sources() {
    return RuntimeStateSources{
        .microphoneStatus = [this] { return status; },
        .inputDevices = [this] { return devices; },
        .activeInputDeviceUID = [this] { return activeUID; },
        .accessibilityTrusted = [this] { return trusted; },
        .installedIMEURL = [this] { return imeURL; },
        .imeConnected = [this] { return connected; },
        .activePackID = [this]() -> platform::async::Async<std::optional<std::string>> { co_return pack; },
    };
  }

  CaptureAuthorizationStatus status = CaptureAuthorizationStatus::notDetermined;
  std::vector<capture::AudioInputDeviceInfo> devices{
      {"mic", "Built-in Microphone", true, platform::audio_transport::builtIn, "model", "maker"},
      {"usb", "Interface", false, platform::audio_transport::usb, std::nullopt, std::nullopt}};
  std::optional<std::string> activeUID = "mic";
  bool trusted = false;
  std::optional<std::filesystem::path> imeURL;
  bool connected = false;
  std::optional<std::string> pack;
  std::vector<TamselResidentCoordinatorEvent> sent;
  CoordinatorRuntimeState state{sources(), [this](TamselResidentCoordinatorEvent event) { sent.push_back(event); }};
};

TEST_F(RuntimeState, TheSourcesAsTheRuntimeSeesThem) {
  platform::testing::TempFolder folder{"runtimestate"};
  imeURL = folder.path() / "TamselInput";
  auto fresh = run(state.runtimeState());
  EXPECT_FALSE(fresh.readiness.imeInstalled);  // a location without a file
  EXPECT_FALSE(fresh.activePackID);
  EXPECT_EQ(fresh.readiness.microphoneAuthorization, MicrophoneAuthorization::notDetermined);
  EXPECT_EQ(fresh.readiness.accessibilityTrust, AccessibilityTrust::notTrusted);

  std::ofstream(*imeURL) << "bundle";
  pack = "tiny";
  trusted = true;
  fresh = run(state.runtimeState());
  EXPECT_TRUE(fresh.readiness.imeInstalled);
  EXPECT_FALSE(fresh.readiness.imeConnected);
  EXPECT_EQ(fresh.readiness.accessibilityTrust, AccessibilityTrust::trusted);
  EXPECT_EQ(fresh.activePackID, "tiny");
  EXPECT_EQ(fresh.audio.activeDeviceUID, "mic");
  ASSERT_EQ(fresh.audio.devices.size(), 2u);
  EXPECT_EQ(fresh.audio.devices[0], (AudioDeviceSnapshot{"mic", "Built-in Microphone", true, true, true,
                                                         AudioDeviceTransport::builtIn, "model", "maker"}));
  EXPECT_FALSE(fresh.audio.devices[1].isBuiltIn);
  EXPECT_TRUE(fresh.audio.devices[1].isAvailable);
  EXPECT_TRUE(sent.empty());  // computing sends nothing
}

TEST_F(RuntimeState, MicrophoneAuthorizationOnceGrantedStays) {
  const std::pair<CaptureAuthorizationStatus, MicrophoneAuthorization> reads[] = {
      {CaptureAuthorizationStatus::other, MicrophoneAuthorization::unknown},
      {CaptureAuthorizationStatus::restricted, MicrophoneAuthorization::restricted},
      {CaptureAuthorizationStatus::denied, MicrophoneAuthorization::denied},
      {CaptureAuthorizationStatus::authorized, MicrophoneAuthorization::authorized},
      {CaptureAuthorizationStatus::denied, MicrophoneAuthorization::authorized},  // revoked later: still authorised
  };
  for (const auto& [platformStatus, expected] : reads) {
    status = platformStatus;
    EXPECT_EQ(run(state.runtimeState()).readiness.microphoneAuthorization, expected);
  }
}

TEST_F(RuntimeState, PublicationSendsOnlyChangesUnlessForced) {
  const auto first = run(state.publish(false));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<TamselResidentCoordinatorEvent::RuntimeState>(sent[0].value).state, first);
  EXPECT_EQ(run(state.publish(false)), first);
  EXPECT_EQ(sent.size(), 1u);
  std::swap(devices[0], devices[1]);  // only the order changed
  run(state.publish(false));
  EXPECT_EQ(sent.size(), 2u);
  run(state.publish(true));
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_EQ(state.lastRuntimeState(), run(state.runtimeState()));
}

TEST(RuntimeTransport, FourCharacterCodes) {
  const std::pair<const char*, AudioDeviceTransport> table[] = {
      {"bltn", AudioDeviceTransport::builtIn},    {"usb ", AudioDeviceTransport::usb},
      {"blue", AudioDeviceTransport::bluetooth},  {"blea", AudioDeviceTransport::bluetooth},
      {"ccwd", AudioDeviceTransport::continuity}, {"ccwl", AudioDeviceTransport::continuity},
      {"virt", AudioDeviceTransport::virtual_},   {"grup", AudioDeviceTransport::aggregate},
      {"thun", AudioDeviceTransport::unknown},    {"usb_", AudioDeviceTransport::unknown},
  };
  for (const auto& [code, transport] : table) EXPECT_EQ(transportFor(fourCharCode(code)), transport) << code;
  EXPECT_EQ(transportFor(0), AudioDeviceTransport::unknown);
}

TEST(RuntimeCompletion, EachResultBecomesItsRecord) {
  const auto id = platform::Uuid::random();
  using C = TamselManagedSessionCompletion;
  SessionResult committed{SessionResult::Committed{id, "hello world", true, CorrectionService::Output{"s", "a", "b", {}}, {}}};
  EXPECT_EQ(completionOf(committed), (C{C::Committed{id, "hello world", true}}));
  EXPECT_EQ(completionOf(SessionResult{SessionResult::Cancelled{id, "thrown"}}), (C{C::Cancelled{id, "thrown"}}));
  EXPECT_EQ(completionOf(SessionResult{SessionResult::Aborted{id}}), (C{C::Aborted{id}}));
  EXPECT_EQ(completionOf(SessionResult{SessionResult::Failed{id, "kept", "no reply"}}), (C{C::Failed{id, "kept", "no reply"}}));
}

}  // namespace
}  // namespace tamsel::app::coordination
