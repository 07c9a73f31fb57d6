#include "platform/net/service_discovery_memory.h"

#include <cstdlib>

#include "platform/net/service_discovery_avahi.h"

#include <gtest/gtest.h>

namespace tamsel::platform::net {
namespace {

constexpr std::string_view linkType = "_tamsellink._udp";

ServiceRegistration registration(std::string name, std::uint16_t port, std::vector<std::string> txt) {
  return ServiceRegistration{std::move(name), std::string(linkType), port, txtRecord(txt)};
}

// What a browser was told, in order: each result set as "name[txt entries,…]" joined with "; ".
struct Recorder {
  BrowseHandlers handlers() {
    return BrowseHandlers{[this](const BrowseState& state) { states.push_back(state.text()); },
                          [this](const std::vector<ServiceRecord>& services) {
                            std::string text;
                            for (const auto& service : services) {
                              if (!text.empty()) text += "; ";
                              text += service.name + "[";
                              const auto entries = txtEntries(service.txt).value();
                              for (const auto& entry : entries) text += entry + ",";
                              text += "]";
                            }
                            sets.push_back(text);
                          }};
  }
  std::vector<std::string> states;
  std::vector<std::string> sets;
};

TEST(MemoryServiceDiscovery, BrowserSeesAddChangeAndRemove) {
  auto network = ServiceNetwork::make();
  MemoryServiceDiscovery mac(network);
  MemoryServiceDiscovery phone(network);
  Recorder seen;
  auto browser = phone.browse(std::string(linkType), seen.handlers());

  auto studio = mac.advertise(registration("Studio", 39673, {"a0=10.0.0.2:39673", "id=ab", "v=3"}));
  ASSERT_TRUE(studio.has_value()) << studio.error().description();
  auto other = mac.advertise(ServiceRegistration{"Printer", "_ipp._tcp", 631, {}});
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE((*studio)->replace(registration("Studio", 39673, {"a0=10.0.0.3:39673", "id=ab", "v=3"})).has_value());
  studio->reset();

  EXPECT_EQ(seen.states, (std::vector<std::string>{"ready"}));
  EXPECT_EQ(seen.sets, (std::vector<std::string>{"", "Studio[a0=10.0.0.2:39673,id=ab,v=3,]",
                                                 "Studio[a0=10.0.0.3:39673,id=ab,v=3,]", ""}));
  EXPECT_EQ(network->services("_ipp._tcp").size(), 1u);
}

TEST(MemoryServiceDiscovery, ALaterBrowserSeesWhatIsThereAndAStoppedOneNothingMore) {
  auto network = ServiceNetwork::make();
  MemoryServiceDiscovery discovery(network);
  auto first = discovery.advertise(registration("One", 1, {"id=1"}));
  ASSERT_TRUE(first.has_value());
  Recorder seen;
  auto browser = discovery.browse(std::string(linkType), seen.handlers());
  EXPECT_EQ(seen.sets, (std::vector<std::string>{"One[id=1,]"}));
  browser.reset();
  auto second = discovery.advertise(registration("Two", 2, {}));
  EXPECT_EQ(seen.sets.size(), 1u);
}

TEST(MemoryServiceDiscovery, RefusesATakenNameAndABrokenRecord) {
  auto network = ServiceNetwork::make();
  MemoryServiceDiscovery discovery(network);
  auto first = discovery.advertise(registration("Same", 1, {}));
  ASSERT_TRUE(first.has_value());
  auto second = discovery.advertise(registration("Same", 2, {}));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code, EEXIST);
  auto broken = discovery.advertise(ServiceRegistration{"Broken", std::string(linkType), 1, {5, 'a', 'b'}});
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().description(), "txt record: entry of 5 bytes runs past the end (22)");
  EXPECT_EQ(network->services(std::string(linkType)).size(), 1u);
}

TEST(TxtRecord, EntriesRoundTripInOrderAndLongOnesAreCut) {
  const std::vector<std::string> entries{"a0=192.168.1.20:39673", "id=" + std::string(64, 'f'), "v=3", "", std::string(300, 'x')};
  const TxtRecord record = txtRecord(entries);
  EXPECT_EQ(record[0], 21);
  EXPECT_EQ(record[22], 67);
  auto back = txtEntries(record);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->size(), 5u);
  EXPECT_EQ(std::vector<std::string>(back->begin(), back->begin() + 4),
            std::vector<std::string>(entries.begin(), entries.begin() + 4));
  EXPECT_EQ((*back)[4], std::string(255, 'x'));
}

// No system bus answers at that path, so no avahi-daemon can: Avahi's own error, not a silent success.
TEST(AvahiServiceDiscovery, WithoutADaemonRegisteringFailsAndBrowsingReportsFailure) {
  const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::string before = saved != nullptr ? saved : "";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tamsel-test-bus", 1);
  {
    AvahiServiceDiscovery discovery;
    auto advertised = discovery.advertise(registration("Studio", 39673, {"id=ab"}));
    ASSERT_FALSE(advertised.has_value());
    EXPECT_LT(advertised.error().code, 0);
    EXPECT_TRUE(advertised.error().description().starts_with("avahi register Studio: ")) << advertised.error().description();
    Recorder seen;
    auto browser = discovery.browse(std::string(linkType), seen.handlers());
    ASSERT_EQ(seen.states.size(), 1u);
    EXPECT_TRUE(seen.states[0].starts_with("failed(avahi browse _tamsellink._udp: ")) << seen.states[0];
    EXPECT_TRUE(seen.sets.empty());
  }
  if (saved != nullptr) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", before.c_str(), 1);
  } else {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

}  // namespace
}  // namespace tamsel::platform::net
