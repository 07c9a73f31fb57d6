#include "mx/core/system_info.h"

#include <cstdlib>
#include <thread>

#include <cblas.h>

#include "mx/core/threads.h"
#include "mx/kernels/isa.h"
#include "platform/os/cpu_name.h"

namespace tamsel::mx {

SystemInfo system_info() {
  SystemInfo info;
  info.cpu = platform::cpuModelName();
  info.hardware_threads = static_cast<int>(std::thread::hardware_concurrency());
  info.kernel_path = std::string(kernels::active_path_name());
  info.threads = thread_count();
  info.threads_origin = thread_count_origin();
  info.blas_config = openblas_get_config();
  info.blas_core = openblas_get_corename();
  info.blas_threads = openblas_get_num_threads();
  if (const char* coretype = std::getenv("OPENBLAS_CORETYPE")) info.blas_coretype = coretype;
  return info;
}

std::string version() { return TAMSEL_MX_VERSION; }

std::string SystemInfo::description() const {
  return "CPU " + cpu + " (" + std::to_string(hardware_threads) + " hardware threads); mx " + kernel_path +
         " kernels, " + std::to_string(threads) + " threads (" + threads_origin + "); OpenBLAS " + blas_config + ", core " + blas_core + ", " +
         std::to_string(blas_threads) + " threads; OPENBLAS_CORETYPE=" + blas_coretype.value_or("(unset)");
}

std::string SystemInfo::blas_kernel() const {
  return "OpenBLAS core " + blas_core +
         (blas_coretype ? " (OPENBLAS_CORETYPE=" + *blas_coretype + ")" : std::string());
}

}  // namespace tamsel::mx
