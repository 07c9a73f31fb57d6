// The relay's protocol against an independent node (python3-websockets and python3-cryptography):
// who is served, and how frames move between proved nodes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "link/relay/relay_server.h"
#include "platform/net/tests/io_thread.h"
#include "platform/testing/child_process.h"

namespace tamsel::link::relay {
namespace {

class RelayServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = RelayServer::start(thread_.io(), {});
    ASSERT_TRUE(server) << server.error().description();
    server_ = std::move(*server);
  }
  void TearDown() override { server_.reset(); }

  nlohmann::json run(std::string_view scenario) {
    auto finished = platform::testing::runProgram(
        {TAMSEL_PYTHON, TAMSEL_SOURCE_DIR "/link/relay/tests/relay_peer.py", server_->url(), std::string(scenario)});
    auto result = nlohmann::json::parse(finished.output, nullptr, false);
    EXPECT_FALSE(result.is_discarded()) << finished.output;
    return result;
  }

  platform::net::testing::IoThread thread_;
  std::unique_ptr<RelayServer> server_;
};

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
}

TEST(RelayProgramTest, ServesPlainWebSocketOutsideLoopbackOnlyWhenTold) {
  // 203.0.113.1 (documentation only, RFC 5737) is no address of a machine: told --plain, the
  // program gets as far as binding, and fails there.
  for (const auto& [arguments, status] : {std::pair{std::vector<std::string>{"--listen", "203.0.113.1:3340"}, 2},
                                          {{"--listen", "203.0.113.1:3340", "--plain"}, 1},
                                          {{"--listen", "not-an-address"}, 2}}) {
    std::vector<std::string> argv{TAMSEL_RELAY_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto finished = platform::testing::runProgram(argv);
    ASSERT_TRUE(WIFEXITED(finished.status));
    EXPECT_EQ(WEXITSTATUS(finished.status), status) << arguments.back();
  }
}

}  // namespace
}  // namespace tamsel::link::relay
