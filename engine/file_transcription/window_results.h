#pragma once
// What a file-transcription job hands its caller: a Committed record per finished window (its
// Window with the new words and the earlier words it timed again, a fresh checkpoint and the two
// resume points) and, at the end, a Result for the whole job with its Provenance. The link engine
// turns each Window into its protocol's window result, which is a separate record.
//
// Every record but Committed has a JSON form keyed by its field names (optional keys left out when
// absent); Word, Retiming, Window and Provenance compare and hash over all their fields, times by
// value.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/file_transcription/language_gate.h"
#include "engine/file_transcription/media_time.h"
#include "engine/file_transcription/model_provenance.h"
#include "engine/file_transcription/record_hash.h"
#include "engine/file_transcription/transcription_checkpoint.h"
#include "engine/file_transcription/window_records.h"
#include "protocol/wire/fields.h"

namespace tamsel::engine::FileTranscription {

// One committed word of the job.
struct Word {
  std::int64_t wordIndex = 0;  // among all committed words of the job, from 0, stable across resumes
  std::string text;
  MediaTime start;
  MediaTime end;  // start + the aligned duration, exact

  bool operator==(const Word&) const = default;
  using HashedByFields = void;
  static constexpr auto fields() {
    return std::tuple{protocol::field("wordIndex", &Word::wordIndex), protocol::field("text", &Word::text),
                      protocol::field("start", &Word::start), protocol::field("end", &Word::end)};
  }
};

// A new time for a word an earlier window committed (a word of this window's teacher prefix).
struct Retiming {
  std::int64_t wordIndex = 0;
  MediaTime start;
  MediaTime end;

  bool operator==(const Retiming&) const = default;
  using HashedByFields = void;
  static constexpr auto fields() {
    return std::tuple{protocol::field("wordIndex", &Retiming::wordIndex), protocol::field("start", &Retiming::start),
                      protocol::field("end", &Retiming::end)};
  }
};

// One finished window.
struct Window {
  std::int64_t index = 0;
  MediaTime start;  // the request's start: the cursor on timescale 1000
  MediaTime end;    // the request's exclusive end sample on timescale 16000
  bool isFinal = false;
  ASRWindowAdvanceReason advance = ASRWindowAdvanceReason::committedWordEnd;
  std::optional<std::string> language;      // as the transcriber reported it
  std::optional<std::string> languageCode;  // its code, when the name is in the model's table
  std::string text;                         // the new words joined with single spaces
  std::vector<std::int32_t> tokens;         // of the committed words, in order
  std::vector<Word> words;                  // committed by this window
  std::vector<Retiming> retimed;            // earlier words this window timed again
  std::int64_t prefixTokenCount = 0;
  double asrSeconds = 0;      // in the recogniser
  double alignerSeconds = 0;  // in the forced aligner

  bool operator==(const Window&) const = default;
  using HashedByFields = void;
  static constexpr auto fields() {
    using W = Window;
    return std::tuple{protocol::field("index", &W::index),
                      protocol::field("start", &W::start),
                      protocol::field("end", &W::end),
                      protocol::field("isFinal", &W::isFinal),
                      protocol::field("advance", &W::advance),
                      protocol::field("language", &W::language),
                      protocol::field("languageCode", &W::languageCode),
                      protocol::field("text", &W::text),
                      protocol::field("tokens", &W::tokens),
                      protocol::field("words", &W::words),
                      protocol::field("retimed", &W::retimed),
                      protocol::field("prefixTokenCount", &W::prefixTokenCount),
                      protocol::field("asrSeconds", &W::asrSeconds),
                      protocol::field("alignerSeconds", &W::alignerSeconds)};
  }
};

// What the job returns per window; no JSON form.
struct Committed {
  Window window;
  ASRTranscriptionCheckpoint checkpoint;  // holding the scheduler state after this window
  MediaTime committedThrough;             // the latest end of any committed word so far
  MediaTime audioResumeFrom;              // the cursor on timescale 1000: a resumed job needs audio from here
};

// What produced a result.
struct Provenance {
  std::vector<ModelProvenance> models;  // the transcriber, then the aligner
  ASRWindowingProvenance windowing;
  std::string windowingPolicy;  // the policy identity line

  bool operator==(const Provenance&) const = default;
  using HashedByFields = void;
  static constexpr auto fields() {
    return std::tuple{protocol::field("models", &Provenance::models),
                      protocol::field("windowing", &Provenance::windowing),
                      protocol::field("windowingPolicy", &Provenance::windowingPolicy)};
  }
};

// The job's transcript at the time of the call.
struct Result {
  std::vector<Word> words;  // all committed words, in order
  std::string text;         // their texts joined with single spaces
  std::vector<ASRWindowRecord> windows;  // one per window run, those before a resume included
  ASRLanguageClaim languageClaim;
  Provenance provenance;
  std::int64_t resumedAtWindow = 0;   // the window this run started at
  std::int64_t totalSampleCount = 0;  // declared, or received when none was

  bool operator==(const Result&) const = default;
  static constexpr auto fields() {
    using R = Result;
    return std::tuple{protocol::field("words", &R::words),
                      protocol::field("text", &R::text),
                      protocol::field("windows", &R::windows),
                      protocol::field("languageClaim", &R::languageClaim),
                      protocol::field("provenance", &R::provenance),
                      protocol::field("resumedAtWindow", &R::resumedAtWindow),
                      protocol::field("totalSampleCount", &R::totalSampleCount)};
  }
};

}  // namespace tamsel::engine::FileTranscription
