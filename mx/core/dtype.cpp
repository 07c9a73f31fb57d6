#include "mx/core/dtype.h"

namespace tamsel::mx {
namespace {

using V = Dtype::Val;
constexpr V b = V::bool_, u1 = V::uint8, u2 = V::uint16, u4 = V::uint32, u8 = V::uint64, i1 = V::int8,
            i2 = V::int16, i4 = V::int32, i8 = V::int64, f2 = V::float16, f4 = V::float32, f8 = V::float64,
            bf = V::bfloat16, c8 = V::complex64;

// Rows and columns in the order of Dtype::Val.
constexpr V kPromotion[14][14] = {
    // bool uint8 uint16 uint32 uint64 int8 int16 int32 int64 float16 float32 float64 bfloat16 complex64
    {b, u1, u2, u4, u8, i1, i2, i4, i8, f2, f4, f8, bf, c8},        // bool
    {u1, u1, u2, u4, u8, i2, i2, i4, i8, f2, f4, f8, bf, c8},       // uint8
    {u2, u2, u2, u4, u8, i4, i4, i4, i8, f2, f4, f8, bf, c8},       // uint16
    {u4, u4, u4, u4, u8, i8, i8, i8, i8, f2, f4, f8, bf, c8},       // uint32
    {u8, u8, u8, u8, u8, f4, f4, f4, f4, f2, f4, f8, bf, c8},       // uint64
    {i1, i2, i4, i8, f4, i1, i2, i4, i8, f2, f4, f8, bf, c8},       // int8
    {i2, i2, i4, i8, f4, i2, i2, i4, i8, f2, f4, f8, bf, c8},       // int16
    {i4, i4, i4, i8, f4, i4, i4, i4, i8, f2, f4, f8, bf, c8},       // int32
    {i8, i8, i8, i8, f4, i8, i8, i8, i8, f2, f4, f8, bf, c8},       // int64
    {f2, f2, f2, f2, f2, f2, f2, f2, f2, f2, f4, f8, f4, c8},       // float16
    {f4, f4, f4, f4, f4, f4, f4, f4, f4, f4, f4, f8, f4, c8},       // float32
    {f8, f8, f8, f8, f8, f8, f8, f8, f8, f8, f8, f8, f8, c8},       // float64
    {bf, bf, bf, bf, bf, bf, bf, bf, bf, f4, f4, f8, bf, c8},       // bfloat16
    {c8, c8, c8, c8, c8, c8, c8, c8, c8, c8, c8, c8, c8, c8},       // complex64
};

Dtype::Category category(Dtype t) {
  switch (t.val) {
    case V::bool_: return Dtype::Category::generic;
    case V::uint8: case V::uint16: case V::uint32: case V::uint64: return Dtype::Category::unsignedinteger;
    case V::int8: case V::int16: case V::int32: case V::int64: return Dtype::Category::signedinteger;
    case V::float16: case V::float32: case V::float64: case V::bfloat16: return Dtype::Category::floating;
    case V::complex64: return Dtype::Category::complexfloating;
  }
  return Dtype::Category::generic;
}

}  // namespace

Dtype promote_types(Dtype a, Dtype b) { return kPromotion[int(a.val)][int(b.val)]; }

bool issubdtype(Dtype::Category a, Dtype::Category c) {
  using C = Dtype::Category;
  if (a == c || c == C::generic) return true;
  switch (a) {
    case C::floating: case C::complexfloating: return c == C::inexact || c == C::number;
    case C::signedinteger: case C::unsignedinteger: return c == C::integer || c == C::number;
    case C::inexact: case C::integer: return c == C::number;
    default: return false;
  }
}

bool issubdtype(Dtype a, Dtype::Category c) {
  if (a == bool_) return c == Dtype::Category::generic;
  return issubdtype(category(a), c);
}

std::string dtype_name(Dtype t) {
  switch (t.val) {
    case V::bool_: return "bool";
    case V::uint8: return "uint8";
    case V::uint16: return "uint16";
    case V::uint32: return "uint32";
    case V::uint64: return "uint64";
    case V::int8: return "int8";
    case V::int16: return "int16";
    case V::int32: return "int32";
    case V::int64: return "int64";
    case V::float16: return "float16";
    case V::float32: return "float32";
    case V::float64: return "float64";
    case V::bfloat16: return "bfloat16";
    case V::complex64: return "complex64";
  }
  return "?";
}

Dtype at_least_float(Dtype t) { return is_floating(t) || t == complex64 ? t : float32; }

}  // namespace tamsel::mx
