#include "app/reports/dictation_recorder.h"

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::reports {
namespace {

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

}  // namespace
}  // namespace tamsel::app::reports
