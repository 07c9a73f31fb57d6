// The page's sheets and alerts over a host window: the alerts' titles, a sheet replaced only when
// its identity changes and cleared (with a reload) however it closes, the remove and delete alerts
// acting on their lists, the clone job's progress reloading the page, and the word snapshot.
#include <QMessageBox>
#include <QPushButton>

#include "app/vocabulary/views/tests/voice_sheet_fixture.h"
#include "app/vocabulary/views/vocabulary_sheets.h"
#include "app/vocabulary/views/voice_sample_sheet.h"
#include "app/vocabulary/views/word_edit_sheet.h"
#include "platform/ui/testing/keyboard_walk.h"

namespace tamsel::app::vocabulary {
namespace {

namespace kit = platform::ui::testing;
using Words = std::vector<std::string>;

TEST(VocabularySheetsTitles, FollowTheListAndTheWords) {
  const Words five = {"a", "b", "c", "d", "e"};
  EXPECT_EQ(VocabularySheets::removeTitle(std::nullopt, five), "");
  EXPECT_EQ(VocabularySheets::removeTitle(Words{"a"}, Words{"a"}), "Remove a?");  // one word, even when it is all
  EXPECT_EQ(VocabularySheets::removeTitle(five, five), "Remove all 5 words?");
  EXPECT_EQ(VocabularySheets::removeTitle(Words{"a", "b", "c"}, five), "Remove 3 words?");
  EXPECT_EQ(VocabularySheets::deleteTitle(std::nullopt), "");
  EXPECT_EQ(VocabularySheets::deleteTitle(Words{"gone"}), "Delete gone for good?");
  EXPECT_EQ(VocabularySheets::deleteTitle(Words{"a", "b", "c", "d"}), "Delete 4 words for good?");
}

class VocabularySheetsTest : public testing::VoiceSheetTest {
 protected:
  VocabularySheetsTest() {
    for (const char* word : {"Anna", "Bert", "Cleo"}) (void)document.add({word});
    model.reload();
    host.resize(700, 600);
    host.show();
  }
  // A word added behind the page's back shows once the page reloads.
  void addBehindTheBack(const char* word) { (void)document.add({word}); }
  bool reloaded(const char* word) const { return std::ranges::find(model.words(), std::string(word)) != model.words().end(); }
  QPushButton* alertButton(QWidget* alert, const char* name) {
    return alert ? kit::find<QPushButton>(*alert, name) : nullptr;
  }

  RivodArizoJob job{{.synthesize = [](std::vector<std::string>, std::set<std::string>, VoiceClones::Proceed,
                                      VoiceClones::Progress progress) -> platform::async::Async<std::expected<std::vector<std::string>, VoiceStoreError>> {
                       progress("Anna", 0, 1);
                       co_return std::vector<std::string>{"Anna"};
                     },
                     .clock = clock, .main = queue.executor(), .log = {}}};
  VocabularyModel model{environment(&job)};
  QWidget host;
};

TEST_F(VocabularySheetsTest, ASheetIsReplacedByIdentityAndReloadsWhenItCloses) {
  VocabularySheets sheets(host, model, sheetEnvironment());
  EXPECT_EQ(sheets.sheet(), nullptr);
  model.setSheet(PageSheet::word("Anna"));
  auto* first = dynamic_cast<WordEditSheet*>(sheets.sheet());
  ASSERT_NE(first, nullptr);
  model.setSheet(PageSheet::word("Anna"));  // the same identity keeps it
  EXPECT_EQ(sheets.sheet(), first);
  model.setSheet(PageSheet::word("Bert"));
  EXPECT_NE(sheets.sheet(), first);
  EXPECT_EQ(kit::shownText(*kit::find<QWidget>(*sheets.sheet(), "wordTitle")), "Bert");
  EXPECT_EQ(sheets.sheet()->window()->windowTitle(), "Bert") << "the sheet's window names the word";

  addBehindTheBack("Dora");
  kit::key(*sheets.sheet(), Qt::Key_Escape);  // the sheet closes through `done`
  EXPECT_FALSE(model.sheet());
  EXPECT_EQ(sheets.sheet(), nullptr);
  EXPECT_TRUE(reloaded("Dora"));
  kit::settle();

  model.recordSample();
  ASSERT_NE(dynamic_cast<VoiceSampleSheet*>(sheets.sheet()), nullptr);
  addBehindTheBack("Emil");
  // Dismissed by the window, not by its buttons.
  delete sheets.sheet()->window();
  EXPECT_FALSE(model.sheet());
  EXPECT_TRUE(reloaded("Emil"));
}

// Each sheet as the page presents it, in its dialog: Tab walks its controls in reading order with
// rings, and Escape and Ctrl+W each close it (and clear the page's sheet).
TEST_F(VocabularySheetsTest, EachSheetIsWalkedByTabAndClosesOnEscapeAndCtrlW) {
  VocabularySheets sheets(host, model, sheetEnvironment());
  struct Case {
    PageSheet sheet;
    std::vector<QString> order;
  };
  const std::vector<Case> cases = {
      {PageSheet::word("Anna"), {"wordEditHelpButton", "removeWordButton", "recordButton", "doneButton"}},
      {PageSheet::sample(), {"cancelButton", "recordButton"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sheet.id());
    const auto open = [&]() -> QWidget* {
      model.setSheet(c.sheet);
      queue.runPending();  // the sample sheet listens at once
      kit::settle();
      return sheets.sheet() != nullptr ? sheets.sheet()->window() : nullptr;
    };
    QWidget* dialog = open();
    ASSERT_NE(dialog, nullptr);
    kit::expectKeyboardWalk(*dialog, c.order);
    kit::expectClosesOnEscapeAndCtrlW(open);
    EXPECT_FALSE(model.sheet());
  }
}

TEST_F(VocabularySheetsTest, TheAlertsActOnTheirListsAndCloseWhenTheyAreCleared) {
  VocabularySheets sheets(host, model, sheetEnvironment());
  model.setConfirmRemove(Words{"Anna", "Bert"});
  ASSERT_NE(sheets.removeAlert(), nullptr);
  EXPECT_EQ(dynamic_cast<QMessageBox*>(sheets.removeAlert())->text(), "Remove 2 words?");
  kit::click(*alertButton(sheets.removeAlert(), "confirmButton"));
  kit::settle();
  EXPECT_FALSE(model.confirmRemove());
  EXPECT_EQ(model.words(), Words{"Cleo"});
  EXPECT_EQ(sheets.removeAlert(), nullptr);

  model.setConfirmDelete(Words{"Anna"});
  ASSERT_NE(sheets.deleteAlert(), nullptr);
  EXPECT_EQ(dynamic_cast<QMessageBox*>(sheets.deleteAlert())->text(), "Delete Anna for good?");
  kit::click(*alertButton(sheets.deleteAlert(), "cancelButton"));
  kit::settle();
  EXPECT_FALSE(model.confirmDelete());
  EXPECT_EQ(model.removed().size(), 2u);  // nothing deleted
  model.setConfirmDelete(Words{"Anna"});
  kit::click(*alertButton(sheets.deleteAlert(), "confirmButton"));
  kit::settle();
  EXPECT_EQ(model.removed().size(), 1u);

  // Another view clears the list: the alert goes.
  model.setConfirmRemove(Words{"Cleo"});
  ASSERT_NE(sheets.removeAlert(), nullptr);
  model.setConfirmRemove(std::nullopt);
  kit::settle();
  EXPECT_EQ(sheets.removeAlert(), nullptr);
  EXPECT_EQ(model.words(), Words{"Cleo"});
}

TEST_F(VocabularySheetsTest, TheCloneJobsProgressReloadsThePage) {
  VocabularySheets sheets(host, model, sheetEnvironment());
  addBehindTheBack("Dora");
  job.start({"Anna"}, {});  // the phase changes
  EXPECT_TRUE(reloaded("Dora"));
  addBehindTheBack("Emil");
  queue.runPending();  // the word is done, the job ends
  EXPECT_TRUE(reloaded("Emil"));
  EXPECT_EQ(job.phase(), RivodArizoJob::Phase::idle);
}

TEST_F(VocabularySheetsTest, TheWordSnapshotDrawsANewTakeAndTheConfirmation) {
  const auto take = folder.path() / "take.wav";
  ASSERT_TRUE(VocabularyVoice::writeWAV(testing::ramp(12000), take));
  VocabularyWordSnapshot snapshot("Anna", take, true, environment(), sheetEnvironment());
  auto* sheet = dynamic_cast<WordEditSheet*>(snapshot.sheet());
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->fresh());
  EXPECT_TRUE(sheet->confirmingRemove());
  EXPECT_TRUE(snapshot.model().words().empty());  // its own model, never reloaded
  kit::snapshot(snapshot, "app_vocabulary", "vocabulary_word_snapshot");
}

}  // namespace
}  // namespace tamsel::app::vocabulary
