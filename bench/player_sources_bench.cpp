// The player's byte sources over a 256 MiB file: FileByteSource read sequentially and at random, and
// HTTPByteSource from the media server stand-in on loopback, cold (every block over the network)
// and warm (every block from the disk cache); then demuxed packets per second of a 1080p H.264
// title. Prints MiB/s per case (bytes_per_second), the block size and the in-flight limit.
#include <cstdio>
#include <fstream>
#include <random>

#include <benchmark/benchmark.h>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "player/playback/demuxer.h"
#include "player/playback/http_byte_source.h"
#include "player/testing/media_server_stand_in.h"

extern "C" {
#include <libavcodec/packet.h>
}

using namespace tamsel;
using namespace tamsel::player;

namespace {

constexpr std::int64_t kFileBytes = std::int64_t{256} << 20;
constexpr std::size_t kReadBytes = 65536;  // the demuxer's custom I/O buffer

struct Fixture {
  platform::testing::TempFolder folder{"player-sources-bench"};
  std::filesystem::path media = folder.path() / "media";
  std::unique_ptr<player::testing::MediaServerStandIn> server;
  platform::HttpClient client{platform::Clock::monotonic()};
  std::unique_ptr<BlockDiskCache> disk;
  std::filesystem::path film = folder.path() / "film-1080p.mp4";

  Fixture() {
    // The stand-in's made media, with its title replaced by 256 MiB of random bytes.
    const auto made = player::testing::MediaServerStandIn::defaultMedia();
    player::testing::MediaServerStandIn::makeMedia(made);
    std::filesystem::copy(made, media, std::filesystem::copy_options::recursive);
    std::ofstream out(media / "title.mp4", std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(130);
    std::vector<std::uint64_t> chunk(1 << 17);
    for (std::int64_t written = 0; written < kFileBytes; written += chunk.size() * 8) {
      for (auto& word : chunk) word = random();
      out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
    }
    out.close();
    server = std::make_unique<player::testing::MediaServerStandIn>(
        player::testing::MediaServerStandIn::Options{.folder = folder.path(), .media = media});
    server->addToken("bench-token", player::testing::fixture::userId);
    disk = std::make_unique<BlockDiskCache>(folder.path() / "blocks", BlockDiskCache::kDefaultBudget);
    platform::testing::runFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=20", "-c:v", "libx264",
                                  "-preset", "ultrafast", "-g", "60", film.string()});
    std::printf("block size %lld bytes, at most %d block requests in flight\n",
                static_cast<long long>(HTTPByteSource::blockSize), HTTPByteSource::maxInFlight);
  }

  std::shared_ptr<HTTPByteSource> http(BlockDiskCache* cache) {
    auto source = HTTPByteSource::openBlocking(
        {.url = server->url("/Videos/" + std::string(player::testing::fixture::film) + "/stream?static=true"),
         .headers = {{"X-Emby-Token", "bench-token"}},
         .client = &client,
         .clock = &platform::Clock::monotonic(),
         .disk = cache});
    if (!source) std::fprintf(stderr, "open: %s\n", description(source.error()).c_str());
    return source ? std::move(*source) : nullptr;
  }
};

Fixture& fixture() {
  static Fixture* made = new Fixture();  // the stand-in runs until the process ends
  return *made;
}

void readSequentially(benchmark::State& state, ByteSource& source) {
  std::vector<std::byte> buffer(kReadBytes);
  std::int64_t offset = 0;
  while (offset < kFileBytes) {
    const auto got = source.read(offset, buffer);
    if (!got || *got == 0) {
      state.SkipWithError("read failed");
      return;
    }
    offset += static_cast<std::int64_t>(*got);
  }
}

std::shared_ptr<ByteSource> file() {
  auto source = FileByteSource::open(fixture().media / "title.mp4");
  return std::make_shared<FileByteSource>(std::move(*source));
}

void BM_FileSequential(benchmark::State& state) {
  const auto source = file();
  for (auto _ : state) readSequentially(state, *source);
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_FileRandom(benchmark::State& state) {
  const auto source = file();
  std::vector<std::byte> buffer(kReadBytes);
  std::mt19937_64 random(7);
  std::uniform_int_distribution<std::int64_t> offsets(0, kFileBytes - static_cast<std::int64_t>(kReadBytes));
  for (auto _ : state) benchmark::DoNotOptimize(source->read(offsets(random), buffer));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kReadBytes));
}

void BM_HTTPCold(benchmark::State& state) {
  for (auto _ : state) {
    auto source = fixture().http(nullptr);
    if (!source) return state.SkipWithError("no source");
    readSequentially(state, *source);
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_HTTPWarm(benchmark::State& state) {
  auto& made = fixture();
  if (auto first = made.http(made.disk.get())) readSequentially(state, *first);  // fills the disk cache
  made.disk->waitForWrites();
  for (auto _ : state) {
    auto source = made.http(made.disk.get());
    if (!source) return state.SkipWithError("no source");
    readSequentially(state, *source);
    if (source->cacheStats().total.requests > 0) state.SkipWithError("a block came from the network");
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_Demux1080p(benchmark::State& state) {
  const auto path = fixture().film;
  AVPacket* packet = av_packet_alloc();
  std::int64_t packets = 0;
  for (auto _ : state) {
    auto source = FileByteSource::open(path);
    auto demuxer = Demuxer::open(std::make_shared<FileByteSource>(std::move(*source)), ByteReader::playback);
    if (!demuxer) return state.SkipWithError("open failed");
    while ((*demuxer)->read(packet).value_or(false)) {
      ++packets;
      av_packet_unref(packet);
    }
  }
  av_packet_free(&packet);
  state.counters["packets/s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_FileSequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileRandom)->UseRealTime();
BENCHMARK(BM_HTTPCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HTTPWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Demux1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
