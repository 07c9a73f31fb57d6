#include "app/debug/troubleshooting_view.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/runtime/tests/runtime_test_support.h"
#include "platform/ui/testing/contrast_check.h"
#include "platform/ui/testing/keyboard_walk.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::debug {
namespace {

namespace kit = platform::ui::testing;

// A recorder whose next recording the test sets.
class FakeRecorder final : public enrollment::EnrollmentAudio {
 public:
  void start() override {
    ++starts;
    recording = true;
    if (onChange) onChange();
  }
  std::vector<float> stop() override {
    if (!recording) return {};
    recording = false;
    if (onChange) onChange();
    return std::vector<float>(next, 0.5f);
  }
  std::vector<float> newSamples() override { return {}; }
  bool isRecording() const override { return recording; }
  float level() const override { return 0.3f; }
  void setChanged(std::function<void()> changed) override { onChange = std::move(changed); }
  std::function<void()> onChange;
  bool recording = false;
  std::size_t next = 0;
  int starts = 0;
};

class TroubleshootingTest : public kit::ViewTest {
 protected:
  std::unique_ptr<TroubleshootingView> page() {
    auto view = std::make_unique<TroubleshootingView>(TroubleshootingView::Services{.main = driven.main.executor(), .recorder = recorder});
    view->resize(720, 600);
    return view;
  }
  // One recording of `samples` samples through the button.
  void record(TroubleshootingView& view, std::size_t samples) {
    recorder.next = samples;
    kit::click(view.recordButton());
    ASSERT_EQ(view.recordButton().text(), "Stop");
    kit::click(view.recordButton());
  }
  static std::vector<QWidget*> cards(QWidget& view) {
    std::vector<QWidget*> found;
    for (auto* child : view.findChildren<QWidget*>("probe")) found.push_back(child);
    return found;
  }
  testing::DrivenMain driven;
  FakeRecorder recorder;
};

TEST_F(TroubleshootingTest, ShortRecordingsAreDroppedAndEachOtherAddsAProbeOnTop) {
  auto view = page();
  view->show();
  EXPECT_EQ(view->recordButton().text(), "Record");
  EXPECT_FALSE(kit::isShown(*kit::find(*view, "clear")));

  record(*view, TroubleshootingView::shortest);
  EXPECT_FALSE(view->analyzing());
  driven.settle();
  EXPECT_TRUE(view->results().empty());

  record(*view, TroubleshootingView::shortest + 1);
  EXPECT_TRUE(view->analyzing());
  EXPECT_TRUE(kit::isShown(*kit::find(*view, "analyzing")));
  EXPECT_FALSE(view->recordButton().isEnabled());
  // Neither the button nor Space starts a recording while the analysis runs.
  kit::click(view->recordButton());
  QTest::keyClick(view.get(), Qt::Key_Space);
  EXPECT_EQ(recorder.starts, 2);
  driven.settle();
  ASSERT_EQ(view->results().size(), 1u);
  EXPECT_FALSE(view->analyzing());
  kit::settle();
  auto shown = cards(*view);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(kit::find<QLabel>(*shown[0], "value")->text(), "—");
  EXPECT_TRUE(kit::isShown(*kit::find<QLabel>(*shown[0], "value")));
  EXPECT_EQ(kit::findByText(*shown[0], "Isolated word (IPA)").size(), 1u);
  EXPECT_TRUE(kit::isShown(*kit::find(*view, "clear")));

  // Space starts the next one; its probe stands above the first.
  QTest::keyClick(view.get(), Qt::Key_Space);
  EXPECT_EQ(recorder.starts, 3);
  QTest::keyClick(view.get(), Qt::Key_Space);
  driven.settle();
  ASSERT_EQ(view->results().size(), 2u);
  const auto firstID = view->results()[1].id;
  EXPECT_NE(view->results()[0].id, firstID);
  kit::settle();
  EXPECT_TRUE(kit::isShown(*cards(*view).front()));
  kit::snapshot(*view, "troubleshooting", "two_probes");
  // The sentence's amber blank stands as large text does, 3:1 on its card: the layout check reads a
  // label's farthest ink, its black words, so the blank is measured here (2.2:1 before).
  {
    auto* carrier = kit::find<QLabel>(*view, "carrier");
    ASSERT_NE(carrier, nullptr);
    const QImage drawn = carrier->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QColor ground = drawn.pixelColor(1, 1);
    double blank = 1;
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = drawn.width() / 2; x < drawn.width(); ++x) {
        const QColor pixel = drawn.pixelColor(x, y);
        if (pixel.red() > pixel.blue() + 60) blank = std::max(blank, kit::contrastRatio(pixel, ground));  // amber
      }
    EXPECT_GE(blank, kit::largeTextContrast);
  }
  // The amber Record button is a shape of 3:1 on its card and its words 4.5:1 on its amber (the
  // bright amber stood 2.2:1 on the light card): measured here, since the button draws its own fill.
  {
    const QPushButton& record = view->recordButton();
    const QImage drawn = view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QPoint edge = record.mapTo(view.get(), QPoint(0, record.height() / 2));
    const QColor card = drawn.pixelColor(edge.x() - 3, edge.y());
    const QColor fill = drawn.pixelColor(edge.x() + 8, edge.y());
    double words = 1;
    for (int y = 0; y < record.height(); ++y)
      for (int x = 0; x < record.width(); ++x) {
        const QPoint at = record.mapTo(view.get(), QPoint(x, y));
        words = std::max(words, kit::contrastRatio(drawn.pixelColor(at), fill));
      }
    EXPECT_GE(kit::contrastRatio(fill, card), kit::controlContrast) << fill.name().toStdString() << " on " << card.name().toStdString();
    EXPECT_GE(words, kit::textContrast);
  }

  kit::click(*kit::find<QPushButton>(*view, "clear"));
  kit::settle();
  EXPECT_TRUE(view->results().empty());
  EXPECT_TRUE(cards(*view).empty());
  EXPECT_FALSE(kit::isShown(*kit::find(*view, "clear")));
}

// In the window that hosts it, Tab reaches the page (Space records there) with its ring, then its
// buttons; Space on the page starts and stops a recording.
TEST_F(TroubleshootingTest, ThePageAndItsButtonsAreWalkedByTabAndSpaceRecords) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* view = page().release();
  layout->addWidget(view);
  window.resize(720, 600);
  window.show();
  kit::settle();
  kit::expectKeyboardWalk(window, {"troubleshooting", "record"});
  record(*view, 4000);
  driven.settle();
  kit::settle();
  kit::expectKeyboardWalk(window, {"troubleshooting", "record", "clear"});
  view->setFocus(Qt::TabFocusReason);
  kit::press(*view, Qt::Key_Space);
  EXPECT_TRUE(recorder.isRecording());
  kit::press(*view, Qt::Key_Space);
  EXPECT_FALSE(recorder.isRecording());
}

TEST_F(TroubleshootingTest, TheAnalysisResultsFillTheCard) {
  auto view = std::make_unique<TroubleshootingView>(TroubleshootingView::Services{
      .main = driven.main.executor(),
      .recorder = recorder,
      .analyse = [](std::vector<float>) -> platform::async::Async<std::optional<TroubleshootingView::Analysis>> {
        co_return TroubleshootingView::Analysis{.ipa = "tæmsəl", .fullIpa = "aɪm ɡoʊɪŋ tæmsəl"};
      },
      .transcribe = [](std::vector<float>) -> platform::async::Async<std::optional<std::string>> { co_return "Tamsel"; }});
  view->resize(720, 600);
  view->show();
  record(*view, 16000);
  driven.settle();
  ASSERT_EQ(view->results().size(), 1u);
  EXPECT_EQ(view->results()[0].heard, "Tamsel");
  kit::settle();
  auto shown = cards(*view);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(kit::findByText(*shown[0], "/tæmsəl/").size(), 1u);
  EXPECT_EQ(kit::findByText(*shown[0], "“Tamsel”").size(), 1u);
  EXPECT_EQ(kit::findByText(*shown[0], "Full utterance").size(), 1u);
}

TEST(TroubleshootingLevel, FourPointsAtLeastHalfAt0_3125FullAt0_625) {
  EXPECT_EQ(TroubleshootingView::levelWidth(0, 200), 4);
  EXPECT_EQ(TroubleshootingView::levelWidth(0.3125f, 200), 100);
  EXPECT_EQ(TroubleshootingView::levelWidth(0.625f, 200), 200);
  EXPECT_EQ(TroubleshootingView::levelWidth(0.9f, 200), 200);
}

}  // namespace
}  // namespace tamsel::app::debug
