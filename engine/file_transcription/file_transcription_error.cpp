#include "engine/file_transcription/file_transcription_error.h"

#include <type_traits>

namespace tamsel::engine::FileTranscription {

std::string JobError::description() const {
  return visit([](const auto& error) -> std::string {
    using Case = std::remove_cvref_t<decltype(error)>;
    if constexpr (std::is_same_v<Case, audioPastDeclaredLength>) {
      return "the job was declared " + std::to_string(error.declared) + " samples long and has received " +
             std::to_string(error.received);
    } else if constexpr (std::is_same_v<Case, lengthMismatch>) {
      return "the job was declared " + std::to_string(error.declared) + " samples long but the audio ended after " +
             std::to_string(error.received);
    } else {
      return "the job has finished";
    }
  });
}

std::string FileTranscriptionError::description() const {
  return visit([](const auto& error) -> std::string {
    using Case = std::remove_cvref_t<decltype(error)>;
    if constexpr (std::is_same_v<Case, cancelled>) {
      return "cancelled";
    } else if constexpr (std::is_same_v<Case, caller>) {
      return error.message;
    } else {
      return error.error.description();
    }
  });
}

}  // namespace tamsel::engine::FileTranscription
