// The relay → direct upgrade across address translators, in network namespaces the test makes: the
// relay in a "public" namespace, each peer in its own namespace behind a router that masquerades
// its traffic and drops unsolicited inbound packets. Needs root, ip and nftables (the lane's
// scripts/netns installs them); skips with the reason otherwise.
//
//   peer A 10.1.0.2 ── router A (10.1.0.1 | 198.18.1.2) ─┐
//                                                      public 198.18.1.1, 198.18.2.1: tamsel-relay
//   peer B 10.2.0.2 ── router B (10.2.0.1 | 198.18.2.2) ─┘
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "link/quic/node_identity.h"
#include "link/quic/tests/link_test_support.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"

namespace tamsel::link::quic {
namespace {

namespace programs = platform::testing;

std::string hexOf(const std::array<std::uint8_t, 32>& bytes) { return EndpointID::fromBytes(bytes)->hex(); }

// The router's rules: translate what leaves by the outside link, and let in from there only what
// answers it (a new inbound packet dies before its conntrack entry is confirmed, so it cannot take
// the port a later outbound packet needs).
constexpr const char* routerRules = R"(
table ip nat {
  chain outgoing {
    type nat hook postrouting priority 100
    oifname "wan" masquerade
  }
}
table inet filter {
  chain incoming {
    type filter hook input priority 0
    iifname "wan" ct state new drop
  }
  chain passing {
    type filter hook forward priority 0
    iifname "wan" ct state new drop
  }
}
)";

// The public side forwards no UDP at all; the relay's TCP still passes.
constexpr const char* cutRules = R"(
table inet cut {
  chain passing {
    type filter hook forward priority 0
    meta l4proto udp drop
  }
}
)";

class NatLaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!programs::hasProgram("ip") || !programs::hasProgram("nft")) GTEST_SKIP() << "ip or nft is missing";
    if (std::system(("ip netns add " + space("probe") + " >/dev/null 2>&1 && ip netns del " + space("probe")).c_str()) != 0) {
      GTEST_SKIP() << "no network namespaces can be made here (needs root)";
    }
    made_ = true;
    const std::string script = R"(set -e
P=)" + prefix_ + R"(
for n in pub ra a rb b; do ip netns add $P$n; ip -n $P$n link set lo up; done
ip -n ${P}pub link add toa type veth peer name wan netns ${P}ra
ip -n ${P}pub link add tob type veth peer name wan netns ${P}rb
ip -n ${P}ra link add lan type veth peer name eth0 netns ${P}a
ip -n ${P}rb link add lan type veth peer name eth0 netns ${P}b
ip -n ${P}pub addr add 198.18.1.1/30 dev toa; ip -n ${P}pub addr add 198.18.2.1/30 dev tob
ip -n ${P}ra addr add 198.18.1.2/30 dev wan; ip -n ${P}ra addr add 10.1.0.1/24 dev lan
ip -n ${P}rb addr add 198.18.2.2/30 dev wan; ip -n ${P}rb addr add 10.2.0.1/24 dev lan
ip -n ${P}a addr add 10.1.0.2/24 dev eth0; ip -n ${P}b addr add 10.2.0.2/24 dev eth0
for l in toa tob; do ip -n ${P}pub link set $l up; done
for r in ra rb; do ip -n $P$r link set wan up; ip -n $P$r link set lan up; done
for h in a b; do ip -n $P$h link set eth0 up; done
ip -n ${P}ra route add default via 198.18.1.1; ip -n ${P}rb route add default via 198.18.2.1
ip -n ${P}a route add default via 10.1.0.1; ip -n ${P}b route add default via 10.2.0.1
for n in pub ra rb; do ip netns exec $P$n sysctl -qw net.ipv4.ip_forward=1; done
)";
    ASSERT_EQ(std::system(script.c_str()), 0) << "the namespaces could not be set up";
    for (const char* router : {"ra", "rb"}) ASSERT_TRUE(applyRules(router, routerRules));
  }

  // Loads nftables rules into a namespace.
  bool applyRules(std::string_view name, std::string_view rules) const {
    const auto loaded = programs::runProgram({"sh", "-c", "printf '%s' \"$1\" | ip netns exec " + space(name) + " nft -f -", "sh",
                                              std::string(rules)});
    return WIFEXITED(loaded.status) && WEXITSTATUS(loaded.status) == 0;
  }

  void TearDown() override {
    if (!made_) return;
    for (const char* name : {"pub", "ra", "a", "rb", "b"}) std::system(("ip netns del " + space(name) + " 2>/dev/null").c_str());
  }

  std::string space(std::string_view name) const { return prefix_ + std::string(name); }
  std::vector<std::string> in(std::string_view name, std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"ip", "netns", "exec", space(name)});
    return programs::tiedToThisProcess(std::move(argv));
  }

  // The relay in the public namespace, a serving peer in A and a dialling one in B: what the
  // dialler printed. With `cutOnceDirect`, the dialler first waits for a direct path, which the
  // public namespace then stops forwarding, and only then sends.
  std::string dialAcross(int waitSeconds, bool cutOnceDirect = false) {
    const std::string relayUrl = "ws://198.18.1.1:3340/";
    auto relay = programs::startProgram(in("pub", {platform::testing::buildPath(TAMSEL_RELAY_PROGRAM), "--listen", "198.18.1.1:3340", "--plain"}));
    EXPECT_EQ(programs::readLine(relay), "listening on " + relayUrl);
    const auto serverSecret = testing::randomSecret(), dialSecret = testing::randomSecret();
    auto server = programs::startProgram(
        in("a", {platform::testing::buildPath(TAMSEL_LINK_TEST_PEER), "relay-serve", hexOf(serverSecret), endpointIdOfSecret(dialSecret).hex(), relayUrl}));
    const std::string ticketLine = programs::readLine(server);
    EXPECT_TRUE(ticketLine.starts_with("ticket tamsellink:")) << ticketLine;
    auto dialler = programs::startProgram(in("b", {platform::testing::buildPath(TAMSEL_LINK_TEST_PEER), cutOnceDirect ? "relay-fallback" : "relay-dial",
                                                   hexOf(dialSecret), relayUrl, ticketLine.substr(7), std::to_string(4 << 20),
                                                   std::to_string(waitSeconds)}),
                                          {}, cutOnceDirect);
    std::string output;
    if (cutOnceDirect) {
      for (int line = 0; line < 2; ++line) output += programs::readLine(dialler) + "\n";
      EXPECT_TRUE(applyRules("pub", cutRules));
      EXPECT_EQ(::write(dialler.input, "go\n", 3), 3);
    }
    output += programs::finishProgram(std::move(dialler)).output;
    programs::stopProgram(std::move(server));  // it has served its link, unless the dial failed
    programs::stopProgram(std::move(relay));
    return output;
  }

  const std::string prefix_ = "tsl" + std::to_string(::getpid());
  bool made_ = false;
};

TEST_F(NatLaneTest, ADialStartsOnTheRelayAndMovesToADirectPathThroughBothTranslators) {
  const std::string output = dialAcross(15);
  EXPECT_NE(output.find("path relay Relay(ws://198.18.1.1:3340/) rtt="), std::string::npos) << output;
  // A's router keeps the node's UDP port, so B reaches it at the router's outside address.
  EXPECT_NE(output.find("path direct Ip(198.18.1.2:"), std::string::npos) << output;
  EXPECT_NE(output.find("ok 4194304"), std::string::npos) << output;
}

TEST_F(NatLaneTest, WithUdpBetweenThePeersDroppedTheLinkStaysOnTheRelayAndWorks) {
  ASSERT_TRUE(applyRules("pub", cutRules));
  const std::string output = dialAcross(6);
  const auto last = output.rfind("path ");
  ASSERT_NE(last, std::string::npos) << output;
  EXPECT_TRUE(output.substr(last).starts_with("path relay Relay(ws://198.18.1.1:3340/)")) << output;
  EXPECT_NE(output.find("ok 4194304"), std::string::npos) << output;
}

TEST_F(NatLaneTest, WhenTheDirectPathStopsTheLinkFallsBackToTheRelay) {
  const std::string output = dialAcross(15, true);
  const auto direct = output.find("path direct Ip(198.18.1.2:");
  ASSERT_NE(direct, std::string::npos) << output;
  // The 4 MiB were sent only after UDP stopped passing: all of them went through the relay.
  EXPECT_NE(output.find("path relay Relay(ws://198.18.1.1:3340/)", direct), std::string::npos) << output;
  EXPECT_NE(output.find("ok 4194304"), std::string::npos) << output;
}

}  // namespace
}  // namespace tamsel::link::quic
