#include "ime-model/punctuation/dictation_edge_models.h"

#include <algorithm>

#include "ime-model/punctuation/punct_edges_model.h"

namespace tamsel::ime_model {

std::expected<DictationEdges::Models, PunctEdgesLoadError> loadDictationEdgeModels(
    const std::filesystem::path& directory) {
  auto start = PunctEdgesModel::load(directory, PunctEdgesModel::Task::start);
  if (!start) return std::unexpected(start.error());
  const auto& startClasses = (*start)->classes();
  if (startClasses.size() < 2 && std::find(startClasses.begin(), startClasses.end(), "keep") == startClasses.end()) {
    return std::unexpected(
        PunctEdgesLoadError::malformed("config.json: start_classes need \"keep\" or at least two classes"));
  }
  auto end = PunctEdgesModel::load(directory, PunctEdgesModel::Task::end);
  if (!end) return std::unexpected(end.error());
  if ((*end)->classes().empty()) {
    return std::unexpected(PunctEdgesLoadError::malformed("config.json: end_classes hold no class"));
  }
  return DictationEdges::Models{std::move(*start), std::move(*end)};
}

const std::expected<DictationEdges::Models, PunctEdgesLoadError>& bundledDictationEdgeModels() {
  using Result = std::expected<DictationEdges::Models, PunctEdgesLoadError>;
  static const Result models = []() -> Result {
    const auto directory = PunctEdgesModel::bundledDirectory();
    if (!directory) return std::unexpected(PunctEdgesLoadError::missing("punct-edges resources"));
    return loadDictationEdgeModels(*directory);
  }();
  return models;
}

}  // namespace tamsel::ime_model
