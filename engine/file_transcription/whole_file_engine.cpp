#include "engine/file_transcription/whole_file_engine.h"

#include "platform/base/check.h"

namespace tamsel::engine::FileTranscription {

Engine& Engine::shared() {
  static Engine engine(platform::Clock::monotonic());
  return engine;
}

std::expected<std::shared_ptr<Qwen3WindowedTranscriber>, ModelLoadError> Engine::windowed(const ModelSource& asr,
                                                                                           const ModelSource& aligner) {
  const std::lock_guard guard(lock_);
  const std::filesystem::path asrFolder = ModelSources::standardized(asr.directory);
  const std::filesystem::path alignerFolder = ModelSources::standardized(aligner.directory);
  if (loaded_ && loaded_->asr == asrFolder && loaded_->aligner == alignerFolder) return loaded_->windowed;
  loaded_.reset();  // the old pair goes before the new one is read
  auto models = Models::load(asr, aligner);
  if (!models) return std::unexpected(models.error());
  auto made = std::make_shared<Qwen3WindowedTranscriber>(*models, ASRWindowScheduler{}, clock_);
  loaded_ = Loaded{asrFolder, alignerFolder, made};
  return made;
}

void Engine::unload() {
  const std::lock_guard guard(lock_);
  loaded_.reset();
}

namespace {

std::expected<void, FileTranscriptionError> deliver(const std::expected<std::vector<Committed>, FileTranscriptionError>& windows,
                                                    const OnWindow& onWindow) {
  if (!windows) return std::unexpected(windows.error());
  for (const Committed& committed : *windows)
    if (auto handled = onWindow(committed); !handled) return handled;
  return {};
}

}  // namespace

std::expected<Result, FileTranscriptionError> transcribe(std::span<const float> samples, std::string jobKey,
                                                         const Qwen3WindowedTranscriber& with,
                                                         const std::optional<ASRTranscriptionCheckpoint>& resumingFrom,
                                                         std::function<bool()> shouldContinue, const OnWindow& onWindow,
                                                         const platform::Clock& clock) {
  auto job = Job::make(with, std::move(jobKey), std::int64_t(samples.size()), resumingFrom, std::move(shouldContinue), clock);
  if (!job) return std::unexpected(job.error());
  const std::int64_t start = (*job)->audioResumeFromSample();
  TAMSEL_CHECK(start >= 0 && start <= std::int64_t(samples.size()),
               "FileTranscription::transcribe: the resume sample lies outside the audio");
  if (auto ran = deliver((*job)->append(samples.subspan(std::size_t(start))), onWindow); !ran)
    return std::unexpected(ran.error());
  if (auto ran = deliver((*job)->finish(), onWindow); !ran) return std::unexpected(ran.error());
  return (*job)->result();
}

}  // namespace tamsel::engine::FileTranscription
