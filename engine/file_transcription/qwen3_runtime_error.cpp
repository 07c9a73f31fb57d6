#include "engine/file_transcription/qwen3_runtime_error.h"

#include <type_traits>

#include "engine/file_transcription/float_text.h"

namespace tamsel::engine::FileTranscription {

std::string Qwen3RuntimeError::description() const {
  return visit([](const auto& error) -> std::string {
    using Case = std::remove_cvref_t<decltype(error)>;
    if constexpr (std::is_same_v<Case, malformedCheckpoint>) {
      return "Qwen3 checkpoint is malformed: " + error.reason;
    } else if constexpr (std::is_same_v<Case, unknownToken>) {
      return "Qwen3-ASR emitted token " + std::to_string(error.id) + ", which is not in the loaded vocabulary";
    } else if constexpr (std::is_same_v<Case, inputTooLong>) {
      return std::string("Qwen3 ") + (error.role == ASRModelRole::transcription ? "transcription" : "forcedAlignment") +
             " input is " + formatted("%.2f", error.seconds) + " s, over its " +
             formatted("%.0f", error.limitSeconds) + " s limit; refusing rather than truncating";
    } else if constexpr (std::is_same_v<Case, decodeBudgetExhausted>) {
      return "Qwen3-ASR produced " + std::to_string(error.tokens) + " tokens for a " +
             formatted("%.2f", error.windowSeconds) + " s window without ending; refusing a runaway decode";
    } else {
      return "Qwen3-ASR heard no speech in " + formatted("%.2f", error.seconds) + " s of audio";
    }
  });
}

}  // namespace tamsel::engine::FileTranscription
