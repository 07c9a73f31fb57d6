#include "engine/adapter/engine_state.h"

namespace tamsel::engine::adapter::QwenEngineState {

// Each cell is made on first use and never freed, so readers at exit find it alive.
StateCell<std::optional<std::filesystem::path>>& loadedPackState() {
  static auto* cell = new StateCell<std::optional<std::filesystem::path>>();
  return *cell;
}
StateCell<std::optional<MLXPackStore::Pack>>& registryPackState() {
  static auto* cell = new StateCell<std::optional<MLXPackStore::Pack>>();
  return *cell;
}
StateCell<std::optional<PackIdentity>>& packIdentityState() {
  static auto* cell = new StateCell<std::optional<PackIdentity>>();
  return *cell;
}
StateCell<std::optional<int64_t>>& pauseFloorState() {
  static auto* cell = new StateCell<std::optional<int64_t>>();
  return *cell;
}
StateCell<std::optional<std::string>>& leftContextSupportState() {
  static auto* cell = new StateCell<std::optional<std::string>>();
  return *cell;
}
StateCell<std::shared_ptr<InferenceService>>& liveCaptionState() {
  static auto* cell = new StateCell<std::shared_ptr<InferenceService>>();
  return *cell;
}

std::optional<std::string> loadedPackName() {
  const auto folder = loadedPackState().get();
  if (!folder) return std::nullopt;
  if (const auto pack = registryPackState().get()) return pack->title();
  return folder->filename().string();
}

std::optional<std::string> loadedPackDetails() {
  if (!loadedPackState().get()) return std::nullopt;
  const auto pack = registryPackState().get();
  return pack ? pack->displayDetails : std::nullopt;
}

void clear() {
  loadedPackState().set(std::nullopt);
  registryPackState().set(std::nullopt);
  packIdentityState().set(std::nullopt);
  pauseFloorState().set(std::nullopt);
  leftContextSupportState().set(std::nullopt);
  liveCaptionState().set(nullptr);
}

}  // namespace tamsel::engine::adapter::QwenEngineState
