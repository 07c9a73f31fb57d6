#pragma once
// ASRWindowScheduler: where each window of a long file starts and ends, which returned words are
// final, which are carried into the next window as a forced teacher prefix, and where the next
// window starts. Two tails at every seam: the words holding the last `redecodedTailTokens` tokens of a
// non-final window are not committed (the next window decodes that audio again), and the last
// committed words, at most `forcedTeacherPrefixTokens` tokens of them, are forced as the next window's
// prefix; that window starts where the first of them starts and its aligner gives them new times.
//
// A plain value: it computes sample indices (the caller cuts the samples) and keeps everything in an
// ASRWindowSchedulerState, which can be checkpointed after any window; stepping a resumed state
// behaves as if the run had not stopped. `step` runs one window through a caller's transcribe step;
// `run` drives a whole file. A failed step leaves the caller's state as it was.
//
// The transcribe step is a callable (const ASRWindowRequest&) -> std::expected<ASRWindowResult, E>:
// it decodes the request's samples with its prefix tokens forced first, returns one window-relative
// range per carried prefix word and the words decoded after the prefix. E is the caller's error
// type, which must be constructible from ASRWindowingError; the step's own failures pass unchanged.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/file_transcription/window_records.h"
#include "platform/base/one_of.h"
#include "platform/os/clock.h"

namespace tamsel::engine::FileTranscription {

// The policy in force (the file-job engine builds its scheduler from the first five).
namespace ASRWindowingPolicy {
inline constexpr double windowSeconds = 20.0;
inline constexpr std::int64_t redecodedTailTokens = 8;
inline constexpr std::int64_t forcedTeacherPrefixTokens = 16;
inline constexpr double silentWindowStrideSeconds = 15.0;
inline constexpr double minimumMeanAdvanceSeconds = 1.0;
inline constexpr double minimumWindowSeconds = 0.1;  // shortest remaining audio a further window runs for
inline constexpr std::int32_t cursorTimescale = 1000;  // the cursor counts milliseconds
}  // namespace ASRWindowingPolicy

struct ASRWindowingErrorCases {
  struct invalidSampleRate {
    static constexpr std::string_view name = "invalidSampleRate";
    double rate = 0;
    bool operator==(const invalidSampleRate&) const = default;
  };
  struct invalidPolicy {
    static constexpr std::string_view name = "invalidPolicy";
    std::string reason;
    bool operator==(const invalidPolicy&) const = default;
  };
  struct degenerateSchedule {
    static constexpr std::string_view name = "degenerateSchedule";
    std::int64_t windowCount = 0;
    double coveredSeconds = 0;
    double totalSeconds = 0;
    bool operator==(const degenerateSchedule&) const = default;
  };
  struct nonMonotonicBoundary {
    static constexpr std::string_view name = "nonMonotonicBoundary";
    double previousEnd = 0;
    double nextStart = 0;
    std::string word;
    bool operator==(const nonMonotonicBoundary&) const = default;
  };
  struct prefixMismatch {
    static constexpr std::string_view name = "prefixMismatch";
    std::int64_t window = 0;
    std::int64_t carried = 0;
    std::int64_t timed = 0;
    bool operator==(const prefixMismatch&) const = default;
  };
  struct emptyAudio {
    static constexpr std::string_view name = "emptyAudio";
    bool operator==(const emptyAudio&) const = default;
  };
};
struct ASRWindowingError
    : ASRWindowingErrorCases,
      platform::OneOf<ASRWindowingErrorCases::invalidSampleRate, ASRWindowingErrorCases::invalidPolicy,
                      ASRWindowingErrorCases::degenerateSchedule, ASRWindowingErrorCases::nonMonotonicBoundary,
                      ASRWindowingErrorCases::prefixMismatch, ASRWindowingErrorCases::emptyAudio> {
  using OneOf::OneOf;
  // The text shown to the user or peer ("Windowed transcription needs at least one audio sample").
  std::string description() const;
};

struct ASRWindowScheduler {
  double windowSeconds = ASRWindowingPolicy::windowSeconds;
  std::int64_t redecodedTailTokens = ASRWindowingPolicy::redecodedTailTokens;
  std::int64_t forcedTeacherPrefixTokens = ASRWindowingPolicy::forcedTeacherPrefixTokens;
  double silentWindowStrideSeconds = ASRWindowingPolicy::silentWindowStrideSeconds;
  double minimumMeanAdvanceSeconds = ASRWindowingPolicy::minimumMeanAdvanceSeconds;

  bool operator==(const ASRWindowScheduler&) const = default;

  // In this order: fewer than 1 sample (emptyAudio), a rate not above 0 or NaN, a window or stride
  // not above 0, a negative token tail; then, since the cursor counts whole milliseconds, a window or
  // stride that rounds to none or to more than 2^53 of them. The minimum mean advance is not checked
  // (0 or less turns the degenerate-schedule guard off).
  std::expected<void, ASRWindowingError> validate(std::int64_t totalSampleCount, double sampleRate) const;

  // Runs one window from `state` and returns the next state, or nothing when no window is due (less
  // than 0.1 s of the `totalSampleCount` samples remains after the cursor, except for a first window).
  // `budgetSampleCount` sizes the degenerate-schedule guard. Does not validate and does not look at
  // isComplete: callers validate first and stop once a state is complete. `clock` times the step.
  template <class Transcribe>
  auto step(const ASRWindowSchedulerState& state, std::int64_t totalSampleCount, std::int64_t budgetSampleCount,
            double sampleRate, Transcribe&& transcribe, const platform::Clock& clock = platform::Clock::monotonic()) const
      -> std::expected<std::optional<ASRWindowSchedulerState>, typename std::invoke_result_t<Transcribe&, const ASRWindowRequest&>::error_type>;

  // The whole file: validates, then steps from `resumingFrom` until the state is complete or no
  // window is due, handing each new state to onWindow ((const ASRWindowSchedulerState&) ->
  // std::expected<void, E>), and returns the transcript of the last state. A complete state returns
  // its transcript at once.
  template <class OnWindow, class Transcribe>
  auto run(std::int64_t totalSampleCount, double sampleRate, const ASRWindowSchedulerState& resumingFrom,
           OnWindow&& onWindow, Transcribe&& transcribe, const platform::Clock& clock = platform::Clock::monotonic()) const
      -> std::expected<ASRWindowedTranscript, typename std::invoke_result_t<Transcribe&, const ASRWindowRequest&>::error_type>;

  // The two halves of a step around the transcribe call. `request`: the window due after `state`,
  // or nothing. `advance`: the state after that window returned `result` (the step's inference time
  // beside it), or the scheduler's failure.
  std::optional<ASRWindowRequest> request(const ASRWindowSchedulerState& state, std::int64_t totalSampleCount,
                                          double sampleRate) const;
  std::expected<ASRWindowSchedulerState, ASRWindowingError> advance(const ASRWindowSchedulerState& state,
                                                                    const ASRWindowRequest& request,
                                                                    const ASRWindowResult& result,
                                                                    double inferenceSeconds,
                                                                    std::int64_t budgetSampleCount,
                                                                    double sampleRate) const;

  // The nominal samples of the next window, not capped at the end of the audio: from the cursor's
  // sample to that of cursor + window. The job waits for them before it runs the window.
  SampleRange nextWindowSamples(const ASRWindowSchedulerState& state, double sampleRate) const;
  // The state's words, their texts joined with one space, and its windows.
  static ASRWindowedTranscript transcript(const ASRWindowSchedulerState& state);

  // How many leading words of a non-final window are committed, and from which of them on the
  // committed words are carried (committedCount when none is). The first word is never carried.
  struct SeamSplit {
    std::int64_t committedCount = 0;
    std::int64_t prefixStart = 0;
    bool operator==(const SeamSplit&) const = default;
  };
  SeamSplit seamSplit(const std::vector<ASRWindowWord>& words) const;

  // The window length, no trailing margin, both token tails, the stride.
  ASRWindowingProvenance provenance() const;
};

// ---- implementation of the templates ----

template <class Transcribe>
auto ASRWindowScheduler::step(const ASRWindowSchedulerState& state, std::int64_t totalSampleCount,
                              std::int64_t budgetSampleCount, double sampleRate, Transcribe&& transcribe,
                              const platform::Clock& clock) const
    -> std::expected<std::optional<ASRWindowSchedulerState>,
                     typename std::invoke_result_t<Transcribe&, const ASRWindowRequest&>::error_type> {
  using Error = typename std::invoke_result_t<Transcribe&, const ASRWindowRequest&>::error_type;
  static_assert(std::is_constructible_v<Error, ASRWindowingError>,
                "the transcribe step's error type must hold the scheduler's errors");
  const std::optional<ASRWindowRequest> window = request(state, totalSampleCount, sampleRate);
  if (!window) return std::optional<ASRWindowSchedulerState>{};
  const auto began = clock.now();
  auto result = transcribe(*window);
  const auto elapsed = clock.now() - began;
  if (!result) return std::unexpected(Error(std::move(result.error())));
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const double inferenceSeconds =
      static_cast<double>(whole.count()) + static_cast<double>((elapsed - whole).count()) * 1e-9;
  auto next = advance(state, *window, *result, inferenceSeconds, budgetSampleCount, sampleRate);
  if (!next) return std::unexpected(Error(std::move(next.error())));
  return std::optional<ASRWindowSchedulerState>(std::move(*next));
}

template <class OnWindow, class Transcribe>
auto ASRWindowScheduler::run(std::int64_t totalSampleCount, double sampleRate,
                             const ASRWindowSchedulerState& resumingFrom, OnWindow&& onWindow, Transcribe&& transcribe,
                             const platform::Clock& clock) const
    -> std::expected<ASRWindowedTranscript,
                     typename std::invoke_result_t<Transcribe&, const ASRWindowRequest&>::error_type> {
  using Error = typename std::invoke_result_t<Transcribe&, const ASRWindowRequest&>::error_type;
  if (auto valid = validate(totalSampleCount, sampleRate); !valid) return std::unexpected(Error(valid.error()));
  ASRWindowSchedulerState state = resumingFrom;
  while (!state.isComplete) {
    auto next = step(state, totalSampleCount, totalSampleCount, sampleRate, transcribe, clock);
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) break;
    state = std::move(**next);
    if (auto handled = onWindow(state); !handled) return std::unexpected(Error(std::move(handled.error())));
  }
  return transcript(state);
}

}  // namespace tamsel::engine::FileTranscription
