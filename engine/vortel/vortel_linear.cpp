#include "engine/vortel/vortel_linear.h"

#include "platform/base/check.h"
#include "engine/vortel/vortel_kernels.h"

namespace tamsel::engine {

bool VortelLinear::validate(const mx::array& codes, const mx::array& scale, const mx::array& meanQ,
                            const mx::array& meanX) {
  if (codes.dtype() != mx::uint8 || codes.ndim() != 2 || codes.shape(1) % 64 != 0) return false;
  const mx::Shape stats{codes.shape(0), codes.shape(1) / 64, 1};
  for (const mx::array* a : {&scale, &meanQ, &meanX})
    if (a->dtype() != mx::float32 || a->shape() != stats) return false;
  return true;
}

VortelLinear::VortelLinear(mx::array codes, std::optional<mx::array> bias, mx::array scale, mx::array meanQ,
                           mx::array meanX)
    : Linear(std::move(codes), std::move(bias)) {
  TAMSEL_CHECK(validate(weight(), scale, meanQ, meanX), "VortelLinear: codes and statistics do not form a packed matrix");
  TAMSEL_CHECK(!this->bias() || (this->bias()->ndim() == 1 && this->bias()->shape(0) == weight().shape(0)),
               "VortelLinear: the bias must be [O]");
  set_parameter("scale", std::move(scale));
  set_parameter("mean_q", std::move(meanQ));
  set_parameter("mean_x", std::move(meanX));
}

mx::array VortelLinear::operator()(const mx::array& x) const {
  mx::array y = VortelKernels::project(x, weight(), scale(), meanQ(), meanX());
  if (const mx::array* b = bias()) return mx::add(y, *b);
  return y;
}

std::pair<int, int> VortelLinear::shape() const { return {weight().shape(0), 2 * weight().shape(1)}; }

VortelEmbedding::VortelEmbedding(mx::array codes, mx::array scale, mx::array meanQ, mx::array meanX)
    : Embedding(std::move(codes)) {
  TAMSEL_CHECK(VortelLinear::validate(weight(), scale, meanQ, meanX),
               "VortelEmbedding: codes and statistics do not form a packed matrix");
  set_parameter("scale", std::move(scale));
  set_parameter("mean_q", std::move(meanQ));
  set_parameter("mean_x", std::move(meanX));
}

mx::array VortelEmbedding::operator()(const mx::array& ids) const {
  const mx::array flat = mx::flatten(ids);
  auto rows = [&](const mx::array& a) { return mx::take(a, flat, 0); };
  const mx::array bits = VortelKernels::reconstruct(rows(weight()), rows(scale()), rows(meanQ()), rows(meanX()));
  mx::Shape shape = ids.shape();
  shape.push_back(bits.shape(1));
  return mx::reshape(mx::view(bits, mx::bfloat16), shape);
}

mx::array VortelEmbedding::as_linear(const mx::array& x) const {
  return VortelKernels::project(x, weight(), scale(), meanQ(), meanX());
}

std::pair<int, int> VortelEmbedding::shape() const { return {weight().shape(0), 2 * weight().shape(1)}; }

}  // namespace tamsel::engine
