// A file job through the link service end to end: a program of the installation names a WAV file over
// the apps socket, the service's job manager runs it on the tiny speech engine with the aligner pack
// installed from the model hub's cache, and the program reads the windows back. A pack swap in the
// middle of the job stops it through the "file jobs" holder, and it goes on from its checkpoint on the
// new pack.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>

#include "engine/adapter/engine_settings.h"
#include "engine/adapter/engine_state.h"
#include "engine/adapter/testing/tiny_engine_pack.h"
#include "engine/file_transcription/testing/tiny_models.h"
#include "engine/packs/registry/testing/model_host.h"
#include "link/client/local_socket.h"
#include "link/client/protocol_client.h"
#include "link/service/qwen_link_engine.h"
#include "link/service/tests/service_fixture.h"
#include "platform/testing/run_command.h"

namespace tamsel::link {
namespace {

using namespace std::chrono_literals;
using testing::ServiceFixture;
using testing::until;
namespace fs = std::filesystem;
using engine::MLXPackStore::testing::TestModelHost;
using engine::MLXPackStore::testing::run;
using protocol::JobState;

std::string output(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    ::pclose(pipe);
  }
  return text;
}

struct FileJobFixture : ServiceFixture {
  static constexpr const char* alignerPack = "qwen3-forcedaligner-0.6b-a1b2c3d4e5f6";
  static void SetUpTestSuite() { pack_ = new engine::adapter::testing::TinyEnginePack(-8.0f); }
  static void TearDownTestSuite() {
    delete pack_;
    pack_ = nullptr;
  }

  FileJobFixture() {
    // Two copies of one pack, each in a folder named "pack": a swap between them changes the model
    // object, not what a checkpoint was made on.
    pack_->copyServedFiles(first);
    pack_->copyServedFiles(second);
    suite = *platform::UserDefaults::openIn(folder.path() / "group", "group.test", defaultsClock);
    EXPECT_TRUE(suite->set(first.string(), engine::adapter::QwenEngineSettings::Keys::pack));
    engine::adapter::QwenEngineEnvironment environment{.defaults = suite, .clock = platform::Clock::monotonic(), .gate = gate};
    environment.packsRoot = folder.path() / "engine-packs";
    environment.translationAdaptersRoot = folder.path() / "translation";
    speech = std::make_shared<engine::adapter::QwenEngine>(std::move(environment));
    auto loaded = run(speech->loadModel());
    EXPECT_TRUE(loaded) << loaded.error().description();

    // The hub cache holds the aligner's snapshot and its pack is installed, as "Tamsel model fetch
    // Qwen/Qwen3-ForcedAligner-0.6B" leaves them.
    const auto repo = folder.path() / "hub" / "models--Qwen--Qwen3-ForcedAligner-0.6B";
    fs::create_directories(repo / "snapshots" / "a1b2c3d4e5f60718293a");
    fs::create_directories(repo / "refs");
    std::ofstream(repo / "refs" / "main") << "a1b2c3d4e5f60718293a";
    ::setenv("HF_HUB_CACHE", (folder.path() / "hub").c_str(), 1);
    engine::FileTranscription::testing::writeAlignerPack(folder.path() / "packs" / alignerPack);
    linkEngine = std::make_shared<QwenMacLinkEngine>(QwenLinkEngineConfig{
        .engine = speech,
        .mods = {.network = host.network(), .openSuite = [] { return std::shared_ptr<platform::UserDefaults>(); },
                 .adaptersRoot = folder.path() / "mods", .log = [](const std::string&) {}},
        .streamingCaptioners = std::make_shared<engine::StreamingCaptionerShelf>()});
  }
  ~FileJobFixture() override {
    if (HasFailure()) {
      for (const auto& line : world.with([&] { return world.logs; })) std::fprintf(stderr, "  log: %s\n", line.c_str());
    }
    stopService();
    ::unsetenv("HF_HUB_CACHE");
    run(speech->unloadModel());
    engine::adapter::QwenEngineState::clear();
  }

  // A client of the apps socket that keeps the job events it hears.
  struct Client {
    std::shared_ptr<ProtocolClient> protocol;
    std::mutex lock;
    std::vector<protocol::ServerMessage> events;
    ~Client() {
      if (protocol) protocol->close();
    }
    std::vector<JobState> states() {
      std::lock_guard guard(lock);
      std::vector<JobState> found;
      for (const auto& event : events)
        if (const auto* changed = event.value.as<protocol::ServerMessage::JobChanged>()) found.push_back(changed->payload.state);
      return found;
    }
    std::size_t windows() {
      std::lock_guard guard(lock);
      return std::ranges::count_if(events, [](const auto& m) { return m.value.caseName() == "jobWindow"; });
    }
  };
  std::unique_ptr<Client> connect() {
    auto connection = connectLocal((folder.path() / "apps" / "tamsel.sock").string());
    EXPECT_TRUE(connection) << connection.error().description();
    auto client = std::make_unique<Client>();
    client->protocol = ProtocolClient::make(*connection, {{1}, {3}, protocol::ClientKind::application, "Job test", "1"});
    auto welcome = client->protocol->welcomeBlocking(20s);
    EXPECT_TRUE(welcome && welcome->capabilities.contains(protocol::Capability::fileJobs));
    client->protocol->onJobEvents([c = client.get()](const protocol::ServerMessage& m) {
      std::lock_guard guard(c->lock);
      c->events.push_back(m);
    });
    EXPECT_TRUE(client->protocol->jobs());  // subscribes the connection
    return client;
  }
  // Runs the main queue until `done` holds, moving the service's clock on by the job manager's poll
  // whenever the queue is idle: the manager waits for a run in flight by polling on that clock.
  bool drive(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (main.runPending() == 0) {
        std::this_thread::sleep_for(1ms);
        clock.advance(20ms);
      }
    }
    return true;
  }
  bool waitLogged(const std::string& fragment) {
    return drive([&] { return world.logged(fragment); });
  }
  // What follows `before` in each log line holding it.
  std::vector<std::string> loggedAfterEach(const std::string& before) {
    std::lock_guard guard(world.lock);
    std::vector<std::string> found;
    for (const auto& line : world.logs)
      if (const auto at = line.find(before); at != std::string::npos) found.push_back(line.substr(at + before.size()));
    return found;
  }
  std::string loggedAfter(const std::string& before) {
    const auto found = loggedAfterEach(before);
    return found.empty() ? "" : found.front();
  }

  static inline engine::adapter::testing::TinyEnginePack* pack_ = nullptr;
  fs::path first = folder.path() / "first" / "pack";
  fs::path second = folder.path() / "second" / "pack";
  platform::ManualClock gateClock;
  engine::ModelGate gate{gateClock};
  std::shared_ptr<platform::UserDefaults> suite;
  TestModelHost host{folder.path() / "host"};
  std::shared_ptr<engine::adapter::QwenEngine> speech;
  std::shared_ptr<QwenMacLinkEngine> linkEngine;
};

TEST_F(FileJobFixture, AFileNamedOverTheAppsSocketRunsToItsWindowsAndAPackSwapPausesAndResumesIt) {
  otherSleepers = 1;  // the job manager's housekeeping
  attach(linkEngine, &gate);
  ASSERT_TRUE(service->jobs());
  const auto wav = folder.path() / "talk.wav";
  platform::testing::runCommand("sox -n -r 44100 -c 2 '" + wav.string() + "' synth 60 pinknoise vol 0.3");
  // sox's own count of the file's length, at the job audio's 16 kHz.
  const auto seconds = std::stod(output("soxi -D '" + wav.string() + "'"));
  const auto samples = static_cast<std::int64_t>(std::llround(seconds * 16000));

  auto client = connect();
  auto started = client->protocol->startJob(
      {{protocol::JobSource::Path{wav.string()}}, std::nullopt, protocol::JobWords::aligned, "talk"});
  ASSERT_TRUE(started) << started.error().description();
  const std::string job = started->id.description();
  ASSERT_TRUE(waitLogged("JOBS " + job + " decoded " + wav.string() + ": " + std::to_string(samples) + " samples"));

  // Once the first window is in, dictation holds the gate so the next window waits, the chosen pack
  // changes and the swap runs; the hold ends once the swap has begun, so the window in flight ends and
  // the holder closes the run.
  ASSERT_TRUE(drive([&] { return client->windows() >= 1; }));
  gate.beginInteractive();
  ASSERT_TRUE(suite->set(second.string(), engine::adapter::QwenEngineSettings::Keys::pack));
  auto swap = platform::async::spawn(platform::async::Executor::pool(), speech->switchToChosenPack());
  ASSERT_TRUE(until(main, [&] { return run(speech->swapping()); }));
  gate.endInteractive();
  ASSERT_TRUE(drive([&] { return swap.isFinished(); }));
  auto swapped = swap.wait();
  ASSERT_TRUE(swapped) << swapped.error().description();
  ASSERT_TRUE(waitLogged("JOBS model released for a swap: 1 run(s) closed"));

  ASSERT_TRUE(waitLogged("JOBS " + job + " finished after "));
  const auto total = std::stoul(loggedAfter("JOBS " + job + " finished after "));
  // Two runs: the one the swap closed, from the start, and one from the checkpoint, after the first
  // window and before the last.
  const auto runs = loggedAfterEach("JOBS " + job + " run from window ");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(std::stoul(runs[0]), 0u);
  EXPECT_GE(std::stoul(runs[1]), 1u);
  EXPECT_LT(std::stoul(runs[1]), total);

  // The program reads the whole result back: every window in order, covering the file, made with the
  // aligner pack of the hub's snapshot.
  auto detail = client->protocol->job(started->id, std::nullopt);
  ASSERT_TRUE(detail) << detail.error().description();
  EXPECT_EQ(detail->first.state, JobState{JobState::Finished{}});
  ASSERT_EQ(detail->second.size(), total);
  for (std::size_t i = 0; i < total; ++i) EXPECT_EQ(detail->second[i].index, i);
  EXPECT_EQ(detail->second.front().range.start, protocol::MediaTime::zero());
  EXPECT_FALSE(detail->second.back().range.end < protocol::MediaTime::samples(samples - 16000));
  ASSERT_TRUE(detail->first.provenance);
  const auto& models = detail->first.provenance->models;
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[1].role, protocol::ModelProvenance::Role::alignment);
  EXPECT_EQ(models[1].packID, alignerPack);
  EXPECT_EQ(detail->first.provenance->serverBuild, "Tamsel 1.0 (7)");

  // The job's states as the program heard them: it ran, stayed running through the swap (no failure,
  // no pause), and finished; every window reached it.
  ASSERT_TRUE(drive([&] {
    const auto states = client->states();
    return !states.empty() && states.back() == JobState{JobState::Finished{}};
  }));
  for (const auto& state : client->states()) {
    EXPECT_FALSE(state.value.is<JobState::Failed>());
    EXPECT_FALSE(state.value.is<JobState::Paused>());
  }
  EXPECT_EQ(client->windows(), total);
  client->protocol->close();
}

}  // namespace
}  // namespace tamsel::link
