#pragma once
// RuntimeSnapshot: the whole runtime state a subscriber starts from, with the lifecycle and the
// speech model's state.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/dictation_session.h"
#include "app/runtime_records/runtime_audio_state.h"
#include "app/runtime_records/runtime_readiness.h"
#include "app/runtime_records/user_interface_action.h"
#include "engine/adapter/pack_activity.h"

namespace tamsel::app {

// `starting`: not yet bound to the coordinator; `available`: bound and serving;
// `drainingForUpdate`: winding down at quit; `failed` with `message`.
struct RuntimeLifecycle {
  enum class Kind { starting, available, drainingForUpdate, failed };
  Kind kind = Kind::starting;
  std::string message;  // `failed` only

  static RuntimeLifecycle starting() { return {Kind::starting, {}}; }
  static RuntimeLifecycle available() { return {Kind::available, {}}; }
  static RuntimeLifecycle drainingForUpdate() { return {Kind::drainingForUpdate, {}}; }
  static RuntimeLifecycle failed(std::string message) { return {Kind::failed, std::move(message)}; }
  bool operator==(const RuntimeLifecycle&) const = default;
};

// The speech model. `progress` (0 to 1) belongs to `downloading` and `waitingForNetwork` (a
// download paused until the network returns), `text` to `ready` (the loaded pack's id, modelID)
// and `failed` (the message); both stay at their defaults for the other cases.
struct RuntimeModelState {
  enum class Kind { unconfigured, loading, warming, drainingForUpdate, downloading, waitingForNetwork, ready, failed };
  Kind kind = Kind::loading;
  double progress = 0;
  std::string text;

  static RuntimeModelState unconfigured() { return {Kind::unconfigured, 0, {}}; }
  static RuntimeModelState loading() { return {Kind::loading, 0, {}}; }
  static RuntimeModelState warming() { return {Kind::warming, 0, {}}; }
  static RuntimeModelState drainingForUpdate() { return {Kind::drainingForUpdate, 0, {}}; }
  static RuntimeModelState downloading(double progress) { return {Kind::downloading, progress, {}}; }
  static RuntimeModelState waitingForNetwork(double progress) { return {Kind::waitingForNetwork, progress, {}}; }
  static RuntimeModelState ready(std::string modelID) { return {Kind::ready, 0, std::move(modelID)}; }
  static RuntimeModelState failed(std::string message) { return {Kind::failed, 0, std::move(message)}; }
  // A failed load's text when the chosen model was never downloaded (the engine's own line is in the log).
  static constexpr std::string_view missingText = "The speech model is not downloaded yet";
  bool operator==(const RuntimeModelState&) const = default;
};

// Equal when all eight fields are equal, the lists element by element in order.
struct RuntimeSnapshot {
  RuntimeLifecycle lifecycle;
  RuntimeModelState model;
  RuntimeReadiness readiness;
  RuntimeAudioState audio;
  std::optional<std::string> activePackID;
  std::optional<engine::adapter::PackActivity> packActivity;  // none when nothing is under way
  std::vector<DictationSession> sessions;  // running and recently finished
  std::vector<UserInterfaceActionRequest> pendingUserInterfaceActions;  // oldest first, at most 64
  bool operator==(const RuntimeSnapshot&) const = default;
};

}  // namespace tamsel::app
