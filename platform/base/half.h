#pragma once
// Bit conversions of the two 16-bit float formats: IEEE binary16 ("half") and bfloat16 (the upper
// half of a float32). Both round to nearest even; subnormals, infinities and NaNs are kept.
#include <bit>
#include <cstdint>


namespace tamsel::platform {

inline std::uint16_t floatToHalfBits(float f) {
#if defined(__F16C__)
  // F16C's vcvtps2ph, rounding to nearest (immediate 0), through the builtin that <immintrin.h> wraps:
  // that header, every x86 intrinsic, took most of a second to parse in each of the hundreds of
  // translation units that include this one through mx's dtypes.
  using Floats = float __attribute__((vector_size(16)));
  return static_cast<std::uint16_t>(__builtin_ia32_vcvtps2ph(Floats{f, 0, 0, 0}, 0)[0]);
#else
  // Round to nearest even without F16C (after F. Giesen's float_to_half_fast3_rtne).
  std::uint32_t u = std::bit_cast<std::uint32_t>(f);
  const std::uint32_t sign = u & 0x80000000u;
  u ^= sign;
  std::uint32_t o;
  if (u >= 0x47800000u) {
    o = u > 0x7f800000u ? 0x7e00u : 0x7c00u;
  } else if (u < (113u << 23)) {
    const std::uint32_t magic = ((127u - 15u) + (23u - 10u) + 1u) << 23;
    const float v = std::bit_cast<float>(u) + std::bit_cast<float>(magic);
    o = std::bit_cast<std::uint32_t>(v) - magic;
  } else {
    const std::uint32_t odd = (u >> 13) & 1u;
    u += (std::uint32_t(15 - 127) << 23) + 0xfffu;
    u += odd;
    o = u >> 13;
  }
  return static_cast<std::uint16_t>(o | (sign >> 16));
#endif
}

inline float halfBitsToFloat(std::uint16_t h) {
#if defined(__F16C__)
  using Shorts = short __attribute__((vector_size(16)));
  return __builtin_ia32_vcvtph2ps(Shorts{static_cast<short>(h), 0, 0, 0, 0, 0, 0, 0})[0];
#else
  const std::uint32_t sign = (std::uint32_t(h) & 0x8000u) << 16;
  const std::uint32_t exp = (h >> 10) & 0x1fu;
  const std::uint32_t man = h & 0x3ffu;
  if (exp == 0x1f) return std::bit_cast<float>(sign | 0x7f800000u | (man << 13));
  if (exp == 0) {
    const float v = float(man) * 5.9604644775390625e-08f;  // 2^-24
    return sign ? -v : v;
  }
  return std::bit_cast<float>(sign | ((exp + 112) << 23) | (man << 13));
#endif
}

// NaN becomes the quiet NaN 0x7FC0.
inline std::uint16_t floatToBfloat16Bits(float f) {
  const std::uint32_t u = std::bit_cast<std::uint32_t>(f);
  if ((u & 0x7fffffffu) > 0x7f800000u) return 0x7fc0;
  return static_cast<std::uint16_t>((u + 0x7fffu + ((u >> 16) & 1u)) >> 16);
}

inline float bfloat16BitsToFloat(std::uint16_t b) { return std::bit_cast<float>(std::uint32_t(b) << 16); }

}  // namespace tamsel::platform
