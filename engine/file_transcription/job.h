#pragma once
// Job: one long audio stream transcribed window by window as it arrives in pieces. The caller pushes
// 16 kHz mono samples with append() and ends the stream with finish(); every window the audio received
// so far allows runs through the scheduler and the window function, and comes back as a Committed
// record with a fresh checkpoint. A job starts fresh or resumes from a checkpoint whose identity is its
// own; then it needs the audio only from audioResumeFromSample() on.
//
// The buffer keeps only the audio from the scheduler cursor to the newest sample; consumed samples are
// dropped lazily (moved at most once per half buffer consumed), and windows get a view of it, not a
// copy. A failure after windows were committed in the same call is held back and reported by the next
// call, so that those windows are not lost.
//
// No lock and no thread: all calls, reads included, come from one thread at a time; the continue
// predicate and the window function run on the calling thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/file_transcription/file_transcription_error.h"
#include "engine/file_transcription/qwen3_windowed_transcriber.h"
#include "engine/file_transcription/transcription_checkpoint.h"
#include "engine/file_transcription/window_results.h"
#include "engine/file_transcription/window_scheduler.h"
#include "platform/os/clock.h"

namespace tamsel::engine::FileTranscription {

class Job {
 public:
  using WindowFunction = std::function<std::expected<Qwen3WindowedTranscriber::WindowOutput, FileTranscriptionError>(
      const ASRWindowRequest&, std::span<const float>)>;
  static constexpr double sampleRate = 16000.0;

  // Over a windowed transcriber, which must outlive the job. `totalSampleCount` is the declared length
  // (none: the stream ends at finish()); a checkpoint of another identity starts the job over. Fails
  // with the scheduler's validation errors (emptyAudio for a declared length below 1). `clock` times
  // the scheduler's steps.
  static std::expected<std::unique_ptr<Job>, FileTranscriptionError> make(
      const Qwen3WindowedTranscriber& windowed, std::string jobKey, std::optional<std::int64_t> totalSampleCount,
      const std::optional<ASRTranscriptionCheckpoint>& resumingFrom, std::function<bool()> shouldContinue,
      const platform::Clock& clock);
  // Over any window function, with the scheduler and the two models' provenances it stands for.
  static std::expected<std::unique_ptr<Job>, FileTranscriptionError> make(
      ASRWindowScheduler scheduler, std::vector<ModelProvenance> models, WindowFunction transcribeWindow,
      std::string jobKey, std::optional<std::int64_t> totalSampleCount,
      const std::optional<ASRTranscriptionCheckpoint>& resumingFrom, std::function<bool()> shouldContinue,
      const platform::Clock& clock);

  // The windows that became final, in order (often none). finished after finish();
  // audioPastDeclaredLength once the samples pass the declared length (they stay in the buffer).
  std::expected<std::vector<Committed>, FileTranscriptionError> append(std::span<const float> samples);
  // The remaining windows; lengthMismatch when the audio ended short of or past the declared length.
  // May be called again.
  std::expected<std::vector<Committed>, FileTranscriptionError> finish();
  // The words committed so far; noSpeech for a complete job without words.
  std::expected<Result, FileTranscriptionError> result() const;

  const ASRWindowScheduler& scheduler() const { return scheduler_; }
  const std::vector<ModelProvenance>& models() const { return models_; }
  const ASRTranscriptionIdentity& identity() const { return identity_; }
  const ASRWindowSchedulerState& state() const { return state_; }
  std::int64_t resumedAtWindow() const { return resumedAtWindow_; }
  // Counted from the start of the audio, the samples before the resume point included.
  std::int64_t receivedSampleCount() const { return bufferStart_ + std::int64_t(buffer_.size()) - bufferBase_; }
  std::int64_t audioResumeFromSample() const;
  MediaTime audioResumeFrom() const { return MediaTime(state_.cursorTicks, 1000); }
  // The latest end of any committed word; MediaTime::zero() without words.
  MediaTime committedThrough() const;
  bool isComplete() const { return state_.isComplete || exhausted_; }
  Provenance provenance() const;
  // The current state, stamped with the current time.
  ASRTranscriptionCheckpoint checkpoint() const;

  std::function<bool()> shouldContinue;

 private:
  Job(ASRWindowScheduler scheduler, std::vector<ModelProvenance> models, ASRTranscriptionIdentity identity,
      ASRWindowSchedulerState state, std::function<bool()> shouldContinue, WindowFunction transcribeWindow,
      const platform::Clock& clock);

  std::expected<std::vector<Committed>, FileTranscriptionError> pump();
  std::expected<void, FileTranscriptionError> windowLoop(std::vector<Committed>& committed);
  Committed committedRecord(const ASRWindowSchedulerState& previous, const ASRWindowRequest& request,
                            const Qwen3WindowedTranscriber::WindowOutput& output) const;
  void trimBuffer();

  ASRWindowScheduler scheduler_;
  std::vector<ModelProvenance> models_;
  ASRTranscriptionIdentity identity_;
  ASRWindowSchedulerState state_;
  std::int64_t resumedAtWindow_ = 0;
  WindowFunction transcribeWindow_;
  const platform::Clock& clock_;
  std::int64_t bufferStart_ = 0;  // the absolute index of buffer_[bufferBase_]
  std::vector<float> buffer_;
  std::int64_t bufferBase_ = 0;   // consumed samples at the front, dropped lazily
  bool ended_ = false;
  bool exhausted_ = false;        // the scheduler found no further window
  std::optional<FileTranscriptionError> deferredError_;
};

}  // namespace tamsel::engine::FileTranscription
