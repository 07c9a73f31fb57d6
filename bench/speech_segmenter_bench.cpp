// engine/captions: the speech segmenter over 60 s of audio (utterances of 2 to 30 s with gaps of 0.4 to
// 2 s, scored by a scripted frame scorer so that only the segmenter's own work is timed), fed in blocks
// of 256, 4096 and 16 000 samples. A segment still open is searched again on every block, so small
// blocks over long speech cost most. Figures are per 60 s of audio; noisy while other work runs.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/captions/speech_segmenter.h"
#include "engine/vad/tests/scripted_scorer.h"

namespace tamsel::engine {
namespace {

std::vector<float> minuteOfSpeech() {
  std::mt19937 random(7);
  std::vector<float> scores;
  while (scores.size() < 60 * 16000 / 256) {
    scores.insert(scores.end(), 125 + random() % 1750, 0.9f);  // 2 … 30 s of speech
    scores.insert(scores.end(), 25 + random() % 100, 0.1f);    // 0.4 … 2 s of silence
  }
  scores.resize(60 * 16000 / 256);
  return testing::scriptedAudio(scores);
}

void BM_SegmentMinute(benchmark::State& state) {
  static const std::vector<float> audio = minuteOfSpeech();
  const auto block = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    SpeechSegmenter segmenter(0, {}, VoiceActivityTracker(std::make_unique<testing::ScriptedScorer>()));
    size_t segments = 0;
    for (size_t at = 0; at < audio.size(); at += block)
      segments += segmenter.feed(std::span(audio).subspan(at, std::min(block, audio.size() - at))).size();
    segments += segmenter.finish().size();
    benchmark::DoNotOptimize(segments);
  }
}
BENCHMARK(BM_SegmentMinute)->Arg(256)->Arg(4096)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamsel::engine
