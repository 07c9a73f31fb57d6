#pragma once
// A socket server on a private port with hosts over scripted lanes, the trust's verdict set by the
// test, and everything the server reports kept: for the tests that play the extension against it.
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/os/clock.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "tab-captions/tab_socket_server.h"
#include "tab-captions/tests/scripted_lanes.h"

namespace tamsel::tab_captions::testing {

inline constexpr const char* kOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop";

struct SocketRig {
  platform::ManualClock clock;
  std::mutex mutex;
  std::vector<std::string> log;
  std::vector<std::int64_t> counts;  // onConnections
  std::vector<std::shared_ptr<TabCaptionHost>> hosts, closed;
  std::vector<TabCaptionHost::Send> sends;
  std::atomic<TrustStatus> verdict = TrustStatus::accepted;
  std::set<std::string> origins{kOrigin};
  std::shared_ptr<const SoftwareSigner> device = std::make_shared<SoftwareSigner>(platform::P256PrivateKey::generate());
  std::vector<platform::P256PublicKeyBytes> judged;  // the keys the trust was asked about
  testing::LiveScript live;
  std::shared_ptr<testing::ScriptedCaptioner> captioner = std::make_shared<testing::ScriptedCaptioner>();
  std::shared_ptr<TabModels> models;
  std::shared_ptr<TabSocketServer> server;

  // The lanes' scripts are set before start(): the server's threads see them only through the
  // client's connection, an order the thread sanitizer cannot see.
  void start() {
    models = std::make_shared<TabModels>(
        live.factory(), TabTranslationFactory{}, nullptr, nullptr, engine::MediaCaptionerConfig{}, nullptr,
        engine::EncoderStreamPolicy::rewindDefault(), "Qwen3-ASR-1.7B",
        [this](auto, auto, auto, const auto&) { return std::static_pointer_cast<engine::CaptionEngine>(captioner); });
    auto sink = [this](TabLog::Level, std::string_view line) {
      std::lock_guard lock(mutex);
      log.emplace_back(line);
    };
    TabTrust trust{device, [this](const platform::P256PublicKeyBytes& key, std::function<void(TrustStatus)> done) {
                     {
                       std::lock_guard lock(mutex);
                       judged.push_back(key);
                     }
                     done(verdict);
                   }};
    server = TabSocketServer::make(0, origins, std::move(trust), [this, sink](TabCaptionHost::Send send) {
      TabCaptionHost::Options options;
      options.initial = TabConfig{std::nullopt, std::nullopt, {TabLane::live, TabLane::segments}};
      options.log = sink;
      auto host = TabCaptionHost::make(models, options, nullptr, send);
      std::lock_guard lock(mutex);
      hosts.push_back(host);
      sends.push_back(send);
      return host;
    }, clock, sink);
    server->onConnections = [this](std::int64_t count) {
      std::lock_guard lock(mutex);
      counts.push_back(count);
    };
    server->onClose = [this](std::shared_ptr<TabCaptionHost> host) {
      std::lock_guard lock(mutex);
      closed.push_back(std::move(host));
    };
    auto started = server->start([](std::optional<std::string> error) { EXPECT_FALSE(error.has_value()); });
    EXPECT_TRUE(started.has_value()) << started.error();
  }
  ~SocketRig() {
    if (!server) return;
    server->stop();
    server->settle();
    for (const auto& host : hosts) {
      host->settle();
      host->joinSegments();
    }
    captioner->join();
    server.reset();
  }

  std::vector<std::string> client(const std::string& scenario, const std::string& origin = kOrigin,
                                  std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{TAMSEL_PYTHON, platform::testing::sourcePath("tab-captions/tests/tab_extension.py"),
                                  "ws://127.0.0.1:" + std::to_string(server->boundPort()) + "/", origin, scenario};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }
  nlohmann::json run(const std::string& scenario, const std::string& origin = kOrigin, std::vector<std::string> extra = {}) {
    auto finished = platform::testing::runProgram(client(scenario, origin, std::move(extra)));
    EXPECT_EQ(finished.status, 0) << finished.output;
    return nlohmann::json::parse(finished.output, nullptr, false);
  }
  bool logged(std::string_view line) {
    std::lock_guard lock(mutex);
    for (const auto& entry : log) {
      if (entry.find(line) != std::string::npos) return true;
    }
    return false;
  }
};

}  // namespace tamsel::tab_captions::testing
