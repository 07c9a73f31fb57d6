#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <X11/keysym.h>

#include "app/settings/views/rows/add_word_shortcut_row.h"
#include "app/settings/views/rows/key_chooser.h"
#include "app/views/kit/inline_keycap.h"
#include "app/state/tests/state_test_support.h"
#include "common/commit_only_apps.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app {
namespace {

namespace kit = platform::ui::testing;
using common::DictationKey;
using Shortcut = capture::VocabularyShortcut;
using Row = AddWordShortcutRow;

class SettingRowsTest : public testing::StateFixture {
 protected:
  // Offscreen presses carry no native key: the letter keys stand for their US tap codes, unless the
  // test sends the keysyms an X11 desktop gives and the row reads them as the program does.
  AddWordShortcutRow& makeRow(bool x11Keys = false) {
    auto letters = [](const QKeyEvent& press) -> std::optional<std::uint16_t> {
      if (press.key() == Qt::Key_K) return 40;
      if (press.key() == Qt::Key_V) return 9;
      return std::nullopt;
    };
    std::function<std::optional<std::uint16_t>(const QKeyEvent&)> keyCode = letters;
    if (x11Keys) keyCode = Row::x11KeyCode;
    row = std::make_unique<AddWordShortcutRow>(Row::Services{.suite = shared.get(), .names = names, .keyCode = keyCode});
    row->show();
    kit::settle();
    return *row;
  }
  QPushButton& button(const char* name) { return *kit::find<QPushButton>(*row, name); }
  void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(&button("changeShortcut"), static_cast<Qt::Key>(key), modifiers);
    kit::settle();
  }

  QApplication& qt = kit::app();
  platform::event_tap::USKeyNames names;
  std::unique_ptr<AddWordShortcutRow> row;
};

TEST_F(SettingRowsTest, TheShortcutRowRecordsOnlyWithAModifierAndEscapeCancels) {
  makeRow();
  EXPECT_EQ(row->shortcut(), Shortcut::standard()) << "nothing stored: the standard one";
  EXPECT_NE(kit::find(*row, "shortcutKeycap"), nullptr);
  kit::snapshot(*row, "add_word_shortcut", "standard");
  kit::click(button("changeShortcut"));
  EXPECT_TRUE(row->recording());
  EXPECT_EQ(button("changeShortcut").text(), "Cancel");
  press(Qt::Key_K);
  EXPECT_TRUE(row->recording()) << "a letter alone";
  press(Qt::Key_K, Qt::ShiftModifier);
  EXPECT_TRUE(row->recording()) << "Shift alone does not count";
  press(Qt::Key_Escape, Qt::ControlModifier);
  EXPECT_FALSE(row->recording()) << "Escape cancels, with modifiers too";
  EXPECT_EQ(Shortcut::current(shared.get()), Shortcut::standard()) << "nothing stored";
  kit::click(button("changeShortcut"));
  press(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(row->recording());
  EXPECT_EQ(Shortcut::current(shared.get()), (Shortcut{40, Row::control | Row::shift}));
  EXPECT_EQ(row->shortcut(), (Shortcut{40, Row::control | Row::shift}));
  kit::click(button("turnOffShortcut"));
  EXPECT_EQ(Shortcut::current(shared.get()), std::nullopt);
  EXPECT_EQ(kit::find(*row, "shortcutKeycap"), nullptr);
  EXPECT_FALSE(kit::isShown(button("turnOffShortcut")));
  EXPECT_EQ(button("changeShortcut").text(), "Change\u2026");
}

// A key of a hand on an X11 keyboard: Qt's key, the keysym the event carries, the modifier it holds.
struct HandKey {
  Qt::Key key;
  unsigned keysym;
  Qt::KeyboardModifier holds = Qt::NoModifier;
};
namespace hand_keys {
const HandKey ctrl{Qt::Key_Control, XK_Control_L, Qt::ControlModifier}, alt{Qt::Key_Alt, XK_Alt_L, Qt::AltModifier},
    super{Qt::Key_Super_L, XK_Super_L, Qt::MetaModifier}, shift{Qt::Key_Shift, XK_Shift_L, Qt::ShiftModifier},
    j{Qt::Key_J, XK_j}, v{Qt::Key_V, XK_v}, escape{Qt::Key_Escape, XK_Escape};
}  // namespace hand_keys

// Presses and releases keys one at a time, as a hand does, through the key events a desktop sends:
// each event carries the modifiers held before it, and a modifier's own press its own modifier too
// where `pressCarriesOwn` (X11's Qt reports it so; other platforms do not).
class Hand {
 public:
  Hand(QWidget& target, bool pressCarriesOwn) : target_(target), carriesOwn_(pressCarriesOwn) {}
  void down(const HandKey& key) {
    send(QEvent::KeyPress, key, carriesOwn_ ? held_ | key.holds : held_);
    held_ |= key.holds;
  }
  void up(const HandKey& key) {
    send(QEvent::KeyRelease, key, held_);
    held_ &= ~Qt::KeyboardModifiers(key.holds);
  }

 private:
  void send(QEvent::Type type, const HandKey& key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent event(type, key.key, modifiers, 0, key.keysym, 0);
    QApplication::sendEvent(&target_, &event);
    kit::settle();
  }
  QWidget& target_;
  bool carriesOwn_;
  Qt::KeyboardModifiers held_;
};

TEST_F(SettingRowsTest, TheRecorderTakesTheModifiersAsTheyAreHeldAndTheKeyThatCompletesTheChord) {
  using namespace hand_keys;
  struct Step {
    bool down;
    HandKey key;
  };
  struct Case {
    const char* hand;
    std::vector<Step> steps;
    std::optional<Shortcut> stored;  // none: still recording, nothing stored
    const char* label = "";
  } cases[] = {
      {"Ctrl, then Alt, then J",
       {{true, ctrl}, {true, alt}, {true, j}, {false, j}, {false, alt}, {false, ctrl}},
       Shortcut{38, Row::control | Row::option},
       "Ctrl+Alt+J"},
      {"Super, then Shift, then V", {{true, super}, {true, shift}, {true, v}}, Shortcut{9, Row::command | Row::shift},
       "Shift+Super+V"},
      {"Alt and Ctrl, Alt let go, then J", {{true, alt}, {true, ctrl}, {false, alt}, {true, j}}, Shortcut{38, Row::control},
       "Ctrl+J"},
      {"Ctrl pressed and let go, then J alone", {{true, ctrl}, {false, ctrl}, {true, j}, {false, j}}, std::nullopt},
      {"modifiers alone", {{true, ctrl}, {true, alt}, {true, super}, {false, super}, {false, alt}}, std::nullopt},
      {"Shift, then J", {{true, shift}, {true, j}}, std::nullopt},
  };
  for (bool carriesOwn : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.hand) + (carriesOwn ? ", modifier presses carrying their own" : ""));
      Shortcut::save(Shortcut::standard(), shared.get());
      makeRow(true);
      kit::click(button("changeShortcut"));
      Hand hand(button("changeShortcut"), carriesOwn);
      for (const Step& step : c.steps) step.down ? hand.down(step.key) : hand.up(step.key);
      EXPECT_EQ(row->recording(), !c.stored.has_value());
      // What the keyboard tap reads on its next key press.
      EXPECT_EQ(Shortcut::current(shared.get()), c.stored.value_or(Shortcut::standard()));
      if (!c.stored) continue;
      EXPECT_EQ(row->shortcut(), c.stored);
      EXPECT_EQ(kit::find<views::InlineKeycapView>(*row, "shortcutKeycap")->accessibleName().toStdString(), c.label);
    }
  }
}

TEST_F(SettingRowsTest, WhileRecordingTheHeldModifiersShowAndEscapeWithThemCancels) {
  using namespace hand_keys;
  makeRow(true);
  kit::click(button("changeShortcut"));
  Hand hand(button("changeShortcut"), true);
  auto waiting = [&] { return kit::shownText(*kit::find(*row, "shortcutWaiting")).toStdString(); };
  EXPECT_EQ(waiting(), "Press the new shortcut");
  hand.down(ctrl);
  hand.down(alt);
  EXPECT_EQ(waiting(), "Ctrl+Alt+\u2026");
  EXPECT_EQ(row->heldModifiers(), Row::control | Row::option);
  hand.up(ctrl);
  EXPECT_EQ(waiting(), "Alt+\u2026");
  hand.down(escape);
  EXPECT_FALSE(row->recording()) << "Escape cancels with a modifier held";
  EXPECT_EQ(Shortcut::current(shared.get()), Shortcut::standard());
  hand.up(escape);
  hand.up(alt);
  EXPECT_EQ(button("changeShortcut").text(), "Change\u2026");
}

TEST_F(SettingRowsTest, LeavingWhileRecordingHandsKeysBack) {
  makeRow();
  kit::click(button("changeShortcut"));
  row->hide();
  EXPECT_FALSE(row->recording());
  QLineEdit other;
  other.show();
  QTest::keyClick(&other, Qt::Key_K, Qt::ControlModifier);
  QTest::keyClick(&other, Qt::Key_A);
  EXPECT_EQ(other.text(), "a") << "the next press reaches its view";
}

TEST(CommitOnlyApps, ParsingKeepsTheTrimmedNonEmptyPiecesInOrder) {
  struct Case {
    const char* text;
    std::vector<std::string> list;
  } cases[] = {{"  a.b , \t ,c.d ,,", {"a.b", "c.d"}}, {"", {}}, {"x", {"x"}}, {"B.a, b.a, B.a", {"B.a", "b.a", "B.a"}}};
  for (const Case& c : cases) EXPECT_EQ(CommitOnlyAppsField::parse(c.text), c.list) << c.text;
}

TEST_F(SettingRowsTest, TheCommitOnlyFieldStartsFromTheListAndStoresOnReturn) {
  auto field = std::make_unique<CommitOnlyAppsField>(shared.get());
  EXPECT_EQ(field->field().text().toStdString(), common::CommitOnlyApps::builtIn().front()) << "nothing stored: built in";
  field->field().setText(" a.b, c.d ,");
  QTest::keyClick(&field->field(), Qt::Key_Return);
  EXPECT_EQ(common::CommitOnlyApps::list(shared.get()), (std::vector<std::string>{"a.b", "c.d"}));
  field->field().setText("");
  field.reset();
  EXPECT_TRUE(common::CommitOnlyApps::list(shared.get()).empty()) << "stored when it goes; empty stays empty";
}

TEST_F(SettingRowsTest, OnAPCKeyboardTheKeyChoosersOfferNoFnUnlessItIsOn) {
  auto state = makeState();  // the desktop reports no Fn key
  state->setDictationKeys({DictationKey::rightOption});
  state->setHandsFreeSwitch(DictationKey::rightCommand);
  KeyChooser keys(*state, KeyChooser::Role::dictation);
  KeyChooser handsFree(*state, KeyChooser::Role::handsFreeSwitch);
  EXPECT_EQ(keys.options(), (std::vector<DictationKey>{DictationKey::rightOption, DictationKey::rightCommand,
                                                        DictationKey::leftControl}));
  EXPECT_EQ(handsFree.options(), (std::vector<DictationKey>{DictationKey::rightCommand, DictationKey::leftControl}));
  keys.show();
  kit::settle();
  ASSERT_EQ(keys.buttons().size(), 3u);
  kit::click(*keys.buttons()[2]);  // left Ctrl, clicked where the pointer is
  kit::settle();
  EXPECT_EQ(state->dictationKeys(), (std::vector<DictationKey>{DictationKey::rightOption, DictationKey::leftControl}));
  // fn chosen on a laptop and carried here: offered, so it can be turned off.
  state->setDictationKeys({DictationKey::rightOption, DictationKey::function});
  kit::settle();
  EXPECT_EQ(keys.buttons().size(), 4u);
}

TEST_F(SettingRowsTest, TheKeyChooserForwardsClicksAndFollowsTheState) {
  keyboardHasFn = true;  // a laptop whose desktop reports its Fn key
  auto state = makeState();
  state->setDictationKeys({DictationKey::rightOption});
  state->setHandsFreeSwitch(DictationKey::rightCommand);
  KeyChooser keys(*state, KeyChooser::Role::dictation);
  KeyChooser handsFree(*state, KeyChooser::Role::handsFreeSwitch);
  keys.show();
  handsFree.show();
  kit::settle();
  EXPECT_EQ(keys.buttons().size(), 4u);
  EXPECT_EQ(handsFree.options(), (std::vector<DictationKey>{DictationKey::rightCommand, DictationKey::leftControl,
                                                             DictationKey::function}));
  EXPECT_EQ(keys.buttons()[0]->accessibleName(), "AltGr");
  EXPECT_TRUE(keys.buttons()[0]->isChecked());
  kit::snapshot(keys, "key_chooser", "right_option");
  kit::click(*keys.buttons()[0]);
  kit::settle();
  EXPECT_EQ(state->dictationKeys(), std::vector<DictationKey>{DictationKey::rightOption}) << "the last one stays";
  kit::click(*keys.buttons()[1]);  // right Command, the hands-free key
  kit::settle();
  EXPECT_EQ(state->dictationKeys(), (std::vector<DictationKey>{DictationKey::rightOption, DictationKey::rightCommand}));
  EXPECT_EQ(state->handsFreeSwitch(), DictationKey::leftControl) << "moved off the dictation keys";
  EXPECT_EQ(handsFree.buttons().size(), 2u);
  EXPECT_TRUE(handsFree.isOn(DictationKey::leftControl));
  EXPECT_EQ(shared->stringForKey("hotkey.handsFreeSwitchKey"), "leftControl");
  kit::click(*handsFree.buttons()[1]);  // fn
  kit::settle();
  EXPECT_EQ(state->handsFreeSwitch(), DictationKey::function);
  for (auto key : {DictationKey::leftControl, DictationKey::function}) keys.toggle(key);
  kit::settle();
  EXPECT_TRUE(handsFree.buttons().empty()) << "all four are dictation keys";
  EXPECT_EQ(state->handsFreeSwitch(), DictationKey::function) << "it keeps its value";
}

}  // namespace
}  // namespace tamsel::app
