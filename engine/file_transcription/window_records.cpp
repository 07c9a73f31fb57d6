#include "engine/file_transcription/window_records.h"

#include "platform/base/check.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::engine::FileTranscription {
namespace {

// Beyond this many milliseconds a cursor's sample index would no longer be exact (nor, at high
// rates, fit 64 bits); no audio is that long (285 000 years).
constexpr std::int64_t kCursorLimit = std::int64_t{1} << 53;

}  // namespace

SampleRange ASRWindowRequest::sampleRange() const {
  TAMSEL_CHECK(endSampleExclusive >= startSample, "ASRWindowRequest: the end lies before the start");
  std::int64_t count = 0;
  TAMSEL_CHECK(!__builtin_sub_overflow(endSampleExclusive, startSample, &count), "ASRWindowRequest: sample count overflows");
  return {startSample, endSampleExclusive};
}

double ASRWindowSchedulerState::coveredSeconds() const {
  if (!isComplete) return static_cast<double>(cursorTicks) / 1000.0;
  return windows.empty() ? 0.0 : windows.back().endSeconds;
}

ASRWindowSchedulerState ASRWindowSchedulerState::fromJSON(const protocol::JSONValue& json) {
  using protocol::DecodeError;
  ASRWindowSchedulerState state;
  state.nextWindowIndex = json.get<std::int64_t>("nextWindowIndex");
  state.cursorTicks = json.get<std::int64_t>("cursorTicks");
  state.prefixTokens = json.get<std::vector<std::int32_t>>("prefixTokens");
  state.prefixWordCount = json.get<std::int64_t>("prefixWordCount");
  state.words = json.get<std::vector<ASRAlignedWord>>("words");
  state.windows = json.get<std::vector<ASRWindowRecord>>("windows");
  state.isComplete = json.get<bool>("isComplete");
  if (state.nextWindowIndex < 0) {
    json.at("nextWindowIndex").fail(DecodeError::Kind::dataCorrupted,
                                    "nextWindowIndex must not be negative, found " + std::to_string(state.nextWindowIndex));
  }
  if (state.cursorTicks < 0 || state.cursorTicks > kCursorLimit) {
    json.at("cursorTicks").fail(DecodeError::Kind::dataCorrupted, "cursorTicks must lie in 0..." +
                                                                      std::to_string(kCursorLimit) + ", found " +
                                                                      std::to_string(state.cursorTicks));
  }
  if (state.prefixWordCount < 0 || state.prefixWordCount > static_cast<std::int64_t>(state.words.size())) {
    json.at("prefixWordCount")
        .fail(DecodeError::Kind::dataCorrupted, "prefixWordCount must lie in 0..." + std::to_string(state.words.size()) +
                                                    " (the committed words), found " +
                                                    std::to_string(state.prefixWordCount));
  }
  return state;
}

}  // namespace tamsel::engine::FileTranscription
