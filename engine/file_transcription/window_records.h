#pragma once
// The values that pass between the window scheduler, its transcribe step and the job: the request
// for one window, what a window returns, the committed words, the window log, the resumable
// scheduler state, the finished transcript, the windowing parameters and the schedule log document.
// All compare and hash over every field (times by rational value). The JSON forms use the records'
// fields() with protocol/wire's strict coder: an absent optional's key is left out, every other key
// is required when reading, unknown keys are ignored.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/file_transcription/media_time.h"
#include "engine/file_transcription/record_hash.h"
#include "protocol/wire/enum_text.h"
#include "protocol/wire/fields.h"

namespace tamsel::engine::FileTranscription {

// Samples lowerBound ..< upperBound, counted from the first sample of the audio.
struct SampleRange {
  std::int64_t lowerBound = 0;
  std::int64_t upperBound = 0;
  std::int64_t count() const { return upperBound - lowerBound; }
  bool operator==(const SampleRange&) const = default;
};

// The window handed to the transcribe step.
struct ASRWindowRequest {
  std::int64_t index = 0;               // window number from 0
  std::int64_t startSample = 0;         // first sample of the window
  std::int64_t endSampleExclusive = 0;  // one past the last, at most the total
  MediaTime start;                      // the scheduler cursor on timescale 1000
  bool isFinal = false;                 // the last window of the audio
  std::vector<std::int32_t> prefixTokens;  // forced at the start of the decode; empty when nothing is carried

  std::int64_t sampleCount() const { return sampleRange().count(); }
  SampleRange sampleRange() const;
  bool operator==(const ASRWindowRequest&) const = default;
};

// A word and its time: relative to the window start inside an ASRWindowResult, absolute (from the
// first sample) in the state and the transcript.
struct ASRAlignedWord {
  std::string text;
  MediaTimeRange range;

  bool operator==(const ASRAlignedWord&) const = default;
  using HashedByFields = void;
  static constexpr auto fields() {
    return std::tuple{protocol::field("text", &ASRAlignedWord::text), protocol::field("range", &ASRAlignedWord::range)};
  }
};

// A word a window returned, with the decoder tokens it holds (their count drives the seam split).
struct ASRWindowWord {
  ASRAlignedWord word;  // window-relative
  std::vector<std::int32_t> tokens;
  bool operator==(const ASRWindowWord&) const = default;
};

// What the transcribe step returns for a request.
struct ASRWindowResult {
  std::vector<MediaTimeRange> prefixWordRanges;  // one per carried prefix word, window-relative
  std::vector<ASRWindowWord> words;              // decoded after the prefix, in order
  std::optional<std::string> language;           // as the model names it
  bool operator==(const ASRWindowResult&) const = default;
};

// Why the cursor moved after a window; its JSON form is the case name.
enum class ASRWindowAdvanceReason { committedWordEnd, silentStride, forwardProgressFloor, reachedEnd };

// One line of the window log, kept in the state for every window run.
struct ASRWindowRecord {
  std::int64_t index = 0;
  double startSeconds = 0;  // cursor / 1000
  double endSeconds = 0;    // end sample / sample rate
  bool isFinal = false;
  std::int64_t prefixTokenCount = 0;   // forced prefix tokens this window was given
  std::int64_t returnedWordCount = 0;  // words returned after the prefix
  std::int64_t committedWordCount = 0;
  ASRWindowAdvanceReason advance = ASRWindowAdvanceReason::committedWordEnd;
  double nextStartSeconds = 0;  // the final window: its own end
  std::optional<std::string> language;
  std::optional<double> inferenceSeconds;  // wall time of the transcribe step

  bool operator==(const ASRWindowRecord&) const = default;
  using HashedByFields = void;
  static constexpr auto fields() {
    using R = ASRWindowRecord;
    return std::tuple{protocol::field("index", &R::index),
                      protocol::field("startSeconds", &R::startSeconds),
                      protocol::field("endSeconds", &R::endSeconds),
                      protocol::field("isFinal", &R::isFinal),
                      protocol::field("prefixTokenCount", &R::prefixTokenCount),
                      protocol::field("returnedWordCount", &R::returnedWordCount),
                      protocol::field("committedWordCount", &R::committedWordCount),
                      protocol::field("advance", &R::advance),
                      protocol::field("nextStartSeconds", &R::nextStartSeconds),
                      protocol::field("language", &R::language),
                      protocol::field("inferenceSeconds", &R::inferenceSeconds)};
  }
};

// Everything needed to continue a windowed run; stored inside the checkpoint.
struct ASRWindowSchedulerState {
  std::int64_t nextWindowIndex = 0;  // equals the number of windows run
  std::int64_t cursorTicks = 0;      // next window start in ms; a complete state keeps the final window's start
  std::vector<std::int32_t> prefixTokens;  // forced at the start of the next window
  std::int64_t prefixWordCount = 0;        // the last committed words those tokens belong to
  std::vector<ASRAlignedWord> words;       // every committed word, absolute, in order
  std::vector<ASRWindowRecord> windows;    // one per window run
  bool isComplete = false;                 // set by the final window

  // Window 0, cursor 0, nothing carried, no words, no windows, not complete.
  static ASRWindowSchedulerState initial() { return {}; }
  // cursorTicks / 1000 while running; once complete the last window's endSeconds (0 without one).
  double coveredSeconds() const;

  bool operator==(const ASRWindowSchedulerState&) const = default;
  using HashedByFields = void;
  static constexpr auto fields() {
    using S = ASRWindowSchedulerState;
    return std::tuple{protocol::field("nextWindowIndex", &S::nextWindowIndex),
                      protocol::field("cursorTicks", &S::cursorTicks),
                      protocol::field("prefixTokens", &S::prefixTokens),
                      protocol::field("prefixWordCount", &S::prefixWordCount),
                      protocol::field("words", &S::words),
                      protocol::field("windows", &S::windows),
                      protocol::field("isComplete", &S::isComplete)};
  }
  // Besides the keys, refuses (data corrupted) what no scheduler writes and the next step could not
  // use: a negative window index, a cursor outside 0 ... 2^53 ticks, a prefix word count that is
  // negative or exceeds the words.
  static ASRWindowSchedulerState fromJSON(const protocol::JSONValue& json);
};

// The result of a whole run.
struct ASRWindowedTranscript {
  std::vector<ASRAlignedWord> words;  // absolute
  std::string text;                   // the words joined with one space
  std::vector<ASRWindowRecord> windows;
  bool operator==(const ASRWindowedTranscript&) const = default;
};

// The windowing parameters recorded with a transcript or a checkpoint identity.
struct ASRWindowingProvenance {
  double windowSeconds = 0;
  std::optional<std::int64_t> trailingMarginWordCount;  // the scheduler leaves it absent
  std::optional<std::int64_t> forcedTeacherPrefixTokens;
  std::optional<std::int64_t> redecodedTailTokens;
  double silentWindowStrideSeconds = 0;

  // Of the policy constants: 20.0 s, no margin, 16 prefix tokens, 8 tail tokens, 15.0 s stride.
  static ASRWindowingProvenance current() { return {20.0, std::nullopt, 16, 8, 15.0}; }

  bool operator==(const ASRWindowingProvenance&) const = default;
  using HashedByFields = void;
  static constexpr auto fields() {
    using P = ASRWindowingProvenance;
    return std::tuple{protocol::field("windowSeconds", &P::windowSeconds),
                      protocol::field("trailingMarginWordCount", &P::trailingMarginWordCount),
                      protocol::field("forcedTeacherPrefixTokens", &P::forcedTeacherPrefixTokens),
                      protocol::field("redecodedTailTokens", &P::redecodedTailTokens),
                      protocol::field("silentWindowStrideSeconds", &P::silentWindowStrideSeconds)};
  }
};

// A self-describing summary of a windowed run. Reading one does not check the tag.
struct ASRWindowScheduleLog {
  // The format tag, and the version this build writes (the one the tag carries).
  static constexpr std::string_view currentKind = "solvantia.asr.window-schedule.v2";
  static constexpr std::int64_t currentSchemaVersion = 2;

  std::int64_t schemaVersion = currentSchemaVersion;
  std::string kind{currentKind};
  std::string jobKey;
  ASRWindowingProvenance windowing;
  double totalSeconds = 0;
  std::int64_t committedWordCount = 0;
  std::vector<ASRWindowRecord> windows;

  bool operator==(const ASRWindowScheduleLog&) const = default;
  using HashedByFields = void;
  static constexpr auto fields() {
    using L = ASRWindowScheduleLog;
    return std::tuple{protocol::field("schemaVersion", &L::schemaVersion),
                      protocol::field("kind", &L::kind),
                      protocol::field("jobKey", &L::jobKey),
                      protocol::field("windowing", &L::windowing),
                      protocol::field("totalSeconds", &L::totalSeconds),
                      protocol::field("committedWordCount", &L::committedWordCount),
                      protocol::field("windows", &L::windows)};
  }
};

}  // namespace tamsel::engine::FileTranscription

template <>
struct tamsel::protocol::EnumText<tamsel::engine::FileTranscription::ASRWindowAdvanceReason> {
  static constexpr std::string_view typeName = "ASRWindowAdvanceReason";
  static constexpr std::array<std::string_view, 4> names{"committedWordEnd", "silentStride", "forwardProgressFloor",
                                                         "reachedEnd"};
};
