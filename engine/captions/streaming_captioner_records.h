#pragma once
// The streaming captioner's settings, its error, the record of its open recognition session, the lag
// sample it keeps per pulse and the counters of one caption window. Positions are source samples at
// 16 kHz; seconds are samples ÷ 16000 and become samples by truncation (samplesOf).
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/encoder_stream/encoder_stream_policy.h"
#include "engine/offline/offline_records.h"
#include "engine/streaming/live_primer.h"
#include "engine/streaming/rewind_decode_policy.h"
#include "platform/os/uuid.h"

namespace tamsel::engine {

// Seconds as source samples, truncated toward zero.
inline int64_t samplesOf(double seconds) { return static_cast<int64_t>(std::trunc(seconds * 16000.0)); }

struct StreamingCaptionerConfig {
  std::optional<CaptionLanguage> sourceLanguage;  // absent: the recogniser detects it
  std::optional<CaptionLanguage> target;          // the one translation target; absent: none
  std::optional<std::string> pack;                // pack label, only reported
  EncoderStreamPolicy encoderPolicy = EncoderStreamPolicy::rewindDefault();
  RewindDecodePolicy decodePolicy = defaultDecodePolicy();
  // Pulse lengths: the captioner takes a non-finite value as its default and anything below 0.1 s as
  // 0.1 s when it is created, so every pulse advances (they reach it from peers' and the player's settings).
  double pulseSeconds = 10.0;
  double rightSeconds = 3.0;       // right context appended beyond each pulse target
  double firstPulseSeconds = 2.0;  // a session's first pulse beyond the window start
  double warmupSeconds = 3.0;      // audio before the window start that a new session is given
  double audioSeconds = 24.0;      // audio held in the session's encoder rows (×13 slots)
  int64_t maxTokensPerPulse = 128;
  bool stopAtLine = true;
  bool stopTranslationAtLine = false;
  bool brannet = true;  // use the pack's streaming drafter
  int64_t draftLookahead = 3;
  int64_t forwardRowBudget = 4;  // draft rows one batched forward spends over all pulsing lanes
  double historySeconds = 30.0;
  std::optional<int64_t> laneBatchRowLimit = 4;
  bool translationAtSentenceEnds = true;  // without drafter cadence: translate only after a sentence end
  bool brannetCadence = true;             // schedule lanes by the drafter's word counts
  bool holdFirstEstimate = false;
  int64_t sourceWords = 3;
  double maxSourceLagSeconds = 12.0;
  std::optional<double> maxWordsPerSecond = 8.0;  // absent: no implausibility test
  float translationDockNats = 4.0f;               // 0 or less: no docking
  int64_t translationDockTokens = 16;
  int64_t implausibleWords = 8;
  int64_t translationWords = 12;
  int64_t translationMinWords = 3;
  int64_t maxDeferredPulses = 3;
  double minSegmentSeconds = 5.0;
  double pauseSeconds = 1.2;
  double maxSegmentSeconds = 12.0;
  double snapSeconds = 3.0;
  double translationWaitSeconds = 20.0;

  static RewindDecodePolicy defaultDecodePolicy() {
    RewindDecodePolicy policy = RewindDecodePolicy::rewindDefault();
    policy.textSlots = 192;
    return policy;
  }
};

struct StreamingCaptionerError {
  enum class Kind { oneTarget, noTimingHead };
  Kind kind = Kind::noTimingHead;
  int64_t count = 0;  // oneTarget: the targets asked for

  static StreamingCaptionerError oneTarget(int64_t count) { return {Kind::oneTarget, count}; }
  static StreamingCaptionerError noTimingHead() { return {Kind::noTimingHead, 0}; }
  std::string description() const;
  bool operator==(const StreamingCaptionerError&) const = default;
};

// StreamingLagSample (one per pulse: how far the committed text trails the audio fed) lives with the
// streaming records in engine/streaming/live_primer.h.

// The work of one caption window; lane arrays by slot, 0 the source lane, 1 the translation lane.
struct WindowStats {
  using Slots = std::array<int64_t, 2>;
  double gateWait = 0;
  double wall = 0;
  int64_t segments = 0;
  double fedSeconds = 0;
  int64_t pulses = 0;
  double appendSeconds = 0;   // encoder
  double draftSeconds = 0;    // drafter
  double pulseSeconds = 0;    // deciding and decoding
  double collectSeconds = 0;  // committing and collecting
  int64_t prefillRows = 0, prefillForwards = 0, decodeForwards = 0, decodeTokens = 0;
  int64_t draftsProposed = 0, draftsAccepted = 0, verifiedTokens = 0, rewoundTokens = 0, keptTokens = 0;
  Slots lanePulses{0, 0}, laneTokens{0, 0}, laneForwards{0, 0}, laneRewound{0, 0}, laneKept{0, 0};
  int64_t laggingPulses = 0;
  int64_t unbelievableStops = 0;
  int64_t implausibleSegments = 0;

  // "STREAM window fed … s in … s (…× realtime), … pulses: …" (the window summary).
  std::string summary() const;
};

// The open recognition session.
struct StreamingLive {
  struct Translation {
    int64_t lane = 0;
    CaptionLanguage source;
    std::optional<std::string> adapter;  // the adapter entry's id
    double opened = 0;                   // seconds fed when the lane opened
  };

  StreamingLive(platform::Uuid id, int64_t start, int64_t emitFrom)
      : id(id),
        fed(start),
        committed(start),
        emitFrom(static_cast<double>(emitFrom) / 16000.0),
        sourceLine(start),
        emitSample(emitFrom) {}

  platform::Uuid id;
  int64_t fed = 0;        // appended up to here
  int64_t committed = 0;  // the last pulse target
  double emitFrom = 0;    // committed words ending at or before it are never emitted
  int64_t pulses = 0;
  std::optional<Translation> translation;
  int64_t emittedSource = 0;       // first committed source word not yet emitted
  int64_t emittedTranslation = 0;  // the same for the translation lane
  bool sentenceEnded = false;      // lane 0's last commit committed a sentence end
  int64_t sourceCommitted = 0;     // lane 0 tokens committed
  std::array<int64_t, 2> pulsesSeen{-1, -1};
  std::array<int64_t, 2> deferred{0, 0};
  int64_t wordsHeard = 0;        // drafter words since the translation lane pulsed
  int64_t sourceWordsHeard = 0;  // drafter words since the source lane pulsed
  int64_t sourceLine = 0;        // reached by lane 0's newest timed word, never beyond the target
  bool sentenceHeard = false;    // the drafter heard a sentence end since the translation lane pulsed
  int64_t index = 0;             // next segment index
  std::map<std::string, std::vector<int32_t>> dockWords;
  std::map<int64_t, double> laneLine;  // commit line of each lane's last pulse
  bool implausible = false;
  int64_t emitSample = 0;  // the window start the session was opened for
};

}  // namespace tamsel::engine
