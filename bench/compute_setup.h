#pragma once
// The line every benchmark prints first: the OpenBLAS build, the kernel it picked and its thread count,
// OPENBLAS_CORETYPE (which forces older, slower kernels), mx's pool size and its kernel path. Figures mean little
// without them. The same values go into Google Benchmark's context; `extra` ends the line ("; ring NSG 8").
#include <cblas.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mx/kernels/isa.h"
#include "mx/mx.h"

namespace tamsel::bench {

inline void printComputeSetup(const std::string& extra = "") {
  const char* coretype = std::getenv("OPENBLAS_CORETYPE");
  const std::string path(mx::kernels::isa_name(mx::kernels::active_isa()));
  std::printf("OpenBLAS %s, core %s, %d threads; OPENBLAS_CORETYPE=%s; mx pool %d threads, %s kernels%s\n",
              openblas_get_config(), openblas_get_corename(), openblas_get_num_threads(), coretype ? coretype : "(unset)",
              mx::thread_count(), path.c_str(), extra.c_str());
  benchmark::AddCustomContext("openblas_config", openblas_get_config());
  benchmark::AddCustomContext("openblas_core", openblas_get_corename());
  benchmark::AddCustomContext("openblas_threads", std::to_string(openblas_get_num_threads()));
  benchmark::AddCustomContext("mx_threads", std::to_string(mx::thread_count()));
  benchmark::AddCustomContext("mx_kernels", path);
}

}  // namespace tamsel::bench
