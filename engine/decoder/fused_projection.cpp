#include "engine/decoder/fused_projection.h"

#include <typeinfo>

#include "platform/base/check.h"
#include "engine/vortel/vortel_kernels.h"
#include "engine/vortel/vortel_linear.h"

namespace tamsel::engine {

namespace {
mx::array joined(const std::vector<mx::array>& parts) { return mx::concatenate(parts, 0); }
}  // namespace

std::optional<FusedProjection> FusedProjection::make(const std::vector<std::shared_ptr<mx::nn::Linear>>& linears) {
  if (linears.empty()) return std::nullopt;
  const mx::nn::Linear& first = *linears.front();
  const bool hasBias = first.bias() != nullptr;
  for (const auto& l : linears) {
    if (typeid(*l) != typeid(first) || l->shape().second != first.shape().second || (l->bias() != nullptr) != hasBias)
      return std::nullopt;
  }
  FusedProjection f;
  std::vector<mx::array> weights, biasParts, scaleParts, qbiasParts, meanQParts, meanXParts;
  const auto* q0 = dynamic_cast<const mx::nn::QuantizedLinear*>(&first);
  const bool packed = dynamic_cast<const VortelLinear*>(&first) != nullptr;
  for (const auto& l : linears) {
    weights.push_back(l->weight());
    if (hasBias) biasParts.push_back(*l->bias());
    f.widths.push_back(l->weight().shape(0));
    if (packed) {
      const auto& v = static_cast<const VortelLinear&>(*l);
      scaleParts.push_back(v.scale());
      meanQParts.push_back(v.meanQ());
      meanXParts.push_back(v.meanX());
    }
    if (!q0) continue;
    const auto& q = dynamic_cast<const mx::nn::QuantizedLinear&>(*l);
    if (q.group_size() != q0->group_size() || q.bits() != q0->bits() || q.mode() != q0->mode() ||
        (q.biases() != nullptr) != (q0->biases() != nullptr) || q.global_scale().has_value())
      return std::nullopt;
    scaleParts.push_back(q.scales());
    if (q.biases()) qbiasParts.push_back(*q.biases());
  }
  f.weight = joined(weights);
  if (hasBias) f.bias = joined(biasParts);
  if (packed) {
    f.vortel = VortelStatistics{joined(scaleParts), joined(meanQParts), joined(meanXParts)};
    f.groupSize = 128;
    f.bits = 4;
  }
  if (q0) {
    f.scales = joined(scaleParts);
    if (!qbiasParts.empty()) f.biases = joined(qbiasParts);
    f.groupSize = q0->group_size();
    f.bits = q0->bits();
    f.mode = q0->mode();
  }
  // Each part now reads its rows of the fused arrays.
  int32_t row = 0;
  for (size_t i = 0; i < linears.size(); ++i) {
    const int32_t end = row + static_cast<int32_t>(f.widths[i]);
    auto rows = [&](const mx::array& a) { return a[mx::range(row, end)]; };
    mx::nn::ParameterList update{{"weight", rows(f.weight)}};
    if (f.scales) update.push_back({"scales", rows(*f.scales)});
    if (f.biases) update.push_back({"biases", rows(*f.biases)});
    if (f.bias) update.push_back({"bias", rows(*f.bias)});
    if (f.vortel) {
      update.push_back({"scale", rows(f.vortel->scale)});
      update.push_back({"mean_q", rows(f.vortel->meanQ)});
      update.push_back({"mean_x", rows(f.vortel->meanX)});
    }
    try {
      linears[i]->update(update, mx::nn::Verify::noUnusedKeys | mx::nn::Verify::shapeMismatch);
    } catch (const mx::Error& e) {
      TAMSEL_CHECK(false, e.what());
    }
    row = end;
  }
  return f;
}

mx::array FusedProjection::operator()(const mx::array& x) const {
  if (vortel) {
    mx::array y = VortelKernels::project(x, weight, vortel->scale, vortel->meanQ, vortel->meanX);
    return bias ? mx::add(y, *bias) : y;
  }
  if (scales) {
    mx::array y = mx::quantized_matmul(x, weight, *scales, biases, true, static_cast<int>(groupSize),
                                       static_cast<int>(bits), mode);
    return bias ? mx::add(y, *bias) : y;
  }
  if (bias) return mx::addmm(*bias, x, mx::transpose(weight));
  return mx::matmul(x, mx::transpose(weight));
}

}  // namespace tamsel::engine
