#include "link/jobs/file_transcription_job_engine.h"

#include <cmath>
#include <cstdio>
#include <variant>

#include "engine/captions/mlx_library.h"
#include "engine/file_transcription/hub_aligner.h"
#include "engine/file_transcription/qwen3_untimed_transcriber.h"
#include "engine/file_transcription/qwen3_windowed_transcriber.h"
#include "engine/file_transcription/transcription_checkpoint.h"
#include "engine/file_transcription/windowing_policy_identity.h"
#include "engine/packs/install/pack_installation.h"
#include "link/jobs/executor_hop.h"
#include "platform/async/sleep.h"
#include "platform/async/task.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::link {

namespace FT = engine::FileTranscription;
using platform::async::Async;

namespace {

FileJobEngineError failure(std::string message) { return {std::move(message), false}; }

protocol::MediaTime wireTime(const FT::MediaTime& time) { return protocol::MediaTime(time.value, time.timescale); }

protocol::ModelProvenance wireProvenance(const FT::ModelProvenance& model) {
  using Role = protocol::ModelProvenance::Role;
  return {model.role == FT::ASRModelRole::transcription ? Role::transcription : Role::alignment,
          model.packID,
          model.displayName,
          model.manifestSHA256,
          model.weightsSHA256,
          model.vocabularySHA256,
          model.decoderPrecision,
          model.encoderPrecision};
}

protocol::WindowAdvance wireAdvance(FT::ASRWindowAdvanceReason reason) {
  switch (reason) {
    case FT::ASRWindowAdvanceReason::committedWordEnd: return protocol::WindowAdvance::committedWordEnd;
    case FT::ASRWindowAdvanceReason::silentStride: return protocol::WindowAdvance::silentStride;
    case FT::ASRWindowAdvanceReason::forwardProgressFloor: return protocol::WindowAdvance::forwardProgressFloor;
    case FT::ASRWindowAdvanceReason::reachedEnd: return protocol::WindowAdvance::reachedEnd;
  }
  return protocol::WindowAdvance::committedWordEnd;
}

protocol::WindowResult wireWindow(const FT::Window& window) {
  protocol::WindowResult result;
  result.index = static_cast<std::uint32_t>(window.index);
  result.range = protocol::MediaTimeRange(wireTime(window.start), wireTime(window.end));
  if (window.language) result.language = protocol::Language{*window.language};
  result.text = window.text;
  result.tokens = window.tokens;
  for (const auto& word : window.words)
    result.words.push_back({static_cast<std::uint64_t>(word.wordIndex), word.text, wireTime(word.start), wireTime(word.end)});
  for (const auto& retimed : window.retimed)
    result.retimed.push_back({static_cast<std::uint64_t>(retimed.wordIndex), wireTime(retimed.start), wireTime(retimed.end)});
  result.advance = wireAdvance(window.advance);
  return result;
}

// Runs `work` on the shared pool; the caller resumes on its own executor (the job manager's actor).
// The work is a named function before the co_await: g++ 12 destroys some temporaries of a co_await
// expression twice.
template <class F>
auto onPool(F work) -> Async<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  std::function<T()> named = std::move(work);
  co_return co_await hop<T>(platform::async::Executor::pool(), std::move(named));
}

std::string secondsText(double seconds) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f seconds", seconds);
  return text;
}

}  // namespace

// --- Runs --------------------------------------------------------------------------------------------

class FileTranscriptionJobEngine::Run final : public FileJobRun {
 public:
  // The transcribe step: with the aligner for timed words, or the transcriber alone.
  using Step = std::variant<std::unique_ptr<FT::Qwen3WindowedTranscriber>, std::unique_ptr<FT::Qwen3UntimedTranscriber>>;

  Run(Step step, std::unique_ptr<FT::Job> job, protocol::JobProvenance provenance,
      std::weak_ptr<FileTranscriptionJobEngine> engine, std::function<void(const std::string&)> log)
      : step_(std::move(step)),
        job_(std::move(job)),
        provenance_(std::move(provenance)),
        engine_(std::move(engine)),
        log_(std::move(log)) {}
  ~Run() override { close(); }

  protocol::JobProvenance provenance() const override { return provenance_; }
  std::int64_t resumedAtWindow() const override { return job_->resumedAtWindow(); }
  std::int64_t audioResumeFromSample() const override { return job_->audioResumeFromSample(); }
  bool isComplete() const override { return job_->isComplete(); }
  Commits append(std::span<const float> samples) override { return commits(job_->append(samples)); }
  Commits finish() override { return commits(job_->finish()); }
  void close() override {
    {
      std::lock_guard lock(lock_);
      if (closed_) return;
      closed_ = true;
    }
    if (auto engine = engine_.lock()) engine->runClosed();
  }

 private:
  Commits commits(std::expected<std::vector<FT::Committed>, FT::FileTranscriptionError> committed) const {
    // A stop asked for by the job's continue predicate (a pause, a cancel, a pack swap) is the
    // manager's to settle, not a failure of the job.
    if (!committed)
      return std::unexpected(FileJobEngineError{committed.error().description(),
                                                committed.error().is<FT::FileTranscriptionError::cancelled>()});
    std::vector<FileJobCommit> out;
    for (const auto& c : *committed) {
      char line[256];
      std::snprintf(line, sizeof line, "JOBS engine: %s window %lld %.1f–%.1f s asr %.0f ms aligner %.0f ms",
                    c.checkpoint.identity.jobKey.c_str(), static_cast<long long>(c.window.index), c.window.start.seconds(),
                    c.window.end.seconds(), c.window.asrSeconds * 1000, c.window.alignerSeconds * 1000);
      if (log_) log_(line);
      auto checkpoint = c.checkpoint.encoded();
      if (!checkpoint) return std::unexpected(failure(checkpoint.error().description()));
      out.push_back({wireWindow(c.window), std::vector<std::uint8_t>(checkpoint->begin(), checkpoint->end()),
                     wireTime(c.committedThrough), resumeSample(c.audioResumeFrom)});
    }
    return out;
  }

  Step step_;  // the job runs over it
  std::unique_ptr<FT::Job> job_;
  const protocol::JobProvenance provenance_;
  const std::weak_ptr<FileTranscriptionJobEngine> engine_;
  const std::function<void(const std::string&)> log_;
  std::mutex lock_;
  bool closed_ = false;
};

// --- The engine --------------------------------------------------------------------------------------

FT::ASRWindowScheduler FileTranscriptionJobEngine::scheduler() {
  return {.windowSeconds = 20.0, .redecodedTailTokens = 8, .forcedTeacherPrefixTokens = 16,
          .silentWindowStrideSeconds = 15.0, .minimumMeanAdvanceSeconds = 1.0};
}

std::string FileTranscriptionJobEngine::engineBuild() {
  const auto& core = engine::MLXLibrary::coreVersion();
  return "MLXQwen3 FileTranscription (" + std::string(FT::WindowingPolicyIdentity::version) + "); MLX core " +
         core.value_or("?");
}

std::int64_t FileTranscriptionJobEngine::resumeSample(const FT::MediaTime& time) {
  return static_cast<std::int64_t>(std::round(time.seconds() * 16000.0));
}

FileTranscriptionJobEngine::AlignerSource FileTranscriptionJobEngine::hubAligner(std::filesystem::path packsRoot) {
  return [packsRoot = std::move(packsRoot)]() -> Async<std::expected<FT::ModelSource, std::string>> {
    co_return FT::HubAligner::source(packsRoot);
  };
}

std::shared_ptr<FileTranscriptionJobEngine> FileTranscriptionJobEngine::make(Config config) {
  return std::make_shared<FileTranscriptionJobEngine>(std::move(config));
}

FileTranscriptionJobEngine::FileTranscriptionJobEngine(Config config)
    : config_(std::move(config)), closedAt_(config_.clock.now()) {}

FileTranscriptionJobEngine::~FileTranscriptionJobEngine() {
  for (const auto& task : idleTasks_) task.cancel();
}

void FileTranscriptionJobEngine::waitForIdleTasks() {
  std::vector<platform::async::Task<void>> tasks;
  {
    std::lock_guard lock(lock_);
    tasks = idleTasks_;
  }
  for (const auto& task : tasks) task.wait();
}

void FileTranscriptionJobEngine::stop() {
  {
    std::lock_guard lock(lock_);
    for (const auto& task : idleTasks_) task.cancel();
  }
  waitForIdleTasks();
}

bool FileTranscriptionJobEngine::alignerLoaded() const {
  std::lock_guard lock(lock_);
  return aligner_ != nullptr;
}

bool FileTranscriptionJobEngine::transcriberLoaded() const {
  std::lock_guard lock(lock_);
  return transcriber_.has_value();
}

std::int64_t FileTranscriptionJobEngine::activeRuns() const {
  std::lock_guard lock(lock_);
  return activeRuns_;
}

Async<std::expected<FileTranscriptionJobEngine::Transcriber, std::string>> FileTranscriptionJobEngine::transcriberFor(
    const Towers& towers) {
  {
    std::lock_guard lock(lock_);
    if (transcriber_ && transcriber_->first == towers.asr) co_return transcriber_->second;
  }
  auto made = co_await onPool([&] { return FT::Models::transcriberSharing(*towers.asr, towers.source); });
  if (!made) co_return std::unexpected(made.error().description());
  auto transcriber = std::make_shared<FT::Qwen3Transcriber>(std::move(*made));
  {
    std::lock_guard lock(lock_);
    transcriber_.emplace(towers.asr, transcriber);
  }
  const auto& provenance = transcriber->provenance();
  if (config_.log)
    config_.log("JOBS engine: transcriber on the loaded towers " + provenance.identity() + " (" +
                provenance.decoderPrecision + ")");
  co_return transcriber;
}

Async<std::expected<FileTranscriptionJobEngine::Aligner, std::string>> FileTranscriptionJobEngine::loadedAligner() {
  {
    std::lock_guard lock(lock_);
    if (aligner_) co_return aligner_;
  }
  auto source = co_await config_.aligner();
  if (!source) co_return std::unexpected(source.error());
  const auto started = config_.clock.now();
  auto loaded = co_await onPool([&] { return config_.gate.background([&] { return FT::Models::loadAligner(*source); }); });
  if (!loaded) co_return std::unexpected(loaded.error().description());
  auto aligner = std::make_shared<FT::Qwen3Aligner>(std::move(*loaded));
  {
    std::lock_guard lock(lock_);
    aligner_ = aligner;
  }
  const double seconds = std::chrono::duration<double>(config_.clock.now() - started).count();
  if (config_.log)
    config_.log("JOBS engine: aligner " + aligner->provenance().identity() + " loaded in " + secondsText(seconds));
  co_return aligner;
}

Async<std::expected<std::shared_ptr<FileJobRun>, FileJobEngineError>> FileTranscriptionJobEngine::makeRun(FileJobSetup setup) {
  // Plain text needs no word times: such a job runs on the transcriber alone and never asks for the aligner.
  const bool timed = setup.request.words == protocol::JobWords::aligned;
  auto towers = co_await config_.towers();
  if (!towers) {
    if (!timed) co_return std::unexpected(failure(towers.error()));
    // A missing aligner is said with the missing speech model, so that one answer names all there is to get.
    auto aligner = co_await config_.aligner();
    co_return std::unexpected(failure(aligner ? towers.error() : towers.error() + "; " + aligner.error()));
  }
  auto transcriber = co_await transcriberFor(*towers);
  if (!transcriber) co_return std::unexpected(failure(transcriber.error()));

  // Every model call is background work of the gate; dictation that arrives meanwhile gets the model
  // between two decoder tokens.
  FT::Qwen3WindowedTranscriber::ModelCall modelCall = [&gate = config_.gate, preempted = setup.preempted,
                                                       model = *transcriber](const FT::Qwen3WindowedTranscriber::Body& body) {
    const auto tell = [preempted](bool on) {
      if (preempted) preempted(on);
    };
    const bool pending = gate.interactivePending();
    if (pending) tell(true);
    model->betweenTokens = [&gate, tell] {
      if (!gate.interactivePending()) return;
      tell(true);
      gate.yieldToInteractive();
      tell(false);
    };
    double waited = 0;
    auto result = gate.background(waited, [&] {
      if (pending) tell(false);
      return body();
    });
    // The transcriber is shared with later runs: the hook goes with this call.
    model->betweenTokens = nullptr;
    return result;
  };

  std::optional<FT::ASRTranscriptionCheckpoint> checkpoint;
  if (setup.checkpoint) {
    const std::string text(setup.checkpoint->begin(), setup.checkpoint->end());
    auto decoded = protocol::decodeText<FT::ASRTranscriptionCheckpoint>(text);
    if (!decoded) co_return std::unexpected(failure("the job's checkpoint does not decode: " + decoded.error().description()));
    checkpoint = std::move(*decoded);
  }
  const std::string jobKey = setup.job.rawValue.uuidString();
  Run::Step step;
  std::expected<std::unique_ptr<FT::Job>, FT::FileTranscriptionError> job;
  if (timed) {
    auto aligner = co_await loadedAligner();
    if (!aligner) co_return std::unexpected(failure(aligner.error()));
    auto windowed = std::make_unique<FT::Qwen3WindowedTranscriber>(FT::Models{*transcriber, *aligner}, scheduler(),
                                                                   config_.clock);
    windowed->modelCall = std::move(modelCall);
    job = FT::Job::make(*windowed, jobKey, setup.totalSamples, checkpoint, setup.shouldContinue, config_.clock);
    step = std::move(windowed);
  } else {
    auto untimed = std::make_unique<FT::Qwen3UntimedTranscriber>(*transcriber, config_.clock);
    untimed->modelCall = std::move(modelCall);
    FT::Job::WindowFunction window = [&untimed = *untimed](const FT::ASRWindowRequest& request, std::span<const float> samples) {
      return untimed.transcribeWindow(request, samples);
    };
    job = FT::Job::make(scheduler(), untimed->models(), std::move(window), jobKey, setup.totalSamples, checkpoint,
                        setup.shouldContinue, config_.clock);
    step = std::move(untimed);
  }
  if (!job) co_return std::unexpected(failure(job.error().description()));
  {
    std::lock_guard lock(lock_);
    activeRuns_ += 1;
  }
  protocol::JobProvenance provenance;
  for (const auto& model : (*job)->models()) provenance.models.push_back(wireProvenance(model));
  provenance.windowingPolicy = (*job)->provenance().windowingPolicy;
  provenance.serverBuild = config_.serverBuild;
  provenance.engineBuild = engineBuild();
  co_return std::make_shared<Run>(std::move(step), std::move(*job), std::move(provenance), weak_from_this(), config_.log);
}

void FileTranscriptionJobEngine::runClosed() {
  std::lock_guard lock(lock_);
  activeRuns_ -= 1;
  closedAt_ = config_.clock.now();
  if (activeRuns_ > 0) return;
  // Finished tasks are let go; the new one unloads the aligner once `idle` passes without a run.
  std::erase_if(idleTasks_, [](const auto& task) { return task.isFinished(); });
  idleTasks_.push_back(platform::async::spawn(
      platform::async::Executor::pool(),
      [weak = weak_from_this(), closed = closedAt_, idle = config_.idle, &clock = config_.clock]() -> Async<void> {
        (void)co_await platform::async::SleepAwaiter(clock, closed + idle);
        if (auto engine = weak.lock()) engine->unloadIfIdle(closed);
      }));
}

void FileTranscriptionJobEngine::unloadIfIdle(platform::Clock::Instant closed) {
  {
    std::lock_guard lock(lock_);
    if (activeRuns_ != 0 || closedAt_ != closed || !aligner_) return;
    aligner_.reset();
    transcriber_.reset();
  }
  if (config_.log)
    config_.log("JOBS engine: aligner unloaded (no job for " +
                secondsText(std::chrono::duration<double>(config_.idle).count()) + ")");
}

void FileTranscriptionJobEngine::releaseModel() {
  bool held = false;
  {
    std::lock_guard lock(lock_);
    held = transcriber_.has_value();
    transcriber_.reset();
  }
  if (held && config_.log) config_.log("JOBS engine: transcriber on the old towers dropped (the app is swapping packs)");
}

}  // namespace tamsel::link
