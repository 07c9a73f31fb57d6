// The recordings pane with its counter over a real kept folder, and the corpus upload pane over the
// corpus service and its loopback corpus server.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "app/settings/views/pages/corpus_upload_settings.h"
#include "app/settings/views/pages/dictation_recordings_count.h"
#include "app/settings/views/pages/dictation_recordings_settings.h"
#include "app/reports/dictation_recorder.h"
#include "app/reports/tests/corpus_service_rig.h"
#include "app/state/tests/state_test_support.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::settings_pages {
namespace {

namespace kit = platform::ui::testing;
namespace fs = std::filesystem;

// Counts on a queue the test runs by hand.
struct CountRig {
  platform::MainQueue main;
  platform::MainQueue background;
  int counts = 0;
  int deletions = 0;
  int onDisk = 3;
  DictationRecordingsCount counter{{.main = main.executor(),
                                    .background = background.executor(),
                                    .count =
                                        [this] {
                                          ++counts;
                                          return onDisk;
                                        },
                                    .deleteAll =
                                        [this] {
                                          ++deletions;
                                          onDisk = 0;
                                        }}};
  void runBoth() {
    for (int i = 0; i < 10; ++i) {
      background.runPending();
      main.runPending();
    }
  }
};

TEST(DictationRecordingsCountTest, RefreshesWhileOneRunsLeadToExactlyOneMore) {
  CountRig rig;
  int told = 0;
  rig.counter.changes().observe([&](DictationRecordingsCount::Field) { ++told; });
  rig.counter.refresh();
  EXPECT_TRUE(rig.counter.counting());
  rig.counter.refresh();
  rig.counter.refresh();
  rig.runBoth();
  EXPECT_EQ(rig.counts, 2);
  EXPECT_FALSE(rig.counter.counting());
  EXPECT_EQ(rig.counter.count(), 3);
  EXPECT_EQ(told, 1) << "the second count found the same number";

  // A deletion: the count keeps its value until the recount lands.
  rig.counter.deleteAll();
  EXPECT_EQ(rig.counter.count(), 3);
  rig.runBoth();
  EXPECT_EQ(rig.deletions, 1);
  EXPECT_EQ(rig.counter.count(), 0);
  EXPECT_EQ(told, 2);
}

TEST(DictationRecordingsCountTest, AResultAfterTheCounterWentIsDropped) {
  platform::MainQueue main, background;
  {
    DictationRecordingsCount counter{{.main = main.executor(), .background = background.executor(), .count = [] { return 1; }, .deleteAll = {}}};
    counter.refresh();
    background.runPending();
  }
  main.runPending();  // finds it gone
}

class RecordingsPaneTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    state = makeState();
    fs::create_directories(kept);
  }
  // A recording folder in a day folder, as the recorder leaves one.
  void recording(const std::string& day, const std::string& name) {
    fs::create_directories(kept / day / name);
    std::ofstream(kept / day / name / "audio.wav") << "RIFF";
  }
  std::unique_ptr<DictationRecordingsSettings> pane(QWidget* corpus = nullptr) {
    return std::make_unique<DictationRecordingsSettings>(
        *state, DictationRecordingsSettings::Services{.recordings = counter,
                                                      .directory = kept,
                                                      .reveal = [this](const fs::path& at) { revealed.push_back(at); },
                                                      .corpus = corpus});
  }
  // Runs the counter's disk work and its results (both on the test's queues).
  void settleCounts() {
    for (int i = 0; i < 10; ++i) {
      background.runPending();
      driven.settle();
      kit::settle();
    }
  }

  QApplication& qt = kit::app();
  std::shared_ptr<AppState> state;
  fs::path kept = folder.path() / "Tamsel Canary" / "dictations";
  bool corpusOn = false;
  reports::DictationRecorder recorder{{.log = [](std::string_view) {},
                                       .clock = clock,
                                       .main = driven.queue,
                                       .folders = {.directory = kept, .reportDirectory = folder.path() / "reports"},
                                       .corpusOn = [this] { return corpusOn; }}};
  platform::MainQueue background;
  DictationRecordingsCount counter{{.main = driven.queue.executor(),
                                    .background = background.executor(),
                                    .count = [this] { return recorder.count(); },
                                    .deleteAll = [this] { recorder.deleteAll(); }}};
  std::vector<fs::path> revealed;
};

TEST_F(RecordingsPaneTest, ButtonsFollowTheCountAndDeleteAsksFirst) {
  auto view = pane();
  view->resize(520, 80);
  view->show();
  settleCounts();
  EXPECT_EQ(view->deleteButton().text(), "Delete 0 recordings");
  EXPECT_FALSE(view->deleteButton().isEnabled());
  EXPECT_FALSE(view->showInFolder().isEnabled());
  EXPECT_FALSE(kit::find(*view, "corpusDivider"));

  recording("2026-12-18", "a");
  recording("2026-12-19", "b");
  recording("2026-12-19", "c");
  view->recordSwitch().setChecked(true);  // a change of the switch recounts
  EXPECT_TRUE(state->recordDictations());
  settleCounts();
  EXPECT_EQ(view->deleteButton().text(), "Delete 3 recordings");
  ASSERT_TRUE(view->showInFolder().isEnabled());
  QTest::mouseClick(&view->showInFolder(), Qt::LeftButton);
  EXPECT_EQ(revealed, std::vector<fs::path>{kept});
  kit::snapshot(*view, "recordings_settings", "three");

  // Dismissed: nothing goes.
  QTest::mouseClick(&view->deleteButton(), Qt::LeftButton);
  ASSERT_TRUE(view->confirmation());
  EXPECT_EQ(view->confirmation()->text(), "Delete 3 recordings?");
  view->confirmation()->reject();
  kit::settle();
  EXPECT_FALSE(view->confirmation());
  settleCounts();
  EXPECT_EQ(recorder.count(), 3);

  QTest::mouseClick(&view->deleteButton(), Qt::LeftButton);
  ASSERT_TRUE(view->confirmation());
  auto* erase = kit::find<QPushButton>(*view->confirmation(), "confirmDelete");
  ASSERT_TRUE(erase);
  QTest::mouseClick(erase, Qt::LeftButton);
  settleCounts();
  EXPECT_EQ(recorder.count(), 0);
  EXPECT_EQ(view->deleteButton().text(), "Delete 0 recordings");
  EXPECT_FALSE(view->deleteButton().isEnabled());
  EXPECT_TRUE(fs::exists(kept));
}

TEST_F(RecordingsPaneTest, WithTheCorpusOnDeleteAllSparesWhatItHasNotYet) {
  corpusOn = true;
  recording("2026-12-19", "waiting");
  counter.deleteAll();
  settleCounts();
  EXPECT_EQ(counter.count(), 1) << "not uploaded yet (and just written)";
  corpusOn = false;
  counter.deleteAll();
  settleCounts();
  EXPECT_EQ(counter.count(), 0);
}

TEST_F(RecordingsPaneTest, ALongFolderIsShortenedInItsMiddle) {
  kept = folder.path() / std::string(120, 'x') / "dictations";
  auto view = pane();
  view->resize(640, 60);
  view->show();
  kit::settle();
  const QString shown = view->path().text();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("dictations")) << shown.toStdString();
  EXPECT_EQ(view->path().toolTip().toStdString(), kept.string());
}

TEST(CorpusUploadTexts, DurationsAndThePendingSummary) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {{0, "0 s"},          {45.7, "45 s"},          {59.9, "59 s"},       {60, "1 min 0 s"},
               {125, "2 min 5 s"},  {3599, "59 min 59 s"},   {3600, "1 h 0 min"},  {3725, "1 h 2 min"}};
  for (const auto& c : cases) EXPECT_EQ(CorpusUploadSettings::duration(c.seconds), c.text) << c.seconds;
  EXPECT_EQ(CorpusUploadSettings::pendingText({}), "Nothing waiting to upload.");
  engine::DictationCorpus::Summary three;
  three.count = 3;
  three.seconds = 125;
  three.uploadBytes = 96'500;
  three.wavBytes = 4'100'000;
  EXPECT_EQ(CorpusUploadSettings::pendingText(three), "3 waiting: 2 min 5 s, about 96.5 kB to upload (4.1 MB on disk)");
}

class CorpusPaneTest : public kit::ViewTest {
 protected:
  reports::testing::Rig rig;
  std::unique_ptr<CorpusUploadSettings> pane() {
    auto view = std::make_unique<CorpusUploadSettings>(*rig.service, rig.main.executor());
    view->resize(520, 300);
    return view;
  }
  // The pending summary after the pane asked for it.
  bool pendingIs(std::int64_t count) {
    return rig.until([&] { return rig.service->pending().count == count; });
  }
};

TEST_F(CorpusPaneTest, TogglesWriteTheKeysAndTheKeepHidesTheRest) {
  auto view = pane();
  view->show();
  EXPECT_TRUE(view->keep().isChecked());
  EXPECT_TRUE(kit::isShown(view->wifiOnly()));
  ASSERT_TRUE(pendingIs(0));
  kit::settle();
  EXPECT_EQ(kit::find<QLabel>(*view, "summary")->text(), "Nothing waiting to upload.");
  EXPECT_FALSE(view->uploadNow().isEnabled());

  view->wifiOnly().setChecked(false);
  EXPECT_EQ(*rig.suite->objectForKey(reports::DictationCorpusService::wifiOnlyKey)->get<bool>(), false);
  view->keep().setChecked(false);
  EXPECT_EQ(*rig.suite->objectForKey(reports::DictationCorpusService::keepKey)->get<bool>(), false);
  kit::settle();
  EXPECT_FALSE(kit::isShown(view->wifiOnly()));
  EXPECT_FALSE(kit::isShown(*kit::find(*view, "pending")));
  EXPECT_TRUE(kit::isShown(*kit::find(*view, "explanation")));
  rig.settle();  // the keep's scheduled work finds it off
}

TEST_F(CorpusPaneTest, UploadNowForcesAPassOnAMeteredNetworkAndEightGroupsShow) {
  for (int day = 10; day < 20; ++day)
    rig.recording("2026-12-" + std::to_string(day), "2026-12-" + std::to_string(day) + "T10-00-00Z");
  rig.monitor.set(true);
  auto view = pane();
  view->show();
  ASSERT_TRUE(pendingIs(10));
  kit::settle();
  EXPECT_TRUE(kit::find<QLabel>(*view, "summary")->text().startsWith("10 waiting: 10 s, about "));
  int groups = 0;
  for (auto* child : view->findChildren<QLabel*>("group")) groups += kit::isShown(*child);
  EXPECT_EQ(groups, 8);
  EXPECT_FALSE(kit::isShown(*kit::find(*view, "lastUpload")));
  ASSERT_TRUE(view->uploadNow().isEnabled());
  kit::snapshot(*view, "corpus_upload", "ten_waiting");

  kit::click(view->uploadNow());
  ASSERT_TRUE(rig.until([&] { return rig.service->lastSync().has_value() && !rig.service->syncing(); }));
  EXPECT_EQ(rig.passes(), 1) << "forced past the Wi-Fi rule";
  kit::settle();
  auto* last = kit::find<QLabel>(*view, "lastUpload");
  EXPECT_TRUE(kit::isShown(*last));
  EXPECT_TRUE(last->text().startsWith("Last upload "));
  // The loopback service knows one of the ten names and refuses it; the rest are not answered.
  const auto& outcome = *rig.service->lastOutcome();
  EXPECT_TRUE(last->text().endsWith(QString::fromStdString(": " + std::to_string(outcome.uploaded) + " new, " +
                                                           std::to_string(outcome.alreadyThere) + " already there, " +
                                                           std::to_string(outcome.failed) + " failed")));
  EXPECT_TRUE(kit::isShown(*kit::find(*view, "blocked")));
}

}  // namespace
}  // namespace tamsel::app::settings_pages
