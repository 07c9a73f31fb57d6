#include "app/app/qwen_coordinator_engine.h"

#include <utility>

#include "platform/base/check.h"

namespace tamsel::app {

using platform::async::Async;

namespace {
engine::adapter::QwenEngine& speechOf(RuntimeEngine& engine) {
  auto* speech = engine.speechEngine();
  TAMSEL_CHECK(speech != nullptr, "the coordinator's engine needs the runtime's speech engine");
  return *speech;
}
}  // namespace

QwenCoordinatorEngine::QwenCoordinatorEngine(RuntimeEngine& engine) : runtime_(engine), speech_(speechOf(engine)) {}

Async<void> QwenCoordinatorEngine::setDownloadProgress(DownloadProgress progress) {
  auto setting = runtime_.setDownloadProgress(std::move(progress));
  co_await setting;
}

Async<std::expected<void, std::string>> QwenCoordinatorEngine::loadModel() {
  auto loading = runtime_.loadModel();
  co_return co_await loading;
}

Async<void> QwenCoordinatorEngine::unloadModel() {
  auto unloading = speech_.unloadModel();
  co_await unloading;
}

Async<std::optional<std::string>> QwenCoordinatorEngine::activePackID() {
  auto asking = speech_.activePackID();
  co_return co_await asking;
}

Async<std::expected<std::string, std::string>> QwenCoordinatorEngine::setActivePack(std::optional<std::string> id) {
  auto setting = speech_.setActivePack(std::move(id));
  auto result = co_await setting;
  if (!result) co_return std::unexpected(result.error().description());
  co_return *result;
}

Async<std::expected<std::optional<std::string>, std::string>> QwenCoordinatorEngine::switchToChosenPack() {
  auto switching = speech_.switchToChosenPack();
  auto result = co_await switching;
  if (!result) co_return std::unexpected(result.error().description());
  co_return *result;
}

}  // namespace tamsel::app
