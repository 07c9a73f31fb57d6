#include "mx/ops/elementwise.h"

#include "mx/core/special.h"
#include "mx/ops/elementwise_loops.h"

namespace tamsel::mx {

using namespace elementwise;

#define TAMSEL_MX_FLOAT_UNARY(name, expr, parallel_min)                                                     \
  array name(const array& a, StreamOrDevice) {                                                              \
    return unary<Out::same>(                                                                                \
        a, float_type(a), #name, []<typename C>(C x) requires std::is_floating_point_v<C> { return C(expr); }, \
        parallel_min);                                                                                      \
  }
TAMSEL_MX_FLOAT_UNARY(sqrt, std::sqrt(x), kParallelMin)
TAMSEL_MX_FLOAT_UNARY(rsqrt, C(1) / std::sqrt(x), kParallelMin)
TAMSEL_MX_FLOAT_UNARY(reciprocal, C(1) / x, kParallelMin)
TAMSEL_MX_FLOAT_UNARY(exp, std::exp(x), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(expm1, std::expm1(x), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(log, std::log(x), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(log2, std::log2(x), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(log10, std::log10(x), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(log1p, std::log1p(x), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(sin, std::sin(x), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(cos, std::cos(x), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(tan, std::tan(x), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(tanh, std::tanh(x), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(arctan, std::atan(x), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(erf, std::erf(x), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(erfinv, detail::erfinv_double(double(x)), kParallelMinCostly)
TAMSEL_MX_FLOAT_UNARY(sigmoid, C(1) / (C(1) + std::exp(-x)), kParallelMinCostly)
#undef TAMSEL_MX_FLOAT_UNARY

}  // namespace tamsel::mx
