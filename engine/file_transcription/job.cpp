#include "engine/file_transcription/job.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/file_transcription/model_requirements.h"
#include "engine/file_transcription/windowing_policy_identity.h"
#include "platform/base/check.h"

namespace tamsel::engine::FileTranscription {
namespace {

std::string modelIdentity(const std::vector<ModelProvenance>& models, ASRModelRole role) {
  for (const ModelProvenance& model : models)
    if (model.role == role) return model.identity();
  return "none";
}

}  // namespace

std::expected<std::unique_ptr<Job>, FileTranscriptionError> Job::make(
    const Qwen3WindowedTranscriber& windowed, std::string jobKey, std::optional<std::int64_t> totalSampleCount,
    const std::optional<ASRTranscriptionCheckpoint>& resumingFrom, std::function<bool()> shouldContinue,
    const platform::Clock& clock) {
  WindowFunction window = [&windowed](const ASRWindowRequest& request, std::span<const float> samples) {
    return windowed.transcribeWindow(request, samples);
  };
  return make(windowed.scheduler(), windowed.models(), std::move(window), std::move(jobKey), totalSampleCount,
              resumingFrom, std::move(shouldContinue), clock);
}

std::expected<std::unique_ptr<Job>, FileTranscriptionError> Job::make(
    ASRWindowScheduler scheduler, std::vector<ModelProvenance> models, WindowFunction transcribeWindow,
    std::string jobKey, std::optional<std::int64_t> totalSampleCount,
    const std::optional<ASRTranscriptionCheckpoint>& resumingFrom, std::function<bool()> shouldContinue,
    const platform::Clock& clock) {
  ASRTranscriptionIdentity identity{
      .jobKey = std::move(jobKey),
      .transcriptionModel = modelIdentity(models, ASRModelRole::transcription),
      .alignmentModel = modelIdentity(models, ASRModelRole::forcedAlignment),
      .windowing = scheduler.provenance(),
      .windowingPolicy = WindowingPolicyIdentity::identity(scheduler),
      .totalSampleCount = totalSampleCount,
      .sampleRate = sampleRate,
  };
  if (auto valid = scheduler.validate(totalSampleCount.value_or(1), sampleRate); !valid)
    return std::unexpected(valid.error());
  ASRWindowSchedulerState state = ASRCheckpointedWindowRun::startingState(identity, resumingFrom);
  return std::unique_ptr<Job>(new Job(scheduler, std::move(models), std::move(identity), std::move(state),
                                      std::move(shouldContinue), std::move(transcribeWindow), clock));
}

Job::Job(ASRWindowScheduler scheduler, std::vector<ModelProvenance> models, ASRTranscriptionIdentity identity,
         ASRWindowSchedulerState state, std::function<bool()> shouldContinue, WindowFunction transcribeWindow,
         const platform::Clock& clock)
    : shouldContinue(std::move(shouldContinue)),
      scheduler_(scheduler),
      models_(std::move(models)),
      identity_(std::move(identity)),
      state_(std::move(state)),
      resumedAtWindow_(state_.nextWindowIndex),
      transcribeWindow_(std::move(transcribeWindow)),
      clock_(clock) {
  bufferStart_ = audioResumeFromSample();
}

std::int64_t Job::audioResumeFromSample() const {
  return std::llround(double(state_.cursorTicks) / 1000.0 * sampleRate);
}

MediaTime Job::committedThrough() const {
  MediaTime latest = MediaTime::zero();
  for (const ASRAlignedWord& word : state_.words)
    if (const MediaTime end = word.range.end(); end >= latest) latest = end;
  return latest;
}

Provenance Job::provenance() const { return {models_, scheduler_.provenance(), identity_.windowingPolicy}; }

ASRTranscriptionCheckpoint Job::checkpoint() const {
  return {ASRTranscriptionCheckpoint::currentSchemaVersion, std::string(ASRTranscriptionCheckpoint::currentKind),
          identity_, state_, ASRTranscriptionCheckpoint::timestamp(std::chrono::system_clock::now())};
}

std::expected<std::vector<Committed>, FileTranscriptionError> Job::append(std::span<const float> samples) {
  if (ended_) return std::unexpected(JobError(JobError::finished{}));
  buffer_.insert(buffer_.end(), samples.begin(), samples.end());
  if (identity_.totalSampleCount && receivedSampleCount() > *identity_.totalSampleCount)
    return std::unexpected(JobError(JobError::audioPastDeclaredLength{*identity_.totalSampleCount, receivedSampleCount()}));
  return pump();
}

std::expected<std::vector<Committed>, FileTranscriptionError> Job::finish() {
  ended_ = true;
  if (identity_.totalSampleCount && receivedSampleCount() != *identity_.totalSampleCount)
    return std::unexpected(JobError(JobError::lengthMismatch{*identity_.totalSampleCount, receivedSampleCount()}));
  return pump();
}

std::expected<std::vector<Committed>, FileTranscriptionError> Job::pump() {
  if (deferredError_) {
    FileTranscriptionError error = std::move(*deferredError_);
    deferredError_.reset();
    return std::unexpected(std::move(error));
  }
  std::vector<Committed> committed;
  if (auto ran = windowLoop(committed); !ran) {
    if (committed.empty()) return std::unexpected(std::move(ran.error()));
    deferredError_ = std::move(ran.error());
  }
  return committed;
}

std::expected<void, FileTranscriptionError> Job::windowLoop(std::vector<Committed>& committed) {
  while (!isComplete()) {
    const std::int64_t received = receivedSampleCount();
    std::int64_t stepTotal = received;
    if (!ended_) {
      const std::int64_t windowEnd = scheduler_.nextWindowSamples(state_, sampleRate).upperBound;
      if (!identity_.totalSampleCount) {
        // An undeclared stream may still grow: the window runs once a sample beyond it has arrived.
        if (windowEnd >= received) return {};
      } else {
        if (received < std::min(*identity_.totalSampleCount, windowEnd)) return {};
        stepTotal = *identity_.totalSampleCount;
      }
    }
    if (stepTotal < 1) return std::unexpected(ASRWindowingError(ASRWindowingError::emptyAudio{}));
    if (shouldContinue && !shouldContinue()) return std::unexpected(FileTranscriptionError::cancelled{});

    std::optional<ASRWindowRequest> ranRequest;
    std::optional<Qwen3WindowedTranscriber::WindowOutput> ranOutput;
    const auto window = [&](const ASRWindowRequest& request) -> std::expected<ASRWindowResult, FileTranscriptionError> {
      const std::int64_t first = request.startSample - bufferStart_ + bufferBase_;
      const std::int64_t last = request.endSampleExclusive - bufferStart_ + bufferBase_;
      TAMSEL_CHECK(first >= bufferBase_ && first <= last && last <= std::int64_t(buffer_.size()),
                   "FileTranscription::Job: a window outside the buffered audio");
      auto output = transcribeWindow_(request, std::span<const float>(buffer_).subspan(size_t(first), size_t(last - first)));
      if (!output) return std::unexpected(std::move(output.error()));
      ranRequest = request;
      ranOutput = std::move(*output);
      return ranOutput->result;
    };
    auto next = scheduler_.step(state_, stepTotal, stepTotal, sampleRate, window, clock_);
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) {
      exhausted_ = true;
      return {};
    }
    ASRWindowSchedulerState previous = std::exchange(state_, std::move(**next));
    committed.push_back(committedRecord(previous, *ranRequest, *ranOutput));
    trimBuffer();
  }
  return {};
}

Committed Job::committedRecord(const ASRWindowSchedulerState& previous, const ASRWindowRequest& request,
                               const Qwen3WindowedTranscriber::WindowOutput& output) const {
  const ASRWindowSchedulerState& now = state_;
  TAMSEL_CHECK(!now.windows.empty() && now.words.size() >= previous.words.size(),
               "FileTranscription::Job: a step without its window record or with fewer words");
  const ASRWindowRecord& record = now.windows.back();
  Window window{.index = request.index,
                .start = request.start,
                .end = MediaTime(request.endSampleExclusive, 16000),
                .isFinal = request.isFinal,
                .advance = record.advance,
                .language = output.result.language,
                .languageCode = output.result.language ? ASRModelRequirement::qwen3LanguageCode(*output.result.language)
                                                       : std::nullopt,
                .text = {},
                .tokens = {},
                .words = {},
                .retimed = {},
                .prefixTokenCount = std::int64_t(request.prefixTokens.size()),
                .asrSeconds = output.asrSeconds,
                .alignerSeconds = output.alignerSeconds};
  for (std::size_t i = previous.words.size(); i < now.words.size(); ++i) {
    const ASRAlignedWord& word = now.words[i];
    window.words.push_back({std::int64_t(i), word.text, word.range.start, word.range.end()});
    if (!window.text.empty()) window.text += ' ';
    window.text += word.text;
  }
  if (!previous.prefixTokens.empty())
    for (std::size_t j = previous.words.size() - std::size_t(previous.prefixWordCount); j < previous.words.size(); ++j)
      window.retimed.push_back({std::int64_t(j), now.words[j].range.start, now.words[j].range.end()});
  const auto committedWords = std::min<std::size_t>(std::size_t(record.committedWordCount), output.result.words.size());
  for (std::size_t i = 0; i < committedWords; ++i)
    window.tokens.insert(window.tokens.end(), output.result.words[i].tokens.begin(), output.result.words[i].tokens.end());
  return {std::move(window), checkpoint(), committedThrough(), audioResumeFrom()};
}

void Job::trimBuffer() {
  const std::int64_t drop =
      std::min(audioResumeFromSample() - bufferStart_, std::int64_t(buffer_.size()) - bufferBase_);
  if (drop <= 0) return;
  bufferStart_ += drop;
  bufferBase_ += drop;
  if (bufferBase_ > std::int64_t(buffer_.size()) / 2) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + bufferBase_);
    bufferBase_ = 0;
  }
}

std::expected<Result, FileTranscriptionError> Job::result() const {
  const ASRWindowedTranscript transcript = ASRWindowScheduler::transcript(state_);
  const std::int64_t total = identity_.totalSampleCount.value_or(receivedSampleCount());
  if (isComplete() && transcript.words.empty())
    return std::unexpected(Qwen3RuntimeError(Qwen3RuntimeError::noSpeech{double(total) / sampleRate}));
  Result result{.words = {},
                .text = transcript.text,
                .windows = transcript.windows,
                .languageClaim = {},
                .provenance = provenance(),
                .resumedAtWindow = resumedAtWindow_,
                .totalSampleCount = total};
  for (std::size_t i = 0; i < transcript.words.size(); ++i) {
    const ASRAlignedWord& word = transcript.words[i];
    result.words.push_back({std::int64_t(i), word.text, word.range.start, word.range.end()});
  }
  std::vector<std::string> languages;
  for (const ASRWindowRecord& record : transcript.windows)
    if (record.language) languages.push_back(*record.language);
  result.languageClaim = Qwen3WindowedTranscriber::languageClaim(languages);
  return result;
}

}  // namespace tamsel::engine::FileTranscription
