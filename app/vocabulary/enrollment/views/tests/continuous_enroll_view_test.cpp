// The enrollment screen over its flow, a scripted microphone and the placeholder transcription
// service, on a clock the test moves: one snapshot per beat page, the lit passage, the close button,
// the report after `done`, and spellings holding Markdown or HTML shown as they are written.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextDocument>

#include "app/vocabulary/enrollment/testing/flow_environment.h"
#include "app/vocabulary/enrollment/testing/scripted_audio.h"
#include "app/vocabulary/enrollment/views/continuous_enroll_view.h"
#include "app/views/kit/palette.h"
#include "engine/adapter/transcription_service.h"
#include "platform/async/main_queue.h"
#include "platform/audio_output/null_audio_output.h"
#include "platform/ui/testing/keyboard_walk.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::enrollment {
namespace {

namespace kit = platform::ui::testing;
using namespace std::chrono_literals;

QString plain(const QString& html) {
  QTextDocument document;
  document.setHtml(html);
  return document.toPlainText();
}

struct EnrollViewTest : kit::ViewTest {
  void make(const std::string& spelling) {
    view = std::make_unique<ContinuousEnrollView>(
        testing::flowEnvironment(audio, output, service, clock, queue.executor()),
        ContinuousEnrollFlow::Inputs{.language = "English",
                                     .spelling = spelling,
                                     .onChanged = [this] { ++reported; },
                                     .dismiss = [this] { ++dismissed; }});
  }
  void appear() {
    view->show();
    run();
  }
  void run() {
    queue.runPending();
    kit::settle();
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      clock.advance(ContinuousEnrollFlow::tick);
      run();
    }
  }
  QString page() const { return kit::find<QStackedWidget>(*view, "enroll.stage")->currentWidget()->objectName(); }
  QLabel& label(const char* page, const char* name) const {
    return *kit::find<QLabel>(*kit::find(*view, page), name);
  }
  void snap(const std::string& name) { kit::snapshot(*view, "continuous_enroll_view", name); }
  ~EnrollViewTest() override {
    view.reset();
    for (int i = 0; i < 20; ++i) ticks(1);  // the flow's tasks end before the fixture goes
  }

  std::shared_ptr<testing::ScriptedAudio> audio = std::make_shared<testing::ScriptedAudio>();
  platform::NullAudioOutput output;
  engine::adapter::TranscriptionService service;
  platform::ManualClock clock;
  platform::MainQueue queue;
  int reported = 0, dismissed = 0;
  std::unique_ptr<ContinuousEnrollView> view;
};

TEST_F(EnrollViewTest, EachBeatShowsItsPageAndDoneReportsOnceASecondLater) {
  make("quinoa");
  EXPECT_EQ(page(), "enroll.page.loading");
  EXPECT_EQ(view->size(), QSize(580, 380));
  snap("loading");

  appear();
  ASSERT_EQ(page(), "enroll.page.capture");
  EXPECT_EQ(kit::shownText(label("enroll.page.capture", "enroll.title")),
            "In what context would you use “quinoa”? Say a little about the word.");
  EXPECT_EQ(kit::shownText(label("enroll.page.capture", "enroll.live")), "🎙 listening…");
  EXPECT_EQ(kit::shownText(label("enroll.page.capture", "enroll.hint")), "when you’re done, just say “that’s about it”");
  EXPECT_TRUE(audio->recording);
  snap("capture");

  view->flow().heardPartial("a grain from the Andes, that's about it");
  run();
  EXPECT_EQ(kit::shownText(label("enroll.page.capture", "enroll.live")), "a grain from the Andes, that's about it");
  ticks(1);
  ASSERT_EQ(page(), "enroll.page.reading");
  view->flow().heardPartial("I'm going to say");
  ticks(1);
  QLabel& prompt = label("enroll.page.reading", "enroll.prompt");
  EXPECT_EQ(plain(prompt.text()), "I'm going to say the word quinoa Let's talk about quinoa for a second Here's quinoa one more time");
  const QString lit = views::TamselTheme::accentDeep().resolve(prompt).name(QColor::HexArgb);
  EXPECT_EQ(prompt.text().count(lit), 4);  // four words lit
  EXPECT_EQ(kit::shownText(label("enroll.page.reading", "enroll.hint")),
            "you'll say “quinoa” a few times — it lights up as you go");
  snap("reading");

  view->flow().heardPartial("I'm going to say the word quinoa let's talk about quinoa for a second here's quinoa one more time");
  audio->setLevel(0.5f);
  ticks(1);
  audio->setLevel(0);
  ticks(6);
  ASSERT_EQ(page(), "enroll.page.done");
  EXPECT_EQ(kit::shownText(label("enroll.page.done", "enroll.doneTitle")), "“quinoa” is solid");
  EXPECT_EQ(kit::shownText(label("enroll.page.done", "enroll.doneNote")), "Tamsel fixes “quinoa” live as you dictate.");
  snap("done");
  clock.advance(1s);
  run();
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(dismissed, 1);
}

TEST_F(EnrollViewTest, TheTakePathPagesAreDrawnFromTheFlow) {
  make("quinoa");
  appear();
  view->flow().setBeat(Beat::confirm);
  run();
  ASSERT_EQ(page(), "enroll.page.confirm");
  EXPECT_FALSE(kit::isShown(label("enroll.page.confirm", "enroll.ipa")));       // no IPA heard
  EXPECT_FALSE(kit::isShown(label("enroll.page.confirm", "enroll.feedback")));  // confident, no transcript
  EXPECT_EQ(kit::shownText(label("enroll.page.confirm", "enroll.tag")), "quinoa");
  snap("confirm");
  view->flow().setBeat(Beat::similar);
  run();
  ASSERT_EQ(page(), "enroll.page.similar");
  EXPECT_EQ(plain(label("enroll.page.similar", "enroll.line").text()), "I'm going to say the word ");  // no confuser
  snap("similar");
}

// Each page's controls by Tab in reading order with rings.
TEST_F(EnrollViewTest, EachPageIsWalkedByTab) {
  make("quinoa");
  appear();
  struct Case {
    Beat beat;
    std::vector<QString> order;
  };
  const std::vector<Case> cases = {
      {Beat::capture, {"enroll.close"}},
      {Beat::confirm, {"enroll.close", "enroll.readback", "enroll.take"}},
      {Beat::similar, {"enroll.close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.beat));
    view->flow().setBeat(c.beat);
    run();
    kit::expectKeyboardWalk(*view, c.order);
  }
}

TEST_F(EnrollViewTest, TheCloseButtonStopsListeningAndReportsNothing) {
  make("quinoa");
  appear();
  ASSERT_TRUE(audio->recording);
  kit::click(*kit::find<QPushButton>(*view, "enroll.close"));
  run();
  EXPECT_FALSE(audio->recording);
  EXPECT_EQ(dismissed, 1);
  view.reset();  // the sheet goes
  ticks(20);
  EXPECT_EQ(reported, 0);
  EXPECT_EQ(audio->starts, 1);
}

TEST_F(EnrollViewTest, SpellingsWithMarkdownOrHtmlShowAsWritten) {
  for (const std::string spelling : {"[x](http://e)", "**a**", "<b>x</b><a href=\"http://e\">y</a>"}) {
    SCOPED_TRACE(spelling);
    make(spelling);
    appear();
    const QString literal = QString::fromStdString(spelling);
    QLabel& word = *kit::find<QLabel>(*view, "enroll.word");
    EXPECT_EQ(word.textFormat(), Qt::PlainText);
    EXPECT_EQ(word.text(), literal);
    EXPECT_EQ(label("enroll.page.capture", "enroll.title").textFormat(), Qt::PlainText);
    view->flow().heardPartial("that's about it");
    ticks(1);
    QLabel& prompt = label("enroll.page.reading", "enroll.prompt");
    EXPECT_TRUE(plain(prompt.text()).contains(literal));
    EXPECT_FALSE(prompt.text().contains("<a "));
    EXPECT_EQ(prompt.textInteractionFlags(), Qt::NoTextInteraction);
    EXPECT_FALSE(prompt.openExternalLinks());
    // The carrier line: the word bold, its characters as they are.
    const QString line = ContinuousEnrollView::promptLine("I'm going to say the word", spelling, "");
    EXPECT_EQ(plain(line), "I'm going to say the word " + literal);
    EXPECT_EQ(line.count("<b>"), 1);
    EXPECT_FALSE(line.contains("<a "));
    view.reset();
    ticks(20);
  }
}

TEST(EnrollViewParts, TheDotScalesWithTheLevelOnlyWhileRecording) {
  EXPECT_DOUBLE_EQ(ContinuousEnrollView::dotScale(true, 0), 0.7);
  EXPECT_NEAR(ContinuousEnrollView::dotScale(true, 0.625f), 2.1, 1e-6);
  EXPECT_NEAR(ContinuousEnrollView::dotScale(true, 1.0f), 2.1, 1e-6);
  EXPECT_NEAR(ContinuousEnrollView::dotScale(true, 0.25f), 0.4 * 1.4 + 0.7, 1e-6);
  EXPECT_DOUBLE_EQ(ContinuousEnrollView::dotScale(false, 0.9f), 1.0);
}

TEST(EnrollViewParts, TheHighlightedPromptLightsExactlyTheFirstWords) {
  const QColor accent(Qt::red), dim(Qt::gray);
  const std::vector<std::string> words{"a", "b", "c"};
  for (int lit : {-1, 0, 2, 3, 7}) {
    const QString html = ContinuousEnrollView::highlightedPrompt(words, lit, accent, dim);
    EXPECT_EQ(html.count(accent.name(QColor::HexArgb)), std::clamp(lit, 0, 3)) << lit;
    EXPECT_EQ(plain(html), "a b c");
  }
  EXPECT_TRUE(ContinuousEnrollView::highlightedPrompt({}, 3, accent, dim).isEmpty());
}

}  // namespace
}  // namespace tamsel::app::enrollment
