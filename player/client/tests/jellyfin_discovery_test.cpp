#include "player/client/jellyfin_discovery.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "platform/async/task.h"
#include "platform/net/udp_socket.h"
#include "platform/os/clock.h"
#include "platform/testing/eventually.h"
#include "platform/testing/temp_folder.h"
#include "player/testing/media_server_stand_in.h"
#include "player/tests/player_test_support.h"

namespace tamsel::player {
namespace {

using namespace std::chrono_literals;
using platform::testing::eventually;
using testing::MediaServerStandIn;

using testing::bytesOf;

TEST(DiscoveredServerTest, ReadsAnswersByTheirExactKeys) {
  struct Case {
    std::string_view answer;
    std::optional<DiscoveredServer> read;
  };
  const Case cases[] = {
      {R"({"Address":"http://10.0.0.2:8096","Id":"a1","Name":"Den"})", DiscoveredServer{"http://10.0.0.2:8096", "a1", "Den"}},
      {R"({"Address":"http://h:1","Id":"a1","Name":null,"EndpointAddress":"10.0.0.2"})", DiscoveredServer{"http://h:1", "a1"}},
      {R"({"Address":"http://h:1","Id":"a1"})", DiscoveredServer{"http://h:1", "a1"}},
      {R"({"address":"http://h:1","id":"a1"})", std::nullopt},  // keys are matched as written
      {R"({"Address":"http://h:1"})", std::nullopt},
      {R"({"Address":1,"Id":"a1"})", std::nullopt},
      {R"(["http://h:1","a1"])", std::nullopt},
      {R"({"Address":"http://h:1","Id":"a)", std::nullopt},  // cut off
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = DiscoveredServer::fromAnswer(bytesOf(c.answer));
    if (c.read) {
      ASSERT_TRUE(read) << c.answer << ": " << read.error();
      EXPECT_EQ(*read, *c.read) << c.answer;
    } else {
      EXPECT_FALSE(read) << c.answer;
    }
  }
  EXPECT_EQ(DiscoveredServer({"http://10.0.0.2:8096", "a"}).url(), "http://10.0.0.2:8096");
  EXPECT_EQ(DiscoveredServer({"not an address", "a"}).url(), std::nullopt);
}

class JellyfinDiscoveryTest : public ::testing::Test {
 protected:
  JellyfinDiscoveryTest() : server_({.folder = folder_.path(), .discoveryPort = 0}) {}

  JellyfinDiscovery::Options options() {
    return {.destination = platform::net::SocketAddress::loopbackV4(server_.discoveryPort()),
            .clock = &clock_,
            .datagramRead = [this] { ++read_; }};
  }
  std::size_t questions() const {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.method == "DISCOVER";
    return count;
  }

  platform::testing::TempFolder folder_{"discovery"};
  MediaServerStandIn server_;
  platform::ManualClock clock_;
  std::atomic<std::size_t> read_ = 0;
};

TEST_F(JellyfinDiscoveryTest, CollectsOneRecordPerServerSortedByName) {
  server_.setDiscoveryAnswers({
      R"({"Address":"http://10.0.0.9:8096","Id":"b","Name":"beta"})",
      R"({"Address":"http://10.0.0.7:8096","Id":"n"})",
      "Who is asking?",
      R"({"Address":"http://10.0.0.1:8096","Id":"a","Name":"Alpha","EndpointAddress":"10.0.0.1:8096"})",
      R"({"Address":"http://10.0.0.2:8096","Id":"b","Name":"beta"})",  // the same server again: the later answer wins
      std::string(5000, ' ') + "{}",
  });
  auto found = std::async(std::launch::async, [&] { return JellyfinDiscovery::run(5, options()); });
  ASSERT_TRUE(eventually([&] { return read_ == 6; }));
  EXPECT_EQ(questions(), 1u);  // the next question is due only 0.3 s on
  clock_.advance(platform::Clock::durationOf(0.35));
  ASSERT_TRUE(eventually([&] { return read_ == 12; }));  // the second question's answers
  clock_.advance(platform::Clock::durationOf(5));
  auto servers = found.get();
  EXPECT_EQ(questions(), 2u);  // the third was due, but the time was up first
  const std::vector<DiscoveredServer> expected{{"http://10.0.0.1:8096", "a", "Alpha"},
                                               {"http://10.0.0.2:8096", "b", "beta"},
                                               {"http://10.0.0.7:8096", "n"}};
  EXPECT_EQ(servers, expected);
  for (const auto& request : server_.requests()) EXPECT_EQ(request.body, JellyfinDiscovery::question);
}

TEST_F(JellyfinDiscoveryTest, SendsAtMostThreeQuestions) {
  auto found = std::async(std::launch::async, [&] { return JellyfinDiscovery::run(10, options()); });
  for (std::size_t asked = 1; asked <= 3; ++asked) {
    ASSERT_TRUE(eventually([&] { return read_ == asked; }));
    clock_.advance(platform::Clock::durationOf(0.3));
  }
  clock_.advance(platform::Clock::durationOf(10));
  EXPECT_EQ(found.get().size(), 1u);  // the stand-in's own answer, three times
  EXPECT_EQ(questions(), 3u);
}

TEST_F(JellyfinDiscoveryTest, NoTimeSendsNothing) {
  platform::async::Task<std::vector<DiscoveredServer>> task =
      platform::async::detached([this]() { return JellyfinDiscovery::discover(0, options()); });
  EXPECT_TRUE(task.wait().empty());
  // A question of the run above would have been answered before this one's.
  auto found = std::async(std::launch::async, [&] { return JellyfinDiscovery::run(1, options()); });
  ASSERT_TRUE(eventually([&] { return read_ == 1; }));
  clock_.advance(platform::Clock::durationOf(1));
  EXPECT_EQ(found.get().size(), 1u);
  EXPECT_EQ(questions(), 1u);
}

TEST_F(JellyfinDiscoveryTest, NobodyAnsweringGivesAnEmptyList) {
  // Nothing listens on the port of a socket that was closed.
  std::uint16_t silent = 0;
  {
    boost::asio::io_context io;
    silent = platform::net::UdpSocket::bind(io, platform::net::SocketAddress::loopbackV4(0)).value()->localAddress().port();
  }
  auto quiet = options();
  quiet.destination = platform::net::SocketAddress::loopbackV4(silent);
  auto found = std::async(std::launch::async, [&] { return JellyfinDiscovery::run(1, quiet); });
  // The run may begin after any step, so the clock goes on until it has ended.
  while (found.wait_for(20ms) != std::future_status::ready) clock_.advance(platform::Clock::durationOf(1));
  EXPECT_TRUE(found.get().empty());
}

}  // namespace
}  // namespace tamsel::player
