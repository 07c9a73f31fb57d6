#pragma once
// Qwen3WindowedTranscriber: the transcribe step of the window scheduler for one long file. A window's
// samples go through the window transcriber with the request's forced prefix, then through the forced
// aligner in one pass with the prefix words and the new words together, which gives every word its
// window-relative time; the carried prefix words get new ranges. It measures the two models' wall
// times, lets its owner wrap every model call (`modelCall`: the link engine runs each body as
// background work of the model gate) and empties the array library's buffer cache after each call,
// also when it fails. It keeps nothing between windows; one caller runs one window at a time.
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_transcription/file_transcription_error.h"
#include "engine/file_transcription/language_gate.h"
#include "engine/file_transcription/models.h"
#include "engine/file_transcription/window_records.h"
#include "engine/file_transcription/window_scheduler.h"
#include "platform/os/clock.h"

namespace tamsel::engine::FileTranscription {

class Qwen3WindowedTranscriber {
 public:
  struct WindowOutput {
    ASRWindowResult result;
    double asrSeconds = 0;      // wall time of the transcriber call
    double alignerSeconds = 0;  // wall time of the word timing, alignment included
  };

  // A model call to run; the hook runs it exactly once, synchronously, before it returns success.
  using Body = std::function<std::expected<void, FileTranscriptionError>()>;
  using ModelCall = std::function<std::expected<void, FileTranscriptionError>(const Body&)>;
  // The aligned word units of a text over samples (Qwen3Aligner::align, or a script in tests).
  using Align = std::function<std::expected<std::vector<AlignedWord>, Qwen3RuntimeError>(std::span<const float>,
                                                                                          std::string_view)>;

  // `clock` times the two model calls.
  Qwen3WindowedTranscriber(const Models& models, ASRWindowScheduler scheduler, const platform::Clock& clock);

  // One window: `window` is exactly the request's samples; of the request only its prefix tokens are
  // read. Fails with the transcriber's or aligner's error, or with the hook's.
  std::expected<WindowOutput, FileTranscriptionError> transcribeWindow(const ASRWindowRequest& request,
                                                                       std::span<const float> window) const;

  // The job's claim from its windows' languages: the most frequent code (ties to the one first in text
  // order), names outside the model's table counted lower-cased; none without languages.
  static ASRLanguageClaim languageClaim(std::span<const std::string> windowLanguages);
  // Token ids cut into candidate words: a new group at every id whose bytes begin with a space, tab,
  // line feed or carriage return; any other id (unknown ones too) joins the current group.
  static std::vector<std::vector<std::int32_t>> wordGroups(std::span<const std::int32_t> ids,
                                                           const Qwen3TokenText& vocabulary);
  // The window result without its language: prefix ranges and new words timed by one alignment over
  // `window`. Groups without aligner units join the previous word (before the first word, the next
  // one); a text without units gives an empty result without aligning. inputTooLong over the
  // aligner's limit; malformedCheckpoint when the aligner returns another number of units than asked.
  static std::expected<ASRWindowResult, Qwen3RuntimeError> timedWords(std::span<const std::int32_t> prefixTokens,
                                                                     std::span<const std::int32_t> textTokens,
                                                                     std::span<const float> window,
                                                                     const Qwen3TokenText& vocabulary,
                                                                     const Align& align);
  // Items a ..< b as a window-relative range in whole milliseconds: from a's start to the later of a's
  // start and the last item's end.
  static MediaTimeRange range(std::span<const AlignedWord> items);

  Qwen3Transcriber& transcriber() const { return *transcriber_; }
  const Qwen3Aligner& aligner() const { return *aligner_; }
  const ASRWindowScheduler& scheduler() const { return scheduler_; }
  // The transcriber's provenance, then the aligner's.
  std::vector<ModelProvenance> models() const { return {transcriber_->provenance(), aligner_->provenance()}; }

  // Runs the body and passes its failure on, until the owner sets another hook.
  ModelCall modelCall = [](const Body& body) { return body(); };

 private:
  std::shared_ptr<Qwen3Transcriber> transcriber_;
  std::shared_ptr<Qwen3Aligner> aligner_;
  ASRWindowScheduler scheduler_;
  const platform::Clock& clock_;
};

}  // namespace tamsel::engine::FileTranscription
