// The keyboard link client against a bare application in this process, which sends exactly the
// messages a case needs (this test program is a program of the build's installation, so it passes
// the client's check of the listening program).
#include "protocol/links/keyboard_link_client.h"

#include <atomic>
#include <limits>

#include <gtest/gtest.h>

#include "protocol/links/tests/keyboard_link_test_support.h"

namespace tamsel::protocol {
namespace {

using testing::BareApplication;
using testing::Queue;
using Wall = std::chrono::system_clock;

const platform::Uuid routeA = *platform::Uuid::parse("AAAAAAAA-0000-4000-8000-000000000001");
const platform::Uuid routeB = *platform::Uuid::parse("BBBBBBBB-0000-4000-8000-000000000002");
const platform::Uuid operation = *platform::Uuid::parse("0F0F0F0F-0000-4000-8000-000000000003");

class KeyboardLinkClientTest : public testing::KeyboardLinkTest {
 protected:
  void TearDown() override {
    if (client_) {
      client_->stop();
      EXPECT_TRUE(log_->find("kbd#3 stopped"));
    }
    client_.reset();
    application_.reset();
  }
  // A client whose wall clock and link clock the test sets, its callbacks recorded.
  void makeClient(std::optional<std::string> path, double staleAfter = 2.0) {
    KeyboardLinkEnvironment environment;
    environment.linkNow = [clock = linkNow_] { return clock->load(); };
    environment.wallNow = [clock = wallNow_] { return Wall::time_point(Wall::duration(clock->load())); };
    client_ = KeyboardLinkClient::make(3, std::move(path), "2.0 (20)", staleAfter, 0.01, testing::sinkInto(log_),
                                       platform::SerialQueue("keyboard-client-test"), platform::Clock::monotonic(),
                                       environment);
    // The callbacks may run after the test: they fill what they keep alive.
    std::weak_ptr<KeyboardLinkClient> weak = client_;
    client_->setOnTranscript([weak, transcripts = transcripts_] {
      if (auto client = weak.lock()) transcripts->push(client->route());
    });
    client_->setOnStatus([weak, statuses = statuses_] {
      if (auto client = weak.lock()) statuses->push(client->status());
    });
    client_->setOnSettings([settings = settings_](const KeyboardSettings& value) { settings->push(value); });
  }
  // A running client, welcomed by a bare application that offers `capabilities`.
  std::shared_ptr<InputLinkServerConnection> connected(std::set<Capability> capabilities = {Capability::input,
                                                                                            Capability::keyboard}) {
    application_ = std::make_unique<BareApplication>(socket_, capabilities);
    makeClient(socket_);
    client_->start();
    auto link = application_->admitted.next();
    EXPECT_TRUE(link);
    EXPECT_TRUE(log_->waitForCount("welcomed", 1));
    return link ? *link : nullptr;
  }
  template <class Duration>
  void advanceWall(Duration step) {
    *wallNow_ += std::chrono::duration_cast<Wall::duration>(step).count();
  }

  std::shared_ptr<std::atomic<std::uint64_t>> linkNow_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<Wall::rep>> wallNow_ =
      std::make_shared<std::atomic<Wall::rep>>(Wall::duration(std::chrono::hours(24 * 365 * 50)).count());
  std::shared_ptr<testing::Lines> log_ = std::make_shared<testing::Lines>();
  std::shared_ptr<Queue<std::optional<KeyboardRoute>>> transcripts_ =
      std::make_shared<Queue<std::optional<KeyboardRoute>>>();
  std::shared_ptr<Queue<std::optional<KeyboardStatus>>> statuses_ =
      std::make_shared<Queue<std::optional<KeyboardStatus>>>();
  std::shared_ptr<Queue<KeyboardSettings>> settings_ = std::make_shared<Queue<KeyboardSettings>>();
  std::unique_ptr<BareApplication> application_;
  std::shared_ptr<KeyboardLinkClient> client_;
};

TEST_F(KeyboardLinkClientTest, MirrorsTheRouteAndAnswersEveryPhaseAndFinalText) {
  *linkNow_ = 1'000'000;
  auto link = connected();
  ASSERT_TRUE(link);
  EXPECT_TRUE(log_->find("kbd#3 welcomed by Bare Tamsel 9 v3 in 0.0 ms"));
  auto usable = statuses_->next();  // usable now, no status yet
  ASSERT_TRUE(usable);
  EXPECT_EQ(*usable, std::nullopt);
  EXPECT_TRUE(client_->active());

  auto phase = [&](std::uint64_t reqId, const platform::Uuid& route, const char* name) {
    link->send({TamselToInput::SetPhase{reqId, route, true, name}});
    return application_->next<InputToTamsel::PhaseReply>();
  };
  EXPECT_EQ(phase(5, routeA, "dictating"), (InputToTamsel::PhaseReply{5, "field", std::nullopt}));
  EXPECT_EQ(transcripts_->next(), (KeyboardRoute{5, routeA, true, ""}));
  EXPECT_TRUE(log_->find("kbd#3 route 5 AAAAAAAA dictating"));
  link->send({TamselToInput::SetMarkedText{"Hello", 2, 40, routeA}});
  EXPECT_EQ(transcripts_->next(), (KeyboardRoute{5, routeA, true, "Hello"}));

  // An older route is refused; a new route of the same seq takes over.
  EXPECT_EQ(phase(4, routeB, "dictating").bound, "");
  EXPECT_TRUE(log_->find("kbd#3 route 4 BBBBBBBB dictating REFUSED (older than the current route)"));
  EXPECT_EQ(client_->route(), (KeyboardRoute{5, routeA, true, "Hello"}));
  EXPECT_EQ(phase(5, routeB, "dictating").bound, "field");
  EXPECT_EQ(transcripts_->next(), (KeyboardRoute{5, routeB, true, ""}));

  // Ending keeps the text; live text for it, or for no route, is dropped and counted.
  link->send({TamselToInput::SetMarkedText{"Hi", 0, 0, routeB}});
  EXPECT_EQ(transcripts_->next(), (KeyboardRoute{5, routeB, true, "Hi"}));
  EXPECT_EQ(phase(5, routeB, "ended").bound, "field");
  EXPECT_EQ(transcripts_->next(), (KeyboardRoute{5, routeB, false, "Hi"}));
  link->send({TamselToInput::SetMarkedText{"late", 0, 0, routeB}});
  link->send({TamselToInput::SetMarkedText{"nobody's", 0, 0, std::nullopt}});
  EXPECT_TRUE(log_->find("kbd#3 dropped a hypothesis for route BBBBBBBB (not the current live route; 1 so far)"));
  EXPECT_TRUE(log_->find("kbd#3 dropped a hypothesis for route none (not the current live route; 2 so far)"));

  // A final text is taken for the current route even after it ended, and refused for another.
  link->send({TamselToInput::CommitText{operation, routeB, "Hi there.", false, 0}});
  EXPECT_EQ(application_->next<InputToTamsel::TerminalReply>(),
            (InputToTamsel::TerminalReply{operation, TamselIMETerminalReplyStatus::accepted}));
  EXPECT_EQ(transcripts_->next(), (KeyboardRoute{5, routeB, false, "Hi there."}));
  EXPECT_TRUE(log_->find("kbd#3 final route=BBBBBBBB chars=9 accepted"));
  link->send({TamselToInput::CommitText{operation, routeA, "stale", true, 0}});
  EXPECT_EQ(application_->next<InputToTamsel::TerminalReply>().status, TamselIMETerminalReplyStatus::rejected);
  EXPECT_TRUE(log_->find("kbd#3 final route=AAAAAAAA chars=5 rejected (not the current route)"));

  // The revealed route stays revealable after it ended; a newer one only while it is live.
  EXPECT_EQ(client_->revealable(0, 5), client_->route());
  EXPECT_EQ(client_->revealable(0, std::nullopt), std::nullopt);
  EXPECT_EQ(phase(std::numeric_limits<std::uint64_t>::max(), routeA, "dictating").reqId,
            std::numeric_limits<std::uint64_t>::max());
  const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(transcripts_->next(), (KeyboardRoute{largest, routeA, true, ""}));
  EXPECT_EQ(client_->revealable(5, 5), client_->route());
  EXPECT_EQ(client_->revealable(largest, std::nullopt), std::nullopt);

  link->send({TamselToInput::SetAudioLevel{0.5f}});
  EXPECT_TRUE(log_->find("kbd#3 ignored setAudioLevel"));
}

TEST_F(KeyboardLinkClientTest, AStatusIsReportedWhileFreshAndItsLatencySummarised) {
  auto link = connected();
  ASSERT_TRUE(link);
  statuses_->next();
  auto send = [&](KeyboardDictationState state, float level, std::optional<std::uint64_t> sent, std::uint64_t now) {
    KeyboardStatus status;
    status.state = state;
    status.level = level;
    status.armed = true;
    status.session = true;
    status.sentUptimeNs = sent;
    *linkNow_ = now;
    link->send({TamselToInput::KeyboardStatusMessage{status}});
    return statuses_->next();
  };
  auto first = send(KeyboardDictationState::listening, 0.1f, 1'000'000, 1'250'000);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->state, KeyboardDictationState::listening);
  EXPECT_TRUE(
      log_->find("kbd#3 status listening engine=none live=false armed=true session=true final=0; "
                 "status latency app\u2192kbd n=1 p50=250 us max=250 us (state listening, armed=true)"))
      << log_->dump();
  EXPECT_EQ(client_->dictateAction(), KeyboardDictateAction::signal);

  // The level alone changed, and within 30 s of the summary: no line at all.
  send(KeyboardDictationState::listening, 0.9f, 2'000'000, 2'100'000);
  send(KeyboardDictationState::listening, 0.8f, std::nullopt, 9'000'000);  // never timed
  advanceWall(std::chrono::seconds(31));
  send(KeyboardDictationState::listening, 0.7f, 3'000'000, 3'700'000);
  EXPECT_TRUE(log_->find("kbd#3 status latency app\u2192kbd n=2 p50=700 us max=700 us (state listening, armed=true)"))
      << log_->dump();
  EXPECT_EQ(log_->count("kbd#3 status"), 2u);

  // Fresh for less than staleAfter (2 s) after it arrived.
  advanceWall(std::chrono::milliseconds(1999));
  EXPECT_TRUE(client_->status());
  advanceWall(std::chrono::milliseconds(1));
  EXPECT_EQ(client_->status(), std::nullopt);
  EXPECT_EQ(client_->dictateAction(), KeyboardDictateAction::openTamsel);
}

TEST_F(KeyboardLinkClientTest, CommandsGoOutOnlyOverAUsableConnection) {
  makeClient(socket_);
  EXPECT_FALSE(client_->send(KeyboardCommand::start));  // before any connection
  EXPECT_TRUE(log_->find("kbd#3 command start NOT sent: Tamsel is not connected"));
  client_.reset();

  auto link = connected();
  ASSERT_TRUE(link);
  EXPECT_TRUE(client_->send(KeyboardCommand::split));
  EXPECT_TRUE(log_->find("kbd#3 command split req=1"));
  EXPECT_EQ(application_->next<InputToTamsel::KeyboardCommandMessage>(),
            (InputToTamsel::KeyboardCommandMessage{1, KeyboardCommand::split}));
  link->send({TamselToInput::KeyboardCommandReply{1, true}});
  link->send({TamselToInput::KeyboardCommandReply{2, false}});
  EXPECT_TRUE(log_->find("kbd#3 command req=1 handled"));
  EXPECT_TRUE(log_->find("kbd#3 command req=2 NOT handled"));
}

TEST_F(KeyboardLinkClientTest, AnApplicationWithoutTheKeyboardCapabilityIsNotUsed) {
  auto link = connected({Capability::input});
  ASSERT_TRUE(link);
  EXPECT_TRUE(log_->find("kbd#3 welcomed v3 without the keyboard capability in 0.0 ms: not usable"));
  link->send({TamselToInput::SetPhase{1, routeA, true, "dictating"}});
  application_->next<InputToTamsel::PhaseReply>();
  EXPECT_FALSE(client_->active());
  EXPECT_EQ(client_->route(), std::nullopt);
  EXPECT_FALSE(client_->send(KeyboardCommand::start));
  EXPECT_TRUE(log_->find("kbd#3 command start NOT sent: Tamsel is not connected"));
}

TEST_F(KeyboardLinkClientTest, SettingsGoBothWaysAndOwnSettingsFollowEveryUsableWelcome) {
  application_ =
      std::make_unique<BareApplication>(socket_, std::set<Capability>{Capability::input, Capability::keyboard});
  makeClient(socket_);
  client_->send(KeyboardSettings{true, "ocean", false});  // while disconnected: kept for the welcome
  client_->start();
  auto link = application_->admitted.next();
  ASSERT_TRUE(link);
  EXPECT_EQ(application_->next<InputToTamsel::KeyboardSettingsMessage>().settings,
            (KeyboardSettings{true, "ocean", false}));
  (*link)->send({TamselToInput::KeyboardSettingsMessage{{false, "dark", std::nullopt}}});
  EXPECT_EQ(settings_->next(), (KeyboardSettings{false, "dark", std::nullopt}));
  EXPECT_TRUE(log_->find("kbd#3 settings preferMac=false theme=dark"));

  // The application closes: the client says so, reconnects and sends its settings again.
  (*link)->close();
  EXPECT_TRUE(log_->find("kbd#3 closed by the app: Tamsel not reachable"));
  auto again = application_->admitted.next();
  ASSERT_TRUE(again);
  EXPECT_EQ(application_->next<InputToTamsel::KeyboardSettingsMessage>().settings,
            (KeyboardSettings{true, "ocean", false}));
  client_->send(KeyboardSettings{false, "ocean", true});
  EXPECT_EQ(application_->next<InputToTamsel::KeyboardSettingsMessage>().settings,
            (KeyboardSettings{false, "ocean", true}));
}

TEST_F(KeyboardLinkClientTest, StoppingEndsTheConnectionAndTheMirror) {
  auto link = connected();
  ASSERT_TRUE(link);
  client_->start();  // already running: no second connect thread
  link->send({TamselToInput::SetPhase{2, routeA, true, "dictating"}});
  application_->next<InputToTamsel::PhaseReply>();
  ASSERT_TRUE(client_->route());
  client_->stop();
  EXPECT_TRUE(log_->find("kbd#3 closed by the app: Tamsel not reachable"));
  EXPECT_TRUE(log_->find("kbd#3 stopped"));
  EXPECT_EQ(client_->route(), std::nullopt);
  EXPECT_FALSE(client_->active());
  EXPECT_TRUE(application_->closed.next());
  EXPECT_EQ(application_->admitted.size(), 0u);
  EXPECT_EQ(log_->count("stopped"), 1u);
  client_.reset();
}

TEST_F(KeyboardLinkClientTest, AnUnreachableApplicationIsLoggedOncePerErrorUntilItListens) {
  makeClient(std::nullopt);
  client_->start();
  EXPECT_TRUE(log_->find("kbd#3 no app group container"));
  client_->start();  // still marked running: nothing more
  client_->stop();
  client_.reset();

  makeClient(socket_);
  client_->start();
  EXPECT_TRUE(log_->find("kbd#3 connect failed: connect: No such file or directory (errno 2): Tamsel not reachable"));
  application_ =
      std::make_unique<BareApplication>(socket_, std::set<Capability>{Capability::input, Capability::keyboard});
  EXPECT_TRUE(application_->admitted.next());
  EXPECT_TRUE(log_->find("kbd#3 welcomed by"));
  EXPECT_EQ(log_->count("connect failed"), 1u);
  EXPECT_EQ(log_->count("no app group container"), 1u);
}

}  // namespace
}  // namespace tamsel::protocol
