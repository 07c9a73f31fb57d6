// The relay's protocol against an independent node (python3-websockets and python3-cryptography):
// who is served, and how frames move between proved nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "link/relay/relay_server.h"
#include "platform/net/tests/io_thread.h"
#include "platform/net/tests/test_authority.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/eventually.h"
#include "platform/testing/process_counts.h"

namespace tamsel::link::relay {
namespace {

class RelayServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  // The server's stop is posted to its strands: a handler may still be running on the io thread, and it
  // uses the fixture's clock and log, which go before the thread would.
  void TearDown() override {
    server_.reset();
    thread_.stop();
  }

  void start(RelayServerOptions options) {
    server_.reset();
    auto server = RelayServer::start(thread_.io(), std::move(options));
    ASSERT_TRUE(server) << server.error().description();
    server_ = std::move(*server);
  }

  // With `authority`, the node trusts only that authority's certificates.
  nlohmann::json run(std::string_view scenario, const std::filesystem::path& authority = {}, std::vector<std::string> arguments = {}) {
    std::vector<std::string> argv{TAMSEL_PYTHON, platform::testing::sourcePath("link/relay/tests/relay_peer.py"), server_->url(), std::string(scenario)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (!authority.empty()) argv.push_back(authority.string());
    auto finished = platform::testing::runProgram(argv);
    auto result = nlohmann::json::parse(finished.output, nullptr, false);
    EXPECT_FALSE(result.is_discarded()) << finished.output;
    return result;
  }

  platform::net::testing::IoThread thread_;
  platform::ManualClock clock_;
  std::mutex mutex_;
  std::vector<std::string> log_;  // under mutex_
  std::unique_ptr<RelayServer> server_;
};

// Silent connections and ones that send a byte a second after "GET / HTTP/1.1", more than the relay
// holds unproved: the extra ones are closed at accept with one log line, the rest at the proof's
// deadline; then two nodes prove themselves and exchange frames while the flooding program still
// runs, and the process's descriptors and threads come back to their level.
TEST_F(RelayServerTest, AnUnprovedFloodIsCappedThenClosedAtTheProofDeadline) {
  using namespace std::chrono_literals;
  RelayServerOptions options;
  options.clock = &clock_;
  options.log = [this](const std::string& line) {
    std::lock_guard lock(mutex_);
    log_.push_back(line);
  };
  options.limits.untrustedPerSource = options.limits.untrusted;  // the global cap, from one address
  start(std::move(options));
  const auto before = platform::testing::processCounts();
  const int limit = static_cast<int>(RelayLimits{}.untrusted), extra = 10;
  {
    platform::testing::Flood flood("tcp:" + server_->localAddress().text(), limit + extra, "GET / HTTP/1.1\\r\\n");
    ASSERT_TRUE(platform::testing::eventually([&] {
      auto state = flood.state();
      return state.open == limit && state.closed == extra;
    }));
    clock_.advance(RelayLimits{}.proofTimeout - 1ms);
    EXPECT_EQ(flood.state().open, limit);
    clock_.advance(1ms);
    ASSERT_TRUE(platform::testing::eventually([&] { return flood.state().open == 0; }));
    EXPECT_EQ(run("forward")["payload"], "to b");
  }
  EXPECT_TRUE(platform::testing::eventually([&] { return platform::testing::processCounts().atMost(before); }));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(std::count_if(log_.begin(), log_.end(), [](const std::string& line) { return line.starts_with("relay: refused"); }), 1);
}

constexpr const char* upgradeRequest =
    "GET / HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nUpgrade: websocket\\r\\nConnection: Upgrade\\r\\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\\r\\nSec-WebSocket-Version: 13\\r\\nOrigin: tamsel-link\\r\\n\\r\\n";

// Peers refused after one bad frame (a text "x", no relay frame) that never answer the close: gone
// at the close deadline, over plain TCP and TLS, with one log line for all of them.
TEST_F(RelayServerTest, PeersThatIgnoreTheCloseAreGoneAtTheCloseDeadline) {
  using namespace std::chrono_literals;
  platform::net::testing::TestAuthority authority("relay-close");
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "plain");
    RelayServerOptions options;
    options.clock = &clock_;
    if (tls) options.tls = authority.issue("relay", "IP:127.0.0.1");
    start(std::move(options));
    const auto before = platform::testing::processCounts();
    {
      platform::testing::Flood flood(std::string(tls ? "tls:" : "tcp:") + server_->localAddress().text(), 12, upgradeRequest,
                                     {"--then", "\\x81\\x81\\x00\\x00\\x00\\x00x"});
      ASSERT_TRUE(platform::testing::eventually([&] { return flood.state().closing == 12; })) << flood.state().open;
      clock_.advance(RelayLimits{}.closeDeadline - 1ms);
      EXPECT_EQ(flood.state().open, 12);
      clock_.advance(1ms);
      ASSERT_TRUE(platform::testing::eventually([&] { return flood.state().closed == 12; }));
    }
    EXPECT_TRUE(platform::testing::eventually([&] { return platform::testing::processCounts().atMost(before); }));
  }
}

// A reconnect loop from four loopback addresses (each connection says half a request and waits;
// each refused one connects again at once) takes at most its share of the unproved places: a node
// from another address is welcomed within a second while the loop runs.
TEST_F(RelayServerTest, AReconnectLoopFromFewAddressesLeavesRoomForOthers) {
  RelayServerOptions options;
  options.clock = &clock_;
  start(std::move(options));
  const auto before = platform::testing::processCounts();
  {
    platform::testing::Flood flood("tcp:" + server_->localAddress().text(), 200, "GET / HTTP/1.1\\r\\n",
                                   {"--loop", "30", "--from", "127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5"});
    ASSERT_TRUE(platform::testing::eventually([&] { return flood.state().connects > 2'000; }));
    const auto result = run("upgrade");
    EXPECT_EQ(result["welcome"], true) << result;
    EXPECT_LT(result["seconds"].get<double>(), 1.0) << result;
  }
  EXPECT_TRUE(platform::testing::eventually([&] { return platform::testing::processCounts().atMost(before); }));
}

// The probe's race, over sockets from one address: 300 rounds of a node proving its id, connecting
// again under it and sending the second connection's hello and its first connection's hello again at
// once. Each round's second connection is welcomed and its first closed; once they have gone nothing
// is counted, and the address's whole share and then the relay's whole cap are served.
TEST_F(RelayServerTest, TheSecondHelloRaceLeavesTheCountsWhole) {
  RelayServerOptions options;
  options.limits.nodes = 100;
  start(std::move(options));
  const int rounds = 300;
  const auto raced = run("race", {}, {std::to_string(rounds), "127.0.0.2"});
  EXPECT_EQ(raced["second_welcomed"], rounds) << raced;
  EXPECT_EQ(raced["first_closed"], rounds) << raced;
  ASSERT_TRUE(platform::testing::eventually([&] { return server_->counts() == RelayCounts{}; })) << server_->counts().nodes;
  EXPECT_TRUE(server_->consistent());
  const int share = static_cast<int>(RelayLimits{}.nodesPerSource);
  const auto fromOne = run("nodes", {}, {"80", "127.0.0.2"});
  EXPECT_EQ(fromOne["welcomed"], share) << fromOne;
  EXPECT_EQ(fromOne["refused"], 80 - share) << fromOne;
  ASSERT_TRUE(platform::testing::eventually([&] { return server_->counts() == RelayCounts{}; })) << server_->counts().nodes;
  const auto fromTwo = run("nodes", {}, {"120", "127.0.0.2,127.0.0.3"});
  EXPECT_EQ(fromTwo["welcomed"], 100) << fromTwo;
  EXPECT_EQ(fromTwo["refused"], 20) << fromTwo;
  EXPECT_TRUE(server_->consistent());
}

// Sixteen addresses each holding its share of silent unproved connections fill the relay's places,
// and each one closed connects again at once: a node from another address is still welcomed, in
// place of the oldest connection of an address holding the most, with one log line for the
// displacements.
TEST_F(RelayServerTest, SixteenAddressesFillingTheUnprovedPlacesLeaveRoomForANode) {
  RelayServerOptions options;
  options.clock = &clock_;
  options.log = [this](const std::string& line) {
    std::lock_guard lock(mutex_);
    log_.push_back(line);
  };
  start(std::move(options));
  const auto before = platform::testing::processCounts();
  std::string sources;
  for (int k = 2; k < 18; ++k) sources += (sources.empty() ? "" : ",") + ("127.0.0." + std::to_string(k));
  const int limit = static_cast<int>(RelayLimits{}.untrusted);
  {
    platform::testing::Flood flood("tcp:" + server_->localAddress().text(), limit, "", {"--loop", "60", "--from", sources});
    ASSERT_TRUE(platform::testing::eventually([&] { return flood.state().open == limit; })) << flood.state().open;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const auto result = run("upgrade");
      ASSERT_EQ(result["welcome"], true) << result;
      EXPECT_LT(result["seconds"].get<double>(), 5.0) << result;
    }
  }
  EXPECT_TRUE(platform::testing::eventually([&] { return platform::testing::processCounts().atMost(before); }));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(std::count_if(log_.begin(), log_.end(), [](const std::string& line) { return line.starts_with("relay: displaced 1 peer"); }), 1)
      << ::testing::PrintToString(log_);
}

// 3,000 nodes with keys of their own from one address: the first `nodesPerSource` are served, the
// rest refused at their proof; a node from another address is still welcomed.
TEST_F(RelayServerTest, ProvedNodesFromOneAddressAreCapped) {
  const auto result = run("nodes", {}, {"3000", "127.0.0.2"});
  EXPECT_EQ(result["welcomed"], static_cast<int>(RelayLimits{}.nodesPerSource)) << result;
  EXPECT_EQ(result["refused"], 3000 - static_cast<int>(RelayLimits{}.nodesPerSource)) << result;
  EXPECT_EQ(run("upgrade")["welcome"], true);
}

// A proved node that sends nothing is closed at the idle time-out; its pings keep it.
TEST_F(RelayServerTest, AnIdleNodeIsClosedAndItsPingsKeepIt) {
  using namespace std::chrono_literals;
  RelayServerOptions options;
  options.clock = &clock_;
  start(std::move(options));
  const auto idle = RelayLimits{}.idleTimeout;
  auto node = platform::testing::startProgram(
      {TAMSEL_PYTHON, platform::testing::sourcePath("link/relay/tests/relay_peer.py"), server_->url(), "idle"}, {}, true);
  ASSERT_EQ(platform::testing::readLine(node), R"({"welcome": true})");
  for (int k = 0; k < 3; ++k) {
    clock_.advance(idle - 1s);
    ASSERT_GT(::write(node.input, "ping\n", 5), 0);
    ASSERT_EQ(platform::testing::readLine(node), R"({"pong": true})") << k;
  }
  clock_.advance(idle);
  ::close(std::exchange(node.input, -1));
  const auto finished = platform::testing::finishProgram(node);
  EXPECT_EQ(nlohmann::json::parse(finished.output, nullptr, false)["closed"], 1006) << finished.output;
}

// Under a descriptor limit of 128 (prlimit), silent connections from eight addresses, more than the
// budget below that limit: the oldest unproved ones give way, and a node is still welcomed.
TEST(RelayProgramTest, TheDescriptorBudgetHoldsUnderALowLimit) {
  auto relay = platform::testing::startProgram({"prlimit", "--nofile=128:128", "--", platform::testing::buildPath(TAMSEL_RELAY_PROGRAM),
                                                "--listen", "127.0.0.1:0"});
  const std::string line = platform::testing::readLine(relay);
  ASSERT_TRUE(line.starts_with("listening on ws://")) << line;
  const std::string url = line.substr(13), address = url.substr(5, url.size() - 6);
  {
    platform::testing::Flood flood("tcp:" + address, 8 * 16, "GET / HTTP/1.1\\r\\n",
                                   {"--from", "127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5,127.0.0.6,127.0.0.7,127.0.0.8,127.0.0.9"});
    ASSERT_TRUE(platform::testing::eventually([&] { return flood.state().connects == 128 && flood.state().closed >= 128 - 64; }))
        << flood.state().open;
    EXPECT_LE(flood.state().open, 64);
    auto finished = platform::testing::runProgram({TAMSEL_PYTHON, platform::testing::sourcePath("link/relay/tests/relay_peer.py"), url, "upgrade"});
    const auto result = nlohmann::json::parse(finished.output, nullptr, false);
    EXPECT_EQ(result["welcome"], true) << finished.output;
    EXPECT_LT(result["seconds"].get<double>(), 1.0) << finished.output;
  }
  platform::testing::stopProgram(relay);
}

TEST_F(RelayServerTest, RefusesANodeThatHasNotProvedTheIdItNames) {
  // 1008: policy violation.
  EXPECT_EQ(run("impostor")["closed"], 1008) << "a signature by another key does not register the named id";
  EXPECT_EQ(run("early")["closed"], 1008) << "nothing is forwarded before the node proved its id";
}

TEST_F(RelayServerTest, ForwardsBetweenProvedNodesWithTheSendersIdAndDropsFramesForUnknownIds) {
  const auto result = run("forward");
  EXPECT_EQ(result["welcome"], nlohmann::json::parse("[true, true]"));
  EXPECT_TRUE(result["observed"].get<std::string>().starts_with("127.0.0.1:")) << result;
  // The frame for an id nobody holds went nowhere: the first thing the second node gets is its own.
  EXPECT_EQ(result["kind"], 4);
  EXPECT_EQ(result["from_a"], true);
  EXPECT_EQ(result["payload"], "to b");
  // A batch goes through whole, with the sender's id in the receiver's place.
  EXPECT_EQ(result["batch_kind"], 6);
  EXPECT_EQ(result["batch_from_a"], true);
  EXPECT_EQ(result["batch_intact"], true);
}

TEST_F(RelayServerTest, ANodeThatConnectsAgainReplacesItsEarlierConnection) {
  const auto result = run("replaced");
  EXPECT_EQ(result["first_closed"], 1000) << result;
  EXPECT_EQ(result["second_got"], "to the second");
}

TEST_F(RelayServerTest, AMessageLargerThanAFullBatchClosesTheConnection) {
  // 1009: message too big; what a receiver's backlog can hold stays bounded.
  EXPECT_EQ(run("oversized")["closed"], 1009);
}

TEST_F(RelayServerTest, ForwardsOverTls) {
  platform::net::testing::TestAuthority authority("relay");
  RelayServerOptions options;
  options.tls = authority.issue("relay", "IP:127.0.0.1");
  start(std::move(options));
  EXPECT_TRUE(server_->url().starts_with("wss://127.0.0.1:")) << server_->url();
  const auto result = run("forward", authority.certificate());
  EXPECT_EQ(result["welcome"], nlohmann::json::parse("[true, true]")) << result;
  EXPECT_EQ(result["payload"], "to b");
}

TEST(RelayProgramTest, ServesOutsideLoopbackOnlyOverTlsOrWhenToldPlain) {
  // 203.0.113.1 (documentation only, RFC 5737) is no address of a machine: with TLS or --plain, the
  // program gets as far as binding, and fails there.
  platform::net::testing::TestAuthority authority("program");
  const auto files = authority.issue("relay", "IP:203.0.113.1");
  const std::string certificate = files.certificateChain.string(), key = files.privateKey.string();
  for (const auto& [arguments, status] : {std::pair{std::vector<std::string>{"--listen", "203.0.113.1:3340"}, 2},
                                          {{"--listen", "203.0.113.1:3340", "--plain"}, 1},
                                          {{"--listen", "203.0.113.1:3340", "--certificate", certificate, "--key", key}, 1},
                                          {{"--listen", "203.0.113.1:3340", "--certificate", certificate}, 2},
                                          {{"--certificate", certificate, "--key", key, "--plain"}, 2},
                                          {{"--certificate", key, "--key", key}, 1},
                                          {{"--listen", "not-an-address"}, 2},
                                          // A limit takes a whole positive number.
                                          {{"--listen", "203.0.113.1:3340", "--plain", "--nodes-per-source", "8", "--idle-timeout", "30"}, 1},
                                          {{"--nodes", "0"}, 2},
                                          {{"--untrusted-per-source", "many"}, 2},
                                          {{"--descriptors"}, 2}}) {
    std::vector<std::string> argv{platform::testing::buildPath(TAMSEL_RELAY_PROGRAM)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto finished = platform::testing::runProgram(argv);
    ASSERT_TRUE(WIFEXITED(finished.status));
    EXPECT_EQ(WEXITSTATUS(finished.status), status) << ::testing::PrintToString(arguments);
  }
}

}  // namespace
}  // namespace tamsel::link::relay
