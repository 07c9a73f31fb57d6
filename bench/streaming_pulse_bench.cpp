// One dictation through the streaming service at the 0.6B shapes, beside PyTorch eager on its pulse.
// An espeak-ng recording of about 20 s (sox makes it 16 kHz) is fed in 20 ms blocks through
// InferenceService::append, as the application feeds it, with random weights of the real shapes:
// encoder 896 × 18 in bfloat16, decoder 1024 × 28 quantised to 8 bits (affine, group 64) as the default
// pack holds it; the service's default dictation decode policy and encoder policy with the 32-frame pulse
// the figures are quoted for ("ring:4:1:lazy:b2+1:p32"); lane 0 only. Random weights never end a text,
// so every pulse decodes at most 2 new tokens (the typical pulse: a multi-row forward of the new audio
// rows and the rewound text, then one one-row step, the second token's forward left to the next pulse,
// which writes that token's row again; a real dictation makes about 3 tokens a second,
// one a pulse). Prints the compute setup, then per pulse: ms of the encoder front end, the encoder
// layers, the decoder forwards (with the prefill stage's time, and its forwards' part of it) and the
// logits (the one-row heads, and the head over the rewound text rows the prefill checks together with
// the row after them, both estimated from the head's time alone), GFLOP, and the real-time factor of
// the whole dictation (wall time of every append and the finish over the audio's length), and the finish's
// own time (release to final text where the road keeps up with the audio). Then the
// torch eager script times the same pulse (streaming_pulse_torch.py) and the ratio is printed. Both
// sides print their ms per GFLOP (of the same count), mx its kernel path and threads, and each the
// host's load and steal while it ran (/proc/stat): on a shared host only figures of one run, with their
// load beside them, compare.
//
// With --model=cache the towers are instead the published 1.7B checkpoint of the model cache
// ($HF_HOME/hub…), loaded as the application loads it when no pack is chosen, and the load's seconds and
// memory are printed first (checkpoint_route_bench runs it so on a random checkpoint of the real shapes).
//
// usage: streaming_pulse_bench [--isa=portable|avx2|avx2-novnni|avx512] [--threads=N] [--reuse=0] [--policy=TEXT]
//                              [--tokens=N] [--model=cache] [--seconds=S] [--exact] [--wav=FILE] [--behind=N]
//                              [--no-torch]
//                              [Google Benchmark flags]
// --isa forces mx's kernel path (avx2 and avx2-novnni also run OpenBLAS's Haswell kernels unless OPENBLAS_CORETYPE is
// set: the program starts itself again, since OpenBLAS reads it when it loads); --threads sets mx's
// pool (TAMSEL_MX_THREADS) and torch's threads; --reuse=0 recomputes the front end on every pass;
// --policy replaces the encoder policy, --tokens the new tokens a pulse may decode, --seconds keeps only
// the recording's first S seconds; --exact runs the pulse loop's exact road (PulseLoop::exactRoad), the
// reference the default road's shortcuts are measured against; --wav=A.wav,B.wav dictates those 16 kHz
// recordings instead, one line each, then each through the whole-clip road (OfflineASR over the same
// towers: encoded and decoded at once after the end; scripts/bench peers runs it on its clips).
// --behind=N feeds the audio in appends of N pulses, as a road that has fallen N pulses behind its audio
// gets it, with lane 0 decoding once an append and the superseded encoder passes left out, as the
// dictation driver has it (behindGate, skipsSupersededPasses): the
// real-time factor is then the road's while it catches up, and the hash tells whether the committed
// tokens are those of the unhurried road (run without --behind).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "bench/compute_setup.h"
#include "bench/host_load.h"
#include "bench/random_towers.h"
#include "engine/audio/wav_file.h"
#include "engine/offline/offline_asr.h"
#include "engine/streaming/inference_service.h"
#include "mx/mx.h"
#include "platform/testing/build_paths.h"

namespace tamsel::engine {
namespace {

// The whole-clip road's tokens per second of audio (a dictation makes about 3 a second).
constexpr double kWholeTokensPerSecond = 4.0;

constexpr const char* kText =
    "Dictation turns speech into text while you talk. The words appear in the field a moment after they are "
    "spoken, and a sentence that was heard wrongly at first is corrected as soon as more of it arrives. This "
    "recording is about twenty seconds long, so that the encoder ring fills up, the decoder keeps its text window "
    "busy, and every stage of a pulse can be timed while the stream runs at a steady pace from start to end.";

struct Pulse {
  double frontend = 0, layers = 0, decoder = 0, prefill = 0, prefillForward = 0;  // seconds
  int64_t tailRows = 0, frozenRows = 0, tailChunks = 0, frontendSteps = 0;
  int64_t conv[3] = {0, 0, 0};  // front-end columns computed
  int64_t prefillRows = 0, prefillForwards = 0, decodeForwards = 0, decodeTokens = 0;
  int64_t rewound = 0;  // text rows whose logits the prefill checks against the tokens they held
  int64_t skippedHeads = 0;  // decisions the pulse left out (its token budget spent)
  int64_t tailsLeft = 0;     // last tokens whose forward the pulse left to the next one
};

struct Run {
  std::vector<Pulse> pulses;
  double wallSeconds = 0, audioSeconds = 0, melSeconds = 0;
  double finishSeconds = 0;  // finish(): the drain and the final text after the last append
  double finalPulseSeconds = 0;  // of it: the last audio's pulse (encoder and decoder), then the drain
  size_t drainRounds = 0, drainTokens = 0;
  size_t tokens = 0;
  uint64_t tokensHash = 1469598103934665603ull;  // FNV-1a of the committed tokens: the same on either road
};

// Checks of more rows are timed as this many (the policy's rewinds stay well below it).
constexpr int kMaxCheckRows = 17;

struct Setup {
  int threads = 0;
  bool reuse = true;
  std::string policy = "ring:4:1:lazy:b2+1:p32";
  int64_t tokensPerPulse = 2;
  bool exact = false;
  int64_t behind = 0;  // pulses an append brings; 0: 20 ms appends
  std::vector<float> audio;
  std::unique_ptr<InferenceService> service;
  std::vector<double> headSeconds;  // the head on n rows at n, 1 to kMaxCheckRows
  Run last;
};

Setup& setup() {
  static Setup s;
  return s;
}

std::vector<float> spokenAudio(const std::filesystem::path& folder) {
  const auto spoken = folder / "spoken.wav", audio = folder / "audio.wav";
  const std::string make = "espeak-ng -w '" + spoken.string() + "' '" + kText + "' && sox -D '" + spoken.string() +
                           "' -r 16000 -b 16 '" + audio.string() + "'";
  if (std::system(make.c_str()) != 0) throw std::runtime_error("espeak-ng or sox failed: " + make);
  auto wav = loadWAV(audio);
  if (!wav) throw std::runtime_error("the recording does not load");
  return wav->samples;
}

// "VmRSS" or "VmHWM" of this process, in bytes.
int64_t statusBytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field + ":")) return std::atoll(line.c_str() + field.size() + 1) * 1024;
  return 0;
}

// The application's road with no pack chosen: the base model of the model cache, 8-bit decoder, fused.
std::unique_ptr<InferenceService> cacheService() {
  const auto start = std::chrono::steady_clock::now();
  InferenceService::LoadOptions options;
  options.checkpointRepository = std::string(qwen3ASR_1_7BRepository);
  auto service = InferenceService::load(options, platform::Clock::monotonic());
  if (!service) throw std::runtime_error(description(service.error()));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("load from the model cache: %.2f s; mx active %lld MiB; resident %lld MiB, peak %lld MiB\n", seconds,
              (long long)((*service)->loadMemory().first >> 20), (long long)(statusBytes("VmRSS") >> 20),
              (long long)(statusBytes("VmHWM") >> 20));
  std::fflush(stdout);
  return std::move(*service);
}

Run dictate(Setup& s) {
  InferenceService& service = *s.service;
  const auto policy = EncoderStreamPolicy::parse(s.policy);
  if (!policy) throw std::runtime_error("not an encoder policy: " + s.policy);
  const auto id = service.createSession(*policy, std::nullopt, std::nullopt);
  if (!id) throw std::runtime_error("no session");
  const auto session = service.streamingSession(*id);
  session->setFrontendReuse(s.reuse);
  session->pulseLoop().profile = true;
  session->pulseLoop().maxTokensPerPulse = s.tokensPerPulse;
  session->pulseLoop().exactRoad = s.exact;
  // As DictationDriver installs them (DictationSetup::catchUpPulses).
  if (s.behind > 0) {
    session->lane0().pulseGate = session->behindGate(7);
    session->skipsSupersededPasses = true;
  }
  Run run;
  std::optional<Pulse> pending;
  session->onEncoderPass = [&](const EncoderPassTrace& trace, const std::optional<PulseResult>&) {
    Pulse p;
    p.frontend = trace.frontendSeconds.value_or(0);
    p.layers = trace.encoderSeconds - p.frontend;
    for (const auto& chunk : trace.computed) p.tailRows += AudioEncoderConfig::rowsForFrames(chunk.frames);
    p.tailChunks = int64_t(trace.computed.size());
    p.frozenRows = int64_t(trace.frozen.size()) * 13;
    if (trace.frontendColumns)
      for (int l = 0; l < 3; ++l) p.conv[l] = trace.frontendColumns->conv[l].computed;
    if (pending) run.pulses.push_back(*pending);  // an encoder pass whose rows no lane decoded
    pending = p;
  };
  std::chrono::steady_clock::time_point lastPulse;
  session->lane0().onPulse = [&](const PulseResult&) {
    lastPulse = std::chrono::steady_clock::now();
    const auto& work = session->pulseLoop().lastPulseWork();
    Pulse p = pending.value_or(Pulse{});
    pending.reset();
    p.decoder = work.prefillSeconds + work.decodeSeconds;
    p.prefill = work.prefillSeconds;
    p.prefillForward = work.forwardBuildSeconds + work.forwardEvalSeconds;
    p.prefillRows = work.prefillRows;
    p.prefillForwards = work.prefillForwards;
    p.rewound = work.rewoundTokens;
    // A tail the last pulse left and this one wrote first is a one-row forward without a head.
    p.decodeForwards = work.decodeForwards + work.tailsWritten;
    p.decodeTokens = work.decodeTokens;
    p.skippedHeads = work.skippedHeads + work.tailsWritten;
    p.tailsLeft = work.tailsLeft;
    run.pulses.push_back(p);
  };
  const size_t block = s.behind > 0 ? size_t(s.behind * policy->pulseFrames.value_or(100) * 160) : 320;  // 20 ms
  const auto start = std::chrono::steady_clock::now();
  for (size_t at = 0; at < s.audio.size(); at += block) {
    const auto fed = service.append(*id, std::span(s.audio).subspan(at, std::min(block, s.audio.size() - at)), 16000);
    if (!fed) throw std::runtime_error(fed.error().description());
  }
  const auto finishing = std::chrono::steady_clock::now();
  if (!service.finish(*id)) throw std::runtime_error("finish failed");
  run.finishSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - finishing).count();
  run.finalPulseSeconds = std::max(0.0, std::chrono::duration<double>(lastPulse - finishing).count());
  for (const DrainRound& round : session->pulseLoop().lastDrainRounds()) {
    run.drainRounds += 1;
    run.drainTokens += size_t(round.generatedTokens);
  }
  run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (pending) run.pulses.push_back(*pending);
  run.audioSeconds = double(s.audio.size()) / 16000.0;
  run.melSeconds = session->melSeconds();
  run.tokens = session->pulseLoop().committedTokens().size();
  for (const int32_t token : session->pulseLoop().committedTokens())
    run.tokensHash = (run.tokensHash ^ uint64_t(uint32_t(token))) * 1099511628211ull;
  service.remove(*id);
  return run;
}

double mean(const std::vector<Pulse>& pulses, auto field) {
  if (pulses.empty()) return 0;
  double sum = 0;
  for (const Pulse& p : pulses) sum += double(field(p));
  return sum / double(pulses.size());
}

template <class F>
int64_t median(const std::vector<Pulse>& pulses, F field) {
  std::vector<int64_t> values;
  for (const Pulse& p : pulses) values.push_back(int64_t(field(p)));
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + ptrdiff_t(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// Multiply-adds counted twice.
struct Flops {
  double frontend, layers, decoder, logits;
};
Flops pulseFlops(const Pulse& p, const AudioEncoderConfig& e, const Qwen3DecoderConfig& d) {
  const double c = double(e.dsHiddenSize), w = double(e.dModel);
  const double frontend = p.conv[0] * 64.0 * c * 9 * 2 + p.conv[1] * 32.0 * c * c * 9 * 2 +
                          p.conv[2] * 16.0 * c * c * 9 * 2 + p.tailChunks * 13.0 * c * 16 * w * 2;
  const double rows = double(p.tailRows), keys = double(p.frozenRows + p.tailRows);
  const double layers = double(e.nLayers) * (rows * (4 * w * w + 2 * w * double(e.ffnDim)) * 2 + 2 * rows * keys * w * 2) +
                        rows * (w * w + w * double(e.outputDim)) * 2;
  const double h = double(d.hiddenSize), q = double(d.nHeads * d.headDim), kv = double(d.nKVHeads * d.headDim);
  const double perRow = double(d.nLayers) * (h * (q + 2 * kv) + q * h + 3 * h * double(d.intermediateSize)) * 2;
  const double decoded = double(p.prefillRows + p.decodeForwards);
  return {frontend, layers, decoded * perRow,
          double(p.decodeForwards + 1 + p.rewound - p.skippedHeads) * h * double(d.vocabSize) * 2};
}

void BM_dictation(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) s.last = dictate(s);
  state.counters["rtf"] = s.last.wallSeconds / s.last.audioSeconds;
  state.counters["pulses"] = double(s.last.pulses.size());
}

void report(const Setup& s, bool torchSide, const std::string& mxHost) {
  const Run& run = s.last;
  const auto& pulses = run.pulses;
  const double n = double(pulses.size());
  const double frontend = 1000 * mean(pulses, [](const Pulse& p) { return p.frontend; });
  const double layers = 1000 * mean(pulses, [](const Pulse& p) { return p.layers; });
  const double decodePerPulse = 1000 * mean(pulses, [](const Pulse& p) { return p.decoder; });
  // A pulse that checks rewound rows takes the first decision's logits from that check.
  const double heads = mean(pulses, [](const Pulse& p) {
    return p.decodeForwards + (p.decoder > 0 && p.rewound == 0 ? 1 : 0) - p.skippedHeads;
  });
  const double rewound = mean(pulses, [](const Pulse& p) { return p.rewound; });
  const double checks = 1000 * mean(pulses, [&](const Pulse& p) {
    return p.rewound > 0 ? s.headSeconds[size_t(std::min<int64_t>(p.rewound + 1, kMaxCheckRows))] : 0.0;
  });
  const double logits = std::min(decodePerPulse, heads * 1000 * s.headSeconds[1] + checks);
  Flops flops{0, 0, 0, 0};
  for (const Pulse& p : pulses) {
    const Flops f = pulseFlops(p, s.service->encoder->config, s.service->decoder->config);
    flops.frontend += f.frontend / n, flops.layers += f.layers / n, flops.decoder += f.decoder / n;
    if (p.decoder > 0) flops.logits += f.logits / n;
  }
  const double rtf = run.wallSeconds / run.audioSeconds;
  std::printf("dictation: %.1f s of audio in %.2f s wall: real-time factor %.3f (goals of the avx2 path on 2 threads: "
              "<= 0.8 quiet, <= 1.0 beside other work); %zu pulses of %s, at most %lld new tokens each, mel %.1f ms in all; "
              "front-end reuse %s; %s road; %s\n",
              run.audioSeconds, run.wallSeconds, rtf, pulses.size(), s.policy.c_str(), (long long)s.tokensPerPulse,
              1000 * run.melSeconds, s.reuse ? "on" : "off", s.exact ? "exact" : "default",
              s.behind > 0 ? ("appends of " + std::to_string(s.behind) + " pulses, lane 0 decoding once an append").c_str()
                           : "appends of 20 ms");
  // Fed as fast as it goes, the last append returns once every pulse of the audio has run, so finish()
  // is what a release costs a road that keeps up: the drain after the last pulse and the final text.
  std::printf("finish after the last append (release to final text where the road keeps up): %.1f ms (the last "
              "audio's pulse %.1f, %zu drain rounds of %zu tokens %.1f); %zu tokens committed, hash %016llx (%s kernels, %s)\n",
              1000 * run.finishSeconds, 1000 * run.finalPulseSeconds, run.drainRounds, run.drainTokens,
              1000 * (run.finishSeconds - run.finalPulseSeconds), run.tokens, (unsigned long long)run.tokensHash,
              mx::system_info().kernel_path.c_str(), mx::system_info().blas_kernel().c_str());
  std::printf(
      "per pulse (mean): encoder front end %.1f ms (%.2f GFLOP, %.1f rows computed), encoder layers %.1f ms "
      "(%.2f GFLOP), decoder forwards %.1f ms (%.2f GFLOP: %.1f prefill rows in %.1f forwards, prefill stage "
      "%.1f ms of which the forwards %.1f, %.1f one-row steps, %.1f last tokens left to the next pulse), logits %.1f ms (%.2f GFLOP: %.1f one-row "
      "heads, est. from %.1f ms each, and %.1f rewound rows checked, est. %.1f ms); %.1f ms, %.2f GFLOP in "
      "all\n",
      frontend, flops.frontend / 1e9, mean(pulses, [](const Pulse& p) { return p.conv[2]; }), layers,
      flops.layers / 1e9, decodePerPulse - logits, flops.decoder / 1e9,
      mean(pulses, [](const Pulse& p) { return p.prefillRows; }),
      mean(pulses, [](const Pulse& p) { return p.prefillForwards; }),
      1000 * mean(pulses, [](const Pulse& p) { return p.prefill; }),
      1000 * mean(pulses, [](const Pulse& p) { return p.prefillForward; }),
      mean(pulses, [](const Pulse& p) { return p.decodeForwards; }),
      mean(pulses, [](const Pulse& p) { return p.tailsLeft; }), logits, flops.logits / 1e9, heads,
      1000 * s.headSeconds[1], rewound, checks, frontend + layers + decodePerPulse,
      (flops.frontend + flops.layers + flops.decoder + flops.logits) / 1e9);
  const double ours = frontend + layers + decodePerPulse;
  const double gflop = (flops.frontend + flops.layers + flops.decoder + flops.logits) / 1e9;
  std::printf("mx: %.2f ms per GFLOP (%.1f GFLOP/s) on the %s kernels, %d threads, %s; %s\n", ours / gflop,
              gflop / ours * 1000, mx::system_info().kernel_path.c_str(), s.threads,
              mx::system_info().blas_kernel().c_str(), mxHost.c_str());
  std::fflush(stdout);
  if (!torchSide) return;
  if (std::system(TAMSEL_PYTHON " -c 'import torch' 2>/dev/null") != 0) {
    std::printf("no python3-torch: the PyTorch eager pulse is skipped\n");
    return;
  }
  // The typical pulse: median shapes over the dictation's decoded pulses.
  std::vector<Pulse> decoded;
  std::copy_if(pulses.begin(), pulses.end(), std::back_inserter(decoded), [](const Pulse& p) { return p.decoder > 0; });
  const std::string command =
      // torch's own OpenBLAS and OpenMP threads held to the same count as its intra-op pool.
      "OPENBLAS_NUM_THREADS=" + std::to_string(s.threads) + " OMP_NUM_THREADS=" + std::to_string(s.threads) +
      " " TAMSEL_PYTHON " '" + tamsel::platform::testing::sourcePath("bench/streaming_pulse_torch.py") + "' " + std::to_string(s.threads) +
      " " + std::to_string(median(decoded, [](const Pulse& p) { return p.tailChunks; })) + " " +
      std::to_string(median(decoded, [](const Pulse& p) { return p.tailRows; })) + " " +
      std::to_string(median(decoded, [](const Pulse& p) { return p.frozenRows; })) + " " +
      std::to_string(median(decoded, [](const Pulse& p) { return p.prefillRows; })) + " " +
      std::to_string(median(decoded, [](const Pulse& p) { return p.decodeForwards; }));
  std::printf("%s\n", command.c_str());
  std::fflush(stdout);
  const bench::HostLoad torchLoad;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return;
  char line[512];
  double torchMs = 0;
  while (std::fgets(line, sizeof line, pipe)) {
    std::fputs(line, stdout);
    std::sscanf(line, "torch pulse ms: %lf", &torchMs);
  }
  if (pclose(pipe) != 0 || torchMs <= 0) {
    std::printf("the PyTorch side failed\n");
    return;
  }
  std::printf("torch: %.2f ms per GFLOP; %s\n", torchMs / gflop, torchLoad.summary().c_str());
  std::printf("pulse: mx %.1f ms, torch eager %.1f ms: %.2fx faster than torch (goal >= 10x)\n", ours, torchMs,
              torchMs / ours);
}

}  // namespace
}  // namespace tamsel::engine

int main(int argc, char** argv) {
  using namespace tamsel;
  std::vector<char*> rest{argv[0]};
  std::string isa;
  int threads = 0;
  bool torchSide = true, reuse = true;
  std::string policy = "ring:4:1:lazy:b2+1:p32";
  int64_t tokens = 2;
  bool fromCache = false, exact = false;
  int64_t behind = 0;
  std::string wav;
  double seconds = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--isa=")) isa = arg.substr(6);
    else if (arg.starts_with("--threads=")) threads = std::atoi(arg.c_str() + 10);
    else if (arg == "--reuse=0") reuse = false;
    else if (arg.starts_with("--policy=")) policy = arg.substr(9);
    else if (arg.starts_with("--tokens=")) tokens = std::atoll(arg.c_str() + 9);
    else if (arg == "--model=cache") fromCache = true;
    else if (arg.starts_with("--seconds=")) seconds = std::atof(arg.c_str() + 10);
    else if (arg == "--no-torch") torchSide = false;
    else if (arg == "--exact") exact = true;
    else if (arg.starts_with("--wav=")) wav = arg.substr(6);
    else if (arg.starts_with("--behind=")) behind = std::atoll(arg.c_str() + 9);
    else rest.push_back(argv[i]);
  }
  if (fromCache) torchSide = false;  // the torch script has the 0.6B shapes
  const bool avx2 = isa == "avx2" || isa == "avx2-novnni";
  if (avx2 && !std::getenv("OPENBLAS_CORETYPE")) {
    setenv("OPENBLAS_CORETYPE", "Haswell", 1);
    execv("/proc/self/exe", argv);
  }
  if (!isa.empty()) setenv("TAMSEL_MX_ISA", isa.c_str(), 1);
  if (threads > 0) setenv("TAMSEL_MX_THREADS", std::to_string(threads).c_str(), 1);
  if (avx2) setenv("ATEN_CPU_CAPABILITY", "avx2", 1);  // torch's kernels too

  bench::printComputeSetup();
  engine::Setup& s = engine::setup();
  s.threads = threads > 0 ? threads : mx::thread_count();
  s.reuse = reuse;
  s.policy = policy;
  s.tokensPerPulse = tokens;
  s.exact = exact;
  s.behind = behind;
  const auto folder = std::filesystem::temp_directory_path() / ("streaming-pulse-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::vector<std::pair<std::string, std::vector<float>>> clips;
  for (size_t at = 0; !wav.empty() && at <= wav.size();) {
    const size_t comma = std::min(wav.find(',', at), wav.size());
    const std::string path = wav.substr(at, comma - at);
    auto loaded = engine::loadWAV(path);
    if (!loaded || loaded->sampleRate != 16000) {
      std::fprintf(stderr, "streaming_pulse_bench: %s is not a 16 kHz WAV file\n", path.c_str());
      return 2;
    }
    clips.emplace_back(path, loaded->samples);
    at = comma + 1;
  }
  s.audio = clips.empty() ? engine::spokenAudio(folder) : clips.front().second;
  if (seconds > 0) s.audio.resize(std::min(s.audio.size(), size_t(seconds * 16000)));
  s.service = fromCache ? engine::cacheService() : bench::randomService06B(folder);
  // The head's time on 1 to kMaxCheckRows rows, fastest of a few runs.
  s.headSeconds.assign(1, 0.0);
  for (int rows = 1; rows <= engine::kMaxCheckRows; ++rows) {
    const int hidden = int(s.service->decoderHiddenSize());
    const mx::array h = mx::astype(mx::random::normal({1, rows, hidden}, mx::float32, mx::random::key(3)), mx::bfloat16);
    double best = 1e30;
    for (int i = 0; i < (rows == 1 ? 5 : 2); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      s.service->decoder->lmHead(h).eval();
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    s.headSeconds.push_back(best);
  }
  // The whole-clip road over the same towers (the token map read while the folder is there).
  std::shared_ptr<engine::OfflineASR> whole;
  if (!clips.empty()) {
    auto made = engine::OfflineASR::sharing(s.service->sharedTowers());
    if (!made) {
      std::fprintf(stderr, "streaming_pulse_bench: the whole-clip recogniser does not load\n");
      return 2;
    }
    whole = *made;
    // Random weights soon repeat themselves, which would stop a lane after about 20 steps: the road is
    // timed at its cap's steps, as speech would fill them.
    whole->repetitionStop = false;
  }
  std::filesystem::remove_all(folder);

  if (!clips.empty()) {
    // One dictation per clip on the same service; one line each, then the process's peak memory.
    const auto cpuSeconds = [] {
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    };
    for (const auto& [path, audio] : clips) {
      s.audio = audio;
      const double cpu0 = cpuSeconds();
      const engine::Run run = engine::dictate(s);
      std::printf("clip %s: audio %.3f s, wall %.3f s, real-time factor %.3f, finish %.1f ms, cpu %.3f s, %zu pulses"
                  " (finish: the last audio's pulse %.1f ms, %zu drain rounds of %zu tokens %.1f ms); %zu tokens, hash "
                  "%016llx (%s kernels, %s)\n",
                  path.c_str(), run.audioSeconds, run.wallSeconds, run.wallSeconds / run.audioSeconds,
                  1000 * run.finishSeconds, cpuSeconds() - cpu0, run.pulses.size(), 1000 * run.finalPulseSeconds,
                  run.drainRounds, run.drainTokens, 1000 * (run.finishSeconds - run.finalPulseSeconds), run.tokens,
                  (unsigned long long)run.tokensHash, mx::system_info().kernel_path.c_str(),
                  mx::system_info().blas_kernel().c_str());
      // Whole-clip: the clip encoded and decoded at once after its end. Random weights never write the
      // end token, so the decode is held to kWholeTokensPerSecond of audio, about what speech makes.
      engine::ASRWork work;
      const double wholeCpu0 = cpuSeconds();
      const auto t0 = std::chrono::steady_clock::now();
      const engine::ASRDecodeRequest request{
          .audio = whole->encode(audio, work),
          .maxTokens = std::max<int64_t>(1, int64_t(std::ceil(engine::kWholeTokensPerSecond * run.audioSeconds)))};
      const auto decoded = whole->decode({request}, nullptr, work);
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (!decoded) {
        std::fprintf(stderr, "streaming_pulse_bench: the whole-clip decode of %s failed\n", path.c_str());
        return 1;
      }
      std::printf("whole %s: audio %.3f s, wall %.3f s, real-time factor %.3f, encoder %.3f s, prefill %.3f s, "
                  "decode %.3f s (%lld steps, %lld tokens kept), cpu %.3f s\n",
                  path.c_str(), run.audioSeconds, wall, wall / run.audioSeconds, work.encoderSeconds,
                  work.prefillSeconds, work.decodeSeconds, (long long)work.decodeSteps, (long long)work.generatedTokens,
                  cpuSeconds() - wholeCpu0);
      std::fflush(stdout);
    }
    std::printf("peak resident %lld MiB (random towers made in this process)\n",
                (long long)(engine::statusBytes("VmHWM") >> 20));
    return 0;
  }
  int restCount = int(rest.size());
  benchmark::RegisterBenchmark("dictation", engine::BM_dictation)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&restCount, rest.data());
  const bench::HostLoad mxLoad;
  benchmark::RunSpecifiedBenchmarks();
  const std::string mxHost = mxLoad.summary();
  benchmark::Shutdown();
  engine::report(s, torchSide, mxHost);
  return 0;
}
