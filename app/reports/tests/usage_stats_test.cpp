// The usage statistics: word counting, the strict file form, recovery from a bad file, and
// recording from many threads at once.
#include <atomic>
#include <thread>
#include <vector>

#include <csignal>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "app/reports/usage_stats.h"
#include "platform/base/file.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app {
namespace {

using namespace std::chrono;
const UsageStats::Date kMorning = sys_days(year(2026) / 12 / 17) + hours(9) + minutes(30);

TEST(UsageStats, CountsWhitespaceSeparatedWords) {
  struct Case {
    const char* text;
    std::int64_t words;
  } cases[] = {
      {"", 0},          {"   ", 0},           {"one", 1},          {" one  two\tthree\n", 3},
      {"can't stop", 2}, {"a\u00A0b\u3000c", 3},  // no-break and ideographic spaces separate
      {"日本語のテキスト", 1}, {"x,y", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(UsageStats::wordCount(c.text), c.words) << c.text;
}

TEST(UsageStats, TheFileFormIsStrict) {
  const UsageStats stats{3, 17, 12.5, kMorning};
  EXPECT_EQ(stats.encoded(), R"({"dictations":3,"since":"2026-12-17T09:30:00Z","talkingSeconds":12.5,"words":17})");
  EXPECT_EQ(UsageStats::decode(stats.encoded()), stats);
  EXPECT_EQ(UsageStats::decode(R"({"dictations":3,"since":"2026-12-17T10:30:00.25+01:00","talkingSeconds":12.5,"words":17})"),
            stats);
  for (const char* bad : {
           R"({"dictations":3,"since":"2026-12-17T09:30:00Z","talkingSeconds":1})",                  // a field missing
           R"({"dictations":-1,"since":"2026-12-17T09:30:00Z","talkingSeconds":1,"words":1})",       // negative
           R"({"dictations":1.5,"since":"2026-12-17T09:30:00Z","talkingSeconds":1,"words":1})",      // fractional
           R"({"dictations":1,"since":"2026-12-17 09:30:00","talkingSeconds":1,"words":1})",         // not ISO-8601
           R"({"dictations":1,"since":"2026-02-30T09:30:00Z","talkingSeconds":1,"words":1})",        // no such day
           R"({"dictations":1,"since":"2026-12-17T09:30:00Z","talkingSeconds":"1","words":1})",      // a string
           R"([1,2])",
           R"({"dictations":1,"since":"2026-12-17T09:30:00Z","talkingSeconds":1,"words":1} trailing)",
       })
    EXPECT_FALSE(UsageStats::decode(bad)) << bad;
}

class UsageStatsFileTest : public ::testing::Test {
 protected:
  platform::testing::TempFolder folder{"usage-stats"};
  platform::session::RecordingNotificationCenter notifications;
  std::vector<std::string> lines;
  UsageStatsFile file{folder.path() / "Tamsel" / "usage-stats.json", notifications, [] { return kMorning; },
                      [this](std::string_view line) { lines.emplace_back(line); }};
};

TEST_F(UsageStatsFileTest, ABadFileIsReplacedByAFreshRecord) {
  for (const char* contents : {"", "{not json", R"({"dictations":"many"})"}) {
    std::filesystem::create_directories(file.path().parent_path());
    ASSERT_TRUE(platform::writeFileAtomically(file.path(), contents));
    file.record("two words", 1.5);
    EXPECT_EQ(file.read(), (UsageStats{1, 2, 1.5, kMorning})) << contents;
  }
  // A non-finite duration adds a dictation and its words but no seconds.
  file.record("three more words", std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(file.read(), (UsageStats{2, 5, 1.5, kMorning}));
  EXPECT_EQ(notifications.postedNames().size(), 4u);
  EXPECT_EQ(notifications.postedNames().back(), "org.tamsel.usageStatsChanged");
}

// The support folder holds the log and reports too: made 0700, and narrowed when an older build
// left it 0755; the file 0600.
TEST_F(UsageStatsFileTest, TheSupportFolderAndTheFileArePrivate) {
  namespace fs = std::filesystem;
  for (bool existing : {false, true}) {
    if (existing) fs::permissions(file.path().parent_path(), fs::perms(0755));
    file.record("private words", 1);
    EXPECT_EQ(fs::status(file.path().parent_path()).permissions(), fs::perms(0700)) << existing;
    EXPECT_EQ(fs::status(file.path()).permissions(), fs::perms(0600)) << existing;
  }
}

TEST_F(UsageStatsFileTest, AFailedWriteLeavesTheOldFileWhole) {
  file.record("kept", 2);
  const std::string before = platform::readFileText(file.path(), platform::file_limits::table).value();
  // A file-size limit below the record's size makes the write fail, for root as well (this test
  // process alone; the signal it raises is ignored so that the write reports EFBIG instead).
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  file.record("not yet saved", 3);
  file.record("nor this", 4);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(platform::readFileText(file.path(), platform::file_limits::table).value(), before);
  EXPECT_EQ(notifications.postedNames().size(), 3u) << "a failed save is announced too";
  ASSERT_EQ(lines.size(), 1u) << "said once while the saves fail";
  EXPECT_TRUE(lines[0].starts_with("STATS: could not save usage-stats.json: write ")) << lines[0];
  EXPECT_NE(lines[0].find("File too large"), std::string::npos) << lines[0];
  // The next save that goes through carries the dictations that could not be saved.
  file.record("saved", 1);
  EXPECT_EQ(file.read(), (UsageStats{4, 7, 10, kMorning}));
  file.record("again", 1);
  EXPECT_EQ(file.read(), (UsageStats{5, 8, 11, kMorning}));
}

TEST_F(UsageStatsFileTest, RecordsFromManyThreadsLoseNothingAndTheFileAlwaysParses) {
  constexpr int kThreads = 8, kEach = 40;
  std::atomic<bool> done = false;
  std::atomic<int> unparsable = 0, reads = 0;
  // The reader takes no lock: atomic replacement alone must keep every read whole.
  std::thread reader([&] {
    while (!done) {
      if (auto text = platform::readFileText(file.path(), platform::file_limits::table)) {
        ++reads;
        if (!UsageStats::decode(*text)) ++unparsable;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) file.record("one two three", 0.25);
    });
  for (auto& writer : writers) writer.join();
  done = true;
  reader.join();
  EXPECT_EQ(file.read(), (UsageStats{kThreads * kEach, 3 * kThreads * kEach, 0.25 * kThreads * kEach, kMorning}));
  EXPECT_EQ(unparsable, 0);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(notifications.postedNames().size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace tamsel::app
