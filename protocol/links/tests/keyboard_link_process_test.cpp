// Both ends of the keyboard link in two processes over a real socket: this test program and the
// peer program, both programs of the build's installation. Copies of the peer elsewhere are not.
#include <atomic>
#include <future>
#include <random>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/testing/build_paths.h"
#include "protocol/links/keyboard_link_client.h"
#include "protocol/links/keyboard_link_server.h"
#include "protocol/links/tests/keyboard_link_test_support.h"

namespace tamsel::protocol {
namespace {

namespace fs = std::filesystem;
using testing::Peer;
using testing::Queue;

KeyboardStatus devListeningStatus() {
  KeyboardStatus status;
  status.state = KeyboardDictationState::listening;
  status.engine = KeyboardEngine::dev;
  status.armed = true;
  status.session = true;
  return status;
}

class KeyboardLinkProcesses : public testing::KeyboardLinkTest {
 protected:
  std::shared_ptr<KeyboardLinkServer> makeServer() {
    auto server = KeyboardLinkServer::make(
        [path = socket_] { return std::optional<std::string>(path); }, "1.0 (1) app", testing::sinkInto(serverLog_),
        platform::SerialQueue("keyboard-process-test"), platform::Clock::monotonic(), KeyboardLinkEnvironment{});
    server->setOnCommand([commands = commands_](KeyboardCommand command) {
      commands->push(command);
      return true;
    });
    server->setOnSettings([settings = settings_](const KeyboardSettings& value) { settings->push(value); });
    return server;
  }
  std::shared_ptr<KeyboardLinkClient> makeClient(std::int64_t instance) {
    auto client = KeyboardLinkClient::make(instance, socket_, "1.0 (1) keyboard", 30.0, 0.05, testing::sinkInto(log_),
                                           platform::SerialQueue("keyboard-process-test"), platform::Clock::monotonic(),
                                           KeyboardLinkEnvironment{});
    std::weak_ptr<KeyboardLinkClient> weak = client;
    client->setOnTranscript([weak, routes = routes_] {
      if (auto self = weak.lock()) routes->push(self->route());
    });
    return client;
  }
  // The peer program copied out of the installation.
  fs::path strayPeer() {
    const fs::path elsewhere = folder_ / "elsewhere";
    fs::create_directories(elsewhere);
    chmod(elsewhere.c_str(), 0755);
    const fs::path copy = elsewhere / fs::path(platform::testing::buildPath(TAMSEL_KEYBOARD_PEER)).filename();
    fs::copy_file(platform::testing::buildPath(TAMSEL_KEYBOARD_PEER), copy);
    return copy;
  }

  std::shared_ptr<testing::Lines> serverLog_ = std::make_shared<testing::Lines>();  // the server here
  std::shared_ptr<testing::Lines> log_ = std::make_shared<testing::Lines>();        // the clients here
  std::shared_ptr<Queue<KeyboardCommand>> commands_ = std::make_shared<Queue<KeyboardCommand>>();
  std::shared_ptr<Queue<KeyboardSettings>> settings_ = std::make_shared<Queue<KeyboardSettings>>();
  std::shared_ptr<Queue<std::optional<KeyboardRoute>>> routes_ =
      std::make_shared<Queue<std::optional<KeyboardRoute>>>();
};

TEST_F(KeyboardLinkProcesses, AKeyboardProcessFollowsAndDrivesTheApplicationsDictation) {
  auto server = makeServer();
  server->publish(KeyboardSettings{false, "dark", true});
  server->start("launch");
  Peer keyboard({platform::testing::buildPath(TAMSEL_KEYBOARD_PEER), "keyboard", socket_, "30"});
  ASSERT_TRUE(keyboard.lines.find("log kbd#1 welcomed by Tamsel 1.0 (1) app v3 in")) << keyboard.lines.dump();
  EXPECT_TRUE(keyboard.lines.find("settings false dark true"));
  ASSERT_TRUE(serverLog_->find("#1 keyboard welcomed: Tamsel Keyboard 1.0 (1) keyboard v3; replayed settings"))
      << serverLog_->dump();
  EXPECT_TRUE(keyboard.lines.find("status none openTamsel"));  // usable, no status yet

  // The route, its live text and its final text, each acknowledged.
  server->startRoute(12);
  auto started = serverLog_->find(" start \u2192 1 keyboard(s)");  // "route 12 <id> start → ..."
  ASSERT_TRUE(started && started->starts_with("route 12 ")) << serverLog_->dump();
  const std::string shortID = started->substr(9, 8);
  EXPECT_TRUE(keyboard.lines.find("transcript 12 " + shortID)) << keyboard.lines.dump();
  EXPECT_TRUE(serverLog_->find("#1 route 12 bound=field")) << serverLog_->dump();
  server->update("Hello", 0);
  server->update("Hello world", 5);
  EXPECT_TRUE(keyboard.lines.find(" live Hello world"));
  server->finish("Hello world.");
  EXPECT_TRUE(keyboard.lines.find(" ended Hello world."));
  EXPECT_TRUE(serverLog_->find(" accepted"));  // "#1 final <operation> accepted"

  // A fresh status lets the keyboard signal; its latency is measured on the shared clock.
  server->publish(devListeningStatus());
  EXPECT_TRUE(keyboard.lines.find("status listening signal"));
  EXPECT_TRUE(
      keyboard.lines.find("log kbd#1 status listening engine=dev live=false armed=true session=true final=0; "
                          "status latency app\u2192kbd n=1 p50="));

  // Commands and settings from the keyboard reach the host.
  keyboard.command("command start");
  EXPECT_TRUE(keyboard.lines.find("sent start true"));
  EXPECT_EQ(commands_->next(), KeyboardCommand::start);
  EXPECT_TRUE(keyboard.lines.find("log kbd#1 command req=1 handled"));
  keyboard.command("settings true light");
  EXPECT_EQ(settings_->next(), (KeyboardSettings{true, "light", std::nullopt}));
  keyboard.command("route");
  EXPECT_TRUE(keyboard.lines.find("route 12 ")) << keyboard.lines.dump();

  // The application goes away and comes back: the keyboard is brought up to date and sends its
  // own settings again.
  server->stop();
  EXPECT_TRUE(keyboard.lines.find("log kbd#1 closed by the app: Tamsel not reachable"));
  EXPECT_TRUE(keyboard.lines.find("status none openTamsel"));
  server->start("again");
  EXPECT_TRUE(
      serverLog_->find("keyboard welcomed: Tamsel Keyboard 1.0 (1) keyboard v3; replayed settings route=12 ended "
                       "final status=listening"))
      << serverLog_->dump();
  EXPECT_EQ(settings_->next(), (KeyboardSettings{true, "light", std::nullopt}));
  EXPECT_TRUE(keyboard.lines.find(" ended Hello world."));
}

TEST_F(KeyboardLinkProcesses, AKeyboardHereFollowsAnApplicationProcess) {
  Peer application({platform::testing::buildPath(TAMSEL_KEYBOARD_PEER), "server", socket_});
  application.command("start launch");
  auto client = makeClient(4);
  client->start();
  ASSERT_TRUE(log_->find("kbd#4 welcomed by Tamsel 1.0 (1) app v3")) << log_->dump();

  application.command("route 5");
  auto route = routes_->next();
  ASSERT_TRUE(route && *route);
  EXPECT_EQ((*route)->seq, 5);
  EXPECT_TRUE((*route)->live);
  EXPECT_TRUE(application.lines.find("log #1 route 5 bound=field"));

  // An older route is refused, and so are its text and final text.
  application.command("route 3");
  EXPECT_TRUE(log_->find(" dictating REFUSED (older than the current route)"));
  EXPECT_TRUE(application.lines.find("log #1 route 3 bound=<none>"));
  application.command("update 0 hello");
  EXPECT_TRUE(log_->find("(not the current live route; 1 so far)"));
  application.command("finish hello.");
  EXPECT_TRUE(log_->find("chars=6 rejected (not the current route)"));
  EXPECT_TRUE(application.lines.find(" rejected"));
  EXPECT_EQ((*client->route()).seq, 5);

  application.command("route 6");
  application.command("update 2 hi there");
  for (;;) {
    auto next = routes_->next();
    ASSERT_TRUE(next && *next);
    if ((*next)->text == "hi there") break;
  }
  application.command("status listening true true");
  EXPECT_TRUE(log_->find("kbd#4 status listening"));
  EXPECT_EQ(client->dictateAction(), KeyboardDictateAction::signal);
  EXPECT_TRUE(client->send(KeyboardCommand::stop));
  EXPECT_TRUE(application.lines.find("command stop"));
  EXPECT_TRUE(log_->find("kbd#4 command req=1 handled"));

  application.command("stop");
  EXPECT_TRUE(log_->find("kbd#4 closed by the app: Tamsel not reachable"));
  EXPECT_EQ(client->route(), std::nullopt);
  client->stop();
  EXPECT_TRUE(log_->find("kbd#4 stopped"));
}

TEST_F(KeyboardLinkProcesses, ProgramsOutsideTheInstallationAreRefusedAtBothEnds) {
  const fs::path stray = strayPeer();
  {
    auto server = makeServer();
    server->start("launch");
    Peer keyboard({stray.string(), "keyboard", socket_, "30"});
    ASSERT_TRUE(serverLog_->find("accept #1 peer pid=")) << serverLog_->dump();
    auto refused = serverLog_->find("#1 refused: the peer runs " + stray.string() + ", not ");
    EXPECT_TRUE(refused) << serverLog_->dump();
    // It keeps trying and is refused each time; the refusals are logged a pair of lines a minute.
    EXPECT_EQ(server->keyboardCount(), 0);
    EXPECT_EQ(serverLog_->count("keyboard welcomed"), 0u);
    EXPECT_EQ(serverLog_->count(" closed"), 0u);  // no connection was ever made for it
  }

  Peer application({stray.string(), "server", socket_});
  application.command("start launch");
  auto client = makeClient(5);
  client->start();
  EXPECT_TRUE(log_->find("kbd#5 refused the listening program: the peer runs " + stray.string() + ", not "))
      << log_->dump();
  ASSERT_TRUE(application.lines.find("log #1 refused:"));  // the retries' refusals: the same line a minute later
  EXPECT_EQ(log_->count("kbd#5 refused the listening program"), 1u);  // once per distinct reason
  EXPECT_EQ(log_->count("welcomed"), 0u);
  EXPECT_FALSE(client->active());
  client->stop();
  EXPECT_TRUE(log_->find("kbd#5 stopped"));
}

// Keyboards connect and leave at every stage of their connection (here and in peer processes)
// while the host publishes as fast as it can: nothing deadlocks, and the server ends with no
// keyboard left and every connection it served closed.
TEST_F(KeyboardLinkProcesses, ManyKeyboardsComingAndGoingWhileTheServerPublishesDoNotDeadlock) {
  auto server = makeServer();
  server->start("launch");
  constexpr int clients = 8;
  constexpr int rounds = 12;
  std::atomic<bool> publishing{true};
  std::atomic<int> published{0};

  auto work = std::async(std::launch::async, [&] {
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
      for (std::int64_t seq = 1; publishing; ++seq) {
        server->startRoute(seq);
        server->update("draft " + std::to_string(seq), 1);
        server->publish(devListeningStatus());
        server->update("draft " + std::to_string(seq) + " more", 2);
        if (seq % 7 == 0) server->publish(KeyboardSettings{seq % 2 == 0, "theme" + std::to_string(seq), {}});
        if (seq % 50 == 0) server->sceneChanged("active");
        server->finish("final " + std::to_string(seq));
        published = static_cast<int>(seq);
      }
    });
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        std::mt19937 random(static_cast<unsigned>(c));
        auto client = makeClient(100 + c);
        for (int round = 0; round < rounds; ++round) {
          client->start();
          // Leave at a random point: before the handshake, during the replay or well after it.
          for (int spin = static_cast<int>(random() % 2000); spin > 0 && !client->active(); --spin) {
            std::this_thread::yield();
          }
          if (round % 3 == 0) client->send(KeyboardCommand::pause);
          client->route();
          client->status();
          client->stop();
        }
      });
    }
    {
      Peer first({platform::testing::buildPath(TAMSEL_KEYBOARD_PEER), "keyboard", socket_, "30"});
      Peer second({platform::testing::buildPath(TAMSEL_KEYBOARD_PEER), "keyboard", socket_, "30"});
      for (int round = 0; round < rounds; ++round) {
        first.command(round % 2 ? "start" : "stop");
        second.command("command split");
        second.command(round % 2 ? "stop" : "start");
      }
    }
    for (std::size_t i = 1; i < threads.size(); ++i) threads[i].join();
    publishing = false;
    threads[0].join();
  });
  if (work.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << "the link deadlocked; its log:\n" << serverLog_->dump() << log_->dump();
    std::abort();  // the stuck threads cannot be ended any other way
  }
  EXPECT_GT(published.load(), 0);
  EXPECT_TRUE(log_->waitForCount("stopped", clients * rounds)) << log_->dump();

  // Still serving: one more keyboard is brought up to date with the last route.
  auto late = makeClient(200);
  late->start();
  EXPECT_TRUE(log_->find("kbd#200 welcomed by Tamsel"));
  std::optional<KeyboardRoute> route;
  while (!route || route->text != "final " + std::to_string(published.load())) {
    auto next = routes_->next();
    ASSERT_TRUE(next);
    route = *next;
  }
  late->stop();
  EXPECT_TRUE(log_->find("kbd#200 stopped"));
  // A peer process that quit before its connection was checked is refused instead of served.
  const std::size_t served = serverLog_->count("accept #") - serverLog_->count(" refused: ");
  EXPECT_TRUE(serverLog_->waitForCount(" closed", served)) << serverLog_->dump();
  EXPECT_EQ(server->keyboardCount(), 0);
}

}  // namespace
}  // namespace tamsel::protocol
