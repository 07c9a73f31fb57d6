#pragma once
// The process-wide cells in which the speech engine publishes what it has loaded, each under its own
// lock: settings rows, the link service and the mods pages read them from any thread, and a reader takes
// the lock only to copy the value. The engine writes them when it loads, swaps or unloads a model.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/pack_format/pack_identity.h"
#include "engine/packs/registry/pack_documents.h"
#include "platform/base/locked.h"

namespace tamsel::engine {
class InferenceService;
}

namespace tamsel::engine::adapter {

template <class T>
using StateCell = platform::Locked<T>;

namespace QwenEngineState {

// The folder of the loaded pack; none when nothing, or a plain checkpoint, is loaded.
StateCell<std::optional<std::filesystem::path>>& loadedPackState();
// The registry entry of the loaded pack; none when nothing is loaded or the pack came from a folder.
StateCell<std::optional<MLXPackStore::Pack>>& registryPackState();
// The identity of the loaded pack (its registry id and weights digest).
StateCell<std::optional<PackIdentity>>& packIdentityState();
// The floor in milliseconds of the loaded pack's pause-row weights; none without them or for a checkpoint.
StateCell<std::optional<int64_t>>& pauseFloorState();
// Why the left-context generator cannot be used with the loaded pack; none when it can.
StateCell<std::optional<std::string>>& leftContextSupportState();
// The live caption service that the tab-caption controller publishes for the live-session resolver;
// emptied by the engine when it swaps or unloads its model.
StateCell<std::shared_ptr<InferenceService>>& liveCaptionState();

// The loaded pack's registry display name (else its name), else its folder's last component.
std::optional<std::string> loadedPackName();
// The registry pack's display details; none without a registry record.
std::optional<std::string> loadedPackDetails();

// Empties every cell above (an unload).
void clear();

}  // namespace QwenEngineState
}  // namespace tamsel::engine::adapter
