#pragma once
// Reductions over axes (or all axes), softmax and its relatives, and cumulative sums.
// Sums of the 16-bit floats accumulate in float32; argmax/argmin give uint32 indices, as mlx's.
#include <vector>

#include "mx/core/array.h"

namespace tamsel::mx {

#define TAMSEL_MX_REDUCTION(name)                                                                   \
  array name(const array& a, bool keepdims, StreamOrDevice s = {});                                  \
  array name(const array& a, StreamOrDevice s = {});                                                 \
  array name(const array& a, const std::vector<int>& axes, bool keepdims = false, StreamOrDevice s = {}); \
  array name(const array& a, int axis, bool keepdims = false, StreamOrDevice s = {});
// Sum (bool counts as int32).
TAMSEL_MX_REDUCTION(sum)
// Mean in at least float32 for integers, in the input's type for floats.
TAMSEL_MX_REDUCTION(mean)
TAMSEL_MX_REDUCTION(prod)
// Largest / smallest value; NaN wins.
TAMSEL_MX_REDUCTION(max)
TAMSEL_MX_REDUCTION(min)
// Whether every / any element is non-zero.
TAMSEL_MX_REDUCTION(all)
TAMSEL_MX_REDUCTION(any)
// log(sum(exp(a))) computed stably.
TAMSEL_MX_REDUCTION(logsumexp)
#undef TAMSEL_MX_REDUCTION

// Variance and standard deviation with ddof degrees of freedom removed.
array var(const array& a, const std::vector<int>& axes, bool keepdims = false, int ddof = 0, StreamOrDevice s = {});
array var(const array& a, bool keepdims = false, int ddof = 0, StreamOrDevice s = {});
array std(const array& a, const std::vector<int>& axes, bool keepdims = false, int ddof = 0, StreamOrDevice s = {});

// Index of the first largest / smallest value along an axis (or of the flattened array), uint32.
array argmax(const array& a, int axis, bool keepdims = false, StreamOrDevice s = {});
array argmax(const array& a, bool keepdims = false, StreamOrDevice s = {});
array argmin(const array& a, int axis, bool keepdims = false, StreamOrDevice s = {});
array argmin(const array& a, bool keepdims = false, StreamOrDevice s = {});

// exp(a - max) / sum(exp(a - max)) over the axes. For float16/bfloat16 inputs `precise` false rounds
// the exponentials to the input type before they are summed (mlx's fast mode); true keeps float32 until
// the final rounding. Float32 inputs are computed the same way in both modes.
array softmax(const array& a, const std::vector<int>& axes, bool precise = false, StreamOrDevice s = {});
array softmax(const array& a, int axis, bool precise = false, StreamOrDevice s = {});
array softmax(const array& a, bool precise = false, StreamOrDevice s = {});

// Running sum / product along an axis (inclusive unless `inclusive` is false; reversed when `reverse`).
array cumsum(const array& a, int axis, bool reverse = false, bool inclusive = true, StreamOrDevice s = {});
array cumprod(const array& a, int axis, bool reverse = false, bool inclusive = true, StreamOrDevice s = {});
array cummax(const array& a, int axis, bool reverse = false, bool inclusive = true, StreamOrDevice s = {});

// Mean (or sum, or per-element with "none") cross-entropy of logits against integer class targets
// along `axis`: logsumexp(logits) − logits[target].
array cross_entropy(const array& logits, const array& targets, int axis = -1, const std::string& reduction = "mean",
                    StreamOrDevice s = {});

namespace linalg {
// The L2 norm over the axes (all axes when absent): sqrt(sum(a²)), at least float32 for integers.
array norm(const array& a, const std::optional<std::vector<int>>& axis = std::nullopt, bool keepdims = false,
           StreamOrDevice s = {});
// The vector p-norm over one axis: ord 2 (L2), 1 (sum of |a|), inf (max |a|).
array norm(const array& a, double ord, const std::optional<std::vector<int>>& axis = std::nullopt,
           bool keepdims = false, StreamOrDevice s = {});
}  // namespace linalg

}  // namespace tamsel::mx
