// What the published 1.7B checkpoint costs a user, beside the 0.6B pack's shapes: a checkpoint of the
// real 1.7B shapes with random values (tools/published_checkpoint.py --values random, about 4 GB written
// to a private folder under $TMPDIR and removed at the end) in a model cache, loaded as the application
// loads it when no pack is chosen (8-bit decoder, fused): the load's seconds and memory; then the
// real-time factor of the same spoken dictation's pulses on 2 and 8 threads, for the 1.7B towers and for
// random 0.6B towers as the default pack holds them. Each run is a child streaming_pulse_bench (mx fixes
// its thread count when it starts), whose own lines are printed as they come.
//
// usage: checkpoint_route_bench [--threads=2,8] [--seconds=S] [--isa=…]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/compute_setup.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/private_hub_home.h"
#include "platform/testing/temp_folder.h"

namespace {

struct Result {
  double rtf = 0;
  std::string load;  // the 1.7B run's load line
};

Result runPulses(const std::string& arguments) {
  const std::string command = tamsel::platform::testing::buildPath(TAMSEL_STREAMING_PULSE_BENCH) + " --no-torch --benchmark_min_time=0 " + arguments + " 2>&1";
  std::printf("$ %s\n", command.c_str());
  std::fflush(stdout);
  Result result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char line[2048];
  while (std::fgets(line, sizeof line, pipe)) {
    std::fputs(line, stdout);
    const std::string text = line;
    if (text.starts_with("load from the model cache")) result.load = text.substr(0, text.size() - 1);
    if (const auto at = text.find("real-time factor "); text.starts_with("dictation:") && at != std::string::npos)
      result.rtf = std::atof(text.c_str() + at + 17);
  }
  if (pclose(pipe) != 0) std::printf("the run failed\n");
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tamsel;
  std::vector<int> threads{2, 8};
  std::string seconds = "8", isa;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--threads=")) {
      threads.clear();
      std::stringstream list(arg.substr(10));
      for (std::string n; std::getline(list, n, ',');) threads.push_back(std::atoi(n.c_str()));
    } else if (arg.starts_with("--seconds=")) {
      seconds = arg.substr(10);
    } else if (arg.starts_with("--isa=")) {
      isa = " " + arg;
    }
  }
  bench::printComputeSetup();
  platform::testing::TempFolder cache("checkpoint-route-bench");
  const auto started = std::chrono::steady_clock::now();
  const std::string write = TAMSEL_PYTHON " '" + tamsel::platform::testing::sourcePath("tools/published_checkpoint.py") + "' '" + cache.path().string() +
                            "' --size 1.7B --values random";
  if (std::system(write.c_str()) != 0) {
    std::printf("writing the checkpoint failed: %s\n", write.c_str());
    return 1;
  }
  std::printf("random 1.7B checkpoint written in %.0f s (%.2f GB)\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
              double(std::filesystem::file_size(cache.path() / "hub/models--Qwen--Qwen3-ASR-1.7B/snapshots/"
                                                               "0000000000000000000000000000000000017b00/"
                                                               "model-00001-of-00002.safetensors") +
                     std::filesystem::file_size(cache.path() / "hub/models--Qwen--Qwen3-ASR-1.7B/snapshots/"
                                                               "0000000000000000000000000000000000017b00/"
                                                               "model-00002-of-00002.safetensors")) / 1e9);
  platform::testing::PrivateHubHome hubHome(cache.path());
  struct Row {
    int threads;
    Result large, small;
  };
  std::vector<Row> rows;
  for (const int n : threads) {
    const std::string common = "--threads=" + std::to_string(n) + " --seconds=" + seconds + isa;
    rows.push_back({n, runPulses(common + " --model=cache"), runPulses(common)});
  }
  std::printf("\nreal-time factor of the pulses over %s s of speech (below 1: faster than speech):\n", seconds.c_str());
  for (const auto& row : rows)
    std::printf("  %d threads: 1.7B checkpoint %.3f, 0.6B shapes %.3f (%.1fx); %s\n", row.threads, row.large.rtf,
                row.small.rtf, row.small.rtf > 0 ? row.large.rtf / row.small.rtf : 0.0, row.large.load.c_str());
  return 0;
}
