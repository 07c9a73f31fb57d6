#pragma once
// PulseLoop: the text decoder of one decoder lane. This holds the settings that session creation and the
// language limit write and the token state that snapshots read; the pulses themselves (ring update,
// replay, decisions, guards, drain) come with the streaming session's lanes.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/decoder/decoder_adapter.h"
#include "engine/offline/lexicon.h"
#include "engine/streaming/asr_language.h"
#include "engine/streaming/commit_vocab.h"

namespace tamsel::engine {

class PulseLoop {
 public:
  static constexpr int32_t defaultEndToken = 151643;
  static constexpr int32_t streamingEndToken = 151645;

  // Settings (defaults of a new loop; the session builders override some).
  int64_t rewindDepth = 4;
  int64_t maxTokensPerPulse = 45;
  int32_t eosTokenID = defaultEndToken;
  std::shared_ptr<const DecoderAdapter> adapter;  // fixed once the scaffold is written
  bool headerAfterPrefix = false;                 // a header may open right after a task prefix
  float commitMargin = 3.0f;
  float commitPunctTop1 = 20.0f;
  int64_t commitAgreePulses = 3;
  CommitVocab commitVocab;
  std::shared_ptr<const Lexicon> lexicon;
  bool profile = false;  // time the pulse's stages (the encoder pass records its front end)

  // Tokens allowed right after a header-opening token; assigning drops the dense mask.
  const std::vector<int32_t>& headerNames() const { return headerNames_; }
  void setHeaderNames(std::vector<int32_t> names) {
    headerNames_ = std::move(names);
    denseNameMask_.reset();
  }
  // Added to the logits of the listed tokens; assigning drops the dense bias.
  const LogitBias& scriptBias() const { return scriptBias_; }
  void setScriptBias(LogitBias bias) {
    scriptBias_ = std::move(bias);
    denseScriptBias_.reset();
  }

  // Token state read by the text sync.
  std::vector<int32_t> committedTokens;
  std::vector<int64_t> restartStarts;  // committed indices where decoding restarted
  int64_t heldMarkIndex = 0;           // a held sentence mark (0: none)
  int64_t frozenEnd = 0;               // committed tokens before this index are final

 private:
  std::vector<int32_t> headerNames_;
  LogitBias scriptBias_;
  std::optional<std::vector<float>> denseNameMask_;    // rebuilt from headerNames_ when needed
  std::optional<std::vector<float>> denseScriptBias_;  // rebuilt from scriptBias_ when needed
};

}  // namespace tamsel::engine
