// The vocabulary section drawn from its items over a fixture vocabulary (a recorded word, a clone,
// a word without audio, removed words): row texts and enabled states, the add row, the removal
// confirmation moving between rows, restore, and a waveform click playing the word's clip.
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/settings/views/match_text.h"
#include "app/views/kit/setting_line.h"
#include "app/vocabulary/tests/vocabulary_fixture.h"
#include "app/vocabulary/views/vocabulary_row_maker.h"
#include "app/vocabulary/views/vocabulary_rows.h"
#include "platform/audio_output/null_audio_output.h"
#include "platform/ui/testing/keyboard_walk.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::vocabulary {
namespace {

namespace kit = platform::ui::testing;

class VocabularyRowsTest : public testing::VocabularyPageTest {
 protected:
  VocabularyRowsTest() {
    kit::app();
    (void)suite->set(true, VoiceClones::enabledKey);
    giveSample();
    for (const char* word : {"plain", "Mine", "Clone", "gone", "Lost"}) (void)document.add({word});
    giveTake("Mine", Source::recorded);
    giveTake("Clone", Source::clone, 6, true);
    document.remove({"gone"});
    document.remove({"Lost"});
    model.reload();
    rebuild();
  }
  // The section as the settings window stacks it: every item's row, in order.
  void rebuild() {
    section = std::make_unique<QWidget>();
    section->setFixedWidth(560);
    auto* layout = new QVBoxLayout(section.get());
    for (const auto& item : model.items(vocabularyRows(model, player)))
      if (item.row) layout->addWidget(item.row(section.get()));
    section->show();
    kit::settle();
  }
  WordRow& row(const char* word) {
    auto* found = kit::find<WordRow>(*section, QStringLiteral("wordRow.") + word);
    EXPECT_NE(found, nullptr) << word;
    return *found;
  }
  QAction* action(WordRow& row, const char* name) {
    for (QAction* action : row.menu()->actions())
      if (action->objectName() == name) return action;
    return nullptr;
  }

  platform::NullAudioOutput output;
  std::shared_ptr<ClipPlayer> player = ClipPlayer::make({.output = output, .clock = clock, .main = queue.executor()});
  VocabularyModel model{environment()};
  std::unique_ptr<QWidget> section;
};

TEST_F(VocabularyRowsTest, TheSectionShowsEachWordsAudioAndTheRemovedWords) {
  EXPECT_TRUE(kit::find<QCheckBox>(*section, "reuseToggle")->isChecked());
  EXPECT_FALSE(kit::find<QCheckBox>(*section, "useToggle")->isChecked());
  ASSERT_NE(kit::find(*section, "cloneAllButton"), nullptr);  // "plain" has no audio
  EXPECT_FALSE(kit::findByText(*section, "1 without audio").empty());
  ASSERT_NE(kit::find(*section, "sampleWaveform"), nullptr);

  WordRow& plain = row("plain");
  EXPECT_NE(kit::find(plain, "dashedLine"), nullptr);
  EXPECT_EQ(kit::find(plain, "wordWaveform"), nullptr);
  EXPECT_EQ(kit::find(plain, "audioSourceIcon")->toolTip(), "No audio");
  EXPECT_FALSE(action(plain, "playAction")->isEnabled());
  WordRow& mine = row("Mine");
  EXPECT_EQ(kit::find(mine, "audioSourceIcon")->toolTip(), "Your recording");
  EXPECT_EQ(kit::find(mine, "wordWaveform")->accessibleName(), "Play Mine");
  EXPECT_TRUE(action(mine, "playAction")->isEnabled());
  EXPECT_EQ(kit::find(row("Clone"), "audioSourceIcon")->toolTip(), "The espeak-ng voice");

  auto* removed = kit::find(*section, "vocabularyRemovedRow");
  ASSERT_NE(removed, nullptr);
  EXPECT_FALSE(kit::findByText(*removed, "2").empty());
  EXPECT_EQ(kit::find(*removed, "removedList"), nullptr);  // collapsed
  kit::click(*kit::find(*removed, "showRemovedButton"));
  kit::settle();
  EXPECT_TRUE(model.showRemoved());
  ASSERT_NE(kit::find(*removed, "removed.lost"), nullptr);
  EXPECT_EQ(kit::shownText(*kit::find(*removed, "showRemovedButton")), "Hide");
  kit::snapshot(*section, "app_vocabulary_views", "vocabulary_section");
  // The answer's link comes between the word list and the removed words, as it reads.
  kit::expectKeyboardWalk(*section, {"useToggle", "reuseToggle", "addField", "cloneAllButton", "reRecordButton", "editButton",
                                     "editButton", "editButton", "removeAllButton", "answerBody",
                                     "showRemovedButton", "restoreButton", "deleteButton", "restoreButton", "deleteButton",
                                     "restoreAllButton", "deleteAllButton"});

  kit::click(*kit::find(*kit::find(*removed, "removed.gone"), "deleteButton"));
  EXPECT_EQ(model.confirmDelete(), (std::vector<std::string>{"gone"}));
  kit::click(*kit::find(*kit::find(*removed, "removed.lost"), "restoreButton"));
  kit::settle();
  EXPECT_EQ(std::ranges::count(model.words(), "Lost"), 1);
  EXPECT_EQ(kit::find(*removed, "removed.lost"), nullptr);

  kit::click(*kit::find(*section, "removeAllButton"));
  EXPECT_EQ(model.confirmRemove(), model.words());
}

TEST_F(VocabularyRowsTest, TheAddRowAddsWhatParsesAndIsDisabledOtherwise) {
  auto* field = kit::find<QLineEdit>(*section, "addField");
  auto* add = kit::find<QPushButton>(*section, "addButton");
  EXPECT_EQ(field->placeholderText(), "Add word");
  EXPECT_FALSE(add->isEnabled());
  QTest::keyClicks(field, ", ;  ,");
  EXPECT_EQ(model.newWord(), ", ;  ,");
  EXPECT_FALSE(add->isEnabled());
  field->clear();
  QTest::keyClicks(field, "alpha, beta; gamma");
  EXPECT_TRUE(add->isEnabled());
  QTest::keyClick(field, Qt::Key_Return);
  kit::settle();
  EXPECT_EQ(field->text(), "");
  for (const char* word : {"alpha", "beta", "gamma"}) EXPECT_EQ(std::ranges::count(model.words(), word), 1) << word;
}

TEST_F(VocabularyRowsTest, TheRemovalConfirmationMovesBetweenRowsAndRemoves) {
  action(row("plain"), "removeAction")->trigger();
  kit::settle();
  EXPECT_TRUE(row("plain").confirming());
  EXPECT_EQ(kit::shownText(*kit::find(row("plain"), "removeQuestion")), "Remove plain?");
  action(row("Mine"), "removeAction")->trigger();
  kit::settle();
  EXPECT_FALSE(row("plain").confirming());
  EXPECT_EQ(kit::find(row("plain"), "removeQuestion"), nullptr);
  EXPECT_NE(kit::find(row("Mine"), "removeQuestion"), nullptr);
  kit::snapshot(row("Mine"), "app_vocabulary_views", "word_row_confirming");

  kit::click(*kit::find(row("Mine"), "keepButton"));
  kit::settle();
  EXPECT_FALSE(model.removing());
  action(row("plain"), "removeAction")->trigger();
  kit::settle();
  kit::click(*kit::find(row("plain"), "confirmRemoveButton"));
  kit::settle();
  EXPECT_EQ(std::ranges::count(model.words(), "plain"), 0);
  EXPECT_EQ(model.removed().front().entry.spelling, "plain");
}

TEST_F(VocabularyRowsTest, AClickOnAWaveformPlaysThatWordsClip) {
  kit::click(*kit::find(row("Mine"), "wordWaveform"));
  EXPECT_EQ(player->url(), voice.clip("Mine"));
  kit::click(*kit::find(row("Clone"), "wordWaveform"));  // the second replaces the first
  EXPECT_EQ(player->url(), voice.clip("Clone"));
  EXPECT_FALSE(player->progress(voice.clip("Mine")));
  kit::click(*kit::find(*section, "editButton"));
  EXPECT_TRUE(model.sheet());
}

}  // namespace
}  // namespace tamsel::app::vocabulary
