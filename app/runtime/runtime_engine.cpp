#include "app/runtime/runtime_engine.h"

#include <utility>

#include "app/runtime/runtime_snapshot.h"

namespace tamsel::app {

using platform::async::Async;

QwenRuntimeEngine::QwenRuntimeEngine(std::shared_ptr<engine::adapter::QwenEngine> engine) : engine_(std::move(engine)) {}

Async<void> QwenRuntimeEngine::setDownloadProgress(engine::adapter::QwenEngine::DownloadProgress handler) {
  auto setting = engine_->setDownloadProgress(std::move(handler));
  co_await setting;
}

Async<void> QwenRuntimeEngine::setPackActivityReport(engine::adapter::QwenEngine::PackActivityReport handler) {
  auto setting = engine_->setPackActivityReport(std::move(handler));
  co_await setting;
}

Async<std::expected<void, std::string>> QwenRuntimeEngine::loadModel() {
  auto loading = engine_->loadModel();
  auto loaded = co_await loading;
  if (!loaded && loaded.error().kind == engine::adapter::QwenEngineError::Kind::modelMissing)
    co_return std::unexpected(std::string(RuntimeModelState::missingText));
  if (!loaded) co_return std::unexpected(loaded.error().description());
  co_return std::expected<void, std::string>{};
}

}  // namespace tamsel::app
