#pragma once
// The edge decisions' two models (DictationEdges::Models) from a punctuation-edges resource folder.
#include <expected>
#include <filesystem>

#include "ime-model/punctuation/punct_edges_load_error.h"
#include "ime-model/text/dictation_edges.h"

namespace tamsel::ime_model {

// Loads task start, then task end (not tried when start fails). Refuses a start model with fewer
// than two classes and no "keep" class, and an end model without classes: the decisions read them
// by index.
std::expected<DictationEdges::Models, PunctEdgesLoadError> loadDictationEdgeModels(
    const std::filesystem::path& directory);

// The models from the resource folder (PunctEdgesModel::bundledDirectory()), or why they could not be
// loaded; computed once per process.
const std::expected<DictationEdges::Models, PunctEdgesLoadError>& bundledDictationEdgeModels();

}  // namespace tamsel::ime_model
