// The node, connection and link exports, driven through the C interface alone.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "link/quic/tamsel_link.h"
#include "link/quic/tests/link_test_support.h"
#include "link/transport/endpoint_id.h"

namespace tamsel::link::quic {
namespace {

// The library's string, released.
std::string take(char* text) {
  std::string copy = text == nullptr ? "(null)" : text;
  tamsel_link_string_free(text);
  return copy;
}

struct ExportedNode {
  explicit ExportedNode(std::uint32_t options) : secret(testing::randomSecret()) {
    char* error = nullptr;
    node = tamsel_link_node_bind(secret.data(), options, 0, nullptr, &error);
    EXPECT_NE(node, nullptr) << take(error);
    tamsel_link_node_id(node, id.data());
  }
  ~ExportedNode() {
    tamsel_link_node_close(node);
    tamsel_link_node_free(node);
  }
  std::string hex() const { return EndpointID::fromBytes(id)->hex(); }

  std::array<std::uint8_t, 32> secret, id{};
  tamsel_link_node* node = nullptr;
};

// A server accepting, a client dialling, and the server's ticket on loopback (its port read from
// the bind event).
struct ExportedPair {
  ExportedPair() {
    const std::string bound = log.line("tamsel-link node bound id=" + server.hex());
    const auto at = bound.find("port=0.0.0.0:");
    EXPECT_NE(at, std::string::npos) << bound;
    ticket = "tamsellink:" + server.hex() + "?addr=127.0.0.1%3A" + std::to_string(std::stoi(bound.substr(at + 13)));
  }
  void allowClient() { tamsel_link_node_set_allowlist(server.node, client.id.data(), 1); }

  testing::LogRecorder& log = testing::LogRecorder::fresh();
  ExportedNode server{TAMSEL_LINK_BIND_ACCEPT}, client{0};
  std::string ticket;
};

TEST(LinkNodeExportsTest, NullHandlesAndBadArgumentsFailCleanly) {
  char* error = nullptr;
  std::int32_t status = 0;
  EXPECT_EQ(tamsel_link_node_bind(nullptr, 0, 0, nullptr, &error), nullptr);
  EXPECT_EQ(take(error), "null secret key");
  const auto secret = testing::randomSecret();
  EXPECT_EQ(tamsel_link_node_bind(secret.data(), 0, 0, "no url", &error), nullptr);
  EXPECT_EQ(take(error).rfind("bad relay url no url: ", 0), 0u);

  EXPECT_EQ(tamsel_link_node_connect(nullptr, "x", 10, &status, &error), nullptr);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(take(error), "null node");
  EXPECT_EQ(tamsel_link_node_dial(nullptr, "x", 10, &status, &error), nullptr);
  EXPECT_EQ(take(error), "null node");
  EXPECT_EQ(tamsel_link_conn_open(nullptr, 10, &status, &error), nullptr);
  EXPECT_EQ(take(error), "null connection");
  std::array<std::uint8_t, 4> buffer{};
  EXPECT_EQ(tamsel_link_link_read(nullptr, buffer.data(), buffer.size(), &error), -1);
  EXPECT_EQ(take(error), "null link");
  EXPECT_EQ(tamsel_link_link_write_all(nullptr, buffer.data(), buffer.size(), &error), -1);
  EXPECT_EQ(take(error), "null link");
  EXPECT_EQ(tamsel_link_link_finish(nullptr), -1);
  EXPECT_EQ(tamsel_link_conn_wait_closed(nullptr, 0, &error), -1);
  EXPECT_FALSE(tamsel_link_link_wait_closed(nullptr, 0));
  EXPECT_FALSE(tamsel_link_link_allowlisted(nullptr));
  EXPECT_EQ(tamsel_link_conn_rtt_us(nullptr), -1);
  EXPECT_EQ(tamsel_link_link_rtt_us(nullptr), -1);
  EXPECT_EQ(tamsel_link_conn_path(nullptr), nullptr);
  EXPECT_EQ(tamsel_link_node_ticket(nullptr, 0), nullptr);
  EXPECT_EQ(tamsel_link_node_accept(nullptr), nullptr);
  tamsel_link_node_set_allowlist(nullptr, nullptr, 0);
  tamsel_link_node_close(nullptr);
  tamsel_link_node_free(nullptr);
  tamsel_link_conn_close(nullptr);
  tamsel_link_conn_free(nullptr);
  tamsel_link_link_close(nullptr);
  tamsel_link_link_free(nullptr);

  ExportedNode node(0);
  EXPECT_EQ(tamsel_link_node_accept(node.node), nullptr) << "a node bound without accept";
  EXPECT_EQ(tamsel_link_node_connect(node.node, "tamsel", 10, &status, &error), nullptr);
  EXPECT_EQ(take(error), "ticket does not start with tamsellink:");
  EXPECT_EQ(tamsel_link_node_home_relay(node.node), nullptr);
  const std::string ticket = take(tamsel_link_node_ticket(node.node, 0));
  EXPECT_EQ(ticket.rfind("tamsellink:" + node.hex(), 0), 0u) << ticket;

  // A closed node still answers, and refuses network work.
  tamsel_link_node_close(node.node);
  std::array<std::uint8_t, 32> id{};
  tamsel_link_node_id(node.node, id.data());
  EXPECT_EQ(id, node.id);
  EXPECT_EQ(tamsel_link_node_dial(node.node, ("tamsellink:" + node.hex() + "?addr=127.0.0.1%3A9").c_str(), 10, &status, &error),
            nullptr);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(take(error), "endpoint closed");
}

TEST(LinkNodeExportsTest, DialledLinkCarriesBytesBothWaysAndEnds) {
  ExportedPair pair;
  pair.allowClient();
  char* error = nullptr;
  std::int32_t status = 9;
  tamsel_link_link* dialled = tamsel_link_node_dial(pair.client.node, pair.ticket.c_str(), 5000, &status, &error);
  ASSERT_NE(dialled, nullptr) << take(error);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(tamsel_link_link_allowlisted(dialled));
  std::array<std::uint8_t, 32> id{};
  tamsel_link_link_remote_id(dialled, id.data());
  EXPECT_EQ(id, pair.server.id);
  EXPECT_EQ(tamsel_link_link_write_all(dialled, nullptr, 99, &error), 0) << "null data writes nothing";
  const std::string hello = "hello";
  ASSERT_EQ(tamsel_link_link_write_all(dialled, reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size(), &error), 0);
  ASSERT_EQ(tamsel_link_link_finish(dialled), 0);
  EXPECT_EQ(tamsel_link_link_finish(dialled), -1) << "finishing twice";

  tamsel_link_link* accepted = tamsel_link_node_accept(pair.server.node);
  ASSERT_NE(accepted, nullptr);
  tamsel_link_conn_remote_id(accepted, id.data());
  EXPECT_EQ(id, pair.client.id);
  EXPECT_TRUE(tamsel_link_link_allowlisted(accepted));
  std::array<std::uint8_t, 16> buffer{};
  EXPECT_EQ(tamsel_link_link_read(accepted, buffer.data(), 0, &error), -1);
  EXPECT_EQ(take(error), "empty read buffer");
  std::string received;
  for (std::int64_t read; (read = tamsel_link_link_read(accepted, buffer.data(), buffer.size(), &error)) > 0;) {
    received.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(read));
  }
  EXPECT_EQ(received, hello);
  EXPECT_EQ(tamsel_link_link_read(accepted, buffer.data(), buffer.size(), &error), 0) << "the end stays the end";
  ASSERT_EQ(tamsel_link_link_write_all(accepted, buffer.data(), 3, &error), 0);
  EXPECT_EQ(tamsel_link_link_read(dialled, buffer.data(), buffer.size(), &error), 3);
  EXPECT_GE(tamsel_link_link_rtt_us(dialled), 0);
  EXPECT_EQ(take(tamsel_link_link_path(dialled)).rfind("direct Ip(127.0.0.1:", 0), 0u);
  EXPECT_FALSE(tamsel_link_link_wait_closed(accepted, 0));

  // Closing the dialled link closes its connection with code 0 and reason "closed".
  tamsel_link_link_close(dialled);
  EXPECT_TRUE(tamsel_link_link_wait_closed(accepted, 5000));
  EXPECT_EQ(tamsel_link_link_write_all(accepted, buffer.data(), 1, &error), -1);
  EXPECT_EQ(take(error), "closed by peer: closed (code 0)");
  tamsel_link_link_free(dialled);
  tamsel_link_link_free(accepted);
}

TEST(LinkNodeExportsTest, UnpairedDiallerSeesNotPaired) {
  ExportedPair pair;
  char* error = nullptr;
  std::int32_t status = 0;
  tamsel_link_conn* conn = tamsel_link_node_connect(pair.client.node, pair.ticket.c_str(), 5000, &status, &error);
  // The acceptor's refusal can arrive while the handshake is still finishing (seen under the sanitizers):
  // then the connect itself fails, with the same status and reason.
  if (conn == nullptr) {
    EXPECT_EQ(status, -2);
    EXPECT_EQ(take(error), "not paired with this computer");
    return;
  }
  EXPECT_EQ(tamsel_link_conn_wait_closed(conn, 5000, &error), -2);
  EXPECT_EQ(take(error), "not paired with this computer");
  EXPECT_EQ(tamsel_link_conn_open(conn, 100, &status, &error), nullptr);
  EXPECT_EQ(status, -2);
  EXPECT_EQ(take(error), "not paired with this computer");
  tamsel_link_conn_close(conn);
  tamsel_link_conn_free(conn);
}

TEST(LinkNodeExportsTest, ConnectionOutlivesItsHandleWhileALinkUsesIt) {
  ExportedPair pair;
  pair.allowClient();
  char* error = nullptr;
  std::int32_t status = 0;
  tamsel_link_conn* conn = tamsel_link_node_connect(pair.client.node, pair.ticket.c_str(), 5000, &status, &error);
  ASSERT_NE(conn, nullptr) << take(error);
  char* untouched = nullptr;
  EXPECT_EQ(tamsel_link_conn_wait_closed(conn, 0, &untouched), 0);
  EXPECT_EQ(untouched, nullptr);
  tamsel_link_link* opened = tamsel_link_conn_open(conn, 1000, &status, &error);
  ASSERT_NE(opened, nullptr) << take(error);
  tamsel_link_conn_free(conn);

  const std::uint8_t byte = 5;
  ASSERT_EQ(tamsel_link_link_write_all(opened, &byte, 1, &error), 0);
  tamsel_link_link* accepted = tamsel_link_node_accept(pair.server.node);
  ASSERT_NE(accepted, nullptr);
  std::uint8_t read = 0;
  EXPECT_EQ(tamsel_link_link_read(accepted, &read, 1, &error), 1);
  EXPECT_EQ(read, byte);
  // The last share gone, the connection closes.
  tamsel_link_link_close(opened);
  tamsel_link_link_free(opened);
  EXPECT_TRUE(tamsel_link_link_wait_closed(accepted, 5000));
  tamsel_link_link_free(accepted);
}

}  // namespace
}  // namespace tamsel::link::quic
