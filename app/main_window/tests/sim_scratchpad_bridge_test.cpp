// The Scratchpad as a field of Tamsel's application on the simulated desktop: the desktop's broker in
// process, this test as Tamsel (its view bridged over its own connection) and the world itself
// playing the input method, whose marked text and commits reach the field as TamselInput's do.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFocusEvent>
#include <QLayout>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "app/main_window/sealed_text_view.h"
#include "app/main_window/sim_scratchpad_bridge.h"
#include "app/main_window/tests/sim_field_rig.h"
#include "platform/sim/desk_text.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::main_window {
namespace {

namespace sim = platform::sim;
namespace kit = platform::ui::testing;

using testing::settlesTo;

class SimScratchpad : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::app();
    ASSERT_TRUE(rig.start("org.tamsel.tests.scratch"));
    client = rig.client;
    pid = rig.pid;
    window = std::make_unique<QWidget>();
    window->setWindowTitle("Tamsel");
    view = new SealedTextView(window.get());
    (new QVBoxLayout(window.get()))->addWidget(view);
    window->resize(400, 300);
    view->setString("Note: ");
    view->moveCursor(QTextCursor::End);
  }
  void TearDown() override {
    bridge.reset();
    window.reset();
    client.reset();
    rig.stop();
  }
  sim::DeskField field() const { return *rig.desk->world().field(bridge->field()); }

  testing::SimFieldRig rig;
  std::shared_ptr<sim::SimDeskClient> client;
  std::int32_t pid = 0;
  std::unique_ptr<QWidget> window;
  SealedTextView* view = nullptr;
  std::unique_ptr<SimScratchpadBridge> bridge;
};

TEST_F(SimScratchpad, MarkedTextIsThePreeditAndTheCommitLandsAtTheCaret) {
  bridge = std::make_unique<SimScratchpadBridge>(*view, client, pid);
  ASSERT_NE(bridge->field(), 0);
  EXPECT_EQ(field().value, u"Note: ");
  EXPECT_EQ(field().ownerPid, pid);

  // The view's focus is the field's: Tamsel becomes the frontmost application with it focused.
  QFocusEvent focusIn(QEvent::FocusIn);
  QCoreApplication::sendEvent(view, &focusIn);
  sim::DeskWorld& world = rig.desk->world();
  ASSERT_TRUE(settlesTo([&] { return world.focusedField() == bridge->field(); }));
  EXPECT_EQ(world.frontmostPid(), pid);

  const std::int64_t id = bridge->field();
  ASSERT_TRUE(world.setMarkedText(id, u"hello", {5, 0}, {}));
  ASSERT_TRUE(settlesTo([&] { return view->markedText() == "hello"; }));
  EXPECT_EQ(view->toPlainText(), "Note: ") << "marked text is no part of the text";
  ASSERT_TRUE(world.setMarkedText(id, u"hello wörld", {11, 0}, {}));
  ASSERT_TRUE(settlesTo([&] { return view->markedText() == "hello wörld"; }));

  ASSERT_TRUE(world.insertText(id, u"Hello world.", {}));
  ASSERT_TRUE(settlesTo([&] { return !view->hasMarkedText() && view->toPlainText() == "Note: Hello world."; }));
  EXPECT_EQ(view->textCursor().position(), 18);
  EXPECT_EQ(field().value, u"Note: Hello world.") << "nothing was written back twice";

  // A composition in the middle of the text: the preedit stands at the field's marked range.
  QTextCursor caret = view->textCursor();
  caret.setPosition(6);
  view->setTextCursor(caret);
  ASSERT_TRUE(settlesTo([&] { return world.selectedRange(id) == sim::TextRange{6, 0}; }));
  ASSERT_TRUE(world.setMarkedText(id, u"Oh. ", {4, 0}, {}));
  ASSERT_TRUE(settlesTo([&] { return view->markedText() == "Oh. "; })) << view->markedText().toStdString() << "/" << view->toPlainText().toStdString() << "/" << sim::utf8FromUTF16(field().value).value() << field().marked.location;
  ASSERT_TRUE(world.insertText(id, u"Oh. ", {}));
  ASSERT_TRUE(settlesTo([&] { return view->toPlainText() == "Note: Oh. Hello world."; }));
  EXPECT_EQ(view->textCursor().position(), 10);
}

TEST_F(SimScratchpad, ActivationOnTheDesktopFocusesTheScratchpadUnlessAnotherWidgetHasTheFocus) {
  auto* other = new QLineEdit(window.get());
  window->layout()->addWidget(other);
  window->show();
  other->setFocus();
  bridge = std::make_unique<SimScratchpadBridge>(*view, client, pid);
  sim::DeskWorld& world = rig.desk->world();
  const std::int32_t editor = world.launchApplication("org.example.editor", "Editor");
  world.activate(editor);
  // Tamsel comes to the front with another widget focused: the Scratchpad's field stays unfocused.
  world.activate(pid);
  ASSERT_TRUE(settlesTo([&] { return world.frontmostPid() == pid; }));
  for (int round = 0; round < 20; ++round) QCoreApplication::processEvents();
  EXPECT_FALSE(world.focusedField());

  // With nothing focused the Scratchpad takes the focus, as it does when the window opens in front.
  world.activate(editor);
  other->clearFocus();
  ASSERT_EQ(window->focusWidget(), nullptr);
  world.activate(pid);
  ASSERT_TRUE(settlesTo([&] { return world.focusedField() == bridge->field(); }));
  EXPECT_TRUE(view->hasFocus() || window->focusWidget() == view);
}

TEST_F(SimScratchpad, TextTheViewAddsAsTheCompositionEndsSurvivesTheFieldsNextChange) {
  bridge = std::make_unique<SimScratchpadBridge>(*view, client, pid);
  const std::int64_t id = bridge->field();
  // As the Scratchpad does with a dictation kept during the composition.
  bool kept = false;
  view->onCompositionEnd = [&] {
    if (!std::exchange(kept, true)) view->append(" Kept.");
  };
  sim::DeskWorld& world = rig.desk->world();
  ASSERT_TRUE(world.setMarkedText(id, u"Hi.", {3, 0}, {}));
  ASSERT_TRUE(settlesTo([&] { return view->markedText() == "Hi."; }));
  ASSERT_TRUE(world.insertText(id, u"Hi.", {}));
  ASSERT_TRUE(settlesTo([&] { return field().value == u"Note: Hi. Kept."; }));
  ASSERT_TRUE(world.insertText(id, u"!", sim::TextRange{15, 0}));
  ASSERT_TRUE(settlesTo([&] { return view->toPlainText() == "Note: Hi. Kept.!"; }));
}

TEST_F(SimScratchpad, TheViewsOwnEditsReachTheField) {
  bridge = std::make_unique<SimScratchpadBridge>(*view, client, pid);
  ASSERT_NE(bridge->field(), 0);
  // An undelivered dictation the Scratchpad keeps, then the user's typing: the field follows each,
  // and the echoes of earlier writes never take the later text back.
  view->append("Kept.");
  view->moveCursor(QTextCursor::End);
  view->insertPlainText(" And");
  view->insertPlainText(" more");
  ASSERT_TRUE(settlesTo([&] { return field().value == u"Note: Kept. And more"; }));
  for (int round = 0; round < 20; ++round) QCoreApplication::processEvents();
  EXPECT_EQ(view->toPlainText(), "Note: Kept. And more");
  EXPECT_EQ(field().selection, (sim::TextRange{20, 0}));
}

}  // namespace
}  // namespace tamsel::app::main_window
