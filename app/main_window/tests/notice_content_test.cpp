#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "app/main_window/notice_content.h"
#include "app/reports/recording_health.h"
#include "app/state/tests/state_test_support.h"
#include "app/views/kit/palette.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::main_window {
namespace {

namespace kit = platform::ui::testing;
using Mark = NoticeContent::Mark;

TEST(NoticeContent, OnlyWhatIsGivenIsShownAndProgressIsClamped) {
  kit::app();
  NoticeContent bare({.mark = Mark::news, .title = "Loading the model"});
  EXPECT_NE(kit::find(bare, "noticeTitle"), nullptr);
  EXPECT_EQ(kit::find(bare, "noticeDetail"), nullptr);
  EXPECT_EQ(kit::find(bare, "noticeProgress"), nullptr);
  EXPECT_EQ(kit::find(bare, "noticeAction"), nullptr);
  EXPECT_NE(kit::find(bare, "noticeMark.news"), nullptr);

  for (auto [given, shown] : {std::pair{1.5, 1.0}, {-0.2, 0.0}, {0.25, 0.25}})
    EXPECT_EQ(NoticeContent({.title = "t", .progress = given}).shownProgress(), shown) << given;

  int fixes = 0;
  NoticeContent problem({.mark = Mark::problem, .title = "No microphone", .detail = "Connect one, or turn one back on in Audio.",
                         .progress = 0.5, .action = "Fix…", .perform = [&] { ++fixes; }});
  // On its bar, as the overview shows it.
  QPalette bar = problem.palette();
  bar.setColor(QPalette::Window, views::Ov::noticeBar().resolve(problem));
  problem.setPalette(bar);
  problem.setAutoFillBackground(true);
  problem.resize(600, 60);
  problem.show();
  kit::settle();
  EXPECT_EQ(kit::shownText(*kit::find(problem, "noticeDetail")), "Connect one, or turn one back on in Audio.");
  kit::click(*kit::find(problem, "noticeAction"));
  EXPECT_EQ(fixes, 1);
  kit::snapshot(problem, "notice_content", "problem");
}

class StoppedNoticeTest : public testing::StateFixture {};

TEST_F(StoppedNoticeTest, ShownOnlyWhileRecordingHasStopped) {
  kit::app();
  reports::RecordingHealth health([](std::string_view) {}, driven.queue);
  QWidget page;
  auto& notice = *new RecordingStoppedNotice(health, &page);
  page.resize(500, 40);
  page.show();
  kit::settle();
  EXPECT_FALSE(notice.isVisible());
  health.stopped("the disk is full");
  driven.settle();
  notice.refresh();
  EXPECT_TRUE(notice.isVisible());
  EXPECT_EQ(notice.text(), "Dictation recording stopped: the disk is full");
  health.recorded();
  driven.settle();
  notice.refresh();
  EXPECT_FALSE(notice.isVisible());
}

}  // namespace
}  // namespace tamsel::app::main_window
