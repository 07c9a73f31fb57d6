#pragma once
// How busy the host was while a benchmark ran, from the kernel's counters in /proc/stat and this
// process's own CPU time: on a shared or virtual machine, timings mean little without the other work
// beside them and the time the hypervisor took away (steal).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace tamsel::bench {

class HostLoad {
 public:
  HostLoad() : start_(sample()) {}

  // "host over <s> s: <b> of <n> cores busy (<o> besides this process), steal <p> %".
  std::string summary() const {
    const Sample end = sample();
    const double wall = end.wall - start_.wall;
    const double total = double(end.total - start_.total);
    if (wall <= 0 || total <= 0) return "host load: no /proc/stat";
    const double cores = double(sysconf(_SC_NPROCESSORS_ONLN));
    const double busy = cores * double(end.busy - start_.busy) / total;
    const double own = (end.own - start_.own) / wall;
    char line[256];
    std::snprintf(line, sizeof line, "host over %.1f s: %.1f of %.0f cores busy (%.1f besides this process), steal %.1f %%",
                  wall, busy, cores, std::max(0.0, busy - own), 100.0 * double(end.steal - start_.steal) / total);
    return line;
  }

 private:
  struct Sample {
    long long total = 0, busy = 0, steal = 0;  // clock ticks of every CPU
    double own = 0;                            // this process's and its waited-for children's CPU seconds
    double wall = 0;
  };

  static double seconds(const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); }

  static Sample sample() {
    Sample s;
    std::ifstream stat("/proc/stat");
    std::string line;
    if (std::getline(stat, line) && line.starts_with("cpu ")) {
      std::istringstream fields(line.substr(4));
      // user nice system idle iowait irq softirq steal (guest time is inside user already)
      long long v[8] = {};
      for (long long& f : v) fields >> f;
      for (long long f : v) s.total += f;
      s.busy = v[0] + v[1] + v[2] + v[5] + v[6];
      s.steal = v[7];
    }
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    s.own = seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
    s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    return s;
  }

  Sample start_;
};

}  // namespace tamsel::bench
