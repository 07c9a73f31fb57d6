#pragma once
// FileTranscriptionJobEngine: the job manager's engine over the windowed file transcriber. A run is
// one resumable job; every committed window comes back as a FileJobCommit (the protocol's window,
// the checkpoint as sorted-key JSON, the committed-through time and the audio resume sample). A run
// whose request wants no timed words (JobWords::none: plain text) runs on the transcriber alone
// (engine/file_transcription/qwen3_untimed_transcriber.h) and never asks for the aligner; a timed one
// fails at once, in the aligner source's words, while the aligner is missing.
//
// It keeps the two models between runs: the transcriber, built over the whole-clip recogniser the
// speech engine has loaded (rebuilt when the recogniser object changes, dropped by releaseModel),
// and the forced aligner, loaded from its own pack and dropped again `idle` after the last run
// closed. Every model call of a run is background work of the model gate and yields to dictation
// between decoder tokens.
//
// Threads: one lock guards the cache and the run count; model building and loading run on the
// shared pool with the caller suspended; append and finish run on the caller's thread (the manager's
// engine queue); the idle unload is a task that sleeps on the engine's clock.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/file_transcription/job.h"
#include "engine/file_transcription/model_source.h"
#include "engine/file_transcription/models.h"
#include "engine/offline/offline_asr.h"
#include "engine/packs/registry/pack_registry.h"
#include "engine/streaming/model_gate.h"
#include "link/jobs/file_job_engine.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"

namespace tamsel::link {

class FileTranscriptionJobEngine final : public FileJobEngine,
                                         public std::enable_shared_from_this<FileTranscriptionJobEngine> {
 public:
  // The recogniser the speech engine has loaded and where its model came from.
  struct Towers {
    std::shared_ptr<engine::OfflineASR> asr;
    engine::FileTranscription::ModelSource source;
  };
  using TowersSource = std::function<platform::async::Async<std::expected<Towers, std::string>>()>;
  using AlignerSource =
      std::function<platform::async::Async<std::expected<engine::FileTranscription::ModelSource, std::string>>()>;

  struct Config {
    TowersSource towers;
    AlignerSource aligner;
    engine::ModelGate& gate;
    std::string serverBuild;
    platform::Clock::Duration idle = alignerIdle;
    std::function<void(const std::string&)> log;
    platform::Clock& clock = platform::Clock::monotonic();  // the idle unload and the jobs' step times
  };

  static constexpr platform::Clock::Duration alignerIdle = std::chrono::seconds(600);
  static constexpr std::int64_t windowSampleCount = 320000;
  static constexpr std::int64_t typicalAdvanceSampleCount = 208000;
  // The windowing every run uses.
  static engine::FileTranscription::ASRWindowScheduler scheduler();
  // "MLXQwen3 FileTranscription (<windowing policy version>); MLX core <version or ?>".
  static std::string engineBuild();
  // The program's aligner source: the hub's forced aligner (engine/file_transcription/hub_aligner.h),
  // its pack installed under `packsRoot` or its snapshot in the hub cache, looked up each time it is
  // asked; without a snapshot it fails at once, saying which command gets it.
  static AlignerSource hubAligner(std::filesystem::path packsRoot);
  // Seconds × 16000 in double precision, rounded to the nearest sample, halves away from zero.
  static std::int64_t resumeSample(const engine::FileTranscription::MediaTime& time);

  static std::shared_ptr<FileTranscriptionJobEngine> make(Config config);
  explicit FileTranscriptionJobEngine(Config config);
  ~FileTranscriptionJobEngine() override;

  platform::async::Async<std::expected<std::shared_ptr<FileJobRun>, FileJobEngineError>> makeRun(
      FileJobSetup setup) override;
  std::int64_t windowSamples() const override { return windowSampleCount; }
  std::int64_t typicalAdvanceSamples() const override { return typicalAdvanceSampleCount; }
  void releaseModel() override;

  bool alignerLoaded() const;
  bool transcriberLoaded() const;
  std::int64_t activeRuns() const;
  // Returns once every idle-unload task started so far has ended.
  void waitForIdleTasks();
  // Cancels the idle-unload tasks and waits for them (the link service's stop; tests before their
  // clock goes). The models stay as they are.
  void stop();

 private:
  class Run;
  using Transcriber = std::shared_ptr<engine::FileTranscription::Qwen3Transcriber>;
  using Aligner = std::shared_ptr<engine::FileTranscription::Qwen3Aligner>;

  platform::async::Async<std::expected<Transcriber, std::string>> transcriberFor(const Towers& towers);
  platform::async::Async<std::expected<Aligner, std::string>> loadedAligner();
  void runClosed();
  void unloadIfIdle(platform::Clock::Instant closed);

  Config config_;
  mutable std::mutex lock_;
  std::optional<std::pair<std::shared_ptr<engine::OfflineASR>, Transcriber>> transcriber_;
  Aligner aligner_;
  std::int64_t activeRuns_ = 0;
  platform::Clock::Instant closedAt_;
  std::vector<platform::async::Task<void>> idleTasks_;
};

}  // namespace tamsel::link
