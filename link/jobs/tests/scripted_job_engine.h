#pragma once
// A job engine for tests: one window per `window` samples (the last one may be shorter), whose text
// names the window and sums its samples, and a checkpoint "window <next> sample <resume>" that
// names where the run goes on. Failures, repeated window indexes, held runs and held feeds are
// asked for through its fields.
#include <charconv>
#include <condition_variable>
#include <cmath>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "link/jobs/file_job_engine.h"
#include "platform/async/continuation.h"

namespace tamsel::link::testing {

class ScriptedJobEngine;

class ScriptedJobRun final : public FileJobRun {
 public:
  ScriptedJobRun(ScriptedJobEngine& engine, FileJobSetup setup, std::int64_t window, std::int64_t sample)
      : engine_(engine), setup_(std::move(setup)), resumedAt_(window), next_(window), resume_(sample) {}
  protocol::JobProvenance provenance() const override;
  std::int64_t resumedAtWindow() const override { return resumedAt_; }
  std::int64_t audioResumeFromSample() const override { return resume_; }
  bool isComplete() const override { return complete_; }
  Commits append(std::span<const float> samples) override;
  Commits finish() override;
  void close() override;

 private:
  FileJobCommit commit(std::span<const float> samples);
  ScriptedJobEngine& engine_;
  FileJobSetup setup_;
  std::int64_t resumedAt_;
  std::int64_t next_;
  std::int64_t resume_;
  std::vector<float> buffer_;
  bool complete_ = false;
};

class ScriptedJobEngine final : public FileJobEngine {
 public:
  explicit ScriptedJobEngine(std::int64_t window = 16000) : window_(window) {}

  platform::async::Async<std::expected<std::shared_ptr<FileJobRun>, FileJobEngineError>> makeRun(
      FileJobSetup setup) override {
    bool hold;
    {
      std::lock_guard lock(mutex);
      hold = holdRuns;
    }
    if (hold) {
      co_await platform::async::withCheckedContinuation<void>([this](platform::async::CheckedContinuation<void> held) {
        std::lock_guard lock(mutex);
        heldRuns.push_back(held);
        changed.notify_all();
      });
    }
    std::lock_guard lock(mutex);
    runsMade += 1;
    if (refuseRuns) co_return std::unexpected(FileJobEngineError{"no model loaded"});
    std::int64_t window = 0, sample = 0;
    if (setup.checkpoint) {
      std::string text(setup.checkpoint->begin(), setup.checkpoint->end());
      std::sscanf(text.c_str(), "window %ld sample %ld", &window, &sample);
    }
    co_return std::make_shared<ScriptedJobRun>(*this, std::move(setup), window, sample);
  }
  std::int64_t windowSamples() const override { return window_; }
  std::int64_t typicalAdvanceSamples() const override { return window_; }
  void releaseModel() override {
    std::lock_guard lock(mutex);
    releases += 1;
  }

  void releaseHeldRuns() {
    std::vector<platform::async::CheckedContinuation<void>> held;
    {
      std::lock_guard lock(mutex);
      holdRuns = false;
      held.swap(heldRuns);
    }
    for (auto& continuation : held) continuation.resume();
  }
  // Blocks the test until `condition` holds (bounded, so a broken manager fails instead of hanging).
  template <class Condition>
  bool waitUntil(Condition condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return condition(); });
  }
  // True once the held feed's run has been told to stop (a pause, cancel, stop or release).
  bool feedToldToStop() {
    std::lock_guard lock(mutex);
    return inFlight && !inFlight();
  }
  void openFeeds() {
    std::lock_guard lock(mutex);
    holdFeeds = false;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  // What tests ask for.
  bool holdRuns = false;
  bool refuseRuns = false;
  bool holdFeeds = false;  // an append waits (on the engine queue) until openFeeds()
  bool stopEarly = false;  // an append whose run may not continue fails as cancelled
  bool preemptInFeed = false;
  std::optional<std::int64_t> failAtWindow;
  std::optional<std::int64_t> repeatWindow;  // commits this index again after it
  // What tests read.
  std::vector<platform::async::CheckedContinuation<void>> heldRuns;
  std::vector<std::string> calls;  // "append <n>", "finish", "close"
  int runsMade = 0;
  int releases = 0;
  int feedsWaiting = 0;
  std::function<bool()> inFlight;  // the held feed's shouldContinue

 private:
  friend class ScriptedJobRun;
  std::int64_t window_;
};

inline protocol::JobProvenance ScriptedJobRun::provenance() const {
  protocol::ModelProvenance model;
  model.packID = "scripted";
  return {{model}, "fixed", "test", "scripted"};
}

inline FileJobCommit ScriptedJobRun::commit(std::span<const float> samples) {
  const double sum = std::accumulate(samples.begin(), samples.end(), 0.0);
  char text[64];
  std::snprintf(text, sizeof text, "w%ld:%.3f", static_cast<long>(next_), sum);
  const std::int64_t start = resume_;
  resume_ += static_cast<std::int64_t>(samples.size());
  FileJobCommit commit;
  commit.window.index = static_cast<std::uint32_t>(next_);
  commit.window.range = {protocol::MediaTime::samples(start), protocol::MediaTime::samples(resume_)};
  commit.window.text = text;
  commit.window.words = {{0, text, protocol::MediaTime::samples(start), protocol::MediaTime::samples(resume_)}};
  commit.committedThrough = protocol::MediaTime::samples(resume_);
  commit.audioResumeFromSample = resume_;
  next_ += 1;
  const std::string checkpoint = "window " + std::to_string(next_) + " sample " + std::to_string(resume_);
  commit.checkpoint.assign(checkpoint.begin(), checkpoint.end());
  return commit;
}

inline FileJobRun::Commits ScriptedJobRun::append(std::span<const float> samples) {
  {
    std::unique_lock lock(engine_.mutex);
    engine_.calls.push_back("append " + std::to_string(samples.size()));
    if (engine_.preemptInFeed) setup_.preempted(true);  // the model gate took the model for a while
    engine_.feedsWaiting += 1;
    engine_.inFlight = setup_.shouldContinue;
    engine_.changed.notify_all();
    engine_.changed.wait(lock, [&] { return !engine_.holdFeeds; });
    engine_.feedsWaiting -= 1;
    engine_.inFlight = nullptr;
    if (engine_.stopEarly && !setup_.shouldContinue()) return std::unexpected(FileJobEngineError{"stopped", true});
  }
  buffer_.insert(buffer_.end(), samples.begin(), samples.end());
  std::vector<FileJobCommit> commits;
  const auto window = static_cast<std::size_t>(engine_.window_);
  std::size_t used = 0;
  while (buffer_.size() - used >= window) {
    std::lock_guard lock(engine_.mutex);
    if (engine_.failAtWindow == next_) return std::unexpected(FileJobEngineError{"the decoder fell over"});
    const bool repeat = engine_.repeatWindow == next_;
    commits.push_back(commit(std::span(buffer_).subspan(used, window)));
    if (repeat) commits.push_back(commits.back());
    used += window;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(used));
  return commits;
}

inline FileJobRun::Commits ScriptedJobRun::finish() {
  {
    std::lock_guard lock(engine_.mutex);
    engine_.calls.push_back("finish");
  }
  std::vector<FileJobCommit> commits;
  if (!buffer_.empty()) commits.push_back(commit(buffer_));
  buffer_.clear();
  complete_ = true;
  return commits;
}

inline void ScriptedJobRun::close() {
  std::lock_guard lock(engine_.mutex);
  engine_.calls.push_back("close");
}

}  // namespace tamsel::link::testing
