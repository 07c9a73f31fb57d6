// The corpus service on a manual clock, a settable network monitor and a loopback corpus service:
// when passes run, what the Wi-Fi rule holds back, and what a pass leaves for the settings pane.
#include "app/reports/dictation_corpus_service.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/driver/dictation_recording.h"
#include "platform/async/main_queue.h"
#include "platform/defaults/user_defaults.h"
#include "platform/http/http_client.h"
#include "platform/http/testing/https_test_server.h"
#include "platform/session/network_monitor.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::reports {
namespace {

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

  // A finished one-second recording in the kept folder.
  void recording() {
    const fs::path at = kept / "2026-12-19" / "2026-12-19T10-00-00Z";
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

TEST(DictationCorpusServiceTest, PassesRunWhenTheyShouldAndLeaveTheirStateForThePane) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> run;
  };
  const std::vector<Case> cases = {
      {"an ordinary build is inert",
       [](Rig&) {
         Rig rig(false);
         ASSERT_TRUE(rig.suite->set(platform::DefaultsValue(true), DictationCorpusService::keepKey));
         EXPECT_FALSE(rig.service->isOn());
         rig.recording();
         rig.service->start();
         EXPECT_EQ(rig.clock.pendingWakes(), 0u) << "nothing started";
         rig.sync(true);
         EXPECT_EQ(rig.passes(), 0);
         EXPECT_FALSE(rig.service->lastSync());
       }},
      {"a canary build starts with keep and Wi-Fi only on",
       [](Rig& rig) {
         EXPECT_TRUE(rig.service->keep());
         EXPECT_TRUE(rig.service->wifiOnly());
         EXPECT_TRUE(rig.service->isOn());
       }},
      {"a metered path holds the scheduled pass, a forced one uploads",
       [](Rig& rig) {
         rig.recording();
         rig.monitor.set(true);
         rig.service->start();
         ASSERT_TRUE(rig.until([&] { return rig.service->metered(); }));
         rig.advance(29s);
         EXPECT_FALSE(rig.service->blocked());
         rig.advance(1s);
         ASSERT_TRUE(rig.until([&] { return rig.service->blocked().has_value(); }));
         EXPECT_EQ(rig.service->blocked(), std::string(DictationCorpusService::waitingForWiFi));
         EXPECT_EQ(rig.passes(), 0);
         EXPECT_FALSE(rig.service->lastSync());
         rig.sync(true);
         EXPECT_EQ(rig.passes(), 1);
         ASSERT_TRUE(rig.service->lastOutcome());
         EXPECT_EQ(rig.service->lastOutcome()->failed, 1);
         EXPECT_EQ(rig.service->blocked(), rig.service->lastOutcome()->errors.front()) << "the pass's first error";
         EXPECT_FALSE(rig.service->syncing());
         EXPECT_FALSE(rig.service->progress());
         std::lock_guard lock(rig.mutex);
         EXPECT_EQ(rig.lines.front(), "CORPUS: keep=true wifiOnly=true");
         EXPECT_EQ(rig.lines.back(), "CORPUS: sync uploaded=0 already=0 failed=1 bytes=" +
                                         std::to_string(rig.service->lastOutcome()->bytes));
       }},
      {"nothing to upload clears blocked and sets lastSync only",
       [](Rig& rig) {
         rig.monitor.set(true);
         rig.service->start();
         ASSERT_TRUE(rig.until([&] { return rig.service->metered(); }));
         rig.advance(30s);
         ASSERT_TRUE(rig.until([&] { return rig.service->blocked().has_value(); }));
         rig.sync(true);
         EXPECT_FALSE(rig.service->blocked());
         EXPECT_TRUE(rig.service->lastSync());
         EXPECT_FALSE(rig.service->lastOutcome());
         EXPECT_EQ(rig.passes(), 0);
       }},
      {"three dictations 10 s apart give one pass 75 s after the third",
       [](Rig& rig) {
         rig.recording();
         rig.monitor.set(false);
         for (int i = 0; i < 3; ++i) {
           rig.service->sessionClosed();
           rig.settle();
           if (i < 2) rig.advance(10s);
         }
         rig.advance(74s);
         rig.settle();
         EXPECT_EQ(rig.passes(), 0);
         rig.advance(1s);
         ASSERT_TRUE(rig.until([&] { return rig.service->lastSync().has_value(); }));
         rig.advance(200s);
         rig.settle();
         EXPECT_EQ(rig.passes(), 1);
       }},
      {"keep on gives a pass a second later, keep off none",
       [](Rig& rig) {
         rig.recording();
         rig.service->setKeep(true);
         rig.settle();
         rig.advance(1s);
         ASSERT_TRUE(rig.until([&] { return rig.service->lastSync().has_value(); }));
         EXPECT_EQ(rig.passes(), 1);
         rig.service->setKeep(false);
         EXPECT_FALSE(rig.service->isOn());
         EXPECT_EQ(rig.suite->objectForKey(DictationCorpusService::keepKey)->get<bool>() != nullptr, true);
         rig.service->sessionClosed();
         rig.settle();
         rig.advance(75s);
         rig.settle();
         rig.sync(true);
         EXPECT_EQ(rig.passes(), 1) << "with keep off every pass finds the service off";
       }},
      {"a pass asked while one runs changes nothing",
       [](Rig& rig) {
         rig.recording();
         auto first = platform::async::spawn(rig.main.executor(), rig.service->sync(true));
         ASSERT_TRUE(rig.until([&] { return rig.service->syncing(); }));
         auto second = platform::async::spawn(rig.main.executor(), rig.service->sync(true));
         ASSERT_TRUE(rig.until([&] { return first.isFinished() && second.isFinished(); }));
         EXPECT_EQ(rig.passes(), 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.run(rig);
  }
}

}  // namespace
}  // namespace tamsel::app::reports
