#pragma once
// The classifier runner: the model of a verified installation, run on mx. The compiled folder holds
// "model.json" (the four inputs and the output, each with its shape and element type, which must
// meet the contract below) and "weights.safetensors" for one fixed architecture: a GRU over the 64
// feature rows, its last state joined with `glob` and the summed embeddings of the three context
// rows, then a linear layer to one logit per vocabulary row. Both are parsed from the bytes the
// installation verified, never read again.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mx/core/array.h"
#include "swipe/dunric_features.h"
#include "swipe/dunric_installation.h"

namespace tamsel::swipe {

class DunricCoreML {
 public:
  // invalidModel for a broken contract or unusable output, invalidPath for an unusable input.
  using RunError = std::variant<DunricInstallation::Failure, DunricFeatures::Failure>;

  static std::expected<std::shared_ptr<const DunricCoreML>, DunricInstallation::Error> open(
      const DunricInstallation& installation);

  const std::string& id() const { return id_; }
  const DunricVocabulary& vocabulary() const { return vocabulary_; }

  // One logit per vocabulary row, for a prepared input and the words before (oldest first).
  std::expected<std::vector<float>, RunError> logits(const DunricFeatures::Input& input,
                                                     const std::optional<std::vector<std::string>>& context) const;

 private:
  DunricCoreML(std::string id, DunricVocabulary vocabulary) : id_(std::move(id)), vocabulary_(std::move(vocabulary)) {}

  std::string id_;
  DunricVocabulary vocabulary_;
  bool halfOutput_ = false;
  int hidden_ = 0;
  mx::array weightIH_, weightHH_, biasIH_, biasHH_, embedding_, linearWeight_, linearBias_;
};

}  // namespace tamsel::swipe
