#pragma once
// Which instruction-set path the hot kernels run. Each kernel source listed with tamsel_isa_kernels()
// (isa_kernels.cmake) is built once per path, and the path is chosen once, at first use, by a CPU
// feature test, so one binary runs on any x86-64 machine and uses the best it has.
//   portable  x86-64-v2 (SSE4.2): the portable sections of simd.h, also the reference for the others
//   avx2      x86-64-v3 (AVX2, FMA, F16C, BMI2): simd.h's AVX2 sections
//   avx512    x86-64-v4 (AVX-512 F/BW/DQ/VL): the AVX2 and AVX-512 sections, 512-bit vectorised loops
//   avx512bf16  avx512 with AVX512-VNNI and AVX512-BF16 (Zen 4 and later, Cooper Lake and Sapphire Rapids
//             and later): integer and bfloat16 dot products where a kernel has them, else as avx512
// Inside the avx2 copy the 8-bit products also take AVX-VNNI (vpdpbusd on 256-bit vectors, VEX-encoded:
// Alder Lake, Zen 5 and later) where the CPU has it, chosen at run time (avx_vnni below), not a copy of its own.
// A kernel declares `template <Isa I> void k(...)`, its source defines the one specialisation
// `k<Isa::TAMSEL_KERNEL_ISA>`, and callers reach it through with_isa.
#include <string_view>
#include <utility>

// The element types of the model kernels (float32, bfloat16, float16), for a kernel source's
// specialisations: X(T) for each type, or X(T, U) for each pair.
#define TAMSEL_KERNEL_FLOAT_TYPES(X) X(float) X(::tamsel::mx::bfloat16_t) X(::tamsel::mx::float16_t)
#define TAMSEL_KERNEL_FLOAT_PAIRS_WITH(X, T) X(T, float) X(T, ::tamsel::mx::bfloat16_t) X(T, ::tamsel::mx::float16_t)
#define TAMSEL_KERNEL_FLOAT_PAIRS(X)                                                                    \
  TAMSEL_KERNEL_FLOAT_PAIRS_WITH(X, float) TAMSEL_KERNEL_FLOAT_PAIRS_WITH(X, ::tamsel::mx::bfloat16_t) \
  TAMSEL_KERNEL_FLOAT_PAIRS_WITH(X, ::tamsel::mx::float16_t)

namespace tamsel::mx::kernels {

enum class Isa { portable, avx2, avx512, avx512bf16 };

std::string_view isa_name(Isa isa);

// Whether this CPU can run the path.
bool cpu_supports(Isa isa);

// The path the kernels run: the best one the CPU supports, or a lower one named by the environment
// variable TAMSEL_MX_ISA ("portable", "avx2", "avx2-novnni", "avx2-vnni", "avx512"; a path the CPU lacks
// is never chosen). Fixed at first call.
Isa active_isa();

// Whether this CPU has AVX-VNNI (with AVX2).
bool cpu_has_avx_vnni();

// Whether the avx2 path's 8-bit products run on AVX-VNNI: the CPU has it and TAMSEL_MX_ISA is not
// "avx2-novnni", which runs the avx2 path as on an AVX2 CPU without it ("avx2" and "avx2-vnni" keep it
// where the CPU has it). Fixed at first call.
bool avx_vnni();

// The active path as it runs: isa_name(active_isa()), or "avx2-vnni" for the avx2 path on AVX-VNNI
// (what system_info reports and the tests' references read).
std::string_view active_path_name();

// Whether the active path's 8-bit affine products round x to int8 per row and weight group (vpdpbusd: the
// avx512bf16 path, and the avx2 path on AVX-VNNI) rather than to 16 bits per row.
bool int8_products();

// Calls f.template operator()<I>() with I = isa (tests run every path the CPU has through it).
template <typename F>
decltype(auto) with_path(Isa isa, F&& f) {
  switch (isa) {
    case Isa::avx512bf16: return f.template operator()<Isa::avx512bf16>();
    case Isa::avx512: return f.template operator()<Isa::avx512>();
    case Isa::avx2: return f.template operator()<Isa::avx2>();
    case Isa::portable: break;
  }
  return f.template operator()<Isa::portable>();
}

// with_path on the active path.
template <typename F>
decltype(auto) with_isa(F&& f) {
  return with_path(active_isa(), std::forward<F>(f));
}

}  // namespace tamsel::mx::kernels
