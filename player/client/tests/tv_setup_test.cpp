#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/net/tcp_connection.h"
#include "platform/net/tests/io_thread.h"
#include "player/client/tv_setup_connection.h"
#include "player/client/tv_setup_message.h"
#include "player/tests/player_test_support.h"

namespace tamsel::player {
namespace {

using platform::net::SocketAddress;
using platform::net::TcpConnection;
using platform::net::TcpListener;
using platform::net::testing::awaitValue;
using platform::net::testing::IoThread;

using testing::bytesOf;

// What closeWithin gives for a close with no error.
const std::optional<std::optional<platform::net::NetError>> closedWithoutError{std::in_place};

std::vector<std::uint8_t> header(std::uint32_t length) {
  return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

std::vector<std::uint8_t> frameOf(std::string_view json) {
  auto bytes = header(static_cast<std::uint32_t>(json.size()));
  bytes.insert(bytes.end(), json.begin(), json.end());
  return bytes;
}

TEST(TVSetupMessageTest, ReadsAndWritesBothCases) {
  auto minimal = tvSetupMessage(bytesOf(R"({"state": {"_0": {"device": "Den", "found": []}}})"));
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(*minimal, TVSetupMessage{TVSetupState{.device = "Den"}});

  auto extra = tvSetupMessage(bytesOf(R"({"useServer": {"url": "x", "more": 2}, "extra": 1})"));
  ASSERT_TRUE(extra) << extra.error();
  EXPECT_EQ(*extra, TVSetupMessage{TVSetupUseServer{"x"}});

  const TVSetupState full{"Den", "mira", "http://10.0.0.2:8096", "s1", "Home", "123456", {"http://a", "http://b"}};
  for (const TVSetupMessage& message : {TVSetupMessage{full}, TVSetupMessage{TVSetupUseServer{"http://10.0.0.2:8096"}}}) {
    const std::string json = tvSetupJSON(message);
    auto read = tvSetupMessage(bytesOf(json));
    ASSERT_TRUE(read) << json;
    EXPECT_EQ(*read, message);
  }
  auto written = nlohmann::json::parse(tvSetupJSON(TVSetupState{.device = "Den", .signedIn = "mira"}));
  EXPECT_EQ(written, nlohmann::json::parse(R"({"state":{"_0":{"device":"Den","signedIn":"mira","found":[]}}})"));

  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"useServer": {"url": "x"}, "state": {"_0": {"device": "Den", "found": []}}})", "Invalid number of keys found, expected one."},
      {R"({"other": {}})", "Invalid number of keys found, expected one."},
      {R"({"state": {"_0": {"found": []}}})", "No value associated with key \"device\"."},
      {R"({"state": {"_0": {"device": "Den"}}})", "No value associated with key \"found\"."},
      {R"({"state": {"device": "Den", "found": []}})", "No value associated with key \"_0\"."},
      {R"({"useServer": {}})", "No value associated with key \"url\"."},
      {R"({"state": {"_0": {"device": "Den", "found": [1]}}})", "Expected a text in \"found\"."},
      {R"({"state": )", "The given data was not valid JSON."},
  };
  for (auto [json, error] : refused) {
    auto read = tvSetupMessage(bytesOf(json));
    ASSERT_FALSE(read) << json;
    EXPECT_EQ(read.error(), error) << json;
  }
}

// A companion on loopback (the test's side, raw frames) and this machine's connection to it.
class TVSetupConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto listener = TcpListener::listen(io_.io(), SocketAddress::loopbackV4(0), [this](std::shared_ptr<TcpConnection> peer) {
      peer->startReading([this](auto chunk) {
        std::lock_guard lock(mutex_);
        if (!chunk || chunk->empty()) {
          peerEnded_ = true;
        } else {
          fromConnection_.insert(fromConnection_.end(), chunk->begin(), chunk->end());
        }
        changed_.notify_all();
      });
      companion_.set_value(peer);
    });
    ASSERT_TRUE(listener) << listener.error().description();
    listener_ = std::move(*listener);
    connection_.emplace(io_.io(), listener_->localAddress());
    connection_->onMessage = [this](const TVSetupMessage& message) {
      std::lock_guard lock(mutex_);
      messages_.push_back(message);
      changed_.notify_all();
    };
    connection_->onClose = [this](const std::optional<platform::net::NetError>& error) { closed_.set_value(error); };
    connection_->start();
    auto companion = companion_.get_future();
    peer_ = awaitValue(companion).value_or(nullptr);
    ASSERT_NE(peer_, nullptr);
  }
  void TearDown() override {
    connection_.reset();
    if (peer_) peer_->close();
    listener_->close();
    io_.stop();  // the closes are posted: the reading handlers use the fixture's lock and buffers
  }

  bool waitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), done);
  }
  // The close the connection reported: none when it did not close; an error inside when it failed.
  std::optional<std::optional<platform::net::NetError>> closeWithin(std::chrono::milliseconds bound) {
    auto future = closed_.get_future();
    if (future.wait_for(bound) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  IoThread io_;
  std::unique_ptr<TcpListener> listener_;
  std::promise<std::shared_ptr<TcpConnection>> companion_;
  std::shared_ptr<TcpConnection> peer_;
  std::optional<TVSetupConnection> connection_;
  std::promise<std::optional<platform::net::NetError>> closed_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TVSetupMessage> messages_;
  std::vector<std::uint8_t> fromConnection_;
  bool peerEnded_ = false;
};

TEST_F(TVSetupConnectionTest, ReadsFramesSplitOrTogetherAndDropsWhatIsNoMessage) {
  auto first = frameOf(R"({"state":{"_0":{"device":"Den","found":[],"code":"123456"}}})");
  peer_->write({first.begin(), first.begin() + 2});
  peer_->write({first.begin() + 2, first.begin() + 9});
  peer_->write({first.begin() + 9, first.end()});
  auto rest = frameOf(R"({"useServer":{"url":"x"},"state":{}})");  // both keys: dropped
  for (auto json : {R"({"useServer":{"url":"a"}})", R"({"useServer":{"url":"b"}})"}) {
    auto next = frameOf(json);
    rest.insert(rest.end(), next.begin(), next.end());
  }
  peer_->write(rest);
  ASSERT_TRUE(waitFor([&] { return messages_.size() == 3; }));
  EXPECT_EQ(messages_[0], (TVSetupMessage{TVSetupState{.device = "Den", .code = "123456"}}));
  EXPECT_EQ(messages_[1], TVSetupMessage{TVSetupUseServer{"a"}});
  EXPECT_EQ(messages_[2], TVSetupMessage{TVSetupUseServer{"b"}});
  EXPECT_EQ(closeWithin(std::chrono::milliseconds(0)), std::nullopt);  // still open
}

TEST_F(TVSetupConnectionTest, SendsFramesInOrder) {
  const TVSetupMessage sent[] = {TVSetupUseServer{"http://10.0.0.2:8096"}, TVSetupState{.device = "Desk", .found = {"x"}}};
  for (const auto& message : sent) connection_->send(message);
  std::vector<std::uint8_t> expected;
  for (const auto& message : sent) {
    auto bytes = frameOf(tvSetupJSON(message));
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  ASSERT_TRUE(waitFor([&] { return fromConnection_.size() >= expected.size(); }));
  EXPECT_EQ(fromConnection_, expected);
}

TEST_F(TVSetupConnectionTest, TheLargestFrameIsReadAndOneByteMoreEndsTheConnection) {
  const std::string prefix = R"({"useServer":{"url":")", suffix = R"("}})";
  const std::string url(TVSetupConnection::frameLimit - 1 - prefix.size() - suffix.size(), 'u');
  peer_->write(frameOf(prefix + url + suffix));
  ASSERT_TRUE(waitFor([&] { return messages_.size() == 1; }));
  EXPECT_EQ(messages_[0], TVSetupMessage{TVSetupUseServer{url}});
  peer_->write(header(TVSetupConnection::frameLimit));
  EXPECT_EQ(closeWithin(std::chrono::seconds(30)), closedWithoutError);
  EXPECT_TRUE(waitFor([&] { return peerEnded_; }));
}

TEST_F(TVSetupConnectionTest, ALengthOfZeroEndsItWithoutAnError) {
  peer_->write(header(0));
  EXPECT_EQ(closeWithin(std::chrono::seconds(30)), closedWithoutError);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(TVSetupConnectionTest, ThePeerClosingEndsItWithoutAnError) {
  peer_->write({0, 0});  // half a header, then the end
  peer_->shutdownWrite();
  EXPECT_EQ(closeWithin(std::chrono::seconds(30)), closedWithoutError);
}

TEST(TVSetupConnectionFailure, ARefusedConnectionReportsItsError) {
  IoThread io;
  SocketAddress nobody = SocketAddress::loopbackV4(0);
  {
    auto listener = TcpListener::listen(io.io(), SocketAddress::loopbackV4(0), [](auto) {});
    nobody = (*listener)->localAddress();
  }
  std::promise<std::optional<platform::net::NetError>> closed;
  TVSetupConnection connection(io.io(), nobody);
  connection.onClose = [&](const auto& error) { closed.set_value(error); };
  connection.send(TVSetupUseServer{"x"});  // waits for the connection, then goes with it
  connection.start();
  auto future = closed.get_future();
  auto error = awaitValue(future);
  ASSERT_TRUE(error && *error);
  EXPECT_EQ((*error)->step, "connect");
}

}  // namespace
}  // namespace tamsel::player
