#pragma once
// The corpus service's rig for tests: a manual clock, a settable network monitor, a private defaults
// suite and a loopback corpus service that knows no recording and answers its upload with `putAnswer`.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/reports/dictation_corpus_service.h"
#include "engine/driver/dictation_recording.h"
#include "platform/async/main_queue.h"
#include "platform/defaults/user_defaults.h"
#include "platform/http/http_client.h"
#include "platform/http/testing/https_test_server.h"
#include "platform/session/network_monitor.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::reports::testing {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

struct Rig {
  explicit Rig(bool canary = true, json putAnswer = {{"status", 500}, {"body", "{}"}}) {
    setenv("NO_PROXY", "*", 1);  // loopback only
    setenv("no_proxy", "*", 1);
    fs::create_directories(folder.path() / "server");
    const std::string put = "PUT /v1/corpus/campaigns/" + std::string(engine::DictationCorpus::campaign()) +
                            "/dictations/dictation-2026-12-19T10-00-00Z";
    std::ofstream(folder.path() / "server" / "answers.json")
        << json{{"POST /v1/corpus/dictations/known", {{{"status", 200}, {"body", R"({"known":{}})"}}}}, {put, {putAnswer}}}.dump();
    server = std::make_unique<platform::testing::HttpsTestServer>(platform::testing::HttpsTestServer::Options{
        .root = folder.path() / "server", .folder = folder.path() / "server", .answers = folder.path() / "server" / "answers.json"});
    suite = *platform::UserDefaults::openIn(folder.path() / "defaults", "group", platform::Clock::monotonic());
    service = std::make_unique<DictationCorpusService>(DictationCorpusService::Environment{
        .main = main, .clock = clock, .suite = suite, .canary = canary, .directory = kept, .base = server->url(""),
        .caFile = server->caFile(), .client = client, .monitor = monitor,
        .log = [this](std::string_view line) {
          std::lock_guard lock(mutex);
          lines.emplace_back(line);
        },
        .now = [] { return std::chrono::system_clock::now() + 1h; }, .device = "desk"});
  }
  ~Rig() { engine::DictationRecording::setKeepUnuploaded(false); }

  // A finished one-second recording in the kept folder (by default the one the service answers for).
  void recording(const std::string& day = "2026-12-19", const std::string& name = "2026-12-19T10-00-00Z") {
    const fs::path at = kept / day / name;
    fs::create_directories(at);
    std::vector<float> samples(16000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(6.2831853f * 440.0f * i / 16000.0f);
    const auto head = engine::DictationRecording::wavHeader(static_cast<std::int64_t>(samples.size()));
    std::ofstream wav(at / "audio.wav", std::ios::binary);
    wav.write(reinterpret_cast<const char*>(head.data()), head.size());
    wav.write(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
    std::ofstream(at / "events.jsonl") << R"({"kind":"session","t":0})" "\n" R"({"kind":"inserted","t":1,"text":"hi"})" "\n";
  }
  // The passes that reached the service (each asks which recordings it knows first).
  int passes() const {
    int known = 0;
    for (const auto& line : server->requests()) known += json::parse(line)["path"] == "/v1/corpus/dictations/known";
    return known;
  }
  // Runs the main queue until `done` holds (the scans and uploads run on other threads).
  template <class Predicate>
  bool until(Predicate done) {
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      main.runPending();
      if (done()) return true;
      main.waitForWork(5ms);
    }
    return done();
  }
  // Runs what is queued now and what that starts, for work that should not lead anywhere.
  void settle() {
    for (int i = 0; i < 20; ++i) {
      main.runPending();
      main.waitForWork(5ms);
    }
  }
  void advance(std::chrono::milliseconds step) {
    clock.advance(step);
    main.runPending();
  }
  void sync(bool force) {
    auto task = platform::async::spawn(main.executor(), service->sync(force));
    ASSERT_TRUE(until([&] { return task.isFinished(); }));
  }

  platform::testing::TempFolder folder{"corpus-service"};
  fs::path kept = folder.path() / "Tamsel Canary" / "dictations";
  platform::ManualClock clock;
  platform::MainQueue main;
  platform::session::SettableNetworkMonitor monitor;
  platform::ManualClock transferClock;  // no transfer time-out comes due
  platform::HttpClient client{transferClock};
  std::unique_ptr<platform::testing::HttpsTestServer> server;
  std::shared_ptr<platform::UserDefaults> suite;
  std::unique_ptr<DictationCorpusService> service;
  std::mutex mutex;
  std::vector<std::string> lines;
};

}  // namespace tamsel::app::reports::testing
