#pragma once
// SessionDiag: what a session's stages measured, one snapshot under one lock. Writers change
// single fields (update), readers copy the whole snapshot; the lock is held for nothing else.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tamsel::app::coordination {

class SessionDiag {
 public:
  struct Snapshot {
    std::optional<std::chrono::system_clock::time_point> startedAt;
    std::optional<std::chrono::system_clock::time_point> endedAt;
    std::string ending;  // "commit", "commit+submit", "cancel" or "focus-lost"
    std::int64_t capturedSamples = 0;
    std::int64_t totalSamples = 0;
    std::int64_t feeds = 0;
    std::int64_t fedSamples = 0;
    std::int64_t lastFeedUs = 0;
    std::int64_t totalFeedUs = 0;
    float lastRms = 0;  // no stage updates these two
    float peakRms = 0;
    std::int64_t drainBuffers = 0;
    std::int64_t drainSamples = 0;
    std::int64_t finalizeUs = 0;
    std::string finalText;
    std::string detectedLanguage;
    std::int64_t queuedSamples = 0;
    std::int64_t lastPulseSamples = 0;
    std::int64_t pulseCount = 0;
    bool adaptive = false;
    bool operator==(const Snapshot&) const = default;
  };

  Snapshot snapshot() const {
    std::lock_guard lock(mutex_);
    return snapshot_;
  }
  void update(const std::function<void(Snapshot&)>& change) {
    std::lock_guard lock(mutex_);
    change(snapshot_);
  }

 private:
  mutable std::mutex mutex_;
  Snapshot snapshot_;
};

}  // namespace tamsel::app::coordination
