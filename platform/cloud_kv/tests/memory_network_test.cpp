// The in-memory network: devices with delays, reordering and partitions converge, and each hears
// what the others did, never what it did itself.
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "platform/cloud_kv/cloud_kv_memory.h"
#include "platform/cloud_kv/tests/cloud_test_support.h"

namespace tamsel::platform {
namespace {

using namespace std::chrono_literals;
using Reason = CloudStoreChange::Reason;

struct MemoryNetworkTest : ::testing::Test {
  ManualClock clock;
  MemoryCloudNetwork network{clock};
  std::map<std::string, std::shared_ptr<CloudKeyValueStore>> devices;
  std::map<std::string, std::unique_ptr<HeardNotices>> heard;
  std::vector<CloudKeyValueStore::Observation> observations;

  CloudKeyValueStore& add(const std::string& name, MemoryCloudDeviceOptions options = {}) {
    auto& log = heard[name] = std::make_unique<HeardNotices>();
    auto device = network.addDevice(name, options);
    observations.push_back(log->listen(*device));
    devices[name] = device;
    return *device;
  }
  void pass(Clock::Duration time) {
    network.settle();
    for (auto step = 0ns; step < time; step += 5ms) {
      clock.advance(5ms);
      network.settle();
    }
  }
};

TEST_F(MemoryNetworkTest, AWriteReachesTheOthersAsAServerChangeAndTheWriterHearsNothing) {
  auto& a = add("A", {.delay = 20ms});
  auto& b = add("B", {.delay = 50ms});
  a.set(DefaultsValue("hello"), "greeting");
  EXPECT_EQ(a.stringForKey("greeting"), "hello");  // the replica answers at once
  pass(60ms);
  EXPECT_FALSE(b.objectForKey("greeting")) << "arrived before its delay";
  pass(20ms);
  EXPECT_EQ(b.stringForKey("greeting"), "hello");
  EXPECT_EQ(heard["B"]->take(), (std::vector<CloudStoreChange>{{Reason::server, {"greeting"}}}));
  EXPECT_TRUE(heard["A"]->take().empty());

  b.removeObject("greeting");
  pass(200ms);
  EXPECT_FALSE(a.objectForKey("greeting"));
  EXPECT_EQ(heard["A"]->take(), (std::vector<CloudStoreChange>{{Reason::server, {"greeting"}}}));
  EXPECT_TRUE(heard["B"]->take().empty());
}

TEST_F(MemoryNetworkTest, DevicesWithDelaysReorderingAndPartitionsEndWithTheSameValuesAndNoSilentLoss) {
  network.setJitter(40ms, 7);
  const std::vector<std::string> names = {"A", "B", "C", "D"};
  for (std::size_t i = 0; i < names.size(); ++i) add(names[i], {.delay = std::chrono::milliseconds(5 + 15 * i)});
  std::mt19937 random(99);
  // Each device's last own write per key, and whether a notice named the key since.
  std::map<std::string, std::map<std::string, std::pair<std::int64_t, bool>>> own;
  auto listen = [&] {
    for (const auto& name : names) {
      for (const auto& notice : heard[name]->take()) {
        for (const auto& key : notice.keys) {
          if (own[name].contains(key)) own[name][key].second = true;
        }
      }
    }
  };
  for (int round = 0; round < 400; ++round) {
    if (round == 100) network.partition("C");
    if (round == 250) network.heal("C");
    if (round == 150) network.partition("D");
    if (round == 300) network.heal("D");
    const auto& name = names[random() % names.size()];
    const std::string key = "k" + std::to_string(random() % 6);
    const std::int64_t value = round;
    devices[name]->set(DefaultsValue(value), key);
    own[name][key] = {value, false};
    clock.advance(std::chrono::milliseconds(random() % 15));
    network.settle();
    listen();
  }
  pass(1s);
  listen();
  const auto server = network.serverValues();
  EXPECT_EQ(server.size(), 6u);
  for (const auto& name : names) {
    EXPECT_EQ(devices[name]->dictionaryRepresentation(), server) << name;
    for (const auto& [key, last] : own[name]) {
      const bool kept = server.at(key) == DefaultsValue(last.first);
      EXPECT_TRUE(kept || last.second) << name << " lost its write of " << key << " without a notice";
    }
  }
}

TEST_F(MemoryNetworkTest, APartitionedDevicesWritesArriveAfterHealingAndAnOlderPutBackLoses) {
  auto& a = add("A", {.delay = 10ms});
  auto& b = add("B", {.delay = 10ms});
  a.set(DefaultsValue("old"), "k");
  pass(50ms);
  ASSERT_EQ(b.stringForKey("k"), "old");
  heard["B"]->take();

  network.partition("A");
  b.set(DefaultsValue("newer"), "k");
  b.set(DefaultsValue("newest"), "k");  // version 3
  a.set(DefaultsValue("offline"), "other");
  a.set(DefaultsValue("old again"), "k");  // version 2: A saw only version 1
  pass(100ms);
  EXPECT_FALSE(b.objectForKey("other"));
  EXPECT_EQ(a.stringForKey("k"), "old again");

  network.heal("A");
  pass(100ms);
  EXPECT_EQ(b.stringForKey("other"), "offline");
  EXPECT_EQ(a.stringForKey("k"), "newest");
  EXPECT_EQ(b.stringForKey("k"), "newest");
  EXPECT_EQ(heard["A"]->take(), (std::vector<CloudStoreChange>{{Reason::server, {"k"}}}));
  EXPECT_EQ(heard["B"]->take(), (std::vector<CloudStoreChange>{{Reason::server, {"other"}}}));
}

TEST_F(MemoryNetworkTest, EqualVersionsEndWithTheLargerDeviceIdOnBoth) {
  auto& a = add("A", {.delay = 10ms});
  auto& b = add("B", {.delay = 10ms});
  a.set(DefaultsValue("from A"), "k");
  b.set(DefaultsValue("from B"), "k");
  pass(100ms);
  EXPECT_EQ(a.stringForKey("k"), "from B");
  EXPECT_EQ(b.stringForKey("k"), "from B");
  EXPECT_EQ(heard["A"]->take(), (std::vector<CloudStoreChange>{{Reason::server, {"k"}}}));
  EXPECT_TRUE(heard["B"]->take().empty());
}

TEST_F(MemoryNetworkTest, ADeviceThatJoinsLaterGetsOneInitialSyncNoticeListingTheValues) {
  auto& a = add("A");
  a.set(DefaultsValue(1), "x");
  a.set(DefaultsValue(2), "y");
  a.set(DefaultsValue(3), "z");
  a.removeObject("z");
  pass(10ms);
  auto& late = add("Late", {.delay = 30ms});
  pass(50ms);
  EXPECT_EQ(late.dictionaryRepresentation(), a.dictionaryRepresentation());
  EXPECT_EQ(heard["Late"]->take(), (std::vector<CloudStoreChange>{{Reason::initialSync, {"x", "y"}}}));
  EXPECT_TRUE(late.ubiquityIdentityToken());
}

TEST_F(MemoryNetworkTest, WritesPastTheLimitsStayLocalWithAQuotaNoticeAndLongKeysAreRefused) {
  auto& a = add("A");
  auto& b = add("B");
  for (std::size_t i = 0; i < CloudStoreLimits::maxKeys; ++i) a.set(DefaultsValue(1), "key" + std::to_string(i));
  pass(10ms);
  EXPECT_TRUE(heard["A"]->take().empty());
  a.set(DefaultsValue(1), "one too many");
  pass(10ms);
  EXPECT_EQ(heard["A"]->take(), (std::vector<CloudStoreChange>{{Reason::quotaViolation, {"one too many"}}}));
  EXPECT_TRUE(a.objectForKey("one too many"));
  EXPECT_FALSE(b.objectForKey("one too many"));
  EXPECT_EQ(network.serverValues().size(), CloudStoreLimits::maxKeys);
  // Room again: the held value goes with the next exchange.
  a.removeObject("key0");
  pass(10ms);
  EXPECT_EQ(b.objectForKey("one too many"), DefaultsValue(1));

  const std::string big(CloudStoreLimits::maxTotalBytes, 'x');
  b.set(DefaultsValue(big), "big");
  pass(10ms);
  EXPECT_EQ(heard["B"]->take().back(), (CloudStoreChange{Reason::quotaViolation, {"big"}}));
  EXPECT_FALSE(a.objectForKey("big"));

  const std::string key64(64, 'k');
  const std::string key65(65, 'k');
  a.set(DefaultsValue(1), key64);
  a.set(DefaultsValue(1), key65);
  a.set(DefaultsValue(1), "");
  EXPECT_TRUE(a.objectForKey(key64));
  EXPECT_FALSE(a.objectForKey(key65));
  EXPECT_FALSE(a.objectForKey(""));
}

TEST_F(MemoryNetworkTest, ADeviceWithoutAnAccountKeepsToItsReplica) {
  auto& a = add("A");
  auto& alone = add("Alone", {.signedIn = false});
  EXPECT_FALSE(alone.ubiquityIdentityToken());
  alone.set(DefaultsValue("mine"), "k");
  a.set(DefaultsValue("theirs"), "j");
  pass(10ms);
  EXPECT_EQ(alone.stringForKey("k"), "mine");
  EXPECT_FALSE(alone.objectForKey("j"));
  EXPECT_FALSE(a.objectForKey("k"));
  EXPECT_TRUE(heard["Alone"]->take().empty());
}

}  // namespace
}  // namespace tamsel::platform
