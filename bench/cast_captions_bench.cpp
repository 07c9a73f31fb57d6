// The generated AirPlay caption rendition on the default pack: the time to make one 6 s WebVTT
// segment (its interval widened by 2 s on each side: 10 s of audio recognised, composed and
// written), and the prewarm a preparation waits for (segment 0 and the start segment, here 2)
// against an fMP4 origin on loopback. Both must stay well inside 6 s per segment. The compute
// line printed first gives the kernel path and threads.
#include <chrono>
#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>

#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "platform/testing/temp_folder.h"
#include "player/cast/cast_captions_composition.h"
#include "player/cast/cast_captions_rendition.h"
#include "player/cast/tests/caption_origin.h"
#include "player/cast/tests/speech_lane.h"

using namespace tamsel;
using namespace tamsel::player;
namespace async = platform::async;

namespace {

struct Title {
  platform::testing::TempFolder folder{"airplay-captions-bench"};
  std::filesystem::path media = player::testing::SpeechLane::makeTitle(folder.path(), 30, 5);
};
Title& title() {
  static Title once;
  return once;
}

void BM_SegmentOfTenSecondsOfAudio(benchmark::State& state) {
  if (const auto why = player::testing::SpeechLane::unavailable()) return state.SkipWithError(why->c_str());
  const auto plan = *AirPlaySubtitleSegmentPlan::make(30, 6);
  for (auto _ : state) {
    const auto lane = player::testing::SpeechLane::make(title().media);  // a fresh lane: nothing cached
    const auto interval = *plan.interval(1);  // [6, 12): samples of 4 s to 14 s
    const auto cues = async::detached([&] { return lane->cues(interval); }).wait();
    if (!cues) return state.SkipWithError("recognition failed");
    const auto composed = composeAirPlayCaptions(*cues, {}, interval);
    if (!composed) return state.SkipWithError("composition failed");
    benchmark::DoNotOptimize(plan.webVTT(1, *composed));
    state.counters["cues"] = static_cast<double>(composed->size());
  }
}
BENCHMARK(BM_SegmentOfTenSecondsOfAudio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PrewarmOfSegmentZeroAndTheStartSegment(benchmark::State& state) {
  if (const auto why = player::testing::SpeechLane::unavailable()) return state.SkipWithError(why->c_str());
  player::testing::CaptionOrigin origin;
  origin.makeTitle(30);
  platform::ManualClock clock;
  const VideoAirPlayInput input{.url = origin.url("/master.m3u8"), .cleanup = {}, .delivery = VideoAirPlayInput::Delivery::serverStreaming};
  for (auto _ : state) {
    const auto lane = player::testing::SpeechLane::make(title().media);
    const auto prepared = async::detached([&] {
                            return AirPlayGeneratedCaptions::prepare(input, {lane}, 12, {}, clock, true);
                          }).wait();
    if (!prepared) return state.SkipWithError("preparation failed");
    state.PauseTiming();
    async::detached([c = *prepared] { return c->stop(); }).wait();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PrewarmOfSegmentZeroAndTheStartSegment)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
