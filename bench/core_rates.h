#pragma once
// The core's own issue rates, the ceilings a product's speed is read against: how many vpmaddwd,
// vfmadd231ps (and vpdpbusd where the CPU has it) one core starts a nanosecond from twelve independent
// register chains, the kernel's `a = a + madd(w, x)` pair from nine accumulators in registers, and
// its 3×3 step with its six loads from the L1 cache, as int_step runs it. The loops are written in
// assembly so that no chain can be kept on the stack (GCC 12 keeps an array of vectors there,
// turning each step into a load, the operation and a store); a dependent chain of one-cycle adds
// gives the clock, so each rate is also given per cycle. Times are this thread's CPU time, fastest
// of a few passes, so that other programs sharing the core do not lower a rate.
#include <algorithm>
#include <cstdint>
#include <ctime>

namespace tamsel::bench {

struct CoreRates {
  double ghz = 0;                // cycles a ns (the add chain)
  double madd = 0, fmadd = 0;    // 256-bit vpmaddwd and vfmadd231ps a ns, independent chains
  double pair = 0, step = 0;     // 256-bit vpmaddwd a ns: in the pair with its add; in the 3×3 step with loads
  double madd512 = 0, fmadd512 = 0, pair512 = 0, step512 = 0;  // the same on 512-bit vectors (AVX-512BW)
  double dpbusd = 0, dpbusd512 = 0;                            // vpdpbusd a ns (AVX-VNNI, AVX512-VNNI)
};

namespace core_rates_detail {

inline double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Instructions a ns of `body(steps)`, which runs `per_step` of them a step: fastest of three passes.
template <typename Body>
double rate(long per_step, Body body) {
  constexpr long kSteps = 10'000'000;
  double best = 1e30;
  for (int pass = 0; pass < 3; ++pass) {
    const double start = thread_seconds();
    body(kSteps);
    best = std::min(best, thread_seconds() - start);
  }
  return double(kSteps) * double(per_step) / best / 1e9;
}

#define TAMSEL_CHAINS12 ".irp r,0,1,2,3,4,5,6,7,8,9,10,11\n\t"
#define TAMSEL_VEC_CLOBBERS                                                                                       \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", \
      "xmm13", "xmm14", "xmm15", "cc"

// Twelve chains of `op` on registers 0…11 (`\\r` names the chain), register 15 the other operand; the
// registers start at zero, so the float chains stay at zero (no denormals).
#define TAMSEL_CHAIN_LOOP(op)                                                                      \
  asm volatile("vpxor %%xmm15, %%xmm15, %%xmm15\n\t" TAMSEL_CHAINS12 "vpxor %%xmm\\r, %%xmm\\r, %%xmm\\r\n\t" \
               ".endr\n\t"                                                                         \
               "1:\n\t" TAMSEL_CHAINS12 op "\n\t.endr\n\t"                                         \
               "dec %0\n\t"                                                                        \
               "jnz 1b\n\t"                                                                        \
               "vzeroupper"                                                                        \
               : "+r"(steps)::TAMSEL_VEC_CLOBBERS)

// The pair: nine accumulators (0…8), each step's product into one of three temporaries.
#define TAMSEL_PAIR_LOOP(reg)                                                                                    \
  asm volatile(TAMSEL_CHAINS12 "vpxor %%xmm\\r, %%xmm\\r, %%xmm\\r\n\t.endr\n\t"                                \
               "1:\n\t"                                                                                          \
               ".irp r,0,1,2,3,4,5,6,7,8\n\t"                                                                   \
               "vpmaddwd %%" reg "14, %%" reg "13, %%" reg "9\n\t"                                             \
               "vpaddd %%" reg "9, %%" reg "\\r, %%" reg "\\r\n\t"                                             \
               ".endr\n\t"                                                                                       \
               "dec %0\n\t"                                                                                      \
               "jnz 1b\n\t"                                                                                      \
               "vzeroupper"                                                                                      \
               : "+r"(steps)::TAMSEL_VEC_CLOBBERS)

// int_step<3, 3>: three outputs' codes (registers 9…11) and three rows of x (each in 12 in turn) loaded
// from L1 at p, nine products (each in 13) into the accumulators 0…8.
#define TAMSEL_PRODUCT(reg, w, a) \
  "vpmaddwd %%" reg #w ", %%" reg "12, %%" reg "13\n\tvpaddd %%" reg "13, %%" reg #a ", %%" reg #a "\n\t"
#define TAMSEL_ROW(reg, load, bytes, x, a0, a1, a2)                        \
  load " " #x "*" #bytes "(%1), %%" reg "12\n\t" TAMSEL_PRODUCT(reg, 9, a0) \
      TAMSEL_PRODUCT(reg, 10, a1) TAMSEL_PRODUCT(reg, 11, a2)
#define TAMSEL_STEP_LOOP(reg, load, bytes)                                                               \
  asm volatile(TAMSEL_CHAINS12 "vpxor %%xmm\\r, %%xmm\\r, %%xmm\\r\n\t.endr\n\t"                        \
               "1:\n\t"                                                                                  \
               load " (%1), %%" reg "9\n\t"                                                           \
               load " " #bytes "(%1), %%" reg "10\n\t"                                                \
               load " 2*" #bytes "(%1), %%" reg "11\n\t" TAMSEL_ROW(reg, load, bytes, 3, 0, 1, 2)           \
                   TAMSEL_ROW(reg, load, bytes, 4, 3, 4, 5) TAMSEL_ROW(reg, load, bytes, 5, 6, 7, 8) "dec %0\n\t"  \
               "jnz 1b\n\t"                                                                              \
               "vzeroupper"                                                                              \
               : "+r"(steps)                                                                             \
               : "r"(p)                                                                                  \
               : TAMSEL_VEC_CLOBBERS, "memory")

[[gnu::noinline]] inline void adds(long steps) {
  uint64_t v = 0;
  asm volatile(
      "1:\n\t"
      ".rept 12\n\t"
      "add $1, %1\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b"
      : "+r"(steps), "+r"(v));
}
[[gnu::noinline]] inline void madd256(long steps) { TAMSEL_CHAIN_LOOP("vpmaddwd %%ymm15, %%ymm\\r, %%ymm\\r"); }
[[gnu::noinline]] inline void fmadd256(long steps) {
  TAMSEL_CHAIN_LOOP("vfmadd231ps %%ymm15, %%ymm15, %%ymm\\r");
}
[[gnu::noinline]] inline void pair256(long steps) { TAMSEL_PAIR_LOOP("ymm"); }
[[gnu::noinline]] inline void step256(long steps, const void* p) { TAMSEL_STEP_LOOP("ymm", "vmovdqu", 32); }
[[gnu::noinline]] inline void dpbusd256(long steps) {
  TAMSEL_CHAIN_LOOP("%{vex%} vpdpbusd %%ymm15, %%ymm15, %%ymm\\r");
}
[[gnu::noinline]] inline void madd512(long steps) { TAMSEL_CHAIN_LOOP("vpmaddwd %%zmm15, %%zmm\\r, %%zmm\\r"); }
[[gnu::noinline]] inline void fmadd512(long steps) {
  TAMSEL_CHAIN_LOOP("vfmadd231ps %%zmm15, %%zmm15, %%zmm\\r");
}
[[gnu::noinline]] inline void pair512(long steps) { TAMSEL_PAIR_LOOP("zmm"); }
[[gnu::noinline]] inline void step512(long steps, const void* p) { TAMSEL_STEP_LOOP("zmm", "vmovdqu64", 64); }
[[gnu::noinline]] inline void dpbusd512(long steps) {
  TAMSEL_CHAIN_LOOP("vpdpbusd %%zmm15, %%zmm15, %%zmm\\r");
}

#undef TAMSEL_CHAINS12
#undef TAMSEL_VEC_CLOBBERS
#undef TAMSEL_CHAIN_LOOP
#undef TAMSEL_PAIR_LOOP
#undef TAMSEL_PRODUCT
#undef TAMSEL_ROW
#undef TAMSEL_STEP_LOOP

}  // namespace core_rates_detail

// Measures what this CPU has (AVX2 at least; nothing is measured without it).
inline CoreRates measure_core_rates() {
  namespace d = core_rates_detail;
  CoreRates r;
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return r;
  alignas(64) static const int16_t block[6 * 32] = {};
  r.ghz = d::rate(12, d::adds);
  r.madd = d::rate(12, d::madd256);
  r.fmadd = d::rate(12, d::fmadd256);
  r.pair = d::rate(9, d::pair256);
  r.step = d::rate(9, [&](long n) { d::step256(n, block); });
  if (__builtin_cpu_supports("avxvnni")) r.dpbusd = d::rate(12, d::dpbusd256);
  if (__builtin_cpu_supports("avx512bw")) {
    r.madd512 = d::rate(12, d::madd512);
    r.fmadd512 = d::rate(12, d::fmadd512);
    r.pair512 = d::rate(9, d::pair512);
    r.step512 = d::rate(9, [&](long n) { d::step512(n, block); });
  }
  if (__builtin_cpu_supports("avx512vnni")) r.dpbusd512 = d::rate(12, d::dpbusd512);
  return r;
}

}  // namespace tamsel::bench
