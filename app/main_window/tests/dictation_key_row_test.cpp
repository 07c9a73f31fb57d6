#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPushButton>

#include "app/main_window/dictation_key_row.h"
#include "app/state/tests/state_test_support.h"
#include "app/views/kit/key_sentence.h"
#include "app/views/kit/window_palette.h"
#include "platform/ui/testing/keyboard_walk.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::main_window {
namespace {

namespace kit = platform::ui::testing;
using common::DictationKey;
using Keys = std::vector<DictationKey>;

class KeyRowTest : public testing::StateFixture {
 protected:
  KeyRowTest() { kit::app(); }
  // A laptop whose desktop reports its Fn key; KeyRowOnAPCTest has none.
  void SetUp() override {
    keyboardHasFn = true;
    state = makeState();
  }

  DictationKeyRow& make(Keys chosen, bool problem = false, std::optional<DictationKeyRow::Picking> picking = {}) {
    state->setDictationKeys(std::move(chosen));
    row = std::make_unique<DictationKeyRow>(*state, problem, picking, [this](std::string_view line) { logged.emplace_back(line); });
    row->resize(520, 80);
    row->show();
    kit::settle();
    return *row;
  }
  void clickKey(DictationKey key) {
    kit::click(row->key(DictationKeyRow::rowKey(key)));
    kit::settle();
  }
  // A click where a key is drawn, for the keys that take none (the pointer then reaches the row).
  void clickOver(RowKey key) {
    QWidget& face = row->key(key);
    kit::click(*row, face.mapTo(row.get(), face.rect().center()));
    kit::settle();
  }
  QString title() const {
    auto* sentence = kit::find<views::KeySentenceView>(*row->popover(), "confirmationTitle");
    return sentence ? QString::fromStdString(sentence->sentence().spokenText()) : QString();
  }
  QStringList buttons() const {
    QStringList texts;
    for (auto* button : row->popover()->findChildren<QPushButton*>()) texts << button->text();
    return texts;
  }
  void press(const char* button) {
    kit::click(*kit::find<QPushButton>(*row->popover(), QStringLiteral("confirm.") + button));
    kit::settle();
  }
  KeyState stateOf(RowKey key) const { return row->key(key).state(); }

  std::shared_ptr<AppState> state;
  std::unique_ptr<DictationKeyRow> row;
  std::vector<std::string> logged;
};

TEST_F(KeyRowTest, EachPopoverCaseAndWhatItsButtonsDoToTheKeys) {
  struct Case {
    const char* name;
    Keys chosen;
    DictationKey clicked;
    const char* title;
    QStringList buttons;
    const char* press;
    Keys after;
    const char* line;  // empty: nothing logged
  } cases[] = {
      {"only key: OK leaves it", {DictationKey::rightOption}, DictationKey::rightOption, "AltGr is your dictation key",
       {"OK"}, "OK", {DictationKey::rightOption}, ""},
      {"stop one of two", {DictationKey::rightOption, DictationKey::function}, DictationKey::function, "Stop using Fn?",
       {"Cancel", "Stop"}, "Stop", {DictationKey::rightOption},
       R"(HOTKEY: dictation key stopped Fn on the Overview: keys ["AltGr"] switch )"},
      {"switch leaves exactly the clicked key", {DictationKey::rightOption}, DictationKey::leftControl,
       "Use Left Ctrl to dictate?", {"Cancel", "Switch", "Add"}, "Switch", {DictationKey::leftControl},
       R"(HOTKEY: dictation key switched to Left Ctrl on the Overview: keys ["Left Ctrl"] switch )"},
      {"add appends after the earlier keys", {DictationKey::rightOption}, DictationKey::leftControl,
       "Use Left Ctrl to dictate?", {"Cancel", "Switch", "Add"}, "Add", {DictationKey::rightOption, DictationKey::leftControl},
       R"(HOTKEY: dictation key added Left Ctrl on the Overview: keys ["AltGr", "Left Ctrl"] switch )"},
      {"cancel changes nothing", {DictationKey::rightOption}, DictationKey::rightCommand, "Use Right Super to dictate?",
       {"Cancel", "Switch", "Add"}, "Cancel", {DictationKey::rightOption}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logged.clear();
    make(c.chosen);
    clickKey(c.clicked);
    ASSERT_NE(row->popover(), nullptr);
    EXPECT_EQ(row->asking(), c.clicked);
    EXPECT_EQ(title(), QString::fromUtf8(c.title));
    EXPECT_EQ(buttons(), c.buttons);
    press(c.press);
    EXPECT_EQ(row->asking(), std::nullopt);
    EXPECT_EQ(row->popover(), nullptr);
    EXPECT_EQ(state->dictationKeys(), c.after);
    if (*c.line == 0) {
      EXPECT_TRUE(logged.empty());
    } else {
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_EQ(logged[0], c.line + std::string(common::name(state->handsFreeSwitch())));
    }
    for (DictationKey key : common::allDictationKeys) {
      const bool lit = std::ranges::find(c.after, key) != c.after.end();
      EXPECT_EQ(stateOf(DictationKeyRow::rowKey(key)), lit ? KeyState::on : KeyState::off) << common::rawValue(key);
    }
  }
}

TEST_F(KeyRowTest, TheLogShowsTheSwitchKeyTheStateMovedAway) {
  make({DictationKey::rightOption});
  state->setHandsFreeSwitch(DictationKey::rightCommand);
  clickKey(DictationKey::rightCommand);
  press("Switch");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(state->handsFreeSwitch(), DictationKey::rightCommand);
  EXPECT_EQ(logged[0], R"(HOTKEY: dictation key switched to Right Super on the Overview: keys ["Right Super"] switch )" +
                           std::string(common::name(state->handsFreeSwitch())));
}

TEST_F(KeyRowTest, ReturnAddsAndEscapeCancels) {
  make({DictationKey::rightOption});
  clickKey(DictationKey::function);
  kit::expectKeyboardWalk(*row->popover(), {"confirm.Cancel", "confirm.Switch", "confirm.Add"});
  kit::press(*row->popover(), Qt::Key_Escape);
  kit::settle();
  EXPECT_EQ(row->asking(), std::nullopt);
  EXPECT_EQ(state->dictationKeys(), Keys{DictationKey::rightOption});
  clickKey(DictationKey::function);
  kit::key(*kit::find(*row->popover(), "keyConfirmation"), Qt::Key_Return);
  kit::settle();
  EXPECT_EQ(state->dictationKeys(), (Keys{DictationKey::rightOption, DictationKey::function}));
}

TEST_F(KeyRowTest, ProblemReddensOnlyChosenKeysAndTooltipsSayWhy) {
  make({DictationKey::rightOption}, true);
  EXPECT_EQ(stateOf(RowKey::rightOption), KeyState::bad);
  EXPECT_EQ(stateOf(RowKey::fn), KeyState::off);
  EXPECT_EQ(legend(KeyState::bad, Appearance::light), QColor(Qt::white));
  const QImage image = kit::image(*row);
  const QRect option = row->key(RowKey::rightOption).geometry();
  EXPECT_EQ(kit::colourFamily(image.pixelColor(option.center().x(), option.top() + 17)), kit::ColourFamily::red);
  kit::snapshot(*row, "dictation_key_row", "problem");

  EXPECT_EQ(row->key(RowKey::rightOption).toolTip(), "Dictation key");
  EXPECT_EQ(row->key(RowKey::fn).toolTip(), "Dictate with fn");
  EXPECT_EQ(row->key(RowKey::control).toolTip(), "Dictate with left Ctrl");
  EXPECT_EQ(row->key(RowKey::leftOption).toolTip(), "Tamsel doesn’t use the left Alt key");
  EXPECT_EQ(row->key(RowKey::leftCommand).toolTip(), "Tamsel doesn’t use the left Super key");
  EXPECT_EQ(row->key(RowKey::space).toolTip(), "Tamsel can’t use the space bar");
  EXPECT_EQ(row->key(RowKey::rightControl).toolTip(), "Tamsel doesn’t use the right Ctrl key");
  EXPECT_EQ(kit::find(*row, "arrowKeys")->toolTip(), "Tamsel can’t use the arrow keys");
  for (RowKey dimmed : {RowKey::leftOption, RowKey::leftCommand, RowKey::space, RowKey::rightControl}) {
    clickOver(dimmed);
    EXPECT_EQ(row->popover(), nullptr);
  }
}

TEST_F(KeyRowTest, PickingLightsAllFillsOnlyTheHeldKeyAndTakesNoClicks) {
  make({DictationKey::rightOption}, true, DictationKeyRow::Picking{DictationKey::leftControl, 0.5});
  for (DictationKey key : common::allDictationKeys) {
    const KeyFaceView& view = row->key(DictationKeyRow::rowKey(key));
    EXPECT_EQ(view.state(), KeyState::on) << common::rawValue(key);
    EXPECT_TRUE(view.toolTip().isEmpty());
    EXPECT_EQ(view.fill(), key == DictationKey::leftControl ? 0.5 : 0.0);
  }
  QWidget* caption = kit::find(*row, "recommendedCaption");
  ASSERT_NE(caption, nullptr);
  EXPECT_TRUE(kit::isShown(*caption));
  const QRect option = row->key(RowKey::rightOption).geometry();
  EXPECT_LT(caption->geometry().bottom(), option.top()) << "above right Option while another key is held";
  EXPECT_NEAR(caption->geometry().center().x(), option.center().x(), 1);
  // A PC keyboard's bottom row, left to right; no fn key while picking.
  EXPECT_FALSE(kit::isShown(row->key(RowKey::fn)));
  const RowKey pc[] = {RowKey::control,     RowKey::leftCommand,  RowKey::leftOption,
                       RowKey::space,       RowKey::rightOption,  RowKey::rightCommand, RowKey::rightControl};
  for (std::size_t i = 1; i < std::size(pc); ++i)
    EXPECT_LT(row->key(pc[i - 1]).geometry().right(), row->key(pc[i]).geometry().left()) << i;
  kit::snapshot(*row, "dictation_key_row", "picking");
  clickOver(RowKey::control);
  EXPECT_EQ(row->popover(), nullptr);

  row->setPicking(DictationKeyRow::Picking{DictationKey::leftControl, 7});
  EXPECT_EQ(row->key(RowKey::control).fill(), 1.0) << "the fill is clamped";
  row->setPicking(std::nullopt);
  EXPECT_FALSE(kit::isShown(*caption));
  EXPECT_EQ(stateOf(RowKey::rightOption), KeyState::bad);
}

// The rows of `rect` in `image` that hold writing: pixels much darker than the key's white face.
int inkRows(const QImage& image, const QRect& rect) {
  int rows = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    bool ink = false;
    for (int x = rect.left(); x <= rect.right() && !ink; ++x) ink = qGray(image.pixel(x, y)) < 140;
    rows += ink ? 1 : 0;
  }
  return rows;
}

// A PC keyboard: no fn key drawn nor offered, unless it was chosen on a laptop (then it shows, so a
// click can take it off).
struct KeyRowOnAPCTest : KeyRowTest {
  void SetUp() override { state = makeState(); }
};

TEST_F(KeyRowOnAPCTest, NoFnKeyIsDrawnUnlessItIsChosen) {
  make({DictationKey::rightOption});
  EXPECT_FALSE(kit::isShown(row->key(RowKey::fn)));
  EXPECT_LT(row->key(RowKey::control).geometry().left(), 8) << "the row starts with Ctrl";
  clickKey(DictationKey::leftControl);
  ASSERT_EQ(row->asking(), DictationKey::leftControl);
  kit::key(*row->popover(), Qt::Key_Escape);
  kit::settle();
  kit::snapshot(*row, "dictation_key_row", "pc_keyboard");

  state->setDictationKeys({DictationKey::rightOption, DictationKey::function});
  kit::settle();
  ASSERT_TRUE(kit::isShown(row->key(RowKey::fn))) << "a key chosen elsewhere stays reachable";
  clickKey(DictationKey::function);
  EXPECT_EQ(row->asking(), DictationKey::function);
}

TEST_F(KeyRowTest, SnapshotsInBothAppearances) {
  make({DictationKey::rightOption, DictationKey::function});
  // The legends are set at the kit's text size: "Ctrl" stands at least 10 pixels tall on its cap, and
  // so does "Super", the longest word, shrunk to fit its cap.
  const QImage light = kit::image(*row);
  for (RowKey cap : {RowKey::control, RowKey::rightCommand}) {
    const QRect face = row->key(cap).geometry().adjusted(2, 2, -2, -static_cast<int>(shadowRoom) - 3);
    EXPECT_GE(inkRows(light, face), 10) << static_cast<int>(cap);
  }
  kit::snapshot(*row, "dictation_key_row", "light");
  platform::ui::setAppearance(*row, Appearance::dark);
  // On the dark window it sits on in the dark appearance: a dimmed key's cap shows that window through.
  row->setPalette(views::windowPalette(Appearance::dark));
  row->setAutoFillBackground(true);
  const QRect fn = row->key(RowKey::fn).geometry();
  EXPECT_NE(kit::colourFamily(kit::image(*row).pixelColor(fn.center().x(), fn.top() + 17)), kit::ColourFamily::white);
  kit::snapshot(*row, "dictation_key_row", "dark");
}

}  // namespace
}  // namespace tamsel::app::main_window
