#include "platform/os/cpu_cores.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace tamsel::platform {
namespace {

bool readAffinity(cpu_set_t& set) {
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof(set), &set) == 0;
}

int topologyValue(int cpu, const char* name) {
  std::ifstream in("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/" + name);
  int value = -1;
  if (!(in >> value)) return -1;
  return value;
}

}  // namespace

int allowedCPUs() {
  cpu_set_t set;
  if (!readAffinity(set)) return std::max(1u, std::thread::hardware_concurrency());
  return std::max(1, CPU_COUNT(&set));
}

int allowedPhysicalCores() {
  cpu_set_t set;
  if (!readAffinity(set)) return allowedCPUs();
  std::set<std::pair<int, int>> cores;
  int unknown = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    const int package = topologyValue(cpu, "physical_package_id"), core = topologyValue(cpu, "core_id");
    if (package < 0 || core < 0) {
      ++unknown;
      continue;
    }
    cores.emplace(package, core);
  }
  return std::max(1, static_cast<int>(cores.size()) + unknown);
}

}  // namespace tamsel::platform
