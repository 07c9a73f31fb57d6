// Voice-activity scoring speed: it runs on every frame of every dictation. "cpu_per_audio_s" is
// the CPU time per second of 16 kHz audio on one thread (printed as µs) (the tracker adds its bookkeeping
// and log level to the scorer's cost).
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/compute_setup.h"
#include "engine/vad/logistic_frame_scorer.h"
#include "engine/vad/voice_activity_tracker.h"

namespace {

// The instruction set the scorer was compiled for: it has no run-time dispatch, the build's
// -march decides.
const char* isaPath() {
#if defined(__AVX512F__)
  return "AVX-512 (compiled)";
#elif defined(__AVX2__)
  return "AVX2 (compiled)";
#else
  return "portable x86-64 (compiled)";
#endif
}

// Ten seconds of speech-like audio: a 120 Hz pulse train in syllable bursts over steady noise.
std::vector<float> audio() {
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, 0.003f);
  std::vector<float> x(160000);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const float t = static_cast<float>(i) / 16000.0f;
    float voice = 0.0f;
    for (int k = 1; k <= 12; ++k) voice += std::sin(2.0f * std::numbers::pi_v<float> * 120.0f * k * t) / k;
    x[i] = noise(random) + (std::fmod(t, 0.25f) < 0.15f ? 0.1f * voice : 0.0f);
  }
  return x;
}

void ScorerPerFrame(benchmark::State& state) {
  const std::vector<float> x = audio();
  tamsel::engine::LogisticFrameScorer scorer;
  for (auto _ : state) {
    for (std::size_t at = 0; at + 256 <= x.size(); at += 256) {
      benchmark::DoNotOptimize(scorer.predict(std::span(x).subspan(at, 256)));
    }
  }
  const double audioSeconds = static_cast<double>(x.size()) / 16000.0;
  state.counters["cpu_per_audio_s"] =
      benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(ScorerPerFrame)->Unit(benchmark::kMillisecond);

void TrackerIn10msPieces(benchmark::State& state) {
  const std::vector<float> x = audio();
  for (auto _ : state) {
    auto tracker = tamsel::engine::VoiceActivityTracker::make();
    for (std::size_t at = 0; at < x.size(); at += 160) tracker->feed(std::span(x).subspan(at, 160));
    benchmark::DoNotOptimize(tracker->scores().data());
  }
  const double audioSeconds = static_cast<double>(x.size()) / 16000.0;
  state.counters["cpu_per_audio_s"] =
      benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(TrackerIn10msPieces)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tamsel::bench::printComputeSetup(std::string("; voice-activity scorer ") + isaPath() + ", 1 thread");
  benchmark::AddCustomContext("vad_isa", isaPath());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
