#pragma once
// Operations that only rearrange elements: reshape, transpose, squeeze, concatenate, split, broadcast.
// Those that can return a view over the same buffer do.
#include <vector>

#include "mx/core/array.h"

namespace tamsel::mx {

// The same elements in another shape; one dimension may be -1. A view when a is row-contiguous.
array reshape(const array& a, Shape shape, StreamOrDevice s = {});
// Axes start_axis … end_axis joined into one.
array flatten(const array& a, int start_axis, int end_axis = -1, StreamOrDevice s = {});
array flatten(const array& a, StreamOrDevice s = {});
// Axis `axis` split into `shape` (one entry may be -1).
array unflatten(const array& a, int axis, Shape shape, StreamOrDevice s = {});
// The axes reordered (a view); without axes, reversed.
array transpose(const array& a, std::vector<int> axes, StreamOrDevice s = {});
array transpose(const array& a, StreamOrDevice s = {});
array swapaxes(const array& a, int axis1, int axis2, StreamOrDevice s = {});
array moveaxis(const array& a, int source, int destination, StreamOrDevice s = {});
// Axes of size 1 removed (the given ones, or all).
array squeeze(const array& a, const std::vector<int>& axes, StreamOrDevice s = {});
array squeeze(const array& a, int axis, StreamOrDevice s = {});
array squeeze(const array& a, StreamOrDevice s = {});
// Axes of size 1 inserted at the given positions of the result.
array expand_dims(const array& a, const std::vector<int>& axes, StreamOrDevice s = {});
array expand_dims(const array& a, int axis, StreamOrDevice s = {});
// The arrays joined along an existing axis (types promoted).
array concatenate(std::vector<array> arrays, int axis, StreamOrDevice s = {});
array concatenate(std::vector<array> arrays, StreamOrDevice s = {});
// The arrays joined along a new axis.
array stack(const std::vector<array>& arrays, int axis, StreamOrDevice s = {});
array stack(const std::vector<array>& arrays, StreamOrDevice s = {});
// Equal parts along an axis, or parts cut at the given indices (views).
std::vector<array> split(const array& a, int num_splits, int axis, StreamOrDevice s = {});
std::vector<array> split(const array& a, int num_splits, StreamOrDevice s = {});
std::vector<array> split(const array& a, const Shape& indices, int axis, StreamOrDevice s = {});
std::vector<array> split(const array& a, const Shape& indices, StreamOrDevice s = {});
// The array repeated along broadcast axes without copying (stride 0).
array broadcast_to(const array& a, const Shape& shape, StreamOrDevice s = {});
std::vector<array> broadcast_arrays(const std::vector<array>& inputs, StreamOrDevice s = {});
// The shape two or more shapes broadcast to; throws when they do not.
Shape broadcast_shapes(const Shape& a, const Shape& b);
// Each element repeated `repeats` times along axis (or the flattened array).
array repeat(const array& a, int repeats, int axis, StreamOrDevice s = {});
array repeat(const array& a, int repeats, StreamOrDevice s = {});
array tile(const array& a, std::vector<int> reps, StreamOrDevice s = {});
// Zero (or `value`) padding before and after each axis.
array pad(const array& a, const std::vector<std::pair<int, int>>& widths, const array& value, StreamOrDevice s = {});
array pad(const array& a, const std::vector<std::pair<int, int>>& widths, StreamOrDevice s = {});
// A strided slice [start, stop) with steps (a view); negative bounds count from the end.
array slice(const array& a, Shape start, Shape stop, Shape strides, StreamOrDevice s = {});
array slice(const array& a, Shape start, Shape stop, StreamOrDevice s = {});
// src with the slice [start, stop) replaced by update (broadcast). In place when src is the only
// holder of its buffer (pass it with std::move), else a copy.
array slice_update(array src, const array& update, Shape start, Shape stop, Shape strides, StreamOrDevice s = {});
array slice_update(array src, const array& update, Shape start, Shape stop, StreamOrDevice s = {});

}  // namespace tamsel::mx
