#pragma once
// PunctEdgesModel: a small character-level classifier over the text on both sides of one boundary
// (64 scalars left, a boundary marker, 48 right), giving one probability per output class. Task
// start reads the class "keep" (may the dictated head keep its capital?), task end the most
// probable class ("none": no mark belongs there). Weights, vocabulary and classes are resources
// in "punct-edges"; inference runs on the CPU in 32-bit floats with single-precision BLAS products.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ime-model/punctuation/punct_edges_load_error.h"
#include "ime-model/text/edge_scorer.h"

namespace tamsel::ime_model {

class PunctEdgesModel final : public EdgeScorer {
 public:
  enum class Task { start, end };
  // "start" or "end": names the weights file and selects the class list.
  static std::string_view rawValue(Task task);

  using LoadError = PunctEdgesLoadError;

  static constexpr int left = 64;   // scalars of left context
  static constexpr int right = 48;  // scalars of right context
  static constexpr int seq = 113;   // 64 left positions, the boundary, 48 right positions
  static constexpr std::array<int, 5> dilations{1, 2, 4, 8, 16};
  static constexpr int embeddingWidth = 64;
  static constexpr int channelWidth = 128;
  static constexpr int kernelWidth = 3;
  static constexpr float normEpsilon = 0.00001f;
  // Reserved token ids; the vocabulary's own ids follow them.
  static constexpr std::int32_t paddingId = 0, unknownId = 1, boundaryId = 2;

  struct Block {
    std::vector<float> normW, normB;         // [128] each, layer normalization applied first
    std::array<std::vector<float>, 3> conv;  // per tap [128 in × 128 out]; tap k reads row t + dilation·(k − 1)
    std::vector<float> convB;                // [128]
    std::vector<float> mix;                  // [128 in × 128 out] pointwise mixing
    std::vector<float> mixB;                 // [128]
    int dilation = 1;
  };

  // The resource folder named "punct-edges", from the candidate roots in order; nothing when none holds it.
  static std::optional<std::filesystem::path> bundledDirectory();
  static std::optional<std::filesystem::path> bundledDirectory(const std::vector<std::filesystem::path>& roots);
  // The roots on Linux: the installation's data folders (platform::shareFolders), the program's folder,
  // the same for the module holding this code, and that module folder's parent.
  static std::vector<std::filesystem::path> candidateRoots();
  // The bundle folder name searched in every root.
  static constexpr std::string_view bundleName = "IMELifecycleModel_IMELifecycleModel.bundle";

  // Loads "config.json" and the task's weights file from directory; nothing remains of a failed load.
  static std::expected<std::shared_ptr<const PunctEdgesModel>, LoadError> load(const std::filesystem::path& directory,
                                                                               Task task);

  // The 113 token ids: the last 64 scalars of leftText right-aligned before the boundary, the first
  // 48 of rightText after it, padding elsewhere; a scalar outside the vocabulary is unknownId.
  std::array<std::int32_t, seq> encode(std::string_view leftText, std::string_view rightText) const;
  // One probability per class, in the order of classes(); exactly seq ids, each in the embedding table.
  std::vector<float> probabilities(std::span<const std::int32_t> ids) const;
  std::vector<float> probabilities(std::string_view leftText, std::string_view rightText) const override;

  Task task() const { return task_; }
  const std::vector<std::string>& classes() const override { return classes_; }
  const std::unordered_map<char32_t, std::int32_t>& vocab() const { return vocab_; }

 private:
  PunctEdgesModel() = default;

  Task task_ = Task::start;
  std::vector<std::string> classes_;                  // C labels in output order
  std::unordered_map<char32_t, std::int32_t> vocab_;  // scalar → id in 3 … V + 2
  std::vector<float> emb;                             // [(V + 3) × 64]
  std::vector<float> pos;                             // [113 × 64]
  std::vector<float> inp;                             // [64 in × 128 out]
  std::vector<float> inpB;                            // [128]
  std::array<Block, 5> blocks;
  std::vector<float> normW, normB;  // [128] each, final layer normalization
  std::vector<float> head0;         // [512 in × 128 out]
  std::vector<float> head0B;        // [128]
  std::vector<float> head2;         // [128 in × C out]
  std::vector<float> head2B;        // [C]
};

}  // namespace tamsel::ime_model
