#pragma once
// What the node tests share: RFC 8032's key pair, a recorder of the library's log lines, random secrets and bytes, a
// reader to the end of a link, and a pair of nodes on loopback (the server accepting).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <openssl/rand.h>

#include "link/quic/log_forwarding.h"
#include "link/quic/node.h"

namespace tamsel::link::quic::testing {

// RFC 8032's first Ed25519 test vector: a secret and its public key, in hex.
inline const std::string rfcSecret = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
inline const std::string rfcPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// The library's log sink is the process's and cannot be removed: one recorder serves every test,
// each starting with an empty record.
class LogRecorder {
 public:
  static LogRecorder& fresh() {
    static LogRecorder* const recorder = new LogRecorder();
    std::lock_guard lock(recorder->lock_);
    recorder->lines_.clear();
    return *recorder;
  }

  bool has(std::string_view text) { return !line(text).empty(); }
  // The first line holding `text`, or empty.
  std::string line(std::string_view text) {
    std::lock_guard lock(lock_);
    const auto found = std::ranges::find_if(lines_, [&](const std::string& line) { return line.find(text) != std::string::npos; });
    return found == lines_.end() ? std::string() : *found;
  }
  // Waits (a bound, not a timing) for a line holding `text`.
  bool waitFor(std::string_view text) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::ranges::any_of(lines_, [&](const std::string& line) { return line.find(text) != std::string::npos; });
    });
  }

 private:
  LogRecorder() { setLogCallback(record, this, 5); }
  static void record(void* context, std::int32_t, const char*, const char* message) {
    auto& self = *static_cast<LogRecorder*>(context);
    std::lock_guard lock(self.lock_);
    self.lines_.emplace_back(message);
    self.changed_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

inline std::array<std::uint8_t, 32> randomSecret() {
  std::array<std::uint8_t, 32> secret{};
  RAND_bytes(secret.data(), secret.size());
  return secret;
}

inline std::vector<std::uint8_t> randomBytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(count);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// Everything up to the end of the stream (or the first failure).
inline std::vector<std::uint8_t> readToEnd(Link& link) {
  std::vector<std::uint8_t> all;
  std::vector<std::uint8_t> buffer(64 << 10);
  for (;;) {
    const auto read = link.read(buffer);
    if (!read || *read == 0) return all;
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*read));
  }
}

inline std::vector<std::uint8_t> readAtLeast(Link& link, std::size_t count) {
  std::vector<std::uint8_t> all;
  std::vector<std::uint8_t> buffer(64 << 10);
  while (all.size() < count) {
    const auto read = link.read(buffer);
    if (!read || *read == 0) break;
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*read));
  }
  return all;
}

// A server node accepting on a port of the system's choice and a client node, both on loopback.
struct LinkPair {
  LinkPair() {
    auto bound = Node::bind(platform::Clock::monotonic(), randomSecret(), {.port = 0, .accept = true});
    auto dialling = Node::bind(platform::Clock::monotonic(), randomSecret(), {.port = 0});
    if (!bound || !dialling) ADD_FAILURE() << "bind failed";
    server = std::move(*bound);
    client = std::move(*dialling);
  }
  void allowClient() { server->policy().replaceAllowlist(client->id().bytes()); }
  NodeTicket ticket() const {
    return {server->id(), {}, {platform::net::SocketAddress::loopbackV4(server->boundAddresses().front().port())}};
  }
  std::expected<Conn, LinkError> connect() {
    return client->connect(ticket(), std::chrono::steady_clock::now() + std::chrono::seconds(10));
  }
  std::size_t serverQueueReady() const { return server->readyLinks(); }

  LogRecorder& log = LogRecorder::fresh();
  std::unique_ptr<Node> server, client;
};

}  // namespace tamsel::link::quic::testing
