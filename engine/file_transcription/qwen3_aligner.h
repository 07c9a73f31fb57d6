#pragma once
// Qwen3Aligner: the forced aligner of file transcription, with what was loaded (its provenance) and its
// input limit. A window's words are timed in one pass over the window; over 180 s it refuses rather
// than truncates.
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_transcription/model_provenance.h"
#include "engine/file_transcription/qwen3_runtime_error.h"
#include "engine/offline/forced_aligner.h"

namespace tamsel::engine::FileTranscription {

class Qwen3Aligner {
 public:
  static constexpr double maximumInputSeconds = 180.0;

  Qwen3Aligner(ModelProvenance provenance, std::shared_ptr<const ForcedAligner> aligner);

  const ModelProvenance& provenance() const { return provenance_; }
  // The aligner's element type as the array library names it ("bfloat16", "float32", …).
  const std::string& precision() const { return precision_; }
  const ForcedAligner& aligner() const { return *aligner_; }

  // The timed word units of `text` over 16 kHz samples, seconds from the first sample: inputTooLong over
  // 180 s; a text without units gives none and runs nothing; a tokenizer that cannot encode the text
  // (its vocabulary and merges disagree) is malformedCheckpoint with the tokenizer's text.
  std::expected<std::vector<AlignedWord>, Qwen3RuntimeError> align(std::span<const float> samples,
                                                                   std::string_view text) const;
  // The aligner's word units of a text.
  static std::vector<std::string> units(std::string_view text) { return ForcedAligner::words(text); }

 private:
  ModelProvenance provenance_;
  std::string precision_;
  std::shared_ptr<const ForcedAligner> aligner_;
};

}  // namespace tamsel::engine::FileTranscription
