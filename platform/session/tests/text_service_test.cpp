// The text service on a private bus: a call from another connection delivers its text before it is
// answered and succeeds, a second server of the name is refused (another service of the same
// connection shares it), and a call with nobody serving fails. A refusing service answers with its
// error and receives nothing; a wait for the name's release ends when its owner goes, or when the
// bound passes.
#include <future>

#include "platform/testing/eventually.h"

#include "platform/session/tests/private_bus.h"
#include "platform/session/text_service.h"

namespace tamsel::platform::session {
namespace {

const TextServiceName name{"org.tamsel.TestTextService", "/org/tamsel/Test", "org.tamsel.Vocabulary", "AddToVocabulary"};

TEST(TextServiceTest, ACallDeliversItsTextAndASecondServerIsRefused) {
  testing::PrivateBus bus;
  auto server = bus.connect();
  auto client = bus.connect();
  ASSERT_TRUE(server && client);
  std::promise<std::string> received;
  auto service = TextService::serve(server, name, [&received](std::string text) { received.set_value(std::move(text)); });
  ASSERT_TRUE(service) << service.error().description();

  const auto called = TextService::call(*client, name, "Dvořák, node.js");
  ASSERT_TRUE(called) << called.error().description();
  auto text = received.get_future();
  ASSERT_EQ(text.wait_for(std::chrono::seconds(0)), std::future_status::ready);  // handed on before the answer
  EXPECT_EQ(text.get(), "Dvořák, node.js");

  auto second = TextService::serve(client, name, [](std::string) {});
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().description().find("owned by another program"), std::string::npos);
  EXPECT_FALSE(TextService::call(*client, name, "\xff\xfe"));  // not UTF-8: refused before the bus

  // Another service of the same program shares the name on its own path.
  const TextServiceName links{name.busName, "/org/tamsel/Settings", "org.tamsel.Settings", "OpenURL"};
  std::promise<std::string> url;
  auto sibling = TextService::serve(server, links, [&url](std::string text) { url.set_value(std::move(text)); });
  ASSERT_TRUE(sibling) << sibling.error().description();
  ASSERT_TRUE(TextService::call(*client, links, "org.tamsel://settings"));
  auto delivered = url.get_future();
  ASSERT_EQ(delivered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(delivered.get(), "org.tamsel://settings");
}

TEST(TextServiceTest, ACallWithNobodyServingFails) {
  testing::PrivateBus bus;
  auto client = bus.connect();
  ASSERT_TRUE(client);
  EXPECT_FALSE(TextService::call(*client, name, "word"));
}

TEST(TextServiceTest, ARefusingServiceAnswersWithItsErrorAndAWaitEndsAtTheReleaseOrTheBound) {
  testing::PrivateBus bus;
  auto server = bus.connect();
  auto client = bus.connect();
  ASSERT_TRUE(server && client);
  bool received = false;  // on the bus thread; read after the call's answer
  auto service = TextService::serve(server, name, [&received](std::string) { received = true; });
  ASSERT_TRUE(service) << service.error().description();
  (*service)->refuse("org.tamsel.Quitting", "quitting");
  const auto called = TextService::call(*client, name, "word");
  ASSERT_FALSE(called);
  EXPECT_EQ(called.error().errorName, "org.tamsel.Quitting");
  EXPECT_FALSE(received);
  EXPECT_EQ(TextService::call(*client, {name.busName, "/org/tamsel/Nobody", name.interface, name.method}, "word")
                .error()
                .errorName,
            "org.freedesktop.DBus.Error.UnknownMethod");

  // Held, and never let go: the wait ends with the bound.
  ManualClock clock;
  auto held = std::async(std::launch::async, [&] { return TextService::waitForRelease(*client, name.busName, clock, std::chrono::seconds(10)); });
  ASSERT_TRUE(platform::testing::eventually([&] { return clock.pendingWakes() == 1; }));
  clock.advance(std::chrono::seconds(10));
  EXPECT_FALSE(held.get());

  // Let go while waited for: the wait ends without the clock moving.
  auto released = std::async(std::launch::async, [&] { return TextService::waitForRelease(*client, name.busName, clock, std::chrono::seconds(10)); });
  ASSERT_TRUE(platform::testing::eventually([&] { return clock.pendingWakes() == 1; }));
  service->reset();
  server.reset();
  ASSERT_EQ(released.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(released.get());
  // Nobody holds it: at once.
  EXPECT_TRUE(TextService::waitForRelease(*client, name.busName, clock, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace tamsel::platform::session
