#pragma once
// The lock-guarded values a session shares with its detached tasks and with the coordinator. Each
// is read and replaced whole under its own lock, never held across a suspension, never two at once.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "app/capture/capture_handoff.h"
#include "app/capture/capture_records.h"
#include "app/coordination/session_result.h"
#include "engine/adapter/stt_engine.h"
#include "platform/base/locked.h"

namespace tamsel::app::coordination {

template <class T>
using Locked = platform::Locked<T>;

// The end request for the capture task: which end, and the session live capture passes to.
struct DrainRequest {
  capture::EndMode mode;
  std::shared_ptr<capture::CaptureHandoff> handoff;
};
using DrainSignal = Locked<std::optional<DrainRequest>>;

using SessionAudio = Locked<std::vector<float>>;          // onboarding's heard audio
using SessionTextSnapshot = Locked<capture::LiveText>;     // latest text shown or finalised
using SessionFieldHolds = Locked<std::optional<std::int64_t>>;  // UTF-16 units the field held when lost
using ASRSessionRef = Locked<std::optional<engine::adapter::StreamingSession>>;
using CorrectionOutputRef = Locked<std::optional<CorrectionService::Output>>;
using TranscriptSegmentsRef = Locked<std::vector<engine::adapter::TranscriptSegment>>;

}  // namespace tamsel::app::coordination
