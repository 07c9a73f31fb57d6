// The live translator's drift judge: finds the session's sentences, judges each once it has stayed
// unchanged for a few appends, and cuts a drifted session to re-prime a fresh one.
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>

#include "engine/captions/docking.h"
#include "engine/captions/live_translator.h"
#include "engine/captions/translation_judge.h"
#include "engine/captions/unicode_text.h"
#include "engine/offline/word_units.h"
#include "engine/streaming/trimmed_text.h"
#include "platform/base/check.h"

namespace tamsel::engine {

namespace {

bool endsWithAny(std::string_view text, std::initializer_list<std::string_view> ends) {
  return std::any_of(ends.begin(), ends.end(), [&](std::string_view end) { return text.ends_with(end); });
}

// Letter trigrams of a text, lower-cased; none under three letters.
std::set<std::u32string> trigrams(std::string_view text) {
  std::u32string letters;
  unicode::forEachScalar(TranslationJudge::letters(TranslationJudge::lowered(text)),
                         [&](char32_t c, std::string_view) { letters.push_back(c); });
  std::set<std::u32string> out;
  for (size_t i = 0; i + 3 <= letters.size(); ++i) out.insert(letters.substr(i, 3));
  return out;
}

}  // namespace

std::string LiveTranslator::decoded(std::span<const int32_t> tokens, Tokens range) const {
  const auto end = std::min<int64_t>(range.end, std::ssize(tokens));
  const auto start = std::min(range.start, end);
  return service_.text(tokens.subspan(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

std::pair<std::vector<LiveTranslator::Tokens>, std::optional<LiveTranslator::Tokens>> LiveTranslator::sentences(
    std::span<const int32_t> tokens) const {
  std::vector<Tokens> closed;
  int64_t previous = 0;
  for (int64_t i = 0; i < std::ssize(tokens); ++i) {
    const std::string text = service_.text(tokens.subspan(static_cast<size_t>(i), 1));
    const std::string_view piece = unicode::trimmed(text);
    if (!piece.empty() && endsWithAny(piece, {".", "?", "!", "\u2026", "\u3002", "\uff1f", "\uff01"})) {
      closed.push_back({previous, i + 1});
      previous = i + 1;
    }
  }
  std::optional<Tokens> tail;
  if (previous < std::ssize(tokens)) tail = Tokens{previous, std::ssize(tokens)};
  return {std::move(closed), tail};
}

double LiveTranslator::containment(std::string_view text, std::string_view source) {
  std::string kept;
  bool sentenceStart = true;
  const auto take = [&](std::string_view piece) {
    std::optional<char32_t> firstLetter;
    bool number = false;
    char32_t last = 0;
    unicode::forEachScalar(piece, [&](char32_t c, std::string_view) {
      if (!firstLetter && u_isalpha(static_cast<UChar32>(c))) firstLetter = c;
      number = number || u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
      last = c;
    });
    const bool name = !sentenceStart && firstLetter && u_isupper(static_cast<UChar32>(*firstLetter));
    sentenceStart = last == U'.' || last == U'?' || last == U'!' || last == U'\u2026';
    if (name || number) return;
    if (!kept.empty()) kept += ' ';
    kept += piece;
  };
  for (std::string_view word : Docking::whitespaceWords(text)) take(word);
  if (TranslationJudge::letterCount(kept) < 12) return 0;
  const auto grams = trigrams(kept);
  if (grams.empty()) return 0;
  const auto inSource = trigrams(source);
  size_t shared = 0;
  for (const auto& gram : grams) shared += inSource.contains(gram);
  return static_cast<double>(shared) / static_cast<double>(grams.size());
}

std::optional<LiveTranslator::Cut> LiveTranslator::judge(std::span<const int32_t> tokens,
                                                         const std::optional<std::string>& source,
                                                         const LiveTranslatorConfig::DriftPolicy& policy,
                                                         std::vector<LiveTranslationJudgement>& judged) {
  auto [ranges, tail] = sentences(tokens);
  if (tail && tail->end - tail->start >= 5) {
    const Tokens rest{tail->start, tail->end - 3};
    if (TranslationJudge::letterCount(decoded(tokens, rest)) >= policy.tailLetters) ranges.push_back(rest);
  }
  const CaptionLanguage target{config_.target.displayName()};
  std::set<int64_t> seen;
  for (const Tokens& range : ranges) {
    if (judgedStarts_.contains(range.start)) continue;
    seen.insert(range.start);
    const std::string text(trimmedText(decoded(tokens, range)));
    const auto pending = pendingSentences_.find(range.start);
    const int64_t count =
        pending != pendingSentences_.end() && pending->second.text == text ? pending->second.stable + 1 : 0;
    pendingSentences_[range.start] = {text, count};
    if (count < policy.stableAppends || TranslationJudge::letterCount(text) < policy.minLetters) continue;
    judgedStarts_.insert(range.start);

    LiveTranslationJudgement judgement{sessionIndex_,
                                       text,
                                       source ? containment(text, *source) : 0.0,
                                       TranslationJudge::languageScore(text, target, config_.source),
                                       TranslationJudge::foreignScript(text, target),
                                       0.0,
                                       false};
    if (sessionPrimer_)
      for (const LivePrimerTurn& turn : sessionPrimer_->turns())
        judgement.copy = std::max(judgement.copy, TranslationJudge::similarity(text, turn.text));
    for (const Tokens& good : goodSentences_)
      judgement.copy = std::max(judgement.copy, TranslationJudge::similarity(text, decoded(tokens, good)));
    judgement.drift = judgement.containment >= policy.echoContainment || judgement.languageScore < 0 ||
                      judgement.copy >= policy.copySimilarity || judgement.foreignScript > 0.2;
    judged.push_back(judgement);
    if (!judgement.drift) {
      goodSentences_.push_back(range);
      continue;
    }
    if (policy.cooldownSeconds > static_cast<double>(sessionHeard_) / 16000.0) continue;
    PrimerChoice choice = primer(range.start, policy, judgement.copy < policy.copySimilarity);
    char scores[160];
    std::snprintf(scores, sizeof scores, " (containment %.2f, language %lld, copy %.2f); re-priming",
                  judgement.containment, static_cast<long long>(judgement.languageScore), judgement.copy);
    if (laneLog) laneLog("LIVE-TRANSLATION: drift in session " + std::to_string(sessionIndex_) + ": " + text + scores);
    return Cut{{sessionIndex_, text, choice.text, choice.seconds, 0}, range.start, std::move(choice.primer)};
  }
  std::erase_if(pendingSentences_, [&](const auto& entry) { return !seen.contains(entry.first); });
  return std::nullopt;
}

std::expected<std::pair<TranscriptSnapshot, int64_t>, SessionCreationError> LiveTranslator::reprime(
    const Cut& cut, const LiveTranslatorConfig::DriftPolicy& drift) {
  const std::vector<int32_t> tokens = service_.transcriptTokens(*sessionID_, 0);
  TAMSEL_CHECK(cut.at >= 0 && cut.at <= std::ssize(tokens), "a cut inside the session's tokens");
  const std::string accepted(unicode::trimmed(decoded(tokens, {0, cut.at})));
  const std::vector<float> replay = service_.audioSince(*sessionID_, cut.at, drift.leadSeconds);
  const size_t words = WordUnits::lexical(accepted).size();
  if (auto snapshot = service_.snapshot(*sessionID_, 0)) {
    const size_t take = std::min(words, snapshot->words.size());
    keptWords_.insert(keptWords_.end(), snapshot->words.begin(),
                      snapshot->words.begin() + static_cast<std::ptrdiff_t>(take));
  }
  kept_ = join(kept_, accepted);
  if (auto opened = open(cut.primer, std::max<int64_t>(streamSamples_ - std::ssize(replay), 0)); !opened)
    return std::unexpected(opened.error());
  // The service refuses an empty append: with nothing to replay the new session's snapshot stands.
  auto snapshot = replay.empty() ? service_.snapshot(*sessionID_, 0) : service_.append(*sessionID_, replay, 16000);
  if (!snapshot) return std::unexpected(snapshot.error());
  sessionHeard_ = std::ssize(replay);
  return std::pair{std::move(*snapshot), std::ssize(replay)};
}

}  // namespace tamsel::engine
