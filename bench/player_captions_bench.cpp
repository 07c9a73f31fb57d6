// player/captions: captioning speed of one 60 s caption window with the default pack (whose decoder
// always writes "hello world"), as a caption session runs it: the segment captioner over the
// title's CaptionAudio (espeak-ng speech read again at 16 kHz), inside the model gate. Prints the
// compute setup (kernel path and thread count), then the window's wall time, its segments and the
// speed in × real time (audio seconds ÷ wall seconds); a session needs more than 1× to stay ahead,
// and the machine's other work (a dictation, the playback itself) comes out of that margin.
//
// usage: player_captions_bench [--threads=N] [--pack=FOLDER]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/compute_setup.h"
#include "engine/captions/media_captioner.h"
#include "engine/streaming/inference_service.h"
#include "engine/streaming/model_gate.h"
#include "platform/async/task.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/temp_folder.h"
#include "player/captions/caption_audio.h"

namespace tamsel::player {
namespace {

constexpr const char* kText =
    "Captions follow the speech of a film while it plays. Each window of audio is read again at sixteen "
    "kilohertz, cut into stretches of speech and recognised, and the words are timed and laid out as cues a "
    "little ahead of the playhead. This recording runs for about a minute with pauses between its sentences, "
    "so that the segmenter finds several stretches of speech in the one window and each is recognised in turn. "
    "When the window is done the session sleeps until the playhead comes closer, then captions the next one.";

int run(const std::string& pack) {
  platform::testing::TempFolder folder("player-captions-bench");
  const auto spoken = folder.path() / "spoken.wav";
  const auto title = folder.path() / "title.m4a";
  const std::string make = "espeak-ng -s 140 -w '" + spoken.string() + "' '" + kText +
                           "' && ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + spoken.string() +
                           "' -af apad -t 60 -c:a aac '" + title.string() + "'";
  if (std::system(make.c_str()) != 0) return std::fprintf(stderr, "espeak-ng or ffmpeg failed\n"), 1;

  auto service = engine::InferenceService::load({.pack = pack}, platform::Clock::monotonic());
  if (!service) return std::fprintf(stderr, "%s\n", description(service.error()).c_str()), 1;
  auto asr = engine::OfflineASR::sharing((*service)->sharedTowers());
  if (!asr) return std::fprintf(stderr, "%s\n", description(asr.error()).c_str()), 1;
  auto file = FileByteSource::open(title);
  if (!file) return std::fprintf(stderr, "the title does not open\n"), 1;
  auto audio = CaptionAudio::open(std::make_shared<FileByteSource>(std::move(*file)), std::nullopt, 0.5);
  if (!audio) return std::fprintf(stderr, "%s\n", description(audio.error()).c_str()), 1;

  engine::ModelGate gate(platform::Clock::monotonic());
  auto captioner = engine::MediaCaptioner::player(*asr, engine::CaptionLanguage{"English"}, {}, {}, std::nullopt, gate);
  const std::shared_ptr<const engine::PCMSource> source = *audio;
  const auto start = std::chrono::steady_clock::now();
  auto task = platform::async::detached([captioner, source]() -> platform::async::Async<int> {
    auto segments = captioner->captions(source, 0, 60 * 16000);
    int count = 0;
    for (;;) {
      std::optional<engine::CaptionedSegment> segment = co_await segments.next();
      if (!segment) break;
      ++count;
    }
    co_return count;
  });
  const int segments = task.wait();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("one 60 s window: %.2f s wall, %d segments, %.1f× real time\n", wall, segments, 60.0 / wall);
  return 0;
}

}  // namespace
}  // namespace tamsel::player

int main(int argc, char** argv) {
  std::string pack = tamsel::platform::testing::buildPath(TAMSEL_DEFAULT_PACK_DIR);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--threads=")) setenv("TAMSEL_MX_THREADS", arg.c_str() + 10, 1);
    if (arg.starts_with("--pack=")) pack = arg.substr(7);
  }
  tamsel::bench::printComputeSetup();
  return tamsel::player::run(pack);
}
