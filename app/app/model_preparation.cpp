#include "app/app/model_preparation.h"

#include "engine/model/model_loading.h"

namespace tamsel::app {

std::expected<PreparedModel, std::string> prepareModelFolder(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return std::unexpected(folder.string() + " is not a folder");
  if (!std::filesystem::is_regular_file(folder / "config.json", error))
    return std::unexpected(folder.string() + " holds no config.json: it is not a model folder");
  auto weights = engine::loadThinkerWeights(folder);
  if (!weights) return std::unexpected(weights.error().description());
  if (weights->decoder.empty() || weights->encoder.empty())
    return std::unexpected(folder.string() + " holds no Qwen3-ASR weights (no thinker.model.* and thinker.audio_tower.* tensors)");
  return PreparedModel{folder, weights->decoder.size(), weights->encoder.size()};
}

}  // namespace tamsel::app
