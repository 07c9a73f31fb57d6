#pragma once
// LiveTranslator: turns a running audio stream into text in a target language through sessions of
// the streaming recogniser whose language header is forced to the target. Sessions are strung into
// runs: each is primed (the caller's bootstrap or audio-and-text pairs carried from the session
// before), may be steered away from copying source words (docking, a logit bias), and hands its
// finished sentences to the drift judge, which may cut a drifted session and re-prime a fresh one that
// replays the audio from just before the drifted sentence.
//
// No lock: every call on one translator (and its service's session) comes from one thread or serial
// queue. The recogniser runs synchronously inside each call; its errors pass to the caller unchanged.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/captions/live_translation.h"
#include "engine/streaming/inference_service.h"

namespace tamsel::engine {

// The docking bias of a source text: −nats on the tokens that would copy its content words (function
// words of the target, mid-sentence names and, with firstWordCut, the first word are left out). Token
// ids per cleaned word are kept in `cache`. A missing tokenizer gives no ids for that word.
LogitBias dock(InferenceService& service, std::string_view text, ASRLanguage target, float nats, bool firstWordCut,
               std::map<std::string, std::vector<int32_t>>& cache);

class LiveTranslator {
 public:
  using Result = std::expected<LiveTranslation, SessionCreationError>;
  // A half-open range of lane 0 transcript tokens.
  struct Tokens {
    int64_t start = 0;
    int64_t end = 0;
    bool operator==(const Tokens&) const = default;
  };
  struct Cut {
    LiveTranslationCut event;
    int64_t at = 0;  // first token of the drifted sentence
    std::optional<LivePrimer> primer;
  };
  struct PrimerChoice {
    std::optional<LivePrimer> primer;
    std::optional<std::string> text;
    double seconds = 0;
  };

  LiveTranslator(InferenceService& service, LiveTranslatorConfig config);

  // Feeds 16 kHz samples; `source` is the newest source-language text (the whole caption so far).
  Result append(std::span<const float> samples, const std::optional<std::string>& source);
  // Ends the session with its final transcript and goes on in a new session of a new run.
  Result cycle();
  // The current session's final transcript; the session stays current.
  Result finish();
  // Drops the session and its unfinished text; the next append starts a new run.
  void newRun();
  // Drops the session.
  void close();

  // Joined with one space, none when either side already has white space there or is empty.
  static std::string join(std::string_view a, std::string_view b);
  // The audio length of a primer's turns or speech; 0 for other kinds and none.
  static double seconds(const std::optional<LivePrimer>& primer);

  // ---- drift judge (live_translation_drift.cpp) ----
  // Closed sentences (each ends with a token whose text ends a sentence) and the tail after them.
  std::pair<std::vector<Tokens>, std::optional<Tokens>> sentences(std::span<const int32_t> tokens) const;
  // The share of a sentence's letter trigrams (names and numbers left aside) found in the source.
  static double containment(std::string_view text, std::string_view source);
  // Judges the sentences of the session's transcript tokens that have stayed unchanged long enough,
  // each once; the first drifted one, once the session has heard the cool-down, gives a cut.
  std::optional<Cut> judge(std::span<const int32_t> tokens, const std::optional<std::string>& source,
                           const LiveTranslatorConfig::DriftPolicy& policy,
                           std::vector<LiveTranslationJudgement>& judged);
  // Keeps the text before the cut, opens a session with the cut's primer and replays the audio from
  // just before the drifted sentence: the new snapshot and the replayed sample count.
  std::expected<std::pair<TranscriptSnapshot, int64_t>, SessionCreationError> reprime(
      const Cut& cut, const LiveTranslatorConfig::DriftPolicy& drift);
  // The primer of a new session: a recent sound sentence's speech, the bootstrap, or the current primer.
  PrimerChoice primer(int64_t before, const LiveTranslatorConfig::DriftPolicy& policy, bool recent) const;

  bool holdFirstEstimate = false;  // given to each new session
  // The text log its owner attaches: lines "LIVE-TRANSLATION: …" (a cut's reason); unset, none.
  std::function<void(const std::string&)> laneLog;
  const LiveTranslatorConfig& config() const { return config_; }
  int64_t sessionIndex() const { return sessionIndex_; }
  const std::optional<platform::Uuid>& sessionID() const { return sessionID_; }
  const std::optional<LivePrimer>& sessionPrimer() const { return sessionPrimer_; }
  const std::string& kept() const { return kept_; }
  const std::vector<Tokens>& goodSentences() const { return goodSentences_; }

 private:
  std::expected<void, SessionCreationError> open(const std::optional<LivePrimer>& primer, int64_t sourceStart);
  LiveTranslation result(const TranscriptSnapshot& snapshot, std::vector<LiveTranslationJudgement> judged,
                         std::vector<LiveTranslationCut> cuts) const;
  std::optional<LivePrimer> carriedPrimer() const;
  std::string decoded(std::span<const int32_t> tokens, Tokens range) const;

  InferenceService& service_;
  const LiveTranslatorConfig config_;
  std::optional<platform::Uuid> sessionID_;
  int64_t sessionIndex_ = 0;
  int64_t displaySession_ = 1;
  std::optional<LivePrimer> sessionPrimer_;
  int64_t sessionHeard_ = 0;
  std::string kept_;
  std::vector<LiveWord> keptWords_;
  int64_t streamSamples_ = 0;
  struct Pending {
    std::string text;
    int64_t stable = 0;
  };
  std::map<int64_t, Pending> pendingSentences_;  // by first token
  std::set<int64_t> judgedStarts_;
  std::vector<Tokens> goodSentences_;
  std::map<std::string, std::vector<int32_t>> dockWords_;
  std::optional<LivePrimer> pendingCarry_;
};

}  // namespace tamsel::engine
