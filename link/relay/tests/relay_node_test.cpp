// Link nodes on the relay: the tamsel-relay program on loopback, nodes bound with its URL.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <thread>

#include "link/quic/node.h"
#include "link/quic/tamsel_link.h"
#include "link/quic/tests/link_test_support.h"
#include "platform/net/tests/test_authority.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"

namespace tamsel::link::quic {
namespace {

using namespace std::chrono_literals;
namespace testing = tamsel::link::quic::testing;

// The relay program on a port of the system's choice, until the test stops it.
class RelayProgram {
 public:
  explicit RelayProgram(std::vector<std::string> extra = {}) : program_(platform::testing::startProgram([&] {
    std::vector<std::string> argv{platform::testing::buildPath(TAMSEL_RELAY_PROGRAM), "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }())) {
    const std::string line = platform::testing::readLine(program_);
    if (line.starts_with("listening on ")) url_ = line.substr(13);
    EXPECT_FALSE(url_.empty()) << line;
  }
  ~RelayProgram() { stop(); }
  const std::string& url() const { return url_; }
  void stop() {
    if (program_.pid > 0) platform::testing::stopProgram(std::exchange(program_, {}));
  }

 private:
  platform::testing::RunningProgram program_;
  std::string url_;
};

NodeTicket ticketOf(Node& node) {
  node.ticket(10s);
  return node.address();
}

TEST(RelayNodeTest, RelayOnlyNodesTalkThroughTheRelayUntilItStops) {
  RelayProgram relay;
  auto& log = testing::LogRecorder::fresh();
  const BindConfig config{.relay = relay.url(), .relayOnly = true, .idleTimeout = 1500ms};
  auto server = Node::bind(platform::Clock::monotonic(), testing::randomSecret(), [&] { auto accepting = config; accepting.accept = true; return accepting; }());
  auto client = Node::bind(platform::Clock::monotonic(), testing::randomSecret(), config);
  ASSERT_TRUE(server && client);
  (*server)->policy().replaceAllowlist((*client)->id().bytes());

  const NodeTicket ticket = ticketOf(**server);
  EXPECT_EQ(ticket.relays, std::vector<std::string>{relay.url()});
  EXPECT_TRUE(ticket.addrs.empty());
  EXPECT_EQ((*server)->homeRelay(), relay.url());
  const auto reparsed = parseTicket(renderTicket(ticket));
  ASSERT_TRUE(reparsed) << reparsed.error();

  auto connection = (*client)->connect(*reparsed, std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(connection) << connection.error().text;
  EXPECT_TRUE((*connection)->pathText().starts_with("relay Relay(" + relay.url() + ") rtt=")) << (*connection)->pathText();
  EXPECT_TRUE(log.has("connected remote=" + (*server)->id().shortText()));

  Link dialled(*connection, *(*connection)->openStream(std::nullopt), true);
  const auto upstream = testing::randomBytes(16 << 20, 7);
  auto sending = std::async(std::launch::async, [&] { return dialled.writeAll(upstream) && dialled.finish(); });
  auto accepted = (*server)->accept();
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(testing::readToEnd(*accepted), upstream);
  EXPECT_TRUE(sending.get());
  const std::vector<std::uint8_t> answer = {4, 5, 6};
  ASSERT_TRUE(accepted->writeAll(answer));
  EXPECT_EQ(testing::readAtLeast(dialled, answer.size()), answer);

  // Without the relay nothing reaches the peer: the waiting read ends at the idle timeout.
  relay.stop();
  std::vector<std::uint8_t> buffer(16);
  const auto read = dialled.read(buffer);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, "timed out");
  EXPECT_FALSE((*client)->homeRelay());
}

// The relay over TLS: nodes go online only with a certificate that chains to an authority they trust
// (here through SSL_CERT_FILE, OpenSSL's own setting) and names the relay's host.
TEST(RelayNodeTest, AWssRelayIsUsedOnlyWithATrustedCertificateForItsHost) {
  platform::net::testing::TestAuthority authority("trusted"), stranger("stranger");
  ::setenv("SSL_CERT_FILE", authority.certificate().c_str(), 1);
  struct Case {
    std::string name;
    platform::net::TlsFiles files;
    bool online;
  };
  for (const auto& [name, files, online] : {Case{"trusted", authority.issue("relay", "IP:127.0.0.1"), true},
                                            Case{"stranger's", stranger.issue("relay", "IP:127.0.0.1"), false},
                                            Case{"for another host", authority.issue("elsewhere", "DNS:relay.example,IP:127.0.0.2"), false}}) {
    RelayProgram relay({"--certificate", files.certificateChain.string(), "--key", files.privateKey.string()});
    ASSERT_TRUE(relay.url().starts_with("wss://127.0.0.1:")) << relay.url();
    auto& log = testing::LogRecorder::fresh();
    const BindConfig config{.relay = relay.url(), .relayOnly = true};
    auto server = Node::bind(platform::Clock::monotonic(), testing::randomSecret(), [&] { auto accepting = config; accepting.accept = true; return accepting; }());
    auto client = Node::bind(platform::Clock::monotonic(), testing::randomSecret(), config);
    ASSERT_TRUE(server && client);
    if (!online) {
      EXPECT_TRUE(log.waitFor("certificate verify failed")) << name;
      (*server)->ticket(300ms);
      EXPECT_FALSE((*server)->homeRelay()) << name;
      continue;
    }
    (*server)->policy().replaceAllowlist((*client)->id().bytes());
    auto connection = (*client)->connect(ticketOf(**server), std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(connection) << connection.error().text;
    EXPECT_TRUE((*connection)->pathText().starts_with("relay Relay(" + relay.url() + ") rtt=")) << (*connection)->pathText();
    Link dialled(*connection, *(*connection)->openStream(std::nullopt), true);
    const auto upstream = testing::randomBytes(1 << 20, 5);
    ASSERT_TRUE(dialled.writeAll(upstream) && dialled.finish());
    auto accepted = (*server)->accept();
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(testing::readToEnd(*accepted), upstream);
  }
  ::unsetenv("SSL_CERT_FILE");
}

// Polls (a bound, not a timing) until the connection's path text starts with `prefix`.
bool waitForPath(QuicConnection& connection, std::string_view prefix) {
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!connection.pathText().starts_with(prefix)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(RelayNodeTest, ADialThatStartsOnTheRelayMovesToADirectPath) {
  RelayProgram relay;
  auto& log = testing::LogRecorder::fresh();
  auto server = Node::bind(platform::Clock::monotonic(), testing::randomSecret(), {.relay = relay.url(), .accept = true});
  auto client = Node::bind(platform::Clock::monotonic(), testing::randomSecret(), {.relay = relay.url()});
  ASSERT_TRUE(server && client);
  (*server)->policy().replaceAllowlist((*client)->id().bytes());
  NodeTicket ticket = ticketOf(**server);
  ticket.addrs.clear();  // only the relay: as if the server sat behind an address translator

  auto connection = (*client)->connect(ticket, std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(connection) << connection.error().text;
  EXPECT_TRUE((*connection)->pathText().starts_with("relay Relay(")) << (*connection)->pathText();
  // The offers name the nodes' interfaces and, on loopback, 127.0.0.1 (where the relay sees them).
  EXPECT_TRUE(waitForPath(**connection, "direct Ip(")) << (*connection)->pathText();
  EXPECT_TRUE((*connection)->pathText().ends_with(" paths=2")) << "the relay is held as a second path";
  EXPECT_TRUE(log.has("direct path replaces the relay remote=" + (*server)->id().shortText()));

  Link dialled(*connection, *(*connection)->openStream(std::nullopt), true);
  const auto upstream = testing::randomBytes(1 << 20, 9);
  ASSERT_TRUE(dialled.writeAll(upstream) && dialled.finish());
  auto accepted = (*server)->accept();
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(testing::readToEnd(*accepted), upstream);
  EXPECT_TRUE(accepted->connection()->pathText().starts_with("direct Ip(")) << accepted->connection()->pathText();
}

TEST(RelayNodeTest, AnUnpairedDiallerOnTheRelayIsRefused) {
  RelayProgram relay;
  auto server = Node::bind(platform::Clock::monotonic(), testing::randomSecret(), {.relay = relay.url(), .accept = true, .relayOnly = true});
  auto client = Node::bind(platform::Clock::monotonic(), testing::randomSecret(), {.relay = relay.url(), .relayOnly = true});
  ASSERT_TRUE(server && client);
  auto connection = (*client)->connect(ticketOf(**server), std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(connection) << connection.error().text;
  const auto reason = (*connection)->waitClosed(std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->text, "not paired with this computer");
}

TEST(RelayNodeTest, TheHomeRelayIsOnlineOnlyWhileTheRelayAnswers) {
  auto& log = testing::LogRecorder::fresh();
  const auto secret = testing::randomSecret();
  // A port nothing listens on: the relay is not running.
  {
    tamsel_link_node* node = tamsel_link_node_bind(secret.data(), 0, 0, "ws://127.0.0.1:9/", nullptr);
    ASSERT_NE(node, nullptr);
    char* ticket = tamsel_link_node_ticket(node, 300);
    const auto parsed = parseTicket(ticket);
    tamsel_link_string_free(ticket);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->relays.empty());
    EXPECT_TRUE(log.has("no home relay yet; ticket has direct addresses only wait_ms=300")) << log.line("no home relay");
    EXPECT_EQ(tamsel_link_node_home_relay(node), nullptr);
    tamsel_link_node_free(node);
  }
  RelayProgram relay;
  tamsel_link_node* node = tamsel_link_node_bind(secret.data(), 0, 0, relay.url().c_str(), nullptr);
  ASSERT_NE(node, nullptr);
  char* ticket = tamsel_link_node_ticket(node, 10000);
  const auto parsed = parseTicket(ticket);
  tamsel_link_string_free(ticket);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->relays, std::vector<std::string>{relay.url()});
  char* home = tamsel_link_node_home_relay(node);
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(std::string(home), relay.url());
  tamsel_link_string_free(home);
  tamsel_link_node_free(node);

  // Without a relay in the bind, the setting's relay is the node's, unless relays are off.
  ::setenv("TAMSEL_LINK_RELAY", relay.url().c_str(), 1);
  for (const auto& [options, expected] : {std::pair{0u, true}, std::pair{unsigned{TAMSEL_LINK_BIND_NO_RELAY}, false}}) {
    tamsel_link_node* bound = tamsel_link_node_bind(secret.data(), options, 0, nullptr, nullptr);
    ASSERT_NE(bound, nullptr);
    tamsel_link_string_free(tamsel_link_node_ticket(bound, 10000));
    char* relayOf = tamsel_link_node_home_relay(bound);
    EXPECT_EQ(relayOf != nullptr, expected) << "options " << options;
    tamsel_link_string_free(relayOf);
    tamsel_link_node_free(bound);
  }
  ::unsetenv("TAMSEL_LINK_RELAY");
}

}  // namespace
}  // namespace tamsel::link::quic
