#pragma once
// What a figure was measured on: the CPU, the kernels' instruction-set path, mx's threads, and
// OpenBLAS's build, kernel and threads. Benchmarks print it first; the device report shows it too.
#include <optional>
#include <string>

namespace tamsel::mx {

struct SystemInfo {
  std::string cpu;           // the processor's model name
  int hardware_threads = 0;  // what the machine offers
  std::string kernel_path;   // the hot kernels' path: "portable", "avx2", "avx2-vnni", "avx512", "avx512bf16"
  int threads = 0;           // mx's pool, the caller included
  std::string threads_origin;  // thread_count_origin()
  std::string blas_config;   // OpenBLAS's build line
  std::string blas_core;     // the kernel family OpenBLAS picked
  int blas_threads = 0;
  std::optional<std::string> blas_coretype;  // OPENBLAS_CORETYPE when set: it forces older, slower kernels

  // One line: "CPU <cpu> (<n> hardware threads); mx <path> kernels, <n> threads (<origin>); OpenBLAS
  // <config>, core <core>, <n> threads; OPENBLAS_CORETYPE=<value or (unset)>".
  std::string description() const;
  // OpenBLAS's kernel, for the line beside a figure (products of many rows go to OpenBLAS, whose kernel
  // changes their rounding as well as their speed): "OpenBLAS core <core>", then
  // " (OPENBLAS_CORETYPE=<value>)" when it is set.
  std::string blas_kernel() const;
};

SystemInfo system_info();

// Where mx's thread count came from, for the start-up log: "TAMSEL_MX_THREADS=6", "default: at most 4,
// 15 physical cores allowed" (threads.cpp).
std::string thread_count_origin();

// mx's version text, as mlx's version() gives its own. mx ships with the application, so it is the
// application's version.
std::string version();

}  // namespace tamsel::mx
