#include "engine/file_transcription/window_scheduler.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "engine/file_transcription/float_text.h"
#include "platform/base/check.h"

namespace tamsel::engine::FileTranscription {
namespace {

using Error = ASRWindowingError;
constexpr double kTickLimit = 9007199254740992.0;  // 2^53 ms: every sum of two cursor values stays exact

// A float rounded to the nearest integer, halves away from zero; it must fit 64 bits.
std::int64_t roundedToInt64(double value, std::string_view what) {
  const double rounded = std::round(value);
  TAMSEL_CHECK(std::isfinite(rounded) && rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0, what);
  return static_cast<std::int64_t>(rounded);
}

// Seconds as whole cursor ticks, when they round to 1 ... 2^53 of them.
std::optional<std::int64_t> policyTicks(double seconds) {
  const double ticks = std::round(seconds * ASRWindowingPolicy::cursorTimescale);
  if (!(ticks >= 1 && ticks <= kTickLimit)) return std::nullopt;
  return static_cast<std::int64_t>(ticks);
}

std::int64_t ticksOf(double seconds) {
  const auto ticks = policyTicks(seconds);
  TAMSEL_CHECK(ticks.has_value(), "ASRWindowScheduler: the policy was not validated");
  return *ticks;
}

// The sample index of a tick count at a rate: r x (t / 1000), rounded.
std::int64_t sampleIndex(std::int64_t ticks, double rate) {
  return roundedToInt64(rate * (static_cast<double>(ticks) / ASRWindowingPolicy::cursorTimescale),
                        "ASRWindowScheduler: a sample index does not fit 64 bits");
}

std::int64_t checkedSum(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  TAMSEL_CHECK(!__builtin_add_overflow(a, b, &sum), "ASRWindowScheduler: tick arithmetic overflows");
  return sum;
}

// A window-relative range made absolute: the cursor on the start's own timescale is added to the
// start's value; timescale and duration stay as they are.
MediaTimeRange absolute(const MediaTimeRange& range, std::int64_t cursorTicks) {
  if (cursorTicks == 0) return range;
  const MediaTime offset = MediaTime(cursorTicks, ASRWindowingPolicy::cursorTimescale).converted(range.start.timescale);
  return {MediaTime(checkedSum(range.start.value, offset.value), range.start.timescale), range.duration};
}

std::int64_t inTicks(const MediaTime& time) { return time.converted(ASRWindowingPolicy::cursorTimescale).value; }

std::int64_t count(const auto& container) { return static_cast<std::int64_t>(container.size()); }

}  // namespace

std::string ASRWindowingError::description() const {
  return visit([](const auto& error) -> std::string {
    using Case = std::remove_cvref_t<decltype(error)>;
    if constexpr (std::is_same_v<Case, invalidSampleRate>) {
      return "Windowed transcription needs a positive sample rate, got " + floatText(error.rate);
    } else if constexpr (std::is_same_v<Case, invalidPolicy>) {
      return "Windowing policy is unusable: " + error.reason;
    } else if constexpr (std::is_same_v<Case, degenerateSchedule>) {
      return "Windowed transcription made no useful progress: " + std::to_string(error.windowCount) +
             " windows advanced only " + formatted("%.2f", error.coveredSeconds) + " s of " +
             formatted("%.2f", error.totalSeconds) +
             " s. The transcriber is returning words that carry no forward motion.";
    } else if constexpr (std::is_same_v<Case, nonMonotonicBoundary>) {
      return "Windowed transcription produced overlapping words across a boundary: '" + error.word + "' starts at " +
             formatted("%.3f", error.nextStart) + " s but the previous committed word ends at " +
             formatted("%.3f", error.previousEnd) + " s.";
    } else if constexpr (std::is_same_v<Case, prefixMismatch>) {
      return "Window " + std::to_string(error.window) + " carried " + std::to_string(error.carried) +
             " prefix words but its transcriber timed " + std::to_string(error.timed);
    } else {
      return "Windowed transcription needs at least one audio sample";
    }
  });
}

std::expected<void, ASRWindowingError> ASRWindowScheduler::validate(std::int64_t totalSampleCount,
                                                                     double sampleRate) const {
  auto unusable = [](std::string reason) { return std::unexpected(Error(Error::invalidPolicy{std::move(reason)})); };
  if (totalSampleCount < 1) return std::unexpected(Error(Error::emptyAudio{}));
  if (!(sampleRate > 0)) return std::unexpected(Error(Error::invalidSampleRate{sampleRate}));
  if (!(windowSeconds > 0)) return unusable("window duration must be positive");
  if (!(silentWindowStrideSeconds > 0)) return unusable("silent-window stride must be positive");
  if (redecodedTailTokens < 0 || forcedTeacherPrefixTokens < 0) return unusable("token tails cannot be negative");
  // A window or stride of no whole millisecond would never move the cursor.
  if (!policyTicks(windowSeconds)) return unusable("window duration must round to 1 ... 2^53 milliseconds");
  if (!policyTicks(silentWindowStrideSeconds)) {
    return unusable("silent-window stride must round to 1 ... 2^53 milliseconds");
  }
  return {};
}

ASRWindowScheduler::SeamSplit ASRWindowScheduler::seamSplit(const std::vector<ASRWindowWord>& words) const {
  const std::int64_t n = count(words);
  std::int64_t total = 0;
  for (const auto& word : words) total += count(word.tokens);
  const std::int64_t keep = total - redecodedTailTokens;
  std::int64_t committed = 0;
  for (std::int64_t running = 0; committed < n; ++committed) {
    running += count(words[committed].tokens);
    if (running > keep) break;
  }
  if (committed == 0) return {n, n};  // a window of no more tokens than the tail: all of it is final
  if (committed == 1) return {1, 1};
  std::int64_t prefixStart = committed;
  for (std::int64_t j = committed - 1, carried = 0; j >= 1; --j) {
    carried += count(words[j].tokens);
    if (carried > forcedTeacherPrefixTokens) break;
    prefixStart = j;
  }
  return {committed, prefixStart};
}

std::optional<ASRWindowRequest> ASRWindowScheduler::request(const ASRWindowSchedulerState& state,
                                                            std::int64_t totalSampleCount, double sampleRate) const {
  const std::int64_t startSample = sampleIndex(state.cursorTicks, sampleRate);
  const std::int64_t remaining = totalSampleCount - startSample;
  if (static_cast<double>(remaining) / sampleRate < ASRWindowingPolicy::minimumWindowSeconds &&
      !(state.nextWindowIndex == 0 && remaining >= 1)) {
    return std::nullopt;
  }
  const std::int64_t nominalEnd = sampleIndex(checkedSum(state.cursorTicks, ticksOf(windowSeconds)), sampleRate);
  return ASRWindowRequest{state.nextWindowIndex,
                          startSample,
                          std::min(totalSampleCount, nominalEnd),
                          MediaTime(state.cursorTicks, ASRWindowingPolicy::cursorTimescale),
                          nominalEnd >= totalSampleCount,
                          state.prefixTokens};
}

std::expected<ASRWindowSchedulerState, ASRWindowingError> ASRWindowScheduler::advance(
    const ASRWindowSchedulerState& state, const ASRWindowRequest& request, const ASRWindowResult& result,
    double inferenceSeconds, std::int64_t budgetSampleCount, double sampleRate) const {
  TAMSEL_CHECK(state.prefixWordCount >= 0 && state.prefixWordCount <= count(state.words),
               "ASRWindowScheduler: the state carries more prefix words than it holds");
  const std::int64_t cursor = state.cursorTicks;
  const bool carried = !state.prefixTokens.empty();
  ASRWindowSchedulerState next = state;

  // The carried words take the times the aligner gave them in this window.
  if (carried) {
    if (count(result.prefixWordRanges) != state.prefixWordCount) {
      return std::unexpected(Error(Error::prefixMismatch{request.index, state.prefixWordCount,
                                                         count(result.prefixWordRanges)}));
    }
    const std::int64_t first = count(state.words) - state.prefixWordCount;
    for (std::int64_t k = 0; k < state.prefixWordCount; ++k) {
      next.words[first + k].range = absolute(result.prefixWordRanges[k], cursor);
    }
  }

  const std::int64_t returned = count(result.words);
  const SeamSplit split = request.isFinal ? SeamSplit{returned, returned} : seamSplit(result.words);
  const std::int64_t oldCount = count(state.words);
  for (std::int64_t i = 0; i < split.committedCount; ++i) {
    next.words.push_back({result.words[i].word.text, absolute(result.words[i].word.range, cursor)});
  }

  // The retimed carried words, the seam before them and the new words must not overlap.
  const std::int64_t checkFrom = std::max<std::int64_t>(1, oldCount - (carried ? state.prefixWordCount : 0));
  for (std::int64_t i = checkFrom; i < count(next.words); ++i) {
    const MediaTimeRange& previous = next.words[i - 1].range;
    const ASRAlignedWord& word = next.words[i];
    if (previous.endsAfter(word.range.start)) {
      return std::unexpected(Error(Error::nonMonotonicBoundary{previous.start.seconds() + previous.duration.seconds(),
                                                               word.range.start.seconds(), word.text}));
    }
  }

  ASRWindowRecord record{request.index,
                         static_cast<double>(cursor) / ASRWindowingPolicy::cursorTimescale,
                         static_cast<double>(request.endSampleExclusive) / sampleRate,
                         request.isFinal,
                         count(state.prefixTokens),
                         returned,
                         split.committedCount,
                         ASRWindowAdvanceReason::reachedEnd,
                         0,
                         result.language,
                         inferenceSeconds};
  next.nextWindowIndex = request.index + 1;
  next.prefixTokens.clear();
  next.prefixWordCount = 0;

  if (request.isFinal) {
    record.nextStartSeconds = record.endSeconds;
    next.windows.push_back(std::move(record));
    next.isComplete = true;
    return next;
  }

  const std::int64_t stride = ticksOf(silentWindowStrideSeconds);
  std::int64_t nextCursor = checkedSum(cursor, stride);
  ASRWindowAdvanceReason reason = ASRWindowAdvanceReason::silentStride;
  if (split.committedCount > 0) {
    MediaTime committedEnd = MediaTime::zero();
    for (std::int64_t i = oldCount; i < count(next.words); ++i) {
      committedEnd = std::max(committedEnd, next.words[i].range.end());
    }
    const std::int64_t endTicks = inTicks(committedEnd);
    const std::int64_t prefixTicks =
        split.prefixStart < split.committedCount ? inTicks(next.words[oldCount + split.prefixStart].range.start) : 0;
    if (split.prefixStart < split.committedCount && cursor < prefixTicks && prefixTicks < endTicks) {
      nextCursor = prefixTicks;
      reason = ASRWindowAdvanceReason::committedWordEnd;
      for (std::int64_t i = split.prefixStart; i < split.committedCount; ++i) {
        const auto& tokens = result.words[i].tokens;
        next.prefixTokens.insert(next.prefixTokens.end(), tokens.begin(), tokens.end());
      }
      next.prefixWordCount = split.committedCount - split.prefixStart;
    } else if (cursor < endTicks) {
      nextCursor = endTicks;
      reason = ASRWindowAdvanceReason::committedWordEnd;
    } else {
      reason = ASRWindowAdvanceReason::forwardProgressFloor;
    }
  }
  record.advance = reason;
  record.nextStartSeconds = static_cast<double>(nextCursor) / ASRWindowingPolicy::cursorTimescale;

  // Fewer than minimumMeanAdvanceSeconds per window over the budget: the transcriber is not moving.
  const double windowLimit =
      std::ceil((static_cast<double>(budgetSampleCount) / sampleRate) / std::max(minimumMeanAdvanceSeconds, DBL_MIN)) + 2;
  if (static_cast<double>(request.index + 1) >= windowLimit) {
    return std::unexpected(Error(Error::degenerateSchedule{request.index + 1, record.nextStartSeconds,
                                                           static_cast<double>(budgetSampleCount) / sampleRate}));
  }
  next.windows.push_back(std::move(record));
  next.cursorTicks = nextCursor;
  return next;
}

SampleRange ASRWindowScheduler::nextWindowSamples(const ASRWindowSchedulerState& state, double sampleRate) const {
  return {sampleIndex(state.cursorTicks, sampleRate),
          sampleIndex(checkedSum(state.cursorTicks, ticksOf(windowSeconds)), sampleRate)};
}

ASRWindowedTranscript ASRWindowScheduler::transcript(const ASRWindowSchedulerState& state) {
  ASRWindowedTranscript transcript{state.words, "", state.windows};
  for (std::size_t i = 0; i < state.words.size(); ++i) transcript.text += (i == 0 ? "" : " ") + state.words[i].text;
  return transcript;
}

ASRWindowingProvenance ASRWindowScheduler::provenance() const {
  return {windowSeconds, std::nullopt, forcedTeacherPrefixTokens, redecodedTailTokens, silentWindowStrideSeconds};
}

}  // namespace tamsel::engine::FileTranscription
