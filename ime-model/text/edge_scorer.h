#pragma once
// EdgeScorer: what the edge decisions read of a punctuation model: its output classes, and one
// probability per class for the text on both sides of one boundary. The model itself lives in
// ime-model/punctuation (it brings BLAS); tests hand in fixed scores.
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::ime_model {

class EdgeScorer {
 public:
  virtual ~EdgeScorer() = default;

  // The class labels, in the order of probabilities().
  virtual const std::vector<std::string>& classes() const = 0;
  // One probability per class for the boundary between leftText and rightText.
  virtual std::vector<float> probabilities(std::string_view leftText, std::string_view rightText) const = 0;
};

}  // namespace tamsel::ime_model
