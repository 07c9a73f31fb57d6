// QwenEngine: loading the chosen model (a registry pack, a pack folder or the checkpoint of the model
// cache), joining and cancelling loads, swapping and unloading, and what it tells about the loaded model.
#include "engine/adapter/qwen_engine.h"

#include <iostream>
#include <utility>

#include "engine/adapter/engine_state.h"
#include "engine/adapter/qwen_engine_records.h"
#include "engine/packs/install/pack_installation.h"
#include "engine/streaming/inference_service.h"
#include "mx/core/system_info.h"
#include "platform/async/cancellation.h"

namespace tamsel::engine::adapter {

using platform::async::Async;

namespace {

template <class T>
Async<T> valueOf(platform::async::Task<T> task) {
  co_return co_await task.value();
}

QwenEngineError cancelledError() { return QwenEngineError::make(QwenEngineError::Kind::cancelled, "cancelled"); }

}  // namespace

// --- Loading, swapping, unloading ------------------------------------------------------------------

// Where its user looks; the application runs on without a model. `what` names the source: "pack
// <folder>", "registry <id>", "checkpoint".
QwenEngineError QwenEngine::loadFailed(const std::string& what, std::string text) {
  std::string line = "ENGINE: " + what + " did not load: " + text;
  if (line != lastFailure_) {
    QwenEngineSettings::log(line);
    std::cerr << line << std::endl;
    lastFailure_ = std::move(line);
  }
  return QwenEngineError::make(QwenEngineError::Kind::loadFailed, std::move(text));
}

Async<std::expected<void, QwenEngineError>> QwenEngine::loadModel() {
  co_await enter();
  // A swap loads the model itself; a second load beside it would make a second service.
  while (swapping_) {
    co_await platform::async::withCheckedContinuation<void>(
        [this](platform::async::CheckedContinuation<void> resume) { swapEnded_.add(std::move(resume)); });
  }
  if (inference_) co_return LoadResult{};
  if (!loadTask_) {
    const ModelSource source = chosenSource();
    loadTask_ = platform::async::spawn(executor(), [this, source]() -> Async<LoadResult> {
      LoadResult result = co_await performLoad(source, false);
      co_await enter();
      loadTask_.reset();
      if (!result) reportActivity(std::nullopt);
      co_return result;
    });
  }
  const platform::async::Task<LoadResult> task = *loadTask_;
  std::function<void()> cancelLoad = [task] { task.cancel(); };  // named: see performLoad
  co_return co_await platform::async::withCancellationHandler(valueOf(task), std::move(cancelLoad));
}

Async<std::expected<void, QwenEngineError>> QwenEngine::performLoad(ModelSource source, bool replacing) {
  co_await enter();
  platform::UserDefaults* defaults = environment_.defaults.get();
  QwenEngineSettings::log("ENGINE: loading " + source.description());
  const mx::SystemInfo compute = mx::system_info();
  QwenEngineSettings::log("ENGINE: mx " + compute.kernel_path + " kernels, " + std::to_string(compute.threads) +
                          " threads (" + compute.threads_origin + "); " + compute.blas_kernel());
  InferenceService::setCacheLimit(QwenEngineSettings::cacheLimitMB(defaults) << 20);

  auto loaded = std::make_unique<Loaded>();
  loaded->source = source;
  InferenceService::LoadOptions options;
  if (auto* pack = std::get_if<ModelSource::LocalPack>(&source.kind)) {
    options.pack = pack->folder;
    loaded->folder = pack->folder;
    loaded->identity = PackIdentity::read(pack->folder, std::nullopt, false);
  } else if (auto* registry = std::get_if<ModelSource::Registry>(&source.kind)) {
    if (!environment_.network) co_return std::unexpected(loadFailed(source.description(), "no network for the pack registry"));
    // The packs root is made private (0700) when the engine is the first to need it; one that exists
    // is left as it is.
    if (std::error_code ignored; !std::filesystem::exists(environment_.packsRoot, ignored)) {
      if (auto made = platform::ensurePrivateFolder(environment_.packsRoot); !made)
        co_return std::unexpected(loadFailed(source.description(), made.error().description()));
    }
    const std::string title = registry->id.value_or("the default pack");
    reportActivity(PackActivity{title, PackActivity::Downloading{0}, replacing});
    // Named, not temporaries of the co_await expression (GCC 12 destroys those twice).
    MLXPackStore::WaitingCallback waiting = [this, title, replacing](bool waitingForNetwork) {
      const double fraction = [&] {
        std::lock_guard lock(reportMutex_);
        return lastPercent_.value_or(0) / 100.0;
      }();
      reportDownload(fraction, waitingForNetwork);
      reportActivity(PackActivity{title,
                                  waitingForNetwork ? PackActivity::Phase(PackActivity::WaitingForNetwork{fraction})
                                                    : PackActivity::Phase(PackActivity::Downloading{fraction}),
                                  replacing});
    };
    MLXPackStore::ProgressCallback progress = [this](double fraction) { reportDownload(fraction, false); };
    const std::optional<std::string> id = registry->id;
    auto installed = co_await MLXPackStore::ensurePack(*environment_.network, id, MLXPackStore::Platform::macos,
                                                       environment_.packsRoot, MLXPackStore::Runtime::mlx, std::nullopt,
                                                       false, waiting, progress);
    if (!installed) {
      const std::string text = MLXPackStore::description(installed.error());
      reportActivity(PackActivity{title, PackActivity::Failed{text}, replacing});
      co_return std::unexpected(loadFailed(source.description(), text));
    }
    options.pack = installed->dir;
    options.timingHeadFile = installed->timingHeadFile;
    loaded->folder = installed->dir;
    loaded->registryPack = installed->pack;
    loaded->identity = PackIdentity::read(installed->dir, installed->pack.id, false);
  } else {
    const CheckpointSource checkpoint = QwenEngineSettings::checkpoint(defaults);
    options.decoderWeights = checkpoint.weights;
    options.decoderQuant = checkpoint.decoderQuant.value_or(DecoderQuantization::shipping);
    options.encoderQuant = checkpoint.encoder;
    options.checkpointRepository = checkpoint.repository;
  }
  if (platform::async::isCancelled()) co_return std::unexpected(cancelledError());

  if (environment_.willConstructService) environment_.willConstructService();
  // Constructing the service is model work, so it waits for a background batch that is running.
  auto service = environment_.gate.interactive([&] { return InferenceService::load(options, environment_.clock); });
  if (!service) {
    const std::string what = loaded->folder ? "pack " + loaded->folder->string() : source.description();
    QwenEngineError failed = loadFailed(what, description(service.error()));
    // Told apart so that the application can lead to a download instead of offering a retry.
    const auto* inference = std::get_if<InferenceError>(&service.error());
    if (inference && inference->kind == InferenceError::Kind::modelNotFound) failed.kind = QwenEngineError::Kind::modelMissing;
    co_return std::unexpected(std::move(failed));
  }
  // A cancelled load leaves nothing behind: the service made meanwhile is dropped here.
  if (platform::async::isCancelled()) co_return std::unexpected(cancelledError());

  InferenceService& made = **service;
  // The service's own load lines (memory, what it loaded), which it writes to standard error, in the log too.
  for (std::size_t at = 0, end; at < made.loadReport().size(); at = end + 1) {
    end = made.loadReport().find('\n', at);
    if (end == std::string::npos) end = made.loadReport().size();
    if (end > at) QwenEngineSettings::log(made.loadReport().substr(at, end - at));
  }
  made.modFence = loaded->identity;
  if (!QwenEngineSettings::draftHeadEnabled(defaults)) made.draftHead.reset();
  loaded->pauseRows = made.pauseRows;
  if (!QwenEngineSettings::pauseRowsEnabled(defaults, environment_.canary)) made.pauseRows.reset();
  if (environment_.didConstructService) environment_.didConstructService(made);

  inference_ = std::move(*service);
  QwenEngineState::loadedPackState().set(loaded->folder);
  QwenEngineState::registryPackState().set(loaded->registryPack);
  QwenEngineState::pauseFloorState().set(loaded->folder && loaded->pauseRows ? std::optional<int64_t>(loaded->pauseRows->floorMs)
                                                                              : std::nullopt);
  const auto generator = QwenEngineSettings::leftContextGeneratorPath(defaults, environment_.packsRoot);
  QwenEngineState::leftContextSupportState().set(
      std::filesystem::exists(generator) ? std::nullopt
                                         : std::optional<std::string>("no context-row generator at " + generator.string()));
  if (loaded->identity) {
    QwenEngineState::packIdentityState().set(loaded->identity);
    QwenEngineSettings::log("MODS: loaded pack " + loaded->identity->description());
  } else {
    QwenEngineState::packIdentityState().set(std::nullopt);
  }
  loaded_ = std::move(loaded);
  lastFailure_.reset();
  QwenEngineSettings::log("ENGINE: loaded " + packLabel().value_or(""));
  reportActivity(std::nullopt);
  startPrimerWarmUp();
  co_return LoadResult{};
}

void QwenEngine::dropModel() {
  if (loadTask_) loadTask_->cancel();
  for (auto& [id, session] : sessions_) endSession(id, session);
  sessions_.clear();
  sessionsEnded_.resumeAll();
  streamingCaptions_.reset();
  sharedOffline_.reset();
  inference_.reset();
  loaded_.reset();
  QwenEngineState::clear();
}

Async<void> QwenEngine::unloadModel() {
  co_await enter();
  dropModel();
}

Async<std::optional<std::string>> QwenEngine::activePackID() {
  co_await enter();
  if (!inference_) co_return std::nullopt;
  co_return packLabel();
}

Async<std::expected<std::string, QwenEngineError>> QwenEngine::setActivePack(std::optional<std::string> id) {
  const auto active = co_await activePackID();
  if (!active) co_return std::unexpected(QwenEngineError::modelNotReadyError());
  if (!id || *id == *active) co_return *active;
  co_return std::unexpected(
      QwenEngineError::make(QwenEngineError::Kind::packNotFound, "MLX Qwen pack not found: " + *id));
}

Async<std::expected<std::optional<std::string>, QwenEngineError>> QwenEngine::switchToChosenPack() {
  co_await enter();
  if (!inference_) {
    auto loadedNow = co_await loadModel();
    if (!loadedNow) co_return std::unexpected(loadedNow.error());
  }
  if (swapTask_) swapTask_->cancel();
  const std::uint64_t generation = ++swapGeneration_;
  auto task = platform::async::spawn(executor(), performSwap(generation));
  swapTask_ = task;
  auto result = co_await valueOf(task);
  if (!result) co_return std::unexpected(result.error());
  co_return co_await activePackID();
}

Async<std::expected<void, QwenEngineError>> QwenEngine::performSwap(std::uint64_t generation) {
  co_await enter();
  const ModelSource source = chosenSource();
  if (loaded_ && loaded_->source == source) co_return LoadResult{};
  swapping_ = true;
  auto settle = [this, generation] {
    if (generation != swapGeneration_) return;  // a later switch carries on
    swapping_ = false;
    swapEnded_.resumeAll();
  };
  reportActivity(PackActivity{source.description(), PackActivity::Switching{}, true});
  // Running dictations finish on the model they started with.
  while (!sessions_.empty()) {
    co_await platform::async::withCheckedContinuation<void>(
        [this](platform::async::CheckedContinuation<void> resume) { sessionsEnded_.add(std::move(resume)); });
  }
  if (platform::async::isCancelled() || generation != swapGeneration_) {
    settle();
    co_return std::unexpected(cancelledError());
  }
  for (auto& holder : holders_) co_await holder.release();
  environment_.gate.interactive([this] {
    dropModel();
    return 0;
  });
  QwenEngineState::liveCaptionState().set(nullptr);
  LoadResult result = co_await performLoad(source, true);
  if (!result) reportActivity(std::nullopt);
  for (auto& holder : holders_) co_await holder.resume();
  settle();
  co_return result;
}

std::string QwenEngine::ModelAbsence::description() const {
  if (notDownloaded)
    return "The speech model (" + repository + ") is not downloaded yet: get it with \"Tamsel model fetch\"";
  return "The speech model did not load" + (failure ? " (" + *failure + ")" : std::string()) +
         ": get one with \"Tamsel model fetch\", or use a model folder with \"Tamsel model use DIR\"";
}

Async<std::optional<QwenEngine::ModelAbsence>> QwenEngine::modelAbsence() {
  co_await enter();
  if (inference_ || loadTask_ || swapping_) co_return std::nullopt;
  ModelAbsence absence;
  if (std::holds_alternative<ModelSource::Checkpoint>(chosenSource().kind)) {
    absence.repository = QwenEngineSettings::checkpoint(environment_.defaults.get()).repository;
    absence.notDownloaded = !resolveHFCachePath(absence.repository).has_value();
  }
  if (lastFailure_) absence.failure = lastFailure_->starts_with("ENGINE: ") ? lastFailure_->substr(8) : *lastFailure_;
  if (!absence.notDownloaded && !absence.failure) co_return std::nullopt;
  co_return absence;
}

Async<bool> QwenEngine::swapping() {
  co_await enter();
  co_return swapping_;
}

Async<void> QwenEngine::waitForSwap() {
  co_await enter();
  while (swapping_) {
    co_await platform::async::withCheckedContinuation<void>(
        [this](platform::async::CheckedContinuation<void> resume) { swapEnded_.add(std::move(resume)); });
  }
}

Async<void> QwenEngine::addHolder(SwapHolder holder) {
  co_await enter();
  holders_.push_back(std::move(holder));
}

Async<std::size_t> QwenEngine::openSessions() {
  co_await enter();
  co_return sessions_.size();
}

ModelSource QwenEngine::chosenSource() const {
  ModelSource source = QwenEngineSettings::modelSource(environment_.defaults.get());
  const auto* registry = std::get_if<ModelSource::Registry>(&source.kind);
  if (registry && !registry->id && !environment_.network) return {ModelSource::Checkpoint{}};
  return source;
}

std::optional<std::string> QwenEngine::packLabel() const {
  if (!loaded_) return std::nullopt;
  if (loaded_->registryPack) return loaded_->registryPack->id;
  if (loaded_->folder) return loaded_->folder->filename().string();
  return std::string("checkpoint");
}

Async<std::optional<QwenEngine::StatsModel>> QwenEngine::statsModel() {
  co_await enter();
  if (!inference_ || !loaded_) co_return std::nullopt;
  StatsModel model;
  TamselStats::Pack& pack = model.pack;
  if (const auto& registry = loaded_->registryPack) {
    pack.id = registry->id;
    pack.name = registry->name;
    pack.base = registry->base;
    pack.registryQuant = registry->quant;
    pack.status = registry->status;
    pack.sizeMB = registry->sizeMB;
  } else if (loaded_->folder) {
    pack.name = loaded_->folder->filename().string();
  }
  if (loaded_->folder) pack.path = loaded_->folder->string();
  pack.decoderQuant = inference_->decoderQuant().description();
  if (const auto& encoder = inference_->encoderQuant()) pack.encoderQuant = encoder->description();
  model.draftHead = inference_->draftHead != nullptr;
  model.timingHead = inference_->timingHead != nullptr || (sharedOffline_ && sharedOffline_->timingHead);
  co_return model;
}

}  // namespace tamsel::engine::adapter
