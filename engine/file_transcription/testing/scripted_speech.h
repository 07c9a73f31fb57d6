#pragma once
// Test support: a transcribe step for the window scheduler that needs no model. It "hears" a script
// of words at known times: a window returns the script's words that lie wholly inside it, after its
// forced prefix, with times relative to the window start, and times every carried prefix word again.
// Token ids name their word (word index x 8 + the token's place), so the prefix tokens a window is
// given say which words were carried. A pure function of the request: a resumed run gets the same
// answers as the run that stopped.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/file_transcription/model_requirements.h"
#include "engine/file_transcription/transcription_checkpoint.h"
#include "engine/file_transcription/window_scheduler.h"
#include "platform/os/clock.h"

namespace tamsel::engine::FileTranscription::testing {

// The samples a second of the audio the scheduler is fed.
inline constexpr double kRate = ASRAudioContract::sampleRate;

struct ScriptWord {
  std::string text;
  std::int64_t startSample = 0;  // whole milliseconds, so that a carried word's start is a cursor value
  std::int64_t sampleCount = 0;
  std::int32_t tokenCount = 1;  // 1 ... 8
};

class ScriptedSpeech {
 public:
  explicit ScriptedSpeech(std::vector<ScriptWord> words, platform::ManualClock* clock = nullptr,
                          double secondsPerWindow = 0.25)
      : words_(std::move(words)), clock_(clock), secondsPerWindow_(secondsPerWindow) {}

  // `seconds` of speech at 16 kHz from a seeded draw: words of 0.15 ... 0.6 s with 1 ... 4 tokens, short
  // gaps, and now and then a silence of 16 ... 40 s (so that silent strides happen).
  static std::vector<ScriptWord> generate(double seconds, std::uint64_t seed);

  // The window's answer; with a clock, advances it by secondsPerWindow (the step's inference time).
  std::expected<ASRWindowResult, ASRWindowingError> operator()(const ASRWindowRequest& request) const;

  const std::vector<ScriptWord>& words() const { return words_; }
  std::int64_t calls() const { return calls_; }

 private:
  std::vector<ScriptWord> words_;
  platform::ManualClock* clock_;
  double secondsPerWindow_;
  mutable std::int64_t calls_ = 0;
};

// The identity of a 16 kHz job under `scheduler`, with stand-in model identities.
ASRTranscriptionIdentity jobIdentity(std::string jobKey, const ASRWindowScheduler& scheduler,
                                     std::optional<std::int64_t> totalSampleCount);

}  // namespace tamsel::engine::FileTranscription::testing
