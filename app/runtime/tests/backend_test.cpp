// The backend's state and events: coordinator events in, runtime events and snapshot out.
#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "app/runtime/tests/runtime_test_support.h"

namespace tamsel::app::testing {
namespace {

using Strings = std::vector<std::string>;

struct Usage {
  std::string text;
  double seconds;
};

class BackendTest : public ::testing::Test {
 protected:
  void ingest(const std::vector<Event>& events) {
    driven.run([&]() -> Async<void> {
      for (const Event& event : events) co_await backend.ingest(event);
    });
  }

  DrivenMain driven;
  std::vector<Usage> usage;
  InProcessRuntimeBackend backend{driven.main, [this](std::string_view text, double seconds) {
                                    usage.push_back({std::string(text), seconds});
                                  }};
};

TEST_F(BackendTest, AFreshBackendStartsOnceAndIsAvailable) {
  Subscriber subscriber(driven, backend);
  const RuntimeSnapshot& fresh = subscriber.snapshot();
  EXPECT_EQ(fresh.lifecycle, RuntimeLifecycle::starting());
  EXPECT_EQ(fresh.model, RuntimeModelState::loading());
  EXPECT_EQ(fresh.readiness, (RuntimeReadiness{MicrophoneAuthorization::unknown, AccessibilityTrust::unknown, false, false}));
  EXPECT_EQ(fresh.audio, RuntimeAudioState::empty());
  EXPECT_FALSE(fresh.activePackID || fresh.packActivity);
  EXPECT_TRUE(fresh.sessions.empty() && fresh.pendingUserInterfaceActions.empty());

  ScriptedCoordinator coordinator(driven.main);
  driven.run(backend.start(coordinator));
  driven.run(backend.start(coordinator));
  EXPECT_EQ(subscriber.take(), Strings{"lifecycleChanged available"});
  driven.run(backend.beginDrainingForUpdate());
  driven.run(backend.beginDrainingForUpdate());
  EXPECT_EQ(subscriber.take(), (Strings{"lifecycleChanged drainingForUpdate", "modelChanged drainingForUpdate"}));
}

TEST_F(BackendTest, CoordinatorEventsBecomeRuntimeEvents) {
  const TamselResidentRuntimeState base{{MicrophoneAuthorization::authorized, AccessibilityTrust::trusted, true, false},
                                        {{{"a", "A", true, true, true, AudioDeviceTransport::builtIn, {}, {}},
                                          {"b", "B", true, false, false, AudioDeviceTransport::usb, {}, {}}},
                                         "a"},
                                        "pack-1"};
  TamselResidentRuntimeState swapped = base;
  std::swap(swapped.audio.devices[0], swapped.audio.devices[1]);
  TamselResidentRuntimeState connected = base;
  connected.readiness.imeConnected = true;
  const engine::adapter::PackActivity activity{"Vesk", engine::adapter::PackActivity::Downloading{0.4}, false};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  SessionPresentation parked;
  parked.routeState = SessionRouteState::parked;
  const auto presentation = [](std::uint8_t n, SessionPresentation value) {
    return Event{Event::SessionPresentationChanged{sessionUuid(n), value}};
  };

  struct Case {
    const char* name;
    std::vector<Event> setup;  // ingested first; its events are not checked
    std::vector<Event> events;
    Strings expected;
  } cases[] = {
      {"model ready with the active pack", {{Event::ModelReady{"p"}}}, {{Event::ModelReady{"p"}}}, {"modelChanged ready p"}},
      {"model ready with a new pack",
       {{Event::ModelReady{"p"}}},
       {{Event::ModelReady{"q"}}},
       {"modelChanged ready q", "activePackChanged q"}},
      {"model events always announce",
       {},
       {{Event::ModelDownloading{0.5, false}}, {Event::ModelDownloading{0.5, true}}, {Event::ModelLoading{}},
        {Event::ModelLoading{}}, {Event::ModelFailed{"no disk"}}},
       {"modelChanged downloading 50%", "modelChanged waitingForNetwork 50%", "modelChanged loading",
        "modelChanged loading", "modelChanged failed no disk"}},
      {"pack activity only when it changes",
       {},
       {{Event::PackActivityReport{}}, {Event::PackActivityReport{activity}}, {Event::PackActivityReport{activity}},
        {Event::PackActivityReport{}}},
       {"packActivityChanged Downloading Vesk \u00B7 40%", "packActivityChanged -"}},
      {"runtime state in part order, repeats silent",
       {},
       {{Event::RuntimeState{base}}, {Event::RuntimeState{base}}, {Event::RuntimeState{connected}},
        {Event::RuntimeState{swapped}}},
       {"readinessChanged", "audioChanged 2 a", "activePackChanged pack-1", "readinessChanged", "readinessChanged",
        "audioChanged 2 a"}},
      {"a start is inserted once, listening at level 0",
       {},
       {started(1), started(1), metrics(1, 1600, 0.0f)},
       {"sessionChanged s1 listening"}},
      {"metrics announce a changed level only; NaN always counts",
       {started(1)},
       {metrics(1, 100, 0.5f), metrics(1, 200, 0.5f), metrics(1, 300, nan), metrics(1, 400, nan), metrics(9, 1, 1.0f)},
       {"sessionChanged s1 listening level 0.50", "sessionChanged s1 listening level nan", "sessionChanged s1 listening level nan"}},
      {"the same transcript text under a new revision is dropped",
       {started(1)},
       {transcript(1, 1, "hello"), transcript(1, 2, "hello"), transcript(1, 3, "hello there"), transcript(7, 1, "x")},
       {"transcriptChanged s1 1 \"hello\"", "transcriptChanged s1 3 \"hello there\""}},
      {"presentations of live sessions only, on change",
       {started(1), started(2), committed(2, "")},
       {presentation(1, parked), presentation(1, parked), presentation(2, parked), presentation(3, parked)},
       {"sessionChanged s1 listening"}},
      {"a commit after revision 4 announces revision 5 as final, then the state",
       {started(1), transcript(1, 4, "hello")},
       {committed(1, "hello world")},
       {"transcriptChanged s1 5 \"hello world\" final", "sessionChanged s1 committed"}},
      {"a commit equal to a final transcript already there",
       {started(1), committed(1, "hi")},
       {committed(1, "hi")},
       {"sessionChanged s1 committed"}},
      {"finalizing, then a failure with its text",
       {started(1)},
       {{Event::SessionFinalizing{sessionUuid(1)}},
        {Event::SessionCompleted{{TamselManagedSessionCompletion::Failed{sessionUuid(1), "half", "engine stopped"}}}}},
       {"sessionChanged s1 finalizing", "transcriptChanged s1 1 \"half\" final", "sessionChanged s1 failed(engine stopped)"}},
      {"an abort carries no text",
       {started(1), transcript(1, 1, "draft")},
       {{Event::SessionCompleted{{TamselManagedSessionCompletion::Aborted{sessionUuid(1)}}}}},
       {"sessionChanged s1 abandoned"}},
      {"a final session still takes metrics, not transcripts",
       {started(1), committed(1, "done")},
       {metrics(1, 16000, 0.25f), transcript(1, 9, "late")},
       {"sessionChanged s1 committed level 0.25"}},
      {"the final transcript is skipped rather than wrap its revision",
       {started(1), transcript(1, std::numeric_limits<std::uint64_t>::max(), "almost")},
       {committed(1, "almost done")},
       {"sessionChanged s1 committed"}},
      {"events for unknown sessions change nothing",
       {},
       {{Event::SessionFinalizing{sessionUuid(4)}}, committed(4, "ghost"), metrics(4, 1, 1.0f)},
       {}},
      {"passing signals",
       {},
       {{Event::InputLevel{0.25f, 0.5f, -30.0f}}, {Event::InputCheck{InputCheckPhase::playing}}, {Event::Hotkey{true}},
        {Event::Hotkey{false}}},
       {"inputLevel 0.25 0.50 -30", "inputCheckChanged playing", "hotkeyChanged down", "hotkeyChanged up"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DrivenMain driven;
    InProcessRuntimeBackend backend(driven.main, [](std::string_view, double) {});
    driven.run([&]() -> Async<void> {
      for (const Event& event : c.setup) co_await backend.ingest(event);
    });
    Subscriber subscriber(driven, backend);
    driven.run([&]() -> Async<void> {
      for (const Event& event : c.events) co_await backend.ingest(event);
    });
    EXPECT_EQ(subscriber.take(), c.expected);
  }
}

TEST_F(BackendTest, ACommittedDictationIsCountedOnceWithItsCapturedSeconds) {
  ingest({started(1), metrics(1, 24000, 0.1f), committed(1, "one two three")});
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0].text, "one two three");
  EXPECT_DOUBLE_EQ(usage[0].seconds, 1.5);
  ingest({committed(1, "one two three"), committed(1, "again")});
  EXPECT_EQ(usage.size(), 1u);
  // Cancelled and failed dictations are not counted.
  ingest({started(2), {Event::SessionCompleted{{TamselManagedSessionCompletion::Cancelled{sessionUuid(2), "no"}}}}});
  EXPECT_EQ(usage.size(), 1u);
}

TEST_F(BackendTest, TheNinthFinishEvictsTheOldestRightAfterItsChange) {
  for (std::uint8_t n = 1; n <= 8; ++n) ingest({started(n), committed(n, "text " + std::to_string(n))});
  ingest({started(9)});
  Subscriber subscriber(driven, backend);
  EXPECT_EQ(subscriber.snapshot().sessions.size(), 9u);
  ingest({committed(9, "")});
  EXPECT_EQ(subscriber.take(), (Strings{"sessionChanged s9 committed", "sessionRemoved s1"}));
  Subscriber after(driven, backend);
  ASSERT_EQ(after.snapshot().sessions.size(), 8u);
  EXPECT_EQ(after.snapshot().sessions.front().id, sid(2));
  // A session finished again moves to the end of the order: finishing s2 again and then a new one
  // evicts s3, not s2.
  ingest({committed(2, "text 2"), started(10), committed(10, "")});
  EXPECT_EQ(subscriber.take(), (Strings{"sessionChanged s2 committed", "sessionChanged s10 listening",
                                        "sessionChanged s10 committed", "sessionRemoved s3"}));
  // An evicted committed session is forgotten by the statistics too; it is gone, so nothing counts.
  const std::size_t counted = usage.size();
  ingest({committed(1, "text 1")});
  EXPECT_EQ(usage.size(), counted);
}

TEST_F(BackendTest, TheSixtyFifthPendingActionIsDroppedUntilOneIsAcknowledged) {
  ScriptedCoordinator coordinator(driven.main);
  driven.run(backend.start(coordinator));
  Subscriber subscriber(driven, backend);
  std::vector<Event> requests;
  for (int n = 1; n <= 65; ++n)
    requests.push_back({Event::UserInterfaceActionRequested{{sessionUuid(static_cast<std::uint8_t>(n)),
                                                            UserInterfaceAction::pasteLastHistory}}});
  ingest(requests);
  EXPECT_EQ(subscriber.take().size(), 64u);
  const auto acknowledge = [&](std::uint8_t n) {
    EXPECT_TRUE(driven.run(backend.perform({RuntimeCommand::AcknowledgeUserInterfaceAction{sessionUuid(n)}})));
  };
  acknowledge(1);
  acknowledge(1);  // again: nothing happens
  EXPECT_TRUE(subscriber.take().empty());  // no event reports an acknowledgement
  ingest({requests[64]});
  EXPECT_EQ(subscriber.take(), Strings{"userInterfaceActionRequested s65"});
  Subscriber after(driven, backend);
  ASSERT_EQ(after.snapshot().pendingUserInterfaceActions.size(), 64u);
  EXPECT_EQ(after.snapshot().pendingUserInterfaceActions.front().id, sessionUuid(2));
  EXPECT_EQ(after.snapshot().pendingUserInterfaceActions.back().id, sessionUuid(65));
}

TEST_F(BackendTest, SnapshotSessionsComeInUuidTextOrder) {
  ingest({startedAs(sessionUuid(3, 0x20)), startedAs(sessionUuid(1, 0xA0)), startedAs(sessionUuid(2, 0x05))});
  Subscriber subscriber(driven, backend);
  std::vector<std::string> order;
  for (const DictationSession& session : subscriber.snapshot().sessions) order.push_back(session.id.rawValue.uuidString());
  EXPECT_TRUE(std::ranges::is_sorted(order));
  EXPECT_EQ(order.size(), 3u);
}

// What a subscriber does with its events: the snapshot after them.
void replay(RuntimeSnapshot& snapshot, const RuntimeEvent& event) {
  using E = RuntimeEvent;
  const E::Value& v = event.value;
  auto session = [&](const DictationSessionID& id) { return std::ranges::find(snapshot.sessions, id, &DictationSession::id); };
  if (const auto* e = std::get_if<E::LifecycleChanged>(&v)) snapshot.lifecycle = e->lifecycle;
  if (const auto* e = std::get_if<E::ModelChanged>(&v)) snapshot.model = e->model;
  if (const auto* e = std::get_if<E::ReadinessChanged>(&v)) snapshot.readiness = e->readiness;
  if (const auto* e = std::get_if<E::AudioChanged>(&v)) snapshot.audio = e->audio;
  if (const auto* e = std::get_if<E::ActivePackChanged>(&v)) snapshot.activePackID = e->packID;
  if (const auto* e = std::get_if<E::PackActivityChanged>(&v)) snapshot.packActivity = e->activity;
  if (const auto* e = std::get_if<E::SessionChanged>(&v)) {
    if (auto known = session(e->session.id); known != snapshot.sessions.end())
      *known = e->session;
    else
      snapshot.sessions.push_back(e->session);
  }
  if (const auto* e = std::get_if<E::TranscriptChanged>(&v))
    if (auto known = session(e->id); known != snapshot.sessions.end()) known->latestTranscript = e->transcript;
  if (const auto* e = std::get_if<E::SessionRemoved>(&v)) std::erase_if(snapshot.sessions, [&](auto& s) { return s.id == e->id; });
  if (const auto* e = std::get_if<E::UserInterfaceActionRequested>(&v)) snapshot.pendingUserInterfaceActions.push_back(e->request);
  std::ranges::sort(snapshot.sessions, {}, &DictationSession::id);
}

TEST_F(BackendTest, AnAttachDuringIngestMissesNoEventAndRepeatsNone) {
  // A busy coordinator stream from one thread; subscribers attach from another as it runs. Each
  // snapshot with its events replayed must be what a fresh attach sees at the end.
  std::vector<std::vector<Event>> blocks;  // one per session
  for (std::uint8_t n = 1; n <= 40; ++n) {
    std::vector<Event>& script = blocks.emplace_back();
    script.push_back(started(n));
    script.push_back({Event::ModelDownloading{n / 40.0, false}});
    for (std::uint64_t r = 1; r <= 3; ++r) script.push_back(transcript(n, r, "words " + std::to_string(r)));
    script.push_back(metrics(n, n * 100u, static_cast<float>(n) / 40));
    script.push_back({Event::UserInterfaceActionRequested{{sessionUuid(n, 0xEE), UserInterfaceAction::reviewCorrections}}});
    if (n > 2) script.push_back(committed(static_cast<std::uint8_t>(n - 2), "words final"));
  }

  struct Attached {
    RuntimeSnapshot snapshot;
    std::optional<platform::async::AsyncStream<RuntimeEvent>> events;
  };
  // The test thread attaches again and again while the producer runs on the pool; the producer
  // lets each attach overlap the next block's ingestion rather than finish before the first one.
  std::atomic<bool> produced = false;
  std::atomic<std::size_t> attaches = 0;
  auto producer = platform::async::detached([&]() -> Async<void> {
    for (std::size_t block = 0; block < blocks.size(); ++block) {
      for (const Event& event : blocks[block]) co_await backend.ingest(event);
      while (attaches < block) std::this_thread::yield();
    }
    produced = true;
  });
  std::vector<Attached> attached;
  attached.reserve(200);
  for (; !produced && attached.size() < 200; ++attaches) {
    Attached& slot = attached.emplace_back();
    driven.run([&]() -> Async<void> {
      RuntimeAttachment attachment = co_await backend.attach();
      slot.snapshot = std::move(attachment.snapshot);
      slot.events.emplace(std::move(attachment.events));
    });
  }
  producer.wait();
  ingest({{Event::Hotkey{true}}});  // the end marker, after every attach

  const RuntimeSnapshot fresh =
      driven.run([&]() -> Async<RuntimeSnapshot> { co_return (co_await backend.attach()).snapshot; });
  std::size_t sawEvents = 0;
  for (Attached& slot : attached) {
    RuntimeSnapshot replayed = slot.snapshot;
    const std::vector<RuntimeEvent> events = platform::async::detached([&]() -> Async<std::vector<RuntimeEvent>> {
      std::vector<RuntimeEvent> read;
      while (auto event = co_await slot.events->next()) {
        if (std::holds_alternative<RuntimeEvent::HotkeyChanged>(event->value)) break;
        read.push_back(std::move(*event));
      }
      co_return read;
    }).wait();
    for (const RuntimeEvent& event : events) replay(replayed, event);
    sawEvents += events.size();
    EXPECT_EQ(replayed, fresh);
  }
  EXPECT_GT(sawEvents, 0u);
}

}  // namespace
}  // namespace tamsel::app::testing
