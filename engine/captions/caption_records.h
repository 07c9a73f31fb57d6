#pragma once
// The records of captioning: the audio a captioner reads (PCMSource), speech segments and their
// transcripts, caption tracks and the captioned segments an engine delivers, a segment captioner's
// counters, the engine choice, the captioner's settings and the cost report of one window.
// JSON forms through protocol/wire/json_coding.h (absent optional fields are left out).
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/captions/cue.h"
#include "engine/captions/translation_route.h"
#include "engine/offline/offline_records.h"
#include "protocol/wire/enum_text.h"
#include "protocol/wire/fields.h"

namespace tamsel::protocol {
class JSONValue;
}

namespace tamsel::engine {

// A failure of a caption run or a translation; the message is the text shown to the user or peer.
struct CaptionError {
  std::string message;
  std::string description() const { return message; }
  bool operator==(const CaptionError&) const = default;
};

inline constexpr double kCaptionSampleRate = 16000.0;

// Audio a captioner reads: mono float samples at 16 kHz by index. samples() runs on the captioner's
// own thread; an error ends the caption run with it.
class PCMSource {
 public:
  virtual ~PCMSource() = default;
  // Samples available now.
  virtual int64_t count() const = 0;
  // The samples of [begin, end).
  virtual std::expected<std::vector<float>, CaptionError> samples(int64_t begin, int64_t end) const = 0;
};

// The whole audio in memory. samples() clamps the range into 0…count and never fails.
class PCMBuffer final : public PCMSource {
 public:
  explicit PCMBuffer(std::vector<float> pcm) : pcm(std::move(pcm)) {}
  int64_t count() const override { return static_cast<int64_t>(pcm.size()); }
  std::expected<std::vector<float>, CaptionError> samples(int64_t begin, int64_t end) const override;

  std::vector<float> pcm;
};

// A stretch of speech: the half-open sample range [start, end).
struct SpeechSegment {
  int64_t start = 0;
  int64_t end = 0;
  double seconds() const { return static_cast<double>(end - start) / kCaptionSampleRate; }

  bool operator==(const SpeechSegment&) const = default;
  static constexpr auto fields() {
    using protocol::field;
    return std::tuple{field("start", &SpeechSegment::start), field("end", &SpeechSegment::end)};
  }
};

// The recognised text of one segment.
struct SegmentTranscript {
  int64_t index = 0;  // from 0 at the run's first segment
  SpeechSegment range;
  std::optional<CaptionLanguage> language;  // as the recogniser reported it
  std::string header;
  std::string text;
  ASRDecodeResult::Stop stop = ASRDecodeResult::Stop::eos;
  std::vector<TimedWord> words;  // absolute seconds

  double start() const { return static_cast<double>(range.start) / kCaptionSampleRate; }
  double end() const { return static_cast<double>(range.end) / kCaptionSampleRate; }

  bool operator==(const SegmentTranscript&) const = default;
  static constexpr auto fields() {
    using protocol::field;
    using S = SegmentTranscript;
    return std::tuple{field("index", &S::index),   field("range", &S::range), field("language", &S::language),
                      field("header", &S::header), field("text", &S::text),   field("stop", &S::stop),
                      field("words", &S::words)};
  }
};

// The cues of one language for one segment.
struct CaptionTrack {
  CaptionLanguage language;
  std::vector<Cue> cues;
  std::optional<std::string> segmentText;  // a translation's whole text
  std::optional<TranslationRoute> route;   // how a translation was made

  bool operator==(const CaptionTrack&) const = default;
  static constexpr auto fields() {
    using protocol::field;
    using T = CaptionTrack;
    return std::tuple{field("language", &T::language), field("cues", &T::cues), field("segmentText", &T::segmentText),
                      field("route", &T::route)};
  }
};

// What a caption engine delivers: one segment's transcript, its cues, one track per target language.
struct CaptionedSegment {
  SegmentTranscript source;
  std::vector<Cue> sourceCues;
  std::vector<CaptionTrack> translations;

  bool operator==(const CaptionedSegment&) const = default;
  static constexpr auto fields() {
    using protocol::field;
    using C = CaptionedSegment;
    return std::tuple{field("source", &C::source), field("sourceCues", &C::sourceCues),
                      field("translations", &C::translations)};
  }
};

// Running counters of one segment captioner over all its runs. Decoding accepts any subset of the
// keys: a missing or null key keeps its new-record value.
struct CaptionerStats {
  enum class CodingKeys {
    mediaSeconds,
    speechSeconds,
    segments,
    readSeconds,
    vadSeconds,
    asr,
    timingSeconds,
    cueSeconds,
    translation,
    wallSeconds,
    gateWaitSeconds,
  };

  double mediaSeconds = 0;
  double speechSeconds = 0;
  int64_t segments = 0;
  double readSeconds = 0;
  double vadSeconds = 0;
  ASRWork asr;
  double timingSeconds = 0;
  double cueSeconds = 0;
  // By "<translator name> → <target language>".
  std::map<std::string, TranslationWork> translation;
  double wallSeconds = 0;
  double gateWaitSeconds = 0;

  bool operator==(const CaptionerStats&) const = default;
  nlohmann::json toJSON() const;
  static CaptionerStats fromJSON(const protocol::JSONValue& value);
};

// Which captioner to use; settings pickers list the cases in this order.
enum class CaptionEngineKind { segments, streaming };

// The speech segmenter's settings; the defaults are the segment captioner's.
struct SpeechSegmenterConfig {
  float threshold = 0.5f;  // a frame is speech from this score
  double minSpeech = 0.25;
  double closeGap = 0.3;
  double joinGap = 1.0;
  double maxSegment = 24.0;
  double padBefore = 0.2;
  double padAfter = 0.5;
  bool operator==(const SpeechSegmenterConfig&) const = default;
};

// The settings of one segment captioner. Not encoded.
struct MediaCaptionerConfig {
  std::optional<CaptionLanguage> sourceLanguage;  // absent: detected per segment
  std::vector<CaptionLanguage> targets;           // translation targets, in output order
  std::optional<std::string> pack;                // the speech pack's label for the window report
  SpeechSegmenterConfig segmenter;
  int64_t batchSize = 4;        // segments recognised together once the first is out
  bool align = true;            // time words (spans or a word timer) rather than spread them
  int64_t contextSegments = 4;  // earlier (source, translation) pairs per target handed to the translator
  double readSeconds = 10.0;    // audio read per step inside the window
  bool operator==(const MediaCaptionerConfig&) const = default;
};

// The cost of captioning one window of audio.
struct CaptionWindowReport {
  double gateWaitSeconds = 0;
  double encoderSeconds = 0;
  double prefillSeconds = 0;
  double decodeSeconds = 0;
  int64_t batches = 0;
  int64_t segments = 0;
  double speechSeconds = 0;
  double timingSeconds = 0;
  double wallSeconds = 0;
  std::string wordTiming;  // how words got their times, the engine's label
  std::optional<std::vector<TranslationRouteCount>> translation;
  std::optional<std::string> pack;

  bool operator==(const CaptionWindowReport&) const = default;
  static constexpr auto fields() {
    using protocol::field;
    using R = CaptionWindowReport;
    return std::tuple{field("gateWaitSeconds", &R::gateWaitSeconds),
                      field("encoderSeconds", &R::encoderSeconds),
                      field("prefillSeconds", &R::prefillSeconds),
                      field("decodeSeconds", &R::decodeSeconds),
                      field("batches", &R::batches),
                      field("segments", &R::segments),
                      field("speechSeconds", &R::speechSeconds),
                      field("timingSeconds", &R::timingSeconds),
                      field("wallSeconds", &R::wallSeconds),
                      field("wordTiming", &R::wordTiming),
                      field("translation", &R::translation),
                      field("pack", &R::pack)};
  }
};

}  // namespace tamsel::engine

namespace tamsel::protocol {
template <>
struct EnumText<engine::CaptionEngineKind> {
  static constexpr std::string_view typeName = "CaptionEngineKind";
  static constexpr std::array<std::string_view, 2> names{"segments", "streaming"};
};
template <>
struct EnumText<engine::CaptionerStats::CodingKeys> {
  static constexpr std::string_view typeName = "CaptionerStats.CodingKeys";
  static constexpr std::array<std::string_view, 11> names{
      "mediaSeconds",  "speechSeconds", "segments",    "readSeconds", "vadSeconds",     "asr",
      "timingSeconds", "cueSeconds",    "translation", "wallSeconds", "gateWaitSeconds"};
};
}  // namespace tamsel::protocol
