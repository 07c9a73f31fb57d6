// Two peer processes in a network namespace the test makes, their datagrams passing an nftables
// rule that drops a fifth of them each way: the stream still arrives intact. Needs root; the lane
// (scripts/netns) installs nftables.
#include <gtest/gtest.h>

#include <cstdlib>

#include "link/quic/node_identity.h"
#include "link/quic/tests/link_test_support.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"

namespace tamsel::link::quic {
namespace {

namespace programs = platform::testing;

std::string hexOf(const std::array<std::uint8_t, 32>& bytes) { return EndpointID::fromBytes(bytes)->hex(); }

// Skips with its reason unless a network namespace and nftables can be had here.
std::optional<std::string> lossLaneUnavailable() {
  for (const char* tool : {"unshare", "nft", "ip"}) {
    if (!programs::hasProgram(tool)) return "unshare, nft or ip is missing";
  }
  if (std::system("unshare -n sh -c 'ip link set lo up && nft add table inet probe' >/dev/null 2>&1") != 0) {
    return "no network namespace with nftables can be made here (needs root)";
  }
  return std::nullopt;
}

TEST(LinkLossLaneTest, StreamArrivesIntactThroughAFifthOfDatagramsDropped) {
  if (const auto reason = lossLaneUnavailable()) GTEST_SKIP() << *reason;
  const auto serverSecret = testing::randomSecret(), peerSecret = testing::randomSecret();
  const std::string serverId = endpointIdOfSecret(serverSecret).hex(), peerId = endpointIdOfSecret(peerSecret).hex();
  constexpr int port = 39673;  // the namespace is the test's own
  const std::string peerProgram = platform::testing::buildPath(TAMSEL_LINK_TEST_PEER);
  const std::string script =
      "ip link set lo up && "
      "nft add table inet loss && "
      "nft add chain inet loss in '{ type filter hook input priority 0; }' && "
      "nft add rule inet loss in udp dport " + std::to_string(port) + " numgen random mod 10 '<' 2 counter drop && "
      "nft add rule inet loss in udp sport " + std::to_string(port) + " numgen random mod 10 '<' 2 counter drop && "
      "{ " + peerProgram + " serve " + hexOf(serverSecret) + " " + peerId + " " + std::to_string(port) + " 4194304 & "
      "sleep 0.2; " + peerProgram + " echo " + hexOf(peerSecret) + " tamsellink:" + serverId +
      "?addr=127.0.0.1%3A" + std::to_string(port) + "; wait; nft list chain inet loss in; }";
  // However long the loss makes it take (a stream that never recovers ends at the test's timeout).
  const auto finished = programs::runProgram(programs::tiedToThisProcess({"unshare", "-n", "sh", "-c", script}));
  EXPECT_NE(finished.output.find("ok 4194304 "), std::string::npos) << "4 MiB through 20% loss, echoed\n" << finished.output;
  // The rule did drop datagrams.
  const auto counted = finished.output.find("counter packets ");
  ASSERT_NE(counted, std::string::npos) << finished.output;
  EXPECT_GT(std::stoll(finished.output.substr(counted + 16)), 100) << finished.output;
}

}  // namespace
}  // namespace tamsel::link::quic
