#pragma once
// Test support for the link service: scripted roads (directory, keychain, node, advertiser) that
// journal what they were asked, a scripted engine, a private main queue pumped by the test and a
// manual clock that drives the 30-second loop; the local sockets are real.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "link/service/link_service.h"
#include "link/transport/ticket.h"
#include "platform/async/main_queue.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::link::testing {

namespace async = platform::async;
using Entry = TamselLinkDirectory::Entry;
using namespace std::chrono_literals;

inline EndpointID idOf(std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(32, seed);
  return *EndpointID::fromBytes(bytes);
}

inline std::string ticketWith(const EndpointID& id, std::vector<std::string> addrs) {
  return TamselLinkTicket(id, {"https://relay.example/"}, std::move(addrs)).text();
}

class ScriptedEngine final : public MacLinkEngine {
 public:
  async::Async<EngineResult<std::shared_ptr<MacLinkEngineSession>>> openSession(std::optional<std::string>) override {
    co_return std::unexpected(std::string("scripted engine"));
  }
};

// Everything the roads did, in order, shared by the fakes and the test thread.
struct World {
  mutable std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> journal;
  std::vector<std::string> logs;
  std::vector<Entry> phones;
  std::optional<std::string> phonesError;
  std::optional<std::string> bindError;
  std::string ticket;
  std::optional<std::string> homeRelay;
  std::vector<EndpointID> allowlist;
  std::vector<std::vector<std::string>> advertised;
  std::vector<std::string> published;
  std::vector<std::optional<std::string>> bindRelays;
  int reads = 0;
  bool holdBind = false;

  void note(const std::string& line) {
    std::lock_guard guard(lock);
    journal.push_back(line);
    changed.notify_all();
  }
  template <class F>
  auto with(F f) {
    std::lock_guard guard(lock);
    return f();
  }
  bool logged(const std::string& fragment) const {
    std::lock_guard guard(lock);
    for (const auto& line : logs)
      if (line.find(fragment) != std::string::npos) return true;
    return false;
  }
  std::size_t countLogged(const std::string& fragment) const {
    std::lock_guard guard(lock);
    std::size_t count = 0;
    for (const auto& line : logs) count += line.find(fragment) != std::string::npos;
    return count;
  }
};

class FakeListening final : public LinkListening {
 public:
  explicit FakeListening(World& world) : world_(world) {}
  void stop() override { world_.note("listener stopped"); }

 private:
  World& world_;
};

class FakeNode final : public LinkNode {
 public:
  FakeNode(World& world, EndpointID id) : world_(world), id_(std::move(id)) {}
  ~FakeNode() override { world_.note("node released"); }
  const EndpointID& id() const override { return id_; }
  std::optional<std::string> homeRelay() const override {
    return world_.with([&] { return world_.homeRelay; });
  }
  std::string ticket(std::chrono::nanoseconds) override {
    return world_.with([&] { return world_.ticket; });
  }
  void setAllowlist(const std::vector<EndpointID>& ids) override {
    world_.with([&] { world_.allowlist = ids; });
  }
  std::unique_ptr<LinkListening> listen(std::shared_ptr<ProtocolServer>) override {
    world_.note("listening");
    return std::make_unique<FakeListening>(world_);
  }

 private:
  World& world_;
  EndpointID id_;
};

// Runs the main queue until `done` holds (it may turn on a pool thread, which queues nothing here).
inline bool until(async::MainActor& main, const std::function<bool()>& done,
           std::chrono::milliseconds bound = std::chrono::milliseconds(20000)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (main.runPending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct ServiceFixture : ::testing::Test {
  ServiceFixture() {
    standard = *platform::UserDefaults::openIn(folder.path() / "config", "standard.test", defaultsClock);
    world.ticket = ticketWith(macID, {"10.20.0.7:39673", "127.0.0.1:39673"});
  }
  ~ServiceFixture() override { stopService(); }
  // Stops the service and waits until nothing of it runs; a fixture whose engine goes first calls it
  // before.
  void stopService() {
    if (service) {
      service->stop();
      EXPECT_TRUE(until(main, [&] { return service->quiet(); }));
      // Connections and the accept threads hold the server, and through it this fixture's log.
      auto server = service->server();
      EXPECT_TRUE(until(main, [&] { return server.use_count() <= 2; })) << "a connection outlived its test";
      settle();  // events the connections queued
      server.reset();
      service.reset();
    }
  }

  LinkRoads roads() {
    return {
        .phones = [this]() -> std::expected<std::vector<Entry>, std::string> {
          std::lock_guard guard(world.lock);
          ++world.reads;
          world.changed.notify_all();
          if (world.phonesError) return std::unexpected(*world.phonesError);
          return world.phones;
        },
        .publish = [this](const EndpointID&, const std::string& name,
                          const std::string& ticket) -> std::expected<void, std::string> {
          world.with([&] { world.published.push_back(name + " " + ticket); });
          return {};
        },
        .loadSecret = []() -> std::expected<TamselLinkIdentity::Secret, std::string> { return TamselLinkIdentity::Secret{}; },
        .bind = [this](const TamselLinkIdentity::Secret&,
                       const std::optional<std::string>& relay) -> std::expected<std::shared_ptr<LinkNode>, std::string> {
          std::unique_lock guard(world.lock);
          world.bindRelays.push_back(relay);
          world.changed.notify_all();
          world.changed.wait(guard, [&] { return !world.holdBind; });
          if (world.bindError) return std::unexpected(*world.bindError);
          return std::make_shared<FakeNode>(world, macID);
        },
        .advertise = [this](const std::string&, const EndpointID&, const std::vector<std::string>& addrs) {
          world.with([&] { world.advertised.push_back(addrs); });
        },
        .stopAdvertising = [this] { world.note("advertising stopped"); },
        .installLinkLog = {},
    };
  }

  // With file jobs when `gate` is given (over a QwenMacLinkEngine).
  void attach(std::shared_ptr<MacLinkEngine> engine = std::make_shared<ScriptedEngine>(),
              engine::ModelGate* gate = nullptr) {
    service = MacLinkService::make({.main = main,
                                    .clock = clock,
                                    .roads = roads(),
                                    .standard = standard,
                                    .log = [this](const std::string& line) { world.with([&] { world.logs.push_back(line); }); },
                                    .macName = "Desk",
                                    .serverBuild = "Tamsel 1.0 (7)",
                                    .installation = platform::Installation::current(),
                                    .appsSocket = (folder.path() / "apps" / "tamsel.sock").string(),
                                    .linkSocket = std::nullopt,
                                    .gate = gate,
                                    .packsRoot = folder.path() / "packs",
                                    .jobDirectory = folder.path() / "jobs"});
    service->attach(std::move(engine));
    passes(1);
  }
  // Runs the main queue until the directory has been read `count` times in all and the loop sleeps again.
  void passes(int count) {
    ASSERT_TRUE(until(main, [&] { return world.with([&] { return world.reads >= count; }) && clock.pendingWakes() == 1 + otherSleepers; }));
  }
  // The rest of a pass: its pool calls and what they queued.
  void settle() {
    const auto end = std::chrono::steady_clock::now() + 50ms;
    while (std::chrono::steady_clock::now() < end) {
      if (main.runPending() == 0) std::this_thread::sleep_for(1ms);
    }
  }
  void nextPass() {
    const int done = world.with([&] { return world.reads; });
    clock.advance(MacLinkService::maintenancePeriod);
    passes(done + 1);
  }

  platform::testing::TempFolder folder{"mac-link-service"};
  platform::ManualClock clock;  // the loop's alone
  platform::ManualClock defaultsClock;
  platform::MainQueue queue;
  async::MainActor main{queue};
  std::shared_ptr<platform::UserDefaults> standard;
  World world;
  EndpointID macID = idOf(0x4d);
  EndpointID phoneID = idOf(0x50);
  std::shared_ptr<MacLinkService> service;
  std::size_t otherSleepers = 0;  // what else sleeps on the loop's clock between passes
};

}  // namespace tamsel::link::testing
