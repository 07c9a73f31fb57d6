// engine/file_transcription: the checkpoint the job writes after every window. It holds every word and
// window record so far, so its bytes (and the time to encode and write them) grow with the job, and
// the total over a job with the square of its length. Scripted speech of ten hours, checkpointed after
// 10, 100 and 1800 windows: bytes per checkpoint, encoding alone, and the atomic write (temporary file,
// fsync, rename, folder fsync) into a private folder under /tmp. Timed figures are noisy while other
// work runs on the machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "engine/file_transcription/testing/scripted_speech.h"
#include "engine/file_transcription/transcription_checkpoint.h"

namespace tamsel::engine::FileTranscription {
namespace {

constexpr double kRate = 16000.0;
constexpr double kTenHours = 36000;

// The checkpoint after `windows` windows of one ten-hour scripted run, built once per count.
const ASRTranscriptionCheckpoint& checkpointAfter(std::int64_t windows) {
  static std::map<std::int64_t, ASRTranscriptionCheckpoint> built;
  if (auto found = built.find(windows); found != built.end()) return found->second;
  const ASRWindowScheduler scheduler;
  const auto total = static_cast<std::int64_t>(kTenHours * kRate);
  platform::ManualClock clock;
  const testing::ScriptedSpeech speech(testing::ScriptedSpeech::generate(kTenHours, 42), &clock, 0.8);
  ASRWindowSchedulerState state;
  while (state.nextWindowIndex < windows && !state.isComplete) {
    auto next = scheduler.step(state, total, total, kRate, speech, clock);
    if (!next || !*next) {
      std::fprintf(stderr, "the scripted run stopped after %lld windows\n", static_cast<long long>(state.nextWindowIndex));
      std::exit(1);
    }
    state = std::move(**next);
  }
  return built.emplace(windows, ASRTranscriptionCheckpoint{1, std::string(ASRTranscriptionCheckpoint::currentKind),
                                                           testing::jobIdentity("bench-job", scheduler, total),
                                                           std::move(state), "2026-12-19T15:00:00Z"})
      .first->second;
}

void report(benchmark::State& run, const ASRTranscriptionCheckpoint& checkpoint, std::size_t bytes) {
  run.counters["bytes"] = static_cast<double>(bytes);
  run.counters["words"] = static_cast<double>(checkpoint.state.words.size());
  run.counters["audio_s"] = checkpoint.state.coveredSeconds();
  run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * bytes));
}

void BM_CheckpointEncode(benchmark::State& run) {
  const ASRTranscriptionCheckpoint& checkpoint = checkpointAfter(run.range(0));
  std::size_t bytes = 0;
  for (auto _ : run) {
    auto document = checkpoint.encoded();
    bytes = document->size();
    benchmark::DoNotOptimize(document);
  }
  report(run, checkpoint, bytes);
}
BENCHMARK(BM_CheckpointEncode)->Arg(10)->Arg(100)->Arg(1800)->Unit(benchmark::kMillisecond);

void BM_CheckpointWrite(benchmark::State& run) {
  const ASRTranscriptionCheckpoint& checkpoint = checkpointAfter(run.range(0));
  std::string pattern = "/tmp/tamsel-checkpoint-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    run.SkipWithError("mkdtemp");
    return;
  }
  const std::filesystem::path file = std::filesystem::path(pattern) / "job.checkpoint.json";
  for (auto _ : run) {
    if (auto written = checkpoint.write(file); !written) {
      run.SkipWithError(describe(written.error()).c_str());
      break;
    }
  }
  report(run, checkpoint, std::filesystem::file_size(file));
  std::filesystem::remove_all(pattern);
}
BENCHMARK(BM_CheckpointWrite)->Arg(10)->Arg(100)->Arg(1800)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamsel::engine::FileTranscription
