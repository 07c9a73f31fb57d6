#include "engine/captions/streaming_steps.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/captions/cue_builder.h"
#include "engine/offline/word_units.h"
#include "engine/streaming/asr_language.h"

namespace tamsel::engine {

std::string StreamingCaptionerError::description() const {
  switch (kind) {
    case Kind::oneTarget:
      return "streaming captions translate into one language (asked for " + std::to_string(count) + ")";
    case Kind::noTimingHead:
      return "streaming captions need the timing head (its word times are the commit line)";
  }
  return {};
}

std::string WindowStats::summary() const {
  const double realtime = wall > 0 ? fedSeconds / wall : 0;
  const int64_t forwards = prefillForwards + decodeForwards;
  const double perForward = pulseSeconds * 1000.0 / static_cast<double>(forwards < 2 ? 1 : forwards);
  using L = long long;
  return platform::printfText(
      "STREAM window fed %.1f s in %.2f s (%.2f\u00d7 realtime), %lld pulses: encoder %.2f s, drafter %.2f s, "
      "decoder %.2f s, commit %.2f s, gate %.2f s; prefill %lld rows in %lld forwards, decode %lld tokens in %lld "
      "forwards (%.0f ms per decoder forward), rewound %lld (verify kept %lld), drafts %lld/%lld; source lane %lld "
      "pulses (%lld lagging, decoded to the native stop; %lld unbelievable word times ignored; %lld implausible "
      "segments dropped, session restarted), %lld tokens in %lld forwards, rewound %lld kept %lld; translation "
      "lane %lld pulses, %lld tokens in %lld forwards, rewound %lld kept %lld",
      fedSeconds, wall, realtime, L(pulses), appendSeconds, draftSeconds, pulseSeconds, collectSeconds, gateWait,
      L(prefillRows), L(prefillForwards), L(decodeTokens), L(decodeForwards), perForward, L(rewoundTokens),
      L(verifiedTokens), L(draftsAccepted), L(draftsProposed), L(lanePulses[0]), L(laggingPulses), L(unbelievableStops),
      L(implausibleSegments), L(laneTokens[0]), L(laneForwards[0]), L(laneRewound[0]), L(laneKept[0]), L(lanePulses[1]),
      L(laneTokens[1]), L(laneForwards[1]), L(laneRewound[1]), L(laneKept[1]));
}

namespace StreamingSteps {

std::vector<int64_t> cadence(StreamingLive& live, const StreamingCaptionerConfig& config,
                             const std::optional<StreamingDrafter::Step>& step, int64_t target) {
  std::vector<int64_t> lanes;
  if (!step || !config.brannetCadence) {
    lanes.push_back(0);
    if (live.translation && !(config.translationAtSentenceEnds && !live.sentenceEnded))
      lanes.push_back(live.translation->lane);
    return lanes;
  }
  live.sourceWordsHeard += step->newWords;
  const double reach = static_cast<double>(target) + (config.pulseSeconds + config.rightSeconds) * 16000.0 -
                       static_cast<double>(live.sourceLine);
  // The source must pulse before the session's kept audio overflows or its text lags too far.
  const bool must = reach > (config.audioSeconds - 1) * 16000.0 ||
                    reach - config.rightSeconds * 16000.0 > config.maxSourceLagSeconds * 16000.0;
  if (live.sourceWordsHeard >= config.sourceWords || must || live.deferred[0] >= config.maxDeferredPulses) {
    lanes.push_back(0);
    live.deferred[0] = 0;
    live.sourceWordsHeard = 0;
  } else {
    live.deferred[0] += 1;
  }
  if (live.translation) {
    live.wordsHeard += step->newWords;
    live.sentenceHeard = live.sentenceHeard || step->sentenceEnded;
    if (live.wordsHeard >= config.translationWords ||
        (live.sentenceHeard && live.wordsHeard >= config.translationMinWords) ||
        (live.wordsHeard >= 1 && live.deferred[1] >= config.maxDeferredPulses)) {
      lanes.push_back(live.translation->lane);
      live.wordsHeard = 0;
      live.sentenceHeard = false;
      live.deferred[1] = 0;
    } else {
      live.deferred[1] += 1;
    }
  }
  return lanes;
}

int64_t draftLookahead(const StreamingCaptionerConfig& config, int64_t pulsing) {
  if (pulsing <= 0) return config.draftLookahead;
  const int64_t budget = std::max<int64_t>(config.forwardRowBudget / pulsing - 1, 0);
  return pulsing != 1 && budget < config.draftLookahead ? budget : config.draftLookahead;
}

std::optional<std::string> captionName(const std::optional<std::string>& detected) {
  if (!detected) return std::nullopt;
  if (auto language = ASRLanguage::fromName(*detected)) return language->displayName();
  return detected;
}

std::optional<CaptionLanguage> reopenFor(const StreamingCaptionerConfig& config,
                                         const std::optional<std::string>& detected,
                                         const std::optional<CaptionLanguage>& openSource) {
  if (config.sourceLanguage || !config.target || !detected) return std::nullopt;
  if (openSource && openSource->name == *detected) return std::nullopt;
  return CaptionLanguage{*detected};
}

namespace {
constexpr std::string_view kSentenceEnds[] = {".", "?", "!", "\u2026", "\u3002", "\uff1f", "\uff01"};

bool startsWithApostrophe(std::string_view text) { return text.starts_with("'") || text.starts_with("\u2019"); }
}  // namespace

bool hasSentenceEnd(std::string_view text) {
  return std::any_of(std::begin(kSentenceEnds), std::end(kSentenceEnds),
                     [&](std::string_view end) { return text.find(end) != std::string_view::npos; });
}

bool endsSentence(std::string_view text) {
  return std::any_of(std::begin(kSentenceEnds), std::end(kSentenceEnds),
                     [&](std::string_view end) { return text.ends_with(end); });
}

CommitPick commitPick(std::span<const LiveWord> words, double line, std::span<const int32_t> tokens,
                      const TokenText& text) {
  CommitPick pick;
  size_t run = 0;  // the leading run of words timed and reached at the line
  while (run < words.size() && words[run].end && words[run].tokenEnd && *words[run].end <= line) ++run;
  if (run == 0) return pick;
  pick.candidate = words[run - 1].tokenEnd;
  const auto size = static_cast<int64_t>(tokens.size());
  auto tokenText = [&](int64_t index) { return text(tokens[static_cast<size_t>(index)]); };
  int64_t through = *pick.candidate;
  // Never a boundary inside a contraction: stop before the first word an apostrophe token follows.
  if (through < size && startsWithApostrophe(tokenText(through))) {
    size_t at = 0;
    while (at < run) {
      const int64_t end = *words[at].tokenEnd;
      if (end < size && startsWithApostrophe(tokenText(end))) break;
      ++at;
    }
    if (at == 0) return pick;
    through = *words[at - 1].tokenEnd;
  }
  // Trailing punctuation goes with the word before it.
  while (through < size) {
    const std::string next = tokenText(through);
    if (next.empty() || !WordUnits::lexical(next).empty() || startsWithApostrophe(next)) break;
    ++through;
  }
  pick.through = through;
  return pick;
}

std::vector<WordSpan> monotoneSpans(std::span<const LiveWord> words) {
  std::vector<WordSpan> spans;
  spans.reserve(words.size());
  std::optional<double> previousEnd;
  for (const LiveWord& word : words) {
    double start = word.start ? *word.start : previousEnd.value_or(0);
    if (previousEnd) start = std::max(start, *previousEnd);
    const double end = std::max(word.end.value_or(start), start);
    spans.push_back({word.word, start, end});
    previousEnd = end;
  }
  return spans;
}

std::string Implausible::line() const {
  return platform::printfText("IMPLAUSIBLE [%.2f\u2013%.2f] %lld words at %.1f words/s, dropped: %s", start, stop,
                              static_cast<long long>(words), rate, text.c_str());
}

Plan plan(StreamingLive& live, const StreamingCaptionerConfig& config, std::span<const TimedWord> source,
          const std::optional<std::vector<TimedWord>>& translated, bool final) {
  Plan result;
  const auto count = static_cast<int64_t>(source.size());
  const auto at = [&](int64_t i) -> const TimedWord& { return source[static_cast<size_t>(i)]; };
  while (live.emittedSource < count && at(live.emittedSource).end <= live.emitFrom) ++live.emittedSource;
  if (translated)
    while (live.emittedTranslation < std::ssize(*translated) &&
           (*translated)[static_cast<size_t>(live.emittedTranslation)].end <= live.emitFrom)
      ++live.emittedTranslation;

  int64_t d = live.emittedSource;
  while (d < count) {
    const double segmentStart = at(d).start;
    int64_t last = d;
    for (int64_t b = d;; ++b) {
      if (b > d && at(b).end - segmentStart >= config.maxSegmentSeconds) {
        last = b - 1;
        break;
      }
      if (b == count - 1 || (endsSentence(at(b).text) && at(b).end - segmentStart >= config.minSegmentSeconds) ||
          at(b + 1).start - at(b).end >= config.pauseSeconds) {
        last = b;
        break;
      }
    }
    const bool reachesLast = last == count - 1;
    if (reachesLast && !final && !endsSentence(at(last).text)) break;  // the words wait for the next pulse
    const double l = at(d).start, h = at(last).end;
    const double o = last + 1 < count ? at(last + 1).start : std::numeric_limits<double>::infinity();

    int64_t sliceBegin = live.emittedTranslation, sliceEnd = live.emittedTranslation;
    if (translated && live.translation && live.translation->opened < h) {
      const std::vector<TimedWord>& t = *translated;
      const auto size = static_cast<int64_t>(t.size());
      // Wait for the translation to pass the segment, unless the source has run too far past it.
      if (!final && source.back().end - h <= config.translationWaitSeconds && (t.empty() || t.back().start < h)) break;
      int64_t end = size;
      for (int64_t j = live.emittedTranslation; j < size; ++j)
        if (t[static_cast<size_t>(j)].start >= o) {
          end = j;
          break;
        }
      std::optional<int64_t> snap;
      for (int64_t j = live.emittedTranslation; j < size; ++j) {
        const TimedWord& word = t[static_cast<size_t>(j)];
        const double distance = std::abs(word.end - h);
        if (!endsSentence(word.text) || distance > config.snapSeconds) continue;
        if (!snap || distance < std::abs(t[static_cast<size_t>(*snap)].end - h)) snap = j;
      }
      if (snap) end = *snap + 1;
      if (final && reachesLast) end = size;
      sliceEnd = std::max(end, live.emittedTranslation);
      live.emittedTranslation = sliceEnd;
    }

    const int64_t words = last + 1 - d;
    if (config.maxWordsPerSecond && words >= config.implausibleWords) {
      const double rate = static_cast<double>(words) / std::max(h - l, 0.25);
      if (rate > *config.maxWordsPerSecond) {
        result.implausible = Implausible{
            l, h, words, rate, CueBuilder::join(source.subspan(static_cast<size_t>(d), static_cast<size_t>(words)))};
        live.implausible = true;
        d = last + 1;
        break;
      }
    }
    result.segments.push_back({d, last + 1, l, h, sliceBegin, sliceEnd});
    d = last + 1;
  }
  live.emittedSource = d;
  return result;
}

}  // namespace StreamingSteps
}  // namespace tamsel::engine
