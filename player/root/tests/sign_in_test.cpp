// The sign-in page against the media server stand-in: the facts table, probes over plain HTTP and
// TLS (the stand-in's openssl authority trusted, another refused), stale answers, Quick Connect on
// a manual clock (first poll 2 s after the code, approval: one account, one done), the copy and
// open action, failures, a password sign-in overlapping the poll (still one done), and the fades of
// the facts, the section and the problem line on a manual clock of their own.
#include "player/root/sign_in_page.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest/QTest>

#include "platform/async/main_actor.h"
#include "platform/http/http_client.h"
#include "platform/keychain/keychain_memory.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/keyboard_walk.h"
#include "platform/ui/testing/view_test_kit.h"
#include "player/brand/honey_button.h"
#include "player/testing/media_server_stand_in.h"

namespace tamsel::player::root {
namespace {

namespace kit = platform::ui::testing;
using testing::Fault;
using testing::MediaServerStandIn;
namespace fixture = testing::fixture;
using namespace std::chrono_literals;

TEST(SignInFacts, RowsFallbacksAndLatencyBands) {
  JellyfinProbe bare{.server = "http://192.168.1.5:8096"};
  EXPECT_EQ(signInFacts(bare), (std::vector<SignInFact>{{"Server", "Media server \u00b7 version ?"},
                                                         {"Address", "http://192.168.1.5:8096"},
                                                         {"Security", "Not encrypted (http)"},
                                                         {"Quick Connect", "Off on this server"}}));
  struct Case {
    double ms;
    std::string shown;
  };
  for (const auto& [ms, shown] : std::vector<Case>{{29.6, "30 ms \u00b7 nearby"}, {30, "30 ms"}, {119.9, "120 ms"},
                                                   {120, "120 ms \u00b7 far away"}, {4.2, "4 ms \u00b7 nearby"}}) {
    JellyfinProbe probe{.server = "https://a", .name = "Den", .version = "10.9", .latencyMs = ms,
                        .remoteAddress = "10.0.0.2:8920", .tls = "TLS 1.3", .quickConnect = false};
    const auto facts = signInFacts(probe);
    ASSERT_EQ(facts.size(), 6u);
    EXPECT_EQ(facts[0].value, "Den \u00b7 version 10.9");
    EXPECT_EQ(facts[2], (SignInFact{"Latency", shown})) << ms;
    EXPECT_EQ(facts[3], (SignInFact{"Reached", "10.0.0.2:8920"}));
    EXPECT_EQ(facts[4].value, "TLS 1.3, certificate valid");
    EXPECT_EQ(facts[5].value, "Off on this server");
  }
  EXPECT_EQ(trimmedAddress(" \t http://a \r\n"), "http://a");
  EXPECT_EQ(trimmedAddress(" \t "), "");
}

class SignInTest : public kit::ViewTest {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("sign-in");
    server_ = new MediaServerStandIn({.folder = folder_->path(), .tls = true});
  }
  static void TearDownTestSuite() {
    delete server_;
    delete folder_;
  }
  void SetUp() override {
    server_->clearFaults();
    server_->clearRequests();
    server_->setQuickConnectEnabled(true);
    makePage(server_->caFile());
  }
  void TearDown() override {
    page.reset();
    // The poll's cancelled sleep ends on the main queue; its timer entry goes with an advance.
    main.runPending();
    clock.advance(10s);
    main.runPending();
  }
  void makePage(std::filesystem::path caFile) {
    page.reset();
    accounts = std::make_unique<JellyfinAccounts>(keychain, JellyfinURLSession{&http, std::move(caFile), {}},
                                                  JellyfinAccounts::Options{.device = "Desk", .version = "1.0"});
    page = std::make_unique<SignInPage>(
        SignInEnvironment{*accounts, main, clock, platform::Clock::monotonic(), [this](const std::string& text) { copied.push_back(text); },
                          [this](const std::string& url) { opened.push_back(url); }, &motion},
        [this](const JellyfinAccount& account) { done.push_back(account); });
    page->resize(640, 760);
    page->show();
    kit::settle();
  }
  SignInFlow& flow() { return page->flow(); }
  static constexpr double frame = 1.0 / 60;  // a fade's step
  // Moves the fades' clock on and lets their steps run.
  void animate(double seconds) {
    motion.advance(platform::Clock::durationOf(seconds));
    kit::settle();
  }
  // The opacity a view is drawn at: its fade's while fading, else full when shown and none when hidden.
  double opacity(const char* name) {
    QWidget* view = kit::find(*page, name);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
    if (effect && effect->isEnabled()) return effect->opacity();
    return kit::isShown(*view) ? 1 : 0;
  }
  void type(const QString& name, const QString& text) {
    auto* field = kit::find<QLineEdit>(*page, name);
    field->selectAll();
    QTest::keyClicks(field, text);
  }
  bool until(const std::function<bool()>& condition) {
    const bool reached = main.runUntil(condition, 20s);
    kit::settle();
    return reached;
  }
  int count(std::string_view path) {
    int n = 0;
    for (const auto& request : server_->requests()) n += request.path == path;
    return n;
  }
  // Connects to the plain listener and waits for the code (Quick Connect is on).
  void connectForCode() {
    type("signInAddress", QString::fromStdString(server_->baseUrl()));
    kit::click(*kit::find(*page, "signInConnect"));
    ASSERT_TRUE(until([&] { return flow().code().has_value(); }));
  }
  // Lets one poll happen: 2 s on the clock, then its answer handled and the next sleep started.
  void poll() {
    const int before = count("/QuickConnect/Connect");
    clock.advance(2s);
    ASSERT_TRUE(until([&] { return count("/QuickConnect/Connect") == before + 1 && clock.pendingWakes() == 1; }));
  }

  static platform::testing::TempFolder* folder_;
  static MediaServerStandIn* server_;
  platform::MainQueue queue;
  platform::async::MainActor main{queue};
  platform::ManualClock clock;
  platform::ManualClock motion;  // the fades'
  platform::HttpClient http{platform::Clock::monotonic()};
  platform::keychain::RecordingKeychain keychain;
  std::unique_ptr<JellyfinAccounts> accounts;
  std::vector<std::string> copied, opened;
  std::vector<JellyfinAccount> done;
  std::unique_ptr<SignInPage> page;
};

platform::testing::TempFolder* SignInTest::folder_ = nullptr;
MediaServerStandIn* SignInTest::server_ = nullptr;

TEST_F(SignInTest, ProbesATrimmedBrowserAddressAndShowsTheFacts) {
  auto* connect = kit::find<brand::HoneyButton>(*page, "signInConnect");
  EXPECT_FALSE(connect->isEnabled());
  type("signInAddress", "   ");
  EXPECT_FALSE(connect->isEnabled());  // spaces only
  type("signInAddress", QString::fromStdString("  " + server_->baseUrl() + "/web/index.html#/home  "));
  EXPECT_TRUE(connect->isEnabled());
  QTest::keyClick(kit::find<QLineEdit>(*page, "signInAddress"), Qt::Key_Return);
  EXPECT_TRUE(flow().probing());
  EXPECT_FALSE(connect->isEnabled());
  EXPECT_TRUE(kit::isShown(*kit::find(*page, "signInBusy")));
  flow().connect();  // Return again while the probe runs does nothing
  ASSERT_TRUE(until([&] { return !flow().probing(); }));
  ASSERT_TRUE(flow().probe()) << flow().problem().value_or("");
  EXPECT_EQ(count("/System/Info/Public"), 1);
  EXPECT_TRUE(kit::isShown(*kit::find(*page, "signInFacts")));
  EXPECT_FALSE(kit::findByText(*page, QString::fromStdString(server_->baseUrl())).empty());
  EXPECT_FALSE(kit::findByText(*page, "Not encrypted (http)").empty());
  EXPECT_FALSE(kit::findByText(*page, "On").empty());
  EXPECT_FALSE(kit::findByText(*page, QString::fromStdString(std::string(fixture::serverName)) + " \u00b7 version " +
                                          QString::fromStdString(*flow().probe()->version))
                   .empty());
  ASSERT_TRUE(until([&] { return flow().code().has_value(); }));
  EXPECT_EQ(kit::find<QLabel>(*page, "quickConnectCode")->text().toStdString(), *flow().code());
  EXPECT_EQ(kit::find<QToolButton>(*page, "passwordDisclosure")->text(), "Sign in with a password instead");
  EXPECT_FALSE(kit::isShown(*kit::find(*page, "passwordForm")));
  animate(0.25);
  kit::snapshot(*page, "player_root", "sign_in_quick_connect");

  // One character more: the facts and the section go, the poll stops, the problem line empties.
  QTest::keyClick(kit::find<QLineEdit>(*page, "signInAddress"), Qt::Key_X);
  animate(0.25);
  EXPECT_FALSE(flow().probe());
  EXPECT_FALSE(flow().quickConnectRunning());
  EXPECT_FALSE(kit::isShown(*kit::find(*page, "signInFacts")));
  EXPECT_FALSE(kit::isShown(*kit::find(*page, "signInSection")));
}

TEST_F(SignInTest, TlsWithTheStandInsAuthorityAndAnotherRefused) {
  type("signInAddress", QString::fromStdString(server_->baseUrl(true)));
  flow().connect();
  ASSERT_TRUE(until([&] { return !flow().probing(); }));
  ASSERT_TRUE(flow().probe()) << flow().problem().value_or("");
  EXPECT_FALSE(kit::findByText(*page, "TLS 1.3, certificate valid").empty());

  // An authority of our own making that did not sign the stand-in's certificate.
  const auto other = folder_->path() / "other-ca.pem";
  auto made = platform::testing::runProgram(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
       "-subj", "/CN=Other", "-keyout", (folder_->path() / "other-ca.key").string(), "-out", other.string()});
  ASSERT_EQ(made.status, 0) << made.output;
  makePage(other);
  type("signInAddress", QString::fromStdString(server_->baseUrl(true)));
  flow().connect();
  ASSERT_TRUE(until([&] { return !flow().probing(); }));
  EXPECT_FALSE(flow().probe());
  ASSERT_TRUE(flow().problem());
  EXPECT_EQ(flow().problem()->rfind("No media server answered at " + server_->baseUrl(true) + ". ", 0), 0u)
      << *flow().problem();
  EXPECT_EQ(kit::find<QLabel>(*page, "signInProblem")->text().toStdString(), *flow().problem());
}

TEST_F(SignInTest, BadAddressesAndStaleAnswers) {
  type("signInAddress", "http://");
  flow().connect();
  EXPECT_EQ(flow().problem(), "That isn't a server address.");
  EXPECT_FALSE(flow().probing());

  server_->setFault(Fault::delay("/System/Info/Public", 0.5).once());
  type("signInAddress", QString::fromStdString(server_->baseUrl()));
  flow().connect();
  EXPECT_EQ(flow().problem(), std::nullopt);
  QTest::keyClick(kit::find<QLineEdit>(*page, "signInAddress"), Qt::Key_Slash);  // edited during the probe
  EXPECT_FALSE(kit::find(*page, "signInConnect")->isEnabled());  // until that probe returns
  ASSERT_TRUE(until([&] { return !flow().probing(); }));
  EXPECT_FALSE(flow().probe());
  EXPECT_FALSE(flow().problem());
  EXPECT_TRUE(kit::find(*page, "signInConnect")->isEnabled());
}

TEST_F(SignInTest, QuickConnectPollsEveryTwoSecondsAndSignsInOnce) {
  connectForCode();
  EXPECT_EQ(count("/QuickConnect/Initiate"), 1);
  clock.advance(1900ms);
  main.runPending();
  EXPECT_EQ(count("/QuickConnect/Connect"), 0);  // the first poll comes 2 s after the code
  const int before = count("/QuickConnect/Connect");
  clock.advance(100ms);
  ASSERT_TRUE(until([&] { return count("/QuickConnect/Connect") == before + 1 && clock.pendingWakes() == 1; }));
  poll();
  EXPECT_TRUE(done.empty());

  kit::click(*kit::find(*page, "quickConnectCopy"));
  EXPECT_EQ(copied, std::vector<std::string>{*flow().code()});
  EXPECT_EQ(opened, std::vector<std::string>{server_->baseUrl() + "/web/#/quickconnect"});
  kit::settle();
  EXPECT_EQ(kit::find<brand::HoneyButton>(*page, "quickConnectCopy")->text(), "Code copied: paste it in the browser");

  server_->approveQuickConnect(*flow().code(), fixture::userId);
  clock.advance(2s);
  ASSERT_TRUE(until([&] { return !done.empty(); }));
  main.runPending();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].server, server_->baseUrl());
  EXPECT_EQ(done[0].userId, fixture::userId);
  EXPECT_EQ(done[0].userName, std::nullopt);  // no name was typed
  EXPECT_EQ(done[0].serverName, std::string(fixture::serverName));
  EXPECT_EQ(accounts->accounts(), std::vector<JellyfinAccount>{done[0]});
  EXPECT_EQ(clock.pendingWakes(), 0u);  // the poll has ended
}

TEST_F(SignInTest, APasswordSignInWhileThePollRunsThenApprovalStillOneDone) {
  connectForCode();
  poll();
  kit::click(*kit::find(*page, "passwordDisclosure"));
  kit::settle();
  ASSERT_TRUE(kit::isShown(*kit::find(*page, "passwordForm")));
  type("signInUser", QString::fromStdString(std::string(fixture::userName)));
  type("signInPassword", QString::fromStdString(std::string(fixture::password)));
  // The approval's own sign-in is held back, so that the password's answer comes first.
  server_->setFault(Fault::delay("/Users/AuthenticateWithQuickConnect", 1.5).once());
  server_->approveQuickConnect(*flow().code(), fixture::userId);
  clock.advance(2s);
  ASSERT_TRUE(until([&] { return count("/Users/AuthenticateWithQuickConnect") == 1; }));
  QTest::keyClick(kit::find<QLineEdit>(*page, "signInPassword"), Qt::Key_Return);
  ASSERT_TRUE(until([&] { return !done.empty(); }));
  // Wait out the held-back Quick Connect answer too: it must store nothing more.
  main.runUntil([] { return false; }, 2s);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].userName, std::string(fixture::userName));
  EXPECT_EQ(accounts->accounts().size(), 1u);
  EXPECT_EQ(flow().password(), "");
  EXPECT_EQ(flow().user(), fixture::userName);
}

TEST_F(SignInTest, FailuresShowTheirPrefixAndUnfoldThePassword) {
  server_->setFault(Fault::statusAnswer("/QuickConnect/Connect", 500, "poll broke").once());
  connectForCode();
  clock.advance(2s);
  ASSERT_TRUE(until([&] { return flow().problem().has_value(); }));
  EXPECT_EQ(*flow().problem(), "Quick Connect failed: HTTP 500 for GET /QuickConnect/Connect: poll broke");
  EXPECT_TRUE(kit::isShown(*kit::find(*page, "passwordForm")));
  EXPECT_TRUE(kit::isShown(*kit::find(*page, "quickConnectCode")));  // the code stays
  EXPECT_FALSE(flow().quickConnectRunning());

  auto* signIn = kit::find<QPushButton>(*page, "signInButton");
  EXPECT_FALSE(signIn->isEnabled());
  type("signInUser", "alice");
  type("signInPassword", "wrong");
  EXPECT_TRUE(signIn->isEnabled());
  kit::click(*signIn);
  ASSERT_TRUE(until([&] { return flow().problem()->starts_with("Sign-in failed: "); }));
  EXPECT_EQ(*flow().problem(), "Sign-in failed: the server doesn't know that user name and password.");
  EXPECT_EQ(flow().user(), "alice");
  EXPECT_EQ(flow().password(), "wrong");  // kept
  EXPECT_TRUE(done.empty());
}

TEST_F(SignInTest, WithoutQuickConnectThePasswordFormIsTheWay) {
  server_->setQuickConnectEnabled(false);
  type("signInAddress", QString::fromStdString(server_->baseUrl()));
  flow().connect();
  ASSERT_TRUE(until([&] { return !flow().probing(); }));
  ASSERT_TRUE(flow().probe());
  EXPECT_FALSE(kit::isShown(*kit::find(*page, "quickConnectBlock")));
  auto* disclosure = kit::find<QToolButton>(*page, "passwordDisclosure");
  EXPECT_EQ(disclosure->text(), "Sign in");
  kit::click(*disclosure);  // stays open
  kit::settle();
  EXPECT_TRUE(kit::isShown(*kit::find(*page, "passwordForm")));
  EXPECT_FALSE(kit::findByText(*page, "Off on this server").empty());
  EXPECT_EQ(count("/QuickConnect/Initiate"), 0);
  type("signInUser", "bob");
  type("signInPassword", QString::fromStdString(std::string(fixture::otherPassword)));
  animate(0.25);
  kit::snapshot(*page, "player_root", "sign_in_password");
  // By Tab every stop shows its ring: the address, Connect, the form's fields and button; the page's
  // scroll area is none.
  kit::expectKeyboardWalk(*page, {"signInAddress", "signInConnect", "passwordDisclosure", "signInUser", "signInPassword",
                                  "signInButton"});
  kit::click(*kit::find(*page, "signInButton"));
  ASSERT_TRUE(until([&] { return !done.empty(); }));
  EXPECT_EQ(done[0].userName, "bob");
  EXPECT_EQ(flow().password(), "");
}

// The code and the open password form together are taller than the window's 720 px: the card keeps
// each row at its own height and the page scrolls (the rows were squeezed to slivers). An address
// put in for the user shows its start.
TEST_F(SignInTest, TheCodeAndTheOpenFormKeepTheirHeightInALowWindow) {
  page->resize(1100, 720);
  flow().setAddress(server_->baseUrl() + "/web/index.html#/home/with/a/long/path/the/field/cannot/hold");
  kit::settle();
  EXPECT_EQ(kit::find<QLineEdit>(*page, "signInAddress")->cursorPosition(), 0);
  flow().connect();
  ASSERT_TRUE(until([&] { return flow().code().has_value(); }));
  kit::click(*kit::find(*page, "passwordDisclosure"));
  animate(0.25);
  ASSERT_TRUE(kit::isShown(*kit::find(*page, "passwordForm")));
  for (const char* name : {"quickConnectApprove", "quickConnectCode", "quickConnectCopy", "signInUser", "signInPassword",
                           "signInButton"}) {
    QWidget* row = kit::find(*page, name);
    EXPECT_GE(row->height(), row->sizeHint().height()) << name;
  }
  auto* scroll = kit::find<QScrollArea>(*page, "signInScroll");
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
  // The opened form came into view below the code, its first field holding the keyboard.
  QWidget* button = kit::find(*page, "signInButton");
  const QRect shown(button->mapTo(scroll->viewport(), QPoint(0, 0)), button->size());
  EXPECT_TRUE(scroll->viewport()->rect().contains(shown));
  EXPECT_EQ(page->focusWidget(), kit::find(*page, "signInUser"));
  kit::snapshot(*page, "player_root", "sign_in_code_and_password");
  kit::click(*kit::find(*page, "passwordDisclosure"));  // and closes again
  EXPECT_FALSE(kit::isShown(*kit::find(*page, "passwordForm")));
}

// Ease-out over 0.2 s: three quarters of the way at 0.1 s.
TEST_F(SignInTest, FactsAndSectionFadeInAndASectionGoingMidwayFadesFromWhereItStood) {
  type("signInAddress", QString::fromStdString(server_->baseUrl()));
  flow().connect();
  ASSERT_TRUE(until([&] { return flow().code().has_value(); }));
  EXPECT_TRUE(kit::isShown(*kit::find(*page, "signInSection")));  // shown at once, from nothing
  EXPECT_EQ(opacity("signInSection"), 0);
  animate(0.1);
  for (const char* name : {"signInFacts", "signInSection"}) EXPECT_NEAR(opacity(name), 0.75, 1e-6) << name;
  EXPECT_EQ(opacity("signInProblem"), 0);  // no problem: nothing on the line
  // While the fades run, the poll's clock holds the poll's sleep alone.
  EXPECT_TRUE(until([&] { return clock.pendingWakes() == 1; }));

  // Edited while fading in: down from three quarters, never back to full, and the section keeps its
  // Quick Connect look (the code, the folded password form) until it has gone.
  QTest::keyClick(kit::find<QLineEdit>(*page, "signInAddress"), Qt::Key_X);
  kit::settle();
  EXPECT_FALSE(flow().probe());
  EXPECT_NEAR(opacity("signInSection"), 0.75, 1e-6);
  animate(0.1);
  EXPECT_NEAR(opacity("signInSection"), 0.75 * 0.25, 1e-6);
  EXPECT_NEAR(opacity("signInFacts"), 0.75 * 0.25, 1e-6);
  EXPECT_TRUE(kit::isShown(*kit::find(*page, "quickConnectCodeBlock")));
  EXPECT_FALSE(kit::isShown(*kit::find(*page, "passwordForm")));
  EXPECT_FALSE(kit::findByText(*page, "Not encrypted (http)").empty());  // the rows stay while they fade
  animate(0.1);  // 0.2 s after the edit: drawn at nothing, and hidden by the fades' next frame
  EXPECT_NEAR(opacity("signInSection"), 0, 1e-9);
  animate(frame);
  EXPECT_FALSE(kit::isShown(*kit::find(*page, "signInSection")));
  EXPECT_FALSE(kit::isShown(*kit::find(*page, "signInFacts")));
}

TEST_F(SignInTest, TheProblemLineFadesEachNewProblemInAndKeepsItsTwoLines) {
  QWidget* card = kit::find(*page, "signInCard");
  const int height = card->height();
  type("signInAddress", "http://");
  flow().connect();
  kit::settle();
  auto* problem = kit::find<QLabel>(*page, "signInProblem");
  EXPECT_EQ(problem->text(), "That isn't a server address.");
  animate(0.1);
  EXPECT_NEAR(opacity("signInProblem"), 0.75, 1e-6);
  animate(0.1);
  EXPECT_EQ(opacity("signInProblem"), 1);
  EXPECT_EQ(card->height(), height);  // the line's two lines were kept for it

  // Another problem while the first still fades out: it starts again from nothing.
  server_->setFault(Fault::statusAnswer("/System/Info/Public", 500, "down"));
  type("signInAddress", QString::fromStdString(server_->baseUrl()));
  kit::settle();
  EXPECT_EQ(problem->text(), "That isn't a server address.");  // going, with its text
  EXPECT_EQ(problem->accessibleName(), "");
  flow().connect();
  ASSERT_TRUE(until([&] { return flow().problem().has_value(); }));
  EXPECT_EQ(problem->text().toStdString(), *flow().problem());
  EXPECT_EQ(opacity("signInProblem"), 0);
  animate(0.2);
  EXPECT_EQ(opacity("signInProblem"), 1);

  type("signInAddress", "a");  // the edit clears it: faded out, the two lines stay
  animate(0.2);
  EXPECT_NEAR(opacity("signInProblem"), 0, 1e-9);
  animate(frame);
  EXPECT_FALSE(kit::isShown(*problem));
  EXPECT_EQ(problem->text(), " ");
  EXPECT_EQ(card->height(), height);
}

}  // namespace
}  // namespace tamsel::player::root
