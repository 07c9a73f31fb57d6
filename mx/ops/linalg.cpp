#include "mx/ops/linalg.h"

#include <cblas.h>

#include <cstring>
#include <type_traits>

#include "mx/core/convert.h"
#include "mx/core/threads.h"
#include "mx/ops/blas.h"
#include "mx/ops/creation.h"
#include "mx/ops/elementwise.h"
#include "mx/ops/internal.h"
#include "mx/ops/shape.h"
#include "mx/ops/stream_rows.h"
#include "mx/grad/rules.h"

namespace tamsel::mx {

namespace {

// A 2-D operand as BLAS sees it: row-major with leading dimension ld, transposed or not.
struct Operand {
  int64_t offset = 0;  // elements from the array's data()
  bool trans = false;
  int64_t ld = 0;
};

// How to hand the [rows, cols] matrix with strides (rs, cs) to BLAS, or nothing when it needs a copy.
std::optional<Operand> blas_layout(int64_t rows, int64_t cols, int64_t rs, int64_t cs) {
  if (rows <= 1 && cols <= 1) return Operand{0, false, 1};
  if (rows <= 1) {
    if (cs == 1) return Operand{0, false, cols};
    if (cs > 1) return Operand{0, true, cs};
    return std::nullopt;
  }
  if (cols <= 1) {
    if (rs >= 1) return Operand{0, false, rs};
    return std::nullopt;
  }
  if (cs == 1 && rs >= cols) return Operand{0, false, rs};
  if (rs == 1 && cs >= rows) return Operand{0, true, cs};
  return std::nullopt;
}

// Offsets of every batch of the broadcast batch shape, for an operand whose batch strides are given.
std::vector<int64_t> batch_offsets(const Shape& batch, const Shape& own, const Strides& own_strides) {
  size_t nb = batch.size();
  Strides st(nb, 0);
  for (size_t i = 0; i < own.size(); ++i) {
    size_t o = nb - own.size() + i;
    st[o] = own[i] == 1 ? 0 : own_strides[i];
  }
  size_t count = shape_size(batch);
  std::vector<int64_t> out(count, 0);
  std::vector<int64_t> idx(nb, 0);
  int64_t off = 0;
  for (size_t k = 0; k < count; ++k) {
    out[k] = off;
    for (int d = static_cast<int>(nb) - 1; d >= 0; --d) {
      if (++idx[d] < batch[d]) {
        off += st[d];
        break;
      }
      off -= (batch[d] - 1) * st[d];
      idx[d] = 0;
    }
  }
  return out;
}

template <typename T>
void gemm(bool ta, bool tb, int64_t m, int64_t n, int64_t k, T alpha, const T* a, int64_t lda, const T* b,
          int64_t ldb, T beta, T* c, int64_t ldc) {
  if constexpr (std::is_same_v<T, float>) {
    detail::sgemm(ta, tb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
  } else {
    detail::single_threaded_blas();
    cblas_dgemm(CblasRowMajor, ta ? CblasTrans : CblasNoTrans, tb ? CblasTrans : CblasNoTrans, int(m), int(n), int(k),
                alpha, a, int(lda), b, int(ldb), beta, c, int(ldc));
  }
}

// out[batch, M, N] (dense, type C) = alpha · a · b + beta · out for operands already of type C.
template <typename C>
void product(const array& a, const array& b, const Shape& batch, int64_t M, int64_t N, int64_t K, C alpha, C beta,
             C* out) {
  int na = static_cast<int>(a.ndim()), nb = static_cast<int>(b.ndim());
  Shape abatch(a.shape().begin(), a.shape().end() - 2), bbatch(b.shape().begin(), b.shape().end() - 2);
  Strides astr(a.strides().begin(), a.strides().end() - 2), bstr(b.strides().begin(), b.strides().end() - 2);
  array ca = a, cb = b;
  auto la = blas_layout(M, K, a.strides()[na - 2], a.strides()[na - 1]);
  if (!la) {
    ca = copy(a);
    astr = Strides(ca.strides().begin(), ca.strides().end() - 2);
    la = blas_layout(M, K, ca.strides()[na - 2], ca.strides()[na - 1]);
  }
  auto lb = blas_layout(K, N, b.strides()[nb - 2], b.strides()[nb - 1]);
  if (!lb) {
    cb = copy(b);
    bstr = Strides(cb.strides().begin(), cb.strides().end() - 2);
    lb = blas_layout(K, N, cb.strides()[nb - 2], cb.strides()[nb - 1]);
  }
  const C* pa = ca.data<C>();
  const C* pb = cb.data<C>();
  size_t nbatch = shape_size(batch);
  if (nbatch == 0 || M == 0 || N == 0) return;
  if (K == 0) {
    for (size_t i = 0; i < nbatch * size_t(M * N); ++i) out[i] = beta == C(0) ? C(0) : beta * out[i];
    return;
  }
  // One product when b is shared by every batch and a's batches stack into rows.
  bool b_shared = shape_size(bbatch) == 1;
  if (nbatch > 1 && b_shared && !la->trans && ca.flags().row_contiguous) {
    gemm<C>(false, lb->trans, int64_t(nbatch) * M, N, K, alpha, pa, la->ld, pb, lb->ld, beta, out, N);
    return;
  }
  std::vector<int64_t> oa = batch_offsets(batch, abatch, astr);
  std::vector<int64_t> ob = batch_offsets(batch, bbatch, bstr);
  for (size_t i = 0; i < nbatch; ++i) {
    gemm<C>(la->trans, lb->trans, M, N, K, alpha, pa + oa[i], la->ld, pb + ob[i], lb->ld, beta, out + i * M * N, N);
  }
}

struct Geometry;
bool try_weight(const Geometry& g, float alpha, float beta, float* out);

struct Geometry {
  array a, b;
  Shape batch;
  Shape out_shape;
  int64_t M = 0, N = 0, K = 0;
  Dtype dtype = float32;
};

Geometry geometry(const array& a_in, const array& b_in, const char* op) {
  if (a_in.ndim() == 0 || b_in.ndim() == 0) fail(std::string("[") + op + "] Got 0 dimension input. Inputs must have at least one dimension.");
  Geometry g;
  g.dtype = promote_types(a_in.dtype(), b_in.dtype());
  if (!is_floating(g.dtype)) {
    fail(std::string("[") + op + "] Only real floating point types are supported but " + dtype_name(a_in.dtype()) +
         " and " + dtype_name(b_in.dtype()) + " were provided which results in " + dtype_name(g.dtype) +
         ", which is not a real floating point type.");
  }
  bool a_vec = a_in.ndim() == 1, b_vec = b_in.ndim() == 1;
  g.a = a_vec ? reshape(a_in, {1, a_in.shape(0)}) : a_in;
  g.b = b_vec ? reshape(b_in, {b_in.shape(0), 1}) : b_in;
  if (g.a.shape(-1) != g.b.shape(-2)) {
    fail(std::string("[") + op + "] Last dimension of first input with shape " + shape_text(a_in.shape()) +
         " must match second to last dimension of second input with shape " + shape_text(b_in.shape()) + ".");
  }
  g.M = g.a.shape(-2);
  g.K = g.a.shape(-1);
  g.N = g.b.shape(-1);
  Shape ab(g.a.shape().begin(), g.a.shape().end() - 2), bb(g.b.shape().begin(), g.b.shape().end() - 2);
  g.batch = broadcast_shapes(ab, bb);
  g.out_shape = g.batch;
  if (!a_vec) g.out_shape.push_back(static_cast<int32_t>(g.M));
  if (!b_vec) g.out_shape.push_back(static_cast<int32_t>(g.N));
  return g;
}

// Runs the product in the compute type and returns it in g.dtype; init (optional) is beta's operand.
array run(Geometry& g, float alpha, float beta, const std::optional<array>& init) {
  Shape full = g.batch;
  full.push_back(static_cast<int32_t>(g.M));
  full.push_back(static_cast<int32_t>(g.N));
  Dtype ct = g.dtype == float64 ? float64 : float32;
  array out = array::empty(full, ct);
  if (init && beta != 0.0f) {
    detail::copy_into(broadcast_to(reshape(*init, init->ndim() == 0 ? Shape{} : init->shape()), full), out.raw_data(), ct);
  } else {
    beta = 0.0f;
  }
  if (ct == float32 && try_weight(g, alpha, beta, out.data<float>())) {
    return astype(reshape(out, g.out_shape), g.dtype);
  }
  array a = astype(g.a, ct), b = astype(g.b, ct);
  if (ct == float32) {
    product<float>(a, b, g.batch, g.M, g.N, g.K, alpha, beta, out.data<float>());
  } else {
    product<double>(a, b, g.batch, g.M, g.N, g.K, alpha, beta, out.data<double>());
  }
  out = reshape(out, g.out_shape);
  return astype(out, g.dtype);
}

// The rows of a product x · wᵀ whose b = wᵀ is a view of a row-contiguous weight w [N, K] shared by every
// batch, or 0 when the product is not of that form (a broadcast over b's batch would repeat a's rows).
int64_t weight_product_rows(const Geometry& g) {
  const array& b = g.b;
  int nb = static_cast<int>(b.ndim());
  if (shape_size(Shape(b.shape().begin(), b.shape().end() - 2)) != 1 || g.N == 0 || g.K == 0) return 0;
  if (b.strides()[nb - 2] != 1 || b.strides()[nb - 1] != g.K) return 0;
  Shape abatch(g.a.shape().begin(), g.a.shape().end() - 2);
  if (shape_size(abatch) != shape_size(g.batch)) return 0;
  return int64_t(shape_size(g.batch)) * g.M;
}

// A product against a weight runs as a weight product over every batch's rows at once. A float32
// weight under more rows than streaming takes stays with the batch-by-batch sgemm below.
bool try_weight(const Geometry& g, float alpha, float beta, float* out) {
  const array& b = g.b;
  const int64_t rows = weight_product_rows(g);
  if (rows == 0 || (b.dtype() == float32 && rows > detail::kStreamRows)) return false;
  if (b.dtype() != float32 && b.dtype() != bfloat16 && b.dtype() != float16) return false;
  array x = detail::materialize(g.a, float32);
  dispatch_float_types(b.dtype(), "matmul", [&]<typename T>() {
    if constexpr (!std::is_same_v<T, double>) {
      detail::weight_product<T>(x.data<float>(), b.data<T>(), rows, g.N, g.K, alpha, beta, out);
    }
  });
  return true;
}

}  // namespace

array matmul(const array& a, const array& b, StreamOrDevice) {
  if (a.ndim() < 2 || b.ndim() < 2) grad::refuse("matmul of a vector", a, b);
  grad::Scope scope("matmul", a, b);
  Geometry g = geometry(a, b, "matmul");
  return scope.record(run(g, 1.0f, 0.0f, std::nullopt), grad::rules::matmul());
}

array addmm(const array& c, const array& a, const array& b, float alpha, float beta, StreamOrDevice) {
  grad::refuse("addmm", c, a, b);
  Geometry g = geometry(a, b, "addmm");
  g.dtype = promote_types(g.dtype, c.dtype());
  Shape full = g.batch;
  full.push_back(static_cast<int32_t>(g.M));
  full.push_back(static_cast<int32_t>(g.N));
  // c must broadcast to the product's shape.
  (void)broadcast_shapes(c.shape(), full);
  if (c.ndim() > full.size()) fail("[addmm] c of shape " + shape_text(c.shape()) + " does not broadcast to the product.");
  return run(g, alpha, beta, c);
}

array inner(const array& a, const array& b, StreamOrDevice s) {
  if (a.ndim() == 0 || b.ndim() == 0) return multiply(a, b, s);
  if (a.shape(-1) != b.shape(-1)) fail("[inner] Last dimension of a and b must match.");
  return matmul(a, swapaxes(reshape(b, {-1, b.shape(-1)}), 0, 1), s);
}

array outer(const array& a, const array& b, StreamOrDevice s) {
  return multiply(reshape(a, {-1, 1}, s), flatten(b, s), s);
}

}  // namespace tamsel::mx
