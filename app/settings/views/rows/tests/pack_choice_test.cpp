#include "app/settings/views/rows/pack_choice.h"

#include <cmath>

#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>
#include <QStyle>

#include "app/settings/views/rows/local_pack_row.h"
#include "app/settings/views/rows/pack_picker.h"
#include "app/views/kit/setting_line.h"
#include "app/state/tests/state_test_support.h"
#include "app/settings/views/match_text.h"
#include "engine/adapter/engine_settings.h"
#include "engine/packs/loading/mlx_pack.h"
#include "engine/packs/loading/testing/tiny_pack.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::settings_rows {
namespace {

namespace kit = platform::ui::testing;
namespace Keys = engine::adapter::QwenEngineSettings::Keys;
using Strings = std::vector<std::string>;

class PackChoiceTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    state = makeState();
    packs = folder.path() / "packs";
    engine::packs::testing::writeTinyPack(packs / "p1", {});
    engine::packs::testing::writeTinyPack(packs / "no-vocab", {});
    std::filesystem::remove(packs / "no-vocab" / engine::MLXPack::vocabFile);
    std::filesystem::create_directories(packs / "empty");
  }
  std::unique_ptr<PackChoice> make(bool withSuite = true) {
    return std::make_unique<PackChoice>(PackChoice::Services{
        .openSuite = [this, withSuite] { return withSuite ? shared : nullptr; },
        .chooseFolderPanel = [this] { return panelAnswer; },
        .log = [this](std::string_view line) { lines.emplace_back(line); }});
  }
  Strings switches() {
    driven.settle();
    Strings sent;
    for (const auto& command : backend->commands)
      if (command == "switchPack") sent.push_back(command);
    return sent;
  }
  std::optional<std::string> stored(std::string_view key) { return shared->stringForKey(key); }

  QApplication& qt = kit::app();
  std::shared_ptr<AppState> state;
  std::filesystem::path packs;
  std::optional<std::filesystem::path> panelAnswer;
  Strings lines;
};

TEST_F(PackChoiceTest, TheChoiceStartsFromTheStoredKeys) {
  EXPECT_EQ(make()->chosen(), "");
  ASSERT_TRUE(shared->set(platform::DefaultsValue("tiny-en"), Keys::packID));
  EXPECT_EQ(make()->chosen(), "tiny-en");
  ASSERT_TRUE(shared->set(platform::DefaultsValue("/packs/mine"), Keys::pack));
  auto choice = make();
  EXPECT_EQ(choice->chosen(), "local:/packs/mine");
  EXPECT_EQ(choice->localPack(), "/packs/mine");
  EXPECT_EQ(make(false)->chosen(), "");
}

TEST_F(PackChoiceTest, ChoosingStoresTheKeysLogsAndAsksForOneSwitch) {
  ASSERT_TRUE(shared->set(platform::DefaultsValue("old"), Keys::packID));
  auto choice = make();
  int told = 0;
  choice->changes().observe([&](PackChoice::Field) { ++told; });

  choice->choose("old", *state);  // already the choice
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(switches().empty());
  EXPECT_EQ(told, 0);

  choice->choose("local:/packs/mine", *state);
  EXPECT_EQ(stored(Keys::pack), "/packs/mine");
  EXPECT_EQ(stored(Keys::packID), "old") << "a folder leaves the registry id in place";
  choice->choose("tiny-en", *state);
  EXPECT_EQ(stored(Keys::pack), std::nullopt);
  EXPECT_EQ(stored(Keys::packID), "tiny-en");
  choice->choose("", *state);
  EXPECT_EQ(stored(Keys::pack), std::nullopt);
  EXPECT_EQ(stored(Keys::packID), std::nullopt);
  EXPECT_EQ(lines, (Strings{"PACK SWITCH: chosen local:/packs/mine", "PACK SWITCH: chosen tiny-en",
                            "PACK SWITCH: chosen the default"}));
  EXPECT_EQ(switches().size(), 3u);
  EXPECT_EQ(told, 3);
  EXPECT_FALSE(choice->localPack()) << "only a folder choice sets the folder";

  // Without a suite the choice still changes and still switches.
  auto unstored = make(false);
  unstored->choose("tiny-en", *state);
  EXPECT_EQ(unstored->chosen(), "tiny-en");
  EXPECT_EQ(stored(Keys::packID), std::nullopt);
  EXPECT_EQ(switches().size(), 4u);
}

TEST_F(PackChoiceTest, AFolderIsChosenOnlyWhenItHoldsAPack) {
  auto choice = make();
  panelAnswer = std::nullopt;  // cancelled
  choice->chooseFolder(*state);
  EXPECT_EQ(choice->chosen(), "");

  panelAnswer = packs / "empty";
  choice->chooseFolder(*state);
  ASSERT_TRUE(choice->failure());
  EXPECT_EQ(*choice->failure(), engine::describe(engine::MLXPack::header(packs / "empty").error()));
  EXPECT_NE(choice->failure()->find("model.safetensors"), std::string::npos) << *choice->failure();

  panelAnswer = packs / "no-vocab";
  choice->chooseFolder(*state);
  EXPECT_EQ(choice->failure(), "This folder has no tokenizer.");
  EXPECT_EQ(choice->chosen(), "");
  EXPECT_EQ(stored(Keys::pack), std::nullopt);
  EXPECT_TRUE(switches().empty());

  panelAnswer = packs / "p1";
  choice->chooseFolder(*state);
  EXPECT_FALSE(choice->failure());
  EXPECT_EQ(choice->localPack(), (packs / "p1").string());
  EXPECT_EQ(choice->chosen(), "local:" + (packs / "p1").string());
  EXPECT_EQ(stored(Keys::pack), (packs / "p1").string());
  EXPECT_EQ(switches().size(), 1u);

  // The same folder again: nothing to switch.
  choice->chooseFolder(*state);
  EXPECT_EQ(switches().size(), 1u);
}

TEST_F(PackChoiceTest, TheLocalPackRowOffersLoadAgainWhileAnotherPackIsChosen) {
  auto choice = make();
  const std::string home = packs.parent_path().string();
  LocalPackRow row(*state, *choice, home);
  row.resize(520, 60);
  row.show();
  auto detailText = [&]() -> std::string {
    kit::settle();
    // The views have no Q_OBJECT of their own, so findChild<SettingLine*> would take any widget.
    for (auto* child : row.findChildren<QWidget*>())
      if (auto* line = dynamic_cast<views::SettingLine*>(child); line && line->isVisibleTo(&row))
        return line->detail() ? line->detail()->source() : "";
    return "";
  };
  EXPECT_EQ(detailText(), "");
  EXPECT_FALSE(kit::find<QPushButton>(row, "loadAgain"));

  panelAnswer = packs / "no-vocab";
  kit::click(*kit::find<QPushButton>(row, "chooseFolder"));
  EXPECT_EQ(detailText(), "This folder has no tokenizer.");

  panelAnswer = packs / "p1";
  kit::click(*kit::find<QPushButton>(row, "chooseFolder"));
  EXPECT_EQ(detailText(), "~/packs/p1");
  EXPECT_FALSE(kit::find<QPushButton>(row, "loadAgain"));

  choice->choose("tiny-en", *state);
  kit::settle();
  auto* again = kit::find<QPushButton>(row, "loadAgain");
  ASSERT_TRUE(again);
  kit::snapshot(row, "pack_choice", "local_pack_row");
  kit::click(*again);
  EXPECT_EQ(choice->chosen(), "local:" + (packs / "p1").string());
}

using engine::MLXPackStore::Available;
using StorePack = engine::MLXPackStore::Pack;
using PickerEntry = PackPicker::Entry;

StorePack pack(std::string id, std::optional<std::string> displayName = std::nullopt) {
  return {.id = std::move(id), .name = "name of it", .manifestURL = "https://example.invalid/m.json", .displayName = std::move(displayName)};
}

TEST(PackPickerEntries, TheDefaultFirstUnderItsOwnNameThenTheOthersThenTheFolder) {
  const auto packs = PackPicker::offered({pack("en-small", "English small"), pack("multi"), pack("en-captions"),
                                          pack("x-aligner", "Aligner")});
  EXPECT_EQ(packs.size(), 2u) << "caption and aligner packs are never offered";
  struct Case {
    const char* name;
    std::optional<std::string> defaultID, localPack;
    std::vector<PickerEntry> entries;
  } cases[] = {
      {"default known", "multi", {}, {{"", "name of it"}, {"en-small", "English small"}}},
      {"no default id: nothing left out", {}, {}, {{"", "Default"}, {"en-small", "English small"}, {"multi", "name of it"}}},
      {"the default is a caption pack", "en-captions", "/Users/user/Packs/p1",
       {{"", "Default"}, {"en-small", "English small"}, {"multi", "name of it"}, {"local:/Users/user/Packs/p1", "Folder: p1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(PackPicker::entries(packs, c.defaultID, c.localPack), c.entries) << c.name;
}

TEST_F(PackChoiceTest, ThePickerOffersTheRegistryOnceItAnswersAndChoosesThroughTheChoice) {
  ASSERT_TRUE(shared->set(platform::DefaultsValue("gone"), Keys::packID));
  auto choice = make();
  std::optional<Available> answer;
  auto load = [&]() -> platform::async::Async<std::optional<Available>> { co_return answer; };

  // The registry fails and no folder is stored: no menu at all.
  PackPicker failed(*state, *choice, driven.main.executor(), load);
  driven.settle();
  EXPECT_FALSE(failed.button());

  answer = Available{{pack("multi", "Multilingual"), pack("en-small")}, "multi"};
  PackPicker picker(*state, *choice, driven.main.executor(), load);
  EXPECT_FALSE(picker.button()) << "empty until the registry answers";
  driven.settle();
  ASSERT_TRUE(picker.button());
  auto actions = picker.button()->menu()->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->text(), "Multilingual");
  for (auto* action : actions) EXPECT_FALSE(action->isChecked()) << "the stored id is not offered";
  actions[1]->trigger();
  EXPECT_EQ(choice->chosen(), "en-small");
  EXPECT_EQ(stored(Keys::packID), "en-small");
  ASSERT_TRUE(picker.button());
  EXPECT_TRUE(picker.button()->menu()->actions()[1]->isChecked());
  picker.resize(120, 40);
  picker.show();
  kit::settle();
  // The menu's arrow has room of its own beside the text, as every button of the kit draws it.
  QPushButton& change = *picker.button();
  const int text = change.fontMetrics().horizontalAdvance(change.text());
  const int arrow = change.style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, &change);
  EXPECT_GE(change.width(), text + arrow) << "the arrow is not drawn over the text";
  // Clicked where the pointer is, its menu chooses.
  ASSERT_TRUE(kit::chooseFromMenu(change, "Multilingual"));
  driven.settle();
  EXPECT_NE(choice->chosen(), "en-small") << "the registry's default chosen";
  ASSERT_TRUE(picker.button());
  EXPECT_TRUE(picker.button()->menu()->actions()[0]->isChecked());
  kit::snapshot(picker, "pack_choice", "pack_picker");
  // Its menu: the chosen pack checked and the row under the pointer lit, which must show against the
  // menu's ground in either palette. (The choice made the button again: `change` is gone.)
  QPushButton& remade = *picker.button();
  QMenu& menu = *remade.menu();
  menu.popup(remade.mapToGlobal(QPoint(0, remade.height())));
  menu.setActiveAction(menu.actions()[1]);
  kit::settle();
  const QImage drawn = kit::image(menu);
  const auto ground = [&](int row) {
    const QRect at = menu.actionGeometry(menu.actions()[row]);
    return drawn.pixelColor(at.left() + 3, at.center().y());
  };
  EXPECT_GT(std::abs(ground(1).lightnessF() - ground(0).lightnessF()), 0.15)
      << "lit " << ground(1).name().toStdString() << " beside " << ground(0).name().toStdString();
  kit::snapshot(menu, "pack_choice", "pack_menu");
  menu.close();
}

}  // namespace
}  // namespace tamsel::app::settings_rows
