#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/bridge/installation/tests/installation_fixture.h"
#include "platform/async/serial_queue.h"
#include "platform/sim/sim_desk_client.h"
#include "platform/testing/build_paths.h"

namespace tamsel::app::bridge::installation::testing {
namespace {

using Result = TamselInputSetupResult;
using std::chrono::system_clock;

class StateTest : public ControlTest {
 protected:
  std::size_t stateChanges() const {
    auto names = center_.postedNames();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), std::string(InputMethodNotifications::stateChanged)));
  }
  InputSource tamselInput(bool enabled) const {
    return {bundleID, bundleID, "Tamsel Input", installation_.program.string(), enabled};
  }
};

TEST_F(StateTest, RefreshFollowsTheRegistryAndASetupThatEndedOn) {
  build(scripted_);
  control_->observeInputMethodState();
  struct Step {
    std::string name;
    std::function<void()> change;
    bool answer;
    std::optional<std::string> line;  // none: nothing logged or posted
  };
  const std::vector<Step> steps{
      {"nothing listed, no setup", [] {}, false, std::nullopt},
      {"listed enabled", [&] { scripted_.sources = {tamselInput(true)}; }, true,
       "IME STATE: enabled=true listedEnabled=true lastSetup=none sources=1"},
      {"a notice that changes nothing", [] {}, true, std::nullopt},
      {"disabled", [&] { scripted_.source(bundleID).enabled = false; }, false,
       "IME STATE: enabled=false listedEnabled=false lastSetup=none sources=1"},
      {"a setup that ended on", [&] { EXPECT_EQ(run(control_->ensureIMERegistered(false)), Result::on()); }, true,
       "IME STATE: enabled=true listedEnabled=true lastSetup=on (selected) sources=1"},
      {"disabled again: the setup still counts", [&] { scripted_.source(bundleID).enabled = false; }, true,
       std::nullopt},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const auto lines = log_->count("IME STATE:");
    const auto posts = stateChanges();
    step.change();
    // The registry's change notice reaches the observer on the main queue.
    center_.post(platform::input_sources::InputSourceNotifications::enabledNonKeyboardInputSourcesChanged);
    ASSERT_TRUE(runUntil([&] { return center_.posted().size() > 0; }));
    main_.runPending();
    EXPECT_EQ(control_->isInputMethodEnabled(), step.answer);
    EXPECT_EQ(control_->refreshInputMethodState(), step.answer);
    EXPECT_EQ(log_->count("IME STATE:"), lines + (step.line ? 1 : 0));
    if (step.line) {
      EXPECT_TRUE(logged(*step.line));
    }
    ASSERT_TRUE(runUntil([&] { return stateChanges() == posts + (step.line ? 1 : 0); }));
  }
}

TEST_F(StateTest, NeedsLogoutWhenEnabledAfterTheLoginBegan) {
  build(scripted_);
  const auto login = system_clock::now() - 1h;
  struct Case {
    std::string name;
    std::optional<system_clock::time_point> loginAt;
    std::optional<system_clock::time_point> enabledAt;
    bool needsLogout;
  };
  const std::vector<Case> cases{
      {"enabled a minute after the login", login, login + 1min, true},
      {"enabled before the login", login, login - 1min, false},
      {"never enabled", login, std::nullopt, false},
      {"login unknown", std::nullopt, login + 1min, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripted_.login = c.loginAt;
    build(scripted_);  // the login's start is read once per process
    if (c.enabledAt) {
      ASSERT_TRUE(defaults_->set(*c.enabledAt, InputMethodDefaultsKeys::enabledAt));
    } else {
      defaults_->removeObject(InputMethodDefaultsKeys::enabledAt);
    }
    EXPECT_EQ(control_->needsLogout(), c.needsLogout);
  }
}

TEST_F(StateTest, ReopeningAndHowThePreviousInputMethodEnded) {
  build(memorySources_);
  clock_.advance(1000s);
  world_.addConnectedApplication(700, "org.example.editor", "Editor", 100.0);  // opened at uptime 100
  world_.addConnectedApplication(500, bundleID, "Tamsel Input", 400.0);       // the input method, at 400
  world_.addConnectedApplication(701, "org.example.notes", "Notes", 600.0);
  const auto editor = *workspace_.runningApplication(700);
  const auto notes = *workspace_.runningApplication(701);
  EXPECT_FALSE(control_->needsReopening(editor)) << "no input method has connected yet";

  control_->inputMethodConnected(500);
  EXPECT_TRUE(control_->needsReopening(editor));
  EXPECT_FALSE(control_->needsReopening(notes));
  const auto started = workspace_.runningApplication(500)->launchDate;
  // Both dates are converted from the same uptime against the wall clock a moment apart.
  ASSERT_TRUE(control_->inputMethodStartedAt().has_value());
  EXPECT_LT(std::chrono::abs(*control_->inputMethodStartedAt() - started), 1s);
  const auto first = log_->all().back();
  EXPECT_TRUE(first.starts_with("IME STATE: TamselInput pid=500 started ") && first.ends_with(" +0000 previousExit=none"))
      << first;

  control_->recordGoodbye(500, "quit");
  control_->inputMethodConnected(612);
  EXPECT_EQ(control_->previousInputMethodExit(), "clean(quit, pid 500)");
  EXPECT_TRUE(logged("IME STATE: TamselInput pid=612 started ? previousExit=clean(quit, pid 500)"));
  EXPECT_FALSE(control_->inputMethodStartedAt().has_value());
  EXPECT_FALSE(control_->needsReopening(editor));
  control_->inputMethodConnected(612);  // the same process again
  EXPECT_EQ(control_->previousInputMethodExit(), "clean(quit, pid 500)");
  control_->inputMethodConnected(613);
  EXPECT_EQ(control_->previousInputMethodExit(), "unannounced(pid 612)");
}

TEST_F(StateTest, TheReport) {
  build(memorySources_);
  const auto login = *memorySources_.loginStartedAt();
  const std::string descriptor = installation_.descriptor.string();
  EXPECT_EQ(control_->inputMethodReport(),
            "Input method bundle: " + descriptor + " \u00B7 exists: false\n"
            "Last setup result: none this run\n"
            "Experimental force selection at: never (not proof of durable enabled state or inserted text)\n"
            "IBus's preload-engines entries: 0\n"
            "Enabled at: never \u00B7 login at: " + isoDateText(login) + " \u00B7 needs logout: false\n"
            "IBus engines: 0");

  EXPECT_EQ(run(control_->ensureIMERegistered(false)), Result::on());
  const auto at = system_clock::from_time_t(0) + 1781694600s;
  ASSERT_TRUE(defaults_->set(at, InputMethodDefaultsKeys::forceSelectedAt));
  ASSERT_TRUE(defaults_->set(login + 1min, InputMethodDefaultsKeys::enabledAt));
  EXPECT_EQ(control_->inputMethodReport(),
            "Input method bundle: " + descriptor + " \u00B7 exists: true\n"
            "Last setup result: on (selected)\n"
            "Experimental force selection at: 2026-06-17T11:10:00Z (not proof of durable enabled state or inserted "
            "text)\n"
            "IBus's preload-engines entries: 1\n"
            "Enabled at: " + isoDateText(login + 1min) + " \u00B7 login at: " + isoDateText(login) +
            " \u00B7 needs logout: true\n"
            "IBus engines: 1\n"
            "  [0] id=" + bundleID + " enabled=true enableCapable=true selectCapable=true selected=true");
}

// The sub-command in a child process of its own against a simulated desktop broker.
class SelectCommandTest : public ControlTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::ensurePrivateFolder(desk_));
    ASSERT_TRUE(platform::ensurePrivateFolder(desk_ / "registry"));
    fs::create_symlink(platform::testing::buildPath(TAMSEL_SELECT_PROBE), desk_ / "select-probe");
    fs::create_symlink(platform::testing::buildPath(TAMSEL_SELECT_PROBE), desk_ / "hanging-probe");
    const std::string socket = (desk_ / "simdesk.sock").string();
    broker_ = platform::testing::startProgram(
        {platform::testing::buildPath(TAMSEL_SIMDESK_PROGRAM), "--socket", socket, "--registry", (desk_ / "registry").string(), "--stop-with-stdin"},
        {}, true);
    ASSERT_EQ(platform::testing::readLine(broker_), "ready " + socket);
    auto connected = platform::sim::SimDeskClient::connect(
        socket, [this](std::function<void()> work) { handlers_.async(std::move(work)); }, platform::Clock::monotonic());
    ASSERT_TRUE(connected) << connected.error().description();
    client_ = *connected;
  }
  void TearDown() override {
    client_.reset();
    if (broker_.pid > 0) {
      platform::testing::finishProgram(broker_);
    }
  }
  void addSource(const std::string& sourceID, bool enabled) {
    ASSERT_TRUE(platform::sim::writeInputMethodDescriptor(desk_ / "registry",
                                                          {sourceID, bundleID, "Tamsel Input", "/bin/true", enabled}));
    auto answer = client_->request("tis.register", {{"sourceID", sourceID}});
    ASSERT_TRUE(answer && answer->value("status", -1) == 0);
  }
  std::pair<std::int32_t, std::string> select(const std::string& probe) {
    build(scripted_, desk_ / probe);
    return control_->selectInFreshProcess();
  }

  fs::path desk_ = installation_.folder.path() / "desk";
  platform::SerialQueue handlers_{"org.tamsel.tests.select-command"};
  platform::testing::RunningProgram broker_;
  std::shared_ptr<platform::sim::SimDeskClient> client_;
};

TEST_F(SelectCommandTest, StatusesAndLinesOfTheSubCommand) {
  using Answer = std::pair<std::int32_t, std::string>;
  EXPECT_EQ(select("select-probe"), Answer(3, "no select-capable source (0 found)"));
  addSource(bundleID, false);
  EXPECT_EQ(select("select-probe"), Answer(1, "enabled=false SetGlobalEngine=-50"));
  ASSERT_EQ(client_->request("tis.enable", {{"sourceID", bundleID}})->value("status", -1), 0);
  EXPECT_EQ(select("select-probe"), Answer(0, "enabled=true SetGlobalEngine=0"));

  // Not asked for: the program goes on as usual.
  const std::vector<std::string> plain{"Tamsel"}, other{"Tamsel", "logs"};
  EXPECT_EQ(runSelectCommandIfRequested(plain, scripted_, bundleID, std::cout), std::nullopt);
  EXPECT_EQ(runSelectCommandIfRequested(other, scripted_, bundleID, std::cout), std::nullopt);
}

TEST_F(SelectCommandTest, AHangingSelectionIsTerminatedAfterTenSeconds) {
  build(scripted_, desk_ / "hanging-probe");
  std::pair<std::int32_t, std::string> answer;
  std::thread selecting([&] { answer = control_->selectInFreshProcess(); });
  advanceWhenWaiting(clock_, 9s);
  advanceWhenWaiting(clock_, 1s);
  selecting.join();
  EXPECT_EQ(answer, std::make_pair(std::int32_t{-2}, std::string("timed out")));

  build(scripted_, "");
  EXPECT_EQ(control_->selectInFreshProcess(), std::make_pair(std::int32_t{-1}, std::string("no executable path")));
}

}  // namespace
}  // namespace tamsel::app::bridge::installation::testing
