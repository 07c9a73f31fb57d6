#pragma once
// DictationSetup: how one dictation is recognised (encoder and decode policies, languages, primer,
// adapter, left context, pause rows, live speed), as the engine adapter builds it for the driver.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "engine/decoder/decoder_adapter.h"
#include "engine/driver/dictation_record.h"
#include "engine/driver/vocabulary_history.h"
#include "engine/encoder_stream/encoder_stream_policy.h"
#include "engine/streaming/asr_language.h"
#include "engine/streaming/live_primer.h"
#include "engine/streaming/pause_rows.h"
#include "engine/streaming/rewind_decode_policy.h"

namespace tamsel::engine {

// A recorded setting that cannot be rebuilt; the text names it ("encoder policy -").
struct DictationSetupRecordedError {
  std::string text{};
  std::string description() const { return "bad " + text; }
};

struct DictationSetup {
  EncoderStreamPolicy encoderPolicy;
  RewindDecodePolicy decodePolicy;
  std::optional<ASRLanguage> language{};  // forced; none: detected
  std::vector<ASRLanguage> limit{};       // what detection may choose; empty: anything
  std::optional<LivePrimer> primer{};
  HistoryLayout historyLayout = HistoryLayout::english;
  std::optional<std::string> header{};
  std::shared_ptr<const DecoderAdapter> adapter{};
  std::optional<std::string> adapterPath{};  // only recorded
  std::optional<int64_t> prefillRowBudget{};  // applied only when at least 1
  std::optional<LeftContext> leftContext{};
  std::optional<std::string> leftContextGeneratorPath{};  // only recorded
  std::optional<std::string> contextText{};
  std::optional<PauseRowWeights> pauseRows{};
  float liveSpeed = 1.0f;  // live audio is sped up by this before recognition
  // When one append brings several pulses of audio (the road fell behind and the caller joined what
  // queued meanwhile), lane 0 decodes once over them rather than at every pulse (at most
  // catchUpPulses pulses to a decode), and the encoder leaves out the passes whose rows the next pass of
  // the same append hands again (StreamingSession::skipsSupersededPasses). Off unless asked for: one
  // decode over several pulses may write other tokens than the pulse-by-pulse road.
  bool catchUp = false;
  static constexpr int64_t catchUpPulses = 8;

  // The policy's pulse in 10 ms mel frames, 100 without one.
  static int64_t pulseFrames(const EncoderStreamPolicy& policy);
  int64_t pulseFrames() const { return pulseFrames(encoderPolicy); }
  // The wall-clock length of one pulse: pulseFrames × 10 × liveSpeed ms, halves away from zero.
  int64_t realPulseMs() const;

  // The policy for live audio sped up by `speed`: the pulse shortened to pulse ÷ speed frames (at least
  // 1, never longer), a delayed handoff made replace. Speed 1, or one that is not a finite number above
  // 0 (which the driver refuses), leaves the policy as it is.
  static EncoderStreamPolicy atLiveSpeed(const EncoderStreamPolicy& policy, float speed);
  static bool validLiveSpeed(float speed);

  // The primer of a voiced vocabulary history: its text and audio, pool factor 1.
  static LivePrimer historyPrimer(const VocabularyHistory& history);
  // The setup a recording's session record describes. A "macos" record carries its own policies;
  // records from elsewhere get the default policies at their pulse, and `spoken` as the limit.
  static std::expected<DictationSetup, DictationSetupRecordedError> recorded(
      const DictationRecord& record, const std::optional<VocabularyHistory>& history,
      std::span<const ASRLanguage> spoken);
};

}  // namespace tamsel::engine
