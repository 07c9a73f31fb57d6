#pragma once
// QwenPrefixTranslator: translates caption segments with the recogniser itself. The decoder answers an
// audio prompt with a language header and the transcript; this translator writes the header naming
// the target language and lets the decoder go on, so the continuation is the segment's speech in the
// target language. Decoder adapters help particular pairs: routed ones for a source/target pair (from
// the adapter store), per-language ones for a target. All units of a call decode as one batch.
//
// translate() runs on the caller's thread inside the caller's model-gate slot (it takes no gate). The
// route list is the only shared state; its lock is held only to count a route or copy the list.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/captions/translation_records.h"
#include "engine/offline/offline_asr.h"

namespace tamsel::engine {

class QwenPrefixTranslator final : public Translator {
 public:
  // The ids around a forced header: "language", the name token, the transcript marker.
  static constexpr int32_t kLanguageToken = 11528, kTranscriptToken = 151704;

  struct Route {
    std::shared_ptr<const DecoderAdapter> adapter;  // none: the plain decoder
    TranslationRoute route;
  };

  QwenPrefixTranslator(std::shared_ptr<OfflineASR> asr,
                       std::map<std::string, std::shared_ptr<const DecoderAdapter>> adapters,
                       std::vector<RoutedAdapter> routed);

  // "prefix+adapter" with any adapter, else "prefix".
  std::string name() const override;
  std::expected<std::vector<TranslationOutput>, CaptionError> translate(const std::vector<TranslationUnit>& units,
                                                                        const CaptionLanguage& target,
                                                                        const std::vector<TranslationContext>& context,
                                                                        TranslationWork& work) override;
  std::vector<TranslationRouteCount> routes() const override;

  // A routed adapter for the exact pair first (needs a source; prompt "noSystem"), else the target's
  // per-language adapter with the recogniser's own prompt form.
  Route route(const std::optional<CaptionLanguage>& source, const CaptionLanguage& target) const;

  // A translated text divided over source cue texts, one text per cue: by weight when there are fewer
  // words than cues, else by cuts near the cues' shares that favour sentence and clause ends.
  static std::vector<std::string> distribute(std::string_view text, const std::vector<std::string>& cueTexts);

 private:
  // One unit's output from its decoded lane; counts the route.
  TranslationOutput output(const TranslationUnit& unit, const std::vector<int32_t>& tokens,
                           const TranslationRoute& route, int64_t lane, const DecodeState& state,
                           const EncodedAudio& audio);

  std::shared_ptr<OfflineASR> asr_;
  std::map<std::string, std::shared_ptr<const DecoderAdapter>> adapters_;  // by target language name
  std::vector<RoutedAdapter> routed_;                                      // in priority order
  mutable std::mutex routeLock_;
  std::vector<TranslationRouteCount> routes_;  // guarded by routeLock_
};

}  // namespace tamsel::engine
