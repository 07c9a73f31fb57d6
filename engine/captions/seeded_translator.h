#pragma once
// SeededTranslator: translates each segment by prompting the offline recogniser with its audio and a
// language header forced to the target; the first output token is forced by a seed text or chosen by
// a sweep that decodes a few candidates and keeps the one that best reads as the target language. It
// also translates plain texts with a chat-style prompt. PivotTranslator translates through English in
// two hops. Neither counts routes; both run on the caller's thread inside its model-gate slot.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "engine/captions/translation_records.h"
#include "engine/offline/offline_asr.h"

namespace tamsel::engine {

struct SeedSource {
  // Candidate first tokens decoded judgeTokens each; docked source words lowered by dockNats above 0.
  struct Sweep {
    int64_t width = 4;
    int64_t judgeTokens = 12;
    float dockNats = 0;
  };
  // A seed text per unit and target; units it gives nothing for are swept with the standard values.
  struct Given {
    std::function<std::optional<std::string>(const TranslationUnit&, const CaptionLanguage&)> seed;
  };
  std::variant<Sweep, Given> value;

  static SeedSource standard() { return {Sweep{4, 12, 0}}; }
  static SeedSource docked() { return {Sweep{4, 16, 4}}; }
};

class SeededTranslator final : public Translator {
 public:
  // One decoding job.
  struct SeedJob {
    Prompt prompt;
    std::string source;  // the text being translated, or the segment's transcript
    std::optional<CaptionLanguage> sourceLanguage;
    int64_t cap = 0;
    std::optional<std::string> seed;  // the forced start of the output
  };
  struct Result {
    std::string text;
    std::string detail;
  };

  SeededTranslator(std::shared_ptr<OfflineASR> asr, SeedSource seed,
                   std::map<std::string, std::shared_ptr<const DecoderAdapter>> adapters);

  // "seeded-given", "docked" or "seeded", then "+adapter" with adapters.
  std::string name() const override;
  std::expected<std::vector<TranslationOutput>, CaptionError> translate(const std::vector<TranslationUnit>& units,
                                                                        const CaptionLanguage& target,
                                                                        const std::vector<TranslationContext>& context,
                                                                        TranslationWork& work) override;
  // Plain texts through the chat prompt, one result per text.
  std::expected<std::vector<Result>, CaptionError> translateText(const std::vector<std::string>& texts,
                                                                 const CaptionLanguage& source,
                                                                 const CaptionLanguage& target, ASRWork& work);

  // min(⌊12 × seconds⌋ + 32, 1024).
  static int64_t cap(double seconds);
  // Seeded jobs together, then swept jobs together; results in job order.
  std::vector<Result> run(const std::vector<SeedJob>& jobs, const CaptionLanguage& target,
                          std::shared_ptr<const DecoderAdapter> adapter, ASRWork& work);
  // The proposed first tokens that carry letters and do not only begin to copy the source.
  std::vector<int32_t> nonCopying(const std::string& source, const std::vector<int32_t>& best) const;
  // The index of the candidate that best reads as the target without echoing its source.
  int64_t choose(const SeedJob& job, const CaptionLanguage& target, const std::vector<LaneOutput>& candidates) const;
  // The token ids that would copy the source's content words into the translation.
  std::set<int32_t> dockSet(const std::string& source, const CaptionLanguage& target);

  const std::map<std::string, std::shared_ptr<const DecoderAdapter>>& adapters() const { return adapters_; }

 private:
  std::shared_ptr<const DecoderAdapter> adapterFor(const CaptionLanguage& target) const;

  std::shared_ptr<OfflineASR> asr_;
  SeedSource seed_;
  std::map<std::string, std::shared_ptr<const DecoderAdapter>> adapters_;  // by target name
};

class PivotTranslator final : public Translator {
 public:
  explicit PivotTranslator(std::shared_ptr<SeededTranslator> seeded) : seeded_(std::move(seeded)) {}
  // "pivot", or "pivot+adapter" when the seeded translator has adapters.
  std::string name() const override;
  // Units not in English go to English first; English texts then go to the target as text.
  std::expected<std::vector<TranslationOutput>, CaptionError> translate(const std::vector<TranslationUnit>& units,
                                                                        const CaptionLanguage& target,
                                                                        const std::vector<TranslationContext>& context,
                                                                        TranslationWork& work) override;

 private:
  std::shared_ptr<SeededTranslator> seeded_;
};

}  // namespace tamsel::engine
