#pragma once
// Live capture moved from a finishing dictation session to the session that continues it, so that
// no microphone audio is lost at the seam. Shared by both sessions, the coordinator and the engine.
//
// Moving capture happens once: a claimant calls claim() (under `mutex`, alone) and, when it won,
// calls the engine; the engine takes `mutex` inside its own lock only to write `recorded`.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "app/capture/pipeline.h"
#include "platform/os/uuid.h"

namespace tamsel::app::capture {

class CaptureHandoff {
 public:
  // What the engine placed into `pipeline` when it moved capture.
  struct Transfer {
    std::int64_t samples = 0;  // carried plus late samples
    std::uint64_t uptimeNanoseconds = 0;
    bool operator==(const Transfer&) const = default;
  };

  // A fresh continuation id and a new open channel; not claimed, nothing recorded.
  explicit CaptureHandoff(platform::Uuid predecessorID)
      : predecessorID(predecessorID), sessionID(platform::Uuid::random()), pipeline(std::make_shared<SamplePipeline>()) {}

  const platform::Uuid predecessorID;
  const platform::Uuid sessionID;
  const std::shared_ptr<SamplePipeline> pipeline;

  // True for the one caller that moves capture; false for every later one.
  bool claim() {
    std::lock_guard lock(mutex_);
    if (claimed_) return false;
    claimed_ = true;
    return true;
  }
  bool claimed() const {
    std::lock_guard lock(mutex_);
    return claimed_;
  }
  // Absent while capture was not moved by the engine (also when the coordinator's fallback ran).
  std::optional<Transfer> recorded() const {
    std::lock_guard lock(mutex_);
    return recorded_;
  }
  void record(Transfer transfer) {
    std::lock_guard lock(mutex_);
    recorded_ = transfer;
  }

 private:
  mutable std::mutex mutex_;
  bool claimed_ = false;
  std::optional<Transfer> recorded_;
};

// Where a session's audio comes from: a hand-off's channel, or a channel of its own registered
// with the engine.
struct CaptureOrigin {
  struct Continuation {
    std::shared_ptr<CaptureHandoff> handoff;
  };
  struct Microphone {};
  std::variant<Continuation, Microphone> value;
};

}  // namespace tamsel::app::capture
