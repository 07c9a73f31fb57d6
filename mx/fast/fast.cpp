#include "mx/fast/fast.h"

#include <cmath>
#include <limits>

#include "mx/core/convert.h"
#include "mx/core/threads.h"
#include "mx/fast/attention_rows.h"
#include "mx/ops/creation.h"
#include "mx/ops/internal.h"
#include "mx/ops/shape.h"
#include "mx/grad/rules.h"


namespace tamsel::mx::fast {

namespace {

// A contiguous float32 copy of a vector parameter of length n (ones or zeros when absent).
std::vector<float> vector_param(const std::optional<array>& p, int64_t n, float fill, const char* op) {
  std::vector<float> out(size_t(n), fill);
  if (!p) return out;
  if (p->ndim() != 1 || p->shape(0) != n) {
    fail(std::string("[") + op + "] Weight and bias must have shape (" + std::to_string(n) + ",), got " +
         shape_text(p->shape()) + ".");
  }
  detail::copy_into(*p, out.data(), float32);
  return out;
}

template <typename F>
array row_kernel(const array& x, Dtype out_t, const char* op, F per_row) {
  if (x.ndim() == 0) fail(std::string("[") + op + "] Input must have at least one dimension.");
  if (!is_floating(x.dtype())) fail(std::string("[") + op + "] Input must be floating point, got " + dtype_name(x.dtype()) + ".");
  array in = contiguous(x);
  array out = array::empty(x.shape(), out_t);
  int64_t d = x.shape(-1);
  int64_t rows = d ? static_cast<int64_t>(x.size()) / d : 0;
  dispatch_float_types(x.dtype(), op, [&]<typename T>() {
    dispatch_float_types(out_t, op, [&]<typename O>() {
      const T* pi = in.data<T>();
      O* po = out.data<O>();
      parallel_for(rows, std::max<int64_t>(1, 32768 / std::max<int64_t>(d, 1)), [&](int64_t lo, int64_t hi) {
        std::vector<float> buf(static_cast<size_t>(d));
        for (int64_t r = lo; r < hi; ++r) {
          detail::convert_run(pi + r * d, 1, buf.data(), 1, d);
          per_row.template operator()<T, O>(buf.data(), po + r * d, d);
        }
      });
    });
  });
  return out;
}

}  // namespace

array rms_norm(const array& x, const std::optional<array>& weight, float eps, StreamOrDevice) {
  int64_t d = x.ndim() ? x.shape(-1) : 0;
  std::vector<float> w = vector_param(weight, d, 1.0f, "rms_norm");
  Dtype out_t = weight ? promote_types(x.dtype(), weight->dtype()) : x.dtype();
  const array w_in = weight ? *weight : array();
  grad::refuse("rms_norm with respect to its weight", w_in);
  grad::Scope scope("rms_norm", x, w_in);
  return scope.record(row_kernel(x, out_t, "rms_norm", [&]<typename T, typename O>(const float* v, O* y, int64_t n) {
    double ss = 0;  // a double sum keeps long rows exact enough at no cost next to the loop
    for (int64_t i = 0; i < n; ++i) ss += double(v[i]) * v[i];
    float inv = 1.0f / std::sqrt(float(ss / double(n)) + eps);
    for (int64_t i = 0; i < n; ++i) {
      float normed = float(T(v[i] * inv));
      y[i] = O(w[i] * normed);
    }
  }), grad::rules::rms_norm(eps));
}

array layer_norm(const array& x, const std::optional<array>& weight, const std::optional<array>& bias, float eps,
                 StreamOrDevice) {
  grad::refuse("layer_norm", x);
  int64_t d = x.ndim() ? x.shape(-1) : 0;
  std::vector<float> w = vector_param(weight, d, 1.0f, "layer_norm");
  std::vector<float> b = vector_param(bias, d, 0.0f, "layer_norm");
  Dtype out_t = x.dtype();
  if (weight) out_t = promote_types(out_t, weight->dtype());
  if (bias) out_t = promote_types(out_t, bias->dtype());
  return row_kernel(x, out_t, "layer_norm", [&]<typename T, typename O>(const float* v, O* y, int64_t n) {
    double sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += v[i];
    float mean = float(sum / double(n));
    double var = 0;
    for (int64_t i = 0; i < n; ++i) {
      double c = double(v[i]) - mean;
      var += c * c;
    }
    float inv = 1.0f / std::sqrt(float(var / double(n)) + eps);
    for (int64_t i = 0; i < n; ++i) {
      float normed = float(T((v[i] - mean) * inv));
      y[i] = O(w[i] * normed + b[i]);
    }
  });
}

namespace {

array rope_impl(const array& x, int dims, bool traditional, std::optional<float> base, float scale,
                const std::vector<int64_t>& offsets, const std::optional<array>& freqs) {
  if (x.ndim() < 2) fail("[rope] Input must have at least 2 dimensions.");
  int64_t D = x.shape(-1), L = x.shape(-2);
  if (dims <= 0 || dims > D || dims % 2 != 0) {
    fail("[rope] dims must be a positive even number no larger than the last axis, got " + std::to_string(dims) + ".");
  }
  if (!base && !freqs) fail("[rope] Either base or freqs must be given.");
  int half = dims / 2;
  std::vector<float> inv_freq(half);
  if (freqs) {
    if (static_cast<int>(freqs->size()) != half) fail("[rope] freqs must have dims / 2 entries.");
    std::vector<float> f = freqs->to_vector<float>();
    for (int i = 0; i < half; ++i) inv_freq[i] = 1.0f / f[i];
  } else {
    for (int i = 0; i < half; ++i) inv_freq[i] = float(std::pow(double(*base), -2.0 * i / dims));
  }
  int64_t batch = x.shape(0);
  int64_t rows = static_cast<int64_t>(x.size()) / D;          // all rows
  int64_t per_batch = rows / std::max<int64_t>(batch, 1);     // rows of one batch entry
  if (offsets.size() != 1 && static_cast<int64_t>(offsets.size()) != batch) {
    fail("[rope] The offset array must have one entry or one per batch entry (" + std::to_string(batch) + ").");
  }
  // The cosines and sines of each position's angles, once for all the heads that share it.
  const bool shared_offset = offsets.size() == 1;
  const int64_t positions = (shared_offset ? 1 : batch) * L;
  std::vector<float> angles(size_t(positions) * half * 2);
  parallel_for(positions, std::max(1, 4096 / half), [&](int64_t lo, int64_t hi) {
    for (int64_t p = lo; p < hi; ++p) {
      float pos = scale * float(offsets[shared_offset ? 0 : p / L] + p % L);
      for (int i = 0; i < half; ++i) {
        float theta = pos * inv_freq[i];
        angles[size_t(p * half + i) * 2] = std::cos(theta);
        angles[size_t(p * half + i) * 2 + 1] = std::sin(theta);
      }
    }
  });
  array in = contiguous(x);
  array out = array::empty(x.shape(), x.dtype());
  dispatch_float_types(x.dtype(), "rope", [&]<typename T>() {
    const T* pi = in.data<T>();
    T* po = out.data<T>();
    parallel_for(rows, std::max<int64_t>(1, 16384 / D), [&](int64_t lo, int64_t hi) {
      for (int64_t r = lo; r < hi; ++r) {
        int64_t b = per_batch ? r / per_batch : 0;
        int64_t l = r % L;
        const float* cs = angles.data() + size_t(((shared_offset ? 0 : b) * L + l) * half) * 2;
        const T* xi = pi + r * D;
        T* yo = po + r * D;
        for (int i = 0; i < half; ++i) {
          float c = cs[2 * i], s = cs[2 * i + 1];
          int64_t i1 = traditional ? 2 * i : i;
          int64_t i2 = traditional ? 2 * i + 1 : i + half;
          float x1 = float(xi[i1]), x2 = float(xi[i2]);
          yo[i1] = T(x1 * c - x2 * s);
          yo[i2] = T(x1 * s + x2 * c);
        }
        for (int64_t i = dims; i < D; ++i) yo[i] = xi[i];
      }
    });
  });
  return out;
}

}  // namespace

array rope(const array& x, int dims, bool traditional, std::optional<float> base, float scale, int offset,
           const std::optional<array>& freqs, StreamOrDevice) {
  if (traditional) grad::refuse("rope (traditional)", x);
  grad::Scope scope("rope", x);
  return scope.record(rope_impl(x, dims, traditional, base, scale, {offset}, freqs),
                      grad::rules::rope(dims, base, scale, offset, freqs));
}

array rope(const array& x, int dims, bool traditional, std::optional<float> base, float scale, const array& offset,
           const std::optional<array>& freqs, StreamOrDevice) {
  if (!is_integral(offset.dtype())) fail("[rope] The offset array must be integer.");
  grad::refuse("rope with an offset array", x);
  std::vector<int64_t> off = offset.to_vector<int64_t>();
  if (off.empty()) fail("[rope] The offset array is empty.");
  return rope_impl(x, dims, traditional, base, scale, off, freqs);
}

array scaled_dot_product_attention(const array& q, const array& k, const array& v, float scale,
                                   const std::string& mask_mode, const std::optional<array>& mask_arr,
                                   const std::optional<array>& sinks, StreamOrDevice) {
  if (q.ndim() != 4 || k.ndim() != 4 || v.ndim() != 4) {
    fail("[scaled_dot_product_attention] Queries, keys and values must be 4-dimensional, got " + shape_text(q.shape()) +
         ", " + shape_text(k.shape()) + " and " + shape_text(v.shape()) + ".");
  }
  int64_t B = q.shape(0), Hq = q.shape(1), Lq = q.shape(2), D = q.shape(3);
  int64_t Hkv = k.shape(1), Lk = k.shape(2), Dv = v.shape(3);
  if (k.shape(0) != B || v.shape(0) != B || v.shape(1) != Hkv || v.shape(2) != Lk || k.shape(3) != D) {
    fail("[scaled_dot_product_attention] Keys " + shape_text(k.shape()) + " and values " + shape_text(v.shape()) +
         " do not fit queries " + shape_text(q.shape()) + ".");
  }
  if (Hkv == 0 || Hq % Hkv != 0) {
    fail("[scaled_dot_product_attention] The number of query heads must be a multiple of the key/value heads.");
  }
  bool causal = mask_mode == "causal";
  if (!causal && !mask_mode.empty() && mask_mode != "array") {
    fail("[scaled_dot_product_attention] Invalid mask mode '" + mask_mode + "'.");
  }
  Dtype out_t = q.dtype();
  if (mask_arr || sinks) grad::refuse("scaled_dot_product_attention with a mask array or sinks", q, k, v);
  grad::Scope scope("scaled_dot_product_attention", q, k, v);
  array q32 = detail::materialize(q, float32);
  array kc = contiguous(k), vc = contiguous(v);
  // The mask as float32 [B, Hq, Lq, Lk] strides (broadcast, no copy of the data beyond a type change).
  std::optional<array> mask;
  bool bool_mask = false;
  if (mask_arr && !causal) {
    bool_mask = mask_arr->dtype() == bool_;
    array m = bool_mask ? *mask_arr : astype(*mask_arr, float32);
    if (m.ndim() > 4) fail("[scaled_dot_product_attention] The mask must have at most 4 dimensions.");
    Shape target{int32_t(B), int32_t(Hq), int32_t(Lq), int32_t(Lk)};
    broadcast_shapes(m.shape(), target);
    mask = detail::broadcast_view(m, target);
  }
  std::vector<float> sink(size_t(Hq), -std::numeric_limits<float>::infinity());
  if (sinks) {
    if (static_cast<int64_t>(sinks->size()) != Hq) fail("[scaled_dot_product_attention] sinks must have one entry per query head.");
    detail::copy_into(*sinks, sink.data(), float32);
  }
  array out32 = array::empty({int32_t(B), int32_t(Hq), int32_t(Lq), int32_t(Dv)}, float32);
  detail::AttentionRows rows{B, Hq, Lq, D, Hkv, Lk, Dv, scale, causal, q32.data<float>(), nullptr, nullptr, {},
                             sink.data(), out32.data<float>()};
  if (mask) {
    if (bool_mask) rows.maskFlags = mask->data<bool>();
    else rows.maskValues = mask->data<float>();
    for (int i = 0; i < 4; ++i) rows.maskStrides[i] = mask->strides()[size_t(i)];
  }
  dispatch_float_types(k.dtype(), "scaled_dot_product_attention", [&]<typename K>() {
    dispatch_float_types(v.dtype(), "scaled_dot_product_attention", [&]<typename V>() {
      kernels::with_isa([&]<kernels::Isa I>() { detail::attention_rows<I, K, V>(rows, kc.data<K>(), vc.data<V>()); });
    });
  });
  return scope.record(astype(out32, out_t), grad::rules::causal_attention(scale, causal));
}

array scaled_dot_product_attention(const array& queries, const array& keys, const array& values, float scale,
                                   const array& mask, StreamOrDevice s) {
  return scaled_dot_product_attention(queries, keys, values, scale, "", mask, std::nullopt, s);
}

}  // namespace tamsel::mx::fast
