// The resident coordinator on a simulated desktop: the dictation key's gestures through the key
// tap twin over real sessions, start and stop, and the finalizing watchdog.
#include "app/coordination/resident_coordinator.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "app/coordination/tests/coordinator_rig.h"
#include "platform/audio_device/virtual_audio_devices.h"
#include "platform/testing/run_command.h"

namespace tamsel::app::coordination {
namespace {

using namespace testing;
namespace KeyCodes = platform::event_tap::KeyCodes;
using platform::event_tap::KeyEvent;
using Completion = TamselManagedSessionCompletion;

using platform::event_tap::EventFlags::option;
using platform::event_tap::EventFlags::shift;

std::string endingOf(const std::optional<Completion>& completion) {
  if (!completion) return "";
  if (const auto* c = std::get_if<Completion::Committed>(&completion->value)) return c->submitted ? "committed+submit" : "committed";
  if (std::holds_alternative<Completion::Cancelled>(completion->value)) return "cancelled";
  if (std::holds_alternative<Completion::Aborted>(completion->value)) return "aborted";
  return "failed";
}

std::vector<std::string> sorted(std::vector<std::string> list) {
  std::sort(list.begin(), list.end());
  return list;
}

// One step of a gesture script: a key through the tap (with the answer the tap must give: a
// dictation key's release shares its press's answer), the clock moving on, or the desktop changing.
struct Step {
  enum class Kind { down, downShift, up, upAt, wait, switchKey, escape, optionEscape, enter, shiftEnter, letter, otherInFront,
                    holdPhase, releasePhase, complete };
  Kind kind;
  bool swallowed = false;
  int ms = 0;  // wait: how long; upAt: the release's time after the press
};
Step key(Step::Kind kind, bool swallowed) { return {kind, swallowed, 0}; }
Step wait(int ms) { return {Step::Kind::wait, false, ms}; }
Step upAt(int ms, bool swallowed) { return {Step::Kind::upAt, swallowed, ms}; }
Step act(Step::Kind kind) { return {kind, false, 0}; }

struct Row {
  const char* name;
  std::function<void(CoordinatorRig&)> prepare;  // before the start
  std::vector<Step> steps;
  Case state;
  std::string ending;  // the first session's completion; empty when it has none
  std::vector<std::string> lessons;
  std::vector<std::string> cues;  // any order
  std::vector<std::string> notices;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class GestureTable : public ::testing::TestWithParam<Row> {};

TEST_P(GestureTable, KeysThroughTheTapDriveTheGestureState) {
  const Row& row = GetParam();
  CoordinatorRig rig;
  if (row.prepare) row.prepare(rig);
  auto& coordinator = rig.started();
  ASSERT_TRUE(rig.monitor->isRunning());
  std::shared_ptr<Session> first;
  double downAt = 0;
  using K = Step::Kind;
  for (const Step& step : row.steps) {
    SCOPED_TRACE(static_cast<int>(step.kind));
    auto inject = [&](const KeyEvent& event) { EXPECT_EQ(rig.inject(event), step.swallowed); };
    switch (step.kind) {
      case K::down:
      case K::downShift: {
        downAt = rig.uptime();
        const bool hadSession = coordinator.hotkeyState().session().has_value();
        inject(capture::testing::down(DictationKey::rightOption, step.kind == K::downShift ? shift : 0));
        if (!hadSession && coordinator.hotkeyState().session() && !first) {
          // The focused field answers off the main thread; a password field refuses the dictation then.
          ASSERT_TRUE(rig.pump([&] { return !coordinator.hotkeyState().session() || rig.presentationHas("setPhase(dictating)"); }));
          if (coordinator.hotkeyState().session()) first = rig.speaking();
        }
        break;
      }
      case K::up: inject(capture::testing::up(DictationKey::rightOption)); break;
      case K::upAt: {
        auto event = capture::testing::up(DictationKey::rightOption);
        event.timestamp = downAt + step.ms / 1000.0;
        inject(event);
        break;
      }
      case K::wait: rig.advance(std::chrono::milliseconds(step.ms)); break;
      case K::switchKey:
        inject(capture::testing::down(DictationKey::rightCommand, option | 0x40));
        EXPECT_FALSE(rig.inject(capture::testing::up(DictationKey::rightCommand, option | 0x40)));
        break;
      case K::escape: EXPECT_EQ(rig.press(KeyCodes::escape), step.swallowed); break;
      case K::optionEscape: EXPECT_EQ(rig.press(KeyCodes::escape, option), step.swallowed); break;
      case K::enter: EXPECT_EQ(rig.press(KeyCodes::returnKey), step.swallowed); break;
      case K::shiftEnter: EXPECT_EQ(rig.press(KeyCodes::returnKey, shift), step.swallowed); break;
      case K::letter: EXPECT_EQ(rig.press(0), step.swallowed); break;
      case K::otherInFront: rig.world.focusField(rig.otherField); break;
      case K::holdPhase: rig.presentation->holdPhase(); break;
      case K::releasePhase:
        ASSERT_TRUE(rig.pump([&] { return rig.presentation->phaseHeld(); }));
        rig.presentation->releasePhase();
        break;
      case K::complete:
        ASSERT_TRUE(first);
        EXPECT_TRUE(rig.completion(first->id()));
        break;
    }
  }
  EXPECT_EQ(coordinator.hotkeyState().which(), row.state);
  std::optional<Completion> completion;
  if (first && !row.ending.empty()) completion = rig.completion(first->id());
  EXPECT_EQ(endingOf(completion), row.ending);
  if (first && row.ending.empty()) {
    EXPECT_TRUE(rig.eventsOf<TamselResidentCoordinatorEvent::SessionCompleted>().empty());
  }
  std::vector<std::string> lessons = row.lessons;
  if (first) lessons.insert(lessons.begin(), "spoke");  // its live text showed
  EXPECT_EQ(rig.take(rig.lessonsSeen), lessons);
  EXPECT_EQ(sorted(rig.take(rig.cuesPlayed)), sorted(row.cues));
  std::vector<std::string> notices;
  for (const auto& name : rig.notifications.postedNames())
    if (name.starts_with("org.tamsel.") && name != "org.tamsel.audio.devicesChanged") notices.push_back(name);
  EXPECT_EQ(notices, row.notices);
  if (row.name == std::string_view("late_tap")) {
    const auto lines = rig.sink.linesStartingWith("HOTKEY: a tap of 2");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" ms handled after the push-to-talk timer; hands-free session=" + shortID(first->id())), std::string::npos);
  }
  if (row.name == std::string_view("key_up_lost")) {
    const auto unified = rig.sink.unifiedLines();
    EXPECT_NE(std::find(unified.begin(), unified.end(), "info Ending dictation at five-minute maximum session duration"), unified.end());
  }
  if (row.name == std::string_view("model_not_ready")) {
    const auto unified = rig.sink.unifiedLines();
    EXPECT_NE(std::find(unified.begin(), unified.end(),
                        "info Dictation request ignored: modelReady=false eligibleInput=true finalizing=false predecessors=0 "
                        "stopping=false"),
              unified.end());
  }
  if (row.name == std::string_view("password_field")) {
    EXPECT_EQ(rig.sink.linesStartingWith("DICTATE refused session=").size(), 1u);
    EXPECT_FALSE(rig.presentationHas("setPhase(dictating)")) << "the refused session's route is never sent";
  }
}

using K = Step::Kind;
const Row rows[] = {
    {"hold_and_release", {}, {key(K::down, false), wait(310), key(K::up, false)}, Case::idle, "committed",
     {"committed(submit: false)"}, {"start", "commit"}, {}},
    {"late_tap", {}, {key(K::down, false), wait(300), upAt(290, false)}, Case::locked, "", {"started(tap)"}, {"start"}, {}},
    {"tap_tap_release", {}, {key(K::down, false), wait(100), key(K::up, false), key(K::down, true), key(K::up, true)}, Case::idle,
     "committed", {"started(tap)", "committed(submit: false)"}, {"start", "commit"}, {}},
    {"switch_key_while_held", {}, {key(K::down, false), key(K::switchKey, false)}, Case::held, "", {}, {"start"}, {}},
    {"switch_key_in_push_to_talk", {}, {key(K::down, false), wait(310), key(K::switchKey, true), key(K::up, false)}, Case::locked, "",
     {"switchedToHandsFree"}, {"start"}, {}},
    {"return_locked", {}, {key(K::down, false), wait(100), key(K::up, false), key(K::enter, true)}, Case::idle, "committed+submit",
     {"started(tap)", "committed(submit: true)"}, {"start", "commitSubmit"}, {}},
    {"return_after_release", {},
     {key(K::down, false), wait(310), key(K::up, false), key(K::enter, true), key(K::enter, true), act(K::complete),
      key(K::enter, false)},
     Case::idle, "committed+submit", {"committed(submit: false)"}, {"start", "commit", "commitSubmit"}, {}},
    {"escape_held", {}, {key(K::down, false), key(K::escape, true)}, Case::idle, "aborted", {"cancelled"}, {"start"}, {}},
    {"escape_push_to_talk", {}, {key(K::down, false), wait(310), key(K::escape, true)}, Case::idle, "cancelled", {"cancelled"},
     {"start", "cancel"}, {}},
    {"escape_locked_other_in_front", {}, {key(K::down, false), wait(100), key(K::up, false), act(K::otherInFront), key(K::escape, false)},
     Case::locked, "", {"started(tap)"}, {"start"}, {}},
    {"option_escape_locked", {},
     {key(K::down, false), wait(100), key(K::up, false), act(K::otherInFront), key(K::optionEscape, true)}, Case::idle, "cancelled",
     {"started(tap)", "cancelled"}, {"start", "cancel"}, {}},
    {"letter_in_tap_window", {}, {key(K::down, false), key(K::letter, false)}, Case::idle, "aborted", {}, {"start"}, {}},
    {"key_up_lost", {}, {key(K::down, false), wait(310), key(K::down, false), wait(300000)}, Case::idle, "committed", {},
     {"start", "commit"}, {}},
    {"model_not_ready", [](CoordinatorRig& rig) { rig.model->holdLoad = true; }, {key(K::down, true), key(K::up, true)}, Case::idle,
     "", {}, {"failure"}, {"org.tamsel.modelNotReady"}},
    {"still_finalizing", {},
     {key(K::down, false), act(K::holdPhase), wait(310), key(K::up, false), key(K::down, true), key(K::up, true), act(K::releasePhase)}, Case::idle,
     "committed", {"committed(submit: false)"}, {"start", "commit", "failure"}, {}},
    {"input_method_disabled", [](CoordinatorRig& rig) { rig.imeEnabled = false; }, {key(K::down, true), key(K::up, true)}, Case::idle,
     "", {}, {"failure"}, {"org.tamsel.inputMethodNeedsApproval"}},
    {"input_method_awaits_logout", [](CoordinatorRig& rig) { rig.imeNeedsLogout = true; }, {key(K::down, true), key(K::up, true)},
     Case::idle, "", {}, {"failure"}, {"org.tamsel.inputMethodNeedsApproval"}},
    {"password_field",
     [](CoordinatorRig& rig) {
       rig.world.focusField(*rig.world.addField(rig.window, {.role = "AXSecureTextField", .secure = true}));
     },
     {key(K::down, false)}, Case::idle, "", {}, {"start", "failure"}, {"org.tamsel.passwordFieldRefused"}},
};

INSTANTIATE_TEST_SUITE_P(Gestures, GestureTable, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The focused field read at the key's press answers slowly (an application or accessibility bus
// that is busy): the key's press and release are heard meanwhile, the route waits for the answer,
// and a password field gets nothing even though the release came first.
struct SlowFieldRow {
  const char* name;
  bool secure;
  bool answers;  // false: the field never answers and the route goes on after its limit
  std::string ending;
  std::vector<std::string> commits;
};
void PrintTo(const SlowFieldRow& row, std::ostream* out) { *out << row.name; }
class SlowField : public ::testing::TestWithParam<SlowFieldRow> {};

TEST_P(SlowField, TheKeyIsHeardWhileTheFocusedFieldIsReadAndTheRouteWaitsForItsAnswer) {
  const auto& row = GetParam();
  CoordinatorRig rig;
  if (row.secure) rig.world.focusField(*rig.world.addField(rig.window, {.role = "AXSecureTextField", .secure = true}));
  auto& coordinator = rig.started();
  rig.fieldReads.hold();

  EXPECT_FALSE(rig.inject(capture::testing::down(DictationKey::rightOption)));
  ASSERT_TRUE(coordinator.hotkeyState().session());
  const auto session = *coordinator.hotkeyState().session();
  ASSERT_TRUE(eventually([&] { return rig.fieldReads.waiting() > 0; })) << "the field is being read";
  // The microphone is heard during the read: its words are what the commit delivers.
  ASSERT_TRUE(eventually([&] {
    rig.main.runPending();
    rig.devices->push("mic", rig.speechBlock);
    return session->diag()->snapshot().capturedSamples > 0;
  }));
  rig.advance(std::chrono::milliseconds(310));
  EXPECT_FALSE(rig.inject(capture::testing::up(DictationKey::rightOption))) << "a release shares its press's answer";
  EXPECT_EQ(coordinator.hotkeyState().which(), Case::idle) << "the release was heard";
  EXPECT_EQ(coordinator.finalizingSession(), session);
  EXPECT_GT(rig.fieldReads.waiting(), 0) << "while the field was still being read";
  EXPECT_FALSE(rig.presentationHas("setPhase(dictating)")) << "no route before the field answers";

  if (row.answers) {
    rig.fieldReads.open();
  } else {
    rig.advance(std::chrono::duration_cast<std::chrono::milliseconds>(ResidentDictationCoordinator::fieldAtPressLimit));
  }
  const auto completion = rig.completion(session->id());
  EXPECT_EQ(endingOf(completion), row.ending);
  std::vector<std::string> commits;
  for (const auto& call : rig.presentation->callsSnapshot())
    if (call.starts_with("beginCommitText(")) commits.push_back(call);
  EXPECT_EQ(commits, row.commits);
  const auto names = rig.notifications.postedNames();
  const bool refused = std::ranges::find(names, std::string(ResidentDictationCoordinator::passwordFieldRefusedNotification)) != names.end();
  EXPECT_EQ(refused, row.secure);
  EXPECT_EQ(rig.sink.linesStartingWith("DICTATE refused session=").size(), row.secure ? 1u : 0u);
  if (row.secure) {
    EXPECT_FALSE(rig.presentationHas("setPhase(dictating)")) << "a password field's route is never sent";
  }
  EXPECT_EQ(rig.sink.linesStartingWith("DICTATE session=").size(), row.answers ? 0u : 1u) << "the limit's line";
  ASSERT_TRUE(rig.pump([&] { return !coordinator.keepsSession(session->id()); }));
}

const SlowFieldRow slowFields[] = {
    {"plain_field", false, true, "committed", {"beginCommitText(hello world ,nosubmit,50)"}},
    {"password_field", true, true, "aborted", {}},
    {"unanswered_field", false, false, "committed", {"beginCommitText(hello world ,nosubmit,50)"}},
};
INSTANTIATE_TEST_SUITE_P(Fields, SlowField, ::testing::ValuesIn(slowFields),
                         [](const ::testing::TestParamInfo<SlowFieldRow>& info) { return std::string(info.param.name); });

// A hands-free start (the command's, not the key's) reads the field as the key's press does: off
// the main actor, the route after the answer, and a password field refuses the dictation.
TEST(HandsFreeStart, ReadsTheFieldOffTheMainActorAndAPasswordFieldRefusesIt) {
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "password field" : "plain field");
    CoordinatorRig rig;
    if (secure) rig.world.focusField(*rig.world.addField(rig.window, {.role = "AXSecureTextField", .secure = true}));
    auto& coordinator = rig.started();
    rig.fieldReads.hold();
    const auto start = coordinator.startManagedDictation();
    ASSERT_TRUE(start.has_value()) << "the start answers while the field is read";
    ASSERT_TRUE(eventually([&] {
      rig.main.runPending();
      return rig.fieldReads.waiting() > 0;
    })) << "the field is being read";
    EXPECT_FALSE(rig.presentationHas("setPhase(dictating)")) << "no route before the field answers";
    rig.fieldReads.open();
    if (secure) {
      EXPECT_EQ(endingOf(rig.completion(start->id)), "aborted");
      EXPECT_EQ(rig.sink.linesStartingWith("DICTATE refused session=").size(), 1u);
      EXPECT_FALSE(rig.presentationHas("setPhase(dictating)")) << "a password field's route is never sent";
    } else {
      ASSERT_TRUE(rig.pump([&] { return rig.presentationHas("setPhase(dictating)"); }));
      EXPECT_TRUE(rig.inject(capture::testing::down(DictationKey::rightOption)));
      EXPECT_TRUE(rig.inject(capture::testing::up(DictationKey::rightOption)));
      EXPECT_EQ(endingOf(rig.completion(start->id)), "committed");
    }
    ASSERT_TRUE(rig.pump([&] { return !coordinator.keepsSession(start->id); }));
  }
}

// The user moved to another application before the commit: the focus goes back to the target off
// the main actor (that application may be slow to answer), and the text only after it.
TEST(CommitAwayFromTheTarget, GivesTheFocusBackOffTheMainActorBeforeTheText) {
  CoordinatorRig rig;
  auto& coordinator = rig.started();
  const auto start = coordinator.startManagedDictation();
  ASSERT_TRUE(start.has_value());
  ASSERT_TRUE(rig.pump([&] { return rig.presentationHas("setPhase(dictating)"); }));
  rig.world.focusField(rig.otherField);
  ASSERT_EQ(rig.world.frontmostPid(), rig.other);
  rig.fieldReads.hold();
  EXPECT_TRUE(rig.inject(capture::testing::down(DictationKey::rightOption)));
  EXPECT_TRUE(rig.inject(capture::testing::up(DictationKey::rightOption)));
  const auto unified = rig.sink.unifiedLines();
  EXPECT_EQ(std::ranges::count_if(unified, [](const std::string& line) {
              return line.starts_with("info Commit away from target session=");
            }),
            1);
  ASSERT_TRUE(eventually([&] {
    rig.main.runPending();
    rig.devices->push("mic", rig.silenceBlock);
    return rig.fieldReads.waiting() > 0;
  })) << "the focus return waits on the focus-read queue, not on the main actor";
  EXPECT_EQ(rig.world.frontmostPid(), rig.other);
  for (const auto& call : rig.presentation->callsSnapshot())
    EXPECT_FALSE(call.starts_with("beginCommitText(")) << "the text went before the focus was back";
  rig.fieldReads.open();
  EXPECT_EQ(endingOf(rig.completion(start->id)), "committed");
  EXPECT_EQ(rig.world.frontmostPid(), rig.editor) << "the focus is back on the target";
  EXPECT_TRUE(rig.presentationHas("beginCommitText(hello world ,nosubmit,50)"));
  ASSERT_TRUE(rig.pump([&] { return !coordinator.keepsSession(start->id); }));
}

}  // namespace
}  // namespace tamsel::app::coordination

namespace tamsel::app::coordination {
namespace {

using namespace testing;
using Event = TamselResidentCoordinatorEvent;

std::vector<std::string> shutdownLines(const LogSink& sink) { return sink.linesStartingWith("SHUTDOWN: coordinator "); }

bool anyStartsWith(const std::vector<std::string>& lines, const std::string& head) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(head); });
}

TEST(ResidentCoordinatorLifecycle, StartPublishesTheStateAndTheModelAndStopLogsItsSteps) {
  CoordinatorRig rig;
  ASSERT_TRUE(rig.settings->set(true, ResidentDictationCoordinator::listeningKey));
  auto& coordinator = rig.started();
  EXPECT_FALSE(rig.settings->boolForKey(ResidentDictationCoordinator::listeningKey)) << "a start clears listening mode";
  EXPECT_TRUE(coordinator.modelReady());
  EXPECT_TRUE(rig.monitor->isRunning());
  const auto states = rig.eventsOf<Event::RuntimeState>();
  ASSERT_EQ(states.size(), 1u) << "the state after the load is the same";
  EXPECT_EQ(states[0].state.readiness.microphoneAuthorization, MicrophoneAuthorization::authorized);
  EXPECT_EQ(states[0].state.readiness.accessibilityTrust, AccessibilityTrust::trusted);
  ASSERT_EQ(states[0].state.audio.devices.size(), 1u);
  EXPECT_EQ(states[0].state.audio.devices[0].uid, "mic");
  EXPECT_EQ(states[0].state.activePackID, "tiny-pack");
  const auto ready = rig.eventsOf<Event::ModelReady>();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].packID, "tiny-pack");

  // Both permissions granted: the policy is refreshed every 10 s, and an unchanged state is not sent again.
  rig.advance(std::chrono::seconds(10));
  rig.advance(std::chrono::seconds(10));
  EXPECT_EQ(rig.eventsOf<Event::RuntimeState>().size(), 1u);

  rig.stop();
  const auto lines = shutdownLines(rig.sink);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_TRUE(lines[0].starts_with("SHUTDOWN: coordinator hotkeys, observers ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("SHUTDOWN: coordinator 1 tasks ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("SHUTDOWN: coordinator completions ")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("SHUTDOWN: coordinator live marker ") && !lines[3].ends_with("(gave up at its limit)"))
      << lines[3];
  EXPECT_TRUE(lines[4].starts_with("SHUTDOWN: coordinator microphone ")) << lines[4];
  EXPECT_TRUE(lines[5].starts_with("SHUTDOWN: coordinator done in ")) << lines[5];
  EXPECT_FALSE(anyStartsWith(lines, "SHUTDOWN: coordinator deliver"));
  EXPECT_FALSE(anyStartsWith(lines, "SHUTDOWN: coordinator abort"));
  EXPECT_FALSE(rig.monitor->isRunning());
  EXPECT_FALSE(coordinator.modelReady());
  EXPECT_FALSE(coordinator.observing());

  // The tap is off; a key press that still arrives is refused without a model notice.
  rig.take(rig.cuesPlayed);
  EXPECT_TRUE(coordinator.handleROptDown(false, rig.uptime()));
  EXPECT_EQ(coordinator.hotkeyState().which(), Case::idle);
  EXPECT_EQ(rig.take(rig.cuesPlayed), (std::vector<std::string>{"failure"}));
  const auto names = rig.notifications.postedNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), std::string(ResidentDictationCoordinator::modelNotReadyNotification)), 0);
}

TEST(ResidentCoordinatorLifecycle, AFailedOrLateModelLoadSendsNoModelReady) {
  {
    CoordinatorRig rig;
    rig.model->load = std::unexpected(std::string("The model files are damaged"));
    auto& coordinator = rig.started();
    EXPECT_FALSE(coordinator.modelReady());
    const auto failed = rig.eventsOf<Event::ModelFailed>();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].message, "The model files are damaged");
    EXPECT_TRUE(rig.eventsOf<Event::ModelReady>().empty());
    EXPECT_EQ(rig.eventsOf<Event::RuntimeState>().size(), 1u) << "the state is still published";
    const auto unified = rig.sink.unifiedLines();
    EXPECT_NE(std::find(unified.begin(), unified.end(), "error Model load failed: The model files are damaged"), unified.end());
  }
  {
    CoordinatorRig rig;
    rig.model->holdLoad = true;
    rig.started();
    rig.stop();
    rig.model->releaseLoad();
    EXPECT_TRUE(rig.pump([&] { return rig.model->unloads == 1; })) << "a load that ends after the stop is unloaded";
    EXPECT_TRUE(rig.eventsOf<Event::ModelReady>().empty());
  }
}

TEST(ResidentCoordinatorLifecycle, StopGivesUpOnStuckWorkAndHoldsNothingAfterwards) {
  CoordinatorRig rig;
  auto& coordinator = rig.started();
  ASSERT_FALSE(rig.inject(capture::testing::down(DictationKey::rightOption)));
  const auto session = rig.speaking();
  ASSERT_TRUE(session);
  rig.presentation->holdPhase();  // the commit's finalizing phase never answers
  rig.presentation->clearAnswers = {RecordingPresentation::Answer::deferred};  // nor does the abort's stop
  rig.advance(std::chrono::milliseconds(310));
  rig.inject(capture::testing::up(DictationKey::rightOption));
  ASSERT_TRUE(rig.pump([&] { return rig.presentation->phaseHeld(); }));

  rig.stop();
  const auto lines = shutdownLines(rig.sink);
  EXPECT_TRUE(anyStartsWith(lines, "SHUTDOWN: coordinator deliver 1 ending session(s) 400 ms (gave up at its limit)"))
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(anyStartsWith(lines, "SHUTDOWN: coordinator abort 1 session(s) 400 ms (gave up at its limit)"))
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(anyStartsWith(lines, "SHUTDOWN: coordinator microphone "));
  EXPECT_EQ(coordinator.trackedTaskCount(), 0u);
  EXPECT_EQ(coordinator.hotkeyState().which(), Case::idle);
  EXPECT_FALSE(coordinator.finalizingSession());
  EXPECT_TRUE(coordinator.liveSessionIDs().empty());
  EXPECT_FALSE(coordinator.hasSessionPresentations());
  EXPECT_FALSE(coordinator.observing());

  // The stuck abort is left to finish on its own.
  rig.presentation->releasePhase();
  ASSERT_TRUE(rig.pump([&] { return rig.presentation->deferredCount() == 1; }));
  rig.presentation->answerDeferred(true);
  EXPECT_TRUE(rig.pump([&] { return run(session->state()).didComplete; }));
}

// A quit (or a relaunch for a replaced binary) while a commit waits for an input method that went
// away: the text is kept for the user as the watchdog would keep it, not aborted with the session.
TEST(ResidentCoordinatorLifecycle, StopKeepsTheTextOfACommitNoInputMethodTook) {
  for (const bool unsent : {false, true}) {
    SCOPED_TRACE(unsent ? "a commit held for a gone input method" : "a commit that never got sent");
    CoordinatorRig rig;
    rig.started();
    rig.presentation->commitUnsent = unsent;
    ASSERT_FALSE(rig.inject(capture::testing::down(DictationKey::rightOption)));
    ASSERT_TRUE(rig.speaking());
    rig.advance(std::chrono::milliseconds(310));
    if (unsent) {
      rig.presentation->commitAnswers = {RecordingPresentation::Answer::deferred};
    } else {
      rig.presentation->holdPhase();
    }
    rig.inject(capture::testing::up(DictationKey::rightOption));
    if (unsent) {
      ASSERT_TRUE(rig.drive([&] {
        rig.devices->push("mic", rig.silenceBlock);
        return rig.presentation->deferredCount() == 1;
      }, 1000));
    } else {
      ASSERT_TRUE(rig.pump([&] { return rig.presentation->phaseHeld(); }));
    }

    rig.stop();
    const std::string undelivered(ResidentDictationCoordinator::dictationUndeliveredNotification);
    rig.pump([&] { return !rig.notifications.posted().empty(); });
    std::vector<platform::session::UserInfo> kept;
    for (const auto& notice : rig.notifications.posted())
      if (notice.name == undelivered) kept.push_back(notice.userInfo);
    ASSERT_EQ(kept.size(), 1u);
    // The dictation's entry among the texts awaiting delivery, which the keeper removes.
    EXPECT_TRUE(platform::Uuid::parse(kept[0]["journal"]));
    kept[0].erase("journal");
    EXPECT_EQ(kept[0], (platform::session::UserInfo{{"app", "Editor"}, {"text", unsent ? "hello world" : "hello"}}));
    if (!unsent) rig.presentation->releasePhase();
  }
}

TEST(ResidentCoordinatorWatchdog, AHungEndIsAbortedAfter30SecondsKeepingAnUnsentCommitsText) {
  struct Hung {
    const char* what;
    bool commit;         // else Escape cancels
    bool sentCommit;     // the commit was begun and hangs
    bool kept;
    bool unsent = false;  // the begun commit waits for an input method that went away before it was sent
  };
  for (const Hung& c : {Hung{"a commit that never got sent", true, false, true}, Hung{"a cancel", false, false, false},
                        Hung{"a commit that was sent", true, true, false},
                        Hung{"a commit held for a gone input method", true, true, true, true}}) {
    SCOPED_TRACE(c.what);
    CoordinatorRig rig;
    auto& coordinator = rig.started();
    rig.presentation->commitUnsent = c.unsent;
    ASSERT_FALSE(rig.inject(capture::testing::down(DictationKey::rightOption)));
    const auto session = rig.speaking();
    ASSERT_TRUE(session);
    rig.advance(std::chrono::milliseconds(310));
    if (c.sentCommit) {
      rig.presentation->commitAnswers = {RecordingPresentation::Answer::deferred};
    } else {
      rig.presentation->holdPhase();
    }
    if (c.commit) {
      rig.inject(capture::testing::up(DictationKey::rightOption));
    } else {
      ASSERT_TRUE(rig.press(platform::event_tap::KeyCodes::escape));
      rig.inject(capture::testing::up(DictationKey::rightOption));
    }
    if (c.sentCommit) {
      ASSERT_TRUE(rig.drive([&] {
        rig.devices->push("mic", rig.silenceBlock);
        return rig.presentation->deferredCount() == 1;
      }, 1000));
    } else {
      ASSERT_TRUE(rig.pump([&] { return rig.presentation->phaseHeld(); }));
    }
    ASSERT_EQ(coordinator.finalizingSession(), session);
    ASSERT_TRUE(rig.inject(capture::testing::down(DictationKey::rightOption))) << "refused while finalizing";
    rig.inject(capture::testing::up(DictationKey::rightOption));

    const std::string watchdogLine = "SESSION: finalizing session=" + shortID(session->id()) +
                                     " did not end within 30.0 seconds; released and aborted so dictation works again";
    rig.advance(std::chrono::seconds(29));
    EXPECT_TRUE(rig.sink.linesStartingWith(watchdogLine).empty());
    rig.advance(std::chrono::seconds(1));
    ASSERT_TRUE(rig.pump([&] { return !rig.sink.linesStartingWith(watchdogLine).empty(); }));
    EXPECT_FALSE(coordinator.finalizingSession());
    const std::string undelivered(ResidentDictationCoordinator::dictationUndeliveredNotification);
    // The watchdog's abort waits behind the hung call; what it kept is posted before that.
    rig.pump([&] { return !c.kept || !rig.notifications.posted().empty(); });
    std::vector<platform::session::UserInfo> kept;
    for (const auto& notice : rig.notifications.posted())
      if (notice.name == undelivered) kept.push_back(notice.userInfo);
    if (c.kept) {
      ASSERT_EQ(kept.size(), 1u);
      // What the dictation showed by then: its commit was begun on the whole of it.
      const std::string shown = c.sentCommit ? "hello world" : "hello";
      // The dictation's entry among the texts awaiting delivery, which the keeper removes.
      EXPECT_TRUE(platform::Uuid::parse(kept[0]["journal"]));
      kept[0].erase("journal");
      EXPECT_EQ(kept[0], (platform::session::UserInfo{{"app", "Editor"}, {"text", shown}}));
    } else {
      EXPECT_TRUE(kept.empty());
    }
    // The hung call answers at last (a commit taken back was answered then), and the session finishes.
    if (c.unsent) {
      EXPECT_EQ(rig.presentation->deferredCount(), 0u);
    } else if (c.sentCommit) {
      rig.presentation->answerDeferred(true);
    } else {
      rig.presentation->releasePhase();
    }
    EXPECT_TRUE(rig.drive([&] { return run(session->state()).didComplete; }, 3000));

    // Dictation works again.
    rig.cuesPlayed.clear();
    EXPECT_FALSE(rig.inject(capture::testing::down(DictationKey::rightOption)));
    EXPECT_EQ(coordinator.hotkeyState().which(), Case::held);
  }
}

// The input method goes while a dictation's commit waits on it: the next press does not wait for the
// hand-off. It ends at once with the text kept (the notice that says so), and the press dictates.
TEST(ResidentCoordinatorWatchdog, APressAfterTheInputMethodWentEndsTheHandOffAndDictates) {
  CoordinatorRig rig;
  auto& coordinator = rig.started();
  rig.presentation->commitUnsent = true;
  ASSERT_FALSE(rig.inject(capture::testing::down(DictationKey::rightOption)));
  const auto first = rig.speaking();
  ASSERT_TRUE(first);
  rig.advance(std::chrono::milliseconds(310));
  rig.presentation->commitAnswers = {RecordingPresentation::Answer::deferred};
  rig.inject(capture::testing::up(DictationKey::rightOption));
  ASSERT_TRUE(rig.drive([&] {
    rig.devices->push("mic", rig.silenceBlock);
    return rig.presentation->deferredCount() == 1;
  }, 1000));
  ASSERT_EQ(coordinator.finalizingSession(), first);

  rig.imeConnected = false;
  rig.cuesPlayed.clear();
  EXPECT_FALSE(rig.inject(capture::testing::down(DictationKey::rightOption))) << "a new dictation starts";
  EXPECT_EQ(coordinator.hotkeyState().which(), Case::held);
  EXPECT_NE(coordinator.finalizingSession(), first);
  EXPECT_FALSE(rig.sink.linesStartingWith("SESSION: finalizing session=" + shortID(first->id()) +
                                          " ended at the next key press: Tamsel Input is not connected")
                   .empty());
  const std::string undelivered(ResidentDictationCoordinator::dictationUndeliveredNotification);
  ASSERT_TRUE(rig.pump([&] {
    for (const auto& notice : rig.notifications.posted())
      if (notice.name == undelivered) return true;
    return false;
  }));
  EXPECT_TRUE(rig.drive([&] { return run(first->state()).didComplete; }, 3000));
  EXPECT_TRUE(rig.sink.linesStartingWith("info Dictation request ignored").empty());
}

}  // namespace
}  // namespace tamsel::app::coordination

namespace tamsel::app::coordination {
namespace {

using namespace testing;

// The whole key path on the file-backed device: espeak-ng speech with sox-added silence, played in
// real time on the rig's clock.
TEST(ResidentCoordinatorFileDevice, AHeldKeyDictatesTheSpokenFileThroughOneScheduledEnd) {
  platform::testing::TempFolder folder("coordinator-wav");
  const auto spoken = folder.path() / "spoken.wav";
  const auto wav = folder.path() / "dictation.wav";
  platform::testing::runCommand("espeak-ng -w " + spoken.string() + " 'please send the report today'");
  platform::testing::runCommand("sox " + spoken.string() + " -r 16000 " + wav.string() + " pad 0.3 0.6");
  CoordinatorRig rig([&](platform::Clock& clock) -> std::unique_ptr<platform::AudioDeviceBackend> {
    auto device = platform::FileAudioDevice::open(wav, platform::AtSourceEnd::silence, clock);
    EXPECT_TRUE(device);
    return device ? std::move(*device) : nullptr;
  });
  rig.stt->result.text = "please send the report today";
  auto& coordinator = rig.started();

  // Return, keypad Enter and Escape are claimed from the press until the session has ended.
  EXPECT_FALSE(coordinator.claimsSubmitKeys());
  const auto pressed = rig.clock.now();
  EXPECT_FALSE(rig.inject(capture::testing::down(DictationKey::rightOption)));
  EXPECT_TRUE(coordinator.claimsSubmitKeys());
  const auto session = rig.speaking();
  ASSERT_TRUE(session);
  rig.advance(std::chrono::milliseconds(310));
  // The key goes up once capture has heard the speech so far, as it would have in real time.
  ASSERT_TRUE(eventually([&] { return rig.caughtUp(*session, pressed); }));
  ASSERT_EQ(coordinator.hotkeyState().which(), Case::pushToTalk);
  EXPECT_FALSE(rig.inject(capture::testing::up(DictationKey::rightOption)));
  EXPECT_EQ(coordinator.finalizingSession(), session);
  EXPECT_TRUE(coordinator.claimsSubmitKeys());

  const auto completion = rig.completion(session->id());
  ASSERT_TRUE(completion);
  EXPECT_EQ(*completion, (TamselManagedSessionCompletion{
                             TamselManagedSessionCompletion::Committed{session->id(), "please send the report today", false}}));
  const auto calls = rig.presentation->callsSnapshot();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "beginCommitText(please send the report today ,nosubmit,50)"), 1);
  EXPECT_EQ(rig.eventsOf<TamselResidentCoordinatorEvent::SessionFinalizing>().size(), 1u) << "one end";
  EXPECT_EQ(rig.eventsOf<TamselResidentCoordinatorEvent::SessionStarted>().size(), 1u);
  EXPECT_EQ(rig.sink.linesStartingWith("SESSION drain: id=" + shortID(session->id())).size(), 1u);
  EXPECT_EQ(rig.take(rig.cuesPlayed), (std::vector<std::string>{"start", "commit"}));
  ASSERT_TRUE(rig.pump([&] { return coordinator.finalizingSession() == nullptr; }));
  EXPECT_FALSE(coordinator.claimsSubmitKeys());
}

}  // namespace
}  // namespace tamsel::app::coordination

namespace tamsel::app::coordination {
namespace {

using namespace testing;

TEST(ResidentCoordinatorTarget, TheTargetQuittingCancelsAHandsFreeDictationAndAbandonsItsRoute) {
  CoordinatorRig rig;
  auto& coordinator = rig.started();
  coordinator.installWorkspaceObservers();  // a second install adds nothing
  EXPECT_FALSE(rig.inject(capture::testing::down(DictationKey::rightOption)));
  const auto session = rig.speaking();
  ASSERT_TRUE(session);
  EXPECT_FALSE(rig.inject(capture::testing::up(DictationKey::rightOption)));
  ASSERT_EQ(coordinator.hotkeyState().which(), Case::locked);

  ASSERT_TRUE(rig.world.terminateApplication(rig.other));
  rig.main.runPending();  // the notice and the task it starts
  EXPECT_EQ(coordinator.hotkeyState().which(), Case::locked) << "another application quitting changes nothing";

  ASSERT_TRUE(rig.world.terminateApplication(rig.editor));
  ASSERT_TRUE(rig.pump([&] { return coordinator.hotkeyState().which() == Case::idle; }));
  const auto completion = rig.completion(session->id());
  ASSERT_TRUE(completion);
  EXPECT_TRUE(std::holds_alternative<TamselManagedSessionCompletion::Cancelled>(completion->value));
  EXPECT_TRUE(rig.presentationHas("abandonRoute"));
  EXPECT_FALSE(rig.presentationHas("clearMarkedText"));
  const auto unified = rig.sink.unifiedLines();
  EXPECT_EQ(std::count(unified.begin(), unified.end(), "info Cancelling dictation because its target application terminated"), 1);
}

}  // namespace
}  // namespace tamsel::app::coordination

namespace tamsel::app::coordination {
namespace {

using namespace testing;

TEST(ResidentCoordinatorPolicy, LoweringTheVolumeFollowsItsSettingOnlyWhileADictationRuns) {
  CoordinatorRig rig;
  auto& coordinator = rig.started();
  auto setLowering = [&](bool on) {
    ASSERT_TRUE(rig.settings->set(on, "audio.lowerVolumeDuringDictation"));
    ASSERT_TRUE(rig.pump([&] { return coordinator.preferences().lowerVolumeDuringDictation == on; }));
  };
  setLowering(true);
  setLowering(false);
  rig.advance(std::chrono::milliseconds(500));
  EXPECT_EQ(rig.volume.writes(), 0) << "while idle only the preference changes";

  EXPECT_FALSE(rig.inject(capture::testing::down(DictationKey::rightOption)));
  ASSERT_TRUE(rig.speaking());
  setLowering(true);
  EXPECT_TRUE(rig.drive([&] { return rig.volume.writes() == 21; }, 2000)) << "the fade begins at once";
  EXPECT_FLOAT_EQ(rig.volume.current(), 0.8f * 0.2f);
  setLowering(false);
  EXPECT_TRUE(rig.drive([&] { return rig.volume.current() == 0.8f; }, 2000)) << "and is undone with the setting";
  const auto unified = rig.sink.unifiedLines();
  EXPECT_TRUE(std::any_of(unified.begin(), unified.end(), [](const std::string& line) {
    return line == "info Applied resident preferences reason=defaults language=auto recordDictations=false";
  }));
}

}  // namespace
}  // namespace tamsel::app::coordination
