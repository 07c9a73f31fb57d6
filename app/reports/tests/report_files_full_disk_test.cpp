// The reports' small files on a disk that fills up: the sent-reports list, a take's expected words
// and the usage statistics each say once, naming their file, that the disk is full, keep the file
// they had whole, and write again once space returns.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/reports/dictation_reports.h"
#include "app/reports/sent_reports.h"
#include "app/reports/usage_stats.h"
#include "platform/base/file.h"
#include "platform/session/notification_center.h"
#include "platform/testing/small_disk.h"

namespace tamsel::app {
namespace {

namespace fs = std::filesystem;

TEST(ReportFilesOnAFullDisk, EachSaysSoOnceKeepsItsFileAndWritesAgainWhenSpaceReturns) {
  fs::path disk;
  if (!platform::testing::onASmallDisk("64k", disk)) return;
  const auto day = std::chrono::sys_days{std::chrono::December / 19 / 2026};
  std::vector<std::string> lines;
  const auto log = [&](std::string_view line) { lines.emplace_back(line); };
  auto reported = [&] {
    std::string all;
    for (const auto& line : lines) all += (all.empty() ? "" : "\n") + line;
    lines.clear();
    return all;
  };

  const SentReports sent(SentReports::url(disk, "Tamsel"), log);
  platform::session::RecordingNotificationCenter notifications;
  const UsageStatsFile usage(disk / "Tamsel" / "usage-stats.json", notifications, [&] { return day; }, log);
  const fs::path take = disk / "report-dictations" / "2026-12-19" / "a";
  fs::create_directories(take);
  ASSERT_TRUE(platform::writeFileAtomically(take / "events.jsonl", "", 0600));
  const auto dictation = *DictationReports::read(take, "2026-12-19/a");

  struct Writer {
    const char* name;
    fs::path file;
    std::function<std::string(int round)> write;  // what it reported, "" for nothing
  };
  const Writer writers[] = {
      {"sent reports", sent.path(),
       [&](int round) {
         sent.add({"r" + std::to_string(round), "token", day, "note"});
         return reported();
       }},
      {"expected words", take / "expected.txt",
       [&](int round) {
         auto saved = DictationReports::saveExpected("what I said, take " + std::to_string(round), dictation);
         return saved ? std::string() : saved.error().description();
       }},
      {"usage statistics", usage.path(),
       [&](int) {
         usage.record("two words", 1);
         return reported();
       }},
  };
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.name);
    ASSERT_EQ(writer.write(1), "");
    auto text = [&] { return platform::readFileText(writer.file, platform::file_limits::table).value_or("(unreadable)"); };
    const std::string whole = text();
    const auto filler = platform::testing::fillDisk(disk);
    const std::string full = writer.write(2);
    EXPECT_EQ(std::ranges::count(full, '\n'), 0) << "more than one line: " << full;
    EXPECT_NE(full.find(writer.file.filename().string()), std::string::npos) << full;
    EXPECT_TRUE(full.ends_with("No space left on device")) << full;
    EXPECT_EQ(text(), whole);
    fs::remove(filler);
    EXPECT_EQ(writer.write(3), "");
    EXPECT_NE(text(), whole);
  }
  EXPECT_EQ(sent.list()->size(), 2u);  // the second was sent, not recorded
  EXPECT_EQ(usage.read().dictations, 3);  // the one of the full disk is saved with the next
}

}  // namespace
}  // namespace tamsel::app
