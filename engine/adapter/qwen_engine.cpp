// QwenEngine: construction, the environment the application gives it, and its reports (download
// progress, pack activity, the final-text hook).
#include "engine/adapter/qwen_engine.h"

#include <utility>

#include "engine/adapter/qwen_engine_records.h"
#include "engine/captions/translation_adapter_store.h"
#include "engine/log/engine_log.h"
#include "engine/streaming/model_gate.h"

namespace tamsel::engine::adapter {

using platform::async::Async;

QwenEngine::QwenEngine(QwenEngineEnvironment environment)
    : Actor("org.tamsel.qwen-engine"),
      environment_(std::move(environment)),
      translationAdapters_(std::make_shared<TranslationAdapterStore>(
          environment_.translationAdaptersRoot.empty() ? translationAdaptersRoot() : environment_.translationAdaptersRoot,
          TranslationAdapterCatalog::entries(), environment_.network,
          [](const std::string& line) { QwenEngineSettings::log(line); })) {
  EngineLog::setSink([](const std::string& line) { QwenEngineSettings::log(line); });
}

const std::filesystem::path& QwenEngine::translationAdaptersRoot() { return QwenEngineSettings::translationAdaptersRoot(); }

QwenEngineEnvironment QwenEngine::environmentFor(std::string_view defaultsSuiteName, platform::Clock& clock, bool canary) {
  auto suite = platform::UserDefaults::open(defaultsSuiteName, clock);
  QwenEngineEnvironment environment{.defaults = suite ? *suite : nullptr, .clock = clock, .gate = ModelGate::shared()};
  environment.packsRoot = QwenEngineSettings::packsRoot();
  environment.dictationAdaptersRoot = QwenEngineSettings::dictationAdaptersRoot();
  environment.translationAdaptersRoot = QwenEngineSettings::translationAdaptersRoot();
  environment.canary = canary;
  return environment;
}

QwenEngine::~QwenEngine() {
  for (std::size_t open = sessions_.size(); open > 0; --open) environment_.gate.endInteractive();
}

// --- Reports ---------------------------------------------------------------------------------------

Async<void> QwenEngine::setDownloadProgress(DownloadProgress handler) {
  co_await enter();
  std::lock_guard lock(reportMutex_);
  downloadProgress_ = std::move(handler);
}

Async<void> QwenEngine::setPackActivityReport(PackActivityReport handler) {
  co_await enter();
  std::lock_guard lock(reportMutex_);
  packActivityReport_ = std::move(handler);
}

Async<void> QwenEngine::setFinalTextHook(FinalTextHook hook) {
  co_await enter();
  finalTextHook_ = std::move(hook);
}

std::optional<PackActivity> QwenEngine::lastPackActivity() const {
  std::lock_guard lock(reportMutex_);
  return lastActivity_;
}

void QwenEngine::reportActivity(std::optional<PackActivity> activity) {
  PackActivityReport report;
  {
    std::lock_guard lock(reportMutex_);
    lastActivity_ = activity;
    report = packActivityReport_;
  }
  if (report) report(activity);
}

void QwenEngine::reportDownload(double fraction, bool waiting) {
  DownloadProgress progress;
  {
    std::lock_guard lock(reportMutex_);
    const int percent = int(std::clamp(fraction, 0.0, 1.0) * 100);
    if (lastPercent_ == percent && lastWaiting_ == waiting) return;
    lastPercent_ = percent;
    lastWaiting_ = waiting;
    progress = downloadProgress_;
  }
  if (progress) progress(fraction, waiting);
}

}  // namespace tamsel::engine::adapter
