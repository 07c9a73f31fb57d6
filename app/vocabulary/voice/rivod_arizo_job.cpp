#include "app/vocabulary/voice/rivod_arizo_job.h"

#include <algorithm>

#include "platform/async/sleep.h"

namespace tamsel::app::vocabulary {

using platform::async::Async;

template <class T>
void RivodArizoJob::set(T& field, T value) {
  if (field == value) return;
  field = std::move(value);
  notify();
}

void RivodArizoJob::notify() { listeners_.tell(); }

void RivodArizoJob::start(const std::vector<std::string>& words, const std::set<std::string>& replacing) {
  if (words.empty()) return;
  replacing_.insert(replacing.begin(), replacing.end());
  if (phase_ != Phase::idle) {
    const std::vector<std::string> before = queued_;
    for (const auto& word : words)
      if (std::find(before.begin(), before.end(), word) == before.end()) queued_.push_back(word);
    return;
  }
  set(phase_, Phase::running);
  set(done_, std::int64_t{0});
  set(total_, static_cast<std::int64_t>(words.size()));
  set(current_, std::optional<std::string>{});
  set(problem_, std::optional<std::string>{});
  if (panel_) panel_->show();
  base_ = 0;
  task_ = platform::async::spawn(environment_.main, [this, words]() -> Async<void> { co_await run(words); });
}

void RivodArizoJob::pause() {
  if (phase_ == Phase::running) set(phase_, Phase::paused);
}

void RivodArizoJob::resume() {
  if (phase_ == Phase::paused) set(phase_, Phase::running);
}

void RivodArizoJob::stop() {
  if (phase_ == Phase::running || phase_ == Phase::paused) set(phase_, Phase::stopping);
}

void RivodArizoJob::report(const std::string& word, std::int64_t index) {
  set(current_, std::optional<std::string>(word));
  set(done_, base_ + index + 1);
}

Async<bool> RivodArizoJob::proceed() {
  while (phase_ == Phase::paused) (void)co_await platform::async::sleep(pausePoll, environment_.clock);
  co_return phase_ == Phase::running;
}

Async<void> RivodArizoJob::run(std::vector<std::string> batch) {
  const VoiceClones::Proceed gate = [this]() -> Async<bool> { return proceed(); };
  const VoiceClones::Progress progress = [this](const std::string& word, std::int64_t index, std::int64_t) {
    report(word, index);
  };
  while (!batch.empty()) {
    auto made = co_await environment_.synthesize(batch, replacing_, gate, progress);
    if (!made) {
      set(problem_, std::optional<std::string>(made.error().description()));
      if (environment_.log) environment_.log("VOCAB-VOICE: voice clones failed: " + made.error().description());
      break;
    }
    base_ += static_cast<std::int64_t>(batch.size());
    if (phase_ != Phase::running && phase_ != Phase::paused) break;
    batch = std::exchange(queued_, {});
    set(total_, total_ + static_cast<std::int64_t>(batch.size()));
  }
  set(phase_, Phase::idle);
  set(current_, std::optional<std::string>{});
  queued_.clear();
  replacing_.clear();
  task_.reset();
  if (panel_) panel_->hide();
}

}  // namespace tamsel::app::vocabulary
