// The text service on a private bus: a call from another connection delivers its text and succeeds,
// a second server of the name is refused (another service of the same connection shares it), and a
// call with nobody serving fails.
#include <future>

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
  ASSERT_EQ(text.wait_for(std::chrono::seconds(30)), std::future_status::ready);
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

}  // namespace
}  // namespace tamsel::platform::session
