// The backend's state and events: ingest, attach, the session records and their retirement.
#include "app/runtime/in_process_runtime_backend.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace tamsel::app {

using platform::async::Async;
using platform::async::AsyncStream;
using platform::async::YieldResult;

InProcessRuntimeBackend::InProcessRuntimeBackend(platform::async::MainActor& main, UsageRecorder recordUsage)
    : actor_("org.tamsel.runtime.backend"),
      main_(main),
      recordUsage_(std::move(recordUsage)),
      log_("org.tamsel", "RuntimeBackend") {}

Async<void> InProcessRuntimeBackend::start(RuntimeCoordinator& coordinator) {
  co_await actor_.enter();
  coordinator_ = &coordinator;
  if (lifecycle_.kind == RuntimeLifecycle::Kind::starting) {
    lifecycle_ = RuntimeLifecycle::available();
    emit(RuntimeEvent::LifecycleChanged{lifecycle_});
  }
}

Async<void> InProcessRuntimeBackend::beginDrainingForUpdate() {
  co_await actor_.enter();
  if (lifecycle_.kind == RuntimeLifecycle::Kind::drainingForUpdate) co_return;
  lifecycle_ = RuntimeLifecycle::drainingForUpdate();
  model_ = RuntimeModelState::drainingForUpdate();
  emit(RuntimeEvent::LifecycleChanged{lifecycle_});
  emit(RuntimeEvent::ModelChanged{model_});
}

Async<void> InProcessRuntimeBackend::ingest(TamselResidentCoordinatorEvent event) {
  co_await actor_.enter();
  ingestOnActor(event);
}

Async<RuntimeAttachment> InProcessRuntimeBackend::attach() {
  co_await actor_.enter();
  // One turn of the actor: the stream gets exactly the events emitted after this snapshot. A
  // subscriber whose stream has ended is removed by the next emit that finds it ended.
  auto [events, writer] = AsyncStream<RuntimeEvent>::make();
  subscribers_.emplace(platform::Uuid::random(), std::move(writer));
  RuntimeSnapshot snapshot{lifecycle_, model_, readiness_, audio_, activePackID_, packActivity_, {},
                           pendingUserInterfaceActions_};
  for (const auto& [id, record] : sessions_) snapshot.sessions.push_back(sessionOf(id, record));
  co_return RuntimeAttachment{std::move(snapshot), std::move(events)};
}

void InProcessRuntimeBackend::emit(RuntimeEvent::Value event) {
  std::vector<platform::Uuid> ended;
  for (const auto& [id, writer] : subscribers_)
    if (writer.yield(RuntimeEvent{event}) == YieldResult::terminated) ended.push_back(id);
  for (const platform::Uuid& id : ended) subscribers_.erase(id);
}

DictationSession InProcessRuntimeBackend::sessionOf(const DictationSessionID& id, const SessionRecord& record) const {
  return {id, record.state, record.latestTranscript, record.target, record.audioLevel, record.presentation};
}

void InProcessRuntimeBackend::ingestOnActor(const TamselResidentCoordinatorEvent& event) {
  using Event = TamselResidentCoordinatorEvent;
  const Event::Value& value = event.value;
  if (const auto* downloading = std::get_if<Event::ModelDownloading>(&value)) {
    model_ = downloading->waitingForNetwork ? RuntimeModelState::waitingForNetwork(downloading->fraction)
                                            : RuntimeModelState::downloading(downloading->fraction);
    emit(RuntimeEvent::ModelChanged{model_});
  } else if (std::holds_alternative<Event::ModelLoading>(value)) {
    model_ = RuntimeModelState::loading();
    emit(RuntimeEvent::ModelChanged{model_});
  } else if (const auto* ready = std::get_if<Event::ModelReady>(&value)) {
    model_ = RuntimeModelState::ready(ready->packID);
    emit(RuntimeEvent::ModelChanged{model_});
    if (activePackID_ != ready->packID) {
      activePackID_ = ready->packID;
      emit(RuntimeEvent::ActivePackChanged{activePackID_});
    }
  } else if (const auto* failed = std::get_if<Event::ModelFailed>(&value)) {
    model_ = RuntimeModelState::failed(failed->message);
    emit(RuntimeEvent::ModelChanged{model_});
  } else if (const auto* activity = std::get_if<Event::PackActivityReport>(&value)) {
    if (packActivity_ != activity->activity) {
      packActivity_ = activity->activity;
      emit(RuntimeEvent::PackActivityChanged{packActivity_});
    }
  } else if (const auto* state = std::get_if<Event::RuntimeState>(&value)) {
    apply(state->state);
  } else if (const auto* started = std::get_if<Event::SessionStarted>(&value)) {
    insertSession(started->start);
  } else if (const auto* presentation = std::get_if<Event::SessionPresentationChanged>(&value)) {
    const DictationSessionID id{presentation->id};
    auto found = sessions_.find(id);
    if (found == sessions_.end() || !found->second.state.isLive()) return;
    if (found->second.presentation == presentation->presentation) return;
    found->second.presentation = presentation->presentation;
    emit(RuntimeEvent::SessionChanged{sessionOf(id, found->second)});
  } else if (const auto* metrics = std::get_if<Event::SessionMetrics>(&value)) {
    const DictationSessionID id{metrics->id};
    auto found = sessions_.find(id);
    if (found == sessions_.end()) return;
    SessionRecord& record = found->second;
    // Ordinary float comparison: a level that is not a number always counts as changed.
    const bool levelChanged = !record.audioLevel || !(*record.audioLevel == metrics->audioLevel);
    record.capturedSampleCount = metrics->capturedSampleCount;
    record.audioLevel = metrics->audioLevel;
    if (levelChanged) emit(RuntimeEvent::SessionChanged{sessionOf(id, record)});
  } else if (const auto* transcript = std::get_if<Event::Transcript>(&value)) {
    updateTranscript(DictationSessionID{transcript->id}, transcript->revision, transcript->text, false);
  } else if (const auto* finalizing = std::get_if<Event::SessionFinalizing>(&value)) {
    updateState(DictationSessionID{finalizing->id}, DictationSessionState::finalizing());
  } else if (const auto* completed = std::get_if<Event::SessionCompleted>(&value)) {
    complete(completed->completion);
  } else if (const auto* requested = std::get_if<Event::UserInterfaceActionRequested>(&value)) {
    if (pendingUserInterfaceActions_.size() >= kPendingActionLimit) {
      log_.error("Dropping UI action: the unacknowledged-action queue is full");
      return;
    }
    pendingUserInterfaceActions_.push_back(requested->request);
    emit(RuntimeEvent::UserInterfaceActionRequested{requested->request});
  } else if (const auto* level = std::get_if<Event::InputLevel>(&value)) {
    emit(RuntimeEvent::InputLevel{level->level, level->peak, level->loudness});
  } else if (const auto* check = std::get_if<Event::InputCheck>(&value)) {
    emit(RuntimeEvent::InputCheckChanged{check->phase});
  } else if (const auto* hotkey = std::get_if<Event::Hotkey>(&value)) {
    emit(RuntimeEvent::HotkeyChanged{hotkey->down});
  }
}

void InProcessRuntimeBackend::apply(const TamselResidentRuntimeState& state) {
  if (readiness_ != state.readiness) {
    readiness_ = state.readiness;
    emit(RuntimeEvent::ReadinessChanged{readiness_});
  }
  if (audio_ != state.audio) {
    audio_ = state.audio;
    emit(RuntimeEvent::AudioChanged{audio_});
  }
  if (activePackID_ != state.activePackID) {
    activePackID_ = state.activePackID;
    emit(RuntimeEvent::ActivePackChanged{activePackID_});
  }
}

void InProcessRuntimeBackend::insertSession(const TamselManagedSessionStart& start) {
  const DictationSessionID id{start.id};
  // The same start arrives from the coordinator's event and from startManagedDictation().
  if (sessions_.contains(id)) return;
  SessionRecord record{DictationSessionState::listening(), std::nullopt, start.target, 0.0f, start.presentation, 0};
  const auto& stored = sessions_.emplace(id, std::move(record)).first->second;
  emit(RuntimeEvent::SessionChanged{sessionOf(id, stored)});
}

void InProcessRuntimeBackend::updateTranscript(const DictationSessionID& id, std::uint64_t revision,
                                               const std::string& text, bool isFinal) {
  auto found = sessions_.find(id);
  if (found == sessions_.end() || !found->second.state.isLive()) return;
  SessionRecord& record = found->second;
  // The revision takes no part: the same text under a newer number is dropped.
  if (record.latestTranscript && record.latestTranscript->text == text && record.latestTranscript->isFinal == isFinal)
    return;
  record.latestTranscript = TranscriptRevision{revision, text, isFinal};
  emit(RuntimeEvent::TranscriptChanged{id, *record.latestTranscript});
}

void InProcessRuntimeBackend::updateState(const DictationSessionID& id, DictationSessionState state) {
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  found->second.state = std::move(state);
  emit(RuntimeEvent::SessionChanged{sessionOf(id, found->second)});
  if (!found->second.state.isLive()) retire(id);
}

void InProcessRuntimeBackend::retire(const DictationSessionID& id) {
  std::erase(finishedOrder_, id);
  finishedOrder_.push_back(id);
  while (finishedOrder_.size() > kFinishedSessionLimit) {
    const DictationSessionID oldest = finishedOrder_.front();
    finishedOrder_.pop_front();
    sessions_.erase(oldest);
    statsCounted_.erase(oldest);
    emit(RuntimeEvent::SessionRemoved{oldest});
  }
}

void InProcessRuntimeBackend::complete(const TamselManagedSessionCompletion& completion) {
  using Completion = TamselManagedSessionCompletion;
  const DictationSessionID id{completion.id()};
  DictationSessionState finalState;
  std::string text;
  const bool committed = std::holds_alternative<Completion::Committed>(completion.value);
  if (const auto* done = std::get_if<Completion::Committed>(&completion.value)) {
    finalState = DictationSessionState::committed();
    text = done->text;
  } else if (const auto* cancelled = std::get_if<Completion::Cancelled>(&completion.value)) {
    finalState = DictationSessionState::cancelled();
    text = cancelled->text;
  } else if (const auto* failed = std::get_if<Completion::Failed>(&completion.value)) {
    finalState = DictationSessionState::failed(failed->reason);
    text = failed->text;
  } else {
    finalState = DictationSessionState::abandoned();
  }

  if (!text.empty()) {
    std::optional<std::uint64_t> revision = 1;
    auto found = sessions_.find(id);
    if (found != sessions_.end() && found->second.latestTranscript) {
      const std::uint64_t current = found->second.latestTranscript->revision;
      if (current == std::numeric_limits<std::uint64_t>::max()) {
        // One past the largest revision cannot be formed, and wrapping to 0 would make the final
        // transcript look older than the last one: it is skipped, the state still changes.
        log_.error("Final transcript skipped: revision " + std::to_string(current) + " has no successor, session " +
                   id.rawValue.uuidString());
        revision.reset();
      } else {
        revision = current + 1;
      }
    }
    if (revision) updateTranscript(id, *revision, text, true);
  }
  updateState(id, finalState);

  if (!committed) return;
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  if (statsCounted_.insert(id).second && recordUsage_)
    recordUsage_(text, static_cast<double>(found->second.capturedSampleCount) / 16000.0);
}

}  // namespace tamsel::app
