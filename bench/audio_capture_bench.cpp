// The capture render path per 10 ms block: the read block split into the chosen channel (or
// taken as it is) and converted to 16 kHz, as a capture callback does it. Prints the CPU, libsoxr's
// engine and the thread count first; one iteration is one block, so the CPU column is the time per
// block on one thread (target: well under 50 us); "realtime" is seconds of audio per CPU second.
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/audio_device/capture_block_delivery.h"
#include "platform/audio_device/paced_capture_stream.h"
#include "platform/audio_file/audio_converter.h"
#include "platform/os/cpu_name.h"

namespace {

using namespace tamsel::platform;

// Arguments: device rate, channels, chosen channel (0: the device is mono, taken as it is).
void RenderBlock(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const int channels = static_cast<int>(state.range(1));
  const auto chosen = state.range(2) > 0 ? std::optional<int>(static_cast<int>(state.range(2))) : std::nullopt;
  const std::size_t frames = captureBlockFrames(rate);
  std::vector<float> interleaved(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < interleaved.size(); ++i) {
    interleaved[i] = 0.3f * std::sin(2 * std::numbers::pi_v<float> * 440 * static_cast<float>(i / channels) / static_cast<float>(rate));
  }
  AudioConverter converter(rate);
  std::vector<float> converted;
  CaptureBlockDelivery delivery(channels, rate, {chosen}, [&](const AudioBlock& block) {
    converter.convert(block.channel(0), converted);
    benchmark::DoNotOptimize(converted.data());
  }, Clock::monotonic());
  for (auto _ : state) delivery.deliver(interleaved.data(), frames);
  const double blocks = static_cast<double>(state.iterations());
  state.counters["realtime"] = benchmark::Counter(blocks * static_cast<double>(frames) / rate, benchmark::Counter::kIsRate);
  state.SetLabel(std::string("soxr ") + converter.engine());
}
BENCHMARK(RenderBlock)
    ->Args({48000, 1, 0})
    ->Args({48000, 2, 2})
    ->Args({44100, 2, 1})
    ->Args({96000, 8, 3})
    ->Args({16000, 1, 0})
    ->ArgNames({"rate", "channels", "pick"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  AudioConverter probe(48000);
  std::printf("CPU %s; libsoxr engine %s; 1 thread (the render thread)\n", cpuModelName().c_str(), probe.engine());
  benchmark::AddCustomContext("soxr_engine", probe.engine());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
