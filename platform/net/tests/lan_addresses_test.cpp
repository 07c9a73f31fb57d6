#include "platform/net/lan_addresses.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace tamsel::platform::net {
namespace {

// Runs `body` in a child process inside a network namespace of its own and gives back what it
// wrote, or none when no namespace can be made here (the test is skipped).
std::optional<std::string> inOwnNetwork(const std::function<std::string()>& body) {
  int ends[2];
  if (pipe(ends) != 0) return std::nullopt;
  pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    std::string result = unshare(CLONE_NEWNET) == 0 ? "ok\n" + body() : "no namespace\n";
    (void)!write(ends[1], result.data(), result.size());
    _exit(0);
  }
  close(ends[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(got));
  close(ends[0]);
  waitpid(child, nullptr, 0);
  if (!output.starts_with("ok\n")) return std::nullopt;
  return output.substr(3);
}

TEST(LanAddresses, UpNonLoopbackInterfacesIpv4FirstWithLinkLocalScope) {
  auto listed = inOwnNetwork([] {
    // A veth pair with fixed addresses (no generated link-local ones): tsl0 up, its peer tsl1 down;
    // and the namespace's loopback up.
    const int status = std::system(
        "(ip link set lo up && ip link add tsl0 type veth peer name tsl1 && "
        "ip link set tsl0 addrgenmode none && ip link set tsl1 addrgenmode none && "
        "ip -6 addr add fd00::5/64 dev tsl0 nodad && ip -6 addr add fe80::1234/64 dev tsl0 nodad && "
        "ip addr add 10.1.2.3/24 dev tsl0 && ip addr add 192.168.7.9/24 dev tsl0 && ip link set tsl0 up && "
        "ip addr add 172.16.0.1/24 dev tsl1) 2>/dev/null");
    if (status != 0) return std::string("setup failed");
    std::string text;
    for (const auto& address : lanAddresses(39673)) text += address.text() + "\n";
    return text;
  });
  if (!listed) GTEST_SKIP() << "no network namespace can be made here (needs root or user namespaces)";
  EXPECT_EQ(*listed,
            "10.1.2.3:39673\n192.168.7.9:39673\n[fd00::5]:39673\n[fe80::1234%tsl0]:39673\n");
}

TEST(LanAddresses, AnEmptyNetworkHasNone) {
  auto listed = inOwnNetwork([] {
    (void)!std::system("ip link set lo up 2>/dev/null");
    return std::to_string(lanAddresses(1).size());
  });
  if (!listed) GTEST_SKIP() << "no network namespace can be made here (needs root or user namespaces)";
  EXPECT_EQ(*listed, "0");
}

}  // namespace
}  // namespace tamsel::platform::net
