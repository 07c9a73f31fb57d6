#include "app/runtime/runtime_facade.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/async/cancellation.h"

namespace tamsel::app {

using platform::async::Async;
using platform::async::spawn;

RuntimeFacade::RuntimeFacade(std::shared_ptr<DictationRuntimeBackend> backend, platform::async::MainActor& main,
                             platform::session::NotificationCenter& notifications)
    : backend_(std::move(backend)), main_(main), notifications_(notifications), log_("org.tamsel", "RuntimeFacade") {
  TAMSEL_CHECK(backend_ != nullptr, "a facade needs a backend");
}

RuntimeFacade::~RuntimeFacade() {
  if (updatesTask_) updatesTask_->cancel();
}

void RuntimeFacade::start() {
  if (updatesTask_) return;
  std::weak_ptr<RuntimeFacade> weak = weak_from_this();
  TAMSEL_CHECK(!weak.expired(), "a RuntimeFacade is held in a shared_ptr");
  // The task holds the facade only for each step, so a facade that is let go is not kept alive
  // inside it; its going cancels the task, which ends at once (not at the next event).
  updatesTask_ = spawn(main_.executor(), [weak, backend = backend_]() -> Async<void> {
    auto attaching = backend->attach();
    RuntimeAttachment attachment = co_await attaching;
    {
      const std::shared_ptr<RuntimeFacade> self = weak.lock();
      if (!self) co_return;
      self->storeSnapshot(std::move(attachment.snapshot));
      self->deliver(self->snapshot_->pendingUserInterfaceActions);
      self->announce();
    }
    while (std::optional<RuntimeEvent> event = co_await attachment.events.next()) {
      if (platform::async::isCancelled()) co_return;
      const std::shared_ptr<RuntimeFacade> self = weak.lock();
      if (!self) co_return;
      if (self->apply(*event)) self->announce();
    }
  });
}

std::uint64_t RuntimeFacade::observeSnapshot(std::function<void()> observer) {
  const std::uint64_t token = nextObserverToken_++;
  snapshotObservers_.emplace(token, std::move(observer));
  return token;
}

void RuntimeFacade::removeSnapshotObserver(std::uint64_t token) { snapshotObservers_.erase(token); }

void RuntimeFacade::storeSnapshot(RuntimeSnapshot snapshot) {
  const bool unchanged = snapshot_ && *snapshot_ == snapshot;
  snapshot_ = std::move(snapshot);
  if (unchanged) return;
  // A copy: an observer may add or remove observers.
  const auto observers = snapshotObservers_;
  for (const auto& [token, observer] : observers)
    if (observer) observer();
}

void RuntimeFacade::announce() {
  if (const auto callback = onProjectionChange) callback(*this);
  notifications_.post(stateChangedNotification);
}

void RuntimeFacade::upsert(const DictationSession& session) {
  if (!snapshot_) return;
  RuntimeSnapshot copy = *snapshot_;
  std::erase_if(copy.sessions, [&](const DictationSession& known) { return known.id == session.id; });
  copy.sessions.push_back(session);
  storeSnapshot(std::move(copy));
}

bool RuntimeFacade::apply(const RuntimeEvent& event) {
  using Event = RuntimeEvent;
  const Event::Value& value = event.value;
  if (const auto* level = std::get_if<Event::InputLevel>(&value)) {
    if (const auto callback = onInputLevel) callback(level->level, level->peak, level->loudness);
    return false;
  }
  if (const auto* check = std::get_if<Event::InputCheckChanged>(&value)) {
    if (const auto callback = onInputCheck) callback(check->phase);
    return false;
  }
  if (const auto* hotkey = std::get_if<Event::HotkeyChanged>(&value)) {
    if (const auto callback = onHotkey) callback(hotkey->down);
    return false;
  }
  if (!snapshot_) return false;

  RuntimeSnapshot copy = *snapshot_;
  if (const auto* lifecycle = std::get_if<Event::LifecycleChanged>(&value)) {
    copy.lifecycle = lifecycle->lifecycle;
  } else if (const auto* model = std::get_if<Event::ModelChanged>(&value)) {
    copy.model = model->model;
  } else if (const auto* readiness = std::get_if<Event::ReadinessChanged>(&value)) {
    copy.readiness = readiness->readiness;
  } else if (const auto* audio = std::get_if<Event::AudioChanged>(&value)) {
    copy.audio = audio->audio;
  } else if (const auto* pack = std::get_if<Event::ActivePackChanged>(&value)) {
    copy.activePackID = pack->packID;
  } else if (const auto* activity = std::get_if<Event::PackActivityChanged>(&value)) {
    copy.packActivity = activity->activity;
  } else if (const auto* changed = std::get_if<Event::SessionChanged>(&value)) {
    upsert(changed->session);
    return true;
  } else if (const auto* transcript = std::get_if<Event::TranscriptChanged>(&value)) {
    const auto found = std::ranges::find(copy.sessions, transcript->id, &DictationSession::id);
    if (found != copy.sessions.end()) {
      DictationSession session = *found;
      session.latestTranscript = transcript->transcript;
      upsert(session);
    }
    return true;  // also when no session matched
  } else if (const auto* removed = std::get_if<Event::SessionRemoved>(&value)) {
    std::erase_if(copy.sessions, [&](const DictationSession& session) { return session.id == removed->id; });
  } else if (const auto* requested = std::get_if<Event::UserInterfaceActionRequested>(&value)) {
    std::erase_if(copy.pendingUserInterfaceActions,
                  [&](const UserInterfaceActionRequest& pending) { return pending.id == requested->request.id; });
    copy.pendingUserInterfaceActions.push_back(requested->request);
    storeSnapshot(std::move(copy));
    deliver({requested->request});
    return true;
  }
  storeSnapshot(std::move(copy));
  return true;
}

void RuntimeFacade::deliver(const std::vector<UserInterfaceActionRequest>& requests) {
  const auto handOver = onUserInterfaceAction;
  if (!handOver) return;  // nothing handed over, nothing acknowledged
  for (const UserInterfaceActionRequest& request : requests) {
    if (deliveredActionIDs_.contains(request.id)) continue;
    handOver(request);
    deliveredActionIDs_.insert(request.id);
  }
  for (const UserInterfaceActionRequest& request : requests) {
    if (!deliveredActionIDs_.contains(request.id) || acknowledgementTasks_.contains(request.id)) continue;
    const platform::Uuid id = request.id;
    // The task begins after this step, so its entry is in place before it can end.
    acknowledgementTasks_.emplace(
        id, spawn(main_.executor(), [weak = weak_from_this(), backend = backend_, id]() -> Async<void> {
          auto acknowledging = backend->perform(RuntimeCommand{RuntimeCommand::AcknowledgeUserInterfaceAction{id}});
          const CommandResult result = co_await acknowledging;
          if (!result)
            platform::Logger("org.tamsel", "RuntimeFacade").info("UI action acknowledgement failed: " + id.uuidString());
          if (const std::shared_ptr<RuntimeFacade> self = weak.lock()) self->acknowledged(id, result.has_value());
        }));
  }
}

void RuntimeFacade::acknowledged(const platform::Uuid& id, bool succeeded) {
  // The backend drops an acknowledged request without an event, so the facade drops its copy.
  if (succeeded && snapshot_) {
    RuntimeSnapshot copy = *snapshot_;
    std::erase_if(copy.pendingUserInterfaceActions,
                  [&](const UserInterfaceActionRequest& pending) { return pending.id == id; });
    storeSnapshot(std::move(copy));
    deliveredActionIDs_.erase(id);
    announce();
  }
  acknowledgementTasks_.erase(id);
}

Async<std::expected<DictationSession, RuntimeCommandError>> RuntimeFacade::startManagedDictation() {
  co_await main_.enter();
  const std::shared_ptr<RuntimeFacade> self = shared_from_this();  // alive across the wait
  auto starting = backend_->startManagedDictation();
  std::expected<DictationSession, RuntimeCommandError> session = co_await starting;
  if (session) {
    upsert(*session);
    announce();
  }
  co_return session;
}

Async<RuntimeFacade::CommandResult> RuntimeFacade::send(RuntimeCommand::Value command) {
  // Built before the await: g++ 12 destroys a braced temporary of a co_await expression twice.
  auto performing = backend_->perform(RuntimeCommand{std::move(command)});
  co_return co_await performing;
}

Async<RuntimeFacade::CommandResult> RuntimeFacade::finishManagedDictation(DictationSessionID id) {
  return send(RuntimeCommand::FinishManagedDictation{id});
}
Async<RuntimeFacade::CommandResult> RuntimeFacade::setInputEcho(bool on) { return send(RuntimeCommand::SetInputEcho{on}); }
Async<RuntimeFacade::CommandResult> RuntimeFacade::setInputMonitoring(bool on) {
  return send(RuntimeCommand::SetInputMonitoring{on});
}
Async<RuntimeFacade::CommandResult> RuntimeFacade::selectAudioDevice(std::optional<std::string> uid) {
  return send(RuntimeCommand::SelectAudioDevice{std::move(uid)});
}
Async<RuntimeFacade::CommandResult> RuntimeFacade::requestMicrophonePermission() {
  return send(RuntimeCommand::RequestMicrophonePermission{});
}
Async<RuntimeFacade::CommandResult> RuntimeFacade::requestAccessibilityPermission() {
  return send(RuntimeCommand::RequestAccessibilityPermission{});
}
Async<RuntimeFacade::CommandResult> RuntimeFacade::reloadActivePack() { return send(RuntimeCommand::ReloadActivePack{}); }
Async<RuntimeFacade::CommandResult> RuntimeFacade::switchPack() { return send(RuntimeCommand::SwitchPack{}); }

}  // namespace tamsel::app
