#pragma once
// What the runtime's tests share: a driven main actor, a scripted coordinator, an event recorder
// and one-line texts of events, so that tables of expected events read plainly.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/in_process_runtime_backend.h"
#include "app/runtime/resident_coordinator.h"
#include "platform/async/continuation.h"
#include "platform/async/main_actor.h"
#include "platform/async/task.h"

namespace tamsel::app::testing {

using platform::Uuid;
using platform::async::Async;
using platform::async::CheckedContinuation;

// Session n: the UUID whose last byte is n (so its text sorts by n).
inline Uuid sessionUuid(std::uint8_t n, std::uint8_t first = 0) {
  Uuid uuid;
  uuid.bytes[0] = first;
  uuid.bytes[15] = n;
  return uuid;
}
inline DictationSessionID sid(std::uint8_t n, std::uint8_t first = 0) { return {sessionUuid(n, first)}; }
// "s3" for sessionUuid(3); the full text for any other id.
inline std::string shortName(const Uuid& id) {
  Uuid probe = id;
  probe.bytes[15] = 0;
  return probe == Uuid{} ? "s" + std::to_string(id.bytes[15]) : id.uuidString();
}

inline std::string describe(const DictationSessionState& state) {
  switch (state.kind) {
    case DictationSessionState::Kind::starting: return "starting";
    case DictationSessionState::Kind::listening: return "listening";
    case DictationSessionState::Kind::finalizing: return "finalizing";
    case DictationSessionState::Kind::committed: return "committed";
    case DictationSessionState::Kind::cancelled: return "cancelled";
    case DictationSessionState::Kind::abandoned: return "abandoned";
    case DictationSessionState::Kind::failed: return "failed(" + state.message + ")";
  }
  return "?";
}

inline std::string describe(const RuntimeModelState& model) {
  using Kind = RuntimeModelState::Kind;
  auto percent = [&] { return std::to_string(static_cast<int>(model.progress * 100)) + "%"; };
  switch (model.kind) {
    case Kind::unconfigured: return "unconfigured";
    case Kind::loading: return "loading";
    case Kind::warming: return "warming";
    case Kind::drainingForUpdate: return "drainingForUpdate";
    case Kind::downloading: return "downloading " + percent();
    case Kind::waitingForNetwork: return "waitingForNetwork " + percent();
    case Kind::ready: return "ready " + model.text;
    case Kind::failed: return "failed " + model.text;
  }
  return "?";
}

inline std::string describe(const RuntimeEvent& event) {
  using E = RuntimeEvent;
  const E::Value& v = event.value;
  if (const auto* e = std::get_if<E::LifecycleChanged>(&v)) {
    const char* names[] = {"starting", "available", "drainingForUpdate", "failed"};
    return std::string("lifecycleChanged ") + names[static_cast<int>(e->lifecycle.kind)];
  }
  if (const auto* e = std::get_if<E::ModelChanged>(&v)) return "modelChanged " + describe(e->model);
  if (std::holds_alternative<E::ReadinessChanged>(v)) return "readinessChanged";
  if (const auto* e = std::get_if<E::AudioChanged>(&v))
    return "audioChanged " + std::to_string(e->audio.devices.size()) + " " + e->audio.activeDeviceUID.value_or("-");
  if (const auto* e = std::get_if<E::ActivePackChanged>(&v)) return "activePackChanged " + e->packID.value_or("-");
  if (const auto* e = std::get_if<E::PackActivityChanged>(&v))
    return "packActivityChanged " + (e->activity ? e->activity->line() : std::string("-"));
  if (const auto* e = std::get_if<E::SessionChanged>(&v)) {
    std::string text = "sessionChanged " + shortName(e->session.id.rawValue) + " " + describe(e->session.state);
    if (e->session.audioLevel && *e->session.audioLevel != 0) text += " level " + std::to_string(*e->session.audioLevel).substr(0, 4);
    return text;
  }
  if (const auto* e = std::get_if<E::TranscriptChanged>(&v))
    return "transcriptChanged " + shortName(e->id.rawValue) + " " + std::to_string(e->transcript.revision) + " \"" +
           e->transcript.text + "\"" + (e->transcript.isFinal ? " final" : "");
  if (const auto* e = std::get_if<E::SessionRemoved>(&v)) return "sessionRemoved " + shortName(e->id.rawValue);
  if (const auto* e = std::get_if<E::UserInterfaceActionRequested>(&v))
    return "userInterfaceActionRequested " + shortName(e->request.id);
  if (const auto* e = std::get_if<E::InputLevel>(&v))
    return "inputLevel " + std::to_string(e->level).substr(0, 4) + " " + std::to_string(e->peak).substr(0, 4) + " " +
           std::to_string(static_cast<int>(e->loudness));
  if (const auto* e = std::get_if<E::InputCheckChanged>(&v)) return "inputCheckChanged " + std::string(name(e->phase));
  if (const auto* e = std::get_if<E::HotkeyChanged>(&v)) return std::string("hotkeyChanged ") + (e->down ? "down" : "up");
  return "?";
}

// A main actor over a private queue, driven by the test thread.
struct DrivenMain {
  platform::MainQueue queue;
  platform::async::MainActor main{queue};

  // Runs `body` (an Async or a callable giving one) as a main-actor task and drives the queue
  // until it has ended.
  template <class Body>
  auto run(Body body) {
    auto task = platform::async::spawn(main.executor(), std::move(body));
    EXPECT_TRUE(main.runUntil([&] { return task.isFinished(); })) << "the task did not end";
    main.runPending();
    return task.wait();
  }
  void settle() { main.runPending(); }
};

// One subscriber: the snapshot it attached with and every event since, read on the main actor.
class Subscriber {
 public:
  Subscriber(DrivenMain& driven, InProcessRuntimeBackend& backend) : driven_(driven) {
    auto state = state_;
    driven.run([&backend, state]() -> Async<void> {
      RuntimeAttachment attachment = co_await backend.attach();
      state->snapshot = std::move(attachment.snapshot);
      state->events.emplace(std::move(attachment.events));
    });
    reader_ = platform::async::spawn(driven.main.executor(), [state]() -> Async<void> {
      while (auto event = co_await state->events->next()) state->received.push_back(std::move(*event));
    });
    driven.settle();
  }
  const RuntimeSnapshot& snapshot() const { return state_->snapshot; }
  const std::vector<RuntimeEvent>& events() const { return state_->received; }
  // The events received since the last call, as text.
  std::vector<std::string> take() {
    std::vector<std::string> texts;
    for (std::size_t i = taken_; i < state_->received.size(); ++i) texts.push_back(describe(state_->received[i]));
    taken_ = state_->received.size();
    return texts;
  }
  ~Subscriber() {
    reader_->cancel();
    EXPECT_TRUE(driven_.main.runUntil([&] { return reader_->isFinished(); })) << "the cancelled reader did not end";
  }

 private:
  struct State {
    RuntimeSnapshot snapshot;
    std::optional<platform::async::AsyncStream<RuntimeEvent>> events;
    std::vector<RuntimeEvent> received;
  };
  DrivenMain& driven_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::optional<platform::async::Task<void>> reader_;
  std::size_t taken_ = 0;
};

// A coordinator that records its calls (with whether each ran on the main thread), answers from
// fields the test sets, and can hold a scheduled end until the test releases it.
class ScriptedCoordinator final : public ResidentCoordinator {
 public:
  explicit ScriptedCoordinator(platform::async::MainActor& main) : main_(main) {}

  // Answers.
  StateResult deviceAnswer;
  StateResult packAnswer;
  StateResult switchAnswer;
  TamselResidentRuntimeState permissionAnswer;
  std::optional<TamselManagedSessionStart> managedStart;
  HotkeyState<Uuid> key;
  bool monitoring = false;
  bool warm = false;
  bool holdEnds = false;  // scheduled ends wait for releaseEnd()

  // Calls, in order ("selectAudioDevice mic-2", "scheduleEnd s1 commit"); "OFF MAIN " marks a call
  // made off the main thread.
  mutable std::vector<std::string> calls;

  void releaseEnd(const Uuid& id) {
    auto waiting = heldEnds_.find(id);
    ASSERT_NE(waiting, heldEnds_.end()) << "no end is held for " << shortName(id);
    auto turn = std::move(waiting->second);
    heldEnds_.erase(waiting);
    turn.resume();
  }
  bool endIsHeld(const Uuid& id) const { return heldEnds_.contains(id); }
  std::size_t count(const std::string& call) const { return std::ranges::count(calls, call); }

  void takeKeyboardOutOfPlay() override { record("takeKeyboardOutOfPlay"); }
  Async<StateResult> selectAudioDevice(std::optional<std::string> uid) override {
    record("selectAudioDevice " + uid.value_or("-"));
    co_return deviceAnswer;
  }
  Async<StateResult> setActivePack(std::optional<std::string> id) override {
    record("setActivePack " + id.value_or("-"));
    co_return packAnswer;
  }
  Async<StateResult> switchPack() override {
    record("switchPack");
    co_return switchAnswer;
  }
  Async<TamselResidentRuntimeState> requestMicrophonePermission() override {
    record("requestMicrophonePermission");
    co_return permissionAnswer;
  }
  Async<TamselResidentRuntimeState> requestAccessibilityPermission() override {
    record("requestAccessibilityPermission");
    co_return permissionAnswer;
  }
  void setInputMonitoring(bool on) override {
    record(std::string("setInputMonitoring ") + (on ? "on" : "off"));
    monitoring = on;
  }
  void runInputCheck(std::uint32_t seconds) override { record("runInputCheck " + std::to_string(seconds)); }
  std::optional<TamselManagedSessionStart> startManagedDictation() override {
    record("startManagedDictation");
    auto start = std::exchange(managedStart, std::nullopt);
    if (start) key = HotkeyState<Uuid>::locked(start->id);
    return start;
  }
  void beginFinalizing(const Uuid& session, bool submitPending) override {
    record("beginFinalizing " + shortName(session) + (submitPending ? " submit" : ""));
  }
  void beginTerminating(const Uuid& session, bool keepTarget) override {
    record("beginTerminating " + shortName(session) + (keepTarget ? " keepTarget" : ""));
  }
  platform::async::Task<void> scheduleEnd(const Uuid& session, DictationEndAction action) override {
    const char* kinds[] = {"commit", "cancel", "abort"};
    record("scheduleEnd " + shortName(session) + " " + kinds[static_cast<int>(action.kind)] +
           (action.submit ? " submit" : ""));
    if (auto known = ends_.find(session); known != ends_.end()) return known->second;
    auto task = platform::async::spawn(main_.executor(), [this, session, hold = holdEnds]() -> Async<void> {
      if (hold) {
        auto held = platform::async::withCheckedContinuation<void>(
            [this, session](CheckedContinuation<void> turn) { heldEnds_.emplace(session, std::move(turn)); });
        co_await held;
      }
      record("end done " + shortName(session));
      if (onEnd) onEnd(session);
    });
    ends_.emplace(session, task);
    return task;
  }
  HotkeyState<Uuid> hotkeyState() const override {
    record("hotkeyState");
    return key;
  }
  bool inputMonitoring() const override { return monitoring; }
  bool audioEngineIsWarm() const override { return warm; }
  void startEcho() override { record("startEcho"); }
  void stopEcho() override { record("stopEcho"); }

  Async<void> start() override {
    record("start");
    co_return;
  }
  Async<void> stop() override {
    record("stop");
    if (onStop) onStop();
    co_return;
  }

  // Runs when a scheduled end finishes (a test sends the completion event from here).
  std::function<void(const Uuid&)> onEnd;
  // Runs inside stop() (a test yields the events of a stopping coordinator from here).
  std::function<void()> onStop;

 private:
  void record(std::string call) const { calls.push_back(main_.isCurrent() ? std::move(call) : "OFF MAIN " + call); }

  platform::async::MainActor& main_;
  std::map<Uuid, platform::async::Task<void>> ends_;
  std::map<Uuid, CheckedContinuation<void>> heldEnds_;
};

// Coordinator events, briefly.
using Event = TamselResidentCoordinatorEvent;
inline Event startedAs(const Uuid& id, std::string app = "Notes") {
  return {Event::SessionStarted{{id, DictationTarget{42, "org.example." + app, app}, SessionPresentation{}}}};
}
inline Event started(std::uint8_t n, std::string app = "Notes") { return startedAs(sessionUuid(n), std::move(app)); }
inline Event committed(std::uint8_t n, std::string text) {
  return {Event::SessionCompleted{{TamselManagedSessionCompletion::Committed{sessionUuid(n), std::move(text), false}}}};
}
inline Event transcript(std::uint8_t n, std::uint64_t revision, std::string text) {
  return {Event::Transcript{sessionUuid(n), revision, std::move(text)}};
}
inline Event metrics(std::uint8_t n, std::uint64_t samples, float level) {
  return {Event::SessionMetrics{sessionUuid(n), samples, level}};
}

}  // namespace tamsel::app::testing
