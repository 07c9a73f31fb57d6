#pragma once
// CoordinatorEngine: the speech engine as the resident coordinator loads and names its model. The
// sessions reach the same engine as their transcription service (Session::Services); this is only
// the model's side: its download reports, the load, the unload after a late load, the pack's id and the pack commands.
// Every call is awaited on the engine's own executor.
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "platform/async/async.h"

namespace tamsel::app::coordination {

class CoordinatorEngine {
 public:
  // A fraction and whether the download waits for the network; called wherever the engine reports.
  using DownloadProgress = std::function<void(double fraction, bool waitingForNetwork)>;

  virtual ~CoordinatorEngine() = default;
  // An empty function removes the one installed.
  virtual platform::async::Async<void> setDownloadProgress(DownloadProgress progress) = 0;
  // The chosen model with the engine's defaults; a failure by its description.
  virtual platform::async::Async<std::expected<void, std::string>> loadModel() = 0;
  virtual platform::async::Async<void> unloadModel() = 0;
  // None while no pack can be named.
  virtual platform::async::Async<std::optional<std::string>> activePackID() = 0;
  // The pack commands: answer the id in use; fail without a model or for another id.
  virtual platform::async::Async<std::expected<std::string, std::string>> setActivePack(std::optional<std::string> id) = 0;
  // Makes the chosen model the one in use (loading it first when none is loaded).
  virtual platform::async::Async<std::expected<std::optional<std::string>, std::string>> switchToChosenPack() = 0;
};

}  // namespace tamsel::app::coordination
