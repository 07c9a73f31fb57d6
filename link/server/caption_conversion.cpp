#include "link/server/caption_conversion.h"

#include "link/server/wire_units.h"

#include <algorithm>
#include <limits>

namespace tamsel::link {

namespace {

using protocol::MediaTime;

std::int64_t sampleIndex(const MediaTime& time) {
  return time.converted(MediaTime::sampleTimescale).value_or(MediaTime::zero()).value;
}

engine::CaptionLanguage engineLanguage(const protocol::Language& language) { return {language.rawValue}; }

std::optional<engine::CaptionLanguage> engineLanguage(const std::optional<protocol::Language>& language) {
  if (!language) return std::nullopt;
  return engineLanguage(*language);
}

protocol::DecodeStop wireStop(engine::ASRDecodeResult::Stop stop) {
  using Stop = engine::ASRDecodeResult::Stop;
  switch (stop) {
    case Stop::eos: return protocol::DecodeStop::endOfSpeech;
    case Stop::maxTokens: return protocol::DecodeStop::maxTokens;
    case Stop::repetition: return protocol::DecodeStop::repetition;
  }
  return protocol::DecodeStop::endOfSpeech;
}
engine::ASRDecodeResult::Stop engineStop(protocol::DecodeStop stop) {
  using Stop = engine::ASRDecodeResult::Stop;
  switch (stop) {
    case protocol::DecodeStop::endOfSpeech: return Stop::eos;
    case protocol::DecodeStop::maxTokens: return Stop::maxTokens;
    case protocol::DecodeStop::repetition: return Stop::repetition;
  }
  return Stop::eos;
}

template <class To, class From, class Convert>
std::vector<To> each(const std::vector<From>& values, Convert convert) {
  std::vector<To> out;
  out.reserve(values.size());
  for (const auto& value : values) out.push_back(convert(value));
  return out;
}

template <class Word, class From, class Convert>
std::optional<std::vector<std::vector<Word>>> eachLine(const std::optional<std::vector<std::vector<From>>>& lines,
                                                       Convert convert) {
  if (!lines) return std::nullopt;
  return each<std::vector<Word>>(*lines, [&](const std::vector<From>& line) { return each<Word>(line, convert); });
}

}  // namespace

protocol::Language wireLanguage(const engine::CaptionLanguage& language) { return {language.name}; }

std::optional<protocol::Language> wireLanguage(const std::optional<engine::CaptionLanguage>& language) {
  if (!language) return std::nullopt;
  return wireLanguage(*language);
}

protocol::TimedWord wireWord(const engine::TimedWord& word) {
  return {word.text, wireTime(word.start), wireTime(word.end), word.joined};
}
engine::TimedWord engineWord(const protocol::TimedWord& word) {
  return {word.text, word.start.seconds(), word.end.seconds(), word.joined};
}

protocol::Cue wireCue(const engine::Cue& cue) {
  return {wireTime(cue.start), wireTime(cue.end), cue.lines, eachLine<protocol::TimedWord>(cue.lineWords, wireWord)};
}
engine::Cue engineCue(const protocol::Cue& cue) {
  return {cue.start.seconds(), cue.end.seconds(), cue.lines, eachLine<engine::TimedWord>(cue.lineWords, engineWord)};
}

protocol::TranslationTrack wireTrack(const engine::CaptionTrack& track) {
  protocol::TranslationTrack out{wireLanguage(track.language), each<protocol::Cue>(track.cues, wireCue), track.segmentText,
                                 std::nullopt, std::nullopt};
  if (track.route) {
    out.adapter = track.route->adapter;
    out.prompt = track.route->prompt;
  }
  return out;
}
engine::CaptionTrack engineTrack(const protocol::TranslationTrack& track, const std::optional<engine::CaptionLanguage>& source) {
  engine::CaptionTrack out{engineLanguage(track.language), each<engine::Cue>(track.cues, engineCue), track.segmentText,
                           std::nullopt};
  if (track.prompt) out.route = engine::TranslationRoute{source, out.language, track.adapter, *track.prompt};
  return out;
}

protocol::CaptionSegment wireSegment(const engine::CaptionedSegment& segment, protocol::WordTiming wordTiming) {
  const engine::SegmentTranscript& source = segment.source;
  const std::int64_t end = std::max(source.range.start, source.range.end);
  return {wireCount(source.index),
          protocol::MediaTimeRange(MediaTime::samples(source.range.start), MediaTime::samples(end)),
          wireLanguage(source.language),
          source.text,
          wireStop(source.stop),
          each<protocol::TimedWord>(source.words, wireWord),
          wordTiming,
          each<protocol::Cue>(segment.sourceCues, wireCue),
          each<protocol::TranslationTrack>(segment.translations, wireTrack)};
}
engine::CaptionedSegment engineSegment(const protocol::CaptionSegment& segment) {
  engine::CaptionedSegment out;
  out.source = {segment.index,
                {sampleIndex(segment.range.start), sampleIndex(segment.range.end)},
                engineLanguage(segment.language),
                "",
                segment.text,
                engineStop(segment.stop),
                each<engine::TimedWord>(segment.words, engineWord)};
  out.sourceCues = each<engine::Cue>(segment.cues, engineCue);
  out.translations = each<engine::CaptionTrack>(
      segment.translations, [&](const protocol::TranslationTrack& track) { return engineTrack(track, out.source.language); });
  return out;
}

protocol::CaptionWindowReport wireReport(const engine::CaptionWindowReport& report) {
  protocol::CaptionWindowReport out{wireTime(report.gateWaitSeconds), wireTime(report.encoderSeconds),
                                    wireTime(report.prefillSeconds),  wireTime(report.decodeSeconds),
                                    wireTime(report.timingSeconds),   wireTime(report.wallSeconds),
                                    wireTime(report.speechSeconds),   wireCount(report.batches),
                                    wireCount(report.segments),           protocol::wordTimingFromTimer(report.wordTiming),
                                    report.pack,                      std::nullopt};
  if (report.translation)
    out.routes = each<protocol::TranslationRouteUse>(*report.translation, [](const engine::TranslationRouteCount& use) {
      return protocol::TranslationRouteUse{wireLanguage(use.route.source), wireLanguage(use.route.target), use.route.adapter,
                                           use.route.prompt, wireCount(use.segments)};
    });
  return out;
}
engine::CaptionWindowReport engineReport(const protocol::CaptionWindowReport& report) {
  engine::CaptionWindowReport out;
  out.gateWaitSeconds = report.gateWait.seconds();
  out.encoderSeconds = report.encoder.seconds();
  out.prefillSeconds = report.prefill.seconds();
  out.decodeSeconds = report.decode.seconds();
  out.timingSeconds = report.timing.seconds();
  out.wallSeconds = report.wall.seconds();
  out.speechSeconds = report.speech.seconds();
  out.batches = report.batches;
  out.segments = report.segments;
  out.wordTiming = std::string(protocol::timerDescription(report.wordTiming));
  out.pack = report.pack;
  if (report.routes)
    out.translation = each<engine::TranslationRouteCount>(*report.routes, [](const protocol::TranslationRouteUse& use) {
      return engine::TranslationRouteCount{
          {engineLanguage(use.source), engineLanguage(use.target), use.adapter, use.prompt}, use.segments};
    });
  return out;
}

protocol::CaptionEngine wireEngine(engine::CaptionEngineKind kind) {
  return kind == engine::CaptionEngineKind::streaming ? protocol::CaptionEngine::streaming : protocol::CaptionEngine::segments;
}

}  // namespace tamsel::link
