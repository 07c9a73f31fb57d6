#pragma once
// The speech model's status as every window shows it, and how the runtime's model state maps to it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/runtime_snapshot.h"

namespace tamsel::app {

struct ModelStatus {
  enum class Kind { notLoaded, downloading, waitingForNetwork, loading, warmingUp, loaded, error };
  Kind kind = Kind::notLoaded;
  // downloading and waitingForNetwork: the thousandths done of 1000 (not bytes), and what is downloaded.
  std::int64_t downloadedBytes = 0;
  std::int64_t totalBytes = 0;
  std::string model;
  std::string message;  // error

  static ModelStatus notLoaded() { return {}; }
  static ModelStatus loading() { return of(Kind::loading); }
  static ModelStatus warmingUp() { return of(Kind::warmingUp); }
  static ModelStatus loaded() { return of(Kind::loaded); }
  static ModelStatus error(std::string message) { return {Kind::error, 0, 0, {}, std::move(message)}; }
  static ModelStatus downloading(std::int64_t done, std::int64_t total, std::string model) {
    return {Kind::downloading, done, total, std::move(model), {}};
  }
  static ModelStatus waitingForNetwork(std::int64_t done, std::int64_t total, std::string model) {
    return {Kind::waitingForNetwork, done, total, std::move(model), {}};
  }
  // The chosen model was never downloaded: every view leads to Settings → Pack and mods ("model.download")
  // rather than offering a retry.
  bool missing() const { return kind == Kind::error && message == RuntimeModelState::missingText; }
  bool operator==(const ModelStatus&) const = default;

 private:
  static ModelStatus of(Kind kind) {
    ModelStatus status;
    status.kind = kind;
    return status;
  }
};

// Pure. A download's progress is clamped to 0…1 (not a number counts as done) and given in
// thousandths; it names the active pack, else "speech model".
ModelStatus projectModelStatus(const RuntimeModelState& state, const std::optional<std::string>& activePackID);

// The settings item every no-model state opens: Settings → Pack and mods at "Download a model".
inline constexpr std::string_view modelDownloadItem = "model.download";

}  // namespace tamsel::app
