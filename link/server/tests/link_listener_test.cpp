// The listener end to end: a phone in another process dials our node and speaks the protocol over
// QUIC on loopback; the server welcomes it as a device when its id is trusted, refuses it when not,
// and the node refuses a peer that is not on its allowlist before any stream is served.
#include "link/server/link_listener.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "link/quic/tests/node_test_support.h"
#include "link/server/tests/server_fixture.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"

namespace tamsel::link {
namespace {

namespace programs = platform::testing;

struct ListenerRig {
  ListenerRig() {
    node = testing::boundNode(TamselLinkBindOptions::accept);
    ticket = testing::loopbackTicket(*node);
    harness.reports->trusted = [trusted = trusted](const EndpointID& id) { return trusted->contains(id); };
    listener = std::make_unique<TamselLinkListener>(node, harness.server);
    listener->start();
    listener->start();
    EXPECT_TRUE(harness.log.waitFor("LINK listening id=" + node->id().shortText()));
  }
  ~ListenerRig() {
    listener->stop();
    // One accept thread for two starts, and it has ended.
    EXPECT_EQ(harness.log.count("LINK listening"), 1u);
    EXPECT_EQ(harness.log.count("LINK accept loop ended"), 1u);
  }

  // A phone process with a fresh secret; `allowlisted` and `trusted` decide who lets it in.
  std::vector<std::string> phone(bool allowlisted, bool isTrusted, int exitCode = 0) {
    const auto secret = testing::randomSecret();
    const EndpointID id = *endpointIDOfSecret(secret);
    if (allowlisted) node->setAllowlist({id});
    if (isTrusted) trusted->insert(id);
    auto peer = programs::startProgram(
        programs::tiedToThisProcess({platform::testing::buildPath(TAMSEL_LINK_NODE_TEST_PEER), EndpointID::fromBytes(secret)->hex(), ticket}));
    std::vector<std::string> lines;
    for (std::string line = programs::readLine(peer); !line.empty(); line = programs::readLine(peer)) lines.push_back(line);
    EXPECT_EQ(programs::finishProgram(peer).status, exitCode << 8) << ::testing::PrintToString(lines);
    phoneID = id;
    return lines;
  }

  testing::ServerHarness harness;
  // Read by the server's admission on its threads: the phone's process is no ordering TSan can see.
  struct Trusted {
    void insert(const EndpointID& id) {
      std::lock_guard guard(lock);
      ids.insert(id);
    }
    bool contains(const EndpointID& id) {
      std::lock_guard guard(lock);
      return ids.contains(id);
    }
    std::mutex lock;
    std::set<EndpointID> ids;
  };
  std::shared_ptr<Trusted> trusted = std::make_shared<Trusted>();
  std::shared_ptr<TamselLinkNode> node;
  std::string ticket;
  std::unique_ptr<TamselLinkListener> listener;
  std::optional<EndpointID> phoneID;
};

TEST(LinkListenerTest, ATrustedPhoneInAnotherProcessDictatesOverTheLink) {
  ListenerRig rig;
  const auto lines = rig.phone(true, true);
  // The fake engine answers one more word per feed; how the sender cuts the tone into feeds varies.
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "welcome transcription");
  EXPECT_TRUE(lines[1].starts_with("final w1") && lines[1].ends_with(".")) << lines[1];
  EXPECT_EQ(lines[2], "done");
  auto session = rig.harness.engine->session(0);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->samplesFed, 24000u);
  EXPECT_TRUE(session->finished);
  ASSERT_TRUE(rig.harness.log.waitFor("LINK " + rig.phoneID->shortText() + " welcome level=transcription name=Phone test"));
  EXPECT_TRUE(rig.harness.log.find("via=tamsel-link direct "));

  std::lock_guard guard(rig.harness.eventsLock);
  const auto opened = std::ranges::find_if(rig.harness.events, [](const MacLinkEvent& event) {
    return std::holds_alternative<MacLinkEvent::LinkOpened>(event.value);
  });
  ASSERT_NE(opened, rig.harness.events.end());
  const auto& link = std::get<MacLinkEvent::LinkOpened>(opened->value);
  EXPECT_EQ(link.endpoint, *rig.phoneID);
  EXPECT_EQ(link.deviceName, "Phone test");
  EXPECT_TRUE(link.path.starts_with("tamsel-link direct ")) << link.path;
}

TEST(LinkListenerTest, AnUntrustedPhoneIsRefusedByTheServer) {
  ListenerRig rig;
  EXPECT_EQ(rig.phone(true, false),
            std::vector<std::string>{"refused notAuthorized This device is not on this computer's sync account"});
  EXPECT_EQ(rig.harness.engine->session(0), nullptr);
}

TEST(LinkListenerTest, APhoneOffTheAllowlistNeverReachesTheServer) {
  ListenerRig rig;
  const auto lines = rig.phone(false, true, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("failed ") && lines[0].find("This phone isn't paired with that computer") != std::string::npos)
      << lines[0];
  EXPECT_TRUE(testing::LinkLogRecord::shared().waitFor("rejecting unpaired peer").size() > 0);
  EXPECT_FALSE(rig.harness.log.find("welcome"));
  EXPECT_FALSE(rig.harness.log.find("hello"));
}

}  // namespace
}  // namespace tamsel::link
