// The facade: its projection of the snapshot, callbacks and notifications, the hand-over and
// acknowledgement of user-interface requests, and the managed-dictation wrapper.
#include <gtest/gtest.h>

#include "app/runtime/runtime_facade.h"
#include "app/runtime/tests/runtime_test_support.h"
#include "platform/session/notification_center.h"

namespace tamsel::app::testing {
namespace {

using Strings = std::vector<std::string>;
using Result = std::expected<void, RuntimeCommandError>;

// A backend whose snapshot, event stream and answers the test holds. Its operations run on the
// caller's executor (the main actor).
class ScriptedBackend final : public DictationRuntimeBackend {
 public:
  RuntimeSnapshot initial;
  int attaches = 0;
  std::vector<RuntimeCommand> performed;
  // Acknowledgements of these ids fail.
  std::set<Uuid> refusedAcknowledgements;
  std::optional<std::expected<DictationSession, RuntimeCommandError>> startAnswer;

  platform::async::YieldResult send(RuntimeEvent::Value event) { return writer_->yield(RuntimeEvent{std::move(event)}); }
  // Ends the events stream, as a backend that goes does.
  void finish() {
    if (writer_) writer_->finish();
  }

  Async<RuntimeAttachment> attach() override {
    ++attaches;
    auto [events, writer] = platform::async::AsyncStream<RuntimeEvent>::make();
    writer_.emplace(std::move(writer));
    co_return RuntimeAttachment{initial, std::move(events)};
  }
  Async<Result> perform(RuntimeCommand command) override {
    performed.push_back(command);
    if (const auto* ack = std::get_if<RuntimeCommand::AcknowledgeUserInterfaceAction>(&command.value))
      if (refusedAcknowledgements.contains(ack->id)) co_return std::unexpected(RuntimeCommandError::notReady("refused"));
    co_return Result{};
  }
  Async<std::expected<DictationSession, RuntimeCommandError>> startManagedDictation() override { co_return *startAnswer; }

  std::vector<Uuid> acknowledged() const {
    std::vector<Uuid> ids;
    for (const RuntimeCommand& command : performed)
      if (const auto* ack = std::get_if<RuntimeCommand::AcknowledgeUserInterfaceAction>(&command.value)) ids.push_back(ack->id);
    return ids;
  }

 private:
  std::optional<platform::async::AsyncStream<RuntimeEvent>::Continuation> writer_;
};

DictationSession session(std::uint8_t n, DictationSessionState state = DictationSessionState::listening()) {
  return {sid(n), state, std::nullopt, std::nullopt, 0.0f, std::nullopt};
}
UserInterfaceActionRequest request(std::uint8_t n) { return {sessionUuid(n, 0xAC), UserInterfaceAction::reviewCorrections}; }

class FacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend->initial.sessions = {session(1), session(2)};
  }
  // The facade's reading holds the backend, whose stream it waits on: the stream ends, and the
  // reading with it on the main queue.
  void TearDown() override {
    backend->finish();
    driven.settle();
  }
  // Starts the facade with its observers counting.
  void start(bool withActions = true) {
    facade->onProjectionChange = [this](RuntimeFacade& seen) {
      EXPECT_EQ(&seen, facade.get());
      ++projections;
    };
    if (withActions) facade->onUserInterfaceAction = [this](const UserInterfaceActionRequest& r) { handed.push_back(r.id); };
    facade->onInputLevel = [this](float level, float, float) { signals.push_back("level " + std::to_string(level).substr(0, 3)); };
    facade->onInputCheck = [this](InputCheckPhase phase) { signals.push_back("check " + std::string(name(phase))); };
    facade->onHotkey = [this](bool down) { signals.push_back(down ? "down" : "up"); };
    facade->observeSnapshot([this] { ++observed; });
    facade->start();
    driven.settle();
  }
  void send(RuntimeEvent::Value event) {
    backend->send(std::move(event));
    driven.settle();
  }
  std::size_t notifications() const { return notificationCenter.postedNames().size(); }
  std::vector<DictationSessionID> sessionIDs() const {
    std::vector<DictationSessionID> ids;
    for (const auto& known : facade->snapshot()->sessions) ids.push_back(known.id);
    return ids;
  }

  DrivenMain driven;
  platform::session::RecordingNotificationCenter notificationCenter;
  std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
  std::shared_ptr<RuntimeFacade> facade = std::make_shared<RuntimeFacade>(backend, driven.main, notificationCenter);
  int projections = 0;
  int observed = 0;
  std::vector<Uuid> handed;
  Strings signals;
};

// A facade that goes stops reading at once: its reading holds the backend, and without another event
// both would live on.
TEST_F(FacadeTest, AFacadeLetGoStopsReadingTheBackendsEventsAtOnce) {
  start();
  EXPECT_EQ(backend->send(RuntimeEvent::HotkeyChanged{true}), platform::async::YieldResult::enqueued);
  driven.settle();
  const std::weak_ptr<ScriptedBackend> held = backend;
  facade.reset();
  driven.settle();
  EXPECT_EQ(backend->send(RuntimeEvent::HotkeyChanged{false}), platform::async::YieldResult::terminated);
  EXPECT_EQ(held.use_count(), 1) << "only the test holds the backend";
}

TEST_F(FacadeTest, StartAttachesOnceAndAnnouncesTheFirstSnapshot) {
  EXPECT_FALSE(facade->snapshot());
  start();
  facade->start();
  driven.settle();
  EXPECT_EQ(backend->attaches, 1);
  ASSERT_TRUE(facade->snapshot());
  EXPECT_EQ(*facade->snapshot(), backend->initial);
  EXPECT_EQ(projections, 1);
  EXPECT_EQ(observed, 1);
  EXPECT_EQ(notificationCenter.postedNames(), Strings{"org.tamsel.stateChanged"});
}

TEST_F(FacadeTest, EventsApplyToTheSnapshotAndAnnounceAsTheyShould) {
  start();
  struct Case {
    const char* name;
    RuntimeEvent::Value event;
    int projections, observed;  // added by the event
    std::size_t notifications;
    std::vector<DictationSessionID> sessions;  // after it
  } cases[] = {
      {"a new model state", RuntimeEvent::ModelChanged{RuntimeModelState::ready("p")}, 1, 1, 1, {sid(1), sid(2)}},
      {"the same value again: announced, not observed", RuntimeEvent::ModelChanged{RuntimeModelState::ready("p")}, 1, 0, 1,
       {sid(1), sid(2)}},
      {"a known session moves to the end", RuntimeEvent::SessionChanged{session(1, DictationSessionState::finalizing())}, 1, 1,
       1, {sid(2), sid(1)}},
      {"an unchanged session still moves to the end", RuntimeEvent::SessionChanged{session(2)}, 1, 1, 1, {sid(1), sid(2)}},
      {"a transcript for an unknown session", RuntimeEvent::TranscriptChanged{sid(9), {3, "x", false}}, 1, 0, 1,
       {sid(1), sid(2)}},
      {"a transcript for a known one", RuntimeEvent::TranscriptChanged{sid(1), {3, "x", false}}, 1, 1, 1, {sid(2), sid(1)}},
      {"a removal", RuntimeEvent::SessionRemoved{sid(2)}, 1, 1, 1, {sid(1)}},
      {"an input level", RuntimeEvent::InputLevel{0.5f, 0.7f, -20}, 0, 0, 0, {sid(1)}},
      {"a check phase", RuntimeEvent::InputCheckChanged{InputCheckPhase::recording}, 0, 0, 0, {sid(1)}},
      {"the key", RuntimeEvent::HotkeyChanged{true}, 0, 0, 0, {sid(1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int projectionsBefore = projections, observedBefore = observed;
    const std::size_t notificationsBefore = notifications();
    send(c.event);
    EXPECT_EQ(projections - projectionsBefore, c.projections);
    EXPECT_EQ(observed - observedBefore, c.observed);
    EXPECT_EQ(notifications() - notificationsBefore, c.notifications);
    EXPECT_EQ(sessionIDs(), c.sessions);
  }
  EXPECT_EQ(facade->snapshot()->model, RuntimeModelState::ready("p"));
  EXPECT_EQ(facade->snapshot()->sessions.back().latestTranscript, (TranscriptRevision{3, "x", false}));
  EXPECT_EQ(signals, (Strings{"level 0.5", "check recording", "down"}));

  // The passing signals post nothing with their callbacks absent too.
  facade->onInputLevel = nullptr;
  const std::size_t before = notifications();
  send(RuntimeEvent::InputLevel{0.1f, 0.1f, -60});
  EXPECT_EQ(notifications(), before);
}

TEST_F(FacadeTest, RequestsPendingAtAttachWithoutAHandlerStayPending) {
  backend->initial.pendingUserInterfaceActions = {request(1)};
  start(/*withActions=*/false);
  EXPECT_TRUE(backend->acknowledged().empty());
  EXPECT_EQ(facade->snapshot()->pendingUserInterfaceActions.size(), 1u);
}

TEST_F(FacadeTest, EachRequestIsHandedOverOnceAndDroppedWhenAcknowledged) {
  backend->initial.pendingUserInterfaceActions = {request(1), request(2)};
  start();
  EXPECT_EQ(handed, (std::vector<Uuid>{request(1).id, request(2).id}));
  EXPECT_EQ(backend->acknowledged(), handed);
  // The backend sends no event for an acknowledgement: the facade drops its own copy.
  EXPECT_TRUE(facade->snapshot()->pendingUserInterfaceActions.empty());

  // A failed acknowledgement leaves the request pending and delivered; the same request sent again
  // is not handed over again but is acknowledged again, then only if none is running.
  backend->refusedAcknowledgements = {request(3).id};
  send(RuntimeEvent::UserInterfaceActionRequested{request(3)});
  EXPECT_EQ(handed.size(), 3u);
  EXPECT_EQ(facade->snapshot()->pendingUserInterfaceActions, std::vector{request(3)});
  EXPECT_FALSE(facade->isAcknowledging(request(3).id));
  send(RuntimeEvent::UserInterfaceActionRequested{request(4)});
  backend->refusedAcknowledgements.clear();
  backend->send(RuntimeEvent::UserInterfaceActionRequested{request(3)});
  backend->send(RuntimeEvent::UserInterfaceActionRequested{request(3)});  // while its acknowledgement runs
  driven.settle();
  EXPECT_EQ(handed.size(), 4u);
  const auto acks = backend->acknowledged();
  EXPECT_EQ(std::ranges::count(acks, request(3).id), 2);  // the refused one, then one more
  EXPECT_TRUE(facade->snapshot()->pendingUserInterfaceActions.empty());
}

TEST_F(FacadeTest, AManagedDictationIsInTheSnapshotBeforeItIsHandedBack) {
  start();
  backend->startAnswer = session(5);
  const int before = projections;
  bool sawItLast = false;
  facade->onProjectionChange = [&](RuntimeFacade& seen) {
    ++projections;
    sawItLast = seen.snapshot()->sessions.back().id == sid(5);
  };
  const auto started = driven.run(facade->startManagedDictation());
  ASSERT_TRUE(started);
  EXPECT_TRUE(sawItLast);
  EXPECT_EQ(projections, before + 1);
  EXPECT_EQ(facade->snapshot()->sessions.back(), session(5));

  backend->startAnswer = std::unexpected(RuntimeCommandError::notReady(kManagedDictationUnavailable));
  const RuntimeSnapshot unchanged = *facade->snapshot();
  EXPECT_EQ(driven.run(facade->startManagedDictation()).error().description(), kManagedDictationUnavailable);
  EXPECT_EQ(*facade->snapshot(), unchanged);
}

TEST_F(FacadeTest, EachWrapperSendsItsCommand) {
  start();
  driven.run(facade->finishManagedDictation(sid(1)));
  driven.run(facade->setInputEcho(true));
  driven.run(facade->setInputMonitoring(false));
  driven.run(facade->selectAudioDevice("mic"));
  driven.run(facade->requestMicrophonePermission());
  driven.run(facade->requestAccessibilityPermission());
  driven.run(facade->reloadActivePack());
  driven.run(facade->switchPack());
  std::vector<std::size_t> kinds;
  for (const RuntimeCommand& command : backend->performed) kinds.push_back(command.value.index());
  using V = RuntimeCommand::Value;
  auto index = [](V value) { return value.index(); };
  EXPECT_EQ(kinds, (std::vector<std::size_t>{
                       index(RuntimeCommand::FinishManagedDictation{}), index(RuntimeCommand::SetInputEcho{}),
                       index(RuntimeCommand::SetInputMonitoring{}), index(RuntimeCommand::SelectAudioDevice{}),
                       index(RuntimeCommand::RequestMicrophonePermission{}),
                       index(RuntimeCommand::RequestAccessibilityPermission{}), index(RuntimeCommand::ReloadActivePack{}),
                       index(RuntimeCommand::SwitchPack{})}));
  EXPECT_EQ(std::get<RuntimeCommand::SelectAudioDevice>(backend->performed[3].value).uid, "mic");
  EXPECT_TRUE(std::get<RuntimeCommand::SetInputEcho>(backend->performed[1].value).on);
}

}  // namespace
}  // namespace tamsel::app::testing
