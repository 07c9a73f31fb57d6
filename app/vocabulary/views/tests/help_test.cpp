// The help button's popover life and the word list's help: its lines and key sentences, slots moved
// by a translation, and the help of other groups.
#include <QTest>

#include "app/vocabulary/views/help_button.h"
#include "app/vocabulary/views/word_list_help.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::vocabulary {
namespace {

namespace kit = platform::ui::testing;
using views::InlineKeycap;
using views::KeySentence;

struct HelpTest : kit::ViewTest {};

// The views have no meta-object of their own: found by object name, then cast.
template <class T>
std::vector<T*> named(QWidget& root, const char* name) {
  std::vector<T*> found;
  for (QWidget* child : root.findChildren<QWidget*>(name))
    if (auto* typed = dynamic_cast<T*>(child)) found.push_back(typed);
  return found;
}

std::vector<std::string> keyWords(const KeySentence& sentence) {
  std::vector<std::string> words;
  for (const auto& part : sentence.parts)
    if (const auto* cap = std::get_if<InlineKeycap>(&part)) words.push_back(cap->word);
  return words;
}

TEST_F(HelpTest, TheWordListHelpHasItsFourLinesAndOtherGroupsNone) {
  EXPECT_EQ(groupHelp("vocabulary.add"), nullptr);
  std::unique_ptr<QWidget> help(groupHelp("vocabulary.words"));
  ASSERT_TRUE(help);
  help->setFixedWidth(HelpButton::popoverWidth - 2 * HelpButton::padding);
  help->show();
  kit::settle();
  const auto lines = named<HelpLine>(*help, "helpLine");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]->text(),
            "<b>Icon</b>: Your recording, the espeak-ng voice, or no audio yet. Your recording wins over the espeak-ng voice.");
  EXPECT_EQ(lines[1]->text(), "<b>Waveform</b>: What dictation hears of the word. Click it to play.");
  // Wrapped within the popover, never cut: the long line takes more than one line's height.
  EXPECT_GT(lines[0]->height(), lines[0]->fontMetrics().height() * 3 / 2);
  const auto sentences = named<views::KeySentenceView>(*help, "helpKeySentence");
  ASSERT_EQ(sentences.size(), 2u);
  EXPECT_EQ(sentences[0]->sentence().spokenText(), "Up Arrow Down Arrow move \u00B7 Space plays");
  EXPECT_EQ(sentences[1]->sentence().spokenText(), "Return edits \u00B7 Delete removes (asks first)");
  EXPECT_EQ(keyWords(sentences[1]->sentence()), (std::vector<std::string>{"↩", "⌫"}));
  kit::snapshot(*help, "app_vocabulary_views", "word_list_help");
}

TEST_F(HelpTest, ATranslationMayPutTheSpacePlaceholderFirst) {
  const auto sentence = WordListHelp::moveSentence(KeySentence::slot(1) + " spielt, " + KeySentence::slot(0) + " bewegt");
  EXPECT_EQ(keyWords(sentence), (std::vector<std::string>{"space", "↑", "↓"}));
}

TEST_F(HelpTest, AClickOpensThePopoverAndAnOutsideClickClosesIt) {
  QWidget window;
  window.resize(400, 300);
  int built = 0;
  auto* button = new HelpButton([&built] {
    ++built;
    return groupHelp("vocabulary.words");
  }, &window);
  button->move(180, 20);
  window.show();
  kit::settle();
  EXPECT_EQ(button->accessibleName(), "Help");
  EXPECT_EQ(button->size(), QSize(22, 22));
  EXPECT_FALSE(button->shown());

  kit::click(*button);
  kit::settle();
  ASSERT_TRUE(button->shown());
  QWidget* popover = button->popover();
  EXPECT_TRUE(popover->isVisible());
  EXPECT_EQ(kit::find(*popover, "helpPopover")->width(), HelpButton::popoverWidth);
  EXPECT_NE(kit::find(*popover, "wordListHelp"), nullptr);
  kit::snapshot(*popover, "app_vocabulary_views", "help_popover");

  QTest::mouseClick(popover, Qt::LeftButton, {}, QPoint(-50, -50));  // outside the popup
  kit::settle();
  EXPECT_FALSE(button->shown());
  kit::click(*button);
  kit::settle();
  EXPECT_TRUE(button->shown());
  EXPECT_EQ(built, 2);
  kit::click(*button);  // the button itself closes it again
  kit::settle();
  EXPECT_FALSE(button->shown());
}

}  // namespace
}  // namespace tamsel::app::vocabulary
