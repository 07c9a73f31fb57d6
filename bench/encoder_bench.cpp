// The whole-clip audio encoder at the 0.6B preset's shapes (random weights): time per second of audio,
// and the conv front end (three convolutions and the projection) on its own for its share, then the whole
// clip again with the weights in bfloat16 as the default pack holds them. After the
// runs, the same figures from PyTorch eager on the same shapes when /usr/bin/python3 has torch
// (--no-torch leaves them out).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "bench/compute_setup.h"
#include "bench/host_load.h"
#include "engine/encoder/qwen3_audio_encoder.h"
#include "mx/mx.h"
#include "platform/testing/build_paths.h"

namespace mx = tamsel::mx;
using tamsel::engine::AudioEncoderConfig;
using tamsel::engine::Qwen3AudioEncoder;

namespace {

const Qwen3AudioEncoder& encoder() {
  static const Qwen3AudioEncoder e(AudioEncoderConfig::qwen3ASR_0_6B);
  return e;
}

// The same weights in bfloat16, as the default pack holds them.
const Qwen3AudioEncoder& encoderBf16() {
  static const auto e = [] {
    auto made = std::make_unique<Qwen3AudioEncoder>(AudioEncoderConfig::qwen3ASR_0_6B);
    mx::nn::ParameterList params;
    for (const auto& [path, value] : encoder().flattened_parameters()) params.push_back({path, mx::astype(value, mx::bfloat16)});
    made->update(params);
    return made;
  }();
  return *e;
}

mx::array randomMel(int seconds) {
  return mx::random::normal({1, 128, seconds * 100}, mx::float32, 0.0f, 1.0f, mx::random::key(1));
}

std::map<int, double> wholeSeconds, wholeSecondsBf16, frontSeconds;  // best time per run, by clip length

void wholeClip(benchmark::State& state, const Qwen3AudioEncoder& e, std::map<int, double>& best) {
  const int seconds = static_cast<int>(state.range(0));
  const auto mel = randomMel(seconds);
  double fastest = 1e30;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto rows = e(mel);
    benchmark::DoNotOptimize(rows.data<float>());
    fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  best[seconds] = fastest;
  state.counters["ms_per_audio_s"] = 1000.0 * fastest / seconds;
}

void BM_WholeClipBf16(benchmark::State& state) { wholeClip(state, encoderBf16(), wholeSecondsBf16); }

void BM_WholeClip(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  const auto mel = randomMel(seconds);
  double fastest = 1e30;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto rows = encoder()(mel);
    benchmark::DoNotOptimize(rows.data<float>());
    fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  wholeSeconds[seconds] = fastest;
  state.counters["ms_per_audio_s"] = 1000.0 * fastest / seconds;
}

void BM_ConvFrontend(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  const auto images = mx::contiguous(
      mx::reshape(mx::transpose(mx::reshape(randomMel(seconds), {128, seconds, 100}), {1, 0, 2}),
                  {seconds, 128, 100, 1}));
  double fastest = 1e30;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto rows = encoder().convOut()(encoder().convStack(images));
    benchmark::DoNotOptimize(rows.data<float>());
    fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  frontSeconds[seconds] = fastest;
  state.counters["ms_per_audio_s"] = 1000.0 * fastest / seconds;
}

constexpr int kSeconds[] = {10, 30};

}  // namespace

BENCHMARK(BM_WholeClip)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ConvFrontend)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WholeClipBf16)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
  // --no-torch leaves the PyTorch half out (for runs alternated between kernel paths).
  bool torchSide = true;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--no-torch") {
      torchSide = false;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  tamsel::bench::printComputeSetup();
  benchmark::Initialize(&argc, argv);
  encoderBf16();  // build the weights before timing
  const tamsel::bench::HostLoad load;
  benchmark::RunSpecifiedBenchmarks();
  const std::string host = load.summary();
  benchmark::Shutdown();
  for (int s : kSeconds) {
    if (!wholeSeconds.contains(s)) continue;
    std::printf("mx %3d s clip: %7.2f ms per second of audio, conv front end %4.1f %%\n", s,
                1000.0 * wholeSeconds[s] / s, frontSeconds.contains(s) ? 100.0 * frontSeconds[s] / wholeSeconds[s] : 0.0);
  }
  for (int s : kSeconds)
    if (wholeSecondsBf16.contains(s))
      std::printf("mx %3d s clip, bfloat16 weights: %7.2f ms per second of audio\n", s, 1000.0 * wholeSecondsBf16[s] / s);
  std::printf("mx on the %s kernels, %s; %s\n", mx::system_info().kernel_path.c_str(),
              mx::system_info().blas_kernel().c_str(), host.c_str());
  std::fflush(stdout);
  if (!torchSide) return 0;
  if (std::system(TAMSEL_PYTHON " -c 'import torch' 2>/dev/null") == 0) {
    std::string command = TAMSEL_PYTHON " '" + tamsel::platform::testing::sourcePath("bench/encoder_torch.py") + "' '" + tamsel::platform::testing::sourcePath() + "' " +
                          std::to_string(mx::thread_count());
    for (int s : kSeconds) command += " " + std::to_string(s);
    if (std::system(command.c_str()) != 0) std::printf("the PyTorch side failed\n");
  } else {
    std::printf("no python3-torch: PyTorch eager figures skipped\n");
  }
}
