// The link client against a stand-in application end on a private socket, with retries on a manual
// clock: connect, welcome, loss and reconnect after 1.5 s, a silent application (no welcome) logged
// once with retries 10 s apart, a refused peer, and the shutdown's stop.
#include "input-method/app_client_factory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "input-method/tests/log_recorder.h"
#include "platform/os/unix_socket.h"
#include "platform/testing/temp_folder.h"
#include "platform/os/clock.h"
#include "protocol/links/input_link_server_connection.h"
#include "platform/testing/eventually.h"

namespace tamsel::input_method {
namespace {

using namespace std::chrono_literals;
using protocol::InputLinkServerConnection;

// The application's end: welcomes every input method, or accepts and stays silent.
class StandInApp {
 public:
  StandInApp(const std::string& path, bool welcome) {
    auto listener = platform::tamselSocketListener(path, 4, [this, welcome](int fd) {
      std::lock_guard guard(lock_);
      ++accepted_;
      if (!welcome) {
        silent_.push_back(fd);
        return;
      }
      connections_.push_back(InputLinkServerConnection::make(
          fd, "Tamsel", "9.9 (9) abcdefabc", nullptr, nullptr, nullptr,
          // A closed connection's reader may still deliver after the stand-in is gone: it writes
          // to a record it shares, never to the stand-in.
          [received = received_](InputLinkServerConnection&, const protocol::InputToTamsel& message) {
            std::lock_guard guard(received->lock);
            received->names.push_back(std::string(message.name()));
          },
          nullptr, platform::Clock::monotonic()));
    });
    EXPECT_TRUE(listener);
    listener_ = *listener;
  }
  ~StandInApp() { stop(); }
  void dropConnections() {
    std::lock_guard guard(lock_);
    for (auto& connection : connections_) connection->close();
    for (int fd : silent_) ::close(fd);
    silent_.clear();
  }
  void stop() {
    if (listener_) listener_->close();
    listener_.reset();
    dropConnections();
  }
  int accepted() const {
    std::lock_guard guard(lock_);
    return accepted_;
  }
  std::vector<std::string> received() const {
    std::lock_guard guard(received_->lock);
    return received_->names;
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<platform::TamselSocketListener> listener_;
  std::vector<std::shared_ptr<InputLinkServerConnection>> connections_;
  std::vector<int> silent_;
  struct Received {
    std::mutex lock;
    std::vector<std::string> names;
  };
  std::shared_ptr<Received> received_ = std::make_shared<Received>();
  int accepted_ = 0;
};

class AppClientFactoryTest : public ::testing::Test {
 protected:
  std::shared_ptr<AppClientFactory> makeClient() {
    AppClientFactory::Environment environment{
        .socketPath = [this] { return std::optional<std::string>(socket); },
        .peerStatus = [this](int) { return peerStatus.load(); },
        .peerIdentifier = "org.tamsel",
        .buildDescription = "1.0 (1) 123456789",
        .declaredProtocol = "3",
        .background = [](std::function<void()> work) { work(); },
        .log = log.sink()};
    AppClientFactory::Dispatch dispatch{
        .welcomed = [this](AppClientFactory::Send send) {
          ++welcomes;
          send(protocol::InputToTamsel{protocol::InputToTamsel::Attach{}});
        },
        .handle = nullptr,
        .disconnected = [this] { ++disconnects; }};
    return AppClientFactory::make(std::move(environment), std::move(dispatch), clock);
  }

  // The shutdown's stop. A connected client's close arrives on the link's reader thread, which then
  // logs the loss and tells the dispatch: wait for that, so that no link thread still writes to this
  // fixture's log when the test ends.
  void stopAndSettle(AppClientFactory& client) {
    const bool connected = client.isConnected();
    const int before = disconnects;
    client.stop();
    if (connected) {
      ASSERT_TRUE(eventually([&] { return disconnects == before + 1; }));
    }
  }

  // The client schedules its retry just after it logs the loss, on the link's thread.
  bool retryPending() const { return clock.pendingWakes() > 0; }
  static bool eventually(const std::function<bool()>& condition) { return platform::testing::eventually(condition, 10s); }

  platform::testing::TempFolder folder{"app-client"};
  std::string socket = (folder.path() / "tamsel.sock").string();
  platform::ManualClock clock;
  testing::LogRecorder log;
  std::atomic<std::int32_t> peerStatus{0};
  std::atomic<int> welcomes{0};
  std::atomic<int> disconnects{0};
};

TEST_F(AppClientFactoryTest, ConnectsIsWelcomedAndReconnectsAfterLoss) {
  auto client = makeClient();
  client->start();
  client->start();  // a second start makes no second attempt
  EXPECT_FALSE(client->isConnected());
  EXPECT_EQ(clock.pendingWakes(), 1u);
  EXPECT_EQ(log.count("TamselInputProtocol"), 0u);
  client->send(protocol::InputToTamsel{protocol::InputToTamsel::ClientActivated{}});  // dropped: no link
  EXPECT_FALSE(client->imeGoingAway("SIGTERM", 1500, 0.3));

  StandInApp app(socket, true);
  clock.advance(1400ms);
  EXPECT_EQ(app.accepted(), 0);
  clock.advance(100ms);
  ASSERT_TRUE(log.waitFor("APPCLIENT: welcomed by Tamsel (Tamsel 9.9 (9) abcdefabc) at level input, protocol v3"));
  EXPECT_EQ(log.count("APPCLIENT: connected to app socket; hello sent (1.0 (1) 123456789)"), 1u);
  EXPECT_TRUE(eventually([&] { return welcomes == 1; }));

  const std::size_t wakesBeforeLoss = clock.pendingWakes();  // the welcome timer's stays until its deadline
  app.dropConnections();
  ASSERT_TRUE(log.waitFor("APPCLIENT: disconnected — ending dictation, reconnecting"));
  // The line comes first; the hand-over and the retry's arming follow it on the link's thread.
  EXPECT_TRUE(eventually([&] { return disconnects == 1; }));
  ASSERT_TRUE(eventually([&] { return clock.pendingWakes() > wakesBeforeLoss; }));
  clock.advance(1499ms);
  EXPECT_EQ(app.accepted(), 1);
  clock.advance(1ms);
  ASSERT_TRUE(log.waitFor("APPCLIENT: welcomed by", 2));
  EXPECT_TRUE(eventually([&] { return welcomes == 2; }));  // the hand-over follows the line
  EXPECT_EQ(app.accepted(), 2);
  EXPECT_TRUE(client->imeGoingAway("SIGTERM", 1500, 1.0));

  stopAndSettle(*client);
  EXPECT_EQ(log.count("APPCLIENT: disconnected"), 2u);
  clock.advance(10s);
  EXPECT_EQ(app.accepted(), 2);  // stopped: no reconnect
  EXPECT_FALSE(client->isConnected());
}

TEST_F(AppClientFactoryTest, SilentApplicationIsLoggedOnceAndRetriedEveryTenSeconds) {
  StandInApp app(socket, false);
  auto client = makeClient();
  client->start();
  ASSERT_TRUE(eventually([&] { return app.accepted() == 1; }));
  clock.advance(5s);  // the welcome time-out
  const std::string line =
      "APPCLIENT: TAMSEL INCOMPATIBLE: no welcome from Tamsel within 5 s (an Tamsel from before the protocol ignores "
      "the hello). This Tamsel Input is 1.0 (1) 123456789, protocol v1–v3; no dictation until both run matching builds";
  ASSERT_TRUE(log.waitFor(line));
  ASSERT_TRUE(log.waitFor("APPCLIENT: disconnected"));
  ASSERT_TRUE(eventually([&] { return retryPending(); }));
  EXPECT_EQ(log.count("Retrying every 10.0 seconds."), 1u);
  clock.advance(9999ms);
  EXPECT_EQ(app.accepted(), 1);
  clock.advance(1ms);
  ASSERT_TRUE(eventually([&] { return app.accepted() == 2; }));
  clock.advance(5s);
  ASSERT_TRUE(log.waitFor("APPCLIENT: disconnected", 2));
  ASSERT_TRUE(eventually([&] { return retryPending(); }));
  EXPECT_EQ(log.count("TAMSEL INCOMPATIBLE"), 1u);  // the same description is not logged again
  // Still incompatible: a plain connect failure waits 10 s as well.
  app.stop();
  clock.advance(10s);
  StandInApp welcoming(socket, true);
  clock.advance(1500ms);
  EXPECT_EQ(welcoming.accepted(), 0);
  clock.advance(8500ms);
  ASSERT_TRUE(log.waitFor("APPCLIENT: welcomed by"));
  EXPECT_TRUE(eventually([&] { return welcomes == 1; }));
  EXPECT_EQ(welcoming.accepted(), 1);
  stopAndSettle(*client);
}

TEST_F(AppClientFactoryTest, RefusedPeerIsLoggedOnEveryAttemptAndNeverConnected) {
  StandInApp app(socket, true);
  peerStatus = -67050;
  auto client = makeClient();
  client->start();
  EXPECT_EQ(log.count("APPCLIENT: peer is not org.tamsel signed by our team (OSStatus -67050); refusing"), 1u);
  clock.advance(1500ms);
  EXPECT_EQ(log.count("APPCLIENT: peer is not org.tamsel"), 2u);
  EXPECT_FALSE(client->isConnected());
  EXPECT_EQ(welcomes, 0);
  peerStatus = 0;
  clock.advance(1500ms);
  ASSERT_TRUE(log.waitFor("APPCLIENT: welcomed by"));
  EXPECT_TRUE(eventually([&] { return welcomes == 1; }));
  stopAndSettle(*client);
}

TEST_F(AppClientFactoryTest, DeclaredProtocolThatDiffersAddsOneLine) {
  AppClientFactory::Environment environment{.socketPath = [] { return std::optional<std::string>(); },
                                            .peerStatus = [](int) { return 0; },
                                            .peerIdentifier = "org.tamsel",
                                            .buildDescription = "b",
                                            .declaredProtocol = std::nullopt,
                                            .background = [](std::function<void()> work) { work(); },
                                            .log = log.sink()};
  auto client = AppClientFactory::make(std::move(environment), {}, clock);
  client->start();
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("APPCLIENT: Info.plist TamselInputProtocol=missing but this build speaks v3"));
  client->stop();
}

}  // namespace
}  // namespace tamsel::input_method
