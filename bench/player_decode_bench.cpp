// The player's software decode: 1080p30 H.264 and 2160p24 HEVC Main 10 through DecodedVideo (frames
// per second and times real time), and 5.1 AC-3 through AudioOutput into 1024-frame float buffers
// (times real time), and the time from prepare to the first picture the video renderer presents for a
// local 1080p title. The per-frame work around the codecs: raw 1080p pictures through DecodedVideo and
// 5.1 PCM through AudioOutput (decoding costs nearly nothing there), and the demux thread's reading of
// a packet channel's fill. Prints the FFmpeg versions and the cores FFmpeg may use for its threads.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "player/playback/audio_output.h"
#include "player/playback/decoded_video.h"
#include "player/playback/demuxer.h"
#include "player/playback/packet_channel.h"
#include "player/playback/playback_engine.h"
#include "player/playback/program_renderers.h"
#include "platform/audio_output/null_audio_output.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

using namespace tamsel;
using namespace tamsel::player;

namespace {

struct Fixture {
  platform::testing::TempFolder folder{"player-decode-bench"};
  std::filesystem::path h264 = folder.path() / "1080p-h264.mkv";
  std::filesystem::path hevc = folder.path() / "2160p-hevc10.mkv";
  std::filesystem::path ac3 = folder.path() / "ac3-51.mka";
  std::filesystem::path raw = folder.path() / "1080p-raw.mkv";
  std::filesystem::path pcm = folder.path() / "pcm-51.mka";

  static void make(const std::vector<std::string>& arguments) {
    const auto made = platform::testing::runFFmpeg(arguments);
    if (made.status != 0) std::fprintf(stderr, "ffmpeg: %s\n", made.output.c_str());
  }

  Fixture() {
    make({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=4", "-c:v", "libx264", "-preset", "veryfast",
          "-g", "60", h264.string()});
    make({"-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=24:duration=2", "-c:v", "libx265", "-preset", "ultrafast",
          "-pix_fmt", "yuv420p10le", "-profile:v", "main10", "-x265-params", "log-level=error", hevc.string()});
    make({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=30", "-ac", "6", "-c:a", "ac3",
          ac3.string()});
    make({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=0.5", "-c:v", "rawvideo", "-pix_fmt", "yuv420p",
          raw.string()});
    make({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=30", "-ac", "6", "-c:a", "pcm_s16le",
          "-frame_size", "256", pcm.string()});
    const auto version = [](unsigned v) {
      return std::to_string(AV_VERSION_MAJOR(v)) + "." + std::to_string(AV_VERSION_MINOR(v)) + "." +
             std::to_string(AV_VERSION_MICRO(v));
    };
    std::printf("FFmpeg %s: libavcodec %s, libavformat %s, libswresample %s, libswscale %s; %u cores for FFmpeg's "
                "decoding threads (thread count 0: FFmpeg chooses)\n",
                av_version_info(), version(avcodec_version()).c_str(), version(avformat_version()).c_str(),
                version(swresample_version()).c_str(), version(swscale_version()).c_str(),
                std::thread::hardware_concurrency());
  }
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

std::unique_ptr<Demuxer> open(const std::filesystem::path& path) {
  auto source = FileByteSource::open(path);
  if (!source) return nullptr;
  auto demuxer = Demuxer::open(std::make_shared<FileByteSource>(std::move(*source)), ByteReader::playback);
  return demuxer ? std::move(*demuxer) : nullptr;
}

// Decodes the whole first stream of `path` through the output `make` builds; items counted per pass.
template <class Make>
void decodeAll(benchmark::State& state, const std::filesystem::path& path, Make make, const char* unit) {
  double mediaSeconds = 0;
  std::int64_t items = 0;
  for (auto _ : state) {
    auto demuxer = open(path);
    if (!demuxer) return state.SkipWithError("cannot open the title");
    auto parameters = demuxer->parameters(0);
    auto output = make(*parameters);
    if (!output) return state.SkipWithError("cannot open the decoder");
    AVPacket* packet = av_packet_alloc();
    auto count = [&](std::vector<Sample> samples) { items += static_cast<std::int64_t>(samples.size()); };
    while (true) {
      auto read = demuxer->read(packet);
      if (!read || !*read) break;
      if (packet->stream_index == 0)
        if (auto samples = (*output)->sampleBuffers(packet)) count(std::move(*samples));
      av_packet_unref(packet);
    }
    if (auto samples = (*output)->drain()) count(std::move(*samples));
    av_packet_free(&packet);
    mediaSeconds += demuxer->duration().value_or(0);
  }
  state.counters[unit] = benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = benchmark::Counter(mediaSeconds, benchmark::Counter::kIsRate);
}

void decodeVideo(benchmark::State& state, const std::filesystem::path& path) {
  decodeAll(state, path, [](std::shared_ptr<const StreamParameters> stream) {
    return DecodedVideo::make(std::move(stream), std::make_shared<PictureGeometry>());
  }, "frames_per_s");
}

void BM_H264_1080p(benchmark::State& state) { decodeVideo(state, fixture().h264); }
void BM_HEVC_Main10_2160p(benchmark::State& state) { decodeVideo(state, fixture().hevc); }
void BM_AC3_51_To1024FrameBuffers(benchmark::State& state) {
  decodeAll(state, fixture().ac3, [](std::shared_ptr<const StreamParameters> stream) { return AudioOutput::make(std::move(stream)); },
            "buffers_per_s");
}

void BM_Raw_1080p(benchmark::State& state) { decodeVideo(state, fixture().raw); }
void BM_PCM_51_To1024FrameBuffers(benchmark::State& state) {
  decodeAll(state, fixture().pcm, [](std::shared_ptr<const StreamParameters> stream) { return AudioOutput::make(std::move(stream)); },
            "buffers_per_s");
}

// The demux thread's question before each read: how many packets and bytes a channel holds.
void BM_PacketChannelFill(benchmark::State& state) {
  EngineGate gate;
  PacketChannel channel(gate);
  for (int i = 0; i < 64; ++i) {
    Packet packet(av_packet_alloc());
    if (av_new_packet(packet.get(), 1000) < 0) return state.SkipWithError("no packet");
    channel.push(std::move(packet), 0);
  }
  for (auto _ : state) {
    const auto fill = channel.fill();
    benchmark::DoNotOptimize(fill);
  }
}

// prepare, the engine built on the program's renderers (the null output), start, until the first
// picture reaches the frame sink; the engine's stop is not timed.
void BM_PrepareToFirstFrame_1080p(benchmark::State& state) {
  for (auto _ : state) {
    platform::MainQueue mainQueue;
    platform::NullAudioOutput output;
    std::mutex mutex;
    std::condition_variable shown;
    bool first = false;
    auto renderers = makeRenderers(output, platform::Clock::monotonic(), [&](const VideoFrame&) {
      std::lock_guard lock(mutex);
      first = true;
      shown.notify_all();
    }, mainQueue);
    const auto began = std::chrono::steady_clock::now();
    auto file = FileByteSource::open(fixture().h264);
    if (!file) return state.SkipWithError("cannot open the title");
    auto prepared = PlaybackEngine::prepare(std::make_shared<FileByteSource>(std::move(*file)));
    if (!prepared) return state.SkipWithError("cannot prepare the title");
    auto engine = PlaybackEngine::make(std::move(*prepared), renderers);
    if (!engine) return state.SkipWithError("cannot build the engine");
    (*engine)->start(0, true);
    {
      std::unique_lock lock(mutex);
      shown.wait(lock, [&] { return first; });
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    engine->reset();
  }
}

BENCHMARK(BM_H264_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HEVC_Main10_2160p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AC3_51_To1024FrameBuffers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Raw_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PCM_51_To1024FrameBuffers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PacketChannelFill);
BENCHMARK(BM_PrepareToFirstFrame_1080p)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
