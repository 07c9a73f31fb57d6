// Whole dictations from the key to an input-method process on a real socket: what the process
// received, the completion, the session's events in order and the cues, for each gesture and each
// way the input method answers.
#include <gtest/gtest.h>

#include "app/coordination/resident_coordinator.h"
#include "app/coordination/tests/coordinator_peer_rig.h"
#include "platform/session/distributed_notification_center_recording.h"
#include "platform/testing/run_command.h"

namespace tamsel::app::coordination {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using Completion = TamselManagedSessionCompletion;
using Event = TamselResidentCoordinatorEvent;
using protocol::TamselIMETerminalReplyStatus;
namespace KeyCodes = platform::event_tap::KeyCodes;

struct DictationRow {
  const char* name;
  enum class Gesture { holdRelease, tapReturn, tapEscape, reconnectThenRelease } gesture;
  PeerScript script;
  std::string ending;
  std::vector<std::string> commits;  // the texts the process was asked to commit, with their submit
  std::vector<std::string> cues;
  bool undelivered = false;  // the text was handed on for the user
  bool passwordFieldAtRelease = false;  // the focus moves to a password field before the release
};
void PrintTo(const DictationRow& row, std::ostream* out) { *out << row.name; }
class WholeDictation : public ::testing::TestWithParam<DictationRow> {};

std::string endingWithText(const Completion& completion) {
  if (const auto* c = std::get_if<Completion::Committed>(&completion.value))
    return std::string(c->submitted ? "committed+submit " : "committed ") + c->text;
  if (std::holds_alternative<Completion::Cancelled>(completion.value)) return "cancelled";
  if (std::holds_alternative<Completion::Aborted>(completion.value)) return "aborted";
  return "failed " + std::get<Completion::Failed>(completion.value).text;
}

// The kinds of the session's own events, in order, with its route states as they changed.
std::vector<std::string> sessionEvents(const CoordinatorRig& rig, const platform::Uuid& id) {
  std::vector<std::string> kinds;
  std::optional<SessionRouteState> route = SessionRouteState::active;
  for (const auto& event : rig.eventsSnapshot()) {
    if (const auto* started = std::get_if<Event::SessionStarted>(&event.value); started && started->start.id == id) {
      kinds.push_back("started");
    } else if (const auto* finalizing = std::get_if<Event::SessionFinalizing>(&event.value); finalizing && finalizing->id == id) {
      kinds.push_back("finalizing");
    } else if (const auto* done = std::get_if<Event::SessionCompleted>(&event.value); done && done->completion.id() == id) {
      kinds.push_back("completed");
    } else if (const auto* change = std::get_if<Event::SessionPresentationChanged>(&event.value);
               change && change->id == id && change->presentation.routeState != route) {
      route = change->presentation.routeState;
      kinds.push_back(std::string("route ") + (*route == SessionRouteState::parked ? "parked" : "active"));
    }
  }
  return kinds;
}

TEST_P(WholeDictation, KeyToInputMethodAndBack) {
  const auto& row = GetParam();
  auto owned = std::make_unique<CoordinatorPeerRig>();
  auto& peer = *owned;
  peer.script = row.script;
  auto& rig = peer.rig;
  auto& coordinator = *rig.coordinator;
  using G = DictationRow::Gesture;

  EXPECT_FALSE(rig.inject(capture::testing::down(DictationKey::rightOption)));
  ASSERT_TRUE(coordinator.hotkeyState().session());
  auto session = *coordinator.hotkeyState().session();
  ASSERT_TRUE(peer.speaking());
  switch (row.gesture) {
    case G::holdRelease:
      if (row.passwordFieldAtRelease)
        rig.world.focusField(*rig.world.addField(rig.window, {.role = "AXSecureTextField", .secure = true}));
      rig.advance(310ms);
      EXPECT_FALSE(rig.inject(capture::testing::up(DictationKey::rightOption)));
      break;
    case G::reconnectThenRelease: {
      peer.peer->tell("close");
      ASSERT_TRUE(rig.pump([&] { return !peer.server->channel(); }));
      peer.peer->tell("reconnect");
      ASSERT_TRUE(peer.attached(2));
      const auto routes = peer.receivedOf<TamselToInput::SetPhase>().size();
      peer.peer->send({InputToTamsel::Attach{}});
      ASSERT_TRUE(rig.drive([&] {
        const auto events = sessionEvents(rig, session->id());
        return peer.receivedOf<TamselToInput::SetPhase>().size() > routes &&
               std::find(events.begin(), events.end(), "route active") != events.end();
      }));
      EXPECT_EQ(coordinator.hotkeyState().which(), Case::held) << "the dictation went on";
      rig.advance(310ms);
      EXPECT_FALSE(rig.inject(capture::testing::up(DictationKey::rightOption)));
      break;
    }
    case G::tapReturn:
    case G::tapEscape:
      EXPECT_FALSE(rig.inject(capture::testing::up(DictationKey::rightOption)));
      ASSERT_EQ(coordinator.hotkeyState().which(), Case::locked);
      EXPECT_TRUE(rig.press(row.gesture == G::tapReturn ? KeyCodes::returnKey : KeyCodes::escape));
      break;
  }

  const auto completion = rig.completion(session->id());
  ASSERT_TRUE(completion);
  EXPECT_EQ(endingWithText(*completion), row.ending);
  std::vector<std::string> commits;
  for (const auto& commit : peer.receivedOf<TamselToInput::CommitText>())
    commits.push_back(commit.text + (commit.submit ? "|submit" : ""));
  EXPECT_EQ(commits, row.commits);
  std::vector<std::string> events{"started"};
  if (row.gesture == G::reconnectThenRelease) events.insert(events.end(), {"route parked", "route active"});
  events.insert(events.end(), {"finalizing", "completed"});
  EXPECT_EQ(sessionEvents(rig, session->id()), events);
  EXPECT_EQ(rig.take(rig.cuesPlayed), row.cues);
  const auto notices = rig.notifications.posted();
  const auto undelivered = std::find_if(notices.begin(), notices.end(), [](const auto& n) {
    return n.name == ResidentDictationCoordinator::dictationUndeliveredNotification;
  });
  EXPECT_EQ(undelivered != notices.end(), row.undelivered);
  if (undelivered != notices.end()) {
    EXPECT_EQ(undelivered->userInfo.at("text"), "hello world");
    EXPECT_EQ(undelivered->userInfo.at("app"), "Editor");
  }
  ASSERT_TRUE(rig.pump([&] { return !coordinator.keepsSession(session->id()); }));
  EXPECT_EQ(coordinator.hotkeyState().which(), Case::idle);
  rig.world.focusField(rig.draft);  // a password field would refuse the next dictation
  EXPECT_FALSE(rig.inject(capture::testing::down(DictationKey::rightOption))) << "the key starts the next dictation";
  ASSERT_TRUE(coordinator.hotkeyState().session());

  // The rig stops the coordinator in the middle of the next dictation: neither session outlives it
  // (the last references go on the sessions' own threads).
  const std::weak_ptr<Session> sessions[] = {session, *coordinator.hotkeyState().session()};
  session.reset();
  owned.reset();
  EXPECT_TRUE(platform::testing::eventually([&] { return sessions[0].expired(); }, 5s)) << "the dictation";
  EXPECT_TRUE(platform::testing::eventually([&] { return sessions[1].expired(); }, 5s)) << "the next dictation";
}

const DictationRow dictationRows[] = {
    {"HoldRelease", DictationRow::Gesture::holdRelease, {}, "committed hello world", {"hello world "}, {"start", "commit"}},
    {"TapReturn", DictationRow::Gesture::tapReturn, {}, "committed+submit hello world", {"hello world|submit"},
     {"start", "commitSubmit"}},
    {"TapEscape", DictationRow::Gesture::tapEscape, {}, "cancelled", {}, {"start", "cancel"}},
    {"CommitRejected", DictationRow::Gesture::holdRelease, {.commit = TamselIMETerminalReplyStatus::rejected},
     "failed hello world", {"hello world "}, {"start", "commit", "failure"}, true},
    {"CommitRejectedAtAPasswordField", DictationRow::Gesture::holdRelease, {.commit = TamselIMETerminalReplyStatus::rejected},
     "failed hello world", {"hello world "}, {"start", "commit", "failure"}, true, true},
    {"ReconnectMidDictation", DictationRow::Gesture::reconnectThenRelease, {}, "committed hello world", {"hello world "},
     {"start", "commit"}},
};
INSTANTIATE_TEST_SUITE_P(Peer, WholeDictation, ::testing::ValuesIn(dictationRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The automation hook end to end: another process's request dictates an espeak-ng recording into
// the frontmost field through the input method, and is answered once, 0.3 s after the completion,
// with the committed text.
TEST(CoordinatorPeerHarness, ASpokenFileIsDictatedThroughTheInputMethodAndItsTextAnswered) {
  platform::testing::TempFolder files("coordinator-harness");
  const auto marker = files.path() / "harness-enabled";
  std::ofstream(marker) << "";
  platform::session::RecordingDistributedNotificationCenter distributed;
  CoordinatorPeerRig peer([&](ResidentDictationCoordinator::Setup& setup) {
    setup.canary = true;
    setup.distributedNotifications = &distributed;
    setup.harnessMarkerURL = [marker] { return std::optional(marker); };
  });
  auto& rig = peer.rig;
  ASSERT_TRUE(rig.coordinator->harnessInstalled());

  const auto wav = files.path() / "spoken.wav";
  platform::testing::runCommand("espeak-ng -w " + wav.string() + " 'please send the report today'");
  rig.stt->result.text = "please send the report today";
  distributed.receive({std::string(ResidentDictationCoordinator::harnessDictateNotification),
                       {{"requestID", "e2e"}, {"wav", wav.string()}}});
  ASSERT_TRUE(rig.pump([&] { return rig.coordinator->hotkeyState().session().has_value(); }));
  const auto id = (*rig.coordinator->hotkeyState().session())->id();

  std::optional<Completion> completion;
  ASSERT_TRUE(rig.drive([&] {
    for (const auto& done : rig.eventsOf<Event::SessionCompleted>())
      if (done.completion.id() == id) completion = done.completion;
    return completion.has_value();
  }, 5000));
  EXPECT_EQ(*completion, (Completion{Completion::Committed{id, "please send the report today", false}}));
  const auto commits = peer.receivedOf<TamselToInput::CommitText>();
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].text, "please send the report today ");

  auto answers = [&] {
    std::vector<platform::session::UserInfo> found;
    for (const auto& notice : distributed.posted())
      if (notice.name == ResidentDictationCoordinator::harnessDoneNotification) found.push_back(notice.userInfo);
    return found;
  };
  rig.main.runPending();
  rig.advance(290ms);
  EXPECT_TRUE(answers().empty());
  rig.advance(10ms);
  rig.advance(1000ms);
  EXPECT_EQ(answers(), (std::vector<platform::session::UserInfo>{
                           {{"requestID", "e2e"}, {"transcript", "please send the report today"}}}));
}

}  // namespace
}  // namespace tamsel::app::coordination
