#pragma once
// Element types of mx arrays, mlx's type-promotion table, and the two 16-bit float formats.
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/base/half.h"

namespace tamsel::mx {

// IEEE binary16, stored as its bit pattern; arithmetic goes through float.
struct float16_t {
  uint16_t bits = 0;
  float16_t() = default;
  float16_t(float value) : bits(from_float(value)) {}  // NOLINT: implicit like a built-in float type
  operator float() const { return to_float(bits); }     // NOLINT
  static float16_t from_bits(uint16_t b) {
    float16_t h;
    h.bits = b;
    return h;
  }
  static uint16_t from_float(float f) { return platform::floatToHalfBits(f); }
  static float to_float(uint16_t h) { return platform::halfBitsToFloat(h); }
};

// bfloat16 (the upper half of a float32), rounded to nearest even; NaN becomes 0x7FC0.
struct bfloat16_t {
  uint16_t bits = 0;
  bfloat16_t() = default;
  bfloat16_t(float value) : bits(from_float(value)) {}  // NOLINT
  operator float() const { return to_float(bits); }     // NOLINT
  static bfloat16_t from_bits(uint16_t b) {
    bfloat16_t h;
    h.bits = b;
    return h;
  }
  static uint16_t from_float(float f) { return platform::floatToBfloat16Bits(f); }
  static float to_float(uint16_t b) { return platform::bfloat16BitsToFloat(b); }
};

using complex64_t = std::complex<float>;

struct Dtype {
  enum class Val : uint8_t {
    bool_,
    uint8,
    uint16,
    uint32,
    uint64,
    int8,
    int16,
    int32,
    int64,
    float16,
    float32,
    float64,
    bfloat16,
    complex64,
  };
  enum class Category { complexfloating, floating, inexact, signedinteger, unsignedinteger, integer, number, generic };

  Val val = Val::float32;
  constexpr Dtype() = default;
  constexpr Dtype(Val v) : val(v) {}  // NOLINT
  constexpr operator Val() const { return val; }  // NOLINT: lets a Dtype stand in a switch
  constexpr int size() const {
    switch (val) {
      case Val::bool_: case Val::uint8: case Val::int8: return 1;
      case Val::uint16: case Val::int16: case Val::float16: case Val::bfloat16: return 2;
      case Val::uint32: case Val::int32: case Val::float32: return 4;
      case Val::uint64: case Val::int64: case Val::float64: case Val::complex64: return 8;
    }
    return 0;
  }
  friend constexpr bool operator==(Dtype a, Dtype b) { return a.val == b.val; }
};

inline constexpr Dtype bool_{Dtype::Val::bool_};
inline constexpr Dtype uint8{Dtype::Val::uint8};
inline constexpr Dtype uint16{Dtype::Val::uint16};
inline constexpr Dtype uint32{Dtype::Val::uint32};
inline constexpr Dtype uint64{Dtype::Val::uint64};
inline constexpr Dtype int8{Dtype::Val::int8};
inline constexpr Dtype int16{Dtype::Val::int16};
inline constexpr Dtype int32{Dtype::Val::int32};
inline constexpr Dtype int64{Dtype::Val::int64};
inline constexpr Dtype float16{Dtype::Val::float16};
inline constexpr Dtype float32{Dtype::Val::float32};
inline constexpr Dtype float64{Dtype::Val::float64};
inline constexpr Dtype bfloat16{Dtype::Val::bfloat16};
inline constexpr Dtype complex64{Dtype::Val::complex64};

inline constexpr Dtype::Category complexfloating = Dtype::Category::complexfloating;
inline constexpr Dtype::Category floating = Dtype::Category::floating;
inline constexpr Dtype::Category inexact = Dtype::Category::inexact;
inline constexpr Dtype::Category signedinteger = Dtype::Category::signedinteger;
inline constexpr Dtype::Category unsignedinteger = Dtype::Category::unsignedinteger;
inline constexpr Dtype::Category integer = Dtype::Category::integer;
inline constexpr Dtype::Category number = Dtype::Category::number;
inline constexpr Dtype::Category generic = Dtype::Category::generic;

// The element type of a promotion between a and b: mlx's table (bfloat16 + float32 → float32,
// float16 + bfloat16 → float32, uint64 + a signed integer → float32, …).
Dtype promote_types(Dtype a, Dtype b);
// Whether a type belongs to a category (floating, integer, …), as mlx's issubdtype.
bool issubdtype(Dtype a, Dtype::Category category);
bool issubdtype(Dtype::Category a, Dtype::Category category);
inline bool issubdtype(Dtype a, Dtype b) { return a == b; }
// mlx's name of the type ("float32", "bfloat16", "bool", …).
std::string dtype_name(Dtype t);
// The smallest floating type that holds the type: floats stay, everything else becomes float32.
Dtype at_least_float(Dtype t);
inline bool is_floating(Dtype t) {
  return t == float16 || t == float32 || t == float64 || t == bfloat16;
}
inline bool is_integral(Dtype t) { return !is_floating(t) && t != complex64; }

template <typename T>
struct TypeToDtype;
template <> struct TypeToDtype<bool> { static constexpr Dtype value = bool_; };
template <> struct TypeToDtype<uint8_t> { static constexpr Dtype value = uint8; };
template <> struct TypeToDtype<uint16_t> { static constexpr Dtype value = uint16; };
template <> struct TypeToDtype<uint32_t> { static constexpr Dtype value = uint32; };
template <> struct TypeToDtype<uint64_t> { static constexpr Dtype value = uint64; };
template <> struct TypeToDtype<unsigned long long> { static constexpr Dtype value = uint64; };
template <> struct TypeToDtype<int8_t> { static constexpr Dtype value = int8; };
template <> struct TypeToDtype<int16_t> { static constexpr Dtype value = int16; };
template <> struct TypeToDtype<int32_t> { static constexpr Dtype value = int32; };
template <> struct TypeToDtype<int64_t> { static constexpr Dtype value = int64; };
template <> struct TypeToDtype<long long> { static constexpr Dtype value = int64; };
template <> struct TypeToDtype<float16_t> { static constexpr Dtype value = float16; };
template <> struct TypeToDtype<bfloat16_t> { static constexpr Dtype value = bfloat16; };
template <> struct TypeToDtype<float> { static constexpr Dtype value = float32; };
template <> struct TypeToDtype<double> { static constexpr Dtype value = float64; };
template <> struct TypeToDtype<complex64_t> { static constexpr Dtype value = complex64; };
template <typename T>
inline constexpr Dtype dtype_of = TypeToDtype<std::remove_cv_t<T>>::value;

}  // namespace tamsel::mx
