#include "mx/kernels/isa.h"

#include <cstdlib>

namespace tamsel::mx::kernels {

std::string_view isa_name(Isa isa) {
  switch (isa) {
    case Isa::portable: return "portable";
    case Isa::avx2: return "avx2";
    case Isa::avx512: return "avx512";
    case Isa::avx512bf16: return "avx512bf16";
  }
  return "portable";
}

bool cpu_supports(Isa isa) {
  switch (isa) {
    case Isa::portable: return __builtin_cpu_supports("x86-64-v2");
    case Isa::avx2: return __builtin_cpu_supports("x86-64-v3");
    case Isa::avx512: return __builtin_cpu_supports("x86-64-v4");
    case Isa::avx512bf16:
      return __builtin_cpu_supports("x86-64-v4") && __builtin_cpu_supports("avx512vnni") &&
             __builtin_cpu_supports("avx512bf16");
  }
  return false;
}

namespace {

Isa choose() {
  Isa best = Isa::portable;
  for (Isa isa : {Isa::avx2, Isa::avx512, Isa::avx512bf16})
    if (cpu_supports(isa)) best = isa;
  const char* asked = std::getenv("TAMSEL_MX_ISA");
  if (asked == nullptr) return best;
  for (Isa isa : {Isa::portable, Isa::avx2, Isa::avx512, Isa::avx512bf16})
    if (std::string_view(asked) == isa_name(isa) && isa < best) return isa;
  return best;
}

}  // namespace

Isa active_isa() {
  static const Isa isa = choose();
  return isa;
}

}  // namespace tamsel::mx::kernels
