#pragma once
// The records of the live translator: its configuration with the drift policy and re-priming choice,
// the drift judge's judgements and cuts, and the result of every operation.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/decoder/decoder_adapter.h"
#include "engine/encoder_stream/encoder_stream_policy.h"
#include "engine/offline/live_word.h"
#include "engine/offline/offline_records.h"
#include "engine/streaming/asr_language.h"
#include "engine/streaming/live_primer.h"
#include "engine/streaming/rewind_decode_policy.h"
#include "protocol/wire/fields.h"

namespace tamsel::engine {

struct LiveTranslatorConfig {
  // Which material primes the session after a cut.
  enum class Reprime { recent, bootstrap, both };
  static std::string_view rawValue(Reprime reprime);
  static std::optional<Reprime> parseReprime(std::string_view text);

  // The drift judge's thresholds (also the primer choice's when judging is off).
  struct DriftPolicy {
    double echoContainment = 0.6;   // containment from this is drift
    int64_t minLetters = 16;        // shortest judged sentence
    int64_t tailLetters = 60;       // shortest judged unfinished tail
    int64_t stableAppends = 2;      // further appends a sentence must stay unchanged
    double cooldownSeconds = 4;     // audio a session hears before it may be cut
    double primerMaxSeconds = 8;    // longest recent primer turn
    int64_t primerMinLetters = 24;  // fewest letters of a recent turn
    double leadSeconds = 1;         // audio taken before a sentence's first token
    double copySimilarity = 0.6;    // similarity to earlier text from this is drift
    Reprime reprime = Reprime::recent;
  };

  explicit LiveTranslatorConfig(ASRLanguage target);

  ASRLanguage target;
  std::optional<CaptionLanguage> source;  // the source text's language, for the judge
  std::optional<LivePrimer> bootstrap;    // primes the first session, and later ones as fallback
  std::shared_ptr<const DecoderAdapter> adapter;
  float dockNats = 0;                                // docking only above 0
  int64_t sourceWindow = 300;                        // characters at the end of the source text used
  std::optional<DriftPolicy> drift = DriftPolicy{};  // none: no judging
  EncoderStreamPolicy encoderPolicy;
  RewindDecodePolicy decodePolicy;
};

struct LiveTranslationJudgement {
  int64_t session = 0;
  std::string text;
  double containment = 0;
  int64_t languageScore = 0;
  double foreignScript = 0;
  double copy = 0;
  bool drift = false;

  bool operator==(const LiveTranslationJudgement&) const = default;
  static constexpr auto fields() {
    using protocol::field;
    using J = LiveTranslationJudgement;
    return std::tuple{field("session", &J::session),
                      field("text", &J::text),
                      field("containment", &J::containment),
                      field("languageScore", &J::languageScore),
                      field("foreignScript", &J::foreignScript),
                      field("copy", &J::copy),
                      field("drift", &J::drift)};
  }
};

struct LiveTranslationCut {
  int64_t session = 0;
  std::string drifted;
  std::optional<std::string> primerText;
  double primerSeconds = 0;
  double replaySeconds = 0;

  bool operator==(const LiveTranslationCut&) const = default;
  static constexpr auto fields() {
    using protocol::field;
    using C = LiveTranslationCut;
    return std::tuple{field("session", &C::session), field("drifted", &C::drifted), field("primerText", &C::primerText),
                      field("primerSeconds", &C::primerSeconds), field("replaySeconds", &C::replaySeconds)};
  }
};

struct LiveTranslation {
  std::string text;     // the run's kept text joined with the session's transcript
  int64_t stable = 0;   // UTF-16 code units at the start of `text` that will not change
  int64_t session = 0;  // the run's display number
  int64_t sessionsOpened = 0;
  std::vector<LiveTranslationJudgement> judged;
  std::vector<LiveTranslationCut> cuts;
  std::vector<LiveWord> words;
};

}  // namespace tamsel::engine
