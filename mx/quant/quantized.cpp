// The quantisation operations' front end: argument checks and the choice of kernel (quant_kernels.h).
#include "mx/quant/quantized.h"


#include <algorithm>
#include <cmath>

#include "mx/core/convert.h"
#include "mx/core/threads.h"
#include "mx/ops/creation.h"
#include "mx/ops/internal.h"
#include "mx/ops/blas.h"
#include "mx/ops/linalg.h"
#include "mx/ops/shape.h"
#include "mx/quant/formats.h"
#include "mx/quant/quant_kernels.h"
#include "mx/grad/rules.h"

namespace tamsel::mx {

namespace {

using quant::Format;
using quant::Matrix;

Format format(const std::string& name, std::optional<int> group_size, std::optional<int> bits, const char* op) {
  Format f{quantization_mode(name)};
  auto [g, b] = quantization_defaults(f.mode);
  f.group = group_size.value_or(g);
  f.bits = bits.value_or(b);
  if (f.mode == QuantizationMode::affine) {
    if (f.bits != 2 && f.bits != 3 && f.bits != 4 && f.bits != 5 && f.bits != 6 && f.bits != 8) {
      fail(std::string("[") + op + "] The requested number of bits " + std::to_string(f.bits) +
           " is not supported. The supported bits are 2, 3, 4, 5, 6 and 8.");
    }
    if (f.group != 32 && f.group != 64 && f.group != 128) {
      fail(std::string("[") + op + "] The requested group size " + std::to_string(f.group) +
           " is not supported. The supported group sizes are 32, 64, and 128.");
    }
  } else if (f.group != g || f.bits != b) {
    fail(std::string("[") + op + "] Mode " + name + " requires group size " + std::to_string(g) + " and " +
         std::to_string(b) + " bits.");
  }
  return f;
}

float global_scale_of(const std::optional<array>& global_scale) {
  if (!global_scale) return 1.0f;
  if (global_scale->size() != 1) fail("[quantize] The global scale must be a single value.");
  return global_scale->item<float>();
}

Matrix matrix(const array& w, const array& scales, const std::optional<array>& biases, const Format& f,
              float global_scale, const char* op) {
  if (w.dtype() != uint32) fail(std::string("[") + op + "] The weight matrix should be uint32, got " + dtype_name(w.dtype()) + ".");
  if (w.ndim() < 2) fail(std::string("[") + op + "] The quantized weight must have at least 2 dimensions.");
  if (!w.flags().row_contiguous) fail(std::string("[") + op + "] The quantized weight must be row-contiguous.");
  Matrix m;
  m.f = f;
  m.words = w.shape(-1);
  m.O = static_cast<int64_t>(w.size()) / std::max<int64_t>(m.words, 1);
  m.K = m.words * 32 / f.bits;
  m.groups = m.K / f.group;
  m.w = w.data<uint32_t>();
  m.global_scale = global_scale;
  if (m.K % f.group != 0 || static_cast<int64_t>(scales.size()) != m.O * m.groups) {
    fail(std::string("[") + op + "] Shape of scales " + shape_text(scales.shape()) + " does not match weight " +
         shape_text(w.shape()) + " with group size " + std::to_string(f.group) + " and " + std::to_string(f.bits) +
         " bits.");
  }
  m.scales = contiguous(scales);
  if (f.mode == QuantizationMode::affine) {
    if (!biases) fail(std::string("[") + op + "] Affine quantization requires biases.");
    if (biases->size() != scales.size()) fail(std::string("[") + op + "] Biases and scales must have the same shape.");
    if (!is_floating(scales.dtype()) || !is_floating(biases->dtype())) {
      fail(std::string("[") + op + "] Affine scales and biases must be floating point.");
    }
    m.biases = contiguous(*biases);
    m.has_biases = true;
  } else if (scales.dtype() != uint8) {
    fail(std::string("[") + op + "] Scales of mode " + quantization_mode_name(f.mode) + " must be uint8.");
  }
  return m;
}

// Whether a product of M rows streams the codes (in blocks of at most kStreamRows rows) rather than
// dequantise tiles of W for sgemm, as each path measured (mx_quant_bench, q against q_sgemm, two threads,
// 1024→3072 and 3072→1024): on the avx2 path 8-bit affine codes streamed faster at every row count from 1
// to 512 (at 128, 256 and 512 rows 4.2, 8.4 and 16.8 ms against 6.9 to 7.2, 11.9 to 12.7 and 22.4 to 23.3
// through sgemm), as on avx512bf16 (64 rows 0.53 to 0.56 ms streamed, 128 through sgemm 6.8 to 7.2), so on
// the vector paths they always stream. On the portable path, whose streamed product is scalar, sgemm was
// faster from one row on (1 row 0.6 to 1.2 ms against 1.9 to 3.9); it still streams up to kStreamRows rows,
// since there a row must get the bits it gets alone (a batched forward's lanes match one-lane forwards),
// which sgemm does not promise. Other codes stream up to kStreamRows rows.
bool streams(const Format& f, int64_t M) {
  const bool bytes8 = f.mode == QuantizationMode::affine && f.bits == 8;
  return M <= quant::kStreamRows || (bytes8 && kernels::active_isa() != kernels::Isa::portable);
}

void dequantize_rows(const Matrix& m, int64_t o0, int64_t o1, float* out) {
  kernels::with_isa([&]<kernels::Isa I>() { quant::dequantize_rows<I>(m, o0, o1, out); });
}

}  // namespace

std::vector<array> quantize(const array& w, std::optional<int> group_size, std::optional<int> bits,
                            const std::string& mode, const std::optional<array>& global_scale, StreamOrDevice) {
  Format f = format(mode, group_size, bits, "quantize");
  if (!is_floating(w.dtype())) fail("[quantize] Only real floating types can be quantized, got " + dtype_name(w.dtype()) + ".");
  if (w.ndim() < 2) fail("[quantize] The matrix to be quantized must have at least 2 dimensions.");
  int64_t K = w.shape(-1);
  if (K % f.group != 0) {
    fail("[quantize] The last dimension of the matrix needs to be divisible by the quantization group size " +
         std::to_string(f.group) + ". However the provided matrix has shape " + shape_text(w.shape()) + ".");
  }
  int64_t rows = static_cast<int64_t>(w.size()) / K;
  int64_t groups = K / f.group;
  int64_t words = K * f.bits / 32;
  array x = detail::materialize(w, float32);
  const float* px = x.data<float>();
  Shape wq_shape = w.shape(), s_shape = w.shape();
  wq_shape.back() = static_cast<int32_t>(words);
  s_shape.back() = static_cast<int32_t>(groups);
  array wq = zeros(wq_shape, uint32);
  uint32_t* pq = wq.data<uint32_t>();
  const uint32_t nbins = (1u << f.bits) - 1;

  if (f.mode == QuantizationMode::affine) {
    Dtype t = w.dtype();
    array scales = array::empty(s_shape, t), biases = array::empty(s_shape, t);
    std::vector<float> sv(size_t(rows * groups)), bv(size_t(rows * groups));
    for (int64_t r = 0; r < rows; ++r) {
      for (int64_t g = 0; g < groups; ++g) {
        const float* p = px + r * K + g * f.group;
        float mx = p[0], mn = p[0];
        for (int j = 1; j < f.group; ++j) {
          mx = std::max(mx, p[j]);
          mn = std::min(mn, p[j]);
        }
        // The edge of larger magnitude is represented exactly (as q = 0 or q = nbins).
        bool use_min = std::fabs(mn) > std::fabs(mx);
        float scale = std::max((mx - mn) / float(nbins), 1e-7f);
        scale = use_min ? scale : -scale;
        float edge = use_min ? mn : mx;
        float q0 = std::nearbyint(edge / scale);
        if (q0 != 0.0f) scale = edge / q0;
        float bias = q0 == 0.0f ? 0.0f : edge;
        sv[r * groups + g] = scale;
        bv[r * groups + g] = bias;
      }
    }
    detail::convert(sv.data(), float32, scales.raw_data(), t, sv.size());
    detail::convert(bv.data(), float32, biases.raw_data(), t, bv.size());
    // Codes against the scales and biases as stored.
    std::vector<float> sr(sv.size()), br(bv.size());
    detail::convert(scales.raw_data(), t, sr.data(), float32, sr.size());
    detail::convert(biases.raw_data(), t, br.data(), float32, br.size());
    parallel_for(rows, 16, [&](int64_t lo, int64_t hi) {
      for (int64_t r = lo; r < hi; ++r) {
        uint32_t* row = pq + r * words;
        for (int64_t j = 0; j < K; ++j) {
          int64_t g = j / f.group;
          float s = sr[r * groups + g], b = br[r * groups + g];
          float q = s != 0.0f ? std::nearbyint((px[r * K + j] - b) / s) : 0.0f;
          q = std::clamp(q, 0.0f, float(nbins));
          quant::put_code(row, j, f.bits, uint32_t(q));
        }
      }
    });
    return {wq, scales, biases};
  }

  const float gs = global_scale_of(global_scale);
  const float maxval = f.bits == 4 ? 6.0f : 448.0f;
  array scales = array::empty(s_shape, uint8);
  uint8_t* ps = scales.data<uint8_t>();
  parallel_for(rows, 16, [&](int64_t lo, int64_t hi) {
    for (int64_t r = lo; r < hi; ++r) {
      uint32_t* row = pq + r * words;
      for (int64_t g = 0; g < groups; ++g) {
        const float* p = px + r * K + g * f.group;
        float amax = 0;
        for (int j = 0; j < f.group; ++j) amax = std::max(amax, std::fabs(p[j]));
        float scale;
        uint8_t code;
        if (f.mode == QuantizationMode::nvfp4) {
          code = fp::float_to_e4m3(amax / maxval / gs);
          scale = fp::e4m3_to_float(code) * gs;
        } else {
          // The smallest power of two that brings the group within the element format.
          int e = amax > 0 ? int(std::ceil(std::log2(double(amax) / maxval))) : -127;
          e = std::clamp(e, -127, 127);
          code = uint8_t(e + 127);
          scale = fp::e8m0_to_float(code);
        }
        ps[r * groups + g] = code;
        for (int j = 0; j < f.group; ++j) {
          float v = scale > 0 ? p[j] / scale : 0.0f;
          uint32_t q = f.bits == 4 ? fp::float_to_e2m1(v) : fp::float_to_e4m3(v);
          quant::put_code(row, g * f.group + j, f.bits, q);
        }
      }
    }
  });
  return {wq, scales};
}

array dequantize(const array& w, const array& scales, const std::optional<array>& biases,
                 std::optional<int> group_size, std::optional<int> bits, const std::string& mode,
                 const std::optional<array>& global_scale, std::optional<Dtype> dtype, StreamOrDevice) {
  grad::refuse("dequantize", w, scales);
  Format f = format(mode, group_size, bits, "dequantize");
  array wc = contiguous(w);
  Matrix m = matrix(wc, scales, biases, f, global_scale_of(global_scale), "dequantize");
  Dtype t = dtype.value_or(f.mode == QuantizationMode::affine ? scales.dtype() : bfloat16);
  Shape shape = w.shape();
  shape.back() = static_cast<int32_t>(m.K);
  array out32 = array::empty(shape, float32);
  dequantize_rows(m, 0, m.O, out32.data<float>());
  return astype(out32, t);
}

array quantized_matmul(const array& x, const array& w, const array& scales, const std::optional<array>& biases,
                       bool transpose, std::optional<int> group_size, std::optional<int> bits,
                       const std::string& mode, const std::optional<array>& global_scale, StreamOrDevice s) {
  Format f = format(mode, group_size, bits, "quantized_matmul");
  const array b_in = biases ? *biases : array(), g_in = global_scale ? *global_scale : array();
  grad::refuse("quantized_matmul with respect to its weights", w, scales, b_in, g_in);
  grad::Scope scope("quantized_matmul", x, w, scales, b_in, g_in);
  const grad::Vjp rule = scope.recording() ? grad::rules::quantized_matmul(transpose, group_size, bits, mode) : grad::Vjp();
  Dtype t = is_floating(scales.dtype()) ? promote_types(x.dtype(), scales.dtype()) : x.dtype();
  if (!is_floating(t)) fail("[quantized_matmul] Only real floating types are supported, got " + dtype_name(x.dtype()) + ".");
  if (!transpose) {
    array dense = dequantize(w, scales, biases, group_size, bits, mode, global_scale, float32, s);
    return scope.record(astype(matmul(astype(x, float32), dense), t), rule);
  }
  array wc = contiguous(w);
  Matrix m = matrix(wc, scales, biases, f, global_scale_of(global_scale), "quantized_matmul");
  if (x.ndim() == 0 || x.shape(-1) != m.K) {
    fail("[quantized_matmul] Last dimension of first input with shape " + shape_text(x.shape()) +
         " must match the unpacked weight width " + std::to_string(m.K) + ".");
  }
  int64_t M = static_cast<int64_t>(x.size()) / m.K;
  Shape out_shape = x.shape();
  out_shape.back() = static_cast<int32_t>(m.O);
  array x32 = detail::materialize(x, float32);
  array y = array::empty(out_shape, float32);
  if (M > 0 && m.O > 0) {
    if (streams(f, M)) {
      // Many rows in blocks of at most kStreamRows, each the codes streamed once: a block's quantised x
      // stays in the caches while every tile of W passes it. The blocks are as even as whole 16-row
      // vectors allow (130 rows: 48, 48 and 34, not 64, 64 and 2, whose last block would pay a whole pass
      // over W for two rows).
      const int64_t blocks = (M + quant::kStreamRows - 1) / quant::kStreamRows;
      const int64_t each = std::min<int64_t>(quant::kStreamRows, ((M + blocks - 1) / blocks + 15) / 16 * 16);
      const float* xs = x32.data<float>();
      float* ys = y.data<float>();
      kernels::with_isa([&]<kernels::Isa I>() {
        for (int64_t r0 = 0; r0 < M; r0 += each)
          quant::stream_product<I>(m, xs + r0 * m.K, int(std::min(each, M - r0)), ys + r0 * m.O);
      });
    } else {
      // Tiles of rows of W expanded to float32 (about 8 MiB each) and multiplied with sgemm.
      int64_t tile = std::clamp<int64_t>((int64_t(8) << 20) / (4 * m.K), 64, m.O);
      std::vector<float> buf(size_t(tile) * size_t(m.K));
      for (int64_t o0 = 0; o0 < m.O; o0 += tile) {
        int64_t o1 = std::min(m.O, o0 + tile);
        dequantize_rows(m, o0, o1, buf.data());
        detail::sgemm(false, true, M, o1 - o0, m.K, 1.0f, x32.data<float>(), m.K, buf.data(), m.K, 0.0f,
                      y.data<float>() + o0, m.O);
      }
    }
  }
  return scope.record(astype(y, t), rule);
}

}  // namespace tamsel::mx
