#pragma once
// Qwen3Transcriber: one window of 16 kHz mono audio (at most 20 minutes) to text with the speech model,
// in one greedy decode on a cache of its own that is sized for the window, optionally continuing from
// forced teacher tokens. It refuses audio over its limit and a decode that does not end in its budget.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "engine/audio/mel_frontend.h"
#include "engine/file_transcription/model_provenance.h"
#include "engine/file_transcription/qwen3_decode.h"
#include "engine/model/model_loading.h"
#include "mx/core/dtype.h"

namespace tamsel::engine::FileTranscription {

class Qwen3Transcriber {
 public:
  static constexpr double maximumInputSeconds = 1200.0;
  static constexpr std::int64_t minimumSamples = 8000;  // shorter windows are padded with zeros

  static std::expected<Qwen3Transcriber, Qwen3VocabularyError> make(LoadedModel model,
                                                                     const std::filesystem::path& vocabularyDirectory,
                                                                     ModelProvenance provenance);

  // One window: inputTooLong, decodeBudgetExhausted or unknownToken on failure. Keeps nothing between calls.
  std::expected<Qwen3TranscriptionResult, Qwen3RuntimeError> transcribe(std::span<const float> samples,
                                                                        std::span<const std::int32_t> prefixTokens) const;

  const ModelProvenance& provenance() const { return provenance_; }
  // The element type the decoder's token embedding produces ("float16", "bfloat16", …).
  const std::string& precision() const { return precision_; }
  const LoadedModel& model() const { return model_; }
  const Qwen3TokenText& vocabulary() const { return vocabulary_; }

  // Called on the decoding thread before each text token is fed back: where its owner can give the GPU
  // to an interactive dictation.
  std::function<void()> betweenTokens;

 private:
  Qwen3Transcriber(ModelProvenance provenance, mx::Dtype embeddingType, LoadedModel model, Qwen3TokenText vocabulary);

  ModelProvenance provenance_;
  std::string precision_;
  mx::Dtype embeddingType_;
  LoadedModel model_;
  Qwen3TokenText vocabulary_;
  MelFrontend mel_{MelConfig::qwen3ASR};
};

}  // namespace tamsel::engine::FileTranscription
