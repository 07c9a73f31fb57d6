#pragma once
// The whole-file conveniences over the job, for callers that hold a file in memory: Engine keeps one
// loaded pair of models wrapped in a windowed transcriber (asked again for the same two folders, it
// hands back the same one), and transcribe() runs a job over an array from its start, or from a
// checkpoint's resume point, to its end.
//
// Engine serialises its operations on a lock: two callers asking at the same time are served one after
// the other, and the second gets what the first loaded when both name the same folders. The windowed
// transcriber it returns is shared by everyone who received it; transcribe() runs on the caller's
// thread and does not serialise calls on a shared transcriber.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "engine/file_transcription/job.h"
#include "engine/file_transcription/models.h"
#include "engine/file_transcription/qwen3_windowed_transcriber.h"

namespace tamsel::engine::FileTranscription {

class Engine {
 public:
  // The process-wide instance, created on first use with nothing loaded, on the monotonic clock.
  static Engine& shared();
  // `clock` times the windows of the transcribers it builds.
  explicit Engine(const platform::Clock& clock) : clock_(clock) {}

  // The loaded pair when both standardized folders match it; otherwise the pair is released first,
  // then the transcriber and the aligner are loaded (nothing stays loaded when either fails) and
  // wrapped with the default scheduler and model-call hook.
  std::expected<std::shared_ptr<Qwen3WindowedTranscriber>, ModelLoadError> windowed(const ModelSource& asr,
                                                                                    const ModelSource& aligner);
  // Forgets the loaded pair.
  void unload();

 private:
  struct Loaded {
    std::filesystem::path asr;
    std::filesystem::path aligner;
    std::shared_ptr<Qwen3WindowedTranscriber> windowed;
  };
  const platform::Clock& clock_;
  std::mutex lock_;
  std::optional<Loaded> loaded_;
};

// Hands each committed window to the caller; a failure stops the run at once.
using OnWindow = std::function<std::expected<void, FileTranscriptionError>(const Committed&)>;

// The job's result over the whole array (its length is the declared total), from the checkpoint's
// resume sample when the checkpoint is this job's. Reports every failure of the job, of onWindow and
// of the result (noSpeech for a file without words); windows handed over before a failure stay
// delivered, and the last checkpoint among them resumes a later run.
std::expected<Result, FileTranscriptionError> transcribe(std::span<const float> samples, std::string jobKey,
                                                         const Qwen3WindowedTranscriber& with,
                                                         const std::optional<ASRTranscriptionCheckpoint>& resumingFrom,
                                                         std::function<bool()> shouldContinue, const OnWindow& onWindow,
                                                         const platform::Clock& clock);

}  // namespace tamsel::engine::FileTranscription
