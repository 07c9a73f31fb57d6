// The snapshot hook's request reading and dispatch, through the notification layer's recording
// centre: what each request produces, in the hook's order, and the mods row's preview pack around it.
#include <gtest/gtest.h>

#include "app/settings/views/rows/mod_row.h"
#include "app/snapshots/settings_snapshot.h"
#include "platform/accessibility/accessibility_memory.h"
#include "platform/accessibility/workspace_memory.h"
#include "platform/base/file.h"
#include "platform/session/distributed_notification_center_recording.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::snapshots {
namespace {

using platform::session::UserInfo;

TEST(SnapshotRequest, PicksOneKindInTheHooksOrder) {
  struct Case {
    UserInfo info;
    std::optional<SnapshotKind> kind;  // none: ignored
  };
  const std::vector<Case> cases{
      {{}, std::nullopt},
      {{{"overview", ""}}, std::nullopt},
      {{{"path", ""}}, std::nullopt},
      {{{"path", "/o"}}, SnapshotKind::settingsPage},
      {{{"path", "/o"}, {"modsPack", "p"}}, SnapshotKind::settingsPage},
      {{{"path", "/o"}, {"headerPreview", "en,fr"}, {"notice", "n"}, {"modsMenu", ""}}, SnapshotKind::headerPreview},
      {{{"path", "/o"}, {"headerPreview", ""}}, SnapshotKind::headerPreview},
      {{{"path", "/o"}, {"notice", "n"}, {"overview", ""}, {"modsMenu", ""}}, SnapshotKind::notice},
      {{{"path", "/o"}, {"modsMenu", "false"}, {"axDump", "x"}}, SnapshotKind::modsMenu},
      {{{"path", "/o"}, {"axDump", "x"}, {"caretSources", "0"}}, SnapshotKind::axDump},
      {{{"path", "/o"}, {"caretSources", "0"}, {"liveOverview", ""}}, SnapshotKind::caretSources},
      {{{"path", "/o"}, {"liveOverview", ""}, {"scratchpadProbe", ""}}, SnapshotKind::liveOverview},
      {{{"path", "/o"}, {"scratchpadProbe", ""}, {"indicator", ""}}, SnapshotKind::scratchpadProbe},
      {{{"path", "/o"}, {"indicator", ""}, {"overview", ""}}, SnapshotKind::indicator},
      {{{"path", "/o"}, {"overview", ""}, {"word", "w"}}, SnapshotKind::overview},
      {{{"path", "/o"}, {"word", "w"}}, SnapshotKind::word},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto request = parseSnapshotRequest(cases[i].info);
    ASSERT_EQ(request.has_value(), cases[i].kind.has_value()) << i;
    if (request) {
      EXPECT_EQ(request->kind, *cases[i].kind) << i;
    }
  }
}

TEST(SnapshotRequest, ReadsTheValuesOfItsKind) {
  auto overview = *parseSnapshotRequest({{"path", "/o"}, {"overview", ""}, {"lesson", "sendIt"}, {"step", "2"}});
  EXPECT_EQ(overview.lesson, LessonID::sendIt);
  EXPECT_EQ(overview.step, 2);
  for (const auto& [lesson, step] : std::vector<std::pair<std::string, std::string>>{{"sendIt", "two"}, {"noSuchLesson", "2x"}}) {
    auto other = *parseSnapshotRequest({{"path", "/o"}, {"overview", ""}, {"lesson", lesson}, {"step", step}});
    EXPECT_EQ(other.step, 0) << step;
    EXPECT_EQ(other.lesson.has_value(), lesson == "sendIt");
  }
  auto word = *parseSnapshotRequest({{"path", "/o"}, {"word", "Zerez"}, {"confirmRemove", "false"}, {"take", "/t.wav"}});
  EXPECT_EQ(word.word, "Zerez");
  EXPECT_TRUE(word.confirmRemove);
  EXPECT_EQ(word.take, std::filesystem::path("/t.wav"));
  auto notice = *parseSnapshotRequest({{"path", "/o"}, {"notice", "Hello"}, {"buttons", "|Open| Later ||"}});
  EXPECT_EQ(notice.notice, "Hello");
  EXPECT_EQ(notice.buttons, (std::vector<std::string>{"Open", " Later "}));
  EXPECT_TRUE(parseSnapshotRequest({{"path", "/o"}, {"notice", "n"}})->buttons.empty());
}

struct Hook {
  platform::session::RecordingDistributedNotificationCenter center;
  platform::MainQueue main;
  std::vector<std::string> log;
  std::vector<std::pair<SnapshotKind, std::optional<std::string>>> produced;  // with the preview pack then
  std::vector<std::function<void()>> pending;
  SettingsSnapshot hook{{.center = center, .main = main, .producers = producers(), .textLog = [this](std::string_view l) {
                           log.emplace_back(l);
                         }}};

  std::map<SnapshotKind, SettingsSnapshot::Producer> producers() {
    std::map<SnapshotKind, SettingsSnapshot::Producer> all;
    for (auto kind : {SnapshotKind::notice, SnapshotKind::modsMenu, SnapshotKind::overview, SnapshotKind::settingsPage}) {
      all[kind] = [this](const SnapshotRequest& request, std::function<void()> done) {
        produced.emplace_back(request.kind, settings_rows::ModRow::previewPackID());
        pending.push_back(std::move(done));  // a capture finishes later
      };
    }
    return all;
  }
  void post(UserInfo info) {
    center.receive({std::string(settingsSnapshotNotification), std::move(info)});
    main.runPending();
  }
};

TEST(SettingsSnapshot, DispatchesDeliveredRequestsAndResetsThePreviewPackAfterItsCaptures) {
  Hook hook;
  ASSERT_TRUE(hook.hook.install());
  ASSERT_TRUE(hook.hook.install()) << "a second install changes nothing";
  hook.post({{"modsPack", "p"}});
  hook.post({{"path", "5"}, {"modsPack", "pack-a"}});
  ASSERT_EQ(hook.produced.size(), 1u) << "only the request with a path, once";
  EXPECT_EQ(hook.produced[0], std::pair(SnapshotKind::settingsPage, std::optional<std::string>("pack-a")));
  EXPECT_EQ(settings_rows::ModRow::previewPackID(), "pack-a") << "held until the capture ends";
  hook.pending.back()();
  EXPECT_FALSE(settings_rows::ModRow::previewPackID());

  hook.post({{"path", "/o"}, {"modsMenu", ""}, {"modsPack", "pack-b"}});
  hook.pending.back()();
  EXPECT_FALSE(settings_rows::ModRow::previewPackID());
  // An overview keeps the pack it was given until the next request sets it.
  hook.post({{"path", "/o"}, {"overview", ""}, {"modsPack", "pack-c"}});
  hook.pending.back()();
  EXPECT_EQ(settings_rows::ModRow::previewPackID(), "pack-c");
  // A header preview leaves it alone; a kind without a producer says so and produces nothing.
  hook.post({{"path", "/o"}, {"headerPreview", "en"}});
  EXPECT_EQ(settings_rows::ModRow::previewPackID(), "pack-c");
  hook.post({{"path", "/o"}, {"indicator", ""}});
  EXPECT_FALSE(settings_rows::ModRow::previewPackID());
  EXPECT_EQ(hook.produced.size(), 3u);
  EXPECT_EQ(hook.log, (std::vector<std::string>{"SETTINGS: snapshot headerPreview is not built into this build",
                                                "SETTINGS: snapshot indicator is not built into this build"}));
  hook.post({{"path", "/o"}, {"notice", "n"}, {"overview", ""}});
  EXPECT_EQ(hook.produced.back().first, SnapshotKind::notice);
}

TEST(SettingsSnapshot, WithoutABusTheHookSaysItIsNotInstalled) {
  platform::session::RecordingDistributedNotificationCenter center(false);
  platform::MainQueue main;
  std::vector<std::string> log;
  SettingsSnapshot hook({.center = center, .main = main, .textLog = [&](std::string_view l) { log.emplace_back(l); }});
  EXPECT_FALSE(hook.install());
  EXPECT_FALSE(hook.installed());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("SETTINGS: snapshot hook not installed: ")) << log[0];
}

TEST(SettingsSnapshot, TheProbeProducersWriteTheAccessibilityDump) {
  platform::ManualClock clock{platform::Clock::Instant{std::chrono::seconds(300)}};
  platform::sim::DeskWorld world{clock};
  platform::accessibility::AccessibilityMemory ax{world, 77};
  platform::accessibility::WorkspaceMemory workspace{world};
  world.launchApplication("org.example.editor", "Editor");
  platform::session::RecordingDistributedNotificationCenter center;
  platform::MainQueue main;
  SettingsSnapshot hook({.center = center, .main = main, .producers = SettingsSnapshot::probeProducers(ax, workspace),
                         .textLog = [](std::string_view) {}});
  ASSERT_TRUE(hook.install());
  platform::testing::TempFolder folder("snapshot-hook");
  for (const auto& [app, first] : std::vector<std::pair<std::string, std::string>>{{"org.example.editor", "pid "},
                                                                                    {"org.example.absent", "not running"}}) {
    const auto file = folder.path() / (app + ".txt");
    center.receive({std::string(settingsSnapshotNotification), {{"path", file.string()}, {"axDump", app}}});
    main.runPending();
    EXPECT_TRUE(platform::readFileText(file, platform::file_limits::table).value_or("").starts_with(first)) << app;
  }
}

}  // namespace
}  // namespace tamsel::app::snapshots
