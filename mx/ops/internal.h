#pragma once
// Internal helpers shared by the operation sources.
#include <string>
#include <vector>

#include "mx/core/array.h"

namespace tamsel::mx::detail {

inline int normalize_axis(int axis, int ndim, const char* op) {
  if (axis < -ndim || axis >= ndim) {
    fail(std::string("[") + op + "] Invalid axis " + std::to_string(axis) + " for array with " +
         std::to_string(ndim) + " dimensions.");
  }
  return axis < 0 ? axis + ndim : axis;
}

// Copies src (any layout, any dtype) into dst, an element buffer of dtype `to` that walks like src's
// shape with dst_strides (a view into another array), converting each element.
void copy_into(const array& src, void* dst, Dtype to, const Strides& dst_strides);
// The same into the dense row-major buffer dst of dtype `to`.
void copy_into(const array& src, void* dst, Dtype to);
// A row-contiguous array of dtype `to` with a's values.
array materialize(const array& a, Dtype to);
// a with strides set to 0 along broadcast axes so that it walks like `shape` (a view).
array broadcast_view(const array& a, const Shape& shape);

}  // namespace tamsel::mx::detail
