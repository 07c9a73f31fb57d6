#pragma once
// Sorting and selection along an axis. Sorts are stable and put NaN last; indices are uint32, as mlx's.
#include "mx/core/array.h"

namespace tamsel::mx {

// Values sorted ascending along axis (default: the last; the flattened array for the axis-less form).
array sort(const array& a, int axis, StreamOrDevice s = {});
array sort(const array& a, StreamOrDevice s = {});
// The indices that sort a along axis (stable: equal values keep their order).
array argsort(const array& a, int axis, StreamOrDevice s = {});
array argsort(const array& a, StreamOrDevice s = {});
// Values with the kth smallest in place, smaller before it, larger after (each side sorted here).
array partition(const array& a, int kth, int axis, StreamOrDevice s = {});
array partition(const array& a, int kth, StreamOrDevice s = {});
array argpartition(const array& a, int kth, int axis, StreamOrDevice s = {});
array argpartition(const array& a, int kth, StreamOrDevice s = {});
// The k largest values along axis (default last), here in descending order.
array topk(const array& a, int k, int axis, StreamOrDevice s = {});
array topk(const array& a, int k, StreamOrDevice s = {});
// Not in mlx: the indices (uint32) of the k largest values along axis, largest first, ties by index;
// take_along_axis(a, topk_indices(a, k, axis), axis) equals topk(a, k, axis).
array topk_indices(const array& a, int k, int axis = -1, StreamOrDevice s = {});

}  // namespace tamsel::mx
