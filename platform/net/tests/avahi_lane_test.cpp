// The discovery lane (label netns, scripts/netns): a real avahi-daemon on a private system bus, inside
// a network namespace of its own (avahi_namespace.sh), so that its multicast stays off the machine's
// network. Skipped, with the reason, where a tool or the rights are missing.
#include <condition_variable>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "platform/net/service_discovery_avahi.h"
#include "platform/net/tests/avahi_lane.h"
#include "platform/testing/child_process.h"

namespace tamsel::platform::net {
namespace {

namespace testing = platform::testing;

constexpr std::string_view linkType = "_tamsellink._udp";
constexpr std::string_view serviceName = "Tamsel Lane Test";

// What the browser was told, and a bounded wait for a set that satisfies a condition.
class Sets {
 public:
  BrowseHandlers handlers() {
    return BrowseHandlers{nullptr, [this](const std::vector<ServiceRecord>& services) {
                            std::lock_guard lock(mutex_);
                            latest_ = services;
                            changed_.notify_all();
                          }};
  }
  // The record of our service once `wanted` holds for it (none: absent), or the last one seen.
  std::optional<ServiceRecord> waitFor(const std::function<bool(const std::optional<ServiceRecord>&)>& wanted) {
    std::unique_lock lock(mutex_);
    std::optional<ServiceRecord> ours;
    changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      ours.reset();
      for (const auto& service : latest_) {
        if (service.name == serviceName) ours = service;
      }
      return wanted(ours);
    });
    return ours;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ServiceRecord> latest_;
};

TEST_F(AvahiLane, AdvertisementIsBrowsedBackWithItsTxtRecordThenItsChangeAndRemoval) {
  const std::vector<std::string> entries{"a0=10.77.0.1:39673", "id=" + std::string(64, 'c'), "v=3"};
  AvahiServiceDiscovery discovery;
  Sets sets;
  auto browser = discovery.browse(std::string(linkType), sets.handlers());
  auto advertised = discovery.advertise(ServiceRegistration{std::string(serviceName), std::string(linkType), 39673, txtRecord(entries)});
  ASSERT_TRUE(advertised.has_value()) << advertised.error().description();

  auto seen = sets.waitFor([](const auto& ours) { return ours.has_value(); });
  ASSERT_TRUE(seen.has_value()) << "the browser never reported the advertisement";
  EXPECT_EQ(seen->txt, txtRecord(entries));
  EXPECT_EQ(seen->domain, "local");

  // avahi-browse escapes the name's spaces as \032 and prints Avahi's own list, which holds a
  // record's entries last first.
  auto browsed = testing::runProgram({"avahi-browse", "-rpt", std::string(linkType)}, {"DBUS_SYSTEM_BUS_ADDRESS=" + lane().bus});
  std::string line;
  std::istringstream lines(browsed.output);
  for (std::string next; std::getline(lines, next);) {
    if (next.starts_with("=;") && next.find(";Tamsel\\032Lane\\032Test;") != std::string::npos) line = next;
  }
  ASSERT_FALSE(line.empty()) << browsed.output;
  EXPECT_TRUE(line.ends_with(";10.77.0.1;39673;\"v=3\" \"" + entries[1] + "\" \"a0=10.77.0.1:39673\"")) << line;

  const std::vector<std::string> moved{"a0=10.77.0.2:39673", "id=" + std::string(64, 'c'), "v=3"};
  ASSERT_TRUE((*advertised)->replace(ServiceRegistration{std::string(serviceName), "", 39673, txtRecord(moved)}).has_value());
  seen = sets.waitFor([&](const auto& ours) { return ours && ours->txt == txtRecord(moved); });
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->txt, txtRecord(moved));

  advertised->reset();
  seen = sets.waitFor([](const auto& ours) { return !ours.has_value(); });
  EXPECT_FALSE(seen.has_value()) << "the browser never reported the removal";
}

// Two services of one name with other records (another port): the second is published under Avahi's
// alternative name, as DNS-SD renames; and a type Avahi refuses is the registration's error. (The
// same records twice are one service to mDNS, and Avahi publishes them without a collision.)
TEST_F(AvahiLane, ATakenNameIsRenamedAndABadTypeRefused) {
  AvahiServiceDiscovery first;
  AvahiServiceDiscovery second;
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> names;
  auto browser = first.browse(std::string(linkType), BrowseHandlers{nullptr, [&](const std::vector<ServiceRecord>& services) {
                                                                      std::lock_guard lock(mutex);
                                                                      names.clear();
                                                                      for (const auto& service : services) names.insert(service.name);
                                                                      changed.notify_all();
                                                                    }});
  const ServiceRegistration registration{std::string(serviceName), std::string(linkType), 39673, txtRecord({"v=3"})};
  auto one = first.advertise(registration);
  ASSERT_TRUE(one.has_value()) << one.error().description();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return names.size() == 1; }));
  }
  auto two = second.advertise(ServiceRegistration{std::string(serviceName), std::string(linkType), 39674, txtRecord({"v=3"})});
  ASSERT_TRUE(two.has_value()) << two.error().description();
  std::set<std::string> both{std::string(serviceName)};
  both.insert(std::string(serviceName).append(" #2"));
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return names == both; }))
      << "seen: " << names.size() << " names";
  lock.unlock();

  auto refused = first.advertise(ServiceRegistration{"Bad", "not a type", 1, {}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().description().starts_with("avahi register Bad: ")) << refused.error().description();
}

}  // namespace
}  // namespace tamsel::platform::net
