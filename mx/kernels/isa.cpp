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

bool cpu_has_avx_vnni() { return __builtin_cpu_supports("x86-64-v3") && __builtin_cpu_supports("avxvnni"); }

namespace {

constexpr std::string_view kVnni = "avx2-vnni", kNoVnni = "avx2-novnni";

std::string_view asked() {
  const char* name = std::getenv("TAMSEL_MX_ISA");
  return name == nullptr ? std::string_view() : std::string_view(name);
}

Isa choose() {
  Isa best = Isa::portable;
  for (Isa isa : {Isa::avx2, Isa::avx512, Isa::avx512bf16})
    if (cpu_supports(isa)) best = isa;
  // The avx2 path's two forms name the avx2 path (with AVX-VNNI only where the CPU has it).
  const std::string_view name = asked() == kVnni || asked() == kNoVnni ? isa_name(Isa::avx2) : asked();
  for (Isa isa : {Isa::portable, Isa::avx2, Isa::avx512, Isa::avx512bf16})
    if (name == isa_name(isa) && isa < best) return isa;
  return best;
}

}  // namespace

Isa active_isa() {
  static const Isa isa = choose();
  return isa;
}

bool avx_vnni() {
  static const bool on = cpu_has_avx_vnni() && asked() != kNoVnni;
  return on;
}

std::string_view active_path_name() { return active_isa() == Isa::avx2 && avx_vnni() ? kVnni : isa_name(active_isa()); }

bool int8_products() { return active_isa() == Isa::avx512bf16 || (active_isa() == Isa::avx2 && avx_vnni()); }

}  // namespace tamsel::mx::kernels
