#pragma once
// Gathers and scatters by index arrays. Negative indices count from the end of the axis; an index
// outside the axis is an error.
#include "mx/core/array.h"

namespace tamsel::mx {

// Elements of a at `indices` along axis: the axis is replaced by the indices' shape (embedding lookup).
array take(const array& a, const array& indices, int axis, StreamOrDevice s = {});
// Elements of the flattened a at indices.
array take(const array& a, const array& indices, StreamOrDevice s = {});
array take(const array& a, int index, int axis, StreamOrDevice s = {});
// out[…, i, …] = a[…, indices[…, i, …], …] along axis; indices broadcast against a on the other axes.
array take_along_axis(const array& a, const array& indices, int axis, StreamOrDevice s = {});
// a with values written at indices along axis (indices and values broadcast together, the other axes
// against a). In place when a is the only holder of its buffer (pass it with std::move), else a copy.
// Ring caches write their new rows this way.
array put_along_axis(array a, const array& indices, const array& values, int axis, StreamOrDevice s = {});
// Same, adding instead of replacing.
array scatter_add_axis(array a, const array& indices, const array& values, int axis, StreamOrDevice s = {});

}  // namespace tamsel::mx
