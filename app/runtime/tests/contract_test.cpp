// The contract's records: the pack activity line, equality and identity, the active device, and
// the error texts.
#include <cmath>
#include <limits>
#include <unordered_set>

#include <gtest/gtest.h>

#include "app/runtime/runtime_command.h"
#include "app/runtime/runtime_snapshot.h"
#include "app/runtime_records/resident_coordinator_error.h"
#include "app/runtime_records/user_interface_action.h"
#include "app/runtime_records/input_check_phase.h"
#include "app/runtime_records/session_presentation.h"

namespace tamsel::app {
namespace {

using engine::adapter::PackActivity;

TEST(PackActivityLine, ReadsAsTheViewsShowIt) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    PackActivity::Phase phase;
    std::string line;
  } cases[] = {
      {PackActivity::Downloading{0.4}, "Downloading Vesk \u00B7 40%"},
      {PackActivity::Downloading{nan}, "Downloading Vesk \u00B7 100%"},
      {PackActivity::Downloading{0.999}, "Downloading Vesk \u00B7 99%"},
      {PackActivity::Downloading{0.29}, "Downloading Vesk \u00B7 28%"},  // 0.29 * 100 is just under 29
      {PackActivity::Downloading{1.5}, "Downloading Vesk \u00B7 100%"},
      {PackActivity::Downloading{-0.2}, "Downloading Vesk \u00B7 0%"},
      {PackActivity::WaitingForNetwork{0.5}, "Waiting for the network \u00B7 50%"},
      {PackActivity::Failed{"disk full"}, "Vesk didn\u2019t load"},
      {PackActivity::Failed{""}, "Vesk didn\u2019t load"},
      {PackActivity::Notice{"Pack updated"}, "Pack updated"},
      {PackActivity::Notice{""}, ""},
      {PackActivity::Switching{}, "Switching to Vesk"},
  };
  for (const Case& c : cases) EXPECT_EQ((PackActivity{"Vesk", c.phase, false}.line()), c.line);
  EXPECT_EQ(PackActivity::wholePercentage(std::numeric_limits<double>::infinity()), 100);
  EXPECT_EQ(PackActivity::wholePercentage(-std::numeric_limits<double>::infinity()), 0);
}

TEST(RuntimeRecords, EqualityFollowsEveryFieldAndOrder) {
  const auto request = [](std::uint8_t n, UserInterfaceAction action) {
    platform::Uuid id;
    id.bytes[15] = n;
    return UserInterfaceActionRequest{id, action};
  };
  DictationSession first{{platform::Uuid{}}, DictationSessionState::listening(), {}, {}, 0.0f, {}};
  DictationSession second = first;
  second.id.rawValue.bytes[0] = 1;
  RuntimeSnapshot snapshot;
  snapshot.sessions = {first, second};
  snapshot.pendingUserInterfaceActions = {request(1, UserInterfaceAction::reviewCorrections),
                                          request(2, UserInterfaceAction::pasteLastHistory)};
  const RuntimeSnapshot copy = snapshot;
  EXPECT_EQ(copy, snapshot);
  RuntimeSnapshot reordered = snapshot;
  std::swap(reordered.sessions[0], reordered.sessions[1]);
  EXPECT_NE(reordered, snapshot);
  reordered = snapshot;
  std::swap(reordered.pendingUserInterfaceActions[0], reordered.pendingUserInterfaceActions[1]);
  EXPECT_NE(reordered, snapshot);

  // Same identity, different value.
  const auto a = request(7, UserInterfaceAction::reviewCorrections);
  const auto b = request(7, UserInterfaceAction::chooseTranslationTarget);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.id, b.id);
  DictationSession finished = first;
  finished.state = DictationSessionState::committed();
  EXPECT_NE(finished, first);
  EXPECT_EQ(finished.id, first.id);
  EXPECT_NE(DictationSessionState::failed("a"), DictationSessionState::failed("b"));

  // An absent field differs from a zero rectangle.
  EXPECT_NE((ScreenCaret{{1, 2, 3, 4}, ScreenCaretSource::accessibility, std::nullopt}),
            (ScreenCaret{{1, 2, 3, 4}, ScreenCaretSource::accessibility, ScreenRect{}}));

  // Ids made from one UUID are equal and hash alike.
  const platform::Uuid uuid = platform::Uuid::random();
  std::unordered_set<DictationSessionID> ids{DictationSessionID{uuid}};
  EXPECT_TRUE(ids.contains(DictationSessionID{uuid}));
  EXPECT_EQ(DictationSessionID{uuid}, DictationSessionID{uuid});
}

TEST(RuntimeRecords, ActiveDeviceIsTheFirstExactMatchOrNone) {
  EXPECT_EQ(RuntimeAudioState::empty().activeDevice(), nullptr);
  const AudioDeviceSnapshot built{"mic", "Built-in", true, true, true, AudioDeviceTransport::builtIn, {}, {}};
  const AudioDeviceSnapshot twin{"mic", "Twin", true, false, false, AudioDeviceTransport::usb, {}, {}};
  RuntimeAudioState state{{built, twin}, "mic"};
  ASSERT_NE(state.activeDevice(), nullptr);
  EXPECT_EQ(state.activeDevice()->name, "Built-in");
  state.activeDeviceUID = "MIC";  // exact text equality, and never the default device instead
  EXPECT_EQ(state.activeDevice(), nullptr);
  state.activeDeviceUID.reset();
  EXPECT_EQ(state.activeDevice(), nullptr);
}

TEST(RuntimeRecords, ErrorTextsAndNames) {
  EXPECT_EQ(RuntimeCommandError::notReady("Tamsel is quitting").description(), "Tamsel is quitting");
  EXPECT_EQ(RuntimeCommandError::rejected("No such device").description(), "No such device");
  EXPECT_EQ(RuntimeCommandError::unknownSession().description(), "Unknown dictation session");
  EXPECT_EQ(RuntimeCommandError::invalidSessionState().description(),
            "The dictation session is not in a valid state for this command");
  EXPECT_EQ(TamselResidentCoordinatorError::audioDeviceUnavailable("usb-7 x").description(),
            "Audio input device is unavailable: usb-7 x");
  EXPECT_EQ(TamselResidentCoordinatorError::sessionActive().description(), "A dictation session is active or finalizing");

  for (auto action : {UserInterfaceAction::reviewCorrections, UserInterfaceAction::chooseTranslationTarget,
                      UserInterfaceAction::pasteLastHistory})
    EXPECT_EQ(parseUserInterfaceAction(name(action)), action);
  EXPECT_EQ(name(UserInterfaceAction::chooseTranslationTarget), "chooseTranslationTarget");
  EXPECT_EQ(parseUserInterfaceAction("ReviewCorrections"), std::nullopt);
  EXPECT_EQ(parseInputCheckPhase("finished"), InputCheckPhase::finished);
  EXPECT_EQ(name(DictationGesture::lockedOptionHeld), "lockedOptionHeld");
}

}  // namespace
}  // namespace tamsel::app
