#pragma once
// RewindGoldenState: the summary of a streaming session that goes with its golden captures (transcript,
// committed tokens, cache cursors, voice-activity state), written and read as JSON with every key
// required and strictly typed.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "engine/offline/inference_error.h"
#include "engine/streaming/inference_service.h"
#include "engine/streaming/streaming_session.h"
#include "engine/streaming/transcript_snapshot.h"

namespace tamsel::engine {

struct RewindGoldenState {
  std::string transcript;
  std::string finalizedTranscript;
  std::vector<int32_t> tokens;  // the pulse loop's committed tokens
  int64_t textFirstLive = 0;    // for the session's lane-0 cache
  int64_t audioWriteIndex = 0;
  int64_t textCount = 0;
  int64_t melEncoded = 0;  // commit mode: mel frames encoded; otherwise mel frames pulsed
  bool speechConfirmed = false;
  std::string vadState;
  int64_t leadingTrimSamples = 0;
  int64_t skippedSamples = 0;
  int64_t wakeups = 0;
  bool operator==(const RewindGoldenState&) const = default;

  RewindGoldenState() = default;
  RewindGoldenState(const StreamingSession& session, const TranscriptSnapshot& snapshot);

  // Compact JSON with sorted keys.
  std::string json() const;
  // A missing key, a value of the wrong type or out of range, or text that is not JSON: the reason.
  static std::expected<RewindGoldenState, std::string> decode(std::string_view json);
};

// The state of an open session of the service; InferenceError::sessionNotFound when none has that id.
std::expected<RewindGoldenState, InferenceError> goldenState(const InferenceService& service,
                                                             const platform::Uuid& session);

}  // namespace tamsel::engine
