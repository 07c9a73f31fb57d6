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
  void TearDown() override { server_.reset(); }

  void start(RelayServerOptions options) {
    server_.reset();
    auto server = RelayServer::start(thread_.io(), std::move(options));
    ASSERT_TRUE(server) << server.error().description();
    server_ = std::move(*server);
  }

  // With `authority`, the node trusts only that authority's certificates.
  nlohmann::json run(std::string_view scenario, const std::filesystem::path& authority = {}) {
    std::vector<std::string> argv{TAMSEL_PYTHON, platform::testing::sourcePath("link/relay/tests/relay_peer.py"), server_->url(), std::string(scenario)};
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
  start(std::move(options));
  const auto before = platform::testing::processCounts();
  const int limit = static_cast<int>(RelayServer::untrustedLimit), extra = 10;
  {
    platform::testing::Flood flood("tcp:" + server_->localAddress().text(), limit + extra, "GET / HTTP/1.1\\r\\n");
    ASSERT_TRUE(platform::testing::eventually([&] {
      auto state = flood.state();
      return state.open == limit && state.closed == extra;
    }));
    clock_.advance(RelayServer::proofTimeout - 1ms);
    EXPECT_EQ(flood.state().open, limit);
    clock_.advance(1ms);
    ASSERT_TRUE(platform::testing::eventually([&] { return flood.state().open == 0; }));
    EXPECT_EQ(run("forward")["payload"], "to b");
  }
  EXPECT_TRUE(platform::testing::eventually([&] { return platform::testing::processCounts().atMost(before); }));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(std::count_if(log_.begin(), log_.end(), [](const std::string& line) { return line.starts_with("relay: refused"); }), 1);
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
                                          {{"--listen", "not-an-address"}, 2}}) {
    std::vector<std::string> argv{platform::testing::buildPath(TAMSEL_RELAY_PROGRAM)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto finished = platform::testing::runProgram(argv);
    ASSERT_TRUE(WIFEXITED(finished.status));
    EXPECT_EQ(WEXITSTATUS(finished.status), status) << ::testing::PrintToString(arguments);
  }
}

}  // namespace
}  // namespace tamsel::link::relay
