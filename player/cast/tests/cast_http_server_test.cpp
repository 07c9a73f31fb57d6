#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/async/continuation.h"
#include "platform/os/clock.h"
#include "platform/testing/eventually.h"
#include "platform/testing/process_counts.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"
#include "player/cast/cast_http_server.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;
using Server = LocalAirPlayHTTPServer;
using Resource = Server::Resource;

// A connected loopback socket with a receive bound, so a broken server fails the test, not hangs it.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval bound{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(std::string_view bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
  // Everything until the server closes.
  std::string readAll() {
    std::string all;
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return all;
      all.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Whether the server closes the connection before the receive bound, without a byte.
  bool closedUnanswered() {
    char byte;
    return ::recv(fd_, &byte, 1, 0) == 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string capabilityOf(const std::string& url) {
  const auto start = url.find('/', std::string("http://").size()) + 1;
  return url.substr(start, 64);
}

std::string request(const Server& server, std::string name, std::string method = "GET", std::string extra = "") {
  return method + " /" + capabilityOf(server.url()) + "/" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

std::string ask(const Server& server, const std::string& bytes) {
  RawClient client(server.port());
  EXPECT_TRUE(client.connected());
  client.send(bytes);
  return client.readAll();
}

std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
std::string bodyOf(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

class ServerTest : public ::testing::Test {
 protected:
  void start(Server::Handler handler, double timeout = 30) {
    auto started = Server::start("127.0.0.1", true, timeout, std::move(handler), clock);
    ASSERT_TRUE(started.has_value());
    server = std::move(*started);
  }
  void startWith(std::map<std::string, Resource> resources) {
    served = std::move(resources);
    start([this](std::string name) -> async::Async<std::expected<Resource, std::string>> {
      auto found = served.find(name);
      if (found == served.end()) co_return std::unexpected("no " + name);
      co_return found->second;
    });
  }
  // Waits (bounded, real time) until the server has armed `count` connection deadlines.
  void awaitDeadlines(std::size_t count) {
    for (int i = 0; i < 1000 && clock.pendingWakes() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(clock.pendingWakes(), count);
  }

  platform::ManualClock clock;
  std::map<std::string, Resource> served;
  std::unique_ptr<Server> server;
};

TEST_F(ServerTest, ServesGetHeadAndSingleRanges) {
  std::vector<std::uint8_t> fifty(50);
  for (std::size_t i = 0; i < fifty.size(); ++i) fifty[i] = static_cast<std::uint8_t>('A' + i % 26);
  startWith({{"index.m3u8", {{'#', 'E', 'X', 'T'}, "application/vnd.apple.mpegurl"}},
             {"segment-0.ts", {fifty, "video/mp2t"}},
             {"init.mp4", {{}, "video/mp4"}},
             {"media.m3u8", {{'x'}, "text/html"}}});
  EXPECT_TRUE(server->url().starts_with("http://127.0.0.1:" + std::to_string(server->port()) + "/"));
  EXPECT_TRUE(server->url().ends_with("/index.m3u8"));
  const std::string cap = capabilityOf(server->url());
  EXPECT_EQ(cap.size(), 64u);
  EXPECT_EQ(cap.find_first_not_of("0123456789abcdef"), std::string::npos);

  const std::string got = ask(*server, request(*server, "index.m3u8"));
  EXPECT_EQ(got,
            "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\nContent-Length: 4\r\n"
            "Connection: close\r\nCache-Control: no-store\r\nAccept-Ranges: bytes\r\n\r\n#EXT");
  EXPECT_EQ(ask(*server, request(*server, "index.m3u8", "HEAD")), got.substr(0, got.size() - 4));

  struct Case {
    std::string range;
    std::string status, contentRange, body;
  };
  for (const Case& c : std::vector<Case>{
           {"bytes=0-", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-49/50", std::string(fifty.begin(), fifty.end())},
           {"bytes=-100", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-49/50", std::string(fifty.begin(), fifty.end())},
           {"bytes=3-5", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 3-5/50", "DEF"},
           {"bytes=0-1,3-4", "HTTP/1.1 416 Range Not Satisfiable", "Content-Range: bytes */50", "Media request failed.\n"},
           {"bytes=50-", "HTTP/1.1 416 Range Not Satisfiable", "Content-Range: bytes */50", "Media request failed.\n"},
       }) {
    SCOPED_TRACE(c.range);
    const std::string answer = ask(*server, request(*server, "segment-0.ts", "GET", "Range: " + c.range + "\r\n"));
    EXPECT_EQ(statusLine(answer), c.status);
    EXPECT_NE(answer.find(c.contentRange + "\r\n"), std::string::npos);
    EXPECT_EQ(bodyOf(answer), c.body);
  }
  EXPECT_EQ(statusLine(ask(*server, request(*server, "init.mp4", "GET", "Range: bytes=0-\r\n"))),
            "HTTP/1.1 416 Range Not Satisfiable");
  EXPECT_NE(ask(*server, request(*server, "init.mp4", "GET", "Range: bytes=0-\r\n")).find("Content-Range: bytes */0\r\n"),
            std::string::npos);
  // Content type outside the served list, and a handler error: 500 with the fixed body only.
  EXPECT_EQ(statusLine(ask(*server, request(*server, "media.m3u8"))), "HTTP/1.1 500 Internal Server Error");
  const std::string failed = ask(*server, request(*server, "segment-7.ts"));
  EXPECT_EQ(statusLine(failed), "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(bodyOf(failed), "Media request failed.\n");
}

TEST_F(ServerTest, RefusesBadRequestsAndKeepsRunning) {
  startWith({{"index.m3u8", {{'x'}, "application/vnd.apple.mpegurl"}}});
  const std::string wrong = "GET /" + std::string(64, '0') + "/index.m3u8 HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string notFound = ask(*server, wrong);
  EXPECT_EQ(statusLine(notFound), "HTTP/1.1 404 Not Found");
  EXPECT_NE(notFound.find("Content-Length: 22\r\n"), std::string::npos);
  EXPECT_EQ(bodyOf(notFound), "Media request failed.\n");
  const std::string headNotFound = ask(*server, "HEAD /x/index.m3u8 HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_NE(headNotFound.find("Content-Length: 22\r\n"), std::string::npos);
  EXPECT_EQ(bodyOf(headNotFound), "");
  EXPECT_EQ(statusLine(ask(*server, request(*server, "index.m3u8") + "extra")), "HTTP/1.1 400 Bad Request");
  const std::string post = ask(*server, request(*server, "index.m3u8", "POST"));
  EXPECT_EQ(statusLine(post), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_NE(post.find("Allow: GET, HEAD\r\n"), std::string::npos);

  // A head of exactly 16384 bytes, terminator included, is parsed; one byte more gives 431.
  const std::string base = request(*server, "index.m3u8", "GET", "X-Pad: ");
  const std::size_t pad = 16384 - base.size() - 2;
  const std::string exact = base.substr(0, base.size() - 2) + std::string(pad, 'p') + "\r\n\r\n";
  ASSERT_EQ(exact.size(), 16384u);
  EXPECT_EQ(statusLine(ask(*server, exact)), "HTTP/1.1 200 OK");
  const std::string over = base.substr(0, base.size() - 2) + std::string(pad + 1, 'p') + "\r\n\r\n";
  EXPECT_EQ(statusLine(ask(*server, over)), "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(statusLine(ask(*server, request(*server, "index.m3u8"))), "HTTP/1.1 200 OK");
}

TEST_F(ServerTest, AFifthConcurrentRequestGets503AndThe25thConnectionIsClosed) {
  std::mutex mutex;
  std::vector<async::CheckedContinuation<void>> held;
  bool letGo = false;
  start([&](std::string) -> async::Async<std::expected<Resource, std::string>> {
    auto hold = async::withCheckedContinuation<void>([&](async::CheckedContinuation<void> waiter) {
      std::lock_guard lock(mutex);
      if (letGo) {
        waiter.resume();
      } else {
        held.push_back(std::move(waiter));
      }
    });
    co_await hold;
    co_return Resource{{'o', 'k'}, "text/vtt"};
  });
  const auto letAllGo = [&] {
    std::vector<async::CheckedContinuation<void>> waiters;
    {
      std::lock_guard lock(mutex);
      letGo = true;
      waiters = std::exchange(held, {});
    }
    for (auto& waiter : waiters) waiter.resume();
  };
  // However the test ends, no handler stays held, so the server's teardown (which waits for its
  // handlers) cannot hang; the server goes before the handler's captures do.
  struct Release {
    std::function<void()> release;
    ~Release() { release(); }
  } release{[&] {
    letAllGo();
    server.reset();
  }};

  std::vector<std::unique_ptr<RawClient>> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(std::make_unique<RawClient>(server->port()));
    waiting.back()->send(request(*server, "subtitle-" + std::to_string(i) + ".vtt"));
  }
  // The lock is held only to look, never across the poll's sleep: the handlers add themselves on
  // the pool's threads and would starve behind a sleeping holder.
  ASSERT_TRUE(platform::testing::eventually(
      [&] {
        std::lock_guard lock(mutex);
        return held.size() == 4;
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(statusLine(ask(*server, request(*server, "subtitle-9.vtt"))), "HTTP/1.1 503 Service Unavailable");

  // 4 connections wait for their handlers; 20 more idle ones fill the server to 24.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<RawClient>(server->port()));
  awaitDeadlines(24);
  RawClient refused(server->port());
  EXPECT_EQ(refused.readAll(), "");

  letAllGo();
  for (auto& client : waiting) EXPECT_EQ(bodyOf(client->readAll()), "ok");
}

TEST_F(ServerTest, ClosesAConnectionAtItsDeadline) {
  startWith({});
  RawClient silent(server->port());
  awaitDeadlines(1);
  clock.advance(std::chrono::seconds(30));
  EXPECT_EQ(silent.readAll(), "");
}

// A deadline already due when a connection arrives: the manual clock runs its wake inside wakeAt, which
// must not find the accepting thread holding the lock the wake takes.
TEST_F(ServerTest, ADeadlineDueOnArrivalClosesTheConnectionAndTheServerStops) {
  start([](std::string) -> async::Async<std::expected<Resource, std::string>> { co_return std::unexpected("none"); }, 0);
  for (int i = 0; i < 3; ++i) {
    RawClient client(server->port());
    ASSERT_TRUE(client.connected());
    EXPECT_TRUE(client.closedUnanswered()) << "connection " << i;
  }
  server->stop();
}

// Silent receivers and ones that send a byte a second, ten more than the server holds: the extra
// ones are closed on arrival, the rest at their deadline on the server's clock, then a receiver is
// served; descriptors and threads come back to their level.
TEST_F(ServerTest, AFloodIsCappedThenClosedAtTheDeadline) {
  startWith({{"index.m3u8", {{'x'}, "application/vnd.apple.mpegurl"}}});
  const auto before = platform::testing::processCounts();
  {
    platform::testing::Flood flood("tcp:127.0.0.1:" + std::to_string(server->port()), 34, "GET /");
    ASSERT_TRUE(platform::testing::eventually([&] {
      auto state = flood.state();
      return state.open == 24 && state.closed == 10;
    }));
    awaitDeadlines(24);
    clock.advance(std::chrono::seconds(30));
    ASSERT_TRUE(platform::testing::eventually([&] { return flood.state().open == 0; }));
    EXPECT_EQ(bodyOf(ask(*server, request(*server, "index.m3u8"))), "x");
  }
  EXPECT_TRUE(platform::testing::eventually([&] { return platform::testing::processCounts().atMost(before); }));
}

TEST_F(ServerTest, StoppedServerAnswersNothingAndStopsTwiceHarmlessly) {
  startWith({{"index.m3u8", {{'x'}, "application/vnd.apple.mpegurl"}}});
  server->stop();
  server->stop();
  RawClient late(server->port());
  EXPECT_FALSE(late.connected() && !late.readAll().empty());
}

TEST_F(ServerTest, CurlAndFfmpegReadAServedHls) {
  platform::testing::TempFolder folder("airplay-hls");
  const auto dir = folder.path();
  platform::testing::runCommand("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=160x120:rate=10 -t 3 "
                                "-c:v mpeg2video -g 10 -f hls -hls_time 1 -hls_playlist_type vod -hls_segment_filename '" +
                                (dir / "segment-%d.ts").string() + "' '" + (dir / "index.m3u8").string() + "'");
  std::map<std::string, Resource> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    const bool playlist = entry.path().extension() == ".m3u8";
    files[entry.path().filename().string()] = {bytes, playlist ? "application/vnd.apple.mpegurl" : "video/mp2t"};
  }
  ASSERT_TRUE(files.contains("segment-0.ts"));
  startWith(files);
  const std::string out = (dir / "head.txt").string();
  platform::testing::runCommand("curl -sS -I -o '" + out + "' '" + server->url() + "'");
  std::ifstream head(out);
  std::stringstream text;
  text << head.rdbuf();
  EXPECT_TRUE(text.str().starts_with("HTTP/1.1 200 OK\r\n"));
  platform::testing::runCommand("curl -sS -f -r 0-9 -o '" + out + "' '" +
                                server->url().substr(0, server->url().size() - 10) + "segment-0.ts'");
  EXPECT_EQ(std::filesystem::file_size(out), 10u);
  platform::testing::runCommand("ffmpeg -nostdin -loglevel error -i '" + server->url() + "' -c copy -f null -");
}

}  // namespace
}  // namespace tamsel::player
