#pragma once
// QwenCoordinatorEngine: the model's side of the runtime's speech engine, as the resident
// coordinator loads and names its model. The download reports and the load go through the runtime
// engine (its error text included); the unload, the pack's id and the pack commands go to the
// QwenEngine behind it.
#include "app/coordination/coordinator_engine.h"
#include "app/runtime/runtime_engine.h"

namespace tamsel::app {

class QwenCoordinatorEngine final : public coordination::CoordinatorEngine {
 public:
  // `engine` has a speech engine (the program's QwenRuntimeEngine) and outlives this value.
  explicit QwenCoordinatorEngine(RuntimeEngine& engine);

  platform::async::Async<void> setDownloadProgress(DownloadProgress progress) override;
  platform::async::Async<std::expected<void, std::string>> loadModel() override;
  platform::async::Async<void> unloadModel() override;
  platform::async::Async<std::optional<std::string>> activePackID() override;
  platform::async::Async<std::expected<std::string, std::string>> setActivePack(std::optional<std::string> id) override;
  platform::async::Async<std::expected<std::optional<std::string>, std::string>> switchToChosenPack() override;

 private:
  RuntimeEngine& runtime_;
  engine::adapter::QwenEngine& speech_;
};

}  // namespace tamsel::app
