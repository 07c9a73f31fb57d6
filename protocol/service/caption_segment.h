#pragma once
// One captioned stretch of speech, with its timed words, cues and translations.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/service/media_time.h"
#include "protocol/wire/enum_text.h"
#include "protocol/wire/fields.h"
#include "protocol/wire/identifiers.h"

namespace tamsel::protocol {

struct TimedWord {
  std::string text;  // as written in the transcript, punctuation attached
  MediaTime start;
  MediaTime end;
  bool joined = false;  // attaches to the previous word without a space

  bool operator==(const TimedWord&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("text", &TimedWord::text), field("start", &TimedWord::start),
                      field("end", &TimedWord::end), field("joined", &TimedWord::joined)};
  }
};

// Words back to text: a space before every word but the first and the joined ones.
std::string joinedText(const std::vector<TimedWord>& words);

enum class WordTiming {
  aligned,     // forced alignment
  timingHead,  // the recogniser's timing head
  spread,      // no timer: spread over the stretch of speech
};
template <>
struct EnumText<WordTiming> {
  static constexpr std::string_view typeName = "WordTiming";
  static constexpr std::array<std::string_view, 3> names{"aligned", "timingHead", "spread"};
};

// The captioning engine names its word timer by a text: "timing head…" and "aligner…" by their
// beginning, anything else is spread.
WordTiming wordTimingFromTimer(std::string_view timer);
// The other direction: "aligner", "timing head", "spread".
std::string_view timerDescription(WordTiming timing);

struct Cue {
  MediaTime start;  // first shown
  MediaTime end;    // taken down
  std::vector<std::string> lines;  // top line first
  // The timed words of each line; absent when the captioner kept none (not the same as empty).
  std::optional<std::vector<std::vector<TimedWord>>> lineWords;

  bool operator==(const Cue&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("start", &Cue::start), field("end", &Cue::end), field("lines", &Cue::lines),
                      field("lineWords", &Cue::lineWords)};
  }
};

// The translation of one segment into one language.
struct TranslationTrack {
  Language language;
  std::vector<Cue> cues;
  std::optional<std::string> segmentText;
  std::optional<std::string> adapter;  // of the route used; absent when it used none
  std::optional<std::string> prompt;   // prompt style of the route used

  bool operator==(const TranslationTrack&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("language", &TranslationTrack::language), field("cues", &TranslationTrack::cues),
                      field("segmentText", &TranslationTrack::segmentText),
                      field("adapter", &TranslationTrack::adapter), field("prompt", &TranslationTrack::prompt)};
  }
};

enum class DecodeStop {
  endOfSpeech,  // the decoder ended the text itself
  maxTokens,    // the token budget ran out
  repetition,   // stopped because the output repeated
};
template <>
struct EnumText<DecodeStop> {
  static constexpr std::string_view typeName = "DecodeStop";
  static constexpr std::array<std::string_view, 3> names{"endOfSpeech", "maxTokens", "repetition"};
};

struct CaptionSegment {
  std::uint32_t index = 0;  // the captioner's sequence number
  MediaTimeRange range;     // at the sample timescale
  std::optional<Language> language;
  std::string text;
  DecodeStop stop = DecodeStop::endOfSpeech;
  std::vector<TimedWord> words;
  WordTiming wordTiming = WordTiming::spread;  // the same for every segment of a window
  std::vector<Cue> cues;
  std::vector<TranslationTrack> translations;

  bool operator==(const CaptionSegment&) const = default;
  static constexpr auto fields() {
    using S = CaptionSegment;
    return std::tuple{field("index", &S::index), field("range", &S::range),
                      field("language", &S::language), field("text", &S::text),
                      field("stop", &S::stop), field("words", &S::words),
                      field("wordTiming", &S::wordTiming), field("cues", &S::cues),
                      field("translations", &S::translations)};
  }
};

}  // namespace tamsel::protocol
