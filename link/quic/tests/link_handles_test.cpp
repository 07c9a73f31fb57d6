// The handle objects over the real link library: conversions, error mapping, a dialled stream both
// ways, the allowlist, and a node closed under a blocked accept().
#include "link/quic/link_handles.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "link/quic/tests/node_test_support.h"

namespace tamsel::link {
namespace {

using namespace std::chrono_literals;
using testing::boundNode;
using testing::loopbackTicket;

TEST(LinkHandlesTest, DurationsBecomeClampedMilliseconds) {
  const std::vector<std::pair<std::chrono::nanoseconds, std::uint32_t>> cases = {
      {-1s, 0},
      {-1ns, 0},
      {1500us, 1},
      {std::chrono::days(10), 864'000'000},
      {std::chrono::days(100), 4'294'967'295},
      {std::chrono::nanoseconds::zero(), 0},
  };
  for (const auto& [duration, milliseconds] : cases) EXPECT_EQ(linkMilliseconds(duration), milliseconds) << duration.count();
}

// A string the library owns: its text for a read of no link.
char* libraryText() {
  std::uint8_t byte = 0;
  char* text = nullptr;
  tamsel_link_link_read(nullptr, &byte, 1, &text);
  return text;
}

TEST(LinkHandlesTest, StatusesMapToTheirErrorsAndTexts) {
  struct Case {
    std::int32_t status;
    bool libraryGaveText;
    TamselLinkError expected;
    std::string description;
  };
  const std::vector<Case> cases = {
      {-2, true, TamselLinkError::notPaired("null link"), "This phone isn't paired with that computer"},
      {-3, false, TamselLinkError::timedOut("dial failed"), "Timed out: dial failed"},
      {-3, true, TamselLinkError::timedOut("null link"), "Timed out: null link"},
      {-1, true, TamselLinkError::failed("null link"), "null link"},
      {-1, false, TamselLinkError::failed("dial failed"), "dial failed"},
  };
  for (const Case& c : cases) {
    const TamselLinkError error = linkError(c.status, c.libraryGaveText ? libraryText() : nullptr, "dial failed");
    EXPECT_EQ(error, c.expected) << c.status;
    EXPECT_EQ(error.description(), c.description);
  }
}

TEST(LinkHandlesTest, ASecretOfAnotherLengthMakesNoNode) {
  const std::array<std::uint8_t, 31> secret{};
  const auto node = TamselLinkNode::bind(secret, {}, 0, std::nullopt);
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error(), TamselLinkError::failed("secret key must be 32 bytes"));
  EXPECT_FALSE(endpointIDOfSecret(secret));
}

TEST(LinkHandlesTest, EndpointIdsOfTheSecretAndTheTicketAreTheNodes) {
  testing::LinkLogRecord::shared();
  const auto secret = testing::randomSecret();
  auto node = TamselLinkNode::bind(secret, TamselLinkBindOptions::of({TamselLinkBindOptions::noRelay}), 0, std::nullopt);
  ASSERT_TRUE(node);
  EXPECT_EQ(endpointIDOfSecret(secret), (*node)->id());
  EXPECT_EQ(endpointIDOfTicket(loopbackTicket(**node)), (*node)->id());
  const auto bad = endpointIDOfTicket("tamsellink:1234");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, TamselLinkError::Kind::failed);
  EXPECT_FALSE(bad.error().message.empty());
  EXPECT_EQ((*node)->homeRelay(), std::nullopt);
}

TEST(LinkHandlesTest, ADialledStreamCarriesBytesBothWaysAndFinishes) {
  auto server = boundNode(TamselLinkBindOptions::accept), client = boundNode(0);
  server->setAllowlist({client->id()});
  auto accepted = std::async(std::launch::async, [&] { return server->accept(); });
  auto dialled = client->dial(loopbackTicket(*server), 5s);
  ASSERT_TRUE(dialled) << dialled.error().description();
  auto& out = **dialled;
  const std::vector<std::uint8_t> hello = {'h', 'e', 'l', 'l', 'o'};
  ASSERT_TRUE(out.write(hello));
  auto in = accepted.get();
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->remoteID(), client->id());
  EXPECT_TRUE(in->allowlisted());
  EXPECT_EQ(out.remoteID(), server->id());
  EXPECT_TRUE(out.allowlisted());  // opened by this side

  std::vector<std::uint8_t> got;
  while (got.size() < hello.size()) {
    auto read = in->read(2);
    ASSERT_TRUE(read && !read->empty());
    EXPECT_LE(read->size(), 2u);
    got.insert(got.end(), read->begin(), read->end());
  }
  EXPECT_EQ(got, hello);
  const auto empty = in->read(0);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "empty read buffer");

  out.finish();
  EXPECT_EQ(in->read(64), std::vector<std::uint8_t>());  // the end of the dialler's side
  ASSERT_TRUE(in->write(hello));                         // while the other direction goes on
  EXPECT_EQ(out.read(64), hello);
  EXPECT_TRUE(out.label().starts_with("tamsel-link direct ")) << out.label();
  EXPECT_TRUE(out.rtt().has_value());
}

TEST(LinkHandlesTest, ConnectionsOpenStreamsAndReportTheirClose) {
  auto server = boundNode(TamselLinkBindOptions::accept), client = boundNode(0);
  server->setAllowlist({client->id()});
  auto connection = client->connect(loopbackTicket(*server), 5s);
  ASSERT_TRUE(connection) << connection.error().description();
  EXPECT_EQ((*connection)->remoteID(), server->id());
  EXPECT_FALSE((*connection)->isClosed());
  auto stream = (*connection)->open(5s);
  ASSERT_TRUE(stream) << stream.error().description();
  EXPECT_TRUE((*connection)->path().starts_with("direct ")) << (*connection)->path();
  server->close();
  const auto reason = (*connection)->waitClosed(5s);
  ASSERT_TRUE(reason);
  EXPECT_TRUE((*connection)->isClosed());
}

TEST(LinkHandlesTest, AnEmptyAllowlistRefusesThePeerAsNotPaired) {
  auto server = boundNode(TamselLinkBindOptions::accept), client = boundNode(0);
  const std::string ticket = loopbackTicket(*server);
  server->setAllowlist({client->id()});
  auto admitted = client->dial(ticket, 5s);
  ASSERT_TRUE(admitted) << admitted.error().description();
  ASSERT_TRUE((*admitted)->write(std::vector<std::uint8_t>{1}));  // a stream shows once it carries data
  EXPECT_NE(server->accept(), nullptr);
  admitted->reset();  // closes its connection: the next dial makes a new one
  server->setAllowlist({});
  // The refusal follows the handshake: the connection is made, then closed with 403.
  auto refused = client->connect(ticket, 5s);
  ASSERT_TRUE(refused) << refused.error().description();
  EXPECT_EQ((*refused)->waitClosed(5s), TamselLinkError::notPaired("not paired with this computer"));
  const auto opened = (*refused)->open(1s);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().description(), "This phone isn't paired with that computer");
}

TEST(LinkHandlesTest, ClosingTheNodeEndsABlockedAccept) {
  auto server = boundNode(TamselLinkBindOptions::accept);
  std::promise<bool> entered;
  auto accepted = std::async(std::launch::async, [&] {
    entered.set_value(true);
    return server->accept();
  });
  entered.get_future().wait();
  server->close();
  EXPECT_EQ(accepted.get(), nullptr);
  EXPECT_EQ(server->accept(), nullptr);
}

}  // namespace
}  // namespace tamsel::link
