#pragma once
// InferenceError: the errors of the inference service, with the fixed texts callers show and log.
// It lives in offline/ rather than streaming/ because the offline recogniser, below streaming, raises it too.
// Cases in declaration order; each factory fills the payload its case carries.
#include <cstdint>
#include <string>
#include <utility>

#include "platform/os/uuid.h"

namespace tamsel::engine {

struct InferenceError {
  enum class Kind {
    tokenizerUnavailable,    // text: "Tokenizer vocabulary unavailable: <text>"
    invalidPCMData,          // text: "Invalid PCM16 input: <text>"
    unsupportedSampleRate,   // value: the rate
    sourceRateChanged,       // value: previous rate, other: new rate
    sessionNotFound,         // session
    utteranceTooLong,        // value: the cap in seconds
    decoderWeightsMismatch,  // text
    laneNotFound,            // value: the lane id
    primerTooLong,           // value: prefix rows, other: the limit
    modelNotFound,
    sessionFinished,
  };
  Kind kind;
  std::string text{};
  int64_t value = 0;
  int64_t other = 0;
  platform::Uuid session{};

  static InferenceError tokenizerUnavailable(std::string text) { return with(Kind::tokenizerUnavailable, std::move(text)); }
  static InferenceError invalidPCMData(std::string text) { return with(Kind::invalidPCMData, std::move(text)); }
  static InferenceError unsupportedSampleRate(int64_t rate) { return with(Kind::unsupportedSampleRate, {}, rate); }
  static InferenceError sourceRateChanged(int64_t previous, int64_t next) {
    return with(Kind::sourceRateChanged, {}, previous, next);
  }
  static InferenceError sessionNotFound(platform::Uuid id) {
    InferenceError error = with(Kind::sessionNotFound);
    error.session = id;
    return error;
  }
  static InferenceError utteranceTooLong(int64_t maxSeconds) { return with(Kind::utteranceTooLong, {}, maxSeconds); }
  static InferenceError decoderWeightsMismatch(std::string text) { return with(Kind::decoderWeightsMismatch, std::move(text)); }
  static InferenceError laneNotFound(int64_t lane) { return with(Kind::laneNotFound, {}, lane); }
  static InferenceError primerTooLong(int64_t rows, int64_t limit) { return with(Kind::primerTooLong, {}, rows, limit); }
  // The repository's name after its owner ("Qwen3-ASR-0.6B").
  static InferenceError modelNotFound(std::string model) { return with(Kind::modelNotFound, std::move(model)); }
  static InferenceError sessionFinished() { return with(Kind::sessionFinished); }

  std::string description() const;
  bool operator==(const InferenceError&) const = default;

 private:
  static InferenceError with(Kind kind, std::string text = {}, int64_t value = 0, int64_t other = 0) {
    InferenceError error{kind};
    error.text = std::move(text);
    error.value = value;
    error.other = other;
    return error;
  }
};

}  // namespace tamsel::engine
