#pragma once
// Test support: this process's open descriptors and threads, as /proc counts them, and a flood of
// untrusted connections from another process (platform/testing/flood.py) for the pre-trust tests.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"

namespace tamsel::platform::testing {

struct ProcessCounts {
  std::size_t descriptors = 0;
  std::size_t threads = 0;
  // No more of either than at `level` (one closing when the level was taken may have gone since).
  bool atMost(const ProcessCounts& level) const { return descriptors <= level.descriptors && threads <= level.threads; }
};

inline ProcessCounts processCounts() {
  ProcessCounts counts;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error); !error && it != std::filesystem::directory_iterator();
       it.increment(error)) {
    ++counts.descriptors;
  }
  if (counts.descriptors > 0) --counts.descriptors;  // the iterator's own
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) counts.threads = std::stoul(line.substr(8));
  }
  return counts;
}

// `count` connections to `target` ("tcp:127.0.0.1:8790", "tls:…", "unix:/run/…/x.sock"): half
// silent, half sending `prefix` (Python escapes: "GET / HTTP/1.1\\r\\n") and then a byte a second;
// `options` are flood.py's others ("--then", "--loop", "--from", "--uid").
class Flood {
 public:
  Flood(const std::string& target, int count, const std::string& prefix = "", const std::vector<std::string>& options = {})
      : program_(startProgram(tiedToThisProcess(arguments(target, count, prefix, options)), {}, true)) {}
  ~Flood() { finishProgram(program_); }  // its input closed: it closes its connections and ends
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  struct State {
    int open = 0;      // held by the server
    int closed = 0;    // closed by it
    int closing = 0;   // open ones that have had the server's close frame (--then)
    int connects = 0;  // tried in all
  };
  State state() {
    const char ask[] = "count\n";
    if (::write(program_.input, ask, sizeof ask - 1) < 0) return {};
    auto line = nlohmann::json::parse(readLine(program_), nullptr, false);
    if (line.is_discarded()) return {};
    return {line.value("open", 0), line.value("closed", 0), line.value("closing", 0), line.value("connects", 0)};
  }

 private:
  static std::vector<std::string> arguments(const std::string& target, int count, const std::string& prefix,
                                            const std::vector<std::string>& options) {
    std::vector<std::string> argv{TAMSEL_PYTHON, sourcePath("platform/testing/flood.py"), target, std::to_string(count), prefix};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
  }

  RunningProgram program_;
};

}  // namespace tamsel::platform::testing
