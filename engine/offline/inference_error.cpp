#include "engine/offline/inference_error.h"

namespace tamsel::engine {

std::string InferenceError::description() const {
  using std::to_string;
  switch (kind) {
    case Kind::tokenizerUnavailable: return "Tokenizer vocabulary unavailable: " + text;
    case Kind::invalidPCMData: return "Invalid PCM16 input: " + text;
    case Kind::unsupportedSampleRate:
      return "Unsupported source sample rate " + to_string(value) + " Hz (supported: 16000, 24000, 48000)";
    case Kind::sourceRateChanged:
      return "Source sample rate changed mid-utterance: " + to_string(value) + " -> " + to_string(other) + " Hz";
    case Kind::sessionNotFound: return "Unknown session " + session.uuidString();
    case Kind::utteranceTooLong:
      return "Utterance exceeds the " + to_string(value) + "s session duration cap; start a new session";
    case Kind::decoderWeightsMismatch: return "Decoder weights do not match the decoder quantization: " + text;
    case Kind::laneNotFound: return "Unknown lane " + to_string(value);
    case Kind::primerTooLong:
      return "Primer prefix of " + to_string(value) + " rows leaves the ring over its " + to_string(other) +
             " logical positions";
    case Kind::modelNotFound: return text + " weights not found in HuggingFace cache";
    case Kind::sessionFinished: return "Session already finished; appends are rejected until reset";
  }
  return {};
}

}  // namespace tamsel::engine
