#pragma once
// RuntimeEngine: the speech engine as the runtime singleton itself uses it at launch (the two report
// handlers and the launch load), with the engine behind it for the coordinator and the link service.
// QwenRuntimeEngine binds the application's QwenEngine; tests script the launch load.
#include <expected>
#include <memory>
#include <string>

#include "engine/adapter/qwen_engine.h"
#include "platform/async/async.h"

namespace tamsel::app {

class RuntimeEngine {
 public:
  virtual ~RuntimeEngine() = default;

  virtual platform::async::Async<void> setDownloadProgress(engine::adapter::QwenEngine::DownloadProgress handler) = 0;
  virtual platform::async::Async<void> setPackActivityReport(engine::adapter::QwenEngine::PackActivityReport handler) = 0;
  // Loads the chosen model; a failure by its description. Cancelling the caller cancels the load
  // where the load checks for it.
  virtual platform::async::Async<std::expected<void, std::string>> loadModel() = 0;
  // The speech engine the coordinator and the link service work with; none in a test double.
  virtual engine::adapter::QwenEngine* speechEngine() = 0;
};

class QwenRuntimeEngine final : public RuntimeEngine {
 public:
  explicit QwenRuntimeEngine(std::shared_ptr<engine::adapter::QwenEngine> engine);

  platform::async::Async<void> setDownloadProgress(engine::adapter::QwenEngine::DownloadProgress handler) override;
  platform::async::Async<void> setPackActivityReport(engine::adapter::QwenEngine::PackActivityReport handler) override;
  platform::async::Async<std::expected<void, std::string>> loadModel() override;
  engine::adapter::QwenEngine* speechEngine() override { return engine_.get(); }
  const std::shared_ptr<engine::adapter::QwenEngine>& sharedEngine() const { return engine_; }

 private:
  std::shared_ptr<engine::adapter::QwenEngine> engine_;
};

}  // namespace tamsel::app
