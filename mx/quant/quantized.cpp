#include "mx/quant/quantized.h"

#include <cblas.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "mx/core/convert.h"
#include "mx/core/threads.h"
#include "mx/ops/creation.h"
#include "mx/ops/internal.h"
#include "mx/ops/linalg.h"
#include "mx/ops/shape.h"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#define TAMSEL_MX_AVX2 1
#endif

namespace tamsel::mx {

// ---------------------------------------------------------------- formats

namespace fp {

float e2m1_to_float(uint8_t code) {
  static constexpr float kValues[16] = {0.0f,  0.5f,  1.0f,  1.5f,  2.0f,  3.0f,  4.0f,  6.0f,
                                        -0.0f, -0.5f, -1.0f, -1.5f, -2.0f, -3.0f, -4.0f, -6.0f};
  return kValues[code & 15];
}

uint8_t float_to_e2m1(float v) {
  if (std::isnan(v)) return 0;
  uint8_t sign = std::signbit(v) ? 8 : 0;
  float a = std::fabs(v);
  // Midpoints between neighbouring values; a tie goes to the even code.
  uint8_t code = a <= 0.25f ? 0 : a < 0.75f ? 1 : a <= 1.25f ? 2 : a < 1.75f ? 3 : a <= 2.5f ? 4 : a < 3.5f ? 5
                 : a <= 5.0f ? 6 : 7;
  return code | sign;
}

float e4m3_to_float(uint8_t code) {
  int e = (code >> 3) & 15, m = code & 7;
  float mag;
  if (e == 15 && m == 7) return std::nanf("");
  if (e == 0) {
    mag = std::ldexp(float(m), -9);
  } else {
    mag = std::ldexp(1.0f + float(m) / 8.0f, e - 7);
  }
  return (code & 0x80) ? -mag : mag;
}

uint8_t float_to_e4m3(float v) {
  if (std::isnan(v)) return 0x7f;
  uint8_t sign = std::signbit(v) ? 0x80 : 0;
  double a = std::fabs(double(v));
  if (a >= 464.0) return sign | 0x7e;  // saturate at 448 (464 is halfway to the next binade step)
  if (a < std::ldexp(1.0, -6)) {
    int m = int(std::nearbyint(a * 512.0));  // subnormal step 2^-9
    return sign | uint8_t(m);                // m == 8 is the smallest normal, code 8
  }
  int e;
  double f = std::frexp(a, &e);  // a = f · 2^e, f in [0.5, 1)
  int exp = e - 1;               // a = (2f) · 2^exp
  int m = int(std::nearbyint((2.0 * f - 1.0) * 8.0));
  if (m == 8) {
    m = 0;
    ++exp;
  }
  if (exp + 7 > 15 || (exp + 7 == 15 && m == 7)) return sign | 0x7e;
  return sign | uint8_t(((exp + 7) << 3) | m);
}

float e8m0_to_float(uint8_t code) {
  if (code == 255) return std::nanf("");
  return std::ldexp(1.0f, int(code) - 127);
}

}  // namespace fp

QuantizationMode quantization_mode(const std::string& name) {
  if (name == "affine") return QuantizationMode::affine;
  if (name == "mxfp4") return QuantizationMode::mxfp4;
  if (name == "mxfp8") return QuantizationMode::mxfp8;
  if (name == "nvfp4") return QuantizationMode::nvfp4;
  fail("[quantize] Invalid quantization mode '" + name + "'.");
}

std::string quantization_mode_name(QuantizationMode mode) {
  switch (mode) {
    case QuantizationMode::affine: return "affine";
    case QuantizationMode::mxfp4: return "mxfp4";
    case QuantizationMode::mxfp8: return "mxfp8";
    case QuantizationMode::nvfp4: return "nvfp4";
  }
  return "affine";
}

std::pair<int, int> quantization_defaults(QuantizationMode mode) {
  switch (mode) {
    case QuantizationMode::affine: return {64, 4};
    case QuantizationMode::mxfp4: return {32, 4};
    case QuantizationMode::mxfp8: return {32, 8};
    case QuantizationMode::nvfp4: return {16, 4};
  }
  return {64, 4};
}

namespace {

struct Format {
  QuantizationMode mode;
  int group = 64;
  int bits = 4;
};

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

inline uint32_t code_at(const uint32_t* row, int64_t j, int bits) {
  if (bits == 8) return reinterpret_cast<const uint8_t*>(row)[j];
  if (bits == 4) return (row[j >> 3] >> ((j & 7) * 4)) & 15u;
  int64_t pos = j * bits;
  int64_t word = pos >> 5;
  int off = int(pos & 31);
  uint64_t v = row[word] >> off;
  if (off + bits > 32) v |= uint64_t(row[word + 1]) << (32 - off);
  return uint32_t(v) & ((1u << bits) - 1);
}

inline void put_code(uint32_t* row, int64_t j, int bits, uint32_t q) {
  int64_t pos = j * bits;
  int64_t word = pos >> 5;
  int off = int(pos & 31);
  row[word] |= q << off;
  if (off + bits > 32) row[word + 1] |= q >> (32 - off);
}

float global_scale_of(const std::optional<array>& global_scale) {
  if (!global_scale) return 1.0f;
  if (global_scale->size() != 1) fail("[quantize] The global scale must be a single value.");
  return global_scale->item<float>();
}

// Everything a kernel needs to read one quantised matrix [O, K]. Scales and biases are read in their
// own type, one row at a time, so a call converts nothing up front.
struct Matrix {
  Format f;
  int64_t O = 0, K = 0, groups = 0, words = 0;  // words per row
  const uint32_t* w = nullptr;
  array scales, biases;  // row-contiguous
  float global_scale = 1.0f;
  bool has_biases = false;

  // The float32 scales (and biases) of row o's groups.
  void row(int64_t o, float* s, float* b) const {
    if (f.mode == QuantizationMode::affine) {
      detail::dispatch_float(scales.dtype(), "quantized_matmul", [&]<typename T>() {
        detail::convert_run(scales.data<T>() + o * groups, 1, s, 1, groups);
      });
      detail::dispatch_float(biases.dtype(), "quantized_matmul", [&]<typename T>() {
        detail::convert_run(biases.data<T>() + o * groups, 1, b, 1, groups);
      });
      return;
    }
    const uint8_t* r = scales.data<uint8_t>() + o * groups;
    for (int64_t g = 0; g < groups; ++g) {
      s[g] = f.mode == QuantizationMode::nvfp4 ? fp::e4m3_to_float(r[g]) * global_scale : fp::e8m0_to_float(r[g]);
    }
  }
};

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

// Element values (before scale and bias) of group g of row o into out[f.group].
inline void decode_group(const Matrix& m, const uint32_t* row, int64_t g, float* out) {
  const int gs = m.f.group;
  const int64_t j0 = g * gs;
  if (m.f.mode == QuantizationMode::affine) {
    if (m.f.bits == 8) {
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(row) + j0;
#if TAMSEL_MX_AVX2
      for (int j = 0; j < gs; j += 8) {
        __m128i b8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + j));
        _mm256_storeu_ps(out + j, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b8)));
      }
#else
      for (int j = 0; j < gs; ++j) out[j] = float(bytes[j]);
#endif
      return;
    }
    if (m.f.bits == 4) {
      const uint32_t* words = row + j0 / 8;
#if TAMSEL_MX_AVX2
      const __m256i shifts = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
      const __m256i mask = _mm256_set1_epi32(15);
      for (int j = 0; j < gs; j += 8) {
        __m256i v = _mm256_srlv_epi32(_mm256_set1_epi32(int(words[j / 8])), shifts);
        _mm256_storeu_ps(out + j, _mm256_cvtepi32_ps(_mm256_and_si256(v, mask)));
      }
#else
      for (int j = 0; j < gs; ++j) out[j] = float((words[j / 8] >> ((j & 7) * 4)) & 15u);
#endif
      return;
    }
    for (int j = 0; j < gs; ++j) out[j] = float(code_at(row, j0 + j, m.f.bits));
    return;
  }
  if (m.f.bits == 4) {
    for (int j = 0; j < gs; ++j) out[j] = fp::e2m1_to_float(uint8_t(code_at(row, j0 + j, 4)));
  } else {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(row) + j0;
    for (int j = 0; j < gs; ++j) out[j] = fp::e4m3_to_float(bytes[j]);
  }
}

#if TAMSEL_MX_AVX2
inline float hsum(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
  return _mm_cvtss_f32(s);
}
#endif

// Row o of the matrix as float32 values out[K], rounded as dequantize rounds them: scale·code, then
// + bias. s, b and q are scratch of groups, groups and 128 floats.
void dequantize_row(const Matrix& m, int64_t o, float* s, float* b, float* q, float* out) {
  const uint32_t* row = m.w + o * m.words;
  m.row(o, s, b);
  for (int64_t g = 0; g < m.groups; ++g) {
    decode_group(m, row, g, q);
    float* d = out + g * m.f.group;
    for (int j = 0; j < m.f.group; ++j) {
      float v = s[g] * q[j];
      d[j] = m.has_biases ? v + b[g] : v;
    }
  }
}

// Rows [o0, o1) of the matrix as float32 values [o1 − o0, K].
void dequantize_rows(const Matrix& m, int64_t o0, int64_t o1, float* out) {
  parallel_for(o1 - o0, std::max<int64_t>(1, 16384 / std::max<int64_t>(m.K, 1)), [&](int64_t lo, int64_t hi) {
    alignas(32) float q[128];
    std::vector<float> srow(size_t(m.groups)), brow(size_t(m.groups));
    for (int64_t i = lo; i < hi; ++i) dequantize_row(m, o0 + i, srow.data(), brow.data(), q, out + i * m.K);
  });
}

constexpr int kStreamRows = 64;

// The streamed product computes every y[r, o] the same way whatever the number of rows and wherever
// the row and the output fall in the blocks below: the weights as dequantize rounds them, one
// multiply-add chain over K in eight lanes, and those lanes' sum. A row's result therefore does not
// depend on the rows it shares a call with.
#if TAMSEL_MX_AVX2
// Where the 8 codes at a time come from: decoded in registers (8-bit and 4-bit affine codes), or from a
// group decoded beforehand into q.
enum class Codes { decoded, bytes8, nibbles };

template <Codes C>
inline __m256 codes8(const uint32_t* row, int64_t k, const float* q) {
  if constexpr (C == Codes::bytes8) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(row) + k;
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b))));
  } else if constexpr (C == Codes::nibbles) {
    const __m256i v = _mm256_srlv_epi32(_mm256_set1_epi32(int(row[k / 8])), _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28));
    return _mm256_cvtepi32_ps(_mm256_and_si256(v, _mm256_set1_epi32(15)));
  } else {
    return _mm256_load_ps(q);
  }
}

// Eight weights from their codes: scale·code + bias, two roundings like dequantize (a bias of zero
// stands for none).
inline __m256 weights8(__m256 codes, __m256 s, __m256 b) { return _mm256_add_ps(_mm256_mul_ps(codes, s), b); }

// Outputs go in tiles whose scales are read once; the panel path splits K into chunks.
constexpr int kTile = 12;
constexpr int kChunk = 256;  // a multiple of every group size

// Few rows: the codes are decoded in registers straight into the multiply-adds, for R rows and P
// outputs at a time (row0 is the first output's codes; s and b its scales and biases, the next
// output's a row further). The sizes are copied so that nothing in the loop is read back from memory.
template <int R, int P, Codes C>
[[gnu::noinline]] void codes_block(const Matrix& m, const uint32_t* row0, const float* s, const float* b, const float* x,
                                   float* y) {
  const int64_t K = m.K, O = m.O, words = m.words, groups = m.groups;
  const int shift = std::countr_zero(unsigned(m.f.group));  // group sizes are powers of two
  __m256 a[R][P];
  for (int r = 0; r < R; ++r)
    for (int p = 0; p < P; ++p) a[r][p] = _mm256_setzero_ps();
  for (int64_t k = 0; k < K; k += 8) {
    const int64_t g = k >> shift;
    __m256 xv[R];
    for (int r = 0; r < R; ++r) xv[r] = _mm256_loadu_ps(x + r * K + k);
    for (int p = 0; p < P; ++p) {
      const __m256 w = weights8(codes8<C>(row0 + p * words, k, nullptr), _mm256_broadcast_ss(s + p * groups + g),
                                _mm256_broadcast_ss(b + p * groups + g));
      for (int r = 0; r < R; ++r) a[r][p] = _mm256_fmadd_ps(w, xv[r], a[r][p]);
    }
  }
  for (int r = 0; r < R; ++r)
    for (int p = 0; p < P; ++p) y[r * O + p] = hsum(a[r][p]);
}

// Up to this many rows decode the codes in registers; more share a decoded panel (faster from three).
constexpr int kCodesRows = 2;

// The outputs of a tile, six at a time (twelve sums, the rows of x and the weights fill the registers).
template <int R, Codes C>
void codes_rows(const Matrix& m, int n, const uint32_t* row0, const float* s, const float* b, const float* x, float* y) {
  constexpr int P = 6;
  static_assert(kTile % P == 0 && R <= kCodesRows);
  int i = 0;
  for (; i + P <= n; i += P) codes_block<R, P, C>(m, row0 + i * m.words, s + i * m.groups, b + i * m.groups, x, y + i);
  for (; i < n; ++i) codes_block<R, 1, C>(m, row0 + i * m.words, s + i * m.groups, b + i * m.groups, x, y + i);
}

template <Codes C>
void codes_tile(const Matrix& m, int M, int n, const uint32_t* row0, const float* s, const float* b, const float* x,
                float* y) {
  if (M == 1) return codes_rows<1, C>(m, n, row0, s, b, x, y);
  return codes_rows<2, C>(m, n, row0, s, b, x, y);
}

// More rows: a tile's weights over one chunk of K are decoded once into w [n][kc] and every block of
// R rows × P outputs reads them from the L1 cache with its slice of x; acc [R][kTile] carries the
// sums from chunk to chunk.
template <int R, int P>
void panel_block(const float* x, int64_t K, const float* w, int64_t kc, __m256* acc) {
  __m256 a[R][P];
  for (int r = 0; r < R; ++r)
    for (int p = 0; p < P; ++p) a[r][p] = acc[r * kTile + p];
  for (int64_t k = 0; k < kc; k += 8) {
    __m256 wv[P];
    // Each value is loaded once into a register (the empty asm keeps the compiler from folding a load
    // into every multiply-add, which costs more loads than the cache can serve).
    for (int p = 0; p < P; ++p) {
      wv[p] = _mm256_load_ps(w + p * kc + k);
      asm("" : "+x"(wv[p]));
    }
    for (int r = 0; r < R; ++r) {
      __m256 xv = _mm256_loadu_ps(x + r * K + k);
      asm("" : "+x"(xv));
      for (int p = 0; p < P; ++p) a[r][p] = _mm256_fmadd_ps(wv[p], xv, a[r][p]);
    }
  }
  for (int r = 0; r < R; ++r)
    for (int p = 0; p < P; ++p) acc[r * kTile + p] = a[r][p];
}

constexpr int kPanelRows = 4, kPanelOutputs = 3;

template <int R>
void panel_rows(int n, const float* x, int64_t K, const float* w, int64_t kc, __m256* acc) {
  int i = 0;
  for (; i + kPanelOutputs <= n; i += kPanelOutputs) panel_block<R, kPanelOutputs>(x, K, w + i * kc, kc, acc + i);
  for (; i < n; ++i) panel_block<R, 1>(x, K, w + i * kc, kc, acc + i);
}

// The weights of n outputs at k in [k0, k0 + kc) into w [n][kc].
template <Codes C>
void decode_panel(const Matrix& m, int n, const uint32_t* row0, const float* s, const float* b, int64_t k0,
                  int64_t kc, float* w) {
  alignas(32) float q[128];
  for (int i = 0; i < n; ++i) {
    const uint32_t* row = row0 + i * m.words;
    for (int64_t k = k0; k < k0 + kc; k += m.f.group) {
      const int64_t g = k / m.f.group;
      const __m256 sv = _mm256_set1_ps(s[i * m.groups + g]), bv = _mm256_set1_ps(b[i * m.groups + g]);
      if constexpr (C == Codes::decoded) decode_group(m, row, g, q);
      for (int j = 0; j < m.f.group; j += 8)
        _mm256_store_ps(w + i * kc + (k - k0) + j, weights8(codes8<C>(row, k + j, q + j), sv, bv));
    }
  }
}

template <Codes C>
void panel_tile(const Matrix& m, int M, int n, const uint32_t* row0, const float* s, const float* b, const float* x,
                float* y) {
  alignas(32) float w[kTile * kChunk];
  alignas(32) __m256 acc[kStreamRows * kTile];
  for (int r = 0; r < M; ++r)
    for (int i = 0; i < n; ++i) acc[r * kTile + i] = _mm256_setzero_ps();
  for (int64_t k0 = 0; k0 < m.K; k0 += kChunk) {
    const int64_t kc = std::min<int64_t>(kChunk, m.K - k0);
    decode_panel<C>(m, n, row0, s, b, k0, kc, w);
    for (int r0 = 0; r0 < M; r0 += kPanelRows) {
      const float* xr = x + r0 * m.K + k0;
      __m256* a = acc + r0 * kTile;
      switch (std::min(kPanelRows, M - r0)) {
        case 1: panel_rows<1>(n, xr, m.K, w, kc, a); break;
        case 2: panel_rows<2>(n, xr, m.K, w, kc, a); break;
        case 3: panel_rows<3>(n, xr, m.K, w, kc, a); break;
        default: panel_rows<kPanelRows>(n, xr, m.K, w, kc, a); break;
      }
    }
  }
  for (int r = 0; r < M; ++r)
    for (int i = 0; i < n; ++i) y[r * m.O + i] = hsum(acc[r * kTile + i]);
}
#endif

// y[M, O] for M ≤ kStreamRows rows of x (float32 [M, K]), threaded across tiles of outputs.
void stream_product(const Matrix& m, const float* x, int M, float* y) {
#if TAMSEL_MX_AVX2
  const bool bytes8 = m.f.mode == QuantizationMode::affine && m.f.bits == 8;
  const bool nibbles = m.f.mode == QuantizationMode::affine && m.f.bits == 4;
  const bool in_registers = M <= kCodesRows && (bytes8 || nibbles);
  const int64_t tiles = (m.O + kTile - 1) / kTile;
  const int64_t grain = std::max<int64_t>(1, 65536 / (std::max<int64_t>(m.K, 1) * kTile * (in_registers ? 1 : 2)));
  parallel_for(tiles, grain, [&](int64_t lo, int64_t hi) {
    std::vector<float> s(size_t(kTile * m.groups)), b(size_t(kTile * m.groups), 0.0f);
    for (int64_t t = lo; t < hi; ++t) {
      const int64_t o0 = t * kTile;
      const int n = int(std::min<int64_t>(kTile, m.O - o0));
      for (int i = 0; i < n; ++i) m.row(o0 + i, s.data() + i * m.groups, b.data() + i * m.groups);
      const uint32_t* row0 = m.w + o0 * m.words;
      float* yt = y + o0;
      if (in_registers && bytes8) codes_tile<Codes::bytes8>(m, M, n, row0, s.data(), b.data(), x, yt);
      else if (in_registers) codes_tile<Codes::nibbles>(m, M, n, row0, s.data(), b.data(), x, yt);
      else if (bytes8) panel_tile<Codes::bytes8>(m, M, n, row0, s.data(), b.data(), x, yt);
      else if (nibbles) panel_tile<Codes::nibbles>(m, M, n, row0, s.data(), b.data(), x, yt);
      else panel_tile<Codes::decoded>(m, M, n, row0, s.data(), b.data(), x, yt);
    }
  });
#else
  parallel_for(m.O, std::max<int64_t>(8, 32768 / std::max<int64_t>(m.K, 1)), [&](int64_t lo, int64_t hi) {
    alignas(32) float q[128];
    std::vector<float> s(size_t(m.groups)), b(size_t(m.groups)), w(size_t(m.K));
    for (int64_t o = lo; o < hi; ++o) {
      dequantize_row(m, o, s.data(), b.data(), q, w.data());
      for (int r = 0; r < M; ++r) {
        const float* p = x + r * m.K;
        float acc = 0;
        for (int64_t k = 0; k < m.K; ++k) acc += w[size_t(k)] * p[k];
        y[r * m.O + o] = acc;
      }
    }
  });
#endif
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
          put_code(row, j, f.bits, uint32_t(q));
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
          put_code(row, g * f.group + j, f.bits, q);
        }
      }
    }
  });
  return {wq, scales};
}

array dequantize(const array& w, const array& scales, const std::optional<array>& biases,
                 std::optional<int> group_size, std::optional<int> bits, const std::string& mode,
                 const std::optional<array>& global_scale, std::optional<Dtype> dtype, StreamOrDevice) {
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
  Dtype t = is_floating(scales.dtype()) ? promote_types(x.dtype(), scales.dtype()) : x.dtype();
  if (!is_floating(t)) fail("[quantized_matmul] Only real floating types are supported, got " + dtype_name(x.dtype()) + ".");
  if (!transpose) {
    array dense = dequantize(w, scales, biases, group_size, bits, mode, global_scale, float32, s);
    return astype(matmul(astype(x, float32), dense), t);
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
    if (M <= kStreamRows) {
      stream_product(m, x32.data<float>(), int(M), y.data<float>());
    } else {
      // Tiles of rows of W expanded to float32 (about 8 MiB each) and multiplied with sgemm.
      int64_t tile = std::clamp<int64_t>((int64_t(8) << 20) / (4 * m.K), 64, m.O);
      std::vector<float> buf(size_t(tile) * size_t(m.K));
      for (int64_t o0 = 0; o0 < m.O; o0 += tile) {
        int64_t o1 = std::min(m.O, o0 + tile);
        dequantize_rows(m, o0, o1, buf.data());
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(M), int(o1 - o0), int(m.K), 1.0f, x32.data<float>(),
                    int(m.K), buf.data(), int(m.K), 0.0f, y.data<float>() + o0, int(m.O));
      }
    }
  }
  return astype(y, t);
}

}  // namespace tamsel::mx
