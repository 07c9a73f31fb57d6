#include "engine/file_transcription/qwen3_aligner.h"

namespace tamsel::engine::FileTranscription {

Qwen3Aligner::Qwen3Aligner(ModelProvenance provenance, std::shared_ptr<const ForcedAligner> aligner)
    : provenance_(std::move(provenance)), precision_(mx::dtype_name(aligner->dtype)), aligner_(std::move(aligner)) {}

std::expected<std::vector<AlignedWord>, Qwen3RuntimeError> Qwen3Aligner::align(std::span<const float> samples,
                                                                              std::string_view text) const {
  const double seconds = double(samples.size()) / 16000.0;
  if (!(seconds <= maximumInputSeconds))
    return std::unexpected(Qwen3RuntimeError::inputTooLong{ASRModelRole::forcedAlignment, seconds, maximumInputSeconds});
  auto words = aligner_->align(samples, text);
  if (!words) return std::unexpected(Qwen3RuntimeError::malformedCheckpoint{words.error().description()});
  return std::move(*words);
}

}  // namespace tamsel::engine::FileTranscription
