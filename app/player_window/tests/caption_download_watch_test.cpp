// The resident program's download note driving the player screen's caption notice through the real
// watch (the model rig's manual clock times the polls): an offer of a model gives way to the
// progress at the notices' place, a writer process that ended reads as stalled, the note's end starts the
// captions that could not start; a note that is no note is logged once and shows nothing.
#include "app/player_window/caption_download_watch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <QLabel>
#include <QPushButton>

#include "app/settings/model_download_note.h"
#include "platform/os/process_start.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"
#include "player/model/tests/model_rig.h"
#include "player/screen/player_screen.h"

namespace tamsel::app::player_window {
namespace {

namespace fs = std::filesystem;
namespace kit = platform::ui::testing;
using player::screen::CaptionDownload;

constexpr const char* snapshotSuite = "player_window";
const std::string noModel = "No speech model is installed.";

// A process of its own in the resident program's place as the note's writer (`sleep`), until ended.
struct OtherWriter {
  pid_t pid = 0;
  OtherWriter() {
    const char* argv[] = {"sleep", "60", nullptr};
    if (::posix_spawnp(&pid, "sleep", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) pid = 0;
  }
  ~OtherWriter() { end(); }
  void end() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = 0;
  }
};

struct CaptionDownloadWatchTest : kit::ViewTest {
  player::testing::ModelRig rig;
  platform::testing::TempFolder folder{"caption-download"};
  fs::path notePath = folder.path() / "model-download.json";
  std::unique_ptr<player::screen::PlayerScreen> screen;
  std::vector<std::string> logged;
  std::unique_ptr<CaptionDownloadWatch> watch;

  CaptionDownloadWatchTest() {
    screen = std::make_unique<player::screen::PlayerScreen>(rig.model, rig.clock);
    screen->resize(960, 540);
    screen->show();
    kit::settle();
  }
  ~CaptionDownloadWatchTest() override {
    watch.reset();
    CaptionDownload::shared().finished();  // the shared state outlives the case
    screen.reset();
  }
  void startWatching() {
    watch = std::make_unique<CaptionDownloadWatch>(CaptionDownloadWatch::Services{
        .main = rig.actor.executor(), .clock = rig.clock, .note = notePath, .model = rig.model,
        .log = [this](const std::string& line) { logged.push_back(line); }});
  }
  // The note as `writer` (this process when none) writes it.
  void write(double fraction, pid_t writer = ::getpid()) {
    const auto start = platform::processStart(writer);
    ASSERT_TRUE(start);
    ModelDownloadNote note{.repo = "Qwen/Qwen3-ASR-0.6B", .fraction = fraction, .pid = writer, .start = *start};
    ASSERT_TRUE(writeModelDownloadNote(notePath, note));
  }
  // One poll's wait, then the model's and Qt's work.
  void poll() {
    rig.clock.advance(CaptionDownloadWatch::interval);
    rig.until([] { return true; });
    rig.settle();
    kit::settle();
  }
  // These pictures are of the notice: the buffering mark under it moves a step whenever its frame timer
  // fires after the clock moved, which real time decides, so it is left out of them.
  void snapshot(const char* name) {
    if (auto* mark = kit::find(*screen, "buffering")) mark->hide();
    kit::settle();
    kit::snapshot(*screen, snapshotSuite, name);
  }
  std::string notice() {
    auto* text = kit::find<QLabel>(*screen, "statusNoticeText");
    return text && kit::isShown(*text) ? text->text().toStdString() : "";
  }
};

TEST_F(CaptionDownloadWatchTest, TheNoteDrivesTheNoticeFromOfferToProgressToStalledToCaptions) {
  rig.open(player::testing::fixtureSource("two-tracks.mp4"));
  rig.provider->refuse = player::CaptionUnavailable{noModel, player::CaptionOffer{"Download a model…", [] {}}};
  rig.model->setCaptions(player::CaptionChoice{player::CaptionChoice::Source{}});
  rig.settle();
  kit::settle();
  ASSERT_NE(kit::find<QPushButton>(*screen, "statusNoticeButton"), nullptr);
  startWatching();
  poll();
  EXPECT_EQ(notice(), noModel) << "no note: the offer stays";
  EXPECT_FALSE(watch->underWay());

  // The resident program downloads: the loader makes no offer then, and the model is asked again.
  rig.provider->refuse = player::CaptionUnavailable{noModel};
  const auto asked = rig.provider->requests.size();
  write(0.427);
  poll();
  EXPECT_TRUE(watch->underWay());
  EXPECT_GT(rig.provider->requests.size(), asked);
  EXPECT_EQ(notice(), "Downloading captions model… 42%");
  EXPECT_EQ(kit::find<QPushButton>(*screen, "statusNoticeButton"), nullptr);
  // At the notices' place: 32 points in, 60 down at this size, and nothing over it.
  auto* notices = kit::find(*screen, "notices");
  ASSERT_NE(notices, nullptr);
  EXPECT_EQ(notices->geometry().topLeft(), QPoint(32, 60));
  auto* text = kit::find<QLabel>(*screen, "statusNoticeText");
  const QPoint middle = text->mapTo(screen.get(), text->rect().center());
  EXPECT_EQ(screen->childAt(middle), text) << middle.x() << "," << middle.y();
  snapshot("caption_download_progress");

  OtherWriter resident;
  ASSERT_GT(resident.pid, 0);
  write(0.9, resident.pid);
  poll();
  EXPECT_EQ(notice(), "Downloading captions model… 90%");

  resident.end();  // the resident program is gone; its note stays
  poll();
  EXPECT_EQ(notice(), "Downloading in Tamsel, will finish when it runs");
  EXPECT_EQ(CaptionDownload::shared().fraction(), std::nullopt);
  snapshot("caption_download_stalled");

  // Tamsel ran again and the model is there: the captions start in this player.
  rig.provider->refuse.reset();
  ASSERT_TRUE(writeModelDownloadNote(notePath, std::nullopt));
  poll();
  EXPECT_FALSE(watch->underWay());
  EXPECT_EQ(notice(), "");
  EXPECT_FALSE(CaptionDownload::shared().stalledInOtherApp());
  EXPECT_NE(rig.model->session(), nullptr);
  EXPECT_TRUE(logged.empty());
}

TEST_F(CaptionDownloadWatchTest, ANoteThatIsNoNoteIsLoggedOnceAndShowsNothing) {
  startWatching();
  std::ofstream(notePath) << R"({"fraction":"lots","pid":1})";
  for (int round = 0; round < 3; ++round) poll();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged.front().find("the model download note is ignored"), std::string::npos) << logged.front();
  EXPECT_EQ(CaptionDownload::shared().fraction(), std::nullopt);
  EXPECT_EQ(notice(), "");

  write(0.25);
  poll();
  EXPECT_EQ(notice(), "Downloading captions model… 25%");
  std::ofstream(notePath, std::ios::trunc) << std::string(8192, '{');
  poll();
  EXPECT_EQ(logged.size(), 2u) << "a new fault is told again";
  EXPECT_EQ(notice(), "") << "an unreadable note ends what was shown";
}

}  // namespace
}  // namespace tamsel::app::player_window
