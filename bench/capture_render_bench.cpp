// The capture engine's render path per 10 ms block at 48 kHz with three registered channels: the
// mono block into the pre-roll ring, one 16 kHz conversion, three sends and the full meter update
// (peak, smoothed level, the three bands, loudness), with echo monitoring on or off (the delay
// ring and its writes to the null output), as a capture callback runs it (blocks come through the
// in-memory device on this thread). Prints the CPU, libsoxr's engine and the thread count first;
// one iteration is one block, so the CPU column is the time per block on the render thread
// (target: below 50 us).
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/capture/audio_engine.h"
#include "platform/audio_device/memory_audio_devices.h"
#include "platform/audio_output/audio_output.h"
#include "platform/session/notification_center.h"
#include "platform/audio_file/audio_converter.h"
#include "platform/os/cpu_name.h"

namespace {

using namespace tamsel;

// Takes echo's writes and keeps nothing (the null output would keep every sample of the run).
class DiscardOutput final : public platform::AudioOutput {
  class Stream final : public platform::PlaybackStream {
   public:
    platform::AudioFormat format() const override { return {16000, 1}; }
    std::expected<void, platform::AudioError> write(std::span<const float> samples) override {
      benchmark::DoNotOptimize(samples.data());
      return {};
    }
    void drain(std::function<void(bool)> done) override { done(true); }
    void stop() override {}
  };

 public:
  std::expected<std::unique_ptr<platform::PlaybackStream>, platform::AudioError> openStream(platform::AudioFormat,
                                                                                           const std::string&) override {
    return std::make_unique<Stream>();
  }
};

void RenderBlock(benchmark::State& state) {
  const auto channels = static_cast<std::size_t>(state.range(0));
  const bool echo = state.range(1) != 0;
  platform::ManualClock clock;
  auto backend = std::make_unique<platform::MemoryAudioDevices>(clock);
  auto* devices = backend.get();
  platform::AudioDevice mic;
  mic.uid = "mic";
  mic.name = "bench";
  mic.inputChannels = 1;
  mic.nominalSampleRate = 48000;
  devices->setDevices({{mic}, "mic"});
  std::vector<std::unique_ptr<platform::AudioDeviceBackend>> backends;
  backends.push_back(std::move(backend));
  platform::AudioDeviceCatalog catalog(std::move(backends));
  platform::session::NotificationCenter notifications;
  app::capture::DeviceCatalog inputs(catalog, notifications);
  DiscardOutput output;
  app::capture::AudioEngine engine(inputs, output, [](std::string_view) {}, clock);
  if (!engine.warmUpForCapture()) {
    state.SkipWithError("warm-up failed");
    return;
  }
  std::vector<float> block(480);
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = 0.3f * std::sin(2 * std::numbers::pi_v<float> * 440 * static_cast<float>(i) / 48000.0f);
  if (echo) engine.startEcho();
  for (int i = 0; i < 200; ++i) devices->push("mic", block);  // full rings before the channels come
  std::vector<std::shared_ptr<app::capture::SamplePipeline>> pipelines;
  for (std::size_t c = 0; c < channels; ++c) {
    pipelines.push_back(std::make_shared<app::capture::SamplePipeline>());
    engine.startCapture(platform::Uuid::random(), pipelines.back());
  }
  std::int64_t blocks = 0;
  for (auto _ : state) {
    devices->push("mic", block);
    if (++blocks % 100 == 0) {  // the readers' share stays out of the figure
      state.PauseTiming();
      for (auto& pipeline : pipelines) benchmark::DoNotOptimize(pipeline->drain());
      state.ResumeTiming();
    }
  }
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 0.01, benchmark::Counter::kIsRate);
}
BENCHMARK(RenderBlock)
    ->Args({3, 1})
    ->Args({3, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->ArgNames({"channels", "echo"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  platform::AudioConverter probe(48000);
  std::printf("CPU %s; libsoxr engine %s; 1 thread (the render thread)\n", platform::cpuModelName().c_str(), probe.engine());
  benchmark::AddCustomContext("soxr_engine", probe.engine());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
