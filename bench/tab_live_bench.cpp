// One tab's live lane on the streaming service at the default pack's shapes (0.6B, random weights: see
// random_towers.h), driven as the browser extension drives it: an espeak-ng recording of about 20 s
// arrives in real time as 0.32 s audio frames, and the caption host turns each into one append of its
// live session on the inference queue (the server's default pulse of 32 frames, ring:4:1:lazy:b2+1:p32).
// Prints the compute setup, then per pulse the append's compute time, and the caption lag: from the
// wall time the block's audio ended to the end of the append that heard it (what the trace's appendMs
// and the LiveText's audioWall → sentWall show). The pulse must stay under 0.32 s on two cores
// (TAMSEL_MX_THREADS=2), or the lag grows without bound. Random weights never end a text, so, as in
// streaming_pulse_bench, a pulse decodes at most 2 new tokens; they decode no words, so no text is shown; the time to the first cue needs the segments lane's offline recogniser and is not timed here.
//
// usage: tab_live_bench [--seconds=S]   (S: the recording's first seconds, default all)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bench/compute_setup.h"
#include "bench/random_towers.h"
#include "platform/testing/float_file.h"
#include "platform/testing/temp_folder.h"
#include "tab-captions/tab_caption_host.h"
#include "tab-captions/tab_caption_server.h"

namespace tamsel::tab_captions {
namespace {

constexpr const char* kText =
    "Captions follow the video while it plays. The words of a speaker appear a moment after they are said, and "
    "the lane keeps up with the tab as long as every pulse of the recogniser is done before the next one is due. "
    "This recording is about twenty seconds long, so that the encoder ring fills and the session runs steadily.";

double wallMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Append {
  double seconds;     // compute
  double endWall;     // ms
  std::size_t samples;
};

// Times every append of the session it wraps.
struct TimedSession final : TabLiveSession {
  std::shared_ptr<TabLiveSession> inner;
  std::mutex& mutex;
  std::vector<Append>& appends;
  TimedSession(std::shared_ptr<TabLiveSession> inner, std::mutex& mutex, std::vector<Append>& appends)
      : inner(std::move(inner)), mutex(mutex), appends(appends) {}
  std::expected<engine::TranscriptSnapshot, std::string> append(std::span<const float> samples) override {
    const auto start = std::chrono::steady_clock::now();
    auto result = inner->append(samples);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard lock(mutex);
    appends.push_back({seconds, wallMs(), samples.size()});
    return result;
  }
  std::expected<engine::TranscriptSnapshot, std::string> finish() override { return inner->finish(); }
  void close() override { inner->close(); }
};

int run(double keepSeconds) {
  bench::printComputeSetup();
  platform::testing::TempFolder folder("tab-live-bench");
  const auto raw = folder.path() / "speech.f32";
  const std::string command = std::string("espeak-ng --stdout '") + kText + "' | sox -t wav - -r 16000 -e floating-point -b 32 -t raw '" +
                              raw.string() + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "espeak-ng or sox failed\n");
    return 1;
  }
  std::vector<float> audio = platform::testing::readFloats(raw);
  if (keepSeconds > 0) audio.resize(std::min(audio.size(), static_cast<std::size_t>(keepSeconds * 16000)));

  std::shared_ptr<engine::InferenceService> service = bench::randomService06B(folder.path());
  std::mutex mutex;
  std::vector<Append> appends;
  auto factory = InferenceServiceLiveSession::factory(service);
  TabLiveFactory timed = [&](std::optional<engine::ASRLanguage> language, const engine::EncoderStreamPolicy& policy)
      -> std::expected<std::shared_ptr<TabLiveSession>, std::string> {
    auto session = factory(language, policy);
    if (!session) return session;
    // Random weights never end a text: like streaming_pulse_bench, a pulse decodes at most 2 new
    // tokens (a real speaker makes about one a pulse).
    const auto& id = static_cast<InferenceServiceLiveSession&>(**session).id();
    service->streamingSession(id)->pulseLoop().maxTokensPerPulse = 2;
    return std::make_shared<TimedSession>(std::move(*session), mutex, appends);
  };
  auto models = std::make_shared<TabModels>(timed, TabTranslationFactory{}, nullptr, nullptr, engine::MediaCaptionerConfig{},
                                            nullptr, TabCaptionServer::encoderPolicy(32), "Qwen3-ASR-0.6B (random)");
  TabCaptionHost::Options options;
  options.initial = TabConfig{"English", std::nullopt, {TabLane::live}};
  options.log = [](TabLog::Level, std::string_view) {};
  auto host = TabCaptionHost::make(models, options, nullptr, [](TabHostMessage) {});

  // Frames arrive in real time, one every 0.32 s, stamped with the wall time of their first sample.
  const std::size_t frame = 5120;
  const double start = wallMs();
  for (std::size_t at = 0; at < audio.size(); at += frame) {
    const double due = start + static_cast<double>(at) / 16.0;
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(std::max(0.0, due - wallMs())));
    const std::size_t count = std::min(frame, audio.size() - at);
    host->receive(PCMFrame{due, std::vector<float>(audio.begin() + at, audio.begin() + at + count)});
  }
  host->settle();
  host->stop();
  host->settle();

  std::lock_guard lock(mutex);
  std::vector<double> compute, lag;  // compute per 0.32 s of audio, lag per append
  std::int64_t heard = 0;
  std::printf("append  audio s  compute ms  per pulse ms  lag ms\n");
  for (std::size_t k = 0; k < appends.size(); ++k) {
    const Append& append = appends[k];
    heard += static_cast<std::int64_t>(append.samples);
    const double pulses = static_cast<double>(append.samples) / static_cast<double>(frame);
    compute.push_back(append.seconds * 1000 / pulses);
    lag.push_back(append.endWall - (start + static_cast<double>(heard) / 16.0));
    std::printf("%6zu  %7.2f  %10.1f  %12.1f  %6.1f\n", k + 1, static_cast<double>(append.samples) / 16000,
                append.seconds * 1000, compute.back(), lag.back());
  }
  if (compute.empty()) return 1;
  auto sorted = compute;
  std::sort(sorted.begin(), sorted.end());
  std::printf("appends %zu for %zu frames (a lane that falls behind coalesces its frames)\n", appends.size(),
              (audio.size() + frame - 1) / frame);
  std::printf("compute per 0.32 s pulse: mean %.1f ms, median %.1f ms, max %.1f ms (budget 320 ms)\n",
              std::accumulate(compute.begin(), compute.end(), 0.0) / static_cast<double>(compute.size()),
              sorted[sorted.size() / 2], sorted.back());
  std::printf("caption lag: mean %.1f ms, max %.1f ms\n",
              std::accumulate(lag.begin(), lag.end(), 0.0) / static_cast<double>(lag.size()),
              *std::max_element(lag.begin(), lag.end()));
  return 0;
}

}  // namespace
}  // namespace tamsel::tab_captions

int main(int argc, char** argv) {
  double seconds = 0;
  for (int k = 1; k < argc; ++k) {
    std::string argument = argv[k];
    if (argument.starts_with("--seconds=")) seconds = std::atof(argument.c_str() + 10);
  }
  return tamsel::tab_captions::run(seconds);
}
