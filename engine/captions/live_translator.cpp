#include "engine/captions/live_translator.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "engine/captions/docking.h"
#include "engine/captions/translation_judge.h"
#include "engine/captions/unicode_text.h"
#include "engine/streaming/trimmed_text.h"

namespace tamsel::engine {

namespace {

constexpr double kRate = 16000.0;

int64_t utf16Length(std::string_view text) {
  int64_t units = 0;
  unicode::forEachScalar(text, [&](char32_t c, std::string_view) { units += c >= 0x10000 ? 2 : 1; });
  return units;
}

bool isSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

}  // namespace

std::string_view LiveTranslatorConfig::rawValue(Reprime reprime) {
  switch (reprime) {
    case Reprime::recent:
      return "recent";
    case Reprime::bootstrap:
      return "bootstrap";
    case Reprime::both:
      return "both";
  }
  return "recent";
}

std::optional<LiveTranslatorConfig::Reprime> LiveTranslatorConfig::parseReprime(std::string_view text) {
  for (Reprime r : {Reprime::recent, Reprime::bootstrap, Reprime::both})
    if (rawValue(r) == text) return r;
  return std::nullopt;
}

LiveTranslatorConfig::LiveTranslatorConfig(ASRLanguage target)
    : target(target),
      encoderPolicy(EncoderStreamPolicy::rewindDefault()),
      decodePolicy(RewindDecodePolicy::rewindDefault()) {}

LogitBias dock(InferenceService& service, std::string_view text, ASRLanguage target, float nats, bool firstWordCut,
               std::map<std::string, std::vector<int32_t>>& cache) {
  LogitBias bias;
  for (const Docking::Word& word : Docking::words(text, Docking::functionWordsOf(target.displayName()), firstWordCut)) {
    auto cached = cache.find(word.cleaned);
    if (cached == cache.end()) {
      std::vector<std::string> variants;
      for (std::string variant :
           {word.cleaned, TranslationJudge::lowered(word.cleaned), Docking::capitalised(word.cleaned)})
        if (std::find(variants.begin(), variants.end(), variant) == variants.end()) variants.push_back(variant);
      auto ids = Docking::letterTokens(
          variants,
          [&](const std::string& form) -> std::optional<std::vector<int32_t>> {
            auto encoded = service.encodeText(form);
            return encoded ? std::optional(std::move(*encoded)) : std::nullopt;  // no tokenizer: no ids
          },
          [&](int32_t id) { return service.text(std::span(&id, 1)); });
      cached = cache.emplace(word.cleaned, std::move(ids)).first;
    }
    for (int32_t id : cached->second) bias[id] = -nats;
  }
  return bias;
}

LiveTranslator::LiveTranslator(InferenceService& service, LiveTranslatorConfig config)
    : service_(service), config_(std::move(config)) {}

std::string LiveTranslator::join(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return std::string(a) + std::string(b);
  std::u32string last, first;
  unicode::forEachScalar(a, [&](char32_t c, std::string_view) { last = std::u32string(1, c); });
  unicode::forEachScalar(b.substr(0, std::min<size_t>(4, b.size())), [&](char32_t c, std::string_view) {
    if (first.empty()) first = std::u32string(1, c);
  });
  const bool spaced = isSpace(last[0]) || (!first.empty() && isSpace(first[0]));
  return std::string(a) + (spaced ? "" : " ") + std::string(b);
}

double LiveTranslator::seconds(const std::optional<LivePrimer>& primer) {
  if (!primer) return 0;
  if (const auto* speech = std::get_if<LivePrimer::Speech>(&primer->value))
    return static_cast<double>(speech->samples.size()) / kRate;
  size_t samples = 0;
  for (const LivePrimerTurn& turn : primer->turns()) samples += turn.audio.size();
  return static_cast<double>(samples) / kRate;
}

std::expected<void, SessionCreationError> LiveTranslator::open(const std::optional<LivePrimer>& primer,
                                                               int64_t sourceStart) {
  if (sessionID_) service_.sessions().erase(*sessionID_);
  InferenceService::PrimedSessionOptions options;
  options.encoderPolicy = config_.encoderPolicy;
  options.decodePolicy = config_.decodePolicy;
  options.language = config_.target;
  options.primer = primer;
  options.adapter = config_.adapter;
  options.sourceStart = sourceStart;
  options.historyLayout = HistoryLayout::english;
  auto id = service_.createPrimedSession(options);
  if (!id) return std::unexpected(id.error());
  sessionID_ = *id;
  service_.setHoldFirstEstimate(*id, 0, holdFirstEstimate);
  ++sessionIndex_;
  sessionPrimer_ = primer;
  sessionHeard_ = 0;
  pendingSentences_.clear();
  judgedStarts_.clear();
  goodSentences_.clear();
  return {};
}

LiveTranslator::Result LiveTranslator::append(std::span<const float> samples,
                                              const std::optional<std::string>& source) {
  if (!sessionID_) {
    if (auto opened = open(pendingCarry_ ? pendingCarry_ : config_.bootstrap, streamSamples_); !opened)
      return std::unexpected(opened.error());
    pendingCarry_.reset();
  }
  streamSamples_ += std::ssize(samples);
  std::optional<std::string> window;
  if (source) {
    const auto characters = unicode::graphemes(*source);
    const size_t keep = static_cast<size_t>(std::max<int64_t>(config_.sourceWindow, 0));
    window = characters.size() <= keep ? *source
                                       : std::string(source->substr(static_cast<size_t>(
                                             characters[characters.size() - keep].data() - source->data())));
    if (config_.dockNats > 0)
      service_.setLogitBias(*sessionID_, 0,
                            dock(service_, *window, config_.target, config_.dockNats, true, dockWords_));
  }
  auto snapshot = service_.append(*sessionID_, samples, 16000);
  if (!snapshot) return std::unexpected(snapshot.error());
  sessionHeard_ += std::ssize(samples);
  std::vector<LiveTranslationJudgement> judged;
  std::vector<LiveTranslationCut> cuts;
  if (config_.drift) {
    if (auto cut = judge(service_.transcriptTokens(*sessionID_, 0), window, *config_.drift, judged)) {
      auto primed = reprime(*cut, *config_.drift);
      if (!primed) return std::unexpected(primed.error());
      *snapshot = std::move(primed->first);
      cut->event.replaySeconds = static_cast<double>(primed->second) / kRate;
      cuts.push_back(cut->event);
    }
  }
  return result(*snapshot, std::move(judged), std::move(cuts));
}

LiveTranslation LiveTranslator::result(const TranscriptSnapshot& snapshot, std::vector<LiveTranslationJudgement> judged,
                                       std::vector<LiveTranslationCut> cuts) const {
  LiveTranslation out;
  out.text = join(kept_, snapshot.transcript);
  out.stable = std::min(utf16Length(join(kept_, snapshot.finalizedTranscript)), utf16Length(out.text));
  out.session = displaySession_;
  out.sessionsOpened = sessionIndex_;
  out.judged = std::move(judged);
  out.cuts = std::move(cuts);
  out.words = keptWords_;
  out.words.insert(out.words.end(), snapshot.words.begin(), snapshot.words.end());
  return out;
}

LiveTranslator::Result LiveTranslator::finish() {
  if (!sessionID_) return LiveTranslation{kept_, utf16Length(kept_), displaySession_, sessionIndex_, {}, {}, {}};
  auto snapshot = service_.finish(*sessionID_);
  if (!snapshot) return std::unexpected(snapshot.error());
  return result(*snapshot, {}, {});
}

LiveTranslator::Result LiveTranslator::cycle() {
  if (!sessionID_) return finish();
  auto final = service_.finish(*sessionID_);
  if (!final) return std::unexpected(final.error());
  const auto carried = carriedPrimer();
  std::string text = join(kept_, final->transcript);
  kept_.clear();
  keptWords_.clear();
  if (auto opened = open(carried, streamSamples_); !opened) return std::unexpected(opened.error());
  ++displaySession_;
  const int64_t stable = utf16Length(text);
  return LiveTranslation{std::move(text), stable, displaySession_, sessionIndex_, {}, {}, {}};
}

void LiveTranslator::newRun() {
  std::optional<LivePrimer> carried;
  if (sessionID_) carried = carriedPrimer();
  close();
  kept_.clear();
  keptWords_.clear();
  ++displaySession_;
  pendingCarry_ = std::move(carried);
}

void LiveTranslator::close() {
  if (sessionID_) service_.sessions().erase(*sessionID_);
  sessionID_.reset();
}

std::optional<LivePrimer> LiveTranslator::carriedPrimer() const {
  const int64_t count = std::ssize(service_.transcriptTokens(*sessionID_, 0));
  return primer(count, config_.drift.value_or(LiveTranslatorConfig::DriftPolicy{}), true).primer;
}

LiveTranslator::PrimerChoice LiveTranslator::primer(int64_t before, const LiveTranslatorConfig::DriftPolicy& policy,
                                                    bool recent) const {
  using Reprime = LiveTranslatorConfig::Reprime;
  std::optional<LivePrimerTurn> recentTurn;
  if (recent && policy.reprime != Reprime::bootstrap && sessionID_) {
    std::vector<Tokens> goods;
    for (const Tokens& sentence : goodSentences_)
      if (sentence.end <= before) goods.push_back(sentence);
    std::optional<InferenceService::SpeechPair> candidate;
    for (size_t k = goods.size(); k-- > 0;) {
      auto pair = service_.speechPair(*sessionID_, goods[k].start, goods.back().end, policy.leadSeconds);
      if (!pair) break;
      const double length = static_cast<double>(pair->audio.size()) / kRate;
      if (candidate && length > policy.primerMaxSeconds) break;
      candidate = std::move(pair);
      if (TranslationJudge::letterCount(candidate->text) >= policy.primerMinLetters &&
          length >= policy.primerMaxSeconds * 0.5)
        break;
    }
    if (candidate && TranslationJudge::letterCount(candidate->text) >= policy.primerMinLetters) {
      const auto most = static_cast<size_t>(std::floor(policy.primerMaxSeconds * kRate));
      const auto& audio = candidate->audio;
      recentTurn = LivePrimerTurn{
          std::vector<float>(audio.end() - static_cast<std::ptrdiff_t>(std::min(most, audio.size())), audio.end()),
          std::string(trimmedText(candidate->text))};
    }
  }
  const auto& bootstrap = config_.bootstrap;
  const std::vector<LivePrimerTurn> bootstrapTurns = bootstrap ? bootstrap->turns() : std::vector<LivePrimerTurn>{};
  const bool bootstrapSpeech = bootstrap && std::holds_alternative<LivePrimer::Speech>(bootstrap->value);
  std::vector<LivePrimerTurn> turns;
  if (policy.reprime == Reprime::bootstrap) {
    if (bootstrapSpeech) return {bootstrap, std::nullopt, seconds(bootstrap)};
    turns = bootstrapTurns;
  } else if (recentTurn) {
    if (policy.reprime == Reprime::both) turns = bootstrapTurns;
    turns.push_back(*recentTurn);
  } else {
    if (bootstrapSpeech && !recent) return {bootstrap, std::nullopt, seconds(bootstrap)};
    turns = bootstrapTurns;
  }
  if (turns.empty() && sessionPrimer_) turns = sessionPrimer_->turns();
  if (!turns.empty()) {
    LivePrimer chosen = turns.size() == 1 ? LivePrimer{LivePrimer::Turn{turns[0].audio, turns[0].text}}
                                          : LivePrimer{LivePrimer::Turns{turns}};
    std::string text;
    for (size_t i = 0; i < turns.size(); ++i) text += (i ? " | " : "") + turns[i].text;
    const double length = seconds(chosen);
    return {std::move(chosen), std::move(text), length};
  }
  if (sessionPrimer_ && std::holds_alternative<LivePrimer::Speech>(sessionPrimer_->value))
    return {sessionPrimer_, std::nullopt, seconds(sessionPrimer_)};
  return {};
}

}  // namespace tamsel::engine
