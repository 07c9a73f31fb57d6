// The setup's try-it field on the simulated desktop: bridged as the program bridges it, it is a field
// of Tamsel's application there, and a dictation the input method types (its provisional text as the
// marked text, then the final commit) lands in it as in any other application's field.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include "app/main_window/sim_scratchpad_bridge.h"
#include "app/main_window/tests/sim_field_rig.h"
#include "app/onboarding/views/onboarding_view.h"
#include "app/state/tests/state_test_support.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::onboarding_views {
namespace {

namespace kit = platform::ui::testing;
using main_window::testing::settlesTo;

class TryFieldOnTheSimulatedDesktop : public testing::StateFixture {
 protected:
  void SetUp() override {
    kit::app();
    state = makeState();
    ASSERT_TRUE(rig.start("org.tamsel.tests.setup"));
  }
  void TearDown() override {
    window.reset();
    rig.stop();
    driven.main.runPending();
  }

  main_window::testing::SimFieldRig rig;
  std::shared_ptr<AppState> state;
  std::unique_ptr<QWidget> window;
};

TEST_F(TryFieldOnTheSimulatedDesktop, ADictationLandsInTheTryItField) {
  state->setDictationKeys({common::DictationKey::rightOption});
  window = std::make_unique<QWidget>();
  window->setWindowTitle("Tamsel");
  main_window::SimScratchpadBridge* bridge = nullptr;
  auto* setup = new OnboardingView(*state, [] {}, OnboardingStep::logout,
                                   {.textLog = [this](std::string_view l) { textLines.emplace_back(l); },
                                    .main = driven.main.executor(),
                                    .clock = &clock,
                                    .tryFieldBuilt = [&](QPlainTextEdit& field) {
                                      bridge = new main_window::SimScratchpadBridge(field, rig.client, rig.pid);
                                    }},
                                   window.get());
  (new QVBoxLayout(window.get()))->addWidget(setup);
  window->resize(680, 560);
  window->show();
  kit::settle();
  ASSERT_NE(bridge, nullptr);
  ASSERT_NE(bridge->field(), 0);
  auto* field = kit::find<QPlainTextEdit>(*setup, "tryField");
  ASSERT_NE(field, nullptr);

  // The step focuses its field shortly after it is entered, and the desktop's focus follows.
  clock.advance(std::chrono::milliseconds(350));
  driven.main.runPending();
  platform::sim::DeskWorld& world = rig.desk->world();
  ASSERT_TRUE(settlesTo([&] { return world.focusedField() == bridge->field(); }));
  EXPECT_EQ(world.frontmostPid(), rig.pid);

  const std::int64_t id = bridge->field();
  ASSERT_TRUE(world.setMarkedText(id, u"hello from", {10, 0}, {}));
  ASSERT_TRUE(settlesTo([&] { return field->textCursor().block().layout()->preeditAreaText() == "hello from"; }));
  EXPECT_TRUE(field->toPlainText().isEmpty()) << "provisional text is no part of the text";
  ASSERT_TRUE(world.insertText(id, u"Hello from Tamsel.", {}));
  ASSERT_TRUE(settlesTo([&] { return field->toPlainText() == "Hello from Tamsel."; }));
  EXPECT_TRUE(kit::isShown(*kit::find<QWidget>(*setup, "tryConfirmation")));
  EXPECT_EQ(world.field(id)->value, u"Hello from Tamsel.");
}

}  // namespace
}  // namespace tamsel::app::onboarding_views
