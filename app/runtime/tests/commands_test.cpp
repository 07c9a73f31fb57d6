// The backend's commands: gates, coordinator calls on the main thread, per-session serialisation
// and managed dictations.
#include <gtest/gtest.h>

#include "app/runtime/tests/runtime_test_support.h"

namespace tamsel::app::testing {
namespace {

using Strings = std::vector<std::string>;
using Result = std::expected<void, RuntimeCommandError>;

class CommandsTest : public ::testing::Test {
 protected:
  Result perform(RuntimeCommand::Value command) { return driven.run(backend.perform(RuntimeCommand{std::move(command)})); }
  void ingest(std::vector<Event> events) {
    driven.run([&]() -> Async<void> {
      for (const Event& event : events) co_await backend.ingest(event);
    });
  }
  void bind() { driven.run(backend.start(coordinator)); }
  // The coordinator's calls since the last look, without the key-state reads.
  Strings calls() {
    Strings seen;
    for (std::size_t i = looked_; i < coordinator.calls.size(); ++i)
      if (coordinator.calls[i] != "hotkeyState") seen.push_back(coordinator.calls[i]);
    looked_ = coordinator.calls.size();
    return seen;
  }
  void TearDown() override {
    for (const std::string& call : coordinator.calls) EXPECT_FALSE(call.starts_with("OFF MAIN")) << call;
  }

  DrivenMain driven;
  ScriptedCoordinator coordinator{driven.main};
  InProcessRuntimeBackend backend{driven.main, [](std::string_view, double) {}};

 private:
  std::size_t looked_ = 0;
};

template <class T>
std::string failure(const std::expected<T, RuntimeCommandError>& result) {
  return result ? "ok" : result.error().description();
}

const std::vector<RuntimeCommand::Value> kEveryCommandButAcknowledge = {
    RuntimeCommand::SelectAudioDevice{"mic"}, RuntimeCommand::SetActivePack{"p"}, RuntimeCommand::SetInputMonitoring{true},
    RuntimeCommand::SetInputEcho{true},       RuntimeCommand::RunInputCheck{3},   RuntimeCommand::RequestMicrophonePermission{},
    RuntimeCommand::RequestAccessibilityPermission{}, RuntimeCommand::ReloadActivePack{}, RuntimeCommand::SwitchPack{}};

TEST_F(CommandsTest, BeforeTheCoordinatorIsBoundEveryCommandIsRefused) {
  for (const auto& command : kEveryCommandButAcknowledge)
    EXPECT_EQ(failure(perform(command)), "The dictation runtime has not started");
  EXPECT_EQ(failure(driven.run(backend.startManagedDictation())), "The dictation runtime has not started");
  // A finish names its session first.
  EXPECT_EQ(failure(perform(RuntimeCommand::FinishManagedDictation{sid(1)})), "Unknown dictation session");
  ingest({started(1)});
  EXPECT_EQ(failure(perform(RuntimeCommand::FinishManagedDictation{sid(1)})), "The dictation runtime has not started");
  EXPECT_EQ(failure(perform(RuntimeCommand::AcknowledgeUserInterfaceAction{Uuid::random()})), "ok");
  EXPECT_TRUE(calls().empty());
}

TEST_F(CommandsTest, CommandsReachTheCoordinatorAndFoldItsStateIn) {
  bind();
  Subscriber subscriber(driven, backend);
  TamselResidentRuntimeState state;
  state.audio = {{{"mic-2", "USB", true, false, false, AudioDeviceTransport::usb, {}, {}}}, "mic-2"};
  state.activePackID = "pack-b";
  coordinator.deviceAnswer = state;
  coordinator.switchAnswer = state;
  coordinator.packAnswer = std::unexpected(RuntimeCoordinator::Failure{"A dictation session is active or finalizing"});
  state.readiness.microphoneAuthorization = MicrophoneAuthorization::authorized;
  coordinator.permissionAnswer = state;

  struct Case {
    RuntimeCommand::Value command;
    std::string result;
    Strings calls;
    Strings events;
  } cases[] = {
      {RuntimeCommand::SelectAudioDevice{"mic-2"}, "ok", {"selectAudioDevice mic-2"}, {"audioChanged 1 mic-2", "activePackChanged pack-b"}},
      {RuntimeCommand::SwitchPack{}, "ok", {"switchPack"}, {}},  // the same state again changes nothing
      {RuntimeCommand::ReloadActivePack{}, "ok", {"switchPack"}, {}},
      {RuntimeCommand::SetActivePack{"pack-c"}, "A dictation session is active or finalizing", {"setActivePack pack-c"}, {}},
      {RuntimeCommand::RequestMicrophonePermission{}, "ok", {"requestMicrophonePermission"}, {"readinessChanged"}},
      {RuntimeCommand::RequestAccessibilityPermission{}, "ok", {"requestAccessibilityPermission"}, {}},
      {RuntimeCommand::SetInputMonitoring{true}, "ok", {"setInputMonitoring on"}, {}},
      {RuntimeCommand::RunInputCheck{30}, "ok", {"runInputCheck 10"}, {}},
      {RuntimeCommand::RunInputCheck{3}, "ok", {"runInputCheck 3"}, {}},
  };
  for (const Case& c : cases) {
    const Result result = perform(c.command);
    EXPECT_EQ(failure(result), c.result);
    if (!result) {
      EXPECT_EQ(result.error().kind, RuntimeCommandError::Kind::rejected);
    }
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(subscriber.take(), c.events);
  }
}

TEST_F(CommandsTest, EchoStartsOnlyWhileMonitoringAWarmEngine) {
  bind();
  struct Case {
    bool on, monitoring, warm;
    const char* call;
  } cases[] = {
      {true, true, true, "startEcho"},   {true, false, true, "stopEcho"}, {true, true, false, "stopEcho"},
      {false, true, true, "stopEcho"},   {false, false, false, "stopEcho"},
  };
  for (const Case& c : cases) {
    coordinator.monitoring = c.monitoring;
    coordinator.warm = c.warm;
    EXPECT_TRUE(perform(RuntimeCommand::SetInputEcho{c.on}));
    EXPECT_EQ(calls(), Strings{c.call}) << c.on << c.monitoring << c.warm;
  }
}

TEST_F(CommandsTest, WhileDrainingOnlyThePackCommandsAndManagedDictationsAreRefused) {
  bind();
  driven.run(backend.beginDrainingForUpdate());
  for (const auto& command : {RuntimeCommand::Value{RuntimeCommand::SetActivePack{"p"}},
                              RuntimeCommand::Value{RuntimeCommand::ReloadActivePack{}},
                              RuntimeCommand::Value{RuntimeCommand::SwitchPack{}}})
    EXPECT_EQ(failure(perform(command)), "Tamsel is quitting");
  EXPECT_EQ(failure(driven.run(backend.startManagedDictation())), "Tamsel is quitting");
  coordinator.deviceAnswer = TamselResidentRuntimeState{};
  EXPECT_TRUE(perform(RuntimeCommand::SelectAudioDevice{std::nullopt}));
  EXPECT_EQ(calls(), Strings{"selectAudioDevice -"});
}

TEST_F(CommandsTest, FinishAndCancelActOnlyOnTheSessionTheKeyHolds) {
  bind();
  ingest({started(1), started(2)});
  coordinator.key = HotkeyState<Uuid>::pushToTalk(sessionUuid(2));
  // The key has moved on from s1 (its release sent it to finalisation): nothing is touched.
  EXPECT_EQ(failure(perform(RuntimeCommand::FinishManagedDictation{sid(1)})),
            "The dictation session is not in a valid state for this command");
  EXPECT_EQ(calls(), Strings{});
  EXPECT_EQ(failure(perform(RuntimeCommand::FinishManagedDictation{sid(2)})), "ok");
  EXPECT_EQ(calls(), (Strings{"beginFinalizing s2", "scheduleEnd s2 commit", "end done s2"}));
  coordinator.key = HotkeyState<Uuid>::locked(sessionUuid(1));
  EXPECT_EQ(failure(perform(RuntimeCommand::CancelManagedDictation{sid(1)})), "ok");
  EXPECT_EQ(calls(), (Strings{"beginTerminating s1", "scheduleEnd s1 cancel", "end done s1"}));
  coordinator.key = HotkeyState<Uuid>::idle();
  EXPECT_EQ(failure(perform(RuntimeCommand::CancelManagedDictation{sid(2)})),
            "The dictation session is not in a valid state for this command");
  EXPECT_EQ(failure(perform(RuntimeCommand::CancelManagedDictation{sid(3)})), "Unknown dictation session");
}

TEST_F(CommandsTest, FinishesOfOneSessionRunOneAfterTheOtherWhileOthersGoAhead) {
  bind();
  ingest({started(1), started(2)});
  coordinator.holdEnds = true;
  coordinator.key = HotkeyState<Uuid>::locked(sessionUuid(1));
  using Task = platform::async::Task<Result>;
  Task first = platform::async::spawn(driven.main.executor(), backend.perform({RuntimeCommand::FinishManagedDictation{sid(1)}}));
  Task second = platform::async::spawn(driven.main.executor(), backend.perform({RuntimeCommand::FinishManagedDictation{sid(1)}}));
  ASSERT_TRUE(driven.main.runUntil([&] { return coordinator.endIsHeld(sessionUuid(1)); }));
  driven.settle();
  // The second finish waits for its turn: it has not looked at the key yet.
  EXPECT_EQ(coordinator.count("hotkeyState"), 1u);
  EXPECT_EQ(calls(), (Strings{"beginFinalizing s1", "scheduleEnd s1 commit"}));

  // A cancel of another session does not wait behind them.
  coordinator.key = HotkeyState<Uuid>::locked(sessionUuid(2));
  Task other = platform::async::spawn(driven.main.executor(), backend.perform({RuntimeCommand::CancelManagedDictation{sid(2)}}));
  ASSERT_TRUE(driven.main.runUntil([&] { return coordinator.endIsHeld(sessionUuid(2)); }));
  coordinator.releaseEnd(sessionUuid(2));
  ASSERT_TRUE(driven.main.runUntil([&] { return other.isFinished(); }));
  EXPECT_TRUE(other.wait());
  EXPECT_FALSE(first.isFinished());
  EXPECT_FALSE(second.isFinished());

  // Released, the first returns and only then does the second run (the key now holds s2).
  coordinator.releaseEnd(sessionUuid(1));
  ASSERT_TRUE(driven.main.runUntil([&] { return first.isFinished() && second.isFinished(); }));
  EXPECT_TRUE(first.wait());
  EXPECT_EQ(failure(second.wait()), "The dictation session is not in a valid state for this command");
  EXPECT_EQ(calls(), (Strings{"beginTerminating s2", "scheduleEnd s2 cancel", "end done s2", "end done s1"}));
  EXPECT_EQ(coordinator.count("hotkeyState"), 3u);

  // The serialisation let go of s1: a later finish runs at once.
  coordinator.key = HotkeyState<Uuid>::locked(sessionUuid(1));
  EXPECT_TRUE(perform(RuntimeCommand::FinishManagedDictation{sid(1)}));
}

TEST_F(CommandsTest, AManagedDictationIsInsertedOnceWhicheverStartComesFirst) {
  bind();
  EXPECT_EQ(failure(driven.run(backend.startManagedDictation())), "Managed dictation is busy or the model is not ready");
  Subscriber subscriber(driven, backend);
  for (const bool eventFirst : {false, true}) {
    SCOPED_TRACE(eventFirst);
    const std::uint8_t n = eventFirst ? 2 : 1;
    coordinator.managedStart = std::get<Event::SessionStarted>(started(n).value).start;
    if (eventFirst) ingest({started(n)});
    const auto session = driven.run(backend.startManagedDictation());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->id, sid(n));
    EXPECT_EQ(session->state, DictationSessionState::listening());
    EXPECT_EQ(session->audioLevel, 0.0f);
    ingest({started(n)});
    EXPECT_EQ(subscriber.take(), Strings{"sessionChanged s" + std::to_string(n) + " listening"});
  }
  EXPECT_EQ(calls(), (Strings{"startManagedDictation", "startManagedDictation", "startManagedDictation"}));
}

}  // namespace
}  // namespace tamsel::app::testing
