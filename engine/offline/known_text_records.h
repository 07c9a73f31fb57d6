#pragma once
// The known-text scorer's options, scores, free transcription, result and errors. The four result
// records are JSON objects keyed by their field names (absent optionals left out) and compare field by
// field; the scorer itself never writes them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/offline/offline_records.h"
#include "protocol/wire/fields.h"

namespace tamsel::protocol {
class JSONValue;
}

namespace tamsel::engine {

struct KnownTextOptions {
  bool noAudioPrior = true;   // also score the text against the prompt without audio
  bool silencePrior = false;  // also score it against a silent clip of the same length
  bool freeDecode = false;    // also let the model transcribe the clip freely
  bool align = true;          // time the words with the scorer's aligner, when it has one
};

struct KnownTextToken {
  int32_t id = 0;
  std::string piece;  // the token's bytes as UTF-8, invalid sequences replaced by U+FFFD
  float logProb = 0;  // natural log, after a log-softmax over the vocabulary
  int32_t topID = 0;
  float topLogProb = 0;
  std::optional<float> noAudioLogProb;
  std::optional<float> silenceLogProb;
  bool content = false;  // a letter, number or apostrophe, or a piece of a multi-byte character
  bool operator==(const KnownTextToken&) const = default;
  static constexpr auto fields() {
    using T = KnownTextToken;
    return std::tuple{protocol::field("id", &T::id), protocol::field("piece", &T::piece), protocol::field("logProb", &T::logProb),
                      protocol::field("topID", &T::topID), protocol::field("topLogProb", &T::topLogProb),
                      protocol::field("noAudioLogProb", &T::noAudioLogProb),
                      protocol::field("silenceLogProb", &T::silenceLogProb), protocol::field("content", &T::content)};
  }
};

// A half-open range of token indices, written as [lower, upper].
struct TokenRange {
  int64_t lower = 0;
  int64_t upper = 0;
  bool operator==(const TokenRange&) const = default;
  nlohmann::json toJSON() const;
  static TokenRange fromJSON(const protocol::JSONValue& json);
};

struct WordScore {
  std::string text;     // as written in the normalised text
  int64_t location = 0;  // UTF-16 offset in the normalised text
  int64_t length = 0;    // UTF-16 length
  TokenRange tokenRange;
  float logProb = 0;
  float minLogProb = 0;
  float margin = 0;  // Σ (logProb − topLogProb), 0 or below
  std::optional<float> noAudioLogProb;
  std::optional<float> silenceLogProb;
  std::optional<double> start;
  std::optional<double> end;
  float score = 0;  // equal to logProb
  bool operator==(const WordScore&) const = default;
  static constexpr auto fields() {
    using T = WordScore;
    return std::tuple{protocol::field("text", &T::text), protocol::field("location", &T::location),
                      protocol::field("length", &T::length), protocol::field("tokenRange", &T::tokenRange),
                      protocol::field("logProb", &T::logProb), protocol::field("minLogProb", &T::minLogProb),
                      protocol::field("margin", &T::margin), protocol::field("noAudioLogProb", &T::noAudioLogProb),
                      protocol::field("silenceLogProb", &T::silenceLogProb), protocol::field("start", &T::start),
                      protocol::field("end", &T::end), protocol::field("score", &T::score)};
  }
};

struct KnownTextFreeDecode {
  std::string text;  // trimmed of white space
  std::vector<KnownTextToken> tokens;
  ASRDecodeResult::Stop stop = ASRDecodeResult::Stop::eos;
  bool operator==(const KnownTextFreeDecode&) const = default;
  static constexpr auto fields() {
    using T = KnownTextFreeDecode;
    return std::tuple{protocol::field("text", &T::text), protocol::field("tokens", &T::tokens), protocol::field("stop", &T::stop)};
  }
};

// Seconds per phase ("encode", "prefill", "teacher", "free", "prior", "align"), written as an object of numbers.
struct PhaseTimings {
  std::map<std::string, double> seconds;
  bool operator==(const PhaseTimings&) const = default;
  nlohmann::json toJSON() const;
  static PhaseTimings fromJSON(const protocol::JSONValue& json);
};

struct KnownTextResult {
  std::string text;      // after canonical composition (NFC)
  std::string language;  // the language's raw name, first character upper-cased
  std::vector<WordScore> words;
  std::vector<KnownTextToken> tokens;
  float endLogProb = 0;  // the end-of-turn marker after the last token
  std::optional<float> noAudioEndLogProb;
  float score = 0;  // mean of the words' scores
  std::optional<KnownTextFreeDecode> free;
  double audioSeconds = 0;  // the clip after conversion to 16 kHz
  PhaseTimings timings;
  bool operator==(const KnownTextResult&) const = default;
  static constexpr auto fields() {
    using T = KnownTextResult;
    return std::tuple{protocol::field("text", &T::text), protocol::field("language", &T::language),
                      protocol::field("words", &T::words), protocol::field("tokens", &T::tokens),
                      protocol::field("endLogProb", &T::endLogProb), protocol::field("noAudioEndLogProb", &T::noAudioEndLogProb),
                      protocol::field("score", &T::score), protocol::field("free", &T::free),
                      protocol::field("audioSeconds", &T::audioSeconds), protocol::field("timings", &T::timings)};
  }
};

struct KnownTextError {
  enum class Kind { noWords, unsupportedSampleRate };
  Kind kind;
  std::string text;  // noWords: the normalised text
  int64_t rate = 0;  // unsupportedSampleRate: the rate
  // "no scorable words in "<text>"" or "unsupported sample rate <rate>".
  std::string description() const;
};

}  // namespace tamsel::engine
