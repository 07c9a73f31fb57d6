// The clone panel over a real job and a scripted synthesis: texts, buttons and bar through idle,
// loading, running, paused and stopping (one snapshot each), the buttons driving the job, and the
// window's corner, floating flags and reuse.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "app/vocabulary/voice/views/rivod_arizo_panel.h"
#include "platform/async/continuation.h"
#include "platform/async/main_queue.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::vocabulary {
namespace {

namespace kit = platform::ui::testing;
using platform::async::Async;
using platform::async::CheckedContinuation;
using Phase = RivodArizoJob::Phase;

struct RivodArizoPanelTest : kit::ViewTest {
  // Each word waits until the test finishes it.
  RivodArizoJob::Synthesize synthesize() {
    return [this](std::vector<std::string> words, std::set<std::string>, VoiceClones::Proceed proceed,
                  VoiceClones::Progress progress) -> Async<std::expected<std::vector<std::string>, VoiceStoreError>> {
      for (std::size_t index = 0; index < words.size(); ++index) {
        if (!co_await proceed()) break;
        co_await platform::async::withCheckedContinuation<void>(
            [this](CheckedContinuation<void> making) { word.emplace(making); });
        progress(words[index], static_cast<std::int64_t>(index), static_cast<std::int64_t>(words.size()));
      }
      co_return words;
    };
  }
  void finishWord() {
    auto making = *word;
    word.reset();
    making.resume();
    queue.runPending();
    kit::settle();
  }
  QString shown(const char* name) { return kit::shownText(*kit::find(*panel.window(), name)); }
  QPushButton& button(const char* name) { return *kit::find<QPushButton>(*panel.window(), name); }

  platform::ManualClock clock;
  platform::MainQueue queue;
  std::optional<CheckedContinuation<void>> word;
  RivodArizoJob job{{.synthesize = synthesize(), .clock = clock, .main = queue.executor(), .log = {}}};
  RivodArizoPanel panel{job};
};

TEST_F(RivodArizoPanelTest, TheCardFollowsTheJobAndItsButtonsDriveIt) {
  EXPECT_FALSE(panel.window());
  panel.show();  // idle: what a first show before any run looks like
  kit::settle();
  EXPECT_EQ(shown("voiceClones.count"), "0 of 0");
  auto& bar = *kit::find<QProgressBar>(*panel.window(), "voiceClones.progress");
  EXPECT_EQ(bar.maximum(), 1);  // a total of 0 counts as 1
  EXPECT_EQ(bar.value(), 0);
  EXPECT_FALSE(button("voiceClones.pause").isEnabled());
  EXPECT_TRUE(button("voiceClones.stop").isEnabled());
  panel.hide();

  job.setPanel(&panel);
  job.start({"calendar", "Kubernetes"}, {});
  queue.runPending();
  kit::settle();
  QWidget* window = panel.window();
  EXPECT_TRUE(kit::isShown(*window));
  EXPECT_EQ(shown("voiceClones.title"), "Making voice clones");
  EXPECT_EQ(shown("voiceClones.status"), "Loading the speech model…");
  EXPECT_EQ(shown("voiceClones.count"), "0 of 2");
  kit::snapshot(*window, "app_vocabulary_voice", "clone_panel_loading");

  finishWord();
  EXPECT_EQ(shown("voiceClones.status"), "Last: calendar");
  EXPECT_EQ(shown("voiceClones.count"), "1 of 2");
  EXPECT_EQ(bar.maximum(), 2);
  EXPECT_EQ(bar.value(), 1);
  EXPECT_EQ(shown("voiceClones.pause"), "Pause");
  kit::snapshot(*window, "app_vocabulary_voice", "clone_panel_running");

  kit::click(button("voiceClones.pause"));  // while the second word is being made
  EXPECT_EQ(job.phase(), Phase::paused);
  EXPECT_EQ(shown("voiceClones.title"), "Voice clones paused");
  EXPECT_EQ(shown("voiceClones.pause"), "Resume");
  kit::snapshot(*window, "app_vocabulary_voice", "clone_panel_paused");

  kit::click(button("voiceClones.stop"));
  EXPECT_EQ(job.phase(), Phase::stopping);
  EXPECT_EQ(shown("voiceClones.title"), "Stopping after this word");
  EXPECT_FALSE(button("voiceClones.pause").isEnabled());
  EXPECT_FALSE(button("voiceClones.stop").isEnabled());
  kit::snapshot(*window, "app_vocabulary_voice", "clone_panel_stopping");

  finishWord();  // the word in progress completes; then the run ends and the card goes
  EXPECT_EQ(job.phase(), Phase::idle);
  EXPECT_FALSE(kit::isShown(*window));
  EXPECT_EQ(panel.window(), window);  // kept for the next run
}

TEST_F(RivodArizoPanelTest, TheWindowFloatsWithoutActivationInTheBottomRightCorner) {
  panel.show();
  kit::settle();
  QWidget& window = *panel.window();
  EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(window.windowFlags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_EQ(window.width(), RivodArizoPanelView::width);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QPoint corner(area.right() + 1 - window.width() - 20, area.bottom() + 1 - window.height() - 20);
  EXPECT_EQ(window.pos(), corner);
  window.move(10, 10);  // dragged away
  panel.hide();
  panel.show();
  EXPECT_EQ(window.pos(), corner);
}

}  // namespace
}  // namespace tamsel::app::vocabulary
