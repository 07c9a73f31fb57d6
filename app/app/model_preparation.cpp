#include "app/app/model_preparation.h"

#include "engine/model/model_loading.h"
#include "engine/streaming/inference_service.h"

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

std::string preparedLine(const PreparedModel& prepared, const std::optional<std::string>& repo) {
  const std::string base(engine::InferenceService::baseModelRepo);
  std::string line = "Read whole: " + std::to_string(prepared.decoderTensors) + " decoder and " +
                     std::to_string(prepared.encoderTensors) + " audio encoder tensors. ";
  if (repo == base) return line + "Tamsel loads it from the model cache at its next start.";
  return line + "Tamsel loads it once it can make a pack of it (the checkpoint converter); until then it loads " + base +
         " from the model cache.";
}

std::expected<std::string, std::string> prepareModelFolderLine(const std::filesystem::path& folder,
                                                               const std::optional<std::string>& repo) {
  auto prepared = prepareModelFolder(folder);
  if (!prepared) return std::unexpected(prepared.error());
  return preparedLine(*prepared, repo);
}

}  // namespace tamsel::app
