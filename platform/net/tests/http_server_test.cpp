#include "platform/net/http_server.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/net/tests/io_thread.h"
#include "platform/os/crypto.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/eventually.h"
#include "platform/testing/process_counts.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform::net {
namespace {

using testing::IoThread;

std::string hex(const SHA256Digest& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (auto byte : digest) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

// Fetches the paths with python3's urllib, all at once; one result per path, in order.
std::vector<nlohmann::json> fetch(const HttpServer& server, const std::vector<std::string>& paths) {
  std::vector<std::string> argv{TAMSEL_PYTHON, platform::testing::sourcePath("platform/net/tests/http_client.py")};
  for (const auto& path : paths) {
    // "HEAD /x" asks for /x with HEAD.
    const auto space = path.find(' ');
    const std::string method = space == std::string::npos ? "" : path.substr(0, space + 1);
    argv.push_back(method + "http://" + server.localAddress().text() + path.substr(method.size()));
  }
  auto finished = platform::testing::runProgram(argv);
  std::vector<nlohmann::json> results;
  std::istringstream lines(finished.output);
  for (std::string line; std::getline(lines, line);) results.push_back(nlohmann::json::parse(line));
  EXPECT_EQ(results.size(), paths.size()) << finished.output;
  results.resize(paths.size());
  return results;
}

// A streamed body of given pieces, each delivered from a thread of its own (as a producer would).
HttpStreamedBody piecesFromAnotherThread(std::vector<std::string> pieces) {
  auto left = std::make_shared<std::vector<std::string>>(std::move(pieces));
  return HttpStreamedBody{[left](HttpChunkDelivery deliver) {
    std::optional<std::string> piece;
    if (!left->empty()) {
      piece = left->front();
      left->erase(left->begin());
    }
    std::thread([deliver = std::move(deliver), piece] { deliver(piece); }).detach();
  }};
}

class HttpServerTest : public ::testing::Test {
 protected:
  HttpServerTest() : folder_("http-server") {
    file_ = folder_.path() / "segment.bin";
    std::ofstream out(file_, std::ios::binary);
    for (int i = 0; i < 300'000; ++i) out.put(static_cast<char>((i * 131) ^ (i >> 9)));
  }

  HttpReply handle(const HttpRequestHead& request) {
    if (request.target == "/hello") {
      HttpReply reply = HttpReply::text(200, "hello " + request.method + " " + std::string(request.header("x-asked").value_or("-")));
      reply.headers.emplace_back("X-Served", "yes");
      return reply;
    }
    if (request.target == "/segment.bin") return HttpReply{200, {{"Content-Type", "video/mp4"}}, HttpFileBody{file_}};
    if (request.target == "/missing-file") return HttpReply{200, {}, HttpFileBody{folder_.path() / "none"}};
    if (request.target == "/stream") return HttpReply{200, {}, piecesFromAnotherThread({"one,", "", "two,", "three"})};
    if (request.target.starts_with("/both")) return bothAtOnce();
    return HttpReply::text(404, "not found\n");
  }

  // A body whose first piece comes only once two such requests are being answered: a server that
  // served one connection after the other would never finish the first.
  HttpReply bothAtOnce() {
    std::lock_guard lock(mutex_);
    waiting_.emplace_back();
    auto index = waiting_.size() - 1;
    auto sent = std::make_shared<bool>(false);
    return HttpReply{200, {}, HttpStreamedBody{[this, index, sent](HttpChunkDelivery deliver) {
                       if (*sent) return deliver(std::nullopt);
                       *sent = true;
                       std::lock_guard lock(mutex_);
                       waiting_[index] = std::move(deliver);
                       if (waiting_.size() == 2 && waiting_[0] && waiting_[1]) {
                         for (std::size_t i = 0; i < 2; ++i) waiting_[i]("slow " + std::to_string(i));
                       }
                     }}};
  }

  ManualClock clock_;
  std::vector<std::string> refusals_;  // under mutex_
  std::shared_ptr<PreTrustGuard> guard_ = std::make_shared<PreTrustGuard>(
      "http test", PreTrustGuard::Limits{.connections = 8, .deadline = std::chrono::seconds(5)}, clock_,
      [this](const std::string& line) {
        std::lock_guard lock(mutex_);
        refusals_.push_back(line);
      });
  platform::testing::TempFolder folder_;
  std::filesystem::path file_;
  std::mutex mutex_;
  std::vector<HttpChunkDelivery> waiting_;
  IoThread thread_;
};

TEST_F(HttpServerTest, AnswersUrllibWithBuffersFilesStreamsAndMissingPages) {
  auto server = HttpServer::start(thread_.io(), [this](const HttpRequestHead& request) { return handle(request); }, guard_);
  ASSERT_TRUE(server.has_value()) << server.error().description();
  EXPECT_EQ((*server)->localAddress().host(), "127.0.0.1");

  auto results = fetch(**server, {"/hello", "/segment.bin", "/stream", "/nowhere", "/missing-file", "HEAD /segment.bin"});
  EXPECT_EQ(results[0]["status"], 200);
  EXPECT_EQ(results[0]["body"], "hello GET -");
  EXPECT_EQ(results[0]["headers"]["x-served"], "yes");
  EXPECT_EQ(results[0]["headers"]["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(results[0]["headers"]["content-length"], "11");

  EXPECT_EQ(results[1]["status"], 200);
  EXPECT_EQ(results[1]["headers"]["content-type"], "video/mp4");
  EXPECT_EQ(results[1]["length"], 300'000);
  EXPECT_EQ(results[1]["sha256"], hex(*sha256OfFile(file_)));

  EXPECT_EQ(results[2]["status"], 200);
  EXPECT_EQ(results[2]["headers"]["transfer-encoding"], "chunked");
  EXPECT_EQ(results[2]["body"], "one,two,three");

  EXPECT_EQ(results[3]["status"], 404);
  EXPECT_EQ(results[3]["body"], "not found\n");
  EXPECT_EQ(results[4]["status"], 404);

  EXPECT_EQ(results[5]["status"], 200);
  EXPECT_EQ(results[5]["headers"]["content-length"], "300000");
  EXPECT_EQ(results[5]["length"], 0);
}

TEST_F(HttpServerTest, ServesTwoSlowClientsAtOnce) {
  auto server = HttpServer::start(thread_.io(), [this](const HttpRequestHead& request) { return handle(request); }, guard_);
  ASSERT_TRUE(server.has_value());
  auto results = fetch(**server, {"/both?a", "/both?b"});
  std::set<std::string> bodies;
  for (const auto& result : results) {
    ASSERT_FALSE(result.contains("error")) << result.dump();
    bodies.insert(result["body"].get<std::string>());
  }
  EXPECT_EQ(bodies, (std::set<std::string>{"slow 0", "slow 1"}));
}

TEST_F(HttpServerTest, KeepsTheConnectionForTheNextRequestAndSeesHeaders) {
  auto server = HttpServer::start(thread_.io(), [this](const HttpRequestHead& request) { return handle(request); }, guard_);
  ASSERT_TRUE(server.has_value());
  auto finished = platform::testing::runProgram({TAMSEL_PYTHON, platform::testing::sourcePath("platform/net/tests/http_client.py"),
                                                 "--keep-alive", (*server)->localAddress().text(), "/hello"});
  auto result = nlohmann::json::parse(finished.output, nullptr, false);
  EXPECT_EQ(result["bodies"], nlohmann::json::array({"hello GET one", "hello GET two"})) << finished.output;
  EXPECT_EQ(result["same_socket"], true);
}

// Silent peers and peers that send a byte a second, past the cap: the extra ones are refused at
// accept (one log line), the rest closed at the deadline, and then a client is served; the process's
// descriptors and threads return to their level.
TEST_F(HttpServerTest, AnUntrustedFloodIsCappedThenClosedAtTheDeadline) {
  using namespace std::chrono_literals;
  auto server = HttpServer::start(thread_.io(), [this](const HttpRequestHead& request) { return handle(request); }, guard_);
  ASSERT_TRUE(server.has_value());
  const auto before = platform::testing::processCounts();
  {
    platform::testing::Flood flood("tcp:" + (*server)->localAddress().text(), 20, "GET / HTTP/1.1\\r\\n");
    ASSERT_TRUE(platform::testing::eventually([&] {
      auto state = flood.state();
      return state.open == 8 && state.closed == 12;
    }));
    clock_.advance(5s - 1ms);
    EXPECT_EQ(flood.state().open, 8);
    clock_.advance(1ms);
    ASSERT_TRUE(platform::testing::eventually([&] { return flood.state().closed == 20; }));
    EXPECT_EQ(guard_->untrusted(), 0u);
    auto results = fetch(**server, {"/hello"});
    EXPECT_EQ(results[0]["body"], "hello GET -") << results[0].dump();
  }
  EXPECT_TRUE(platform::testing::eventually([&] { return platform::testing::processCounts().atMost(before); }));
  std::lock_guard lock(mutex_);
  ASSERT_EQ(refusals_.size(), 1u);
  EXPECT_EQ(refusals_[0], "http test: refused 1 connection at accept: 8 peers not yet trusted, the most it holds");
}

// A peer closed at its deadline has its place back by the time it sees the close: the read that
// the close cancels still holds the session, and is held here behind another job of the io thread.
TEST_F(HttpServerTest, APeerClosedAtItsDeadlineHasItsPlaceBackWhenItSeesTheClose) {
  using namespace std::chrono_literals;
  auto server = HttpServer::start(thread_.io(), [this](const HttpRequestHead& request) { return handle(request); }, guard_);
  ASSERT_TRUE(server.has_value());
  platform::testing::Flood flood("tcp:" + (*server)->localAddress().text(), 1, "GET / HTTP/1.1\\r\\n");
  ASSERT_TRUE(platform::testing::eventually([&] { return flood.state().open == 1 && guard_->untrusted() == 1; }));
  testing::IoHold close(thread_.io());
  close.awaitHeld();
  clock_.advance(5s);  // the expiry's close waits behind the hold
  testing::IoHold cancelled(thread_.io());  // and the cancelled read behind this one
  close.release();
  ASSERT_TRUE(platform::testing::eventually([&] { return flood.state().closed == 1; }));
  EXPECT_EQ(guard_->untrusted(), 0u);
}

TEST(HttpServer, TakenAddressIsTheStartError) {
  IoThread thread;
  auto guard = std::make_shared<PreTrustGuard>("http test", PreTrustGuard::Limits{}, Clock::monotonic(), nullptr);
  auto first = HttpServer::start(thread.io(), [](const HttpRequestHead&) { return HttpReply::text(200, ""); }, guard);
  ASSERT_TRUE(first.has_value());
  auto second = HttpServer::start(thread.io(), [](const HttpRequestHead&) { return HttpReply::text(200, ""); }, guard,
                                  (*first)->localAddress());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().description(), "bind " + (*first)->localAddress().text() + ": EADDRINUSE");
}

}  // namespace
}  // namespace tamsel::platform::net
