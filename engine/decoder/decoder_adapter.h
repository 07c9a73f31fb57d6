#pragma once
// DecoderAdapter: a low-rank correction to the decoder's projections, applied per batch lane. The
// decoder only holds it and asks it for deltas; loading it from files belongs to the offline recogniser.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mx/mx.h"

namespace tamsel::engine {

class DecoderAdapter {
 public:
  // a [input width, rank], b [rank, output width]: the delta for input rows x is (x·a)·b.
  struct FactorPair {
    mx::array a;
    mx::array b;
  };
  using LayerFactors = std::map<std::string, FactorPair>;  // projection name ("q_proj", …) → factors

  // One entry per decoder layer (empty for a layer without factors).
  explicit DecoderAdapter(std::vector<LayerFactors> factors);

  const std::vector<LayerFactors>& factors() const { return factors_; }
  // Whether some layer has factors for gate_proj, up_proj or down_proj.
  bool touchesMLP() const { return touchesMLP_; }
  // The factors of a layer's projection, or nothing.
  const FactorPair* pair(int64_t layer, const std::string& projection) const;

  // The delta [rows, positions, width] of one projection for x [rows, positions, in], one adapter (or
  // none) per batch row of x; absent when no adapter of the list has factors for it. A batch whose rows
  // all hold the very same adapter is one product; otherwise each row gets its own adapter's delta, or
  // zeros. Deltas are in x's element type.
  static std::optional<mx::array> lanes(const std::vector<std::shared_ptr<const DecoderAdapter>>& adapters,
                                        int64_t layer, const std::string& projection, const mx::array& x,
                                        int64_t width);

 private:
  std::vector<LayerFactors> factors_;
  bool touchesMLP_;
};

}  // namespace tamsel::engine
