#include "engine/captions/qwen_prefix_translator.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/captions/cue_builder.h"
#include "engine/streaming/trimmed_text.h"
#include "engine/timing/elapsed_seconds.h"

namespace tamsel::engine {

namespace {

// Units appended in order, one space before a unit that does not join, none at the start.
std::string joinUnits(const std::vector<CueBuilder::Unit>& units, size_t begin, size_t end) {
  std::string text;
  for (size_t j = begin; j < end; ++j) {
    if (!units[j].joined && !text.empty()) text += ' ';
    text += units[j].text;
  }
  return text;
}

constexpr int64_t kSentenceEnd = 0, kClauseEnd = 1;

}  // namespace

QwenPrefixTranslator::QwenPrefixTranslator(std::shared_ptr<OfflineASR> asr,
                                           std::map<std::string, std::shared_ptr<const DecoderAdapter>> adapters,
                                           std::vector<RoutedAdapter> routed)
    : asr_(std::move(asr)), adapters_(std::move(adapters)), routed_(std::move(routed)) {}

std::string QwenPrefixTranslator::name() const {
  return adapters_.empty() && routed_.empty() ? "prefix" : "prefix+adapter";
}

std::vector<TranslationRouteCount> QwenPrefixTranslator::routes() const {
  std::lock_guard lock(routeLock_);
  return routes_;
}

QwenPrefixTranslator::Route QwenPrefixTranslator::route(const std::optional<CaptionLanguage>& source,
                                                        const CaptionLanguage& target) const {
  if (source) {
    for (const RoutedAdapter& r : routed_)
      if (r.entry.source.name == source->name && r.entry.target.name == target.name)
        return {r.adapter, {source, target, r.entry.id, "noSystem"}};
  }
  std::shared_ptr<const DecoderAdapter> adapter;
  if (auto found = adapters_.find(target.name); found != adapters_.end()) adapter = found->second;
  return {adapter,
          {source, target, adapter ? std::optional(adapter->name()) : std::nullopt,
           asr_->prompt == PromptStyle::noSystem ? "noSystem" : "official"}};
}

std::expected<std::vector<TranslationOutput>, CaptionError> QwenPrefixTranslator::translate(
    const std::vector<TranslationUnit>& units, const CaptionLanguage& target, const std::vector<TranslationContext>&,
    TranslationWork& work) {
  const auto started = std::chrono::steady_clock::now();
  struct Account {  // elapsed time and unit count on every way out
    TranslationWork& work;
    std::chrono::steady_clock::time_point started;
    int64_t units;
    ~Account() {
      work.seconds += secondsSince(started);
      work.segments += units;
    }
  } account{work, started, static_cast<int64_t>(units.size())};
  if (units.empty()) return std::vector<TranslationOutput>{};

  // Checked before any encoding: a target without a name token fails the call before model work.
  const auto nameToken = asr_->nameTokens.find(target.name);
  if (nameToken == asr_->nameTokens.end())
    return std::unexpected(CaptionError{MediaCaptionError::unsupportedLanguage(target.name).description()});

  ASRWork local;
  std::vector<std::shared_ptr<const EncodedAudio>> audio;
  for (const TranslationUnit& unit : units)
    audio.push_back(unit.audio ? unit.audio : asr_->encode(unit.samples, local));

  std::vector<Prompt> prompts;
  std::vector<int64_t> caps;
  std::vector<std::shared_ptr<const DecoderAdapter>> adapters;
  std::vector<TranslationRoute> jobRoutes;
  const std::vector<int32_t> extra{kLanguageToken, nameToken->second, kTranscriptToken};
  for (size_t i = 0; i < units.size(); ++i) {
    Route chosen = route(units[i].segment.language, target);
    const auto style = chosen.route.prompt == "noSystem" ? PromptStyle::noSystem : PromptStyle::official;
    prompts.push_back(asr_->speechPrompt(audio[i], extra, style));
    caps.push_back(std::min<int64_t>(static_cast<int64_t>(std::floor(audio[i]->seconds * 12)) + 32, 1024));
    adapters.push_back(chosen.adapter);
    jobRoutes.push_back(std::move(chosen.route));
  }
  auto generated = asr_->generateCapturing(prompts, caps, adapters, local);
  if (!generated) return std::vector<TranslationOutput>{};
  work.asr = work.asr + local;
  const auto& [lanes, state] = *generated;
  std::vector<TranslationOutput> outputs;
  for (size_t i = 0; i < units.size(); ++i)
    outputs.push_back(output(units[i], lanes[i].tokens, jobRoutes[i], static_cast<int64_t>(i), *state, *audio[i]));
  return outputs;
}

TranslationOutput QwenPrefixTranslator::output(const TranslationUnit& unit, const std::vector<int32_t>& tokens,
                                               const TranslationRoute& route, int64_t lane, const DecodeState& state,
                                               const EncodedAudio& audio) {
  {
    std::lock_guard lock(routeLock_);
    auto counted = std::find_if(routes_.begin(), routes_.end(), [&](const auto& r) { return r.route == route; });
    if (counted != routes_.end())
      ++counted->segments;
    else
      routes_.push_back({route, 1});
  }
  const std::string text(trimmedText(asr_->text(tokens)));
  std::vector<std::string> cueTexts;
  for (const Cue& cue : unit.cues) cueTexts.push_back(cue.text());
  std::optional<std::vector<WordSpan>> spans;
  if (asr_->timingHead && state.capture) spans = asr_->wordSpans(*asr_->timingHead, lane, tokens, true, state, audio);
  return {distribute(text, cueTexts), route, text, "", std::move(spans)};
}

std::vector<std::string> QwenPrefixTranslator::distribute(std::string_view text,
                                                          const std::vector<std::string>& cueTexts) {
  const size_t n = cueTexts.size();
  if (n == 0) return {};
  if (n == 1) return {std::string(text)};
  const std::vector<CueBuilder::Unit> units = CueBuilder::units(text);
  const size_t m = units.size();
  if (m == 0) return std::vector<std::string>(n);

  std::vector<double> weights;
  double W = 0;
  for (const std::string& cue : cueTexts)
    W += weights.emplace_back(static_cast<double>(CueBuilder::characterCount(cue) + 1));
  std::vector<double> chars, after;  // per unit: its characters, the position just after it
  double position = 0;
  for (const CueBuilder::Unit& unit : units) {
    chars.push_back(static_cast<double>(CueBuilder::characterCount(unit.text)));
    position += chars.back() + (unit.joined ? 0 : 1);
    after.push_back(position);
  }
  const double T = position;

  std::vector<std::string> out(n);
  if (m < n) {
    std::vector<std::vector<CueBuilder::Unit>> perCue(n);
    for (size_t j = 0; j < m; ++j) {
      const double centre = (after[j] - 0.5 * chars[j]) / T;
      double bound = 0;
      size_t cue = n - 1;
      for (size_t i = 0; i < n; ++i) {
        bound += weights[i];
        if (centre <= bound / W) {
          cue = i;
          break;
        }
      }
      perCue[cue].push_back(units[j]);
    }
    for (size_t i = 0; i < n; ++i) out[i] = joinUnits(perCue[i], 0, perCue[i].size());
    return out;
  }
  std::vector<size_t> cuts{0};
  size_t prev = 0;
  double V = 0;
  for (size_t u = 1; u < n; ++u) {
    V += weights[u - 1];
    const bool cueEndsSentence = CueBuilder::boundary(cueTexts[u - 1]) == kSentenceEnd;
    size_t best = prev + 1;
    double bestScore = INFINITY;
    for (size_t k = prev + 1; k <= std::max(prev + 1, m - n + u); ++k) {
      double score = std::abs(after[k - 1] / T - V / W);
      const auto ends = CueBuilder::boundary(units[k - 1].text);
      if (ends == kClauseEnd) score -= 0.04;
      if (ends == kSentenceEnd) score -= cueEndsSentence ? 0.15 : 0.08;
      if (score < bestScore) {
        bestScore = score;
        best = k;
      }
    }
    prev = best;
    cuts.push_back(best);
  }
  cuts.push_back(m);
  for (size_t i = 0; i < n; ++i) out[i] = joinUnits(units, cuts[i], cuts[i + 1]);
  return out;
}

}  // namespace tamsel::engine
