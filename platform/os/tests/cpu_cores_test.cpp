#include "platform/os/cpu_cores.h"

#include <sched.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace tamsel::platform {
namespace {

std::string output(const char* command) {
  std::string text;
  if (FILE* pipe = popen(command, "r")) {
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
    pclose(pipe);
  }
  return text;
}

// Against util-linux: nproc counts the CPUs of the affinity mask, lscpu's parsable table names each CPU's
// core. Under a narrower mask (as ctest's taskset gives) both figures shrink with it.
TEST(CpuCores, AllowedCPUsAndCoresMatchUtilLinux) {
  // nproc also honours OpenMP's limits, which the tests' environment sets.
  const std::string nproc = output("env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc");
  ASSERT_FALSE(nproc.empty());
  EXPECT_EQ(allowedCPUs(), std::stoi(nproc));

  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  std::set<std::string> cores;
  std::istringstream table(output("lscpu -p=CPU,CORE,SOCKET"));
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto comma = line.find(',');
    const int cpu = std::stoi(line.substr(0, comma));
    const auto rest = line.substr(comma + 1);
    if (CPU_ISSET(cpu, &mask)) cores.insert(rest.substr(rest.find(',') + 1) + "/" + rest.substr(0, rest.find(',')));
  }
  ASSERT_FALSE(cores.empty());
  EXPECT_EQ(allowedPhysicalCores(), static_cast<int>(cores.size()));
  EXPECT_LE(allowedPhysicalCores(), allowedCPUs());
}

}  // namespace
}  // namespace tamsel::platform
