#pragma once
// The streaming captioner's decisions that need no model, kept callable on plain word and token lists
// so that a scripted lane can drive them: which lanes pulse (cadence) and how many draft guesses each
// may verify, where a lane's text may be committed at a line, and how committed words are cut into
// segments paired with translated words.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/captions/cue.h"
#include "engine/captions/streaming_captioner_records.h"
#include "engine/offline/live_word.h"
#include "engine/vad/streaming_drafter.h"
#include "platform/base/printf_text.h"

namespace tamsel::engine::StreamingSteps {

// ---- cadence and draft budget ----

// The lanes to pulse on a pulse that is not final, lane 0 first, then the translation lane (when one is
// open); updates the session's word counts and deferrals as the cadence says.
std::vector<int64_t> cadence(StreamingLive& live, const StreamingCaptionerConfig& config,
                             const std::optional<StreamingDrafter::Step>& step, int64_t target);
// The draft guesses each of `pulsing` lanes may verify per forward (the row budget shared among them).
int64_t draftLookahead(const StreamingCaptionerConfig& config, int64_t pulsing);

// ---- translation lane ----

// A detected language as a caption language name: a recogniser language by its display name ("English"),
// any other text unchanged.
std::optional<std::string> captionName(const std::optional<std::string>& detected);

// The source language to (re)open the translation lane for after lane 0 detected `detected` (a caption
// language name): only without a configured source and with a target, when no lane is open or the open
// one translates from another language.
std::optional<CaptionLanguage> reopenFor(const StreamingCaptionerConfig& config,
                                         const std::optional<std::string>& detected,
                                         const std::optional<CaptionLanguage>& openSource);

// ---- commit line ----

// Text of one token id.
using TokenText = std::function<std::string(int32_t)>;
// ".", "?", "!", "…", "。", "？", "！".
bool hasSentenceEnd(std::string_view text);
bool endsSentence(std::string_view text);

struct CommitPick {
  std::optional<int64_t> candidate;  // token end of the last word of the reached leading run
  std::optional<int64_t> through;    // what is committed: after the elision guard and punctuation
};
// Where a lane's tokens may be committed at `line` (seconds): never inside a contraction, with the
// punctuation after the last reached word.
CommitPick commitPick(std::span<const LiveWord> words, double line, std::span<const int32_t> tokens,
                      const TokenText& text);

// Live words as monotone word spans: a start never before the previous end, an end never before the start.
std::vector<WordSpan> monotoneSpans(std::span<const LiveWord> words);

// ---- segments ----

struct PlannedSegment {
  int64_t first = 0, end = 0;            // source words [first, end)
  double start = 0, stop = 0;            // l and h: start of the first word, end of the last
  int64_t sliceBegin = 0, sliceEnd = 0;  // translated words
};
struct Implausible {
  double start = 0, stop = 0;
  int64_t words = 0;
  double rate = 0;
  std::string text;
  // "IMPLAUSIBLE [l–h] n words at r words/s, dropped: …"
  std::string line() const;
};
struct Plan {
  std::vector<PlannedSegment> segments;
  std::optional<Implausible> implausible;  // collecting stopped at a dropped segment
};
// The segments this pulse emits from the committed source words, advancing the session's emitted
// counts and marking it implausible when a segment's speech rate is. `translated` is absent without an
// open translation lane.
Plan plan(StreamingLive& live, const StreamingCaptionerConfig& config, std::span<const TimedWord> source,
          const std::optional<std::vector<TimedWord>>& translated, bool final);

}  // namespace tamsel::engine::StreamingSteps
