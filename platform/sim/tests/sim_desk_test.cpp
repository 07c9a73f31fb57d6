// The broker in this process, with a manual clock for its waits: tap time-outs, the registry folder
// and the peer checks.
#include "platform/sim/sim_desk.h"

#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "platform/base/file.h"
#include "platform/sim/sim_desk_client.h"
#include "platform/sim/sim_desk_driver.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/eventually.h"

namespace tamsel::platform::sim {
namespace {

using nlohmann::json;

class Broker : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(folder.path() / "registry");
    auto started = SimDesk::start({.socketPath = folder.path() / "simdesk.sock",
                                   .registryFolder = folder.path() / "registry",
                                   .tapTimeout = std::chrono::milliseconds(500),
                                   .log = [this](std::string_view line) {
                                     std::lock_guard lock(logLock);
                                     log.emplace_back(line);
                                     logged.notify_all();
                                   }},
                                  clock);
    ASSERT_TRUE(started) << started.error().description();
    desk = std::move(*started);
  }

  std::shared_ptr<SimDeskClient> connect(SimDeskClient::Delivery delivery) {
    auto client = SimDeskClient::connect(folder.path() / "simdesk.sock", std::move(delivery), Clock::monotonic());
    EXPECT_TRUE(client) << client.error().description();
    return client ? *client : nullptr;
  }

  // Waits (bounded, real time: the event comes from another thread) until `done` holds.
  static bool eventually(const std::function<bool()>& done) { return platform::testing::eventually(done, std::chrono::seconds(10)); }

  bool logContains(const std::string& text) {
    std::unique_lock lock(logLock);
    return logged.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::any_of(log.begin(), log.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
    });
  }

  testing::TempFolder folder{"simdesk-broker"};
  ManualClock clock;
  std::unique_ptr<SimDesk> desk;
  std::mutex logLock;
  std::condition_variable logged;
  std::vector<std::string> log;
};

TEST_F(Broker, ATapThatDoesNotAnswerIsDisabledWhenItsTimeOutPassesOnTheClock) {
  // This process's tap handler keeps every call: it never answers in time.
  std::mutex callsLock;
  std::vector<std::function<void()>> kept;
  auto tamsel = connect([&](std::function<void()> work) {
    std::lock_guard lock(callsLock);
    kept.push_back(std::move(work));
  });
  std::vector<json> seen;
  tamsel->setCallHandler("tap.event", [&](const json& call) -> json {
    seen.push_back(call);
    return {{"swallow", true}};
  });
  auto tap = tamsel->request("tap.create", {{"mask", 1 << 10}});
  ASSERT_TRUE(tap);
  SimDeskDriver driver(connect([](std::function<void()> work) { work(); }));
  auto pid = driver.launch("org.example.chat", "Chat");
  auto field = driver.addField(*driver.addWindow(*pid, "Chat", {0, 0, 500, 500}), {});
  ASSERT_TRUE(driver.focus(*field));

  std::thread typing([&] {
    auto delivery = driver.key({.keyCode = 0, .characters = "z"});
    ASSERT_TRUE(delivery);
    EXPECT_FALSE(delivery->swallowedByTap);
    EXPECT_EQ(delivery->field, *field);
  });
  ASSERT_TRUE(eventually([&] { return clock.pendingWakes() > 0; })) << "the broker waits for the tap";
  clock.advance(std::chrono::milliseconds(499));
  EXPECT_EQ(clock.pendingWakes(), 1u) << "not yet";
  clock.advance(std::chrono::milliseconds(1));
  typing.join();
  EXPECT_EQ(driver.field(*field)->value, u"z");
  auto enabled = tamsel->request("tap.enabled", {{"tap", (*tap)["tap"]}});
  EXPECT_FALSE(enabled->value("enabled", true));
  // The kept calls: the key, then the disabled-by-timeout notice.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(callsLock);
    return kept.size() == 2;
  }));
  for (auto& work : kept) work();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1]["event"]["type"], "tapDisabledByTimeout");
}

TEST_F(Broker, DescriptorsWrittenIntoTheRegistryAreReadAndBadOnesSkipped) {
  auto sources = [&] { return desk->world().inputSources(); };
  ASSERT_TRUE(writeInputMethodDescriptor(folder.path() / "registry",
                                         {"org.example.ime.source", "org.example.ime", "Example", "/opt/example/ime", true}));
  ASSERT_TRUE(eventually([&] { return sources().size() == 2; })) << "inotify saw the new descriptor";
  EXPECT_TRUE(sources()[1].enabled);
  ASSERT_TRUE(writeFileAtomically(folder.path() / "registry" / "org.example.bad.json",
                                  R"({"sourceID": "org.example.bad", "bundleID": "b", "executable": "relative/path"})"));
  EXPECT_TRUE(logContains("executable is not an absolute path"));
  ASSERT_TRUE(writeFileAtomically(folder.path() / "registry" / "other.json",
                                  R"({"sourceID": "org.example.renamed", "bundleID": "b", "executable": "/bin/true"})"));
  EXPECT_TRUE(logContains("does not name this file"));
  std::filesystem::remove(folder.path() / "registry" / "org.example.ime.source.json");
  EXPECT_TRUE(eventually([&] { return sources().size() == 1; })) << "a removed descriptor unregisters its source";
  // An id that would leave the folder is refused before any path is made of it.
  SimDeskDriver driver(connect([](std::function<void()> work) { work(); }));
  auto answer = driver.client().request("tis.register", {{"sourceID", "../../etc/passwd"}});
  EXPECT_EQ(answer->value("status", 0), -50);
}

TEST_F(Broker, TerminateEndsOnlySimulatedApplicationsAndItsOwnChildren) {
  auto client = connect([](std::function<void()> work) { work(); });
  auto hello = client->request("hello", {{"role", "application"}, {"bundleID", "org.example.real"}});
  ASSERT_TRUE(hello);
  auto refused = client->request("terminate", {{"pid", (*hello)["pid"]}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().description().find("not a simulated application"), std::string::npos);
  EXPECT_FALSE(client->request("terminate", {{"pid", 1}}));
  EXPECT_TRUE(desk->world().application((*hello)["pid"].get<std::int32_t>()).has_value());
}

TEST_F(Broker, APeerOfAnotherUidIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another uid";
  chmod(folder.path().c_str(), 0711);
  chmod((folder.path() / "simdesk.sock").c_str(), 0666);
  auto peer = testing::runProgram({platform::testing::buildPath(TAMSEL_SOCKET_PEER), "connect-as", "65534", (folder.path() / "simdesk.sock").string()});
  EXPECT_TRUE(logContains("refused a peer of uid 65534"));
  EXPECT_EQ(desk->connectionCount(), 0u);
}

}  // namespace
}  // namespace tamsel::platform::sim
