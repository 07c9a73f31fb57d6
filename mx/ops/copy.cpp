// The strided converting copy behind astype, copy, concatenate and slice_update: one instantiation per
// (source, destination) type pair, kept in a file of its own so that it compiles beside the other ops.
#include "mx/core/convert.h"
#include "mx/ops/internal.h"

namespace tamsel::mx::detail {

void copy_into(const array& src, void* dst, Dtype to, const Strides& dst_strides) {
  if (src.size() == 0) return;
  auto layout = collapse<2>(src.shape(), {&src.strides(), &dst_strides});
  dispatch_all_types(src.dtype(), [&]<typename F>() {
    dispatch_all_types(to, [&]<typename T>() {
      const F* s = src.data<F>();
      T* d = static_cast<T*>(dst);
      for_each_run(layout, [&](const std::array<int64_t, 2>& off, int64_t n, const std::array<int64_t, 2>& st) {
        convert_run(s + off[0], st[0], d + off[1], st[1], n);
      });
    });
  });
}

void copy_into(const array& src, void* dst, Dtype to) { copy_into(src, dst, to, row_strides(src.shape())); }

array materialize(const array& a, Dtype to) {
  array out = array::empty(a.shape(), to);
  copy_into(a, out.raw_data(), to);
  return out;
}

}  // namespace tamsel::mx::detail
