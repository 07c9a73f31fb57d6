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
#include "platform/testing/hex_bytes.h"

namespace tamsel::platform::net {
namespace {

using Opcode = WebSocketConnection::Opcode;
using testing::IoThread;

constexpr std::string_view allowedOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop";

using platform::testing::bytesOf;

// A server that answers each message with how it saw it ("text 5", "binary 3"), and "burst N" with
// N messages of 10,000 bytes whose write completions count its backlog down.
class WebSocketServerTest : public ::testing::Test {
 protected:
  void start(std::set<std::string, std::less<>> origins = {std::string(allowedOrigin)}, std::optional<TlsFiles> tls = std::nullopt) {
    WebSocketHandlers handlers;
    handlers.onOpen = [this](const std::shared_ptr<WebSocketConnection>&, const HttpRequestHead& upgrade) {
      opened_++;
      std::lock_guard lock(mutex_);
      origin_ = std::string(upgrade.header("origin").value_or(""));
    };
    handlers.onMessage = [this](WebSocketConnection& connection, std::vector<std::uint8_t> message, Opcode opcode) {
      std::string text(message.begin(), message.end());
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
    auto server = WebSocketServer::start(thread_.io(), WebSocketServerOptions{.allowedOrigins = std::move(origins), .tls = std::move(tls)},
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

  IoThread thread_;
  std::unique_ptr<WebSocketServer> server_;
  std::atomic<int> opened_{0};
  std::atomic<std::int64_t> backlog_{0};
  std::atomic<std::int64_t> peakBacklog_{0};
  std::atomic<int> completions_{0};
  std::mutex mutex_;
  std::string origin_;
  std::vector<std::string> closeErrors_;
  std::condition_variable closed_;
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

}  // namespace
}  // namespace tamsel::platform::net
