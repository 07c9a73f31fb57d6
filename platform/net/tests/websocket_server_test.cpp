#include "platform/net/websocket_server.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/net/tests/io_thread.h"
#include "platform/net/tests/test_authority.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/eventually.h"
#include "platform/testing/hex_bytes.h"
#include "platform/testing/process_counts.h"

namespace tamsel::platform::net {
namespace {

using Opcode = WebSocketConnection::Opcode;
using testing::IoThread;

constexpr std::string_view allowedOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop";

using platform::testing::bytesOf;

// A server that answers each message with how it saw it ("text 5", "binary 3"), and "burst N" with
// N messages of 10,000 bytes whose write completions count its backlog down. It trusts every peer
// whose upgrade it accepts, unless told not to.
class WebSocketServerTest : public ::testing::Test {
 protected:
  void start(std::set<std::string, std::less<>> origins = {std::string(allowedOrigin)}, std::optional<TlsFiles> tls = std::nullopt) {
    WebSocketHandlers handlers;
    handlers.onOpen = [this](const std::shared_ptr<WebSocketConnection>& connection, const HttpRequestHead& upgrade) {
      if (trustOnOpen_) connection->trusted();
      opened_++;
      std::lock_guard lock(mutex_);
      origin_ = std::string(upgrade.header("origin").value_or(""));
    };
    handlers.onMessage = [this](WebSocketConnection& connection, std::vector<std::uint8_t> message, Opcode opcode) {
      std::string text(message.begin(), message.end());
      if (opcode == Opcode::text && text == "refuse") return connection.close(1008);
      if (opcode == Opcode::text && text.starts_with("burst ")) {
        const int count = std::stoi(text.substr(6));
        for (int i = 0; i < count; ++i) {
          backlog_ += 10'000;
          peakBacklog_ = std::max(peakBacklog_.load(), backlog_.load());
          connection.send(std::vector<std::uint8_t>(10'000, 'b'), Opcode::binary, [this](auto written) {
            EXPECT_TRUE(written.has_value());
            backlog_ -= 10'000;
            completions_++;
          });
        }
        return;
      }
      connection.send(bytesOf((opcode == Opcode::text ? "text " : "binary ") + std::to_string(message.size())), Opcode::text);
    };
    handlers.onClose = [this](WebSocketConnection&, const std::optional<NetError>& error) {
      std::lock_guard lock(mutex_);
      closeErrors_.push_back(error ? error->description() : "");
      closed_.notify_all();
    };
    guard_ = std::make_shared<PreTrustGuard>("websocket test", guardLimits_, clock_, [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      refusals_.push_back(line);
    });
    auto server = WebSocketServer::start(
        thread_.io(), WebSocketServerOptions{.allowedOrigins = std::move(origins), .tls = std::move(tls), .preTrust = guard_, .closeDeadline = closeDeadline_},
        std::move(handlers));
    ASSERT_TRUE(server.has_value()) << server.error().description();
    server_ = std::move(*server);
  }

  // With `authority`, over TLS, trusting only that authority's certificates.
  nlohmann::json run(std::string_view origin, std::string_view scenario, const std::filesystem::path& authority = {}) {
    std::vector<std::string> argv{TAMSEL_PYTHON, platform::testing::sourcePath("platform/net/tests/websocket_client.py"),
                                  (authority.empty() ? "ws://" : "wss://") + server_->localAddress().text() + "/", std::string(origin),
                                  std::string(scenario)};
    if (!authority.empty()) argv.push_back(authority.string());
    auto finished = platform::testing::runProgram(argv);
    auto result = nlohmann::json::parse(finished.output, nullptr, false);
    EXPECT_FALSE(result.is_discarded()) << finished.output;
    return result;
  }

  // What the handlers touch comes first, so that it outlives the io thread, which may still run a
  // close handler until it is joined (members go in the reverse order).
  ManualClock clock_;
  PreTrustGuard::Limits guardLimits_;
  Clock::Duration closeDeadline_ = std::chrono::seconds(2);
  bool trustOnOpen_ = true;
  std::atomic<int> opened_{0};
  std::atomic<std::int64_t> backlog_{0};
  std::atomic<std::int64_t> peakBacklog_{0};
  std::atomic<int> completions_{0};
  std::mutex mutex_;
  std::vector<std::string> refusals_;  // under mutex_
  std::string origin_;
  std::vector<std::string> closeErrors_;
  std::condition_variable closed_;
  IoThread thread_;
  std::shared_ptr<PreTrustGuard> guard_;
  std::unique_ptr<WebSocketServer> server_;
};

TEST_F(WebSocketServerTest, AllowedOriginUpgradesAndExchangesMessages) {
  start();
  EXPECT_EQ(server_->localAddress().host(), "127.0.0.1");
  auto result = run(allowedOrigin, "exchange");
  EXPECT_EQ(result["text"], "text 5") << result.dump();
  EXPECT_EQ(result["binary"], "binary 3");
  EXPECT_EQ(result["pong"], true);
  EXPECT_EQ(opened_, 1);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(origin_, allowedOrigin);
}

TEST_F(WebSocketServerTest, ServesTlsWithItsCertificateAndRefusesFilesThatCannotServe) {
  testing::TestAuthority authority("websocket");
  const TlsFiles files = authority.issue("server", "IP:127.0.0.1");
  start({std::string(allowedOrigin)}, files);
  auto result = run(allowedOrigin, "exchange", authority.certificate());
  EXPECT_EQ(result["text"], "text 5") << result.dump();
  EXPECT_EQ(result["binary"], "binary 3");
  EXPECT_EQ(opened_, 1);

  const TlsFiles other = authority.issue("other", "IP:127.0.0.1");
  for (const auto& [unusable, file] : {std::pair{TlsFiles{"/nonexistent/server.pem", files.privateKey}, std::string("/nonexistent/server.pem")},
                                       {TlsFiles{files.certificateChain, other.privateKey}, other.privateKey.string()},
                                       {TlsFiles{files.certificateChain, files.certificateChain}, files.certificateChain.string()}}) {
    WebSocketServerOptions options;
    options.tls = unusable;
    options.preTrust = guard_;
    auto refused = WebSocketServer::start(thread_.io(), std::move(options), {});
    ASSERT_FALSE(refused) << file;
    EXPECT_EQ(refused.error().step, "tls");
    EXPECT_EQ(refused.error().address, file);
    EXPECT_FALSE(refused.error().detail.empty()) << refused.error().description();
  }
}

TEST_F(WebSocketServerTest, WrongOrMissingOriginIsRefusedWithoutUpgrade) {
  start();
  for (std::string_view origin : {"chrome-extension://someoneelse", "-", "chrome-extension://abcdefghijklmnopabcdefghijklmnop/",
                                  "CHROME-EXTENSION://abcdefghijklmnopabcdefghijklmnop"}) {
    EXPECT_EQ(run(origin, "exchange")["refused"], 403) << origin;
  }
  EXPECT_EQ(opened_, 0);
}

TEST_F(WebSocketServerTest, LargestMessagePassesAndOneByteMoreClosesWith1009) {
  start();
  auto result = run(allowedOrigin, "limit");
  EXPECT_EQ(result["largest"], "binary 1048640") << result.dump();
  EXPECT_EQ(result["closed"], 1009);
  // The peer may see the close before the server's handler has run.
  std::unique_lock lock(mutex_);
  closed_.wait_for(lock, std::chrono::seconds(30), [this] { return !closeErrors_.empty(); });
  ASSERT_EQ(closeErrors_.size(), 1u);
  EXPECT_NE(closeErrors_[0].find("read 127.0.0.1:"), std::string::npos) << closeErrors_[0];
}

TEST_F(WebSocketServerTest, WriteCompletionsCountTheBacklogDown) {
  start();
  auto result = run(allowedOrigin, "burst");
  EXPECT_EQ(result["count"], 50) << result.dump();
  EXPECT_EQ(result["sizes"], nlohmann::json::array({10'000}));
  EXPECT_EQ(completions_, 50);
  EXPECT_EQ(backlog_, 0);
  EXPECT_EQ(peakBacklog_, 500'000);  // every send was queued before the first completed
}

TEST_F(WebSocketServerTest, BeforeTrustAMessageLargerThanTheGuardsFrameClosesWith1009) {
  trustOnOpen_ = false;
  start();
  auto result = run(allowedOrigin, "guard");
  EXPECT_EQ(result["largest"], "binary 65536") << result.dump();
  EXPECT_EQ(result["closed"], 1009);
}

// Silent peers and peers that send a byte a second, past the cap and over plain TCP and TLS: the
// extra ones are refused at accept (one log line), the rest closed at the deadline, and then a peer
// that finishes its upgrade is served; the process's descriptors and threads return to their level.
TEST_F(WebSocketServerTest, AnUntrustedFloodIsCappedThenClosedAtTheDeadline) {
  using namespace std::chrono_literals;
  testing::TestAuthority authority("websocket-flood");
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "plain");
    guardLimits_ = {.connections = 8, .deadline = 5s, .frameBytes = 65'536};
    if (tls) {
      start({std::string(allowedOrigin)}, authority.issue("server", "IP:127.0.0.1"));
    } else {
      start();
    }
    {
      std::lock_guard lock(mutex_);
      refusals_.clear();
    }
    const auto before = platform::testing::processCounts();
    {
      platform::testing::Flood flood("tcp:" + server_->localAddress().text(), 20, tls ? "\\x16\\x03\\x01\\x10\\x00" : "GET / HTTP/1.1\\r\\n");
      ASSERT_TRUE(platform::testing::eventually([&] {
        auto state = flood.state();
        return state.open == 8 && state.closed == 12;
      }));
      EXPECT_EQ(guard_->untrusted(), 8u);
      clock_.advance(5s - 1ms);
      EXPECT_EQ(flood.state().open, 8);
      clock_.advance(1ms);
      ASSERT_TRUE(platform::testing::eventually([&] { return flood.state().closed == 20; }));
      EXPECT_EQ(guard_->untrusted(), 0u);
      auto result = run(allowedOrigin, "exchange", tls ? authority.certificate() : std::filesystem::path());
      EXPECT_EQ(result["text"], "text 5") << result.dump();
    }
    EXPECT_TRUE(platform::testing::eventually([&] { return platform::testing::processCounts().atMost(before); }))
        << platform::testing::processCounts().descriptors << " descriptors, " << before.descriptors << " before; "
        << platform::testing::processCounts().threads << " threads, " << before.threads << " before";
    std::lock_guard lock(mutex_);
    ASSERT_EQ(refusals_.size(), 1u);
    EXPECT_EQ(refusals_[0], "websocket test: refused 1 connection at accept: 8 peers not yet trusted, the most it holds (from 127.0.0.1)");
  }
}

// Peers refused after their first message ("refuse": closed with 1008) that never answer the close
// frame: the socket goes at the close deadline, or at the pre-trust deadline when that comes first
// (the place is not held past it by a close under way), over plain TCP and TLS.
TEST_F(WebSocketServerTest, APeerThatIgnoresTheCloseIsShutAtTheCloseDeadline) {
  using namespace std::chrono_literals;
  testing::TestAuthority authority("websocket-close");
  const std::string upgrade = std::string("GET / HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nUpgrade: websocket\\r\\nConnection: Upgrade\\r\\n") +
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\\r\\nSec-WebSocket-Version: 13\\r\\nOrigin: " +
                              std::string(allowedOrigin) + "\\r\\n\\r\\n";
  struct Case {
    bool tls, trusted;
    Clock::Duration closeDeadline, gone;
  };
  for (const Case& c : {Case{false, true, 2s, 2s}, Case{true, true, 2s, 2s}, Case{false, false, 30s, 5s}, Case{true, false, 30s, 5s}}) {
    SCOPED_TRACE(std::string(c.tls ? "tls" : "plain") + (c.trusted ? " trusted" : " untrusted"));
    guardLimits_ = {.connections = 8, .deadline = 5s, .frameBytes = 65'536};
    closeDeadline_ = c.closeDeadline;
    trustOnOpen_ = c.trusted;
    if (c.tls) {
      start({std::string(allowedOrigin)}, authority.issue("server", "IP:127.0.0.1"));
    } else {
      start();
    }
    const auto before = platform::testing::processCounts();
    {
      platform::testing::Flood flood(std::string(c.tls ? "tls:" : "tcp:") + server_->localAddress().text(), 6, upgrade,
                                     {"--then", "\\x81\\x86\\x00\\x00\\x00\\x00refuse"});
      ASSERT_TRUE(platform::testing::eventually([&] { return flood.state().closing == 6; })) << flood.state().open;
      clock_.advance(c.gone - 1ms);
      EXPECT_EQ(flood.state().open, 6);
      clock_.advance(1ms);
      ASSERT_TRUE(platform::testing::eventually([&] { return flood.state().closed == 6; }));
      EXPECT_EQ(guard_->untrusted(), 0u);
    }
    EXPECT_TRUE(platform::testing::eventually([&] { return platform::testing::processCounts().atMost(before); }));
    server_.reset();
  }
}

// A peer closed at its deadline has its place back by the time it sees the close: the handlers
// that the close cancels still hold the connection, and are held here behind another job of the io
// thread.
TEST_F(WebSocketServerTest, APeerClosedAtItsDeadlineHasItsPlaceBackWhenItSeesTheClose) {
  using namespace std::chrono_literals;
  guardLimits_ = {.connections = 8, .deadline = 5s, .frameBytes = 65'536};
  start();
  platform::testing::Flood flood("tcp:" + server_->localAddress().text(), 1, "GET / HTTP/1.1\\r\\n");
  ASSERT_TRUE(platform::testing::eventually([&] { return flood.state().open == 1 && guard_->untrusted() == 1; }));
  testing::IoHold close(thread_.io());
  close.awaitHeld();
  clock_.advance(5s);  // the expiry's close waits behind the hold
  testing::IoHold cancelled(thread_.io());  // and the cancelled read behind this one
  close.release();
  ASSERT_TRUE(platform::testing::eventually([&] { return flood.state().closed == 1; }));
  EXPECT_EQ(guard_->untrusted(), 0u);
}

}  // namespace
}  // namespace tamsel::platform::net
