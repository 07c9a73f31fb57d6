#include "app/onboarding/views/input_method_enabler.h"

#include <gtest/gtest.h>

#include "app/onboarding/views/tests/scripted_input_method.h"
#include "app/state/tests/state_test_support.h"

namespace tamsel::app::onboarding_views {
namespace {

using namespace std::chrono_literals;


class EnablerTest : public testing::StateFixture {
 protected:
  std::unique_ptr<InputMethodEnabler> make() {
    return std::make_unique<InputMethodEnabler>(InputMethodEnabler::Services{
        .main = driven.main.executor(),
        .clock = clock,
        .inputMethod = client,
        .relaunch = relaunch,
        .standard = *standard,
        .wallNow = [this] { return wallNow; },
        .bootedAt = [this] { return boot; },
        .textLog = [this](std::string_view l) { textLines.emplace_back(l); },
        .openMainWindow = [this](std::string_view r) { opened.emplace_back(r); },
        .onPermissionsStep = [this] { return onStep; },
        .changed = {}});
  }
  // Two-second rounds of the watch.
  void rounds(int count) {
    for (int i = 0; i < count; ++i) {
      clock.advance(2s);
      driven.main.runPending();
    }
  }
  bool logged(std::string_view line) const { return std::ranges::find(textLines, line) != textLines.end(); }
  void TearDown() override { driven.main.runPending(); }

  ScriptedInputMethod client;
  RecordingAppRelaunch relaunch;
  Date wallNow = Date(2'000'000s);
  std::optional<Date> boot = Date(1'000'000s);
  std::vector<std::string> opened;
  bool onStep = true;
};

TEST_F(EnablerTest, TheExplicitRequestShowsItsResult) {
  auto enabler = make();
  client.answer = R{R::EnableFailed{3}};
  enabler->enableIME();
  EXPECT_TRUE(enabler->enabling());
  driven.main.runPending();
  EXPECT_FALSE(enabler->enabling());
  EXPECT_EQ(enabler->result(), client.answer);
  EXPECT_TRUE(logged("IME CONSENT: explicit input-method enable button"));
  EXPECT_TRUE(logged("ONBOARDING: input method " + client.answer.summary() + "; enabled=false"));

  client.answer = R::on();
  client.enabled = true;
  enabler->enableIME();
  driven.main.runPending();
  EXPECT_TRUE(enabler->enabled());
  EXPECT_EQ(opened, std::vector<std::string>{"setup: Tamsel Input on"});

  // A request that ends after the user moved on changes nothing.
  auto later = make();
  onStep = false;
  client.answer = R{R::NoSources{}};
  later->enableIME();
  driven.main.runPending();
  EXPECT_FALSE(later->result());
}

TEST_F(EnablerTest, TheWatchSeesTheInputMethodTurnOnOnce) {
  auto enabler = make();
  enabler->entered();
    driven.main.runPending();  // the watch's first sleep starts
  rounds(2);
  EXPECT_FALSE(enabler->enabled());
  client.enabled = true;
  rounds(3);
  EXPECT_TRUE(enabler->enabled());
  EXPECT_TRUE(logged("ONBOARDING: watch: Tamsel Input on"));
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(EnablerTest, ListedButOffReregistersThenRelaunchesOncePerLogin) {
  struct Case {
    const char* what;
    std::optional<Date> stored;
    std::optional<Date> loginStart;
    int restarts;
  };
  const Case cases[] = {
      {"never relaunched", std::nullopt, Date(1'500'000s), 1},
      {"relaunched in an earlier login", Date(1'400'000s), Date(1'500'000s), 1},
      {"relaunched in this login", Date(1'600'000s), Date(1'500'000s), 0},
      {"login unknown, relaunched since boot", Date(1'600'000s), std::nullopt, 0},
  };
  for (const Case& c : cases) {
    relaunch.restarts = 0;
    textLines.clear();
    client.registrations = 0;
    if (c.stored)
      (void)standard->set(*c.stored, staleRestartKey);
    else
      (void)standard->removeObject(staleRestartKey);
    client.loginStart = c.loginStart;
    client.entries = 1;
    client.answer = R{R::NotSelectCapable{1, 1}};
    auto enabler = make();
    enabler->entered();
    driven.main.runPending();  // the watch's first sleep starts
    rounds(1);
    EXPECT_TRUE(logged("ONBOARDING: watch: 1 entry listed, this process sees it off (1)")) << c.what;
    EXPECT_EQ(client.registrations, 0) << c.what;
    rounds(1);
    EXPECT_TRUE(logged("ONBOARDING: watch: 1 entry listed, this process sees it off (2)")) << c.what;
    EXPECT_EQ(client.registrations, 1) << c.what;
    EXPECT_EQ(relaunch.restarts, c.restarts) << c.what;
    EXPECT_EQ(enabler->result(), client.answer) << c.what;
    if (c.restarts) {
      EXPECT_EQ(standard->dateForKey(staleRestartKey), wallNow) << c.what;
    }
    // The watch ended after its one re-registration.
    rounds(3);
    EXPECT_EQ(client.registrations, 1) << c.what;
  }
}

// "On" is IBus's word: an engine in the preload list while IBus uses another (or none) is not on,
// a failed request's result stays, and the watch neither registers nor restarts for it.
TEST_F(EnablerTest, OnOnlyWhenIBusNamesTheEngine) {
  client.enabled = true;
  client.named = false;
  client.entries = 1;
  auto enabler = make();
  enabler->entered();
  driven.main.runPending();
  EXPECT_FALSE(enabler->enabled());
  EXPECT_FALSE(enabler->result());
  client.answer = R{R::SelectFailed{-50}};
  enabler->enableIME();
  driven.main.runPending();
  EXPECT_FALSE(enabler->enabled());
  EXPECT_EQ(enabler->result(), client.answer) << "the failure stays shown";
  EXPECT_TRUE(logged("ONBOARDING: input method " + client.answer.summary() + "; enabled=false"));
  enabler->inputMethodBecame(true);  // the preload list's notice
  EXPECT_FALSE(enabler->enabled());
  EXPECT_EQ(enabler->result(), client.answer);

  enabler->entered();
  driven.main.runPending();
  rounds(4);
  EXPECT_EQ(client.registrations, 1) << "only the press asked IBus";
  EXPECT_EQ(relaunch.restarts, 0);
  // Check again, once IBus uses the engine.
  client.named = true;
  client.answer = R::on();
  enabler->enableIME();
  driven.main.runPending();
  EXPECT_TRUE(enabler->enabled());
  EXPECT_EQ(enabler->result(), R::on());
  EXPECT_TRUE(opened.size() == 1u);
}

TEST_F(EnablerTest, ARoundWithNoEntriesResetsTheCount) {
  auto enabler = make();
  enabler->entered();
    driven.main.runPending();  // the watch's first sleep starts
  client.entries = 1;
  rounds(1);
  client.entries = 0;
  rounds(1);
  client.entries = 1;
  rounds(1);
  EXPECT_EQ(client.registrations, 0);
  enabler->stop();
  rounds(2);
  EXPECT_EQ(client.registrations, 0);
}

}  // namespace
}  // namespace tamsel::app::onboarding_views
