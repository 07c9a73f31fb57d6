// The streaming captioner's commit and collect steps: each lane's tokens committed up to the line, the
// committed words cut into segments with their cues and translation tracks.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/captions/cue_builder.h"
#include "engine/captions/cue_rules.h"
#include "engine/captions/qwen_prefix_translator.h"
#include "engine/captions/streaming_captioner.h"
#include "engine/captions/streaming_steps.h"
#include "engine/offline/word_units.h"

namespace tamsel::engine {

using platform::printfText;

std::string StreamingCaptioner::join(std::span<const TimedWord> words) { return CueBuilder::join(words); }

void StreamingCaptioner::attach(std::span<const TimedWord> words, std::vector<Cue>& cues) {
  size_t offset = 0;
  for (Cue& cue : cues) {
    std::vector<std::vector<TimedWord>> lineWords;
    for (const std::string& line : cue.lines) {
      const size_t n = CueBuilder::units(line).size();
      if (offset + n > words.size()) return;  // this cue and the later ones keep theirs
      lineWords.emplace_back(words.begin() + static_cast<std::ptrdiff_t>(offset),
                             words.begin() + static_cast<std::ptrdiff_t>(offset + n));
      offset += n;
    }
    cue.lineWords = std::move(lineWords);
  }
}

std::string StreamingCaptioner::traceLine(const StreamingLive& live, int64_t lane, bool ran, double line,
                                          const std::vector<LiveWord>& words, std::optional<int64_t> candidate) const {
  const auto decoder = service_.decoderLane(live.id, lane);
  std::string work = "skipped";
  if (ran && decoder) {
    const PulseLoop::PulseWork& last = decoder->pulseLoop.lastPulseWork();
    std::string rejected;
    if (const auto& timer = decoder->wordTimer())
      for (const auto& span : timer->rejectedSpans) {
        rejected += (rejected.empty() ? "" : " ") + printfText("%.2f-%.2f", span.start, span.end);
        if (span.after) rejected += printfText("<%.2f", *span.after);
      }
    work = "ran (" + std::to_string(last.decodeTokens) + " tokens, stop " +
           (last.stop ? std::string(rawValue(*last.stop)) : "-") + ", rewound " + std::to_string(last.rewoundTokens) +
           ", rejected [" + rejected + "])";
  }
  if (decoder && decoder->wordTimer()) decoder->wordTimer()->rejectedSpans.clear();
  const auto timed = std::count_if(words.begin(), words.end(), [](const LiveWord& w) { return w.end.has_value(); });
  std::string text = "PULSE " + std::to_string(live.pulses) + " lane " + std::to_string(lane) + " " + work + " line " +
                     printfText("%.2f", line) + " fed " + printfText("%.2f", static_cast<double>(live.fed) / 16000.0) +
                     " words " + std::to_string(words.size()) + " timed " + std::to_string(timed) + " commit_token " +
                     (candidate ? std::to_string(*candidate) : "-") + ":";
  const size_t first = words.size() > 40 ? words.size() - 40 : 0;
  for (size_t i = first; i < words.size(); ++i) {
    const LiveWord& w = words[i];
    text += " " + w.word + "[" + (w.start ? printfText("%.2f", *w.start) : "-") + "-" +
            (w.end ? printfText("%.2f", *w.end) : "-") + (w.frozen ? "*" : "") + "]";
  }
  return text;
}

StreamingCaptioner::Failure StreamingCaptioner::commit(StreamingLive& live, double line,
                                                       const std::set<int64_t>& lanesRan) {
  std::vector<int64_t> lanes{0};
  if (live.translation) lanes.push_back(live.translation->lane);
  const StreamingSteps::TokenText text = [this](int32_t token) { return service_.text(std::span(&token, 1)); };
  for (const int64_t lane : lanes) {
    const bool ran = lanesRan.contains(lane);
    double laneLine = line;
    if (ran) {
      live.laneLine[lane] = line;
    } else {
      const auto seen = live.laneLine.find(lane);
      laneLine = std::min(seen != live.laneLine.end() ? seen->second : -std::numeric_limits<double>::infinity(), line);
    }
    auto snapshot = service_.snapshot(live.id, lane);
    if (!snapshot) return CaptionError{snapshot.error().description()};
    const std::vector<int32_t> tokens = service_.committedTokens(live.id, lane);
    const auto pick = StreamingSteps::commitPick(snapshot->words, laneLine, tokens, text);
    if (trace) trace(traceLine(live, lane, ran, laneLine, snapshot->words, pick.candidate));
    if (!pick.through) continue;
    service_.commit(live.id, lane, *pick.through);
    if (lane != 0) continue;
    if (*pick.through > live.sourceCommitted) {
      const std::span<const int32_t> fresh(
          tokens.data() + live.sourceCommitted,
          static_cast<size_t>(std::min<int64_t>(*pick.through, std::ssize(tokens)) - live.sourceCommitted));
      if (StreamingSteps::hasSentenceEnd(service_.text(fresh))) live.sentenceEnded = true;
      live.sourceCommitted = *pick.through;
    }
  }
  return std::nullopt;
}

std::expected<std::vector<TimedWord>, CaptionError> StreamingCaptioner::committedWords(const StreamingLive& live,
                                                                                       int64_t lane) const {
  auto snapshot = service_.snapshot(live.id, lane);
  if (!snapshot) return std::unexpected(CaptionError{snapshot.error().description()});
  const size_t n = std::min(WordUnits::lexical(snapshot->finalizedTranscript).size(), snapshot->words.size());
  if (n == 0) return std::vector<TimedWord>{};
  const std::span<const LiveWord> words(snapshot->words.data(), n);
  const std::vector<WordSpan> spans = StreamingSteps::monotoneSpans(words);
  const LiveWord& last = words.back();
  return CueBuilder::words(snapshot->finalizedTranscript, spans, 0, last.end.value_or(last.start.value_or(0)));
}

std::expected<std::vector<CaptionedSegment>, CaptionError> StreamingCaptioner::collect(StreamingLive& live,
                                                                                       bool final) {
  auto source = committedWords(live, 0);
  if (!source) return std::unexpected(source.error());
  std::optional<std::vector<TimedWord>> translated;
  if (live.translation) {
    auto words = committedWords(live, live.translation->lane);
    if (!words) return std::unexpected(words.error());
    translated = std::move(*words);
  }
  std::optional<CaptionLanguage> language = config_.sourceLanguage;
  if (!language)
    if (auto detected = detectedName(live)) language = CaptionLanguage{*detected};
  {
    std::lock_guard lock(lock_);
    StreamingLagSample sample{static_cast<double>(live.fed) / 16000.0, std::nullopt, std::nullopt,
                              static_cast<int64_t>(InferenceService::memory().active)};
    if (!source->empty()) sample.source = source->back().end;
    if (translated && !translated->empty()) sample.translation = translated->back().end;
    lag_.push_back(sample);
  }
  const StreamingSteps::Plan plan = StreamingSteps::plan(live, config_, *source, translated, final);
  std::vector<CaptionedSegment> segments;
  for (const StreamingSteps::PlannedSegment& planned : plan.segments) {
    const std::span<const TimedWord> words(source->data() + planned.first,
                                           static_cast<size_t>(planned.end - planned.first));
    std::span<const TimedWord> slice;
    if (translated && planned.sliceEnd > planned.sliceBegin)
      slice = std::span<const TimedWord>(translated->data() + planned.sliceBegin,
                                         static_cast<size_t>(planned.sliceEnd - planned.sliceBegin));
    segments.push_back(segment(live, words, planned.start, planned.stop, language, slice));
  }
  if (plan.implausible) work(plan.implausible->line());
  std::lock_guard lock(lock_);
  if (plan.implausible) window_.implausibleSegments += 1;
  window_.segments += std::ssize(segments);
  return segments;
}

CaptionedSegment StreamingCaptioner::segment(StreamingLive& live, std::span<const TimedWord> words, double from,
                                             double to, const std::optional<CaptionLanguage>& language,
                                             std::span<const TimedWord> translated) {
  CaptionedSegment result;
  result.sourceCues = CueBuilder::cues(words, CueRules::forLanguage(language), to + 0.5, true);
  SegmentTranscript& transcript = result.source;
  transcript.index = live.index++;
  transcript.range =
      SpeechSegment{static_cast<int64_t>(std::trunc(from * 16000.0)), static_cast<int64_t>(std::trunc(to * 16000.0))};
  transcript.language = language;
  transcript.text = join(words);
  transcript.stop = ASRDecodeResult::Stop::eos;
  transcript.words.assign(words.begin(), words.end());
  if (!config_.target) return result;
  const CaptionLanguage& target = *config_.target;
  CaptionTrack track{target, {}, std::nullopt, std::nullopt};
  if (language && language->name == target.name) {
    track.cues = result.sourceCues;  // spoken in the target language
  } else if (live.translation && !translated.empty()) {
    const std::string text = join(translated);
    std::vector<std::string> cueTexts;
    for (const Cue& cue : result.sourceCues) cueTexts.push_back(cue.text());
    const std::vector<std::string> texts = QwenPrefixTranslator::distribute(text, cueTexts);
    track.cues = CueBuilder::cues(texts, result.sourceCues, CueRules::forLanguage(target));
    attach(translated, track.cues);
    track.segmentText = text;
    track.route = TranslationRoute{live.translation->source, target, live.translation->adapter, "noSystem"};
    std::lock_guard lock(lock_);
    const auto counted = std::find_if(routeCounts_.begin(), routeCounts_.end(),
                                      [&](const TranslationRouteCount& count) { return count.route == *track.route; });
    if (counted != routeCounts_.end())
      counted->segments += 1;
    else
      routeCounts_.push_back({*track.route, 1});
  }
  result.translations.push_back(std::move(track));
  return result;
}

}  // namespace tamsel::engine
