// ResidentDictationCoordinator: transcript observation. Each live session is sampled every 50 ms on
// the clock: a changed live text goes out as the next numbered transcript revision, and every fourth
// sample, from the first, the captured sample count and input level go out when they changed.
#include "app/coordination/resident_coordinator.h"
#include "platform/async/sleep.h"

namespace tamsel::app::coordination {

using platform::async::Async;

void ResidentDictationCoordinator::startTranscriptObservation(const SessionRef& session) {
  if (auto found = transcriptTasks_.find(session->id()); found != transcriptTasks_.end()) {
    auto task = std::move(found->second);
    transcriptTasks_.erase(found);
    task.cancel();
    retire(std::move(task));
  }
  auto task = platform::async::spawn(setup_.main.executor(), [weak = weak_from_this(), session]() -> Async<void> {
    auto self = weak.lock();
    if (!self) co_return;
    const platform::Uuid id = session->id();
    std::string lastText;
    std::uint64_t revision = 0;
    std::optional<std::uint64_t> lastSamples;
    std::optional<float> lastLevel;
    for (int tick = 0;; tick = (tick + 1) % 4) {
      // Both are read whole under their own locks.
      std::string text = session->textSnapshot()->get().text;
      if (text != lastText) {
        self->liveTextBySession_[id] = text;
        ++revision;
        self->emit(TamselResidentCoordinatorEvent::Transcript{id, revision, text});
        lastText = std::move(text);
      }
      if (tick == 0) {
        const std::int64_t captured = session->diag()->snapshot().capturedSamples;
        const std::uint64_t samples = captured < 0 ? 0 : static_cast<std::uint64_t>(captured);
        const float level = self->setup_.audioEngine->currentLevel();
        if (lastSamples != samples || lastLevel != level) {
          self->emit(TamselResidentCoordinatorEvent::SessionMetrics{id, samples, level});
          lastSamples = samples;
          lastLevel = level;
        }
      }
      auto sleeping = platform::async::sleep(transcriptInterval, self->setup_.clock);
      if (!co_await sleeping) co_return;
    }
  });
  if (!task.isFinished()) transcriptTasks_.emplace(session->id(), std::move(task));
}

}  // namespace tamsel::app::coordination
