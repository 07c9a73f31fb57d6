#include "app/onboarding/views/permissions_step.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "app/onboarding/views/input_method_enabler.h"
#include "app/onboarding/views/tests/scripted_input_method.h"
#include "app/state/tests/state_test_support.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::onboarding_views {
namespace {

namespace kit = platform::ui::testing;
using Mic = MicrophoneAuthorization;

class PermissionsStepTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    kit::app();
    state = makeState();
    driven.main.runPending();
  }
  void grant(Mic microphone, AccessibilityTrust trust) {
    RuntimeReadiness readiness = state->serviceReadiness();
    readiness.microphoneAuthorization = microphone;
    readiness.accessibilityTrust = trust;
    state->setServiceReadiness(readiness);
    kit::settle();
  }
  std::unique_ptr<PermissionsStep> make(InputMethodEnabler* inputMethod = nullptr) {
    auto step = std::make_unique<PermissionsStep>(
        *state, PermissionsStep::Services{.main = driven.main.executor(),
                                          .openURL = [this](const std::string& url) { urls.push_back(url); return opens; },
                                          .textLog = [this](std::string_view l) { textLines.emplace_back(l); },
                                          .inputMethod = inputMethod,
                                          .clock = &clock});
    step->resize(600, 300);
    step->show();
    kit::settle();
    return step;
  }
  static QWidget* row(QWidget& root, const char* name) { return kit::find(root, name); }
  static std::string icon(QWidget& row) {
    for (const char* name : {"granted", "blocked", "missing"})
      if (kit::find(row, name) != nullptr) return name;
    return "-";
  }

  std::shared_ptr<AppState> state;
  std::vector<std::string> urls;
  bool opens = true;
};

TEST_F(PermissionsStepTest, RowsFollowTheGrants) {
  struct Case {
    Mic microphone;
    AccessibilityTrust trust;
    const char* micIcon;
    const char* micButton;  // none when granted
    bool blockedLine;
    bool picker;
    const char* axIcon;
  };
  const Case cases[] = {
      {Mic::notDetermined, AccessibilityTrust::unknown, "missing", "Allow microphone access", false, false, "missing"},
      {Mic::restricted, AccessibilityTrust::notTrusted, "blocked", "Allow microphone access", true, false, "missing"},
      {Mic::denied, AccessibilityTrust::notTrusted, "blocked", "Open Privacy Settings…", true, false, "missing"},
      {Mic::authorized, AccessibilityTrust::trusted, "granted", nullptr, false, true, "granted"},
  };
  auto step = make();
  for (const Case& c : cases) {
    grant(c.microphone, c.trust);
    QWidget* mic = row(*step, "microphoneRow");
    QWidget* ax = row(*step, "accessibilityRow");
    ASSERT_TRUE(mic && ax);
    EXPECT_EQ(icon(*mic), c.micIcon);
    EXPECT_EQ(icon(*ax), c.axIcon);
    auto* button = kit::find<QPushButton>(*mic, "rowAction");
    if (c.micButton) {
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->text(), c.micButton);
    } else {
      EXPECT_EQ(button, nullptr);
      EXPECT_EQ(kit::find<QLabel>(*mic, "rowDone")->text(), "✓ Allowed");
    }
    EXPECT_EQ(kit::find(*mic, "microphoneBlocked") != nullptr, c.blockedLine) << c.micIcon;
    EXPECT_EQ(kit::find(*mic, "microphonePicker") != nullptr, c.picker) << c.micIcon;
  }
  kit::snapshot(*step, "onboarding_views", "permission_rows_granted");
}

TEST_F(PermissionsStepTest, RequestsGoToTheRuntimeExceptForADeniedMicrophone) {
  auto step = make();
  grant(Mic::restricted, AccessibilityTrust::notTrusted);
  kit::click(*kit::find<QPushButton>(*row(*step, "microphoneRow"), "rowAction"));
  kit::click(*kit::find<QPushButton>(*row(*step, "accessibilityRow"), "rowAction"));
  driven.main.runPending();
  EXPECT_EQ(backend->commands, (std::vector<std::string>{"requestMicrophonePermission", "requestAccessibilityPermission"}));
  EXPECT_TRUE(urls.empty());

  // Denied: the settings page, not the runtime; where nothing opens it the row says where to look.
  grant(Mic::denied, AccessibilityTrust::notTrusted);
  opens = false;
  kit::click(*kit::find<QPushButton>(*row(*step, "microphoneRow"), "rowAction"));
  kit::settle();
  driven.main.runPending();
  EXPECT_EQ(urls.size(), 1u);
  EXPECT_EQ(backend->commands.size(), 2u);
  EXPECT_TRUE(kit::find<QLabel>(*step, "microphoneBlocked")->text().startsWith("No program on this desktop"));
  kit::snapshot(*step, "onboarding_views", "permission_rows_denied");
}

TEST_F(PermissionsStepTest, ThePickerListsTheDevicesAndSelects) {
  state->setAvailableInputDevices({{.uid = "usb", .name = "USB Mic"}, {.uid = "built-in", .name = "Built-in"}});
  grant(Mic::authorized, AccessibilityTrust::trusted);
  auto step = make();
  auto* picker = kit::find<QComboBox>(*step, "microphonePicker");
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->count(), 2);
  EXPECT_EQ(picker->currentIndex(), -1);  // no active device: no selection
  picker->activated(picker->findData("usb"));
  kit::settle();
  driven.main.runPending();
  EXPECT_EQ(state->devicePriorityList().front(), "usb");
}

TEST_F(PermissionsStepTest, TheConsentHintCountsItsWaitingSecondsEachSecond) {
  using namespace std::chrono_literals;
  ScriptedInputMethod client;
  client.answersAfter = &clock;
  client.answerDelay = 10s;
  RecordingAppRelaunch relaunch;
  PermissionsStep* shown = nullptr;
  InputMethodEnabler enabler({.main = driven.main.executor(),
                              .clock = clock,
                              .inputMethod = client,
                              .relaunch = relaunch,
                              .standard = *standard,
                              .wallNow = [] { return Date(2'000'000s); },
                              .bootedAt = [] { return std::optional(Date(1'000'000s)); },
                              .textLog = {},
                              .openMainWindow = {},
                              .onPermissionsStep = [] { return true; },
                              .changed = [&] {
                                if (shown != nullptr) shown->rebuild();
                              }});
  auto step = make(&enabler);
  shown = step.get();
  enabler.enableIME();
  driven.main.runPending();
  kit::settle();
  auto waiting = [&] {
    auto* line = kit::find<QLabel>(*step, "imeWaiting");
    return line ? line->text().section('(', 1).section(')', 0, 0).toStdString() : std::string("-");
  };
  EXPECT_EQ(waiting(), "0 s");
  step->resize(600, 520);
  kit::settle();
  kit::snapshot(*step, "onboarding_views", "permission_rows_waiting");
  for (const char* expected : {"1 s", "2 s", "3 s"}) {
    clock.advance(1s);
    driven.main.runPending();
    EXPECT_EQ(waiting(), expected);
  }
  // The answer ends the wait: the hint goes, and its ticking with it.
  clock.advance(7s);
  driven.main.runPending();
  kit::settle();
  EXPECT_EQ(waiting(), "-");
  EXPECT_FALSE(enabler.enabling());
  clock.advance(3s);
  driven.main.runPending();
  EXPECT_EQ(waiting(), "-");
  shown = nullptr;
  step.reset();
  driven.main.runPending();
}

// IBus asks its user nothing: while it is turned on, no hint tells of a dialog.
TEST_F(PermissionsStepTest, NoConsentHintWhereTheDesktopAsksNothing) {
  using namespace std::chrono_literals;
  ScriptedInputMethod client;
  client.asks = false;
  client.answersAfter = &clock;
  client.answerDelay = 2s;
  RecordingAppRelaunch relaunch;
  PermissionsStep* shown = nullptr;
  InputMethodEnabler enabler({.main = driven.main.executor(),
                              .clock = clock,
                              .inputMethod = client,
                              .relaunch = relaunch,
                              .standard = *standard,
                              .wallNow = [] { return Date(2'000'000s); },
                              .bootedAt = [] { return std::optional(Date(1'000'000s)); },
                              .textLog = {},
                              .openMainWindow = {},
                              .onPermissionsStep = [] { return true; },
                              .changed = [&] {
                                if (shown != nullptr) shown->rebuild();
                              }});
  auto step = make(&enabler);
  shown = step.get();
  enabler.enableIME();
  driven.main.runPending();
  kit::settle();
  ASSERT_TRUE(enabler.enabling());
  EXPECT_EQ(kit::find<QWidget>(*step, "imeConsentHint"), nullptr);
  // IBus listed the engine, yet uses another: the row says so and offers to ask again.
  client.enabled = true;
  client.named = false;
  client.answer = R{R::NotNamed{"xkb:us::eng"}};
  clock.advance(2s);
  driven.main.runPending();
  kit::settle();
  EXPECT_FALSE(enabler.enabling());
  EXPECT_FALSE(enabler.enabled());
  auto* why = kit::find<QLabel>(*step, "imeFailureText");
  ASSERT_NE(why, nullptr);
  EXPECT_TRUE(why->text().startsWith("⚠ IBus didn't switch to Tamsel Input.")) << why->text().toStdString();
  EXPECT_EQ(kit::find<QLabel>(*step, "imeSummary")->text(), "IBus uses xkb:us::eng, not Tamsel Input");
  EXPECT_EQ(kit::find<QWidget>(*step, "granted"), nullptr);
  step->resize(600, 520);
  kit::settle();
  kit::snapshot(*step, "onboarding_views", "permission_rows_ibus_elsewhere");
  shown = nullptr;
  step.reset();
  driven.main.runPending();
}

}  // namespace
}  // namespace tamsel::app::onboarding_views
