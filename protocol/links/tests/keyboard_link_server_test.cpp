// The keyboard link server against bare keyboards in this process (this test program is a program
// of the build's installation, so it passes the server's peer check).
#include "protocol/links/keyboard_link_server.h"

#include <atomic>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/os/crypto.h"
#include "platform/os/elf_build_id.h"
#include "platform/testing/eventually.h"
#include "platform/testing/process_counts.h"
#include "protocol/links/tests/keyboard_link_test_support.h"

namespace tamsel::protocol {
namespace {

using testing::BareKeyboard;
using testing::Queue;

KeyboardStatus meteredListeningStatus() {
  KeyboardStatus status;
  status.state = KeyboardDictationState::listening;
  status.level = 0.5f;
  status.bands = {0.25f, 0.75f};
  status.engine = KeyboardEngine::mac;
  status.armed = true;
  status.session = true;
  return status;
}

class KeyboardLinkServerTest : public testing::KeyboardLinkTest {
 protected:
  void SetUp() override {
    KeyboardLinkEnvironment environment;
    environment.linkNow = [clock = linkNow_] { return clock->load(); };
    server_ = KeyboardLinkServer::make([path = socket_] { return std::optional<std::string>(path); }, "5.0 (50)",
                                       testing::sinkInto(log_), platform::SerialQueue("keyboard-server-test"),
                                       platform::Clock::monotonic(), environment);
  }
  void TearDown() override {
    server_->stop();
    server_.reset();
  }
  // A keyboard whose welcome has arrived and whose admission the server has logged (the line is
  // left for the test to look at).
  std::unique_ptr<BareKeyboard> admittedKeyboard(std::uint16_t maximumVersion = 3) {
    const char* admitted = maximumVersion >= 3 ? "keyboard welcomed" : "no keyboard messages";
    const std::size_t before = log_->count(admitted);
    auto keyboard = std::make_unique<BareKeyboard>(socket_, maximumVersion);
    EXPECT_TRUE(keyboard->connection);
    EXPECT_TRUE(keyboard->welcomes.next());
    EXPECT_TRUE(log_->waitForCount(admitted, before + 1)) << log_->dump();
    return keyboard;
  }

  std::shared_ptr<std::atomic<std::uint64_t>> linkNow_ = std::make_shared<std::atomic<std::uint64_t>>(1000);
  std::shared_ptr<testing::Lines> log_ = std::make_shared<testing::Lines>();
  std::shared_ptr<KeyboardLinkServer> server_;
};

TEST_F(KeyboardLinkServerTest, AKeyboardIsCheckedWelcomedAndBroughtUpToDateAfterTheRouteFinished) {
  server_->publish(KeyboardSettings{true, "dark", true});
  server_->startRoute(4);
  server_->update("draft", 1);
  server_->finish("Final text.");
  server_->publish(meteredListeningStatus());  // stamped 1000
  *linkNow_ = 5000;
  server_->start("launch");
  ASSERT_TRUE(log_->find("listening (launch) path bytes=" + std::to_string(socket_.size()) + " address=plain"));

  BareKeyboard keyboard(socket_);
  auto welcome = keyboard.welcomes.next();
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->capabilities, (std::set<Capability>{Capability::input, Capability::keyboard}));
  EXPECT_EQ(welcome->serverName, "Tamsel");
  EXPECT_EQ(welcome->serverBuild, "5.0 (50)");

  EXPECT_EQ(keyboard.next<TamselToInput::KeyboardSettingsMessage>().settings, (KeyboardSettings{true, "dark", true}));
  auto phase = keyboard.next<TamselToInput::SetPhase>();
  EXPECT_EQ(phase.reqId, 4u);
  EXPECT_EQ(phase.phase, "ended");
  EXPECT_FALSE(phase.allowFreshClaim);
  auto commit = keyboard.next<TamselToInput::CommitText>();
  EXPECT_EQ(commit.routeID, phase.routeID);
  EXPECT_EQ(commit.text, "Final text.");
  EXPECT_FALSE(commit.submit);
  auto status = keyboard.next<TamselToInput::KeyboardStatusMessage>().status;
  EXPECT_EQ(status.sentUptimeNs, 5000u);  // when it was replayed, not when it was published
  status.sentUptimeNs.reset();
  EXPECT_EQ(status, meteredListeningStatus());

  // The accept line names this process and the first digits of its build-id.
  auto buildID = platform::elfBuildID("/proc/self/exe");
  ASSERT_TRUE(buildID);
  std::string euuid = platform::hexText(*buildID).substr(0, 8);
  for (char& c : euuid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(log_->find("accept #1 peer pid=" + std::to_string(getpid()) + " euuid=" + euuid)) << log_->dump();
  EXPECT_TRUE(
      log_->find("#1 keyboard welcomed: Bare Keyboard 7 v3; replayed settings route=4 ended final status=listening"))
      << log_->dump();
  EXPECT_EQ(server_->keyboardCount(), 1);
  EXPECT_EQ(log_->count("final chars=11 after 1 updates"), 1u);
}

// 100 connections from python3, a program no manifest lists, half silent and half sending bytes:
// each is closed at accept, the refusals make one pair of lines, and a keyboard of this
// installation is welcomed meanwhile; descriptors and threads come back to their level.
TEST_F(KeyboardLinkServerTest, AFloodOfStrangersIsClosedAtAcceptInOneLogLine) {
  server_->start("launch");
  {
    auto warm = admittedKeyboard();  // the threads a first keyboard starts are the level
  }
  ASSERT_TRUE(platform::testing::eventually([&] { return server_->keyboardCount() == 0; }));
  const auto before = platform::testing::processCounts();
  {
    platform::testing::Flood flood("unix:" + socket_, 100, "\\x00\\x00\\x00\\x10");
    auto keyboard = admittedKeyboard();
    ASSERT_TRUE(platform::testing::eventually([&] { return flood.state().closed == 100; }));
    EXPECT_EQ(server_->keyboardCount(), 1);
  }
  EXPECT_TRUE(platform::testing::eventually([&] { return server_->keyboardCount() == 0; }));
  EXPECT_TRUE(platform::testing::eventually([&] { return platform::testing::processCounts().atMost(before); }))
      << platform::testing::processCounts().threads << " threads, " << before.threads << " before; "
      << platform::testing::processCounts().descriptors << " descriptors, " << before.descriptors << " before";
  EXPECT_EQ(log_->count(" refused: "), 1u) << log_->dump();
  EXPECT_EQ(log_->count("accept #"), 3u) << "the warm-up's, the first stranger's and the keyboard's";
}

TEST_F(KeyboardLinkServerTest, AKeyboardJoiningALiveRouteGetsItsTextOnlyWhenThereIsSome) {
  server_->start("launch");
  server_->startRoute(2);
  {
    BareKeyboard keyboard(socket_);
    EXPECT_EQ(keyboard.next<TamselToInput::SetPhase>().phase, "dictating");
    ASSERT_TRUE(log_->find("#1 keyboard welcomed: Bare Keyboard 7 v3; replayed route=2")) << log_->dump();
    EXPECT_EQ(keyboard.messages.size(), 0u);
  }
  server_->update("h\u00E9llo \U0001F44D\U0001F3FD", 3);  // 7 user-perceived characters
  BareKeyboard keyboard(socket_);
  auto phase = keyboard.next<TamselToInput::SetPhase>();
  auto text = keyboard.next<TamselToInput::SetMarkedText>();
  EXPECT_EQ(text, (TamselToInput::SetMarkedText{"h\u00E9llo \U0001F44D\U0001F3FD", 3, 0, phase.routeID}));
  EXPECT_TRUE(log_->find("#2 keyboard welcomed: Bare Keyboard 7 v3; replayed route=2 text=7")) << log_->dump();
  EXPECT_TRUE(log_->find("#1 closed (keyboard)"));
}

TEST_F(KeyboardLinkServerTest, RouteOperationsBroadcastWhatChangedAndNothingElse) {
  server_->start("launch");
  auto keyboard = admittedKeyboard();
  auto replayed = log_->find("replayed");
  ASSERT_TRUE(replayed);
  EXPECT_TRUE(replayed->ends_with("replayed nothing"));

  server_->update("before any route", 0);
  server_->finish("before any route");
  server_->startRoute(-5);
  auto phase = keyboard->next<TamselToInput::SetPhase>();  // the first message: nothing went out before it
  EXPECT_EQ(phase.reqId, 0u);
  EXPECT_EQ(phase.phase, "dictating");
  EXPECT_TRUE(log_->find("route -5 " + phase.routeID.uuidString().substr(0, 8) + " start \u2192 1 keyboard(s)"));

  server_->update("a", 0);
  server_->update("a", 3);  // the frozen count alone sends nothing
  server_->update("ab", 3);
  EXPECT_EQ(keyboard->next<TamselToInput::SetMarkedText>(), (TamselToInput::SetMarkedText{"a", 0, 0, phase.routeID}));
  EXPECT_EQ(keyboard->next<TamselToInput::SetMarkedText>(), (TamselToInput::SetMarkedText{"ab", 3, 0, phase.routeID}));

  server_->finish("ab.");
  server_->update("after the final text", 4);
  server_->finish("ab!");
  auto first = keyboard->next<TamselToInput::CommitText>();
  auto second = keyboard->next<TamselToInput::CommitText>();
  EXPECT_EQ(first.text, "ab.");
  EXPECT_EQ(second.text, "ab!");
  EXPECT_EQ(first.routeID, phase.routeID);
  EXPECT_NE(first.operationID, second.operationID);
  EXPECT_TRUE(log_->find("route 0 final chars=3 after 2 updates \u2192 1 keyboard(s)"));

  *linkNow_ = 777;
  server_->publish(meteredListeningStatus());
  EXPECT_EQ(keyboard->next<TamselToInput::KeyboardStatusMessage>().status.sentUptimeNs, 777u);
  EXPECT_EQ(log_->count("final chars="), 2u);  // the finish before any route logged nothing
}

TEST_F(KeyboardLinkServerTest, AnOlderKeyboardIsServedWithoutKeyboardMessagesButAnswered) {
  server_->start("launch");
  server_->startRoute(1);
  auto old = admittedKeyboard(2);
  auto welcome = old->connection->welcome();
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->capabilities, std::set<Capability>{Capability::input});
  EXPECT_TRUE(log_->find("#1 Bare Keyboard 7 speaks v2: no keyboard messages"));
  EXPECT_EQ(server_->keyboardCount(), 0);

  auto current = admittedKeyboard();
  server_->publish(meteredListeningStatus());
  current->next<TamselToInput::SetPhase>();
  current->next<TamselToInput::KeyboardStatusMessage>();

  // Commands are answered on the connection that asked, keyboard or not.
  ASSERT_TRUE(old->connection->send({InputToTamsel::KeyboardCommandMessage{3, KeyboardCommand::pause}}));
  EXPECT_EQ(old->next<TamselToInput::KeyboardCommandReply>(), (TamselToInput::KeyboardCommandReply{3, false}));
  EXPECT_EQ(old->messages.size(), 0u);  // nothing of the broadcasts

  server_->stop();
  EXPECT_TRUE(old->closed.next());
  EXPECT_TRUE(current->closed.next());
  EXPECT_TRUE(log_->find("#1 closed"));
  EXPECT_TRUE(log_->find("#2 closed (keyboard)"));
}

TEST_F(KeyboardLinkServerTest, KeyboardSettingsAreMergedPassedToTheOthersAndToTheHostAsSent) {
  Queue<KeyboardSettings> hostSettings;
  server_->setOnSettings([&](const KeyboardSettings& settings) { hostSettings.push(settings); });
  server_->publish(KeyboardSettings{false, "dark", true});
  server_->start("launch");
  auto a = admittedKeyboard();
  auto b = admittedKeyboard();
  a->next<TamselToInput::KeyboardSettingsMessage>();
  b->next<TamselToInput::KeyboardSettingsMessage>();

  ASSERT_TRUE(a->connection->send({InputToTamsel::KeyboardSettingsMessage{{true, "light", std::nullopt}}}));
  EXPECT_EQ(b->next<TamselToInput::KeyboardSettingsMessage>().settings, (KeyboardSettings{true, "light", true}));
  EXPECT_EQ(hostSettings.next(), (KeyboardSettings{true, "light", std::nullopt}));
  EXPECT_TRUE(log_->find("#1 settings preferMac=true theme=light fullAccess=-"));

  server_->publish(meteredListeningStatus());  // the sender's next message: it got nothing back
  a->next<TamselToInput::KeyboardStatusMessage>();
  b->next<TamselToInput::KeyboardStatusMessage>();

  // A later keyboard is replayed the merged settings.
  auto c = admittedKeyboard();
  EXPECT_EQ(c->next<TamselToInput::KeyboardSettingsMessage>().settings, (KeyboardSettings{true, "light", true}));
}

TEST_F(KeyboardLinkServerTest, CommandsReachTheHostAndAreAlwaysAnswered) {
  server_->start("launch");
  auto keyboard = admittedKeyboard();
  ASSERT_TRUE(keyboard->connection->send({InputToTamsel::KeyboardCommandMessage{9, KeyboardCommand::start}}));
  EXPECT_EQ(keyboard->next<TamselToInput::KeyboardCommandReply>(), (TamselToInput::KeyboardCommandReply{9, false}));
  EXPECT_TRUE(log_->find("#1 command start req=9"));

  Queue<KeyboardCommand> commands;
  server_->setOnCommand([&](KeyboardCommand command) {
    commands.push(command);
    return command != KeyboardCommand::split;
  });
  for (auto [reqId, command, handled] :
       {std::tuple{10, KeyboardCommand::stop, true}, std::tuple{11, KeyboardCommand::split, false}}) {
    ASSERT_TRUE(keyboard->connection->send({InputToTamsel::KeyboardCommandMessage{std::uint64_t(reqId), command}}));
    EXPECT_EQ(commands.next(), command);
    EXPECT_EQ(keyboard->next<TamselToInput::KeyboardCommandReply>(),
              (TamselToInput::KeyboardCommandReply{std::uint64_t(reqId), handled}));
  }
}

TEST_F(KeyboardLinkServerTest, WhatAKeyboardAnswersOrSendsBesidesIsLogged) {
  server_->start("launch");
  auto keyboard = admittedKeyboard();
  const auto operation = *platform::Uuid::parse("ABCDEF01-2345-4678-8000-000000000000");
  for (const InputToTamsel& message : std::vector<InputToTamsel>{
           {InputToTamsel::PhaseReply{3, "", std::nullopt}},
           {InputToTamsel::PhaseReply{4, "field", std::nullopt}},
           {InputToTamsel::TerminalReply{operation, TamselIMETerminalReplyStatus::deferred}},
           {InputToTamsel::KeyEvent{"typed", 36, "\r"}},
           {InputToTamsel::Attach{}},
       }) {
    ASSERT_TRUE(keyboard->connection->send(message));
  }
  for (const char* line : {"#1 route 3 bound=<none>", "#1 route 4 bound=field", "#1 final ABCDEF01 deferred",
                           "#1 ignored keyEvent", "#1 ignored message"}) {
    EXPECT_TRUE(log_->find(line)) << line << "\n" << log_->dump();
  }
}

TEST_F(KeyboardLinkServerTest, StartingStoppingAndSceneChangesFollowTheListener) {
  auto noContainer = KeyboardLinkServer::make([] { return std::optional<std::string>(); }, "1", testing::sinkInto(log_),
                                              platform::SerialQueue("no-container"), platform::Clock::monotonic(),
                                              KeyboardLinkEnvironment{});
  noContainer->start("launch");
  EXPECT_TRUE(log_->find("no app group container"));

  {
    // Someone else listens at the path: this start fails, and a later one succeeds.
    testing::BareApplication other(socket_, {Capability::input});
    server_->start("launch");
    auto failed = log_->find("listen FAILED (launch) " + socket_ + ": listen (a listener answers)");
    EXPECT_TRUE(failed) << log_->dump();
  }
  server_->sceneChanged("inactive");
  EXPECT_TRUE(log_->find("scene inactive listener=none keyboards=0"));
  server_->sceneChanged("active");
  EXPECT_TRUE(log_->find("listening (foreground)"));
  server_->start("again");  // still accepting: nothing happens
  server_->sceneChanged("active");
  EXPECT_TRUE(log_->find("scene active listener=accepting keyboards=0"));
  auto keyboard = admittedKeyboard();
  server_->sceneChanged("background");
  EXPECT_TRUE(log_->find("scene background listener=accepting keyboards=1"));
  EXPECT_EQ(log_->count("listening ("), 1u);

  // Stopping closes everything but keeps the state for the next start.
  server_->startRoute(8);
  keyboard->next<TamselToInput::SetPhase>();
  server_->stop();
  EXPECT_TRUE(keyboard->closed.next());
  EXPECT_TRUE(log_->find("#1 closed (keyboard)"));
  EXPECT_EQ(server_->keyboardCount(), 0);
  server_->start("restart");
  auto later = admittedKeyboard();
  EXPECT_EQ(later->next<TamselToInput::SetPhase>().reqId, 8u);
}

}  // namespace
}  // namespace tamsel::protocol
