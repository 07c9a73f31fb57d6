#include "engine/captions/seeded_translator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "engine/captions/docking.h"
#include "engine/captions/qwen_prefix_translator.h"
#include "engine/captions/translation_judge.h"
#include "engine/captions/unicode_text.h"
#include "engine/streaming/trimmed_text.h"
#include "engine/timing/elapsed_seconds.h"

namespace tamsel::engine {

namespace {

using Steady = std::chrono::steady_clock;

// Prompt ids: turn start and end, newline, the words system, user and assistant.
constexpr int32_t kTurnStart = 151644, kTurnEnd = 151645, kNewline = 198, kSystem = 8948, kUser = 872,
                  kAssistant = 77091;

std::vector<std::string> cueTexts(const TranslationUnit& unit) {
  std::vector<std::string> texts;
  for (const Cue& cue : unit.cues) texts.push_back(cue.text());
  return texts;
}

TranslationOutput plainOutput(const TranslationUnit& unit, std::string text, std::string detail) {
  return {QwenPrefixTranslator::distribute(text, cueTexts(unit)), std::nullopt, std::move(text), std::move(detail),
          std::nullopt};
}

// The elapsed time and unit count, added on every way out.
struct Account {
  TranslationWork& work;
  Steady::time_point started = Steady::now();
  int64_t units;
  ~Account() {
    work.seconds += secondsSince(started);
    work.segments += units;
  }
};

}  // namespace

SeededTranslator::SeededTranslator(std::shared_ptr<OfflineASR> asr, SeedSource seed,
                                   std::map<std::string, std::shared_ptr<const DecoderAdapter>> adapters)
    : asr_(std::move(asr)), seed_(std::move(seed)), adapters_(std::move(adapters)) {}

std::string SeededTranslator::name() const {
  std::string name = "seeded";
  if (std::holds_alternative<SeedSource::Given>(seed_.value))
    name = "seeded-given";
  else if (std::get<SeedSource::Sweep>(seed_.value).dockNats > 0)
    name = "docked";
  return adapters_.empty() ? name : name + "+adapter";
}

int64_t SeededTranslator::cap(double seconds) {
  return std::min<int64_t>(static_cast<int64_t>(std::floor(12 * seconds)) + 32, 1024);
}

std::shared_ptr<const DecoderAdapter> SeededTranslator::adapterFor(const CaptionLanguage& target) const {
  const auto found = adapters_.find(target.name);
  return found == adapters_.end() ? nullptr : found->second;
}

std::expected<std::vector<TranslationOutput>, CaptionError> SeededTranslator::translate(
    const std::vector<TranslationUnit>& units, const CaptionLanguage& target, const std::vector<TranslationContext>&,
    TranslationWork& work) {
  Account account{work, Steady::now(), static_cast<int64_t>(units.size())};
  const auto name = asr_->nameTokens.find(target.name);
  if (name == asr_->nameTokens.end())
    return std::unexpected(CaptionError{MediaCaptionError::unsupportedLanguage(target.name).description()});
  const std::vector<int32_t> task{QwenPrefixTranslator::kLanguageToken, name->second,
                                  QwenPrefixTranslator::kTranscriptToken};
  ASRWork local;
  std::vector<SeedJob> jobs;
  const auto* given = std::get_if<SeedSource::Given>(&seed_.value);
  for (const TranslationUnit& unit : units) {
    auto audio = unit.audio ? unit.audio : asr_->encode(unit.samples, local);
    std::optional<std::string> seed;
    if (given && given->seed) seed = given->seed(unit, target);
    jobs.push_back({asr_->speechPrompt(audio, task), unit.segment.text, unit.segment.language, cap(audio->seconds),
                    std::move(seed)});
  }
  auto results = run(jobs, target, adapterFor(target), local);
  work.asr += local;
  std::vector<TranslationOutput> outputs;
  for (size_t i = 0; i < units.size(); ++i)
    outputs.push_back(plainOutput(units[i], std::move(results[i].text), std::move(results[i].detail)));
  return outputs;
}

std::expected<std::vector<SeededTranslator::Result>, CaptionError> SeededTranslator::translateText(
    const std::vector<std::string>& texts, const CaptionLanguage& source, const CaptionLanguage& target,
    ASRWork& work) {
  const auto adapter = adapterFor(target);
  std::vector<SeedJob> jobs;
  for (const std::string& text : texts) {
    std::vector<int32_t> ids{kTurnStart, kSystem, kNewline};
    const auto add = [&](const std::string& piece) -> std::expected<int64_t, CaptionError> {
      auto encoded = asr_->encodeText(piece);
      if (!encoded) return std::unexpected(CaptionError{description(encoded.error())});
      ids.insert(ids.end(), encoded->begin(), encoded->end());
      return std::ssize(*encoded);
    };
    if (adapter)
      if (auto added = add("You are a helpful general purpose assistant. You know how to translate from " +
                           source.name + " to " + target.name + ".\n");
          !added)
        return std::unexpected(added.error());
    ids.insert(ids.end(), {kTurnEnd, kNewline, kTurnStart, kUser, kNewline});
    if (auto added = add("Translate to " + target.name + ": <<" + text + ">>."); !added)
      return std::unexpected(added.error());
    ids.insert(ids.end(), {kTurnEnd, kNewline, kTurnStart, kAssistant, kNewline});
    if (auto added = add("language " + target.name); !added) return std::unexpected(added.error());
    ids.push_back(QwenPrefixTranslator::kTranscriptToken);
    auto own = asr_->encodeText(text);
    if (!own) return std::unexpected(CaptionError{description(own.error())});
    jobs.push_back({{PromptPiece::tokens(std::move(ids))}, text, source, 2 * std::ssize(*own) + 24, std::nullopt});
  }
  auto results = run(jobs, target, adapter, work);
  for (Result& result : results) result.text = TranslationJudge::stripDelimiters(result.text);
  return results;
}

std::vector<SeededTranslator::Result> SeededTranslator::run(const std::vector<SeedJob>& jobs,
                                                            const CaptionLanguage& target,
                                                            std::shared_ptr<const DecoderAdapter> adapter,
                                                            ASRWork& work) {
  std::vector<Result> results(jobs.size());
  std::vector<size_t> seeded, swept;
  for (size_t i = 0; i < jobs.size(); ++i) (jobs[i].seed ? seeded : swept).push_back(i);

  if (!seeded.empty()) {
    std::vector<Prompt> prompts;
    std::vector<int64_t> caps;
    std::vector<std::vector<int32_t>> seeds;
    for (size_t i : seeded) {
      auto encoded = asr_->encodeText(unicode::trimmed(*jobs[i].seed));
      seeds.push_back(encoded ? std::move(*encoded) : std::vector<int32_t>{});  // no tokenizer: no seed
      prompts.push_back(jobs[i].prompt);
      prompts.back().push_back(PromptPiece::tokens(seeds.back()));
      caps.push_back(jobs[i].cap);
    }
    if (auto generated = asr_->generateCapturing(prompts, caps, {seeded.size(), adapter}, work)) {
      for (size_t k = 0; k < seeded.size(); ++k) {
        std::vector<int32_t> all = seeds[k];
        all.insert(all.end(), generated->first[k].tokens.begin(), generated->first[k].tokens.end());
        results[seeded[k]] = {std::string(trimmedText(asr_->text(all))), "seed " + *jobs[seeded[k]].seed};
      }
    }
  }

  if (!swept.empty()) {
    const auto* sweep = std::get_if<SeedSource::Sweep>(&seed_.value);
    const SeedSource::Sweep values = sweep ? *sweep : SeedSource::Sweep{4, 12, 0};
    std::vector<Prompt> prompts;
    OfflineASR::SweptOptions options;
    std::vector<std::vector<int32_t>> docked;
    for (size_t i : swept) {
      prompts.push_back(jobs[i].prompt);
      options.caps.push_back(jobs[i].cap);
      if (values.dockNats > 0) {
        const auto ids = dockSet(jobs[i].source, target);
        docked.emplace_back(ids.begin(), ids.end());
      }
    }
    options.width = values.width;
    options.scan = 32;
    options.judgeTokens = values.judgeTokens;
    if (values.dockNats > 0) options.docked = std::move(docked);
    options.dockNats = values.dockNats;
    options.candidates = [&](int64_t lane, const std::vector<int32_t>& best) {
      return nonCopying(jobs[swept[lane]].source, best);
    };
    options.choose = [&](int64_t lane, const std::vector<LaneOutput>& judged) {
      return choose(jobs[swept[lane]], target, judged);
    };
    options.adapter = adapter;
    const auto lanes = asr_->generateSwept(prompts, options, work);
    for (size_t k = 0; k < swept.size() && k < lanes.size(); ++k) {
      const SeedJob& job = jobs[swept[k]];
      std::string text(trimmedText(asr_->text(lanes[k].pick.tokens)));
      std::string detail = "candidates: ";
      for (size_t c = 0; c < lanes[k].judged.size(); ++c) {
        const std::string decoded(trimmedText(asr_->text(lanes[k].judged[c].tokens)));
        const auto characters = unicode::graphemes(decoded);
        const size_t keep = std::min<size_t>(characters.size(), 40);
        const size_t bytes =
            keep == characters.size() ? decoded.size() : static_cast<size_t>(characters[keep].data() - decoded.data());
        char score[32];
        std::snprintf(score, sizeof score, "%.2f", lanes[k].judged[c].meanLogprob());
        detail += (c ? " | " : "") + decoded.substr(0, bytes) + "\u2026 (" + score + ")";
      }
      if (TranslationJudge::similarity(text, job.source) >= 0.7) detail += " ECHO";
      results[swept[k]] = {std::move(text), std::move(detail)};
    }
  }
  return results;
}

std::vector<int32_t> SeededTranslator::nonCopying(const std::string& source, const std::vector<int32_t>& best) const {
  const std::string sourceLetters = TranslationJudge::letters(TranslationJudge::lowered(source));
  std::vector<int32_t> kept;
  for (int32_t id : best) {
    const std::string letters = TranslationJudge::letters(TranslationJudge::lowered(asr_->text(std::span(&id, 1))));
    if (!letters.empty() && !sourceLetters.starts_with(letters)) kept.push_back(id);
  }
  return kept;
}

int64_t SeededTranslator::choose(const SeedJob& job, const CaptionLanguage& target,
                                 const std::vector<LaneOutput>& candidates) const {
  struct Judged {
    bool echo, foreign;
    int64_t language;
    double score;
  };
  std::vector<Judged> judged;
  for (const LaneOutput& candidate : candidates) {
    const std::string text = TranslationJudge::stripDelimiters(asr_->text(candidate.tokens));
    judged.push_back({TranslationJudge::echoes(text, job.source), TranslationJudge::foreignScript(text, target) > 0.2,
                      TranslationJudge::languageScore(text, target, job.sourceLanguage), candidate.meanLogprob()});
  }
  const auto above = [](const Judged& a, const Judged& b) {
    return a.language > b.language || (a.language == b.language && a.score > b.score);
  };
  size_t best = 0;
  for (size_t i = 1; i < judged.size(); ++i) {
    const Judged &c = judged[i], &b = judged[best];
    bool replace;
    if (c.echo)
      replace = (b.echo || b.foreign) && above(c, b);
    else if (b.echo)
      replace = !c.foreign || above(c, b);
    else if (c.foreign != b.foreign)
      replace = !c.foreign;
    else
      replace = above(c, b);
    if (replace) best = i;
  }
  return static_cast<int64_t>(best);
}

std::set<int32_t> SeededTranslator::dockSet(const std::string& source, const CaptionLanguage& target) {
  std::set<int32_t> ids;
  for (const Docking::Word& word : Docking::words(source, Docking::functionWordsOf(target.name), false)) {
    std::vector<std::string> variants;
    for (std::string variant : {std::string(word.word), word.cleaned, TranslationJudge::lowered(word.cleaned),
                                Docking::capitalised(word.cleaned)})
      if (std::find(variants.begin(), variants.end(), variant) == variants.end()) variants.push_back(variant);
    for (int32_t id : Docking::letterTokens(
             variants,
             [&](const std::string& form) -> std::optional<std::vector<int32_t>> {
               auto encoded = asr_->encodeText(form);
               return encoded ? std::optional(std::move(*encoded)) : std::nullopt;  // no tokenizer: no ids
             },
             [&](int32_t id) { return asr_->text(std::span(&id, 1)); }))
      ids.insert(id);
  }
  return ids;
}

std::string PivotTranslator::name() const { return seeded_->adapters().empty() ? "pivot" : "pivot+adapter"; }

std::expected<std::vector<TranslationOutput>, CaptionError> PivotTranslator::translate(
    const std::vector<TranslationUnit>& units, const CaptionLanguage& target,
    const std::vector<TranslationContext>& context, TranslationWork& work) {
  const CaptionLanguage english = CaptionLanguage::english();
  std::vector<std::string> englishText(units.size()), firstDetail(units.size());
  std::vector<TranslationUnit> firstHop;
  std::vector<size_t> hopIndex;
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i].segment.language && units[i].segment.language->name == english.name) {
      englishText[i] = units[i].segment.text;
    } else {
      firstHop.push_back(units[i]);
      hopIndex.push_back(i);
    }
  }
  if (!firstHop.empty()) {
    auto outputs = seeded_->translate(firstHop, english, context, work);
    if (!outputs) return std::unexpected(outputs.error());
    for (size_t k = 0; k < hopIndex.size(); ++k) {
      englishText[hopIndex[k]] = (*outputs)[k].segmentText;
      firstDetail[hopIndex[k]] = "hop1 " + (*outputs)[k].detail;
    }
  }
  std::vector<TranslationOutput> outputs;
  if (target.name == english.name) {
    for (size_t i = 0; i < units.size(); ++i) outputs.push_back(plainOutput(units[i], englishText[i], firstDetail[i]));
    return outputs;
  }
  const auto started = Steady::now();
  ASRWork local;
  auto results = seeded_->translateText(englishText, english, target, local);
  work.asr += local;
  work.seconds += secondsSince(started);
  if (!results) return std::unexpected(results.error());
  for (size_t i = 0; i < units.size(); ++i)
    outputs.push_back(
        plainOutput(units[i], (*results)[i].text,
                    "english: " + englishText[i] + " || " + firstDetail[i] + " || hop2 " + (*results)[i].detail));
  return outputs;
}

}  // namespace tamsel::engine
