#pragma once
// Qwen3UntimedTranscriber: the transcribe step of a job whose output needs no word times (plain text),
// which runs on the window transcriber alone, without the forced aligner. With no word times a window
// cannot start where the previous one's carried words start, so the windows join end to end: each
// non-final window is cut in the quietest stretch of its last seconds, where a pause between words most
// likely falls, and the next window starts at that cut. No audio is decoded twice and none is skipped,
// so a word is lost or doubled only when it straddles a cut. A window's whole text comes back as one
// word spanning the audio it decoded: the scheduler commits it whole, carries nothing and starts the
// next window at its end. Model calls go through `modelCall` and empty the array library's buffer
// cache afterwards, as the windowed transcriber's do.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "engine/file_transcription/file_transcription_error.h"
#include "engine/file_transcription/model_provenance.h"
#include "engine/file_transcription/qwen3_transcriber.h"
#include "engine/file_transcription/qwen3_windowed_transcriber.h"
#include "engine/file_transcription/window_records.h"
#include "platform/os/clock.h"

namespace tamsel::engine::FileTranscription {

class Qwen3UntimedTranscriber {
 public:
  using WindowOutput = Qwen3WindowedTranscriber::WindowOutput;
  using Body = Qwen3WindowedTranscriber::Body;
  using ModelCall = Qwen3WindowedTranscriber::ModelCall;

  static constexpr std::int64_t cutGridSamples = 160;       // 10 ms at 16 kHz: a cut is a whole millisecond
  static constexpr std::int64_t quietSpanSamples = 3200;    // 200 ms, about a pause between words
  static constexpr std::int64_t cutSearchSamples = 64000;   // the last 4 s of a window

  // `clock` times the transcriber call.
  Qwen3UntimedTranscriber(std::shared_ptr<Qwen3Transcriber> transcriber, const platform::Clock& clock);

  // One window of the request's samples: a non-final one decoded up to cutSample(window), a final one
  // whole; its text as one word over the decoded samples, none when the text is empty. Fails with the
  // transcriber's error or the hook's.
  std::expected<WindowOutput, FileTranscriptionError> transcribeWindow(const ASRWindowRequest& request,
                                                                       std::span<const float> window) const;

  // Where a non-final window ends: the middle of the 200 ms of least energy (the latest of equal ones)
  // among those on the 10 ms grid that lie in its last 4 s; the whole window when it is shorter than
  // 200 ms.
  static std::int64_t cutSample(std::span<const float> window);

  Qwen3Transcriber& transcriber() const { return *transcriber_; }
  // The transcriber's provenance alone: no aligner times these words.
  std::vector<ModelProvenance> models() const { return {transcriber_->provenance()}; }

  // Runs the body and passes its failure on, until the owner sets another hook.
  ModelCall modelCall = [](const Body& body) { return body(); };

 private:
  std::shared_ptr<Qwen3Transcriber> transcriber_;
  const platform::Clock& clock_;
};

}  // namespace tamsel::engine::FileTranscription
