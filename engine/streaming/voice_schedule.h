#pragma once
// The voice schedule in front of every streaming session: audio is held while nobody has spoken yet
// (`waiting`), released from shortly before the confirmed onset and then passed straight through
// (`active`), and held again after a long silence with only a short pre-roll kept (`parked`) until voice
// returns. The session's tracker scores 256-sample pieces cut from each input's own start, so inputs
// split at multiples of 256 release, park and wake at the same samples.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/streaming/session_state.h"

namespace tamsel::engine::voice_schedule {

inline constexpr int64_t pieceSamples = 256;
inline constexpr int64_t onsetPreRoll = 8000;       // 0.5 s kept before the first voiced frame
inline constexpr int64_t releaseCap = 48000;        // 3 s released at most (plus the current piece)
inline constexpr int64_t parkingSilence = 12000;    // 0.75 s of trailing silence parks
inline constexpr int64_t parkedPreRollCap = 8000;   // 0.5 s held while parked
inline constexpr int64_t wakeVoicedFrames = 2;      // voiced frames among …
inline constexpr int64_t wakeWindowFrames = 5;      // … the last frames scored since parking

// The samples to feed, in order, for 16 kHz `samples` (primer audio lies at −n … −1 and does not move
// scheduledSource16k). Adds what it returns to sessionFed16k.
std::vector<float> schedule(SessionState& state, std::span<const float> samples, bool primer);

// One piece of at most 256 samples at source position `inStart`: the samples it releases.
std::vector<float> scheduleVoice(SessionState& state, std::span<const float> piece, int64_t inStart);

// At finish: the waiting audio released as a confirmed onset ("active-at-finish"), at most the last 3 s
// from 0.5 s before the first voiced frame; empty when nothing waits. Adds it to sessionFed16k.
std::vector<float> releaseWaitingAtFinish(SessionState& state);

}  // namespace tamsel::engine::voice_schedule
