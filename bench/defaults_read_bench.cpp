// A cached typed read from a defaults suite (the indicator and the audio path read settings 30–60 times a second) while
// another process writes the same suite as fast as it can, so the reads race the refreshes.
// Prints the CPU, the reader threads and how many refreshes from the writer arrived meanwhile.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/async/serial_queue.h"
#include "platform/defaults/user_defaults.h"
#include "platform/os/cpu_name.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

using namespace tamsel::platform;

namespace {

std::shared_ptr<UserDefaults> suite;
std::atomic<long> changesSeen = 0;

void BM_BoolRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(suite->boolForKey("audio.lowerVolumeDuringDictation"));
}
void BM_IntegerRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(suite->integerForKey("transcription.animationBudgetMs"));
}
void BM_StringRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(suite->stringForKey("audio.selectedInputDeviceUID"));
}
void BM_MissingKeyRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(suite->doubleForKey("audio.dictationVolumeLevel"));
}
BENCHMARK(BM_BoolRead)->Threads(1)->Threads(4);
BENCHMARK(BM_IntegerRead)->Threads(1)->Threads(4);
BENCHMARK(BM_StringRead)->Threads(1)->Threads(4);
BENCHMARK(BM_MissingKeyRead)->Threads(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tamsel::platform::testing::TempFolder folder("defaults-bench");
  auto opened = UserDefaults::openIn(folder.path(), "group.bench", Clock::monotonic());
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().description().c_str());
    return 1;
  }
  suite = *opened;
  for (int i = 0; i < 60; ++i) (void)suite->set(i, "filler." + std::to_string(i));  // a realistic suite size
  (void)suite->set(true, "audio.lowerVolumeDuringDictation");
  (void)suite->set(200, "transcription.animationBudgetMs");
  (void)suite->set("usb-0bda-4014", "audio.selectedInputDeviceUID");
  (void)suite->flush();
  SerialQueue observers("defaults-bench");
  auto observation = suite->addObserver(observers.executor(), [] { ++changesSeen; });

  auto writer =
      tamsel::platform::testing::startProgram({tamsel::platform::testing::buildPath(TAMSEL_DEFAULTS_PEER), folder.path().string(), "group.bench", "tick"});
  if (tamsel::platform::testing::readLine(writer) != "ready") {
    std::fprintf(stderr, "the writing process did not start\n");
    return 1;
  }
  std::printf("CPU %s, %u hardware threads; readers 1 and 4 threads; another process writes the suite\n",
              cpuModelName().c_str(), std::thread::hardware_concurrency());
  benchmark::AddCustomContext("writer", "tamsel_defaults_peer tick");
  benchmark::RunSpecifiedBenchmarks();
  tamsel::platform::testing::stopProgram(writer);
  std::printf("changes from the writer seen during the runs: %ld\n", changesSeen.load());
  benchmark::Shutdown();
  suite.reset();
  return 0;
}
