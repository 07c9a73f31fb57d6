#include "app/bridge/installation/tests/installation_fixture.h"

namespace tamsel::app::bridge::installation::testing {
namespace {

using Result = TamselInputSetupResult;

// Each result as the log greps it (the system's call names) and as a user reads it (Linux words).
TEST(TamselInputSetupResult, SummariesAndUserTexts) {
  struct Case {
    Result result;
    std::string summary;
    std::string userText;
  };
  const std::vector<Case> cases{
      {Result::on(), "on (selected)", "Tamsel Input is on"},
      {Result::cancelled(), "cancelled (setup request ended)", "Setup of Tamsel Input was cancelled"},
      {{Result::ContainerUnresolved{}}, "failed: group container URL unresolved",
       "Tamsel's shared data folder could not be found"},
      {{Result::NotEnabled{}}, "not enabled (outside setup, untouched)", "Tamsel Input is not turned on"},
      {{Result::NoSources{}}, "failed: registered, but IBus lists no engine",
       "Tamsel Input is registered, but IBus does not list it yet"},
      {{Result::ConsentNotGiven{}}, "not on: IBus never listed the engine as enabled", "Tamsel Input was not allowed"},
      {{Result::BundleMissing{"/x/y.json"}}, "failed: bundle missing at /x/y.json", "Tamsel Input is missing at /x/y.json"},
      {{Result::RegisterFailed{-50}}, "failed: writing the IBus component -50",
       "Tamsel Input could not be registered with IBus (writing its IBus component failed: -50)"},
      {{Result::RegisterFailed{platform::input_sources::noInputMethodService}},
       "failed: writing the IBus component -1 (no IBus daemon in this session)",
       "The IBus daemon is not running, so Tamsel Input could not be registered"},
      {{Result::ConsentRequestFailed{"LSOpenFromURLSpec -10814"}},
       "failed: could not ask IBus: LSOpenFromURLSpec -10814",
       "Tamsel could not ask your desktop to allow Tamsel Input: LSOpenFromURLSpec -10814"},
      {{Result::EnableFailed{-7}}, "failed: adding the engine to IBus's preloaded engines -7",
       "IBus did not turn on Tamsel Input (setting its preload-engines answered -7)"},
      {{Result::NotSelectCapable{2, 1}},
       "failed: 2 source(s), none select-capable; 1 entry in IBus's preload-engines",
       "IBus lists 2 Tamsel Input source(s) but cannot switch to any"},
      {{Result::NotSelectCapable{2, 2}},
       "failed: 2 source(s), none select-capable; 2 entries in IBus's preload-engines",
       "IBus lists 2 Tamsel Input source(s) but cannot switch to any"},
      {{Result::NotSelectCapable{0, -1}},
       "failed: 0 source(s), none select-capable; -1 entries in IBus's preload-engines",
       "IBus lists 0 Tamsel Input source(s) but cannot switch to any"},
      {{Result::SelectFailed{-25}}, "failed: setting IBus's global engine -25",
       "IBus did not switch to Tamsel Input (SetGlobalEngine answered -25)"},
      {{Result::EnabledUnlisted{}},
       "failed: the engine was added to IBus's preloaded engines, but IBus does not list it as enabled",
       "IBus does not list Tamsel Input as enabled"},
      {{Result::NotNamed{}}, "failed: IBus's global engine is none, not Tamsel's", "IBus uses no input method, not Tamsel Input"},
      {{Result::NotNamed{"xkb:us::eng"}}, "failed: IBus's global engine is xkb:us::eng, not Tamsel's",
       "IBus uses xkb:us::eng, not Tamsel Input"},
  };
  for (const auto& [result, summary, userText] : cases) {
    EXPECT_EQ(result.summary(), summary);
    EXPECT_EQ(result.userText(), userText);
    EXPECT_EQ(result.inputMethodServiceMissing(), summary.ends_with("(no IBus daemon in this session)")) << summary;
  }
  EXPECT_NE(Result{Result::SelectFailed{1}}, Result{Result::SelectFailed{2}});
  EXPECT_EQ(Result{Result::BundleMissing{"a"}}, Result{Result::BundleMissing{"a"}});
}

class SetupTest : public ControlTest {
 protected:
  std::shared_ptr<ScriptedPeer> connectPeer() {
    auto peer = std::make_shared<ScriptedPeer>(std::vector<std::string>{socket_});
    EXPECT_TRUE(runUntil([&] { return server_->channel() != nullptr; })) << log_->all().back();
    return peer;
  }
  // A full setup whose enable waits for the user's consent, once it waits.
  platform::async::Task<Result> setupWaitingForConsent() {
    build(scripted_);
    scripted_.enablePending = true;
    auto task = platform::async::spawn(main_.executor(), control_->ensureIMERegistered(false));
    EXPECT_TRUE(runUntil([&] { return logged("IME REGISTER: enable pending; waiting for IBus to list the engine as enabled"); }));
    return task;
  }
  // A setup on a registry whose selection starts the engine's program (IBus), `refusals` selections
  // refused first (an engine the daemon does not know yet): Tamsel starts only the program the
  // selection cannot, and asks again once it has connected.
  void setUpWhereTheSelectionStartsTheEngine(int refusals) {
    build(scripted_);
    scripted_.startsOnSelect = true;
    scripted_.unknownUntilSelections = refusals;
    const auto& calls = scripted_.calls;
    const auto count = [&](std::string_view prefix, auto end) {
      return std::count_if(calls.begin(), end, [&](const std::string& c) { return c.starts_with(prefix); });
    };
    auto task = platform::async::spawn(main_.executor(), control_->ensureIMERegistered(false));
    ASSERT_TRUE(runUntil([&] { return count("select ", calls.end()) > 0; }));
    // The program the selection (or, for an engine unknown there, Tamsel) started connects.
    auto peer = connectPeer();
    tickUntilFinished(task, 100ms);
    ASSERT_TRUE(task.isFinished());
    EXPECT_EQ(task.wait(), Result::on());
    const auto firstSelection =
        std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("select "); });
    EXPECT_EQ(count("open ", firstSelection), 0) << "a program started beside the one the selection starts";
    EXPECT_EQ(count("open ", calls.end()), refusals);
    EXPECT_EQ(count("select ", calls.end()), 1 + refusals);
  }
  // A registry that already lists TamselInput, enabled (a user who set it up before).
  void registerEnabled() {
    ASSERT_TRUE(installation_.installer->ensureCurrent(installation_.descriptor));
    auto record = *platform::sim::readInputMethodDescriptor(installation_.descriptor);
    record.enabled = true;
    ASSERT_EQ(memorySources_.registerInputSource(record), 0);
  }
};

TEST_F(SetupTest, AFreshUserGetsTamselInputRegisteredEnabledSelectedAndConnected) {
  build(memorySources_);
  EXPECT_EQ(run(control_->ensureIMERegistered(false)), Result::on());
  const std::string descriptor = installation_.descriptor.string();
  const std::string program = fs::canonical(installation_.program).string();
  for (const std::string& line :
       {"IME REGISTER: installedIME=" + descriptor, std::string("IME REGISTER: file exists=false"),
        "IME INSTALL: installing " + descriptor + " from the embedded archive " + installation_.digest.substr(0, 12),
        std::string("IME REGISTER: found 0 source(s) (includeAll=true)"),
        std::string("IME REGISTER: IBus component in place (result=0)"),
        std::string("IME REGISTER: after registration refresh, found 1 source(s)"),
        "IME REGISTER:   [0] id=" + bundleID + " enabled=false enableCapable=true selectCapable=true selected=false",
        std::string("IME REGISTER: engine added to IBus's preloaded engines, result=0"),
        "IME LAUNCH: opening " + program, std::string("IME LAUNCH: launched ok"),
        std::string("IME REGISTER: IBus global engine set (show palette), result=0"),
        std::string("IME REGISTER: result: on (selected)"),
        std::string("IME STATE: enabled=true listedEnabled=true lastSetup=on (selected) sources=1")}) {
    EXPECT_TRUE(logged(line)) << line;
  }
  EXPECT_EQ(control_->lastSetupResult(), Result::on());
  EXPECT_TRUE(control_->isInputMethodEnabled());
  EXPECT_TRUE(defaults_->dateForKey(InputMethodDefaultsKeys::enabledAt).has_value());
  auto listed = memorySources_.list(bundleID, false);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].selected);
  EXPECT_EQ(control_->installedIMEURL(), fs::canonical(installation_.programs));

  // The installed program connects and passes the server's check; an activation on that
  // connection selects once, and skips once the input method reports a client.
  auto peer = connectPeer();
  EXPECT_EQ(peer->nextStartingWith("welcome"), "welcome");
  EXPECT_TRUE(run(control_->activate()));
  EXPECT_EQ(control_->activatedGeneration(), server_->connectionGeneration());
  peer->send({protocol::InputToTamsel::Attach{}});
  ASSERT_TRUE(runUntil([&] { return server_->inputMethodReportsClient(); }));
  const auto registrations = log_->count("IME REGISTER: IBus component in place");
  EXPECT_TRUE(run(control_->activate()));
  EXPECT_TRUE(logged("IME ACTIVATE: selected for this Tamsel Input connection already, client reported; skipping"));
  EXPECT_EQ(log_->count("IME REGISTER: IBus component in place"), registrations);
}

TEST_F(SetupTest, DuplicateRegistrationsEnableTheFirstAndSelectTheFirstSelectCapable) {
  build(scripted_);
  InputSource duplicate{bundleID + ".copy", bundleID, "Tamsel Input", "/opt/elsewhere/TamselInput"};
  InputSource first{bundleID, bundleID, "Tamsel Input", installation_.program.string()};
  first.selectCapable = false;
  scripted_.sources = {first, duplicate};
  EXPECT_EQ(run(control_->ensureIMERegistered(false)), Result::on());
  EXPECT_TRUE(logged("IME REGISTER: duplicate registrations remain; IBus lists the engine more than once"));
  EXPECT_TRUE(logged("IME REGISTER:   [1] id=" + bundleID +
                     ".copy enabled=false enableCapable=true selectCapable=true selected=false"));
  EXPECT_EQ(scripted_.calls,
            (std::vector<std::string>{"register " + bundleID, "enable " + bundleID,
                                      "open " + fs::canonical(installation_.program).string(),
                                      "select " + bundleID + ".copy"}));
}

TEST_F(SetupTest, APendingEnableEndsWhenTheRecordAppears) {
  auto task = setupWaitingForConsent();
  tickUntilFinished(task, 1s, 3);
  EXPECT_FALSE(task.isFinished());
  scripted_.source(bundleID).enabled = true;  // the user allowed it
  tickUntilFinished(task, 1s, 1);
  ASSERT_TRUE(task.isFinished());
  EXPECT_EQ(task.wait(), Result::on());
  EXPECT_TRUE(logged("IME CONSENT: listed after 4 s"));
  EXPECT_FALSE(control_->consentUnanswered());
  EXPECT_TRUE(defaults_->dateForKey(InputMethodDefaultsKeys::enabledAt).has_value());
}

TEST_F(SetupTest, AConsentWaitCancelledAfterSevenSecondsAnswersCancelled) {
  auto task = setupWaitingForConsent();
  tickUntilFinished(task, 1s, 7);
  task.cancel();
  ASSERT_TRUE(runUntil([&] { return task.isFinished(); }));
  EXPECT_EQ(task.wait(), Result::cancelled());
  EXPECT_TRUE(logged("IME CONSENT: wait cancelled after 7 s, not listed"));
  EXPECT_FALSE(control_->lastSetupResult().has_value()) << "a cancelled setup stores nothing";
  EXPECT_EQ(log_->count("IME REGISTER: result:"), 0u);
}

TEST_F(SetupTest, SelectionOutcomes) {
  struct Case {
    std::string name;
    std::int32_t selectStatus;
    bool selectCapable;
    std::string executable;  // the fresh process
    Result result;
    bool selected = false;  // the registry's engine in use is Tamsel's from the start
  };
  const std::vector<Case> cases{
      {"selected at once", 0, true, "/bin/false", Result::on()},
      {"selected by the fresh process", -50, true, "/bin/true", Result::on(), true},
      // The fresh process answers 0, yet IBus's engine is not Tamsel's: not "on".
      {"the fresh process says so, the registry does not", -50, true, "/bin/true", {Result::NotNamed{""}}},
      {"both attempts fail", -50, true, "/bin/false", {Result::SelectFailed{-50}}},
      {"fresh process cannot start", -50, true, "/nonexistent/tamsel", {Result::SelectFailed{-50}}},
      {"no select-capable source", 0, false, "/bin/true", {Result::NotSelectCapable{1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestInstallation installation(clock_, log_);
    ScriptedSources sources(center_);
    sources.selectStatus = c.selectStatus;
    InputSource source{bundleID, bundleID, "Tamsel Input", installation.program.string(), true};
    source.selectCapable = c.selectCapable;
    source.selected = c.selected;
    sources.sources = {source};
    installation_.installer = installation.installer;
    build(sources, c.executable);
    // A failed selection waits for the input method's connection (none comes here) before its retry.
    auto task = platform::async::spawn(main_.executor(), control_->ensureIMERegistered(false));
    tickUntilFinished(task, 100ms);
    ASSERT_TRUE(task.isFinished());
    EXPECT_EQ(task.wait(), c.result) << c.result.summary();
  }
  EXPECT_TRUE(logged("IME REGISTER: select from a fresh process:  (exit 0)"));
  EXPECT_TRUE(logged("IME REGISTER: select from a fresh process:  (exit 1)"));
  EXPECT_TRUE(logged("IME REGISTER: no select-capable source after enabling; 1 entry in "
                     "IBus's preload-engines"));
  EXPECT_TRUE(logged("IME REGISTER: FAILED — the selection answered, but IBus's global engine is none"));
}

// The daemon knows the engine only once the TamselInput just started registered it, which it does
// before it connects here: a refused selection is asked again once it has connected.
TEST_F(SetupTest, ASelectionRefusedBeforeTheNewInputMethodConnectedIsAskedAgain) {
  build(scripted_);
  scripted_.unknownUntilSelections = 1;
  auto task = platform::async::spawn(main_.executor(), control_->ensureIMERegistered(false));
  ASSERT_TRUE(runUntil([&] { return logged("IME REGISTER: IBus global engine set (show palette), result=-50"); }));
  EXPECT_FALSE(task.isFinished());
  auto peer = connectPeer();
  tickUntilFinished(task, 100ms);
  ASSERT_TRUE(task.isFinished());
  EXPECT_EQ(task.wait(), Result::on());
  EXPECT_TRUE(logged("IME REGISTER: IBus global engine set once Tamsel Input connected, result=0"));
  EXPECT_EQ(log_->count("IME REGISTER: select from a fresh process"), 0u);
}

// Beside the program IBus starts for its engine, a second one would be refused once it connected.
TEST_F(SetupTest, WhereTheSelectionStartsTheEngineTamselStartsNoSecondOne) { setUpWhereTheSelectionStartsTheEngine(0); }

TEST_F(SetupTest, AnEngineTheDaemonDoesNotKnowYetIsStartedHereAndSelectedOnceConnected) {
  setUpWhereTheSelectionStartsTheEngine(1);
}

// Where nobody is asked (IBus), an enable the registry never lists is said at once, not waited for.
TEST_F(SetupTest, AnEnableNobodyIsAskedForThatIBusNeverListsFailsAtOnce) {
  build(scripted_);
  scripted_.enablePending = true;
  scripted_.asks = false;
  EXPECT_EQ(run(control_->ensureIMERegistered(false)), Result{Result::EnabledUnlisted{}});
  EXPECT_TRUE(logged("IME REGISTER: FAILED — the enable took, but IBus does not list the engine as enabled"));
  EXPECT_FALSE(logged("IME REGISTER: enable pending; waiting for IBus to list the engine as enabled"));
  EXPECT_FALSE(control_->consentUnanswered());
}

// The log says what became of the component: written (or already installed), or not, and why.
TEST(RegisteredLine, SaysWhetherTheComponentWasWritten) {
  EXPECT_EQ(registeredLine(0), "IME REGISTER: IBus component in place (result=0)");
  EXPECT_EQ(registeredLine(platform::input_sources::noInputMethodService),
            "IME REGISTER: IBus component not written: no IBus daemon answers in this session (result=-1)");
  EXPECT_EQ(registeredLine(platform::input_sources::paramErr),
            "IME REGISTER: IBus component not written: the engine's record was refused or its file could not be "
            "written (result=-50)");
}

TEST_F(SetupTest, ActivationWaitsFiveSecondsForTheSocket) {
  registerEnabled();
  build(memorySources_);
  auto task = platform::async::spawn(main_.executor(), control_->activate());
  tickUntilFinished(task, 100ms);
  ASSERT_TRUE(task.isFinished());
  EXPECT_FALSE(task.wait());
  EXPECT_TRUE(logged("IME ACTIVATE: start connected=false selected=false client=false"));
  EXPECT_TRUE(logged("IME ACTIVATE: IME socket timed out"));

  // True as soon as a connection comes within the five seconds.
  auto second = platform::async::spawn(main_.executor(), control_->activate());
  tickUntilFinished(second, 100ms, 20);
  ASSERT_FALSE(second.isFinished());
  auto peer = connectPeer();
  tickUntilFinished(second, 100ms, 1);
  ASSERT_TRUE(second.isFinished());
  EXPECT_TRUE(second.wait());
  EXPECT_EQ(control_->activatedGeneration(), server_->connectionGeneration());
}

TEST_F(SetupTest, ActivationWhileConnectedIsTrueWhateverTheSetupSays) {
  // Registered but not enabled: activation neither enables nor installs.
  ASSERT_TRUE(installation_.installer->ensureCurrent(installation_.descriptor));
  ASSERT_EQ(memorySources_.registerInputSource(*platform::sim::readInputMethodDescriptor(installation_.descriptor)), 0);
  build(memorySources_);
  auto peer = connectPeer();
  EXPECT_TRUE(run(control_->activate()));
  EXPECT_TRUE(logged("IME ACTIVATE: registration/select did not confirm: not enabled (outside setup, untouched)"));
  EXPECT_TRUE(logged("IME REGISTER: Tamsel Input is not enabled; asking the app to guide setup"));
  EXPECT_FALSE(control_->activatedGeneration().has_value());
  EXPECT_FALSE(memorySources_.list(bundleID, true).at(0).enabled);
  ASSERT_TRUE(runUntil([&] {
    auto names = center_.postedNames();
    return std::count(names.begin(), names.end(), std::string(InputMethodNotifications::needsApproval)) == 1;
  }));

  // Without a registration there is nothing to activate.
  fs::remove(installation_.descriptor);
  EXPECT_FALSE(run(control_->activate()));
  EXPECT_TRUE(logged("IME ACTIVATE: installed input method missing at " + installation_.descriptor.string()));
}

}  // namespace
}  // namespace tamsel::app::bridge::installation::testing
