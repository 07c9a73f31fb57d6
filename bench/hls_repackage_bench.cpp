// The local AirPlay road: request → first byte and total time of one 6 s segment (video copied, audio
// encoded to AAC) over the local HTTP server on loopback, for 1080p H.264 and 2160p HEVC, and the
// planning time of a 2-hour title's index. The repackager works on one serial queue: one thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include <benchmark/benchmark.h>

#include "platform/os/clock.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "player/cast/cast_http_server.h"
#include "player/cast/repackager_worker.h"

using namespace tamsel;
using namespace tamsel::player;

namespace {

struct Fixture {
  platform::testing::TempFolder folder{"airplay-repackage-bench"};
  std::filesystem::path h264 = folder.path() / "1080p-h264.mp4";
  std::filesystem::path hevc = folder.path() / "2160p-hevc.mp4";
  std::filesystem::path twoHours = folder.path() / "2h.mp4";

  static void make(const std::vector<std::string>& arguments) {
    const auto made = platform::testing::runFFmpeg(arguments);
    if (made.status != 0) std::fprintf(stderr, "ffmpeg: %s\n", made.output.c_str());
  }

  Fixture() {
    const std::vector<std::string> audio = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"};
    std::vector<std::string> h264Args = {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=24:duration=12"};
    h264Args.insert(h264Args.end(), audio.begin(), audio.end());
    h264Args.insert(h264Args.end(), {"-t", "12", "-c:v", "libx264", "-preset", "veryfast", "-g", "48", "-c:a", "aac",
                                     h264.string()});
    make(h264Args);
    std::vector<std::string> hevcArgs = {"-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=24:duration=12"};
    hevcArgs.insert(hevcArgs.end(), audio.begin(), audio.end());
    hevcArgs.insert(hevcArgs.end(), {"-t", "12", "-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le",
                                     "-x265-params", "log-level=error:keyint=48:min-keyint=48", "-tag:v", "hvc1",
                                     "-c:a", "aac", hevc.string()});
    make(hevcArgs);
    // Two hours of a small picture with a keyframe every 2 s: 3600 index keyframes, copied, not encoded.
    const auto loop = folder.path() / "loop.mp4";
    make({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=60", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "20",
          loop.string()});
    make({"-stream_loop", "119", "-i", loop.string(), "-c", "copy", twoHours.string()});
    std::printf("repackager: 1 thread (its serial queue); FFmpeg's video is copied, AAC encoding is single-threaded; "
                "%u cores\n",
                std::thread::hardware_concurrency());
  }
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

std::unique_ptr<RepackagerWorker> prepare(const std::filesystem::path& file) {
  auto source = FileByteSource::open(file);
  if (!source) return nullptr;
  auto worker = RepackagerWorker::make(std::make_shared<FileByteSource>(std::move(*source)), std::nullopt,
                                       std::make_shared<RepackagerCancellation>());
  if (!worker) {
    std::fprintf(stderr, "%s: %s\n", file.filename().c_str(),
                 std::visit([](const auto& error) { return error.description(); }, worker.error()).c_str());
    return nullptr;
  }
  return std::move(*worker);
}

// One GET over loopback: seconds to the first byte of the answer and to its end.
std::pair<double, double> fetch(std::uint16_t port, const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char chunk[65536];
  double first = -1;
  while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
    if (first < 0) first = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  ::close(fd);
  return {first, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

void segmentOverHttp(benchmark::State& state, const std::filesystem::path& file) {
  auto worker = prepare(file);
  if (!worker) return state.SkipWithError("preparation failed");
  worker->setCacheLimit(0);  // requests alternate between two segments, so each is produced afresh
  std::mutex queue;
  platform::ManualClock clock;
  auto started = LocalAirPlayHTTPServer::start(
      "127.0.0.1", true, 120,
      [&](std::string name) -> platform::async::Async<std::expected<LocalAirPlayHTTPServer::Resource, std::string>> {
        std::lock_guard lock(queue);
        const auto index = std::stoll(name.substr(8));
        auto bytes = worker->segment(index);
        if (!bytes) co_return std::unexpected(std::string("failed"));
        co_return LocalAirPlayHTTPServer::Resource{std::move(*bytes), "video/mp4"};
      },
      clock);
  if (!started) return state.SkipWithError("no server");
  const std::string base = (*started)->url().substr((*started)->url().find('/', 7), 66);
  double firstBytes = 0;
  std::int64_t request = 0;
  for (auto _ : state) {
    const auto [first, total] = fetch((*started)->port(), base + "segment-" + std::to_string(request++ % 2) + "." +
                                                              worker->segmentFileExtension());
    firstBytes += first;
    state.SetIterationTime(total);
  }
  state.counters["first_byte_ms"] = benchmark::Counter(firstBytes * 1000 / static_cast<double>(state.iterations()));
  state.counters["threads"] = 1;
}

void BM_H264SegmentOverHttp(benchmark::State& state) { segmentOverHttp(state, fixture().h264); }
void BM_HevcSegmentOverHttp(benchmark::State& state) { segmentOverHttp(state, fixture().hevc); }

void BM_PlanTwoHourIndex(benchmark::State& state) {
  std::size_t segments = 0;
  for (auto _ : state) {
    auto worker = prepare(fixture().twoHours);
    if (!worker) return state.SkipWithError("preparation failed");
    segments = worker->boundaries().size();
  }
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["threads"] = 1;
}

}  // namespace

BENCHMARK(BM_H264SegmentOverHttp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_HevcSegmentOverHttp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_PlanTwoHourIndex)->Unit(benchmark::kMillisecond)->Iterations(3);
