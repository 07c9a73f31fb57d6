// Convolutions as im2col tiles multiplied by the weight matrix [O, KH·KW·C/groups] in its own type, as
// a linear layer multiplies its weight: the few rows of a streaming pulse stream it, whole clips go to sgemm.

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "mx/core/threads.h"
#include "mx/kernels/dtype_dispatch.h"
#include "mx/ops/blas.h"
#include "mx/ops/creation.h"
#include "mx/ops/internal.h"
#include "mx/ops/linalg.h"
#include "mx/ops/shape.h"

namespace tamsel::mx {

namespace {

struct Conv {
  int N, H, W, C, O, KH, KW, Cg, Og, groups;
  int sh, sw, ph, pw, dh, dw;
  int Ho, Wo;
};

template <typename T>
void conv2d_f32(const float* x, const T* w, float* out, const Conv& c) {
  const int64_t rows = int64_t(c.N) * c.Ho * c.Wo;
  const int64_t cols = int64_t(c.KH) * c.KW * c.Cg;
  bool pointwise = c.KH == 1 && c.KW == 1 && c.sh == 1 && c.sw == 1 && c.ph == 0 && c.pw == 0 && c.groups == 1;
  if (pointwise) {
    detail::weight_product(x, w, rows, c.O, cols, 1.0f, 0.0f, out);
    return;
  }
  // Tiles of at most ~8 MiB of patches.
  int64_t tile = std::max<int64_t>(1, (int64_t(8) << 20) / (4 * std::max<int64_t>(cols, 1)));
  tile = std::min(tile, rows);
  std::vector<float> patches(size_t(tile) * size_t(cols));
  // A group's outputs lie among the others', O apart: its product goes through a buffer.
  std::vector<float> part(c.groups > 1 ? size_t(tile) * size_t(c.Og) : 0);
  for (int g = 0; g < c.groups; ++g) {
    for (int64_t r0 = 0; r0 < rows; r0 += tile) {
      int64_t nr = std::min(tile, rows - r0);
      parallel_for(nr, 64, [&](int64_t lo, int64_t hi) {
        for (int64_t i = lo; i < hi; ++i) {
          int64_t r = r0 + i;
          int n = int(r / (int64_t(c.Ho) * c.Wo));
          int rem = int(r % (int64_t(c.Ho) * c.Wo));
          int oh = rem / c.Wo, ow = rem % c.Wo;
          float* dst = patches.data() + size_t(i) * size_t(cols);
          for (int kh = 0; kh < c.KH; ++kh) {
            int ih = oh * c.sh - c.ph + kh * c.dh;
            for (int kw = 0; kw < c.KW; ++kw) {
              int iw = ow * c.sw - c.pw + kw * c.dw;
              float* d = dst + (size_t(kh) * c.KW + kw) * c.Cg;
              if (ih < 0 || ih >= c.H || iw < 0 || iw >= c.W) {
                std::memset(d, 0, sizeof(float) * c.Cg);
              } else {
                const float* s = x + ((size_t(n) * c.H + ih) * c.W + iw) * c.C + size_t(g) * c.Cg;
                std::memcpy(d, s, sizeof(float) * c.Cg);
              }
            }
          }
        }
      });
      float* const dst = c.groups > 1 ? part.data() : out + size_t(r0) * c.O;
      detail::weight_product(patches.data(), w + size_t(g) * c.Og * cols, nr, c.Og, cols, 1.0f, 0.0f, dst);
      if (c.groups > 1)
        for (int64_t i = 0; i < nr; ++i)
          std::copy_n(part.data() + size_t(i) * c.Og, c.Og, out + size_t(r0 + i) * c.O + size_t(g) * c.Og);
    }
  }
}

}  // namespace

array conv2d(const array& input, const array& weight, const std::pair<int, int>& stride,
             const std::pair<int, int>& padding, const std::pair<int, int>& dilation, int groups, StreamOrDevice) {
  if (input.ndim() != 4 || weight.ndim() != 4) {
    fail("[conv2d] Expected input [N, H, W, C] and weight [O, KH, KW, C / groups], got " + shape_text(input.shape()) +
         " and " + shape_text(weight.shape()) + ".");
  }
  Dtype t = promote_types(input.dtype(), weight.dtype());
  if (!is_floating(t)) fail("[conv2d] Only floating point inputs are supported, got " + dtype_name(t) + ".");
  Conv c{};
  c.N = input.shape(0), c.H = input.shape(1), c.W = input.shape(2), c.C = input.shape(3);
  c.O = weight.shape(0), c.KH = weight.shape(1), c.KW = weight.shape(2), c.Cg = weight.shape(3);
  c.groups = groups;
  c.sh = stride.first, c.sw = stride.second, c.ph = padding.first, c.pw = padding.second;
  c.dh = dilation.first, c.dw = dilation.second;
  if (groups < 1 || c.C % groups != 0 || c.O % groups != 0 || c.Cg * groups != c.C) {
    fail("[conv2d] Input channels " + std::to_string(c.C) + " and weight " + shape_text(weight.shape()) +
         " do not match with " + std::to_string(groups) + " groups.");
  }
  if (c.sh < 1 || c.sw < 1 || c.dh < 1 || c.dw < 1 || c.ph < 0 || c.pw < 0) {
    fail("[conv2d] Strides and dilations must be positive and padding non-negative.");
  }
  c.Og = c.O / groups;
  int eh = c.H + 2 * c.ph - c.dh * (c.KH - 1) - 1;
  int ew = c.W + 2 * c.pw - c.dw * (c.KW - 1) - 1;
  if (eh < 0 || ew < 0) fail("[conv2d] The kernel is larger than the padded input.");
  c.Ho = eh / c.sh + 1;
  c.Wo = ew / c.sw + 1;
  array x = contiguous(astype(input, float32));
  // 16-bit weights are multiplied as stored; others as float32.
  const Dtype wt = weight.dtype() == bfloat16 || weight.dtype() == float16 ? weight.dtype() : float32;
  array w = contiguous(astype(weight, wt));
  array out = array::empty({c.N, c.Ho, c.Wo, c.O}, float32);
  if (out.size() > 0) {
    dispatch_float_types(wt, "conv2d", [&]<typename T>() {
      if constexpr (!std::is_same_v<T, double>) conv2d_f32(x.data<float>(), w.data<T>(), out.data<float>(), c);
    });
  }
  return astype(out, t);
}

array conv1d(const array& input, const array& weight, int stride, int padding, int dilation, int groups,
             StreamOrDevice s) {
  if (input.ndim() != 3 || weight.ndim() != 3) {
    fail("[conv1d] Expected input [N, L, C] and weight [O, K, C / groups], got " + shape_text(input.shape()) + " and " +
         shape_text(weight.shape()) + ".");
  }
  array x = expand_dims(input, 1);
  array w = expand_dims(weight, 1);
  array out = conv2d(x, w, {1, stride}, {0, padding}, {1, dilation}, groups, s);
  return squeeze(out, 1);
}

}  // namespace tamsel::mx
