#pragma once
// The one typed dispatch on a Dtype: calls f.template operator()<T>() with T the element's C++ type,
// so a kernel body is written once as a template and instantiated for the types it accepts.
#include <string>

#include "mx/core/dtype.h"
#include "mx/core/error.h"

namespace tamsel::mx {

// Every array type (complex64 is not supported and fails).
template <typename F>
decltype(auto) dispatch_all_types(Dtype t, F&& f) {
  switch (t.val) {
    case Dtype::Val::bool_: return f.template operator()<bool>();
    case Dtype::Val::uint8: return f.template operator()<uint8_t>();
    case Dtype::Val::uint16: return f.template operator()<uint16_t>();
    case Dtype::Val::uint32: return f.template operator()<uint32_t>();
    case Dtype::Val::uint64: return f.template operator()<uint64_t>();
    case Dtype::Val::int8: return f.template operator()<int8_t>();
    case Dtype::Val::int16: return f.template operator()<int16_t>();
    case Dtype::Val::int32: return f.template operator()<int32_t>();
    case Dtype::Val::int64: return f.template operator()<int64_t>();
    case Dtype::Val::float16: return f.template operator()<float16_t>();
    case Dtype::Val::float32: return f.template operator()<float>();
    case Dtype::Val::float64: return f.template operator()<double>();
    case Dtype::Val::bfloat16: return f.template operator()<bfloat16_t>();
    case Dtype::Val::complex64: break;
  }
  fail("[mx] complex64 arrays are not supported.");
}

// The floating types (float16, float32, float64, bfloat16); any other fails naming op.
template <typename F>
decltype(auto) dispatch_float_types(Dtype t, const char* op, F&& f) {
  switch (t.val) {
    case Dtype::Val::float16: return f.template operator()<float16_t>();
    case Dtype::Val::float32: return f.template operator()<float>();
    case Dtype::Val::float64: return f.template operator()<double>();
    case Dtype::Val::bfloat16: return f.template operator()<bfloat16_t>();
    default: break;
  }
  fail(std::string("[") + op + "] Expected a floating point array, got " + dtype_name(t) + ".");
}

// The element types of the model kernels (float32, float16, bfloat16); any other fails naming op.
template <typename F>
decltype(auto) dispatch_kernel_float_types(Dtype t, const char* op, F&& f) {
  switch (t.val) {
    case Dtype::Val::float16: return f.template operator()<float16_t>();
    case Dtype::Val::float32: return f.template operator()<float>();
    case Dtype::Val::bfloat16: return f.template operator()<bfloat16_t>();
    default: break;
  }
  fail(std::string("[") + op + "] Expected a float32, float16 or bfloat16 array, got " + dtype_name(t) + ".");
}

}  // namespace tamsel::mx
