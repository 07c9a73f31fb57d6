// The streaming captioner over 60 s of espeak-ng speech in three adjoining 20 s windows (one continuing
// session), on random towers of the 0.6B shapes: encoder 896 × 18 in bfloat16, decoder 1024 × 28
// quantised to 8 bits (affine, group 64) as the default pack holds it, with a random timing head at its
// widths and a token map in which every id is a word (so commits and segments do real work). Prints the
// compute setup, then per window and in total: audio seconds, wall seconds, pulses, ms per pulse of each
// phase (encoder append, drafter, decoder, commit and collect) and the real-time factor (wall ÷ audio).
// Random weights never end a text: every lane pulse decodes up to the per-pulse cap (--tokens, default
// 32), more than real speech makes, so the decoder's share is an upper bound.
//
// usage: streaming_captions_bench [--threads=N] [--tokens=N] [--target=German]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/compute_setup.h"
#include "bench/random_timing_head.h"
#include "bench/random_towers.h"
#include "engine/audio/wav_file.h"
#include "engine/captions/streaming_captioner.h"
#include "mx/mx.h"
#include "platform/async/main_actor.h"
#include "platform/async/task.h"

namespace tamsel::engine {
namespace {

constexpr int64_t kRate = 16000;
constexpr double kSeconds = 60, kWindow = 20;

constexpr const char* kText =
    "Captions follow the speech of a film or a talk while it plays. Each window of audio is appended a few "
    "seconds at a time, the recogniser decodes what it hears, and the words that the timing head has placed "
    "before the line are committed and cut into segments at sentence ends and pauses. A segment that ends "
    "without a full stop waits for the next pulse, and a translation lane may follow the source a little "
    "later. This recording runs for about one minute, so that three windows of twenty seconds each continue "
    "one session, the encoder keeps its rows for twenty four seconds, and every phase of a pulse is timed "
    "many times over while the stream moves on at a steady pace from its first word to its very last one. "
    "When the source ends, the last pulse finishes the session and drains every lane to its end.";

std::vector<float> spokenMinute(const std::filesystem::path& folder) {
  const auto spoken = folder / "spoken.wav", audio = folder / "audio.wav";
  const std::string make = "espeak-ng -s 150 -w '" + spoken.string() + "' '" + kText + "' && sox -D '" +
                           spoken.string() + "' -r 16000 -b 16 '" + audio.string() + "'";
  if (std::system(make.c_str()) != 0) throw std::runtime_error("espeak-ng or sox failed: " + make);
  auto wav = loadWAV(audio);
  if (!wav) throw std::runtime_error("the recording does not load");
  std::vector<float> samples = wav->samples;
  samples.resize(static_cast<size_t>(kSeconds * kRate), 0.0f);  // exactly a minute
  return samples;
}

std::unique_ptr<InferenceService> makeService(const std::filesystem::path& folder) {
  nlohmann::json vocab = nlohmann::json::object();
  for (int32_t id = 0; id < 151643; ++id)
    vocab[id == ASRLanguage::headerWordToken ? std::string("language") : "\u0120w" + std::to_string(id)] = id;
  std::ofstream(folder / "vocab.json") << vocab.dump();
  auto service = InferenceService::make(bench::randomTowers06B(),
                                        {.vocab = folder / "vocab.json", .fuseProjections = true, .fuseEncoder = true},
                                        platform::Clock::monotonic());
  if (!service) throw std::runtime_error(description(service.error()));
  const int64_t hidden = Qwen3DecoderConfig::qwen3ASR_0_6B.hiddenSize;
  (*service)->timingHead = std::make_shared<const TimingHead>(bench::randomTimingHead(
      static_cast<int>(2 * hidden), static_cast<int>(AudioEncoderConfig::qwen3ASR_0_6B.outputDim),
      static_cast<int>(hidden), 512, 512));
  return std::move(*service);
}

// Reads one window's segments to the end; returns how many arrived.
size_t captionWindow(StreamingCaptioner& captioner, std::shared_ptr<const PCMSource> source, int64_t from, int64_t to) {
  platform::MainQueue queue;
  platform::async::MainActor main{queue};
  auto stream = std::make_shared<std::optional<platform::async::AsyncStream<CaptionedSegment>>>(
      captioner.captions(std::move(source), from, to));
  size_t segments = 0;
  auto task = platform::async::spawn(main.executor(), [stream, &segments]() -> platform::async::Async<void> {
    while (auto segment = co_await (*stream)->next()) ++segments;
  });
  main.runUntil([&] { return task.isFinished(); }, std::chrono::hours(1));
  return segments;
}

void print(const char* name, const WindowStats& w, double audio, size_t segments) {
  const double pulses = static_cast<double>(std::max<int64_t>(w.pulses, 1));
  std::printf(
      "%-8s audio %5.1f s  wall %7.2f s  RTF %.3f  %2lld pulses %3zu segments | ms per pulse: encoder %7.1f  "
      "drafter %5.1f  decoder %8.1f  commit %6.1f | %lld tokens in %lld forwards\n",
      name, audio, w.wall, audio > 0 ? w.wall / audio : 0, static_cast<long long>(w.pulses), segments,
      w.appendSeconds * 1000 / pulses, w.draftSeconds * 1000 / pulses, w.pulseSeconds * 1000 / pulses,
      w.collectSeconds * 1000 / pulses, static_cast<long long>(w.decodeTokens),
      static_cast<long long>(w.decodeForwards));
}

int run(int threads, int64_t tokens, const std::string& target) {
  if (threads > 0) setenv("TAMSEL_MX_THREADS", std::to_string(threads).c_str(), 1);
  bench::printComputeSetup();
  const auto folder = std::filesystem::temp_directory_path() / ("streaming-captions-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto audio = std::make_shared<const PCMBuffer>(spokenMinute(folder));
  auto service = makeService(folder);
  std::filesystem::remove_all(folder);
  ModelGate gate(platform::Clock::monotonic());
  StreamingCaptionerConfig config;
  config.sourceLanguage = CaptionLanguage{"English"};
  if (!target.empty()) config.target = CaptionLanguage{target};
  config.maxTokensPerPulse = tokens;
  config.maxWordsPerSecond.reset();  // random words come at any rate
  auto captioner = StreamingCaptioner::make(*service, {}, config, nullptr, gate);
  std::printf("windows of %.0f s over %.0f s, source English, target %s, at most %lld tokens per lane pulse\n", kWindow,
              kSeconds, target.empty() ? "none" : target.c_str(), static_cast<long long>(tokens));
  WindowStats total;
  size_t segments = 0;
  for (int i = 0; i * kWindow < kSeconds; ++i) {
    const auto from = static_cast<int64_t>(i * kWindow * kRate), to = static_cast<int64_t>((i + 1) * kWindow * kRate);
    const size_t got = captionWindow(*captioner, audio, from, to);
    const WindowStats w = captioner->window();
    print(("window " + std::to_string(i + 1)).c_str(), w, kWindow, got);
    segments += got;
    total.wall += w.wall, total.pulses += w.pulses, total.appendSeconds += w.appendSeconds;
    total.draftSeconds += w.draftSeconds, total.pulseSeconds += w.pulseSeconds,
        total.collectSeconds += w.collectSeconds;
    total.decodeTokens += w.decodeTokens, total.decodeForwards += w.decodeForwards;
  }
  print("total", total, kSeconds, segments);
  while (captioner.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the last run's thread
  return 0;
}

}  // namespace
}  // namespace tamsel::engine

int main(int argc, char** argv) {
  int threads = 0;
  int64_t tokens = 32;
  std::string target;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--threads="))
      threads = std::atoi(arg.c_str() + 10);
    else if (arg.starts_with("--tokens="))
      tokens = std::atoll(arg.c_str() + 9);
    else if (arg.starts_with("--target="))
      target = arg.substr(9);
  }
  return tamsel::engine::run(threads, tokens, target);
}
