#pragma once
// The line every benchmark prints first (mx::system_info(): the CPU, the kernel path and mx's threads,
// OpenBLAS's build, kernel and threads, OPENBLAS_CORETYPE, which forces older, slower kernels). Figures
// mean little without it. The same values go into Google Benchmark's context; `extra` ends the line
// ("; ring NSG 8").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "mx/core/system_info.h"

namespace tamsel::bench {

inline void printComputeSetup(const std::string& extra = "") {
  const mx::SystemInfo info = mx::system_info();
  std::printf("%s%s\n", info.description().c_str(), extra.c_str());
  benchmark::AddCustomContext("cpu", info.cpu);
  benchmark::AddCustomContext("openblas_config", info.blas_config);
  benchmark::AddCustomContext("openblas_core", info.blas_core);
  benchmark::AddCustomContext("openblas_threads", std::to_string(info.blas_threads));
  benchmark::AddCustomContext("mx_threads", std::to_string(info.threads));
  benchmark::AddCustomContext("mx_kernels", info.kernel_path);
}

}  // namespace tamsel::bench
