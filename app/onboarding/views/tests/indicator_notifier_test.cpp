// The notices beside the caret through the real indicator controller:
// the model-not-ready texts per status (a failed load's "Try again" reloads the pack), the
// reactivation notice, and text kept in the Scratchpad whose button asks for the main window.
#include "app/onboarding/views/indicator_notifier.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "app/indicator/views/dictation_indicator_controller.h"
#include "app/indicator/tests/fixed_desktop.h"
#include "app/state/tests/state_test_support.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::onboarding_views {
namespace {

namespace kit = platform::ui::testing;
using engine::adapter::PackActivity;

TEST(ModelNotReadyTextTest, FollowsTheStatusAndTheActivity) {
  const PackActivity downloading{.title = "Vesk", .phase = PackActivity::Downloading{0.4}};
  struct Row {
    ModelStatus status;
    std::optional<PackActivity> activity;
    std::string text;
    bool retry;
  };
  const std::vector<Row> table = {
      {ModelStatus::downloading(400, 1000, "vesk"), downloading, "Downloading Vesk · 40%. Dictation starts once it’s here.", false},
      {ModelStatus::waitingForNetwork(400, 1000, "vesk"), std::nullopt, "The model is still downloading. Dictation starts once it’s here.", false},
      {ModelStatus::error("weights missing"), std::nullopt, "The model didn’t load: weights missing", true},
      {ModelStatus::error("weights missing"), downloading, "The model didn’t load: weights missing", true},
      // A missing model: in words, with the way to one; its first download under way says how far it is.
      {ModelStatus::error(std::string(RuntimeModelState::missingText)), std::nullopt, "The speech model is not downloaded yet.", false},
      {ModelStatus::error(std::string(RuntimeModelState::missingText)), downloading, "Downloading Vesk · 40%. Dictation starts once it’s here.", false},
      {ModelStatus::loaded(), std::nullopt, "The model is still loading.", false},
      {ModelStatus::loading(), downloading, "Vesk is still loading.", false},
      {ModelStatus::notLoaded(), std::nullopt, "The model is still loading.", false},
      {ModelStatus::warmingUp(), std::nullopt, "The model is still loading.", false},
  };
  for (const Row& row : table) {
    const auto notice = modelNotReadyText(row.status, row.activity);
    EXPECT_EQ(notice.text, row.text);
    EXPECT_EQ(notice.retry, row.retry) << row.text;
  }
}

class NotifierTest : public app::testing::StateFixture {
 protected:
  void SetUp() override {
    kit::app();
    controller = std::make_unique<indicator::DictationIndicatorController>(indicator::DictationIndicatorController::Environment{
        .clock = clock,
        .queue = driven.queue,
        .desktop = desktop,
        .pillEnabled = [] { return true; },
        .fieldRingEnabled = [] { return false; },
        .displayAccessibility = [] { return indicator::DisplayAccessibility{}; },
        .ownProcess = 7,
        .log = [](const std::string&) {}});
    realIndicator = controller.get();
    state = makeState();
    real.attach(state);
  }
  void TearDown() override {
    state.reset();
    controller.reset();
    driven.main.runPending();
  }
  // After the caret's read and the replaced notice's widgets are gone.
  std::string bubbleText() {
    driven.settle();
    kit::settle();
    auto* label = kit::find<QLabel>(*controller->noticeBubble().panel(), "noticeText");
    return label ? label->text().toStdString() : std::string();
  }
  QPushButton* button() {
    driven.settle();
    kit::settle();
    return kit::find<QPushButton>(*controller->noticeBubble().panel(), "noticeButton0");
  }
  bool loggedNotice(const std::string& text) const {
    return std::ranges::find(textLines, "NOTICE: " + text) != textLines.end();
  }

  indicator::testing::FixedDesktop desktop;
  std::unique_ptr<indicator::DictationIndicatorController> controller;
  // The caret of the field typed in, as the accessibility read gives it.
  platform::async::Async<std::optional<NoticeAnchor>> readCaret() { co_return caret; }
  std::optional<NoticeAnchor> caret;
  IndicatorNotifier real{notifications, [this](std::string_view line) { textLines.emplace_back(line); },
                         {.read = [this] { return readCaret(); }, .main = driven.main.executor()}};
  std::shared_ptr<AppState> state;
};

TEST_F(NotifierTest, AFailedModelOffersTryAgainWhichReloadsThePack) {
  desktop.pointer = {500, 300};
  state->setModelStatus(ModelStatus::error("weights missing"));
  real.modelNotReady(state->modelStatus(), state->packActivity(), [this] { state->loadModelAtStartup(); });
  EXPECT_EQ(bubbleText(), "The model didn’t load: weights missing");
  EXPECT_TRUE(loggedNotice("The model didn’t load: weights missing"));
  ASSERT_NE(button(), nullptr);
  EXPECT_EQ(button()->text(), "Try again");
  // Beside the pointer: no pill is shown.
  const auto frame = controller->noticeBubble().panel()->frame();
  EXPECT_EQ(frame.x, 506);
  EXPECT_NEAR(frame.y + frame.height / 2, 300, 0.5);
  kit::snapshot(*controller->noticeBubble().panel(), "onboarding_views", "notice_model_failed");
  button()->click();
  driven.settle();
  EXPECT_EQ(backend->commands, std::vector<std::string>{"reloadActivePack"});
}

// Without a model the notice leads to Settings → Pack and mods; while the setup is on screen, its download
// line says it instead and no bubble covers the step.
TEST_F(NotifierTest, AMissingModelLeadsToSettingsModelAndLeavesTheSetupUncovered) {
  desktop.pointer = {500, 300};
  state->setModelStatus(ModelStatus::error(std::string(RuntimeModelState::missingText)));
  real.modelNotReady(state->modelStatus(), std::nullopt, [] { FAIL() << "no retry of a missing model"; });
  EXPECT_EQ(bubbleText(), "The speech model is not downloaded yet.");
  ASSERT_NE(button(), nullptr);
  EXPECT_EQ(button()->text(), "Download a model…");
  kit::snapshot(*controller->noticeBubble().panel(), "onboarding_views", "notice_model_missing");
  button()->click();
  driven.settle();
  EXPECT_EQ(navigator.target, std::string(modelDownloadItem));
  EXPECT_EQ(pages.opened, 1);
  EXPECT_TRUE(backend->commands.empty());

  controller->noticeBubble().panel()->hide();
  state->setSetupRequest(SetupRequest::fresh(OnboardingStep::dictationKey));
  real.modelNotReady(state->modelStatus(), std::nullopt, [] {});
  kit::settle();
  EXPECT_FALSE(controller->noticeBubble().visible());
  EXPECT_NE(std::ranges::find(textLines, "NOTICE: The speech model is not downloaded yet. (shown in the setup's download line)"),
            textLines.end());
}

// Where the user dictated: under the caret of that field, wherever the pointer and this program's
// windows are; by the pointer where no caret is known.
TEST_F(NotifierTest, ANoticeSitsByTheCaretOfTheFieldElseAtThePointer) {
  desktop.pointer = {500, 300};
  desktop.frontmost = 7;  // this program's main window, mapped behind the field
  desktop.windows = {{.number = 1, .ownerPid = 7, .bounds = {900, 40, 500, 400}, .name = "Tamsel"}};
  state->setModelStatus(ModelStatus::error(std::string(RuntimeModelState::missingText)));
  caret = NoticeAnchor{180, 620, 2, 18};
  real.modelNotReady(state->modelStatus(), std::nullopt, [] {});
  EXPECT_EQ(bubbleText(), "The speech model is not downloaded yet.");
  const auto byCaret = controller->noticeBubble().panel()->frame();
  // Under the caret, centred, as the pill sits: beside it, it covered the field's text.
  EXPECT_NEAR(byCaret.x + byCaret.width / 2, 180 + 1, 0.5);
  EXPECT_EQ(byCaret.maxY(), 620 - 15) << "15 points under the caret (y runs up)";
  caret.reset();
  real.passwordFieldRefused("Mail");
  EXPECT_EQ(bubbleText(), "No dictation into password fields: the field in Mail is one.");
  const auto atPointer = controller->noticeBubble().panel()->frame();
  EXPECT_EQ(atPointer.x, 506);
  EXPECT_NEAR(atPointer.y + atPointer.height / 2, 300, 0.5);
}

TEST_F(NotifierTest, DownloadingAndLoadingShowTheirTextWithoutAButton) {
  state->setModelStatus(ModelStatus::downloading(400, 1000, "vesk"));
  real.modelNotReady(state->modelStatus(), PackActivity{.title = "Vesk", .phase = PackActivity::Downloading{0.4}}, [] {});
  EXPECT_EQ(bubbleText(), "Downloading Vesk · 40%. Dictation starts once it’s here.");
  EXPECT_EQ(button(), nullptr);
  real.modelNotReady(ModelStatus::loading(), std::nullopt, [] {});
  EXPECT_EQ(bubbleText(), "The model is still loading.");
}

TEST_F(NotifierTest, ReopenAndUndeliveredNoticesFromTheCoordinatorsPosts) {
  real.reopenApp("Mail");
  EXPECT_EQ(bubbleText(), "Click another app, then back to Mail: it can't take dictation until then.");
  EXPECT_EQ(button(), nullptr);

  real.undelivered("Mail");
  EXPECT_EQ(bubbleText(), "Couldn't type into Mail. Your words are in the Scratchpad.");
  EXPECT_TRUE(loggedNotice("Couldn't type into Mail. Your words are in the Scratchpad."));
  ASSERT_NE(button(), nullptr);
  EXPECT_EQ(button()->text(), "Open Scratchpad");
  kit::snapshot(*controller->noticeBubble().panel(), "onboarding_views", "notice_undelivered");
  const auto before = notifications.postedNames().size();
  button()->click();
  const auto names = notifications.postedNames();
  ASSERT_EQ(names.size(), before + 1);
  EXPECT_EQ(names.back(), AppState::openMainWindowRequest);
}

// A password field takes no dictation: the notice at the key's press says that this is why.
TEST_F(NotifierTest, PasswordFieldNoticesSayWhy) {
  real.passwordFieldRefused("Mail");
  EXPECT_EQ(bubbleText(), "No dictation into password fields: the field in Mail is one.");
  EXPECT_TRUE(loggedNotice("No dictation into password fields: the field in Mail is one."));
  EXPECT_EQ(button(), nullptr);
  kit::snapshot(*controller->noticeBubble().panel(), "onboarding_views", "notice_password_field");
}

TEST_F(NotifierTest, WithoutTheApplicationModelNoticesAreOnlyLogged) {
  real.undelivered("Mail");
  auto* open = button();
  ASSERT_NE(open, nullptr);
  state.reset();
  const auto before = notifications.postedNames().size();
  open->click();
  EXPECT_EQ(notifications.postedNames().size(), before) << "the button does nothing once the model is gone";
  real.reopenApp("Notes");
  EXPECT_TRUE(loggedNotice("Click another app, then back to Notes: it can't take dictation until then."));
  EXPECT_NE(bubbleText(), "Click another app, then back to Notes: it can't take dictation until then.");
}

}  // namespace
}  // namespace tamsel::app::onboarding_views
