// Distributed notifications between real processes over a private dbus-daemon.
#include "platform/session/distributed_notification_center_dbus.h"

#include <atomic>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/session/distributed_notification_center_recording.h"
#include "platform/session/tests/inbox.h"
#include "platform/session/tests/private_bus.h"
#include "platform/os/unique_fd.h"
#include "platform/testing/build_paths.h"

namespace tamsel::platform::session {
namespace {

using platform::testing::finishProgram;
using platform::testing::readLine;
using platform::testing::startProgram;
using testing::Inbox;
using testing::PrivateBus;

bool exitedCleanly(const platform::testing::Finished& finished) {
  return WIFEXITED(finished.status) && WEXITSTATUS(finished.status) == 0;
}

// A Unix socket listening at `path` that nobody serves; the caller owns the descriptor.
int listeningSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  EXPECT_EQ(::listen(fd, 4), 0);
  return fd;
}

class DistributedNotificationTest : public ::testing::Test {
 protected:
  PrivateBus bus_;
  DBusDistributedNotificationCenter center_{bus_.connect()};
  Inbox inbox_;
  std::vector<Notification> received_;

  void observe(const std::string& name) {
    auto token = center_.addObserver(name, inbox_.queue(), [this](const Notification& n) { received_.push_back(n); });
    ASSERT_TRUE(token.has_value());
  }
  // Starts a posting peer and returns once the bus has its post; the peer stays connected until
  // the test ends.
  void peerPosts(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), platform::testing::buildPath(TAMSEL_SESSION_PEER));
    posters_.push_back(startProgram(arguments, {}, true));
    ASSERT_EQ(readLine(posters_.back()), "posted");
  }
  void TearDown() override {
    for (auto& poster : posters_) EXPECT_TRUE(exitedCleanly(finishProgram(poster)));
  }
  std::vector<platform::testing::RunningProgram> posters_;
};

TEST_F(DistributedNotificationTest, AnotherProcessPostsWithUserInfo) {
  observe("org.tamsel.harness.dictate");
  peerPosts({"post", bus_.address(), "org.tamsel.harness.dictate", "requestID=r1", "wav=/tmp/a b.wav", "mode=",
             "text=ünïcode"});
  ASSERT_TRUE(inbox_.runNext());
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0], (Notification{"org.tamsel.harness.dictate",
                                        {{"requestID", "r1"}, {"wav", "/tmp/a b.wav"}, {"mode", ""}, {"text", "ünïcode"}}}));
}

TEST_F(DistributedNotificationTest, AnotherProcessObservesWhatWePost) {
  auto peer = startProgram({platform::testing::buildPath(TAMSEL_SESSION_PEER), "observe", bus_.address(), "org.tamsel.harness.done"});
  ASSERT_EQ(readLine(peer), "ready");
  center_.post("org.tamsel.harness.other", {{"requestID", "ignored"}});
  center_.post("org.tamsel.harness.done", {{"requestID", "r7"}, {"transcript", "hello world"}});
  EXPECT_EQ(readLine(peer), "org.tamsel.harness.done requestID=r7 transcript=hello world");
  EXPECT_TRUE(exitedCleanly(finishProgram(peer)));
}

TEST_F(DistributedNotificationTest, OurOwnPostsReachOurObserversToo) {
  observe("org.tamsel.harness.readiness-status");
  center_.post("org.tamsel.harness.readiness-status", {{"requestID", "r2"}, {"ready", "1"}});
  ASSERT_TRUE(inbox_.runNext());
  EXPECT_EQ(received_.at(0).userInfo.at("ready"), "1");
}

TEST_F(DistributedNotificationTest, DropsAPostFromAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the poster as another uid";
  observe("org.tamsel.harness.dictate");
  peerPosts({"post-as", "65534", bus_.address(), "org.tamsel.harness.dictate", "requestID=foreign"});
  // The bus had the foreign post before the marker's, hands them to us in that order, and answers
  // the two uid questions in the same order: the foreign post has been judged once the marker arrives.
  peerPosts({"post", bus_.address(), "org.tamsel.harness.dictate", "requestID=marker"});
  ASSERT_TRUE(inbox_.runNext());
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].userInfo.at("requestID"), "marker");
  EXPECT_EQ(inbox_.waiting(), 0u);
}

TEST_F(DistributedNotificationTest, PostsTheSignalThatDbusMonitorShows) {
  auto monitor = startProgram({"/usr/bin/dbus-monitor", "--address", bus_.address(),
                               std::string("type='signal',interface='") + DBusDistributedNotificationCenter::kInterface + "'"});
  // dbus-monitor is in place once the bus has told it that it lost its name to monitoring.
  for (std::string line = readLine(monitor); line.find("member=NameLost") == std::string::npos; line = readLine(monitor)) {
    ASSERT_FALSE(line.empty()) << "dbus-monitor ended";
  }
  readLine(monitor);  // the name it lost
  center_.post("org.tamsel.harness.readiness-request", {{"requestID", "r9"}});
  const std::string header = readLine(monitor);
  EXPECT_NE(header.find(std::string("path=") + DBusDistributedNotificationCenter::kObjectPath + "; interface=" +
                        DBusDistributedNotificationCenter::kInterface + "; member=" +
                        DBusDistributedNotificationCenter::kSignal),
            std::string::npos)
      << header;
  std::string body;
  for (int i = 0; i < 6; ++i) body += readLine(monitor) + "\n";
  EXPECT_EQ(body, "   string \"org.tamsel.harness.readiness-request\"\n   array [\n      dict entry(\n"
                  "         string \"requestID\"\n         string \"r9\"\n      )\n");
  platform::testing::stopProgram(monitor);
}

TEST_F(DistributedNotificationTest, RemovedObserversGetNothing) {
  int calls = 0;
  auto token = center_.addObserver("n", inbox_.queue(), [&](const Notification&) { ++calls; });
  ASSERT_TRUE(token);
  observe("n");
  center_.removeObserver(*token);
  center_.post("n", {});
  ASSERT_TRUE(inbox_.runNext());  // the remaining observer's delivery
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(inbox_.waiting(), 0u);
}

TEST(SessionBus, ConnectsToTheSessionBusTheEnvironmentNames) {
  PrivateBus bus;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  EXPECT_TRUE(SessionBus::connectToSession(Clock::monotonic(), std::chrono::seconds(30)));
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tamsel-bus", 1);
  EXPECT_FALSE(SessionBus::connectToSession(Clock::monotonic(), std::chrono::seconds(30)));
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  platform::testing::TempFolder runtime("runtime");
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);  // no "bus" socket in it
  EXPECT_FALSE(SessionBus::sessionAddress());
  EXPECT_FALSE(SessionBus::connectToSession(Clock::monotonic(), std::chrono::seconds(30)));
  // A systemd user session's bus socket.
  const std::string socket = (runtime.path() / "bus").string();
  UniqueFd listener(listeningSocket(socket));
  EXPECT_EQ(SessionBus::sessionAddress().value_or(""), "unix:path=" + socket);
}

TEST(DistributedNotificationsWithoutABus, PostAndObserveReturnAtOnce) {
  DBusDistributedNotificationCenter center(nullptr);
  center.post("org.tamsel.harness.done", {{"requestID", "r1"}});
  auto token = center.addObserver("org.tamsel.harness.done", [](std::function<void()>) {}, [](const Notification&) {});
  ASSERT_FALSE(token.has_value());
  EXPECT_NE(token.error().description().find("no session bus"), std::string::npos);
}

TEST(DistributedNotificationsWithoutABus, ABusThatNeverAnswersHoldsTheCallerOnlyUntilItsClockSaysSo) {
  platform::testing::TempFolder folder("bus");
  const std::string path = (folder.path() / "silent").string();
  UniqueFd listener(listeningSocket(path));  // connections are accepted by the kernel, never answered
  ManualClock clock;
  std::atomic<bool> returned = false;
  bool connected = true;
  std::thread caller([&] {
    connected = SessionBus::connect("unix:path=" + path, clock, std::chrono::seconds(5)).has_value();
    returned = true;
  });
  while (clock.pendingWakes() == 0) std::this_thread::yield();
  EXPECT_FALSE(returned);
  clock.advance(std::chrono::seconds(5));
  caller.join();
  EXPECT_FALSE(connected);
}

TEST(RecordingDistributedNotificationCenter, KeepsPostsAndDeliversLikeTheBus) {
  RecordingDistributedNotificationCenter center;
  Inbox inbox;
  std::vector<std::string> seen;
  ASSERT_TRUE(center.addObserver("org.tamsel.harness.dictate", inbox.queue(),
                                 [&](const Notification& n) { seen.push_back(n.userInfo.at("requestID")); }));
  center.post("org.tamsel.harness.dictate", {{"requestID", "own"}});
  center.receive({"org.tamsel.harness.dictate", {{"requestID", "from another process"}}});
  while (inbox.waiting() > 0) ASSERT_TRUE(inbox.runNext());
  EXPECT_EQ(seen, (std::vector<std::string>{"own", "from another process"}));
  EXPECT_EQ(center.posted().size(), 1u);

  RecordingDistributedNotificationCenter offline(false);
  offline.post("n", {});
  EXPECT_TRUE(offline.posted().empty());
  EXPECT_FALSE(offline.addObserver("n", inbox.queue(), [](const Notification&) {}).has_value());
}

}  // namespace
}  // namespace tamsel::platform::session
