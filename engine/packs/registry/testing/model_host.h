#pragma once
// Test support: a loopback model host. The HTTPS test server serves a private folder; a test Ed25519
// key is made by openssl, and registries are signed with `openssl pkeyutl -sign -rawin`, so that the
// signature check is met by a signer that is not ours. The built-in road is pointed at the host and
// XDG_STATE_HOME at a private folder (the accepted registry sequences live there). Log lines of the
// pack store are collected.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/packs/registry/pack_registry.h"
#include "engine/packs/registry/testing/built_in_registry.h"
#include "platform/async/task.h"
#include "platform/http/testing/https_test_server.h"
#include "platform/os/base64.h"
#include "platform/os/crypto.h"

namespace tamsel::engine::MLXPackStore::testing {

inline void shell(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

inline std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void writeAll(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string sha256Text(std::string_view bytes) {
  return platform::hexText(platform::sha256(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
}

// An Ed25519 key pair made by openssl in `folder`.
class TestSigningKey {
 public:
  TestSigningKey(std::filesystem::path folder, const std::string& name) : folder_(std::move(folder)), key_(folder_ / (name + ".pem")) {
    shell("openssl genpkey -algorithm ed25519 -out '" + key_.string() + "'");
    const auto der = folder_ / (name + ".pub.der");
    shell("openssl pkey -in '" + key_.string() + "' -pubout -outform DER -out '" + der.string() + "'");
    const std::string bytes = readAll(der);
    publicKey_.assign(bytes.end() - 32, bytes.end());  // the raw key ends the SubjectPublicKeyInfo
  }
  const std::vector<uint8_t>& publicKey() const { return publicKey_; }

  // Standard Base64 of the signature of exactly these bytes.
  std::string sign(std::string_view payload) const {
    const auto in = folder_ / "payload.bin", out = folder_ / "signature.bin";
    writeAll(in, payload);
    shell("openssl pkeyutl -sign -rawin -inkey '" + key_.string() + "' -in '" + in.string() + "' -out '" + out.string() + "'");
    const std::string signature = readAll(out);
    return platform::base64Encode(std::span(reinterpret_cast<const uint8_t*>(signature.data()), signature.size()));
  }
  // {"payload": …, "signature": …}, or with the signature given.
  std::string envelope(std::string_view payload) const { return envelope(payload, sign(payload)); }
  static std::string envelope(std::string_view payload, std::string_view signature) {
    return nlohmann::json{{"payload", payload}, {"signature", signature}}.dump();
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path key_;
  std::vector<uint8_t> publicKey_;
};

class TestModelHost {
 public:
  static constexpr std::string_view registryPath = "/manifests/v2/qwen3-asr-1.7b-stream/registry.signed.json";
  static constexpr std::string_view labRegistryPath = "/manifests/v2-lab/qwen3-asr-1.7b-stream/registry.signed.json";

  explicit TestModelHost(const std::filesystem::path& folder)
      : folder_(folder),
        server_(options(folder)),
        key_(folder / "keys", "registry"),
        client_(platform::Clock::monotonic()),
        network_{client_, clock_, server_.caFile()} {
    // Loopback only: no proxy from the environment may sit between the tests and their server.
    setenv("NO_PROXY", "*", 1);
    setenv("no_proxy", "*", 1);
    std::filesystem::create_directories(folder / "state");
    setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
    useBuiltInRegistry(origin(), key_.publicKey());
    setIncludeLabChannel(false);
    setLog([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~TestModelHost() { setLog(nullptr); }
  TestModelHost(const TestModelHost&) = delete;
  TestModelHost& operator=(const TestModelHost&) = delete;

  std::string origin(std::string_view host = "127.0.0.1") const { return server_.url("", host); }
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const { return server_.url(path, host); }
  std::filesystem::path files() const { return folder_ / "files"; }
  void put(std::string_view path, std::string_view bytes) const { writeAll(files() / std::string(path.substr(1)), bytes); }
  std::string get(std::string_view path) const { return readAll(files() / std::string(path.substr(1))); }

  // A registry document signed with the host's key at the built-in (or lab) path; returns the payload.
  std::string publishRegistry(const nlohmann::json& registry, bool lab = false) const {
    const std::string payload = registry.dump();
    put(lab ? labRegistryPath : registryPath, key_.envelope(payload));
    return payload;
  }
  // A manifest at `path`; returns its SHA-256 for the registry's pin.
  std::string publishManifest(std::string_view path, const nlohmann::json& manifest) const {
    const std::string bytes = manifest.dump();
    put(path, bytes);
    return sha256Text(bytes);
  }

  static std::string envelopeText(std::string_view payload, std::string_view signature) {
    return TestSigningKey::envelope(payload, signature);
  }
  const TestSigningKey& key() const { return key_; }
  Network& network() { return network_; }
  platform::ManualClock& clock() { return clock_; }
  const platform::testing::HttpsTestServer& server() const { return server_; }
  std::vector<std::string> requests() const { return server_.requests(); }

  std::vector<std::string> logLines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool logged(std::string_view text) const {
    for (const auto& line : logLines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  void clearLog() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  static platform::testing::HttpsTestServer::Options options(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "files");
    std::filesystem::create_directories(folder / "server");
    std::filesystem::create_directories(folder / "keys");
    platform::testing::HttpsTestServer::Options o;
    o.root = folder / "files";
    o.folder = folder / "server";
    return o;
  }

  std::filesystem::path folder_;
  platform::testing::HttpsTestServer server_;
  TestSigningKey key_;
  platform::ManualClock clock_;
  platform::HttpClient client_;
  Network network_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Runs an async operation to its end on the shared pool (tests only: blocks the calling thread).
template <class T>
T run(platform::async::Async<T> operation) {
  return platform::async::spawn(platform::async::Executor::pool(), std::move(operation)).wait();
}

// Advances `clock` by `step` whenever the task waits on it, until the task has ended: pauses and lock
// polls pass in manual time, as fast as the task reaches them. `between` runs before each step.
template <class T>
T drive(const platform::async::Task<T>& task, platform::ManualClock& clock,
        platform::Clock::Duration step = std::chrono::milliseconds(100), const std::function<void()>& between = {}) {
  while (!task.isFinished()) {
    if (clock.pendingWakes() == 0) {
      std::this_thread::yield();
      continue;
    }
    if (between) between();
    clock.advance(step);
  }
  return task.wait();
}
template <class T>
T drive(platform::async::Async<T> operation, platform::ManualClock& clock,
        platform::Clock::Duration step = std::chrono::milliseconds(100)) {
  return drive(platform::async::spawn(platform::async::Executor::pool(), std::move(operation)), clock, step);
}

}  // namespace tamsel::engine::MLXPackStore::testing
