#pragma once
// What becomes of a speech model's checkpoint folder (downloaded from the hub, or chosen by the user)
// before Tamsel uses it. For now its weights are read through the checkpoint road (engine/model's
// loadThinkerWeights: every safetensors shard mapped, the shard index checked, the thinker's tensors
// split into decoder and audio encoder), which proves the folder whole and of the published layout.
// The checkpoint-to-pack converter takes this function's place: it will make the folder into a pack
// and install it, and Tamsel then loads that pack.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tamsel::app {

struct PreparedModel {
  std::filesystem::path folder;
  std::size_t decoderTensors = 0;
  std::size_t encoderTensors = 0;
};

// Fails with the words a user reads: the folder is missing, holds no config.json, no Qwen3-ASR
// weights, or a shard that does not read (the checkpoint road's own error).
std::expected<PreparedModel, std::string> prepareModelFolder(const std::filesystem::path& folder);

// What the user reads of a prepared folder: that it read whole, and what loads it (`repo`: the hub's
// repository the folder came from; none for a folder of the user's own).
std::string preparedLine(const PreparedModel& prepared, const std::optional<std::string>& repo);
// prepareModelFolder, then preparedLine: the settings row's `prepare`.
std::expected<std::string, std::string> prepareModelFolderLine(const std::filesystem::path& folder,
                                                               const std::optional<std::string>& repo);

}  // namespace tamsel::app
