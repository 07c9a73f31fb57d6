// A link node in a process of its own, driven through the exported functions alone:
//   link_test_peer echo SECRET TICKET         dials the ticket (retrying for 20 s), prints "dialled",
//                                             says "hi" (a dialled stream shows up at the acceptor
//                                             with its first bytes), then sends back everything it
//                                             reads and finishes at its end
//   link_test_peer serve SECRET PEER PORT N   accepts PEER (hex id) on PORT, prints "ready", sends N
//                                             bytes on the first link while reading them back, and
//                                             prints "ok N MILLISECONDS" or "failed WHY"
//   link_test_peer relay-serve SECRET PEER RELAY  bound with RELAY, accepts PEER, prints "ticket T"
//                                             once online, then echoes one link to its end
//   link_test_peer relay-dial SECRET RELAY TICKET N WAIT  bound with RELAY, dials TICKET, prints
//                                             "path P" at once, sends N bytes while reading them
//                                             back, waits up to WAIT seconds for a direct path and
//                                             prints "path P" and "ok N" (or "failed WHY")
//   link_test_peer relay-fallback SECRET RELAY TICKET N WAIT  as relay-dial, but waits up to WAIT
//                                             seconds for a direct path first (printing "path P"),
//                                             then for a line on stdin (the test cuts that path),
//                                             then sends, and prints the path it ends on
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "link/quic/tamsel_link.h"
#include "link/transport/endpoint_id.h"

namespace {

using tamsel::link::EndpointID;

constexpr const char* greeting = "hi";

std::string taken(char* text) {
  std::string copy = text == nullptr ? "" : text;
  tamsel_link_string_free(text);
  return copy;
}

int failed(const std::string& why) {
  std::printf("failed %s\n", why.c_str());
  std::fflush(stdout);
  return 1;
}

// Sends everything it reads back until the end of the stream, then finishes.
void echoToTheEnd(tamsel_link_link* link) {
  std::vector<std::uint8_t> buffer(64 << 10);
  for (;;) {
    const std::int64_t read = tamsel_link_link_read(link, buffer.data(), buffer.size(), nullptr);
    if (read <= 0) break;
    if (tamsel_link_link_write_all(link, buffer.data(), static_cast<std::size_t>(read), nullptr) != 0) break;
  }
  tamsel_link_link_finish(link);
}

// Echoes the link to its end, waits for the other side to close (it does once it has everything
// back), and frees both.
int echoUntilClosed(tamsel_link_node* node, tamsel_link_link* link) {
  echoToTheEnd(link);
  tamsel_link_link_wait_closed(link, 20000);
  tamsel_link_link_free(link);
  tamsel_link_node_close(node);
  tamsel_link_node_free(node);
  return 0;
}

int echo(const EndpointID& secret, const std::string& ticket) {
  tamsel_link_node* node = tamsel_link_node_bind(secret.bytes().data(), 0, 0, nullptr, nullptr);
  if (node == nullptr) return failed("bind");
  tamsel_link_link* link = nullptr;
  std::string error;
  for (int attempt = 0; attempt < 10 && link == nullptr; ++attempt) {
    char* text = nullptr;
    link = tamsel_link_node_dial(node, ticket.c_str(), 2000, nullptr, &text);
    error = taken(text);
  }
  if (link == nullptr) return failed("dial: " + error);
  if (tamsel_link_link_write_all(link, reinterpret_cast<const std::uint8_t*>(greeting), 2, nullptr) != 0) {
    return failed("greeting");
  }
  std::printf("dialled\n");
  std::fflush(stdout);
  return echoUntilClosed(node, link);
}

int relayServe(const EndpointID& secret, const EndpointID& peer, const std::string& relay) {
  tamsel_link_node* node = tamsel_link_node_bind(secret.bytes().data(), TAMSEL_LINK_BIND_ACCEPT, 0, relay.c_str(), nullptr);
  if (node == nullptr) return failed("bind");
  tamsel_link_node_set_allowlist(node, peer.bytes().data(), 1);
  std::printf("ticket %s\n", taken(tamsel_link_node_ticket(node, 10000)).c_str());
  std::fflush(stdout);
  tamsel_link_link* link = tamsel_link_node_accept(node);
  if (link == nullptr) return failed("accept");
  return echoUntilClosed(node, link);
}

// Sends `bytes` bytes on a new stream of `connection` while reading them back: empty, or what failed.
std::string sendAndReadBack(tamsel_link_conn* connection, std::size_t bytes) {
  char* error = nullptr;
  tamsel_link_link* link = tamsel_link_conn_open(connection, 10000, nullptr, &error);
  if (link == nullptr) return "open: " + taken(error);
  std::vector<std::uint8_t> sent(bytes);
  std::mt19937 random(13);
  for (auto& byte : sent) byte = static_cast<std::uint8_t>(random());
  std::thread writer([&] {
    tamsel_link_link_write_all(link, sent.data(), sent.size(), nullptr);
    tamsel_link_link_finish(link);
  });
  std::vector<std::uint8_t> back, buffer(64 << 10);
  for (;;) {
    const std::int64_t read = tamsel_link_link_read(link, buffer.data(), buffer.size(), nullptr);
    if (read <= 0) break;
    back.insert(back.end(), buffer.begin(), buffer.begin() + read);
  }
  writer.join();
  tamsel_link_link_free(link);
  return back == sent ? std::string() : "echo differs after " + std::to_string(back.size()) + " bytes";
}

// Waits up to `seconds` for a direct path; prints the path then.
void printPathOnceDirect(tamsel_link_conn* connection, int seconds) {
  std::string path = taken(tamsel_link_conn_path(connection));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!path.starts_with("direct") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    path = taken(tamsel_link_conn_path(connection));
  }
  std::printf("path %s\n", path.c_str());
  std::fflush(stdout);
}

// Bound with `relay`, dials the ticket; `fallback` waits for a direct path and for a line on stdin
// (the direct path is cut meanwhile) before it sends.
int relayDial(const EndpointID& secret, const std::string& relay, const std::string& ticket, std::size_t bytes, int waitSeconds,
              bool fallback) {
  tamsel_link_node* node = tamsel_link_node_bind(secret.bytes().data(), 0, 0, relay.c_str(), nullptr);
  if (node == nullptr) return failed("bind");
  char* error = nullptr;
  tamsel_link_conn* connection = tamsel_link_node_connect(node, ticket.c_str(), 10000, nullptr, &error);
  if (connection == nullptr) return failed("connect: " + taken(error));
  std::printf("path %s\n", taken(tamsel_link_conn_path(connection)).c_str());
  std::fflush(stdout);
  if (fallback) {
    printPathOnceDirect(connection, waitSeconds);
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr) return failed("no go-ahead");
  }
  if (const std::string failure = sendAndReadBack(connection, bytes); !failure.empty()) return failed(failure);
  if (fallback) {
    std::printf("path %s\n", taken(tamsel_link_conn_path(connection)).c_str());
  } else {
    printPathOnceDirect(connection, waitSeconds);
  }
  tamsel_link_conn_close(connection);
  tamsel_link_conn_free(connection);
  tamsel_link_node_close(node);
  tamsel_link_node_free(node);
  std::printf("ok %zu\n", bytes);
  return 0;
}

int serve(const EndpointID& secret, const EndpointID& peer, std::uint16_t port, std::size_t bytes) {
  tamsel_link_node* node = tamsel_link_node_bind(secret.bytes().data(), TAMSEL_LINK_BIND_ACCEPT, port, nullptr, nullptr);
  if (node == nullptr) return failed("bind");
  tamsel_link_node_set_allowlist(node, peer.bytes().data(), 1);
  std::printf("ready\n");
  std::fflush(stdout);
  tamsel_link_link* link = tamsel_link_node_accept(node);
  if (link == nullptr) return failed("accept");
  std::array<std::uint8_t, 2> hello{};
  for (std::size_t got = 0; got < hello.size();) {
    const std::int64_t read = tamsel_link_link_read(link, hello.data() + got, hello.size() - got, nullptr);
    if (read <= 0) return failed("greeting");
    got += static_cast<std::size_t>(read);
  }
  std::vector<std::uint8_t> sent(bytes);
  std::mt19937 random(11);
  for (auto& byte : sent) byte = static_cast<std::uint8_t>(random());
  const auto start = std::chrono::steady_clock::now();
  std::thread writer([&] {
    tamsel_link_link_write_all(link, sent.data(), sent.size(), nullptr);
    tamsel_link_link_finish(link);
  });
  std::vector<std::uint8_t> back, buffer(64 << 10);
  std::string error;
  for (;;) {
    char* text = nullptr;
    const std::int64_t read = tamsel_link_link_read(link, buffer.data(), buffer.size(), &text);
    if (read < 0) error = taken(text);
    if (read <= 0) break;
    back.insert(back.end(), buffer.begin(), buffer.begin() + read);
  }
  writer.join();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  tamsel_link_link_close(link);
  tamsel_link_link_free(link);
  tamsel_link_node_close(node);
  tamsel_link_node_free(node);
  if (back != sent) return failed("echo differs after " + std::to_string(back.size()) + " bytes " + error);
  std::printf("ok %zu %lld\n", bytes, static_cast<long long>(took.count()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("TAMSEL_LINK_TEST_PEER_LOG") != nullptr) {
    tamsel_link_set_log_callback([](void*, std::int32_t, const char*, const char* line) { std::fprintf(stderr, "%s\n", line); }, nullptr, 5);
  }
  const std::string mode = argc > 1 ? argv[1] : "";
  const auto secret = argc > 2 ? EndpointID::fromHex(argv[2]) : std::nullopt;  // any 32 bytes in hex
  if (mode == "echo" && argc == 4 && secret) return echo(*secret, argv[3]);
  const auto peer = argc > 3 ? EndpointID::fromHex(argv[3]) : std::nullopt;
  if (mode == "relay-serve" && argc == 5 && secret && peer) return relayServe(*secret, *peer, argv[4]);
  if ((mode == "relay-dial" || mode == "relay-fallback") && argc == 7 && secret) {
    return relayDial(*secret, argv[3], argv[4], std::strtoull(argv[5], nullptr, 10), std::atoi(argv[6]), mode == "relay-fallback");
  }
  if (mode == "serve" && argc == 6 && secret && peer) {
    return serve(*secret, *peer, static_cast<std::uint16_t>(std::atoi(argv[4])), std::strtoull(argv[5], nullptr, 10));
  }
  std::fprintf(stderr, "usage: link_test_peer echo SECRET TICKET | serve SECRET PEER PORT BYTES | relay-serve SECRET PEER RELAY | "
                       "relay-dial|relay-fallback SECRET RELAY TICKET BYTES WAIT\n");
  return 2;
}
