// The link service over scripted roads (directory, keychain, node, advertiser), a scripted engine,
// a private main queue and a manual clock that drives the 30-second loop; the local sockets are real.
#include "link/service/link_service.h"

#include <gtest/gtest.h>

#include "link/client/local_socket.h"
#include "link/client/protocol_client.h"
#include "link/service/tests/service_fixture.h"

namespace tamsel::link {
namespace {

namespace async = platform::async;
using namespace std::chrono_literals;
using testing::Entry;
using testing::FakeNode;
using testing::idOf;
using testing::ServiceFixture;
using testing::ticketWith;
using testing::until;
using testing::World;

TEST_F(ServiceFixture, WithoutAPhoneNoNodeIsBoundAndTheAppsSocketServes) {
  attach();
  nextPass();
  EXPECT_TRUE(world.bindRelays.empty());
  EXPECT_TRUE(world.advertised.empty());
  EXPECT_TRUE(world.published.empty());
  EXPECT_FALSE(service->state().endpointID);
  EXPECT_TRUE(world.logged("LINK local: no app group container; the apps socket only"));

  auto connection = connectLocal((folder.path() / "apps" / "tamsel.sock").string());
  ASSERT_TRUE(connection) << connection.error().description();
  auto client = ProtocolClient::make(*connection, {{1}, {3}, protocol::ClientKind::application, "Service test", "1"});
  auto welcome = client->welcomeBlocking(20s);
  ASSERT_TRUE(welcome) << welcome.error().description();
  EXPECT_EQ(welcome->serverName, "Desk");
  EXPECT_EQ(welcome->serverBuild, "Tamsel 1.0 (7)");
  client->close();
}

TEST_F(ServiceFixture, TheFirstPhoneBringsTheNodeUpOnTheNextPassAndTheLoopKeepsItCurrent) {
  attach();
  world.with([&] { world.phones = {Entry{TamselLinkDirectory::Role::phone, phoneID, "Pixel", "", {}}}; });
  nextPass();
  ASSERT_EQ(service->state().endpointID, macID);
  EXPECT_TRUE(world.logged("LINK up id=" + macID.hex() + " cloud=1"));
  EXPECT_TRUE(world.logged("DISCOVER cloud phones=Pixel/" + phoneID.shortText()));
  EXPECT_EQ(world.allowlist, std::vector<EndpointID>{phoneID});
  // Only the LAN address is advertised; the entry carries the whole ticket.
  ASSERT_EQ(world.advertised.size(), 1u);
  EXPECT_EQ(world.advertised[0], std::vector<std::string>{"10.20.0.7:39673"});
  ASSERT_EQ(world.published.size(), 1u);
  EXPECT_EQ(world.published[0], "Desk " + world.ticket);
  ASSERT_EQ(world.bindRelays.size(), 1u);
  EXPECT_EQ(world.bindRelays[0], std::nullopt);

  // Same addresses: advertised once. Loopback only, or no ticket: the old advertisement stays.
  nextPass();
  world.with([&] { world.ticket = ticketWith(macID, {"127.0.0.1:39673"}); });
  nextPass();
  world.with([&] { world.ticket.clear(); });
  nextPass();
  EXPECT_EQ(world.advertised.size(), 1u);
  EXPECT_EQ(world.published.size(), 4u);
  EXPECT_EQ(world.published.back(), "Desk ");
  world.with([&] { world.ticket = ticketWith(macID, {"10.20.0.8:39673"}); });
  nextPass();
  ASSERT_EQ(world.advertised.size(), 2u);
  EXPECT_EQ(world.advertised[1], std::vector<std::string>{"10.20.0.8:39673"});

  // The phone leaves the directory: the node stays, the allowlist empties.
  world.with([&] { world.phones.clear(); });
  nextPass();
  EXPECT_TRUE(world.allowlist.empty());
  EXPECT_EQ(service->state().endpointID, macID);
  EXPECT_EQ(world.bindRelays.size(), 1u);
  EXPECT_EQ(world.countLogged("LINK up id="), 1u);
}

TEST_F(ServiceFixture, DirectoryTroubleIsLoggedOncePerTextAndKeepsThePhones) {
  world.with([&] { world.phones = {Entry{TamselLinkDirectory::Role::phone, phoneID, "Pixel", "", {}}}; });
  attach();
  world.with([&] { world.phonesError = "iCloud is signed out"; });
  nextPass();
  nextPass();
  EXPECT_EQ(world.countLogged("DISCOVER cloud unavailable: iCloud is signed out"), 1u);
  EXPECT_EQ(service->state().icloudUnavailable, "iCloud is signed out");
  EXPECT_EQ(service->state().icloudPhones.size(), 1u);
  EXPECT_EQ(world.allowlist, std::vector<EndpointID>{phoneID});
  world.with([&] { world.phonesError = "The keychain is locked"; });
  nextPass();
  EXPECT_EQ(world.countLogged("DISCOVER cloud unavailable: "), 2u);
  world.with([&] { world.phonesError.reset(); });
  nextPass();
  EXPECT_FALSE(service->state().icloudUnavailable);
  EXPECT_EQ(world.countLogged("DISCOVER cloud phones="), 1u);  // the same phones are not logged again
}

TEST_F(ServiceFixture, AFailedBindIsTheFailureAndTheNextPassTriesAgainWithThePinnedRelay) {
  ASSERT_TRUE(standard->set(std::string("https://relay.pinned/"), MacLinkService::homeRelayKey));
  world.with([&] {
    world.phones = {Entry{TamselLinkDirectory::Role::phone, phoneID, "Pixel", "", {}}};
    world.bindError = "bind: address in use";
  });
  attach();
  EXPECT_EQ(service->state().failure, "bind: address in use");
  EXPECT_TRUE(world.logged("LINK bring-up failed: bind: address in use"));
  EXPECT_FALSE(service->state().endpointID);
  world.with([&] { world.bindError.reset(); });
  nextPass();
  EXPECT_FALSE(service->state().failure);
  EXPECT_EQ(service->state().endpointID, macID);
  EXPECT_EQ(world.bindRelays, (std::vector<std::optional<std::string>>{"https://relay.pinned/", "https://relay.pinned/"}));
}

TEST_F(ServiceFixture, TwoBringUpsAtOnceBindOneNode) {
  attach();  // no phone: the loop leaves the node to the test
  world.with([&] { world.holdBind = true; });
  std::shared_ptr<LinkNode> first, second;
  auto a = async::spawn(main.executor(), [&]() -> async::Async<void> { first = co_await service->bringUp(); });
  auto b = async::spawn(main.executor(), [&]() -> async::Async<void> { second = co_await service->bringUp(); });
  ASSERT_TRUE(until(main, [&] { return world.with([&] { return world.bindRelays.size() == 1; }); }));
  world.with([&] { world.holdBind = false; });
  world.changed.notify_all();
  ASSERT_TRUE(until(main, [&] { return a.isFinished() && b.isFinished(); }));
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(world.bindRelays.size(), 1u);
}

TEST_F(ServiceFixture, EventsShapeTheObservedState) {
  attach();
  int told = 0;
  service->observers().add([&](const LinkState&) { ++told; });
  const auto& events = service->server()->config().events;
  events({MacLinkEvent::LinkOpened{phoneID, "Pixel", "direct"}});
  events({MacLinkEvent::SessionStarted{phoneID}});
  ASSERT_TRUE(until(main, [&] { return service->state().dictating.contains(phoneID); }));
  EXPECT_EQ(service->state().connected.at(phoneID), "Pixel \u00b7 direct");
  events({MacLinkEvent::SessionEnded{phoneID, {.audioSeconds = 2.35, .finishSeconds = 0.0456}}});
  events({MacLinkEvent::LinkClosed{phoneID, "ended"}});
  ASSERT_TRUE(until(main, [&] { return service->state().connected.empty(); }));
  EXPECT_TRUE(service->state().dictating.empty());
  EXPECT_EQ(service->state().lastSession, "2.4 s of audio, finished in 46 ms");
  EXPECT_EQ(told, 4);
}

TEST_F(ServiceFixture, StopEndsTheListenersTheAdvertisementTheListenerAndTheNodeInOrder) {
  world.with([&] { world.phones = {Entry{TamselLinkDirectory::Role::phone, phoneID, "Pixel", "", {}}}; });
  attach();
  ASSERT_EQ(service->state().endpointID, macID);
  const auto socket = folder.path() / "apps" / "tamsel.sock";
  ASSERT_TRUE(std::filesystem::exists(socket));
  ASSERT_TRUE(until(main, [&] { return world.with([&] { return world.journal.size() == 1; }); }));
  service->stop();
  ASSERT_TRUE(until(main, [&] { return service->quiet(); }));
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_EQ(world.journal, (std::vector<std::string>{"listening", "advertising stopped", "listener stopped", "node released"}));
  // The loop is over: a later tick reads nothing.
  const int reads = world.reads;
  clock.advance(MacLinkService::maintenancePeriod);
  settle();
  EXPECT_EQ(world.reads, reads);
  EXPECT_EQ(service->state().endpointID, macID);  // the observed state stays
}

struct RelayCase {
  std::optional<std::string> pinned;
  std::optional<std::string> home;
  std::optional<std::string> stored;
  std::string line;
};

TEST(MacLinkServiceRelay, PinsTheHomeRelayOrUnpinsOneNotReached) {
  const std::vector<RelayCase> cases{
      {std::nullopt, "https://a.relay/", "https://a.relay/", "LINK home relay https://a.relay/ (pinned for the next launch)"},
      {"https://a.relay/", "https://a.relay/", "https://a.relay/", ""},
      {"https://a.relay/", "https://b.relay/", "https://b.relay/", "LINK home relay https://b.relay/ (pinned for the next launch)"},
      {"https://a.relay/", std::nullopt, std::nullopt, "LINK pinned relay https://a.relay/ unreachable; all relays next launch"},
      {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    platform::testing::TempFolder folder{"relay-pin"};
    platform::ManualClock clock;
    auto standard = *platform::UserDefaults::openIn(folder.path(), "standard.test", clock);
    if (c.pinned) {
      ASSERT_TRUE(standard->set(*c.pinned, MacLinkService::homeRelayKey));
    }
    World world;
    world.homeRelay = c.home;
    FakeNode node(world, idOf(1));
    std::vector<std::string> lines;
    MacLinkService::rememberHomeRelay(node, c.pinned, *standard, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(standard->stringForKey(MacLinkService::homeRelayKey), c.stored) << c.pinned.value_or("-");
    EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
  }
}

TEST(MacLinkServiceTexts, BuildLogAndSessionTexts) {
  EXPECT_EQ(MacLinkService::serverBuild("1.4", "212"), "Tamsel 1.4 (212)");
  EXPECT_EQ(MacLinkService::serverBuild("1.4", std::nullopt), "Tamsel 1.4 (?)");
  EXPECT_EQ(MacLinkService::linkLogLine(1, "tamsel_link", "bind failed"), "TAMSELLINK WARN tamsel_link: bind failed");
  EXPECT_EQ(MacLinkService::linkLogLine(2, "tamsel_link", "slow"), "TAMSELLINK WARN tamsel_link: slow");
  EXPECT_EQ(MacLinkService::linkLogLine(3, "tamsel_link", "accepted remote=ab12"), "TAMSELLINK tamsel_link: accepted remote=ab12");
  EXPECT_EQ(MacLinkService::sessionSummary({.audioSeconds = 12.04, .finishSeconds = 0.3}), "12.0 s of audio, finished in 300 ms");
}

}  // namespace
}  // namespace tamsel::link
