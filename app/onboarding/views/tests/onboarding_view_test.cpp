#include "app/onboarding/views/onboarding_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "app/main_window/overview_view.h"
#include "app/onboarding/views/logout_step.h"
#include "app/onboarding/views/tests/scripted_input_method.h"
#include "app/state/tests/state_test_support.h"
#include "platform/sim/desk_types.h"
#include "platform/testing/eventually.h"
#include "platform/ui/testing/keyboard_walk.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::onboarding_views {
namespace {

namespace kit = platform::ui::testing;
using S = OnboardingStep;

TEST(DownloadLineTest, TextsAndFractionsPerModelStatus) {
  using K = DownloadLine::Kind;
  struct Case {
    ModelStatus status;
    std::optional<K> kind;
    std::string text;
    int percent;
  };
  const Case cases[] = {
      {ModelStatus::downloading(250, 1000, "vesk"), K::progress, "Downloading dictation model ·", 25},
      {ModelStatus::downloading(5, 0, "vesk"), K::progress, "Downloading dictation model ·", 0},
      {ModelStatus::downloading(1200, 1000, "vesk"), K::progress, "Downloading dictation model ·", 100},
      {ModelStatus::waitingForNetwork(999, 1000, "vesk"), K::progress, "waiting for the network ·", 99},
      {ModelStatus::error("disk full"), K::error, "The model didn’t load", 0},
      {ModelStatus::loading(), K::spinner, "Loading dictation model", 0},
      {ModelStatus::warmingUp(), K::spinner, "Warming up dictation model", 0},
      {ModelStatus::notLoaded(), K::spinner, "Loading dictation model", 0},
      {ModelStatus::loaded(), std::nullopt, "", 0},
  };
  for (const Case& c : cases) {
    auto line = downloadLine(c.status);
    ASSERT_EQ(line.has_value(), c.kind.has_value()) << c.text;
    if (!line) continue;
    EXPECT_EQ(line->kind, *c.kind) << c.text;
    EXPECT_EQ(line->text, c.text);
    EXPECT_EQ(line->percent, c.percent) << c.text;
  }
}

class OnboardingViewTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    kit::app();
    state = makeState();
  }
  std::unique_ptr<main_window::OverviewView> overview() {
    auto view = std::make_unique<main_window::OverviewView>(
        *state, main_window::OverviewView::Surroundings{
                    .titleBar = {.version = "2.4", .log = [](std::string_view) {}},
                    .keyLog = [](std::string_view) {},
                    .setupView = setupViewBuilder({.openMainWindow = [this](std::string_view r) { opened.emplace_back(r); },
                                                   .textLog = [this](std::string_view l) { textLines.emplace_back(l); },
                                                   .askToLogOut = [this]() -> std::expected<void, std::string> {
                                                     ++logOutAsks;
                                                     if (logOutRefusal) return std::unexpected(*logOutRefusal);
                                                     return {};
                                                   },
                                                   .loginItem = &loginItem,
                                                   .main = driven.main.executor(),
                                                   .openURL = [](const std::string&) { return false; },
                                                   .inputMethod = &client,
                                                   .relaunch = &relaunch,
                                                   .clock = &clock,
                                                   .website = "https://tamsel.org",
                                                   .report = &report,
                                                   .modifierFlags = [this] { return flags; }})});
    view->resize(680, 560);
    view->show();
    kit::settle();
    return view;
  }
  QString primaryText(QWidget& root) { return kit::find<QPushButton>(root, "primary")->text(); }

  std::shared_ptr<AppState> state;
  std::vector<std::string> opened;
  ScriptedInputMethod client;
  RecordingAppRelaunch relaunch;
  RecordingSetupReport report;
  RecordingLoginItem loginItem;
  std::uint64_t flags = 0;
  std::atomic<int> logOutAsks{0};
  std::optional<std::string> logOutRefusal;
};

TEST_F(OnboardingViewTest, AFreshUserGoesFromWelcomeToTheOverview) {
  auto view = overview();
  EXPECT_EQ(kit::find<OnboardingView>(*view, "onboarding"), nullptr);
  state->setSetupRequest(SetupRequest::fresh(S::welcome));
  kit::settle();
  auto* setup = kit::find<OnboardingView>(*view, "onboarding");
  ASSERT_NE(setup, nullptr);
  EXPECT_FALSE(kit::isShown(*kit::find<QPushButton>(*setup, "back")));
  EXPECT_FALSE(kit::isShown(*kit::find<QPushButton>(*setup, "backToTamsel")));
  EXPECT_EQ(kit::find<QWidget>(*setup, "downloadStatus"), nullptr);
  EXPECT_EQ(primaryText(*setup), "Let's get it done");
  // The application's icon (the package's own, never installed here) over the title.
  EXPECT_FALSE(kit::find<QLabel>(*setup, "welcomeIcon")->pixmap().isNull());
  kit::snapshot(*view, "onboarding_views", "welcome");
  // The main button: the step fits, so it is no stop of its own.
  kit::expectKeyboardWalk(*view, {"primary"});

  kit::click(*kit::find<QPushButton>(*setup, "primary"));
  kit::settle();
  EXPECT_NE(kit::find<QWidget>(*setup, "step_languages"), nullptr);
  EXPECT_TRUE(kit::isShown(*kit::find<QPushButton>(*setup, "back")));
  ASSERT_NE(kit::find<QWidget>(*setup, "downloadStatus"), nullptr);
  EXPECT_EQ(state->onboardingReached(), S::languages);
  state->setModelStatus(ModelStatus::downloading(420, 1000, "vesk"));
  kit::settle();
  EXPECT_EQ(kit::find<QLabel>(*setup, "downloadPercent")->text(), "42%");
  kit::snapshot(*view, "onboarding_views", "languages");

  // A new request restarts the flow with fresh state.
  const auto* first = setup;
  state->setSetupRequest(std::nullopt);
  state->setSetupRequest(SetupRequest::fresh(S::welcome));
  kit::settle();
  setup = kit::find<OnboardingView>(*view, "onboarding");
  ASSERT_NE(setup, nullptr);
  EXPECT_NE(setup, first);
  EXPECT_EQ(setup->flow().step(), S::welcome);

  // The last step finishes: the request goes, the overview returns.
  setup->flow().go(4);
  ASSERT_EQ(setup->flow().step(), S::logout);
  kit::settle();
  kit::snapshot(*view, "onboarding_views", "logout");
  // The step, its try field, then the footer; the field passes Tab on.
  kit::expectKeyboardWalk(*view, {"tryField", "back", "primary"});
  EXPECT_EQ(primaryText(*setup), "Finish setup");
  kit::click(*kit::find<QPushButton>(*setup, "primary"));
  kit::settle();
  EXPECT_FALSE(state->setupRequest());
  EXPECT_TRUE(state->onboardingCompleted());
  EXPECT_EQ(kit::find<OnboardingView>(*view, "onboarding"), nullptr);
  EXPECT_EQ(opened.back(), "setup finished");
}

// The middle steps by Tab: the download line's buttons (the page's first row), the step's controls
// in reading order (the permission rows rebuilt as the state arrives among them), then the footer's,
// each with a ring; the main button waits for the permissions and for a picked key. The page itself
// is a stop only while it scrolls; a combo box's popup list never breaks the order (Qt's refusal is
// a failure of every view test).
TEST_F(OnboardingViewTest, TheMiddleStepsAreWalkedByTab) {
  struct Case {
    S step;
    bool microphone;  // granted: its picker shows
    std::optional<ModelStatus> model;
    std::vector<QString> order;
  };
  const std::vector<Case> cases = {
      {S::languages, false, std::nullopt, {"languageSearch", "back", "primary"}},
      {S::languages, false, ModelStatus::error(std::string(RuntimeModelState::missingText)),
       {"downloadSettings", "languageSearch", "back", "primary"}},
      {S::permissions, false, std::nullopt, {"rowAction", "rowAction", "rowAction", "back"}},
      {S::permissions, true, std::nullopt, {"stepScroll", "microphonePicker", "rowAction", "rowAction", "back"}},
      {S::dictationKey, false, std::nullopt, {"back"}},
  };
  auto view = overview();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    RuntimeReadiness readiness;
    if (c.microphone) readiness.microphoneAuthorization = MicrophoneAuthorization::authorized;
    state->setServiceReadiness(readiness);
    state->setModelStatus(c.model.value_or(ModelStatus::notLoaded()));
    state->setSetupRequest(std::nullopt);
    state->setSetupRequest(SetupRequest::fresh(c.step));
    kit::settle();
    ASSERT_NE(kit::find<OnboardingView>(*view, "onboarding"), nullptr);
    kit::expectKeyboardWalk(*view, c.order);
  }
}

// On a short window the permissions step scrolls: each control Tab or Shift+Tab comes to lies whole in
// the page's visible part, the one from the footer back into the page too.
TEST_F(OnboardingViewTest, TheControlTabComesToIsScrolledIntoView) {
  RuntimeReadiness readiness;
  readiness.microphoneAuthorization = MicrophoneAuthorization::authorized;
  state->setServiceReadiness(readiness);
  auto view = overview();
  state->setSetupRequest(SetupRequest::fresh(S::permissions));
  view->resize(680, 420);
  view->show();
  kit::settle();
  auto* scroll = kit::find<QScrollArea>(*view, "stepScroll");
  ASSERT_NE(scroll, nullptr);
  ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the step must scroll for this test";
  view->activateWindow();
  view->setFocus();
  int inPage = 0;
  // Shift+Tab first: from the footer into the page's last control, far below the page's top.
  for (const int key : {Qt::Key_Backtab, Qt::Key_Backtab, Qt::Key_Backtab, Qt::Key_Backtab, Qt::Key_Tab, Qt::Key_Tab,
                        Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab}) {
    QWidget* focused = QApplication::focusWidget();
    kit::press(focused != nullptr ? *focused : *view, key);
    kit::settle();
    focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    if (focused == scroll || !scroll->widget()->isAncestorOf(focused)) continue;
    ++inPage;
    const QRect shown(focused->mapTo(scroll->viewport(), QPoint(0, 0)), focused->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown))
        << focused->objectName().toStdString() << " at " << shown.y() << ".." << shown.bottom() << " of "
        << scroll->viewport()->height();
  }
  EXPECT_GE(inPage, 3);
}

// A screen reader counts the step's scroll area's parts on a permissions step that scrolls, its bar
// shown; Back brings the shorter languages step and the bar hides. The part it then asks for by its
// old count answers nothing (it ended the program), and the parts still there are the live ones.
TEST_F(OnboardingViewTest, BackFromAScrollingStepLeavesTheReadersCountedPartsSafe) {
  auto view = overview();
  state->setSetupRequest(SetupRequest::fresh(S::permissions));
  view->resize(680, 420);
  kit::settle();
  auto* scroll = kit::find<QScrollArea>(*view, "stepScroll");
  ASSERT_NE(scroll, nullptr);
  ASSERT_TRUE(scroll->verticalScrollBar()->isVisible()) << "the permissions step must scroll for this test";
  QAccessibleInterface* area = QAccessible::queryAccessibleInterface(scroll);
  ASSERT_NE(area, nullptr);
  const int counted = area->childCount();
  ASSERT_EQ(counted, 2);
  kit::click(*kit::find<QPushButton>(*view, "back"));
  kit::settle();
  ASSERT_FALSE(kit::findByText(*view, "What languages do you speak most?").empty());
  ASSERT_FALSE(scroll->verticalScrollBar()->isVisible()) << "the languages step must fit for this test";
  for (int at = 0; at < counted; ++at) {
    QAccessibleInterface* part = area->child(at);
    if (at < area->childCount()) {
      ASSERT_NE(part, nullptr) << "part " << at;
      EXPECT_EQ(part->object(), scroll->viewport());
    } else {
      EXPECT_EQ(part, nullptr) << "part " << at << " of " << area->childCount();
    }
  }
}

TEST_F(OnboardingViewTest, BackToTamselOnlyOnceSetupWasCompleted) {
  state->setOnboardingCompleted(true);
  auto view = overview();
  state->setSetupRequest(SetupRequest::fresh(S::permissions));
  kit::settle();
  auto* setup = kit::find<OnboardingView>(*view, "onboarding");
  ASSERT_NE(setup, nullptr);
  EXPECT_FALSE(kit::find<QPushButton>(*setup, "primary")->isEnabled());
  client.answer = R{R::SelectFailed{-50}};
  kit::click(*kit::find<QPushButton>(*kit::find(*setup, "inputMethodRow"), "rowAction"));
  kit::settle();
  driven.main.runPending();
  kit::settle();
  auto* row = kit::find(*setup, "inputMethodRow");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(kit::find<QLabel>(*row, "imeFailureText")->text().contains("Log out and back in"));
  EXPECT_EQ(kit::find<QPushButton>(*row, "rowAction")->text(), "Check again");
  EXPECT_NE(kit::find(*row, "imeLogOut"), nullptr);
  EXPECT_EQ(kit::find<QLabel>(*row, "imeSummary")->text(), "IBus did not switch to Tamsel Input (SetGlobalEngine answered -50)");
  kit::snapshot(*view, "onboarding_views", "permissions");

  // "Copy diagnostics" copies the setup report, says "Copied" for 2 s (scrolled to, as a user would).
  auto* copy = kit::find<QPushButton>(*kit::find(*setup, "inputMethodRow"), "copyDiagnostics");
  kit::find<QScrollArea>(*setup, "stepScroll")->ensureWidgetVisible(copy);
  kit::click(*copy);
  kit::settle();
  driven.main.runPending();
  EXPECT_EQ(QApplication::clipboard()->text(), "setup report");
  EXPECT_NE(std::ranges::find(textLines, "ONBOARDING: diagnostics copied on step permissions"), textLines.end());
  EXPECT_EQ(kit::find<QPushButton>(*kit::find(*setup, "inputMethodRow"), "copyDiagnostics")->text(), "Copied");
  clock.advance(std::chrono::seconds(2));
  driven.main.runPending();
  kit::settle();
  EXPECT_EQ(kit::find<QPushButton>(*kit::find(*setup, "inputMethodRow"), "copyDiagnostics")->text(), "Copy diagnostics");

  // The input method comes on: the row shows "On", and with both grants the step is ready.
  RuntimeReadiness readiness;
  readiness.microphoneAuthorization = MicrophoneAuthorization::authorized;
  readiness.accessibilityTrust = AccessibilityTrust::trusted;
  state->setServiceReadiness(readiness);
  client.answer = R::on();
  client.enabled = true;
  kit::settle();  // the rows the new readiness built, in place of the old ones
  kit::click(*kit::find<QPushButton>(*kit::find(*setup, "inputMethodRow"), "rowAction"));
  driven.main.runPending();
  kit::settle();
  EXPECT_EQ(kit::find<QLabel>(*kit::find(*setup, "inputMethodRow"), "rowDone")->text(), "✓ On");
  EXPECT_TRUE(kit::find<QPushButton>(*setup, "primary")->isEnabled());
  EXPECT_EQ(opened.back(), "setup: Tamsel Input on");

  // "Back to Tamsel" only ends the showing.
  const auto before = opened;
  kit::click(*kit::find<QPushButton>(*setup, "backToTamsel"));
  kit::settle();
  EXPECT_FALSE(state->setupRequest());
  EXPECT_EQ(opened, before);
}

// Setup run again from Settings → Help: the welcome's main button beside "Back to Tamsel" keeps its
// whole text at the window's narrowest.
TEST_F(OnboardingViewTest, RunAgainTheWelcomesButtonsKeepTheirText) {
  state->setOnboardingCompleted(true);
  auto view = overview();
  state->setSetupRequest(SetupRequest::fresh(S::welcome));
  kit::settle();
  auto* setup = kit::find<OnboardingView>(*view, "onboarding");
  ASSERT_NE(setup, nullptr);
  EXPECT_TRUE(kit::isShown(*kit::find<QPushButton>(*setup, "backToTamsel")));
  EXPECT_EQ(primaryText(*setup), "Let's get it done");
  kit::snapshot(*view, "onboarding_views", "welcome_run_again");
}

// The log-out request is answered on the pool: waits (bounded, on real time) for its answer here.
using platform::testing::eventually;

// Whether the whole of `part` is inside the scroll area's viewport.
bool inSight(QScrollArea& scroll, const QWidget& part) {
  return scroll.viewport()->rect().contains(QRect(part.mapTo(scroll.viewport(), QPoint(0, 0)), part.size()));
}

TEST_F(OnboardingViewTest, TheLogOutFaceRegistersLaunchAtLoginAndSaysARefusal) {
  inputMethod.logoutNeeded = true;
  auto view = overview();
  state->setSetupRequest(SetupRequest::fresh(S::logout));
  kit::settle();
  auto* setup = kit::find<OnboardingView>(*view, "onboarding");
  ASSERT_NE(setup, nullptr);
  ASSERT_NE(kit::find<QWidget>(*setup, "logoutFace"), nullptr);
  EXPECT_EQ(loginItem.registrations, 1);
  EXPECT_NE(std::ranges::find(textLines, std::string("ONBOARDING: launch at login on, for the logout step")), textLines.end());
  EXPECT_FALSE(kit::isShown(*kit::find<QWidget>(*setup, "logOutRefused")));
  EXPECT_EQ(primaryText(*setup), "Log Out…");
  // How a Linux desktop logs out, and the tray's own mark beside the tray note.
  EXPECT_EQ(kit::shownText(*kit::find(*setup, "logOutHow")), LogoutStep::howText);
  EXPECT_FALSE(kit::find<QLabel>(*setup, "trayMark")->pixmap().isNull());
  kit::snapshot(*view, "onboarding_views", "logout_face");

  // Refused twice: the text stays; then granted: it goes.
  logOutRefusal = "Logout is not available";
  for (int ask = 1; ask <= 2; ++ask) {
    kit::click(*kit::find<QPushButton>(*setup, "primary"));
    ASSERT_TRUE(eventually([&] {
      driven.settle();
      return logOutAsks == ask && setup->logOutFailed();
    }));
  }
  kit::settle();
  EXPECT_TRUE(kit::isShown(*kit::find<QWidget>(*setup, "logOutRefused")));
  EXPECT_EQ(kit::shownText(*kit::find<QWidget>(*setup, "logOutRefused")), LogoutStep::refusedText);
  EXPECT_NE(std::ranges::find(textLines, std::string("ONBOARDING: log out: session manager refused: Logout is not available")),
            textLines.end());
  // The answer, at the card's foot, is brought into sight; the card stands whole in the window.
  auto* scroll = kit::find<QScrollArea>(*setup, "stepScroll");
  EXPECT_TRUE(inSight(*scroll, *kit::find<QWidget>(*setup, "logOutRefused")));
  EXPECT_TRUE(inSight(*scroll, *kit::find<QWidget>(*setup, "logOutCard")));
  kit::snapshot(*view, "onboarding_views", "logout_refused");
  logOutRefusal.reset();
  kit::click(*kit::find<QPushButton>(*setup, "primary"));
  ASSERT_TRUE(eventually([&] {
    driven.settle();
    return logOutAsks == 3 && !setup->logOutFailed();
  }));
  kit::settle();
  EXPECT_FALSE(kit::isShown(*kit::find<QWidget>(*setup, "logOutRefused")));
  EXPECT_EQ(state->setupRequest().has_value(), true);  // asking to log out does not end setup
}

TEST_F(OnboardingViewTest, TheFinalFaceHasTheTryItFieldAndLeavesAnEnabledLoginItemAlone) {
  loginItem.current = LoginItem::Status::enabled;
  state->setDictationKeys({common::DictationKey::rightOption});
  auto view = overview();
  state->setSetupRequest(SetupRequest::fresh(S::logout));
  kit::settle();
  auto* setup = kit::find<OnboardingView>(*view, "onboarding");
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(loginItem.registrations, 0);
  EXPECT_FALSE(std::ranges::any_of(textLines, [](const std::string& l) { return l.starts_with("ONBOARDING: launch at login"); }));
  auto* field = kit::find<QPlainTextEdit>(*setup, "tryField");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->placeholderText(), QString("Hold ") + common::label(common::DictationKey::rightOption).data() + " and say something");
  EXPECT_FALSE(kit::isShown(*kit::find<QWidget>(*setup, "tryConfirmation")));
  EXPECT_EQ(primaryText(*setup), "Finish setup");
  kit::snapshot(*view, "onboarding_views", "final_face");
  field->setPlainText("Hello from the input method");
  EXPECT_TRUE(kit::isShown(*kit::find<QWidget>(*setup, "tryConfirmation")));
  kit::snapshot(*view, "onboarding_views", "final_face_tried");
  field->clear();
  EXPECT_FALSE(kit::isShown(*kit::find<QWidget>(*setup, "tryConfirmation")));
}

TEST_F(OnboardingViewTest, TheStepTheKeyStepMovesOnToTakesNoClickMeantForContinue) {
  inputMethod.logoutNeeded = true;
  testing::grant(*state, MicrophoneAuthorization::authorized, true);
  auto view = overview();
  state->setSetupRequest(SetupRequest::fresh(S::dictationKey));
  kit::settle();
  auto* setup = kit::find<OnboardingView>(*view, "onboarding");
  ASSERT_NE(setup, nullptr);
  auto* primary = kit::find<QPushButton>(*setup, "primary");
  const auto pass = [&](std::chrono::milliseconds time) {
    clock.advance(time);
    driven.settle();
    kit::settle();
  };
  flags = platform::sim::EventFlags::deviceRightOption;
  state->setDictationKeyDown(true);
  pass(SetupFlow::pickHold);
  flags = 0;
  state->setDictationKeyDown(false);
  kit::settle();
  EXPECT_EQ(primary->text(), "Continue");
  EXPECT_TRUE(primary->isEnabled());
  const QRect continueAt = primary->geometry();

  // The move comes while the pointer rests on Continue: "Log Out…" stands there, held.
  pass(SetupFlow::moveOnAfter);
  ASSERT_EQ(setup->flow().step(), S::logout);
  EXPECT_EQ(primary->text(), "Log Out…");
  EXPECT_TRUE(primary->geometry().intersects(continueAt));
  EXPECT_FALSE(primary->isEnabled());
  kit::click(*primary);
  kit::settle();
  EXPECT_EQ(logOutAsks, 0);
  pass(SetupFlow::arrivalPause);
  EXPECT_TRUE(primary->isEnabled());
  kit::click(*primary);
  ASSERT_TRUE(eventually([&] {
    driven.settle();
    return logOutAsks == 1;
  }));
}

// The dots stand in the footer's middle, whatever buttons stand beside them, in a window wide enough
// for both sides as wide as the wider (at the narrowest, the buttons keep their texts first).
TEST_F(OnboardingViewTest, TheProgressDotsAreCentredInTheFooter) {
  state->setOnboardingCompleted(true);  // "Back to Tamsel" widens the trailing side
  auto view = overview();
  view->resize(900, 560);
  kit::settle();
  for (S step : {S::welcome, S::languages, S::logout}) {
    state->setSetupRequest(SetupRequest::fresh(step));
    kit::settle();
    auto* setup = kit::find<OnboardingView>(*view, "onboarding");
    ASSERT_NE(setup, nullptr);
    const QWidget* footer = kit::find(*setup, "footer");
    const QWidget* dots = kit::find(*setup, "progressDots");
    EXPECT_NEAR(dots->geometry().center().x(), footer->width() / 2, 1) << name(step);
    state->setSetupRequest(std::nullopt);
  }
}

// A screen reader reads each step's dot as a graphic named for its state, and each permission card's
// mark as one named for the card's: the word its "✓" line shows once allowed.
TEST_F(OnboardingViewTest, TheStateMarksSayTheirStateToAScreenReader) {
  auto view = overview();
  const auto marks = [](const QWidget& root, const char* name) {
    std::vector<QString> said;
    for (QWidget* mark : root.findChildren<QWidget*>(name)) {
      QAccessibleInterface* face = QAccessible::queryAccessibleInterface(mark);
      EXPECT_EQ(face->role(), QAccessible::Graphic) << name;
      said.push_back(face->text(QAccessible::Name));
    }
    return said;
  };
  const std::vector<std::pair<S, std::vector<QString>>> dots = {
      {S::welcome, {"Current step", "Not yet", "Not yet", "Not yet", "Not yet"}},
      {S::permissions, {"Done", "Done", "Current step", "Not yet", "Not yet"}},
      {S::logout, {"Done", "Done", "Done", "Done", "Current step"}},
  };
  for (const auto& [step, said] : dots) {
    state->setSetupRequest(std::nullopt);
    state->setSetupRequest(SetupRequest::fresh(step));
    kit::settle();
    auto* setup = kit::find<OnboardingView>(*view, "onboarding");
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(marks(*kit::find(*setup, "progressDots"), "stepDot"), said) << name(step);
  }
  // The microphone's card first, then the accessibility and input method cards, not allowed here.
  for (const auto authorization : {MicrophoneAuthorization::authorized, MicrophoneAuthorization::denied,
                                   MicrophoneAuthorization::notDetermined}) {
    RuntimeReadiness readiness;
    readiness.microphoneAuthorization = authorization;
    state->setServiceReadiness(readiness);
    state->setSetupRequest(std::nullopt);
    state->setSetupRequest(SetupRequest::fresh(S::permissions));
    kit::settle();
    auto* setup = kit::find<OnboardingView>(*view, "onboarding");
    ASSERT_NE(setup, nullptr);
    std::vector<QString> said;
    for (const char* mark : {"granted", "blocked", "missing"})
      for (const QString& one : marks(*setup, mark)) said.push_back(one);
    ASSERT_EQ(said.size(), 3u);
    const auto* allowed = kit::find<QLabel>(*setup, "rowDone");
    const QString first = authorization == MicrophoneAuthorization::authorized
                              ? (allowed != nullptr ? allowed->text().remove(QStringLiteral("✓ ")) : QString("(no ✓ line)"))
                          : authorization == MicrophoneAuthorization::denied ? QString("Blocked")
                                                                             : QString("Not yet");
    EXPECT_EQ(said, (std::vector<QString>{first, "Not yet", "Not yet"})) << static_cast<int>(authorization);
  }
}

// A fresh user's permissions step, nothing allowed yet, shows its three cards in the 560-point window
// without scrolling.
TEST_F(OnboardingViewTest, AFreshPermissionsStepFitsTheWindow) {
  auto view = overview();
  state->setSetupRequest(SetupRequest::fresh(S::permissions));
  kit::settle();
  auto* setup = kit::find<OnboardingView>(*view, "onboarding");
  ASSERT_NE(setup, nullptr);
  auto* scroll = kit::find<QScrollArea>(*setup, "stepScroll");
  EXPECT_LE(scroll->widget()->sizeHint().height(), scroll->viewport()->height());
  EXPECT_FALSE(kit::isShown(*scroll->verticalScrollBar()));
  kit::snapshot(*view, "onboarding_views", "permissions_fresh");
}

// The model's line (its failure with "Try again" here) is the scrolled page's first row on every
// step but the welcome: above the step's title, moving with the page, so that no part of the page is
// ever cut beside it.
TEST_F(OnboardingViewTest, TheModelLineIsThePagesFirstRow) {
  state->setModelStatus(ModelStatus::error("disk full"));
  auto view = overview();
  for (S step : {S::languages, S::permissions, S::dictationKey, S::logout}) {
    state->setSetupRequest(SetupRequest::fresh(step));
    kit::settle();
    auto* setup = kit::find<OnboardingView>(*view, "onboarding");
    ASSERT_NE(setup, nullptr);
    auto* line = kit::find(*setup, "downloadStatus");
    ASSERT_NE(line, nullptr) << name(step);
    ASSERT_TRUE(kit::isShown(*kit::find(*line, "downloadRetry"))) << name(step);
    auto* scroll = kit::find<QScrollArea>(*setup, "stepScroll");
    QWidget* page = scroll->widget();
    ASSERT_TRUE(page->isAncestorOf(line)) << name(step);
    const QRect lineAt(line->mapTo(page, QPoint(0, 0)), line->size());
    const QWidget* title = kit::find(*setup, "stepHeader");
    const QRect titleAt(title->mapTo(page, QPoint(0, 0)), title->size());
    EXPECT_LT(lineAt.bottom(), titleAt.top()) << name(step);
    // 14 below the page's top, 16 from its trailing edge.
    EXPECT_EQ(lineAt.top(), 14) << name(step);
    EXPECT_EQ(page->width() - lineAt.right() - 1, 16) << name(step);
    if (step == S::permissions) {
      // Scrolled by the user, the line goes up with the title.
      QScrollBar* bar = scroll->verticalScrollBar();
      bar->triggerAction(QAbstractSlider::SliderToMaximum);
      kit::settle();
      EXPECT_EQ(line->mapTo(scroll->viewport(), QPoint(0, 0)).y(), 14 - bar->value()) << name(step);
      kit::snapshot(*view, "onboarding_views", "permissions_model_failed");
    }
    state->setSetupRequest(std::nullopt);
  }
}

// Taller than the window (the microphone allowed, with its picker and meter; Tamsel Input failed, with
// its reasons), the permissions step scrolls to the card that needs the user, and leaves the page
// where the user scrolls it afterwards.
TEST_F(OnboardingViewTest, ThePermissionsStepScrollsToTheCardThatNeedsTheUser) {
  testing::grant(*state, MicrophoneAuthorization::authorized, true);
  state->setAvailableInputDevices({{.uid = "usb", .name = "USB Mic"}, {.uid = "built-in", .name = "Built-in"}});
  state->setActiveInputDeviceUID("usb");
  auto view = overview();
  state->setSetupRequest(SetupRequest::fresh(S::permissions));
  kit::settle();
  auto* setup = kit::find<OnboardingView>(*view, "onboarding");
  ASSERT_NE(setup, nullptr);
  auto* scroll = kit::find<QScrollArea>(*setup, "stepScroll");
  client.answer = R{R::SelectFailed{-50}};
  kit::click(*kit::find<QPushButton>(*kit::find(*setup, "inputMethodRow"), "rowAction"));
  kit::settle();
  driven.main.runPending();
  kit::settle();
  ASSERT_GT(scroll->widget()->height(), scroll->viewport()->height()) << "the case needs a page taller than the window";
  QWidget* card = kit::find(*setup, "inputMethodRow");
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(inSight(*scroll, *card));
  EXPECT_TRUE(kit::isShown(*kit::find(*card, "imeFailureText")));
  kit::snapshot(*view, "onboarding_views", "permissions_pending");
  // One default button, an enabled one: the card's action while Continue waits for the input method.
  const auto defaults = [&setup] {
    std::vector<std::string> shown;
    for (const auto* button : setup->findChildren<QPushButton*>())
      if (kit::isShown(*button) && button->isDefault())
        shown.push_back(button->objectName().toStdString() + (button->isEnabled() ? "" : " (disabled)"));
    return shown;
  };
  EXPECT_EQ(defaults(), std::vector<std::string>{"rowAction"});

  // The user scrolls back up to read the microphone's card: a later layout pass leaves it there.
  scroll->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
  view->resize(680, 561);
  kit::settle();
  EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);

  // Back down at Tamsel Input (its button in sight to be clicked), which comes on: the card, done now
  // and shorter, stays in sight with its "✓ On".
  scroll->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
  kit::settle();
  client.answer = R::on();
  client.enabled = true;
  kit::click(*kit::find<QPushButton>(*kit::find(*setup, "inputMethodRow"), "rowAction"));
  driven.main.runPending();
  kit::settle();
  card = kit::find(*setup, "inputMethodRow");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(kit::shownText(*kit::find(*card, "rowDone")), "✓ On");
  EXPECT_TRUE(inSight(*scroll, *card));
  EXPECT_EQ(defaults(), std::vector<std::string>{"primary"});
}

}  // namespace
}  // namespace tamsel::app::onboarding_views
