#include "link/client/local_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "link/client/local_socket.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::link {
namespace {

TEST(LocalLinkTest, IdPrefixPrefersTheBundleThenTheEnvironment) {
  EXPECT_EQ(LocalLink::idPrefixFrom(std::string("com.example"), "org.env"), "com.example");
  EXPECT_EQ(LocalLink::idPrefixFrom(std::nullopt, "org.env"), "org.env");
  EXPECT_EQ(LocalLink::idPrefixFrom(std::nullopt, ""), "");  // set: used unchanged
  EXPECT_EQ(LocalLink::idPrefixFrom(std::nullopt, nullptr), "org.tamsel");
}

TEST(LocalLinkTest, TheTwoSocketsLiveInDistinctRuntimeFolders) {
  platform::testing::TempFolder runtime("link-runtime");
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  const auto link = LocalLink::socketPath();
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->ends_with("/tamsel-link.sock"));
  EXPECT_EQ(LocalLink::appsSocketPath(), (runtime.path() / "tamsel" / LocalLink::idPrefix() / "tamsel.sock").string());
  EXPECT_NE(std::filesystem::path(*link).parent_path(), std::filesystem::path(LocalLink::appsSocketDirectory()));
  EXPECT_EQ(LocalLink::appGroup(), LocalLink::teamIdentifier() + ".group." + LocalLink::idPrefix());
}

TEST(LocalLinkTest, PathsAndClosedConnections) {
  const std::string longest = "/tmp/" + std::string(102, 'x');  // 107 bytes: the most sockaddr_un holds
  EXPECT_EQ(connectLocal(longest + "y").error().description(), "socket path too long: " + longest + "y");
  EXPECT_EQ(connectLocal(std::nullopt).error().description(), "the Tamsel app group container is unavailable");
  EXPECT_EQ(connectLocal(longest).error().kind, LocalLinkError::Kind::system);  // fits, but nobody listens

  auto pair = *LocalSocketConnection::pair();
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  ASSERT_TRUE(pair.first->write(bytes));
  pair.first->finish();
  EXPECT_EQ(*pair.second->read(16), bytes);
  EXPECT_TRUE(pair.second->read(16)->empty());  // the end, while the other side can still read
  ASSERT_TRUE(pair.second->write(bytes));
  EXPECT_EQ(*pair.first->read(16), bytes);
  pair.first->close();
  pair.first->close();
  EXPECT_TRUE(pair.first->read(16)->empty());
  EXPECT_EQ(pair.first->write(bytes).error().description(), "write failed: Broken pipe");
  pair.first.reset();
  // The peer has vanished: an error, not SIGPIPE.
  EXPECT_FALSE(pair.second->write(std::vector<std::uint8_t>(1 << 20, 0)));
}

TEST(LocalLinkTest, AClientChecksTheListener) {
  platform::testing::TempFolder folder("link-connect");
  const std::string path = (folder.path() / "tamsel-link.sock").string();
  // The accept thread is detached: the test waits for its loop to end, or a connection it still
  // checks would outlive the program's statics.
  std::promise<void> loopEnded;
  auto listener = std::make_shared<LocalSocketListener>(
      path, platform::Installation::current(), [](std::shared_ptr<LocalSocketConnection>, LocalPeerIdentity) {},
      [&loopEnded](const std::string& line) {
        if (line.starts_with("LOCAL accept loop ended")) loopEnded.set_value();
      },
      platform::Clock::monotonic());
  ASSERT_TRUE(listener->start());
  // This test program is the listener, and its manifest is this one.
  auto own = connectLocal(path, LocalRequirement::program(TAMSEL_TEST_IDENTIFIER));
  ASSERT_TRUE(own) << own.error().description();
  EXPECT_EQ(own.value()->peer()->signingIdentifier, TAMSEL_TEST_IDENTIFIER);
  EXPECT_EQ(own.value()->label(), "local tamsel-link.sock");
  auto other = connectLocal(path, LocalRequirement::program("org.tamsel.Elsewhere"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, LocalLinkError::Kind::peerRejected);
  EXPECT_TRUE(other.error().description().starts_with("peer rejected: pid ")) << other.error().description();
  listener->stop();
  EXPECT_EQ(loopEnded.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace tamsel::link
