// Quick add over the vocabulary document and a recording indicator: the tidying, the limits, the
// five notices with their buttons and log lines, the shortcut's selection read, and opening a word.
#include "app/vocabulary/tests/vocabulary_fixture.h"
#include "app/vocabulary/vocabulary_quick_add.h"

namespace tamsel::app::vocabulary {
namespace {

using Kind = VocabularyQuickAdd::Outcome::Kind;

class VocabularyQuickAddTest : public testing::VocabularyPageTest {
 protected:
  VocabularyQuickAddTest() { quickAdd.setIndicator(&indicator); }
  std::vector<std::string> labels() const {
    std::vector<std::string> made;
    for (const auto& action : indicator.noticeActions) made.push_back(action.label);
    return made;
  }

  RecordingDictationIndicator indicator;
  SettingsNavigator navigator;
  RecordingPagesOpener pages;
  std::vector<std::string> lines;
  std::vector<std::string> cloned;
  bool offered = false;
  std::optional<field::AXSelection> selected;
  VocabularyQuickAdd quickAdd{{.vocabulary = document,
                               .log = [this](const std::string& line) { lines.push_back(line); },
                               .redact = [](std::string_view word) { return "<" + std::string(word) + ">"; },
                               .selection = [this]() -> platform::async::Async<std::optional<field::AXSelection>> {
                                 co_return selected;
                               },
                               .cloneOffered = [this] { return offered; },
                               .clone = [this](const std::string& word) { cloned.push_back(word); },
                               .navigator = navigator,
                               .pages = pages,
                               .main = queue.executor(),
                               .pointer = [this] { return pointer; }}};
  std::optional<NoticeAnchor> pointer = NoticeAnchor{640, 300, 0, 0};
};

TEST_F(VocabularyQuickAddTest, NormaliseJoinsWhiteSpaceAndTrimsPunctuationAtTheEnds) {
  const std::pair<const char*, const char*> cases[] = {
      {"  hello,   world!\n", "hello, world"},
      {" . . .. ", ""},
      {"\u00BF\u201Cnode.js\u201D?", "node.js"},  // Unicode punctuation, the inner full stop kept
      {"$5 +", "$5 +"},                           // symbols are not punctuation
      {"a\u2028b\u00A0\tc", "a b c"},             // every white space, line separators too
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(VocabularyQuickAdd::normalise(text), expected) << text;
}

TEST_F(VocabularyQuickAddTest, TheLimitsAndTheFourOutcomes) {
  const std::string forty8(48, 'x');
  const struct {
    std::string text;
    Kind kind;
  } cases[] = {
      {forty8, Kind::added},
      {forty8 + "y", Kind::tooLong},
      {std::string(47, 'e') + "\u0301", Kind::added},  // 47 letters and one accented: 48 characters
      {"one two three four five six", Kind::added},
      {"one two three four five six seven", Kind::tooLong},
      {" . .. ", Kind::nothingSelected},
      {"Hello, World!", Kind::added},
      {"hello, world", Kind::alreadyThere},  // in other letter case
  };
  for (const auto& c : cases) EXPECT_EQ(quickAdd.outcome(c.text).kind, c.kind) << c.text;
  EXPECT_EQ(std::ranges::count(document.allSpellings(), "Hello, World"), 1);
  EXPECT_EQ(std::ranges::count(document.allSpellings(), forty8 + "y"), 0);
}

TEST_F(VocabularyQuickAddTest, EachOutcomeLogsOneLineAndShowsItsNotice) {
  const NoticeAnchor selection{100, 200, 40, 18};
  quickAdd.add("  Kubernetes. ", selection, "Service");
  EXPECT_EQ(lines.back(), "VOCAB: added <Kubernetes> from the Service");
  EXPECT_EQ(indicator.calls.back(), "notice Added \u201CKubernetes\u201D");
  EXPECT_EQ(labels(), (std::vector<std::string>{"Record"}));  // no clone without a voice sample
  EXPECT_EQ(indicator.noticeAnchor, selection);

  offered = true;
  quickAdd.add("Dvořák", std::nullopt, "shortcut");
  EXPECT_EQ(labels(), (std::vector<std::string>{"Record", "Speak it"}));
  EXPECT_FALSE(indicator.noticeAnchor);  // the indicator places it: the pill, else the pointer
  indicator.noticeActions[1].perform();
  EXPECT_EQ(cloned, (std::vector<std::string>{"Dvořák"}));
  indicator.noticeActions[0].perform();
  EXPECT_TRUE(VocabularyModel::pendingRecord);
  EXPECT_EQ(navigator.target, "vocabulary.word.Dvořák");
  EXPECT_EQ(pages.opened, 1);

  quickAdd.add("kubernetes", std::nullopt, "shortcut");
  EXPECT_EQ(lines.back(), "VOCAB: <kubernetes> already there (shortcut)");
  EXPECT_EQ(indicator.calls.back(), "notice \u201Ckubernetes\u201D is already in your vocabulary");
  ASSERT_EQ(labels(), (std::vector<std::string>{"Edit"}));
  const auto revision = navigator.revision;
  indicator.noticeActions[0].perform();
  EXPECT_FALSE(VocabularyModel::pendingRecord);
  EXPECT_EQ(navigator.revision, revision + 1);

  quickAdd.add(std::string(49, 'z'), std::nullopt, "Service");
  EXPECT_EQ(lines.back(), "VOCAB: selection too long to add (Service)");
  EXPECT_EQ(indicator.calls.back(), "notice That\u2019s too long for a vocabulary word");
  EXPECT_TRUE(labels().empty());
  quickAdd.add("", std::nullopt, "Service");
  EXPECT_EQ(lines.back(), "VOCAB: nothing selected (Service)");
  EXPECT_EQ(indicator.calls.back(), "notice Select a word first");

  // Before the status item exists: added and logged, not shown.
  VocabularyQuickAdd early{{.vocabulary = document, .log = [this](const std::string& line) { lines.push_back(line); },
                            .redact = [](std::string_view word) { return std::string(word); }, .selection = {},
                            .cloneOffered = {}, .clone = {}, .navigator = navigator, .pages = pages, .main = queue.executor()}};
  const auto notices = indicator.calls.size();
  early.add("quietly", std::nullopt, "Service");
  EXPECT_EQ(indicator.calls.size(), notices);
  EXPECT_EQ(std::ranges::count(document.allSpellings(), "quietly"), 1);
}

// A vocabulary that cannot be written (a full disk; here a folder where the file goes): the word is
// not reported as added, nor as already there; once the file can be written the next add goes in.
TEST_F(VocabularyQuickAddTest, AWordThatCannotBeSavedIsSaidSoAndTheNextAddGoesIn) {
  const auto file = folder.path() / "container" / "vocabulary" / "vocabulary.json";
  std::filesystem::create_directories(file);
  quickAdd.add("Kafka", std::nullopt, "Service");
  EXPECT_EQ(lines.back(), "VOCAB: <Kafka> not added, the vocabulary could not be saved (Service)");
  EXPECT_EQ(indicator.calls.back(), "notice Couldn\u2019t add \u201CKafka\u201D: your vocabulary could not be saved");
  EXPECT_TRUE(labels().empty());
  std::filesystem::remove(file);
  quickAdd.add("Kafka", std::nullopt, "Service");
  EXPECT_EQ(lines.back(), "VOCAB: added <Kafka> from the Service");
  EXPECT_EQ(document.allSpellings(), std::vector<std::string>{"Kafka"});
}

TEST_F(VocabularyQuickAddTest, TheShortcutAddsTheFrontmostSelectionBesideIt) {
  selected = field::AXSelection{.text = "Tamsel\n", .rect = platform::accessibility::Rect{10, 20, 30, 12}};
  quickAdd.addSelection();
  queue.runPending();
  EXPECT_EQ(lines.back(), "VOCAB: added <Tamsel> from the shortcut");
  EXPECT_EQ(indicator.noticeAnchor, (NoticeAnchor{10, 20, 30, 12}));
  selected.reset();
  quickAdd.addSelection();
  queue.runPending();
  EXPECT_EQ(indicator.calls.back(), "notice Select a word first");
}

TEST_F(VocabularyQuickAddTest, TheCommandsWordIsAddedBesideTheSelectionElseAtThePointer) {
  // The caret's place the accessibility tree tells.
  selected = field::AXSelection{.text = "other text", .rect = platform::accessibility::Rect{10, 20, 0, 14}};
  quickAdd.addText("hello", "Service");
  queue.runPending();
  EXPECT_EQ(lines.back(), "VOCAB: added <hello> from the Service");
  EXPECT_EQ(indicator.calls.back(), "notice Added \u201Chello\u201D");
  EXPECT_EQ(indicator.noticeAnchor, (NoticeAnchor{10, 20, 0, 14})) << "the command's text, the selection's place";
  // No selection the tree tells of: at the pointer, never a screen corner.
  selected.reset();
  quickAdd.addText("world", "Service");
  queue.runPending();
  EXPECT_EQ(indicator.noticeAnchor, (NoticeAnchor{640, 300, 0, 0}));
  selected = field::AXSelection{.text = "", .rect = std::nullopt};
  pointer.reset();
  quickAdd.addText("again", "Service");
  queue.runPending();
  EXPECT_EQ(indicator.noticeAnchor, std::nullopt) << "the indicator's own rule, when the pointer is unknown too";
}

}  // namespace
}  // namespace tamsel::app::vocabulary
