#pragma once
// Qwen3RuntimeError: the failures of the model side of file transcription, each with the text shown
// to the user or peer. The models refuse rather than truncate, so the limits are errors too.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/file_transcription/model_requirements.h"
#include "platform/base/one_of.h"

namespace tamsel::engine::FileTranscription {

struct Qwen3RuntimeErrorCases {
  struct malformedCheckpoint {
    static constexpr std::string_view name = "malformedCheckpoint";
    std::string reason;
    bool operator==(const malformedCheckpoint&) const = default;
  };
  struct unknownToken {
    static constexpr std::string_view name = "unknownToken";
    std::int32_t id = 0;
    bool operator==(const unknownToken&) const = default;
  };
  struct inputTooLong {
    static constexpr std::string_view name = "inputTooLong";
    ASRModelRole role = ASRModelRole::transcription;
    double seconds = 0;
    double limitSeconds = 0;
    bool operator==(const inputTooLong&) const = default;
  };
  struct decodeBudgetExhausted {
    static constexpr std::string_view name = "decodeBudgetExhausted";
    std::int64_t tokens = 0;
    double windowSeconds = 0;
    bool operator==(const decodeBudgetExhausted&) const = default;
  };
  struct noSpeech {
    static constexpr std::string_view name = "noSpeech";
    double seconds = 0;
    bool operator==(const noSpeech&) const = default;
  };
};

struct Qwen3RuntimeError
    : Qwen3RuntimeErrorCases,
      platform::OneOf<Qwen3RuntimeErrorCases::malformedCheckpoint, Qwen3RuntimeErrorCases::unknownToken,
                      Qwen3RuntimeErrorCases::inputTooLong, Qwen3RuntimeErrorCases::decodeBudgetExhausted,
                      Qwen3RuntimeErrorCases::noSpeech> {
  using OneOf::OneOf;
  std::string description() const;
};

}  // namespace tamsel::engine::FileTranscription
