// The device directory over the cloud store's in-memory network: a Mac and a phone replica, each
// listing the other role's entries once the network has carried them.
#include "link/transport/link_directory.h"

#include <gtest/gtest.h>

#include "platform/cloud_kv/cloud_kv_memory.h"
#include "platform/os/base64.h"

namespace tamsel::link {
namespace {

using namespace std::chrono_literals;
using Role = TamselLinkDirectory::Role;
using Date = TamselLinkDirectory::Date;

EndpointID idOf(std::uint8_t fill) { return *EndpointID::fromBytes(std::vector<std::uint8_t>(32, fill)); }

struct DirectoryRig {
  // Device to server, server to the other device.
  void carry() {
    for (int hop = 0; hop < 2; ++hop) {
      clock.advance(1s);
      network.settle();
    }
  }
  // Wall-clock dates that the test sets: 10:00 plus `minutes`.
  static Date at(int minutes) { return Date(std::chrono::hours(10) + std::chrono::minutes(minutes)); }

  platform::ManualClock clock;
  platform::MemoryCloudNetwork network{clock};
  std::shared_ptr<platform::CloudKeyValueStore> macStore = network.addDevice("mac", {.delay = 10ms});
  std::shared_ptr<platform::CloudKeyValueStore> phoneStore = network.addDevice("phone", {.delay = 10ms});
  Date now = at(0);
  TamselLinkDirectory mac{macStore, [this] { return now; }};
  TamselLinkDirectory phone{phoneStore, [this] { return now; }};
};

TEST(LinkDirectoryTest, EachSideListsTheOtherRolesEntriesNewestFirst) {
  DirectoryRig rig;
  ASSERT_TRUE(rig.mac.entries(Role::phone)->empty());
  ASSERT_TRUE(rig.mac.publish(Role::mac, idOf(1), "Studio Mac", "tamsellink:01"));
  for (const auto& [fill, minutes] : {std::pair{2, 0}, {3, 120}, {4, 60}}) {
    rig.now = DirectoryRig::at(minutes);
    ASSERT_TRUE(rig.phone.publish(Role::phone, idOf(static_cast<std::uint8_t>(fill)), "Phone " + std::to_string(fill), ""));
  }
  rig.carry();

  const auto phones = rig.mac.entries(Role::phone);
  ASSERT_TRUE(phones);
  std::vector<std::string> names;
  for (const auto& entry : *phones) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Phone 3", "Phone 4", "Phone 2"}));  // 12:00, 11:00, 10:00
  EXPECT_EQ(phones->front(), (TamselLinkDirectory::Entry{Role::phone, idOf(3), "Phone 3", "", DirectoryRig::at(120)}));

  const auto macs = rig.phone.entries(Role::mac);
  ASSERT_TRUE(macs);
  ASSERT_EQ(macs->size(), 1u);  // the phones' own entries are not the Mac role's
  EXPECT_EQ(macs->front(), (TamselLinkDirectory::Entry{Role::mac, idOf(1), "Studio Mac", "tamsellink:01", DirectoryRig::at(0)}));
}

TEST(LinkDirectoryTest, PublishingAnUnchangedEntryWritesNothingAndAChangeUpdatesInPlace) {
  DirectoryRig rig;
  ASSERT_TRUE(rig.mac.publish(Role::mac, idOf(1), "Studio Mac", "tamsellink:01"));
  rig.carry();
  std::vector<platform::CloudStoreChange> heard;
  auto observation = rig.phoneStore->addObserver([&](const platform::CloudStoreChange& change) { heard.push_back(change); });

  rig.now = DirectoryRig::at(30);
  ASSERT_TRUE(rig.mac.publish(Role::mac, idOf(1), "Studio Mac", "tamsellink:01"));
  rig.carry();
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(rig.mac.entries(Role::mac)->front().modified, DirectoryRig::at(0));

  ASSERT_TRUE(rig.mac.publish(Role::mac, idOf(1), "Studio Mac", "tamsellink:01?addr=10.0.0.2%3A39673"));
  rig.carry();
  EXPECT_EQ(heard.size(), 1u);
  const auto macs = rig.phone.entries(Role::mac);
  ASSERT_EQ(macs->size(), 1u);
  EXPECT_EQ(macs->front().ticket, "tamsellink:01?addr=10.0.0.2%3A39673");
  EXPECT_EQ(macs->front().modified, DirectoryRig::at(30));
}

TEST(LinkDirectoryTest, RemovingDeletesTheEntryAndAMissingOneIsNoError) {
  DirectoryRig rig;
  ASSERT_TRUE(rig.phone.publish(Role::phone, idOf(2), "Phone", "t"));
  rig.carry();
  ASSERT_EQ(rig.mac.entries(Role::phone)->size(), 1u);
  EXPECT_TRUE(rig.phone.remove(Role::phone, idOf(2)));
  EXPECT_TRUE(rig.phone.remove(Role::phone, idOf(9)));
  rig.carry();
  EXPECT_TRUE(rig.mac.entries(Role::phone)->empty());
}

TEST(LinkDirectoryTest, ForeignAndMalformedKeysAreSkipped) {
  DirectoryRig rig;
  using platform::DefaultsDictionary;
  using platform::DefaultsValue;
  const std::string good = platform::base64Encode(idOf(5).bytes());
  rig.phoneStore->set(DefaultsValue("a setting"), "tamsel.settings.language");
  rig.phoneStore->set(DefaultsValue(DefaultsDictionary{}), "phone:" + good.substr(0, 40) + "AA==");      // 31 bytes
  rig.phoneStore->set(DefaultsValue(DefaultsDictionary{}), "phone:" + std::string(64, 'a').substr(0, 50));  // no Base64
  rig.phoneStore->set(DefaultsValue("not a dictionary"), "phone:" + platform::base64Encode(idOf(6).bytes()));
  rig.phoneStore->set(DefaultsValue(DefaultsDictionary{{"name", 7}}), "phone:" + good);  // no name, no ticket
  rig.carry();
  const auto phones = rig.mac.entries(Role::phone);
  ASSERT_TRUE(phones);
  ASSERT_EQ(phones->size(), 1u);
  EXPECT_EQ(phones->front(), (TamselLinkDirectory::Entry{Role::phone, idOf(5), "phone", "", Date::min()}));
  EXPECT_LE(TamselLinkDirectory::key(Role::phone, idOf(5)).size(), platform::CloudStoreLimits::maxKeyBytes);
}

TEST(LinkDirectoryTest, AStoreWithoutASharedFolderHasNoDirectory) {
  platform::ManualClock clock;
  platform::MemoryCloudNetwork network{clock};
  TamselLinkDirectory alone(network.addDevice("alone", {.signedIn = false}));
  const DirectoryError missing{};
  EXPECT_EQ(alone.entries(Role::phone).error(), missing);
  EXPECT_EQ(alone.publish(Role::mac, idOf(1), "Mac", "t").error(), missing);
  EXPECT_EQ(alone.remove(Role::mac, idOf(1)).error(), missing);
  EXPECT_EQ(missing.description(), "no shared cloud folder is set up on this computer");
  EXPECT_TRUE(TamselLinkDirectory::accessGroup().ends_with(".link"));
}

}  // namespace
}  // namespace tamsel::link
