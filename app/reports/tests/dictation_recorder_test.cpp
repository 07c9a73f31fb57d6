// The recorder over real recordings in a private folder and the in-memory desktop: where a
// dictation is recorded, what its completion writes ("inserted", the 30 s "kept" check), the report
// notice, and what clear() and count() make of a prepared kept folder.
#include "app/reports/dictation_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/reports/dictation_reports.h"
#include "app/reports/recording_health.h"
#include "common/bundle_info.h"
#include "engine/driver/dictation_recording.h"
#include "platform/accessibility/accessibility_memory.h"
#include "platform/async/main_queue.h"
#include "platform/defaults/user_defaults.h"
#include "platform/session/notification_center.h"
#include "platform/sim/desk_world.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/eventually.h"

namespace tamsel::app::reports {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DictationRecorderTest, EnabledOnlyInCanaryBuildsWithATrueNumber) {
  platform::testing::TempFolder folder("recorder");
  platform::ManualClock clock;
  auto suite = platform::UserDefaults::openIn(folder.path(), "group", clock);
  ASSERT_TRUE(suite);
  EXPECT_FALSE(DictationRecorder::enabled(nullptr, true));
  EXPECT_FALSE(DictationRecorder::enabled(suite->get(), true)) << "nothing stored";
  struct Case {
    platform::DefaultsValue value;
    bool canary;
    bool enabled;
  };
  const Case cases[] = {
      {platform::DefaultsValue(std::int64_t{1}), true, true}, {platform::DefaultsValue(true), true, true},
      {platform::DefaultsValue(0.5), true, true},             {platform::DefaultsValue(std::int64_t{0}), true, false},
      {platform::DefaultsValue("1"), true, false},            {platform::DefaultsValue(std::int64_t{1}), false, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE((*suite)->set(c.value, DictationRecorder::recordKey));
    EXPECT_EQ(DictationRecorder::enabled(suite->get(), c.canary), c.enabled) << c.value.storage.index() << " " << c.canary;
  }
}

TEST(DictationRecorderTest, MarkLogsAndCompleteHandsTheRecordingOnOnce) {
  std::vector<std::string> lines;
  std::vector<DictationRecorder::Completion> completions;
  DictationRecorder recorder([&](std::string_view line) { lines.emplace_back(line); },
                             [&](const DictationRecorder::Completion& c) { completions.push_back(c); });
  const auto dictation = *platform::Uuid::parse("0A1B2C3D-0000-4000-8000-000000000000");
  recorder.markForReport("f00dbabe-1234", dictation);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "DICTREC: session=f00dbabe recorded for a report (dictation 0A1B2C3D)");
  EXPECT_TRUE(recorder.isMarkedForReport("f00dbabe-1234"));

  recorder.complete("f00dbabe-1234", "hello", true, "commit", 42, "org.gnome.TextEditor");
  recorder.complete("other", "", false, "aborted", std::nullopt, std::nullopt);
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_EQ(completions[0], (DictationRecorder::Completion{"f00dbabe-1234", "hello", true, "commit", 42,
                                                           "org.gnome.TextEditor", true}));
  EXPECT_FALSE(completions[1].forReport);
  EXPECT_FALSE(recorder.isMarkedForReport("f00dbabe-1234")) << "the report session ends with the recording";
}

TEST(DictationRecorderTest, TheBuildNamesVersionAndNumber) {
  EXPECT_EQ(DictationRecorder::build(common::BundleInfo({{"CFBundleShortVersionString", "1.4.2"}, {"CFBundleVersion", "311"}})),
            "linux 1.4.2 (311)");
  EXPECT_EQ(DictationRecorder::build(common::BundleInfo(std::map<std::string, std::string, std::less<>>{})), "linux ? (?)");
}

TEST(DictationRecorderTest, NormalisesCaseAndEveryRunOfWhiteSpace) {
  EXPECT_EQ(DictationRecorder::normalised("  Hello\tTHERE \n  World\u2003!  "), "hello there world !");
  EXPECT_EQ(DictationRecorder::normalised(" \t\n"), "");
}

// Bounded waits for work of the shared pool (the ax queue, the recordings' queues).
using platform::testing::eventually;

// The writer's "DICTREC closed …" lines, which tell that a recording's last step has run.
struct ClosedLines {
  ClosedLines() {
    engine::DictationRecording::setLogger([this](const std::string& line) {
      std::lock_guard lock(mutex);
      if (line.starts_with("DICTREC closed")) ++closed;
    });
  }
  ~ClosedLines() { engine::DictationRecording::setLogger({}); }
  int count() {
    std::lock_guard lock(mutex);
    return closed;
  }
  std::mutex mutex;
  int closed = 0;
};

struct RecorderRig {
  platform::testing::TempFolder folder{"recorder"};
  platform::ManualClock clock;
  platform::MainQueue main;
  platform::sim::DeskWorld world{clock};
  std::int32_t self = world.launchApplication("org.tamsel.app", "Tamsel");
  std::int32_t notes = world.launchApplication("org.example.notes", "Notes");
  std::int64_t note = *world.addField(*world.addWindow(notes, "Draft", {0, 0, 800, 600}), {.value = {}, .placeholder = {}});
  std::int64_t own = *world.addField(*world.addWindow(self, "Report", {0, 0, 400, 300}), {.value = {}, .placeholder = {}});
  platform::accessibility::AccessibilityMemory access{world, self};
  platform::session::RecordingNotificationCenter center;
  std::vector<std::string> lines;
  RecordingHealth health{[this](std::string_view line) { lines.emplace_back(line); }, main};
  bool recordDictations = true;
  bool corpus = false;
  int corpusClosed = 0;
  DictationRecorder recorder{{.log = [this](std::string_view line) { lines.emplace_back(line); },
                              .clock = clock,
                              .main = main,
                              .accessibility = &access,
                              .center = &center,
                              .health = &health,
                              .folders = DictationRecorder::Folders::under(folder.path(), "Tamsel"),
                              .recordDictations = [this] { return recordDictations; },
                              .corpusOn = [this] { return corpus; },
                              .corpusSessionClosed = [this] { ++corpusClosed; }}};
  ClosedLines closed;

  RecorderRig() { world.setTrusted(self, true); }

  // Opens `key`'s recording where the recorder says, as the engine does on the first audio.
  std::shared_ptr<engine::DictationRecording> open(const std::string& key, std::chrono::seconds at = 0s) {
    auto base = recorder.base(key);
    if (!base) return nullptr;
    auto recording = engine::DictationRecording::open(
        {.base = *base, .route = "macos", .build = "test", .maxBytesPerDay = 1 << 30, .maxBytesTotal = 1 << 30}, clock,
        std::chrono::system_clock::time_point(std::chrono::sys_days{std::chrono::December / 19 / 2026}) + at);
    recorder.opened(key, "INFERENCE-ID", recording);
    return recording;
  }

  static std::vector<nlohmann::json> events(const fs::path& folder) {
    std::ifstream in(folder / "events.jsonl");
    std::vector<nlohmann::json> found;
    for (std::string line; std::getline(in, line);) found.push_back(nlohmann::json::parse(line));
    return found;
  }
  static const nlohmann::json* last(const std::vector<nlohmann::json>& events, std::string_view kind) {
    const nlohmann::json* found = nullptr;
    for (const auto& event : events) {
      if (event.value("kind", "") == kind) found = &event;
    }
    return found;
  }
};

TEST(DictationRecorderTest, CompletionWritesWhatBecameOfTheTextAndTheFieldThirtySecondsLater) {
  struct Case {
    const char* name;
    std::string text;
    bool submitted;
    std::string mode;
    bool targetKnown;
    bool ownWindow;
    bool trusted;
    std::u16string valueLater;  // the field's value when it is read
    bool checked;               // a "kept" record is written
    std::optional<bool> kept;
    double after;
  };
  const Case cases[] = {
      {"submitted commit", "hello there", true, "commit", true, false, true, u"hello there", false, {}, 0},
      {"cancel", "hello there", false, "cancel", true, false, true, u"hello there", false, {}, 0},
      {"failed", "hello there", false, "failed", true, false, true, u"hello there", false, {}, 0},
      {"aborted", "", false, "aborted", true, false, true, u"", false, {}, 0},
      {"white space only", " \t\n ", false, "commit", true, false, true, u"", false, {}, 0},
      {"no target process", "hello there", false, "commit", false, false, true, u"hello there", false, {}, 0},
      {"kept with other case and spacing", "Hello  there\tWorld", false, "commit", true, false, true,
       u"Notes: HELLO there\n   world, and more", true, true, 30},
      {"gone from the field", "hello there", false, "commit", true, false, true, u"something else", true, false, 30},
      {"not trusted", "hello there", false, "commit", true, false, false, u"hello there", true, std::nullopt, 0},
      {"own window, read on the main queue", "hello there", false, "commit", true, true, true, u"hello there", true, true, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecorderRig rig;
    rig.world.setTrusted(rig.self, c.trusted);
    const std::int32_t pid = c.ownWindow ? rig.self : rig.notes;
    rig.world.activate(pid);
    rig.world.focusField(c.ownWindow ? rig.own : rig.note);
    auto recording = rig.open("key-1");
    ASSERT_TRUE(recording);
    const std::size_t wakes = rig.clock.pendingWakes();
    rig.recorder.complete("key-1", c.text, c.submitted, c.mode, c.targetKnown ? std::optional(pid) : std::nullopt,
                          "org.example.notes");
    if (c.checked && c.trusted) {
      if (c.ownWindow) {
        ASSERT_TRUE(eventually([&] { return rig.main.runPending() > 0 || rig.clock.pendingWakes() > wakes; }));
      }
      ASSERT_TRUE(eventually([&] { return rig.clock.pendingWakes() > wakes; })) << "the read waits for 30 s";
      rig.world.setAttribute({platform::accessibility::AXElementRef::Kind::field, pid, c.ownWindow ? rig.own : rig.note},
                             platform::accessibility::AXNames::value, platform::accessibility::AXValue(c.valueLater));
      rig.clock.advance(29s);
      rig.main.runPending();
      EXPECT_EQ(rig.closed.count(), 0);
      rig.clock.advance(1s);
      if (c.ownWindow) {
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(rig.closed.count(), 0) << "nothing reads the own field off the main queue";
        rig.main.runPending();
      }
    } else if (c.checked) {
      rig.main.runPending();
    }
    ASSERT_TRUE(eventually([&] { return rig.closed.count() == 1; }));
    recording->drain();
    const auto events = RecorderRig::events(recording->directory());
    const auto* inserted = RecorderRig::last(events, "inserted");
    ASSERT_TRUE(inserted);
    EXPECT_EQ(inserted->value("text", ""), c.text);
    EXPECT_EQ(inserted->value("mode", ""), c.mode);
    EXPECT_EQ(inserted->value("submitted", false), c.submitted);
    const auto* kept = RecorderRig::last(events, "kept");
    ASSERT_EQ(kept != nullptr, c.checked);
    if (kept) {
      EXPECT_EQ(kept->contains("kept") && !(*kept)["kept"].is_null() ? std::optional((*kept)["kept"].get<bool>()) : std::nullopt,
                c.kept);
      EXPECT_EQ(kept->value("after", -1.0), c.after);
    }
    EXPECT_EQ(rig.corpusClosed, 0) << "the corpus is off";
  }
}

TEST(DictationRecorderTest, ReportRecordingsGoToTheReportFolderWithTheirSessionsAndANoticeHalfASecondLater) {
  RecorderRig rig;
  rig.recordDictations = false;
  EXPECT_FALSE(rig.recorder.base("plain")) << "neither recording nor the corpus is on";
  rig.corpus = true;
  EXPECT_EQ(rig.recorder.base("plain"), rig.folder.path() / "Tamsel" / "dictations");
  rig.corpus = false;

  const auto session = *platform::Uuid::parse("0A1B2C3D-0000-4000-8000-00000000000E");
  rig.recorder.markForReport("report-key", session);
  auto recording = rig.open("report-key");
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->directory().parent_path().parent_path(), rig.folder.path() / "Tamsel" / "report-dictations");
  std::ifstream in(recording->directory() / "report-session.json");
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(DictationReports::SessionIDs::decode(text),
            (DictationReports::SessionIDs{{"report-key", "INFERENCE-ID", session.uuidString()}}));

  rig.recorder.abandon("report-key", false);
  rig.recorder.abandon("report-key", false);  // finds nothing more to finish
  rig.clock.advance(400ms);
  rig.main.runPending();
  EXPECT_TRUE(rig.center.postedNames().empty());
  rig.clock.advance(100ms);
  rig.main.runPending();
  EXPECT_EQ(rig.center.postedNames(), std::vector<std::string>{std::string(DictationReports::changed)});
  ASSERT_TRUE(eventually([&] { return rig.closed.count() == 1; }));
  recording->drain();
  EXPECT_TRUE(RecorderRig::last(RecorderRig::events(recording->directory()), "end")) << "an abandoned recording is ended";
}

TEST(DictationRecorderTest, AMarkedKeyWithoutARecordingStillPostsOnceAndAnUnmarkedOneNever) {
  RecorderRig rig;
  rig.recorder.complete("unmarked", "text", false, "commit", rig.notes, std::nullopt);
  rig.recorder.markForReport("marked", platform::Uuid::random());
  rig.recorder.complete("marked", "text", false, "commit", rig.notes, std::nullopt);
  rig.recorder.complete("marked", "text", false, "commit", rig.notes, std::nullopt);
  rig.clock.advance(1s);
  rig.main.runPending();
  EXPECT_EQ(rig.center.postedNames().size(), 1u);
}

TEST(DictationRecorderTest, DeclinedRecordingsReportTheirReasonOnceAndTheNextOneClearsIt) {
  RecorderRig rig;
  rig.recorder.opened("a", "ID", nullptr);
  rig.main.runPending();
  EXPECT_EQ(rig.health.problem(), std::string(DictationRecorder::declined));
  rig.health.stopped("the day's recordings are full");
  rig.recorder.opened("b", "ID", nullptr);  // a reason is on record: it stays
  rig.main.runPending();
  EXPECT_EQ(rig.health.problem(), "the day's recordings are full");
  auto recording = rig.open("c");
  ASSERT_TRUE(recording);
  rig.main.runPending();
  EXPECT_EQ(rig.health.problem(), std::nullopt);
  EXPECT_EQ(rig.lines.back(), "DICTREC: recording again");
  rig.recorder.abandon("c", false);
  ASSERT_TRUE(eventually([&] { return rig.closed.count() == 1; }));
}

TEST(DictationRecorderTest, ClearSparesWhatMayStillChangeOrAwaitsUploadAndDeletesTheRest) {
  RecorderRig rig;
  rig.corpus = true;
  const fs::path kept = rig.folder.path() / "Tamsel" / "dictations";
  const auto old = fs::file_time_type::clock::now() - 10min;
  auto make = [&](const fs::path& folder, bool uploaded) {
    fs::create_directories(folder / "deep" / "er");
    std::ofstream(folder / "deep" / "er" / "file") << "x";
    if (uploaded) std::ofstream(folder / engine::DictationRecording::uploadedMarker) << "{}";
    for (const auto& item : fs::recursive_directory_iterator(folder)) fs::last_write_time(item.path(), old);
    fs::last_write_time(folder, old);
  };
  auto open = rig.open("open-key");  // open, so spared
  ASSERT_TRUE(open);
  make(kept / "2026-12-18" / "uploaded", true);
  make(kept / "2026-12-18" / "changed-deep-inside", true);
  fs::last_write_time(kept / "2026-12-18" / "changed-deep-inside" / "deep" / "er" / "file", fs::file_time_type::clock::now());
  make(kept / "2026-12-18" / "not-uploaded", false);
  make(kept / "2026-12-17" / "uploaded-a", true);
  make(kept / "2026-12-17" / ".hidden-uploaded", true);
  make(kept / "2026-12-16" / "emptied", true);
  fs::create_directories(kept / "2026-12-15");  // an empty day folder
  std::ofstream(kept / "stray.txt") << "x";
  EXPECT_EQ(rig.recorder.count(), 6) << "the hidden recording is not counted";

  EXPECT_EQ(rig.recorder.clear(), 4);
  EXPECT_FALSE(fs::exists(kept / "stray.txt"));
  EXPECT_FALSE(fs::exists(kept / "2026-12-17")) << "nothing in it was kept";
  EXPECT_FALSE(fs::exists(kept / "2026-12-16"));
  EXPECT_FALSE(fs::exists(kept / "2026-12-15"));
  EXPECT_FALSE(fs::exists(kept / "2026-12-18" / "uploaded"));
  EXPECT_TRUE(fs::exists(kept / "2026-12-18" / "changed-deep-inside"));
  EXPECT_TRUE(fs::exists(kept / "2026-12-18" / "not-uploaded"));
  EXPECT_TRUE(fs::exists(open->directory()));
  EXPECT_EQ(rig.lines.back(), "DICTREC: cleared 4 recording(s) from " + kept.string());

  rig.recorder.abandon("open-key", false);
  ASSERT_TRUE(eventually([&] { return rig.closed.count() == 1; }));
  rig.corpus = false;
  EXPECT_EQ(rig.recorder.clear(), 1) << "without the corpus the unuploaded one may go";
  rig.recorder.deleteAll();
  EXPECT_EQ(rig.recorder.count(), 0);
  EXPECT_TRUE(fs::exists(kept)) << "the folder itself stays";
}

}  // namespace
}  // namespace tamsel::app::reports
